// The read side of the message archive: message lists, lookups, counts, full-text search, the awaiting-reply
// list, address completion, correspondent domains, the body worklists and the saved filters.
#include <algorithm>
#include <array>
#include <map>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/contact_sql.hpp"
#include "store/recipient_match.hpp"
#include "store/record_codec.hpp"
#include "store/search_engine.hpp"

namespace mail_core::store {

using filter::MessageFilter;
using filter::SavedFilter;
using models::MailAddress;
using models::MailMessage;
using sqlite::Connection;
using sqlite::Value;

namespace {

Value text(std::string_view s) {
  return Value(std::string(s));
}
Value optional_text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

template <class T>
Result<std::optional<T>> first_of(Result<std::vector<T>>&& rows) {
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return std::optional<T>();
  return std::optional<T>(std::move(rows->front()));
}

Result<int64_t> count_of(Connection& conn, std::string_view sql, const std::vector<Value>& values) {
  auto n = conn.query_int(sql, values);
  if (!n) return fail(std::move(n.error()));
  return n->value_or(0);
}

// The earliest and latest instants whose store date text has a four-digit year, so that comparing texts
// still orders them in time.
constexpr int64_t kDay = 86'400;
const int64_t kFirstStoreSecond = days_from_civil(0, 1, 1) * kDay;
const int64_t kLastStoreSecond = days_from_civil(10'000, 1, 1) * kDay - 1;

// chrono-style spans count milliseconds in a signed 64-bit integer.
constexpr int64_t kMaxSpanSeconds = INT64_MAX / 1000;

constexpr std::array<std::string_view, 8> kAutomaticSenders{
    "noreply", "no-reply", "donotreply", "notifiche", "notification", "newsletter", "mailer-daemon", "info@"};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Builders

std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i)
    out += i ? ",?" : "?";
  return out;
}

void append_account_scope(std::string& sql, std::vector<Value>& values,
                          const std::optional<std::set<std::string>>& account_ids, std::string_view column) {
  if (!account_ids) return;
  if (account_ids->empty()) {
    sql += " AND 0";
    return;
  }
  // std::set<std::string> already iterates in ascending byte order.
  sql += " AND ";
  sql += column;
  sql += " IN (" + placeholders(account_ids->size());
  for (const std::string& id : *account_ids) {
    values.emplace_back(id);
  }
  sql += ")";
}

Result<SqlQuery> message_sql(const MessageQuery& query) {
  return message_sql(query, system_clock().now());
}

namespace {
// The statement of message_sql, its recipient terms tested by `recipient_predicate` first when given.
Result<SqlQuery> message_sql_with(const MessageQuery& query, UtcInstant now,
                                  std::string_view recipient_predicate) {
  SqlQuery q{"SELECT * FROM message WHERE 1", {}};
  append_account_scope(q.sql, q.values, query.account_ids, "accountId");
  if (query.folder_id) {
    q.sql += " AND folderId=?";
    q.values.emplace_back(*query.folder_id);
  } else if (query.folder_role) {
    std::string role = enum_text(*query.folder_role);
    if (role.empty())
      return fail("Unknown folder role " + std::to_string(static_cast<int>(*query.folder_role)));
    q.sql += " AND folderRole=?";
    q.values.emplace_back(std::move(role));
  } else if (query.skip_trash_and_junk) {
    q.sql += " AND folderRole NOT IN ('trash','junk')";
  }
  if (recipient_predicate.empty())
    filter::append_sql(query.filter, q.sql, q.values, now);
  else
    filter::append_sql_with_recipient_predicate(query.filter, q.sql, q.values, now, recipient_predicate);
  if (query.unread_only) q.sql += " AND isSeen=0";
  if (query.flagged_only) q.sql += " AND isFlagged=1";
  if (query.attachments_only) q.sql += " AND hasAttachments=1";
  return q;
}
}  // namespace

Result<SqlQuery> message_sql(const MessageQuery& query, UtcInstant now) {
  return message_sql_with(query, now, {});
}

std::string message_key(const MailMessage& message) {
  if (message.messageId && !message.messageId->empty()) return *message.messageId;
  return "id:" + message.id;
}

std::vector<MailMessage> unique_emails(std::vector<MailMessage> messages) {
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<MailMessage> out;
  out.reserve(messages.size());
  for (MailMessage& m : messages) {
    if (seen.emplace(m.accountId, message_key(m)).second) out.push_back(std::move(m));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Message lists and lookups

namespace {
// The list statement with a scope of several accounts kept from leading the plan ("+"): SQLite would read
// every message of those accounts through their index and sort them all, where walking an index in date
// order stops at the limit. One account keeps its index, which is in date order within it. Recipient terms
// go to the archive's own predicate first, which reads a list in the archive's form in one pass where
// SQLite's JSON functions parse every recipient again.
Result<SqlQuery> list_sql(const MessageQuery& query, UtcInstant now) {
  auto q = message_sql_with(query, now, kRecipientsMatch);
  if (!q) return q;
  constexpr std::string_view scoped = "SELECT * FROM message WHERE 1 AND accountId IN (";
  if (query.account_ids && query.account_ids->size() > 1 && q->sql.starts_with(scoped))
    q->sql.insert(scoped.size() - std::string_view("accountId IN (").size(), "+");
  return q;
}
}  // namespace

Result<std::optional<MailMessage>> MailStore::message(std::string_view id) const {
  return with_db(*this, [&](Connection& conn) {
    return first_of(records<MailMessage>(conn, "SELECT * FROM message WHERE id=?", {text(id)}));
  });
}

Result<std::optional<MailMessage>> MailStore::message_by_message_id_in_account(
    std::string_view account_id, std::string_view message_id) const {
  return with_db(*this, [&](Connection& conn) {
    return first_of(records<MailMessage>(conn,
                                         "SELECT * FROM message WHERE accountId=? AND messageId=? LIMIT 1",
                                         {text(account_id), text(message_id)}));
  });
}

Result<std::set<std::string>> MailStore::matching_ids(const std::vector<std::string>& ids,
                                                      const MessageFilter& filter) const {
  std::set<std::string> found;
  if (ids.empty()) return found;
  MessageQuery query;
  query.filter = filter;
  auto q = message_sql(query, now());
  if (!q) return fail(std::move(q.error()));
  std::string base = q->sql;
  base.replace(base.find("SELECT *"), 8, "SELECT id");
  const size_t filter_values = q->values.size();

  // Engines cap the placeholders of one statement (32,766 in most builds), so the ids go in chunks; every
  // full chunk shares one prepared statement.
  auto statement_for = [&](size_t n) { return base + " AND id IN (" + placeholders(n) + ")"; };
  auto run_chunks = [&](Connection& conn) -> Result<std::set<std::string>> {
    std::optional<sqlite::Statement> full;
    for (size_t at = 0; at < ids.size(); at += kMatchingIdsChunk) {
      const size_t n = std::min(kMatchingIdsChunk, ids.size() - at);
      std::optional<sqlite::Statement> partial;
      sqlite::Statement* st;
      if (n == kMatchingIdsChunk) {
        if (!full) {
          auto p = conn.prepare(statement_for(n));
          if (!p) return fail(std::move(p.error()));
          full.emplace(std::move(*p));
        }
        full->reset();
        st = &*full;
      } else {
        auto p = conn.prepare(statement_for(n));
        if (!p) return fail(std::move(p.error()));
        partial.emplace(std::move(*p));
        st = &*partial;
      }
      for (size_t i = 0; i < filter_values; ++i) {
        if (auto r = st->bind(static_cast<int>(i + 1), q->values[i], sqlite::Statement::kNoCopy); !r)
          return fail(std::move(r.error()));
      }
      for (size_t i = 0; i < n; ++i) {
        if (auto r = st->bind_text(static_cast<int>(filter_values + i + 1), ids[at + i],
                                   sqlite::Statement::kNoCopy);
            !r)
          return fail(std::move(r.error()));
      }
      if (auto r = st->for_each_row([&](const sqlite::Statement& row) { found.emplace(row.column_text(0)); });
          !r)
        return fail(std::move(r.error()));
    }
    return std::move(found);
  };
  if (ids.size() <= kMatchingIdsChunk) return with_db(*this, run_chunks);
  // Several statements read one snapshot, as a single statement would.
  return in_transaction(*this, run_chunks);
}

// ---------------------------------------------------------------------------------------------------------
// Counts

Result<int64_t> MailStore::unread_count(const std::optional<std::string>& account_id,
                                        models::FolderRole role) const {
  return with_db(*this, [&](Connection& conn) {
    return count_of(
        conn, "SELECT COUNT(*) FROM message WHERE folderRole=? AND isSeen=0 AND (? IS NULL OR accountId=?)",
        {Value(enum_text(role)), optional_text(account_id), optional_text(account_id)});
  });
}

Result<int64_t> MailStore::received_count(const std::optional<std::string>& account_id,
                                          UtcInstant since) const {
  return with_db(*this, [&](Connection& conn) {
    return count_of(
        conn,
        "SELECT COUNT(*) FROM message WHERE folderRole='inbox' AND date>=? AND (? IS NULL OR accountId=?)",
        {Value(models::sqlite_date(since)), optional_text(account_id), optional_text(account_id)});
  });
}

// ---------------------------------------------------------------------------------------------------------
// Search

Result<std::vector<MailMessage>> MailStore::search(std::string_view search_text,
                                                   const std::optional<std::set<std::string>>& account_ids,
                                                   uint64_t limit) const {
  std::string expression = filter::prefix_match_expression(search_text);
  if (expression.empty()) return std::vector<MailMessage>();
  return search_pattern(expression, account_ids, limit);
}

namespace {

using search::SearchWalk;

// The messages of the given rowids, in that order (rowids gone meanwhile are left out): one lookup by rowid
// each, through one statement, so that neither the rows nor their ids are ever sorted.
Result<std::vector<MailMessage>> rows_by_rowid(Connection& conn, const std::vector<int64_t>& rowids) {
  if (rowids.empty()) return std::vector<MailMessage>();
  const std::vector<Value> keys(rowids.begin(), rowids.end());
  return records_by_key<MailMessage>(conn, "SELECT * FROM message WHERE rowid=?", {}, &keys);
}

// The messages of the found rows, in the order found.
Result<std::vector<MailMessage>> rows_in_order(Connection& conn,
                                               const std::vector<std::pair<int64_t, std::string>>& found) {
  std::vector<int64_t> rowids;
  rowids.reserve(found.size());
  for (const auto& entry : found)
    rowids.push_back(entry.first);
  return rows_by_rowid(conn, rowids);
}

// A list walk stops testing rows once the matches seen so far say that finding the rest would take more
// rows than this; the index then answers.
constexpr uint64_t kWalkRowBudget = 1500;
constexpr uint64_t kWalkSample = 48;

// A list with the filter's words walks the list without them, newest first, and tests each row's text for
// the words, as search does; none when the words turn out to be rare (the index answers those).
Result<std::optional<std::vector<std::pair<int64_t, std::string>>>> walk_list(Connection& conn,
                                                                              SearchWalk& walk, SqlQuery rest,
                                                                              uint64_t limit) {
  using Found = std::vector<std::pair<int64_t, std::string>>;
  constexpr std::string_view all = "SELECT *";
  if (!rest.sql.starts_with(all)) return std::optional<Found>();
  rest.sql.replace(0, all.size(), "SELECT id,subject,fromName,fromAddress,snippet,textBody,rowid");
  rest.sql += " ORDER BY date DESC";
  auto st = conn.prepare(rest.sql, rest.values);
  if (!st) return fail(std::move(st.error()));
  Found found;
  uint64_t tested = 0;
  bool gave_up = false;
  auto read = st->for_each_row([&](const sqlite::Statement& row) -> Result<bool> {
    auto m = walk.matches(row, 1, 5);
    if (!m) return fail(std::move(m.error()));
    ++tested;
    if (*m) {
      found.emplace_back(row.column_int(6), std::string(row.column_text(0)));
      if (found.size() >= limit) return false;
    }
    if (tested >= kWalkSample && (found.empty() || tested * limit > kWalkRowBudget * found.size())) {
      gave_up = true;
      return false;
    }
    return true;
  });
  if (!read) return fail(std::move(read.error()));
  if (gave_up) return std::optional<Found>();
  return std::optional<Found>(std::move(found));
}

}  // namespace

Result<std::vector<MailMessage>> MailStore::search_pattern(
    std::string_view expression, const std::optional<std::set<std::string>>& account_ids,
    uint64_t limit) const {
  std::string sql =
      "SELECT message.* FROM message JOIN messageFts ON messageFts.rowid=message.rowid WHERE messageFts "
      "MATCH ?";
  std::vector<Value> values{text(expression)};
  // "+": the full-text query leads. Offered one account, SQLite would walk that account's messages by date
  // and run the full-text query once for each of them.
  append_account_scope(sql, values, account_ids, "+message.accountId");
  sql += " ORDER BY message.date DESC LIMIT ?";
  values.emplace_back(limit_value(limit));
  if (account_ids && account_ids->empty())
    return with_db(*this, [&](Connection& conn) { return records<MailMessage>(conn, sql, values); });
  // One read transaction: the counts, the matches and the rows share a snapshot.
  return in_transaction(*this, [&](Connection& conn) -> Result<std::vector<MailMessage>> {
    auto matches = search::NewestMatches::open(conn, expression, account_ids, limit);
    if (!matches) return fail(std::move(matches.error()));
    if (!*matches) return records<MailMessage>(conn, sql, values);
    std::vector<int64_t> found;
    while (found.size() < limit) {
      auto rowid = (*matches)->next();
      if (!rowid) return fail(std::move(rowid.error()));
      if (!*rowid) break;
      found.push_back(**rowid);
    }
    return rows_by_rowid(conn, found);
  });
}

Result<std::vector<MailMessage>> MailStore::messages(const MessageQuery& query) const {
  const UtcInstant now = this->now();
  auto q = list_sql(query, now);
  if (!q) return fail(std::move(q.error()));
  q->sql += " ORDER BY date DESC LIMIT ?";
  q->values.emplace_back(limit_value(query.limit));
  const std::string words = filter::prefix_match_expression(query.filter.words);
  if (query.filter.active_count() == 0)
    return with_db(*this, [&](Connection& conn) { return records<MailMessage>(conn, q->sql, q->values); });
  // A filter's conditions usually leave SQLite sorting the matching rows; sorting whole rows drags every
  // body through the sorter, so the newest matches are chosen by rowid first and read whole afterwards.
  // Only the rowid is chosen, so that an index holding every column the conditions test answers without
  // reading a row that is not kept.
  auto chosen_then_read = [&](Connection& conn) -> Result<std::vector<MailMessage>> {
    std::string sql = q->sql;
    sql.replace(0, std::string_view("SELECT *").size(), "SELECT rowid");
    std::vector<int64_t> found;
    auto read = conn.for_each_row(sql, q->values,
                                  [&](const sqlite::Statement& row) { found.push_back(row.column_int(0)); });
    if (!read) return fail(std::move(read.error()));
    return rows_by_rowid(conn, found);
  };
  if (words.empty() && query.filter.label && !query.filter.label->empty() && query.limit > 0) {
    // A label's list walks the label's messages by date, newest first, and tests the other conditions on
    // each, stopping at the limit (the archive keeps each labelled message's date beside its label).
    MessageQuery rest = query;
    rest.filter.label.reset();
    auto rest_sql = list_sql(rest, now);
    if (!rest_sql) return fail(std::move(rest_sql.error()));
    constexpr std::string_view all = "SELECT * FROM message WHERE 1";
    if (rest_sql->sql.starts_with(all)) {
      std::string sql = rest_sql->sql;
      sql.replace(0, all.size(),
                  "SELECT message.rowid FROM labelledMessage lm CROSS JOIN message ON "
                  "message.rowid=lm.messageRowid WHERE lm.labelId=?");
      sql += " ORDER BY lm.messageDate DESC LIMIT ?";
      std::vector<Value> values{Value(*query.filter.label)};
      values.insert(values.end(), rest_sql->values.begin(), rest_sql->values.end());
      values.emplace_back(limit_value(query.limit));
      return in_transaction(*this, [&](Connection& conn) -> Result<std::vector<MailMessage>> {
        std::vector<int64_t> found;
        auto read = conn.for_each_row(
            sql, values, [&](const sqlite::Statement& row) { found.push_back(row.column_int(0)); });
        if (!read) return fail(std::move(read.error()));
        return rows_by_rowid(conn, found);
      });
    }
  }
  if (words.empty() || query.limit == 0) return in_transaction(*this, chosen_then_read);
  // The live filter's words: the list without them, walked by date, as search walks the archive.
  MessageQuery rest = query;
  rest.filter.words.clear();
  auto rest_sql = list_sql(rest, now);
  if (!rest_sql) return fail(std::move(rest_sql.error()));
  return in_transaction(*this, [&](Connection& conn) -> Result<std::vector<MailMessage>> {
    auto walk = SearchWalk::open(conn, words);
    if (!walk) return fail(std::move(walk.error()));
    bool rare = false;
    if (*walk) {
      // A word the index counts in fewer messages than the walk could afford to pass over would make it
      // test its sample only to give up: the index answers at once.
      auto few =
          search::some_term_rarer_than(conn, **walk, static_cast<double>(query.limit) / kWalkRowBudget);
      if (!few) return fail(std::move(few.error()));
      rare = *few;
    }
    if (*walk && !rare) {
      auto found = walk_list(conn, **walk, *rest_sql, query.limit);
      if (!found) return fail(std::move(found.error()));
      if (*found) return rows_in_order(conn, **found);
    }
    return chosen_then_read(conn);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Awaiting reply

Result<std::vector<MailMessage>> MailStore::awaiting_reply(int64_t days, uint64_t limit) const {
  const UtcInstant now = this->now();
  days = std::max<int64_t>(days, 0);
  if (days > kMaxSpanSeconds / kDay) return fail("Invalid days");
  const int64_t span = days * kDay;
  if (now.seconds - span < kFirstStoreSecond || now.seconds - span > kLastStoreSecond)
    return fail("Invalid date range");
  UtcInstant start = now.plus_seconds(-span);

  auto accounts = this->accounts();
  if (!accounts) return fail(std::move(accounts.error()));
  std::set<std::string> own;
  for (const auto& a : *accounts)
    own.insert(unicode::to_lower(a.email));

  const uint64_t fetch = limit > UINT64_MAX / 3 ? UINT64_MAX : limit * 3;
  auto rows = with_db(*this, [&](Connection& conn) {
    return records<MailMessage>(conn,
                                "SELECT * FROM message WHERE folderRole='inbox' AND isAnswered=0 AND date>=? "
                                "ORDER BY date DESC LIMIT ?",
                                {Value(models::sqlite_date(start)), Value(limit_value(fetch))});
  });
  if (!rows) return fail(std::move(rows.error()));

  std::vector<MailMessage> out;
  for (MailMessage& m : *rows) {
    if (out.size() >= limit) break;
    std::string sender = unicode::to_lower(m.fromAddress);
    if (own.count(sender)) continue;
    if (std::any_of(kAutomaticSenders.begin(), kAutomaticSenders.end(),
                    [&](std::string_view t) { return sender.find(t) != std::string::npos; }))
      continue;
    out.push_back(std::move(m));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Contacts

Result<std::vector<MailAddress>> MailStore::contact_suggestions(std::string_view search_text,
                                                                uint64_t limit) const {
  std::string needle = unicode::to_lower(unicode::trim(search_text));
  if (needle.empty()) return std::vector<MailAddress>();
  // The text is used without an escape character, so its wildcards go.
  std::erase_if(needle, [](char c) { return c == '%' || c == '_'; });
  std::string pattern = "%" + needle + "%";
  return with_db(*this, [&](Connection& conn) -> Result<std::vector<MailAddress>> {
    std::vector<MailAddress> out;
    auto read = conn.for_each_row(
        contact_sql::kSuggestionsFromContacts, {Value(pattern), Value(pattern), Value(limit_value(limit))},
        [&](const sqlite::Statement& row) {
          std::optional<std::string> name;
          if (!row.column_is_null(0)) name.emplace(row.column_text(0));
          MailAddress a = MailAddress::create(std::move(name), std::string(row.column_text(1)));
          if (a.address.find('@') != std::string::npos) out.push_back(std::move(a));
        });
    if (!read) return fail(std::move(read.error()));
    return out;
  });
}

Result<std::set<std::string>> MailStore::correspondent_domains() const {
  return with_db(*this, [&](Connection& conn) -> Result<std::set<std::string>> {
    std::set<std::string> out;
    // The recipients come from the index that holds them for sent mail, in date order, without reading a
    // message row; left to itself SQLite reads the rows through the (role, date) index.
    auto read = conn.for_each_row(
        "SELECT DISTINCT lower(substr(a,instr(a,'@')+1)) FROM (SELECT json_extract(j.value,'$.address') AS a "
        "FROM (SELECT toList,ccList FROM message INDEXED BY message_sent_recipients WHERE folderRole='sent' "
        "ORDER BY date DESC LIMIT 5000) m,json_each(m.toList) j UNION ALL SELECT "
        "json_extract(j.value,'$.address') FROM (SELECT toList,ccList FROM message INDEXED BY "
        "message_sent_recipients WHERE folderRole='sent' ORDER BY date DESC LIMIT 5000) "
        "m,json_each(m.ccList) j) "
        "WHERE instr(a,'@')>0",
        {}, [&](const sqlite::Statement& row) {
          std::string_view domain = unicode::trim(row.column_text(0));
          while (!domain.empty() && domain.back() == '.')
            domain.remove_suffix(1);
          if (!domain.empty()) out.emplace(domain);
        });
    if (!read) return fail(std::move(read.error()));
    return out;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Body worklists

Result<std::vector<MailMessage>> MailStore::messages_without_body(std::string_view folder_id,
                                                                  uint64_t limit) const {
  return with_db(*this, [&](Connection& conn) {
    return records<MailMessage>(
        conn, "SELECT * FROM message WHERE folderId=? AND bodyFetched=0 ORDER BY date DESC LIMIT ?",
        {text(folder_id), Value(limit_value(limit))});
  });
}

Result<std::vector<MailMessage>> MailStore::sent_messages_with_body(
    const std::optional<std::set<std::string>>& account_ids, uint64_t limit) const {
  MessageQuery query;
  query.account_ids = account_ids;
  query.folder_role = models::FolderRole::sent;
  auto q = list_sql(query, now());
  if (!q) return fail(std::move(q.error()));
  q->sql += " AND bodyFetched=1 ORDER BY date DESC LIMIT ?";
  q->values.emplace_back(limit_value(limit));
  return with_db(*this, [&](Connection& conn) { return records<MailMessage>(conn, q->sql, q->values); });
}

// ---------------------------------------------------------------------------------------------------------
// Saved filters

Result<std::vector<SavedFilter>> MailStore::saved_filters() const {
  auto stored = setting(kSavedFiltersKey);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::vector<SavedFilter>();
  return codec::from_text<std::vector<SavedFilter>>(**stored);
}

Result<void> MailStore::set_saved_filters(const std::vector<SavedFilter>& filters) const {
  return set_setting(kSavedFiltersKey, codec::to_text(filters));
}

}  // namespace mail_core::store
