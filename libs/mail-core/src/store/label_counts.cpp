// Assignments per label, outside trash and junk. The tool server asks for these on every call, so the
// common case, assignments under a Message-ID, is answered by walking two covering indexes side
// by side in (accountId, key) order instead of probing the message index once per assignment.
#include <array>
#include <compare>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Value;

namespace {

// A value as an index on a column of TEXT affinity orders it under BINARY collation: NULL first, then texts,
// then blobs, each kind bytewise. TEXT affinity turns every number into a text before it is stored, so these
// are the only kinds a column here can hold. The bytes are valid until the statement steps again.
struct Cell {
  int rank = 0;
  std::string_view bytes;
};

using sqlite::sort_class;

// The bytes as stored, which in a UTF-8 archive are the text itself. Read as a blob, a text is neither copied
// nor given a terminating NUL, as reading it as text would do for every row. The column's value is read
// through one handle rather than three column calls, which the walk would pay on every row; SQLite allows
// that only where no other thread uses the connection, which the store's lock already ensures.
Cell cell(const Statement& st, int i) {
  const Statement::Stored v = st.column_stored(i);
  return {sort_class(v.type), v.bytes};
}

// A text in UTF-8 whatever the archive's encoding, as the answer gives label ids.
Cell text_cell(const Statement& st, int i) {
  const int type = st.column_type(i);
  return {sort_class(type), st.column_text(i)};
}

// std::string_view compares like memcmp and then by length, which is SQLite's BINARY collation.
std::strong_ordering compare(const Cell& a, const Cell& b) {
  if (auto c = a.rank <=> b.rank; c != 0) return c;
  return a.bytes.compare(b.bytes) <=> 0;
}

struct Key {
  Cell account;
  Cell message;
};

std::strong_ordering compare(const Key& a, const Key& b) {
  if (auto c = compare(a.account, b.account); c != 0) return c;
  return compare(a.message, b.message);
}

// The current group's key outlives the rows it was read from.
struct OwnedKey {
  int account_rank = 0;
  std::string account;
  int message_rank = 0;
  std::string message;

  void assign(const Key& k) {
    account_rank = k.account.rank;
    account.assign(k.account.bytes);
    message_rank = k.message.rank;
    message.assign(k.message.bytes);
  }
  Key view() const { return {{account_rank, account}, {message_rank, message}}; }
};

// Counts per label id, kept apart by kind as GROUP BY keeps them, so that the answer can be built in the
// order a grouped query returns them. Looked up by view, so that a hit costs no allocation.
struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using LabelCounts = std::array<std::unordered_map<std::string, int64_t, ViewHash, std::equal_to<>>, 4>;

void add(LabelCounts& counts, const Cell& label, int64_t n) {
  auto& of_kind = counts[static_cast<size_t>(label.rank)];
  auto it = of_kind.find(label.bytes);
  if (it == of_kind.end()) it = of_kind.emplace(std::string(label.bytes), 0).first;
  it->second += n;
}

// Only a message outside trash and junk counts; NOT IN is false for NULL and never true for a blob. Asked
// here rather than in the walk's SQL, only the rows whose key has labels pay for it.
bool counted_role(const Cell& role) {
  if (role.rank == 0) return false;
  if (role.rank != 2) return true;
  return role.bytes != "trash" && role.bytes != "junk";
}

// Equal keys only match when neither part is NULL, as with "=".
bool matchable(const Key& k) {
  return k.account.rank != 0 && k.message.rank != 0;
}

// One side of the walk: its statement and the key of its current row, read once per step.
struct Walk {
  Statement st;
  bool row = false;
  Key key;

  Result<void> next() {
    auto r = st.step();
    if (!r) return fail(std::move(r.error()));
    row = *r;
    if (row) key = {cell(st, 0), cell(st, 1)};
    return {};
  }
};

// Both halves as one joined query. It needs no particular order of texts, so it answers for archives whose
// texts are stored in UTF-16, whose BINARY order is not the byte order of the UTF-8 the walk compares.
Result<LabelCounts> joined_counts(Connection& conn, const std::optional<std::set<std::string>>& account_ids) {
  std::string sql =
      "SELECT labelId,COUNT(*) FROM ("
      "SELECT ml.labelId AS labelId,m.accountId AS accountId,m.folderRole AS folderRole FROM messageLabel ml "
      "JOIN message m ON m.accountId=ml.accountId AND m.messageId=ml.messageKey WHERE m.messageId<>'' "
      "UNION ALL "
      "SELECT ml.labelId,m.accountId,m.folderRole FROM messageLabel ml JOIN message m ON "
      "m.id=substr(ml.messageKey,4) "
      "AND m.accountId=ml.accountId WHERE substr(ml.messageKey,1,3)='id:' AND coalesce(m.messageId,'')='') "
      "WHERE 1";
  std::vector<Value> values;
  append_account_scope(sql, values, account_ids, "accountId");
  sql += " AND folderRole NOT IN ('trash','junk') GROUP BY labelId";
  LabelCounts counts;
  auto read = conn.for_each_row(
      sql, values, [&](const Statement& row) { add(counts, text_cell(row, 0), row.column_int(1)); });
  if (!read) return fail(std::move(read.error()));
  return counts;
}

Result<LabelCounts> walked_counts(Connection& conn, const std::optional<std::set<std::string>>& account_ids) {
  // Both walks read nothing but an index: the primary key of messageLabel, and the index on (accountId,
  // messageId, folderRole) of message. Their ORDER BY is that of the index, so neither needs a sorter.
  std::string assignments_sql = "SELECT accountId,messageKey,labelId FROM messageLabel WHERE 1";
  std::vector<Value> assignment_values;
  append_account_scope(assignments_sql, assignment_values, account_ids, "accountId");
  assignments_sql += " ORDER BY accountId,messageKey";
  std::string messages_sql = "SELECT accountId,messageId,folderRole FROM message WHERE messageId<>''";
  std::vector<Value> message_values;
  append_account_scope(messages_sql, message_values, account_ids, "accountId");
  messages_sql += " ORDER BY accountId,messageId";

  auto assignments = conn.prepare(assignments_sql, assignment_values);
  if (!assignments) return fail(std::move(assignments.error()));
  auto messages = conn.prepare(messages_sql, message_values);
  if (!messages) return fail(std::move(messages.error()));
  // A message without a Message-ID is labelled under "id:" and its record id. Those are few, so each such
  // assignment looks its message up by id. substr counts characters, but "id:" is three bytes, so the text
  // after it is what follows the prefix.
  auto by_id = conn.prepare(
      "SELECT COUNT(*) FROM message WHERE id=substr(?1,4) AND accountId=?2 AND coalesce(messageId,'')='' AND "
      "folderRole NOT IN ('trash','junk')");
  if (!by_id) return fail(std::move(by_id.error()));

  Walk a{std::move(*assignments), false, {}};
  Walk m{std::move(*messages), false, {}};
  LabelCounts counts;
  // Counts the current assignment under its id key, if it has one.
  auto by_id_key = [&]() -> Result<void> {
    if (a.key.message.rank != 2 || !a.key.message.bytes.starts_with("id:")) return {};
    by_id->reset();
    // The values go over as they are, kind included, so that a blob account matches only the same blob.
    if (auto r = by_id->bind_column(1, a.st, 1); !r) return r;
    if (auto r = by_id->bind_column(2, a.st, 0); !r) return r;
    auto row = by_id->step();
    if (!row) return fail(std::move(row.error()));
    const int64_t n = *row ? by_id->column_int(0) : 0;
    if (n > 0) add(counts, cell(a.st, 2), n);
    return {};
  };

  if (auto r = a.next(); !r) return fail(std::move(r.error()));
  if (auto r = m.next(); !r) return fail(std::move(r.error()));
  OwnedKey group;
  while (a.row) {
    if (m.row) {
      const auto order = compare(a.key, m.key);
      if (order > 0) {
        if (auto r = m.next(); !r) return fail(std::move(r.error()));
        continue;
      }
      if (order == 0 && matchable(a.key)) {
        // Every copy of the message in this account counts once for each label on its key.
        group.assign(a.key);
        int64_t copies = 0;
        do {
          if (counted_role(cell(m.st, 2))) ++copies;
          if (auto r = m.next(); !r) return fail(std::move(r.error()));
        } while (m.row && compare(m.key, group.view()) == 0);
        do {
          if (copies > 0) add(counts, cell(a.st, 2), copies);
          if (auto r = by_id_key(); !r) return fail(std::move(r.error()));
          if (auto r = a.next(); !r) return fail(std::move(r.error()));
        } while (a.row && compare(a.key, group.view()) == 0);
        continue;
      }
    }
    if (auto r = by_id_key(); !r) return fail(std::move(r.error()));
    if (auto r = a.next(); !r) return fail(std::move(r.error()));
  }
  return counts;
}

}  // namespace

Result<std::map<std::string, int64_t>> AgentReads::label_message_counts(
    const std::optional<std::set<std::string>>& account_ids) const {
  // One read transaction, so that the walk, the lookups by id and the encoding all see one snapshot.
  auto counts = in_transaction(store_, [&](Connection& conn) -> Result<LabelCounts> {
    auto encoding = conn.query_text("PRAGMA encoding");
    if (!encoding) return fail(std::move(encoding.error()));
    const bool utf8 = *encoding == "UTF-8";
    return utf8 ? walked_counts(conn, account_ids) : joined_counts(conn, account_ids);
  });
  if (!counts) return fail(std::move(counts.error()));
  // A label id stored as a blob and the same bytes as a text are two groups with one name; as from a grouped
  // query, the one that sorts later (the blob) is the one that stays.
  std::map<std::string, int64_t> out;
  for (auto& of_kind : *counts) {
    for (auto& [label, n] : of_kind)
      out[label] = n;
  }
  return out;
}

}  // namespace mail_core::store
