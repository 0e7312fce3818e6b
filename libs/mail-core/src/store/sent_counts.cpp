#include "store/sent_counts.hpp"

#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "mail_core/store/queries.hpp"

namespace mail_core::store::sent_counts {

using sqlite::Connection;
using sqlite::Value;

namespace {

constexpr size_t kMaxAddressBytes = 4096;

// The lists of the window: a sent message counts when its list fits in 65,536 bytes.
constexpr std::string_view kWindowLists =
    "SELECT toList,date FROM message WHERE folderRole='sent' AND length(CAST(toList AS BLOB))<=65536";

// The addresses of one list by SQLite's own JSON functions, for the lists the reading below is not sure of.
constexpr std::string_view kOneList =
    "SELECT json_extract(j.value,'$.address') FROM json_each(?) j WHERE "
    "json_type(j.value,'$.address')='text' "
    "AND length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096";

// The recipients' addresses of one stored list, when the list is in the plain form that the archive's own
// writer produces: an array of objects, with no escape sequence anywhere in the text. Only for that form is
// this reading certain to agree with SQLite's JSON functions (which compare keys as written and keep the
// first of repeated keys); every other text is left to SQLite itself, whose answer, or error, then stands.
bool plain_addresses(std::string_view text, std::vector<std::string>& out) {
  if (text.find('\\') != std::string_view::npos) return false;
  json::TextReader reader(text);
  if (reader.peek() != '[' || !reader.begin_array()) return false;
  std::string key, address;
  for (bool first = true;;) {
    auto more = reader.next_element(first);
    if (!more) return false;
    if (!*more) break;
    // json_each hands a string element to json_type unquoted, where it may not read as JSON at all.
    if (reader.peek() == '"') return false;
    if (reader.peek() != '{') {
      if (!reader.skip_value()) return false;
      continue;
    }
    if (!reader.begin_object()) return false;
    bool seen = false, text_address = false;
    for (bool first_key = true;;) {
      auto has_key = reader.next_key(key, first_key);
      if (!has_key) return false;
      if (!*has_key) break;
      if (key == "address" && !seen) {
        seen = true;
        if (reader.peek() == '"') {
          if (!reader.read_string(address)) return false;
          text_address = true;
          continue;
        }
      }
      if (!reader.skip_value()) return false;
    }
    if (text_address && address.size() <= kMaxAddressBytes) out.push_back(address);
  }
  return static_cast<bool>(reader.finish());
}

// Adds the addresses of the list in column 0 of `row` to `out`: the same counts as grouping the rows of
// json_each in SQL, at a fraction of the cost, since SQLite would parse every element once for its type, once
// for its address and once more for the length check.
class ListCounter {
 public:
  explicit ListCounter(Connection& conn) : conn_(conn) {}

  Result<void> add(const sqlite::Statement& row, Counts& out) {
    addresses_.clear();
    const std::string_view list = row.column_text(0);
    if (row.column_type(0) == sqlite::kNull) {
      // json_each of NULL yields no row.
    } else if (!plain_addresses(list, addresses_)) {
      addresses_.clear();
      if (!one_list_) {
        auto prepared = conn_.prepare(kOneList);
        if (!prepared) return fail(std::move(prepared.error()));
        one_list_.emplace(std::move(*prepared));
      }
      one_list_->reset();
      if (auto r = one_list_->bind_text(1, list); !r) return r;
      auto elements = one_list_->for_each_row(
          [&](const sqlite::Statement& element) { addresses_.emplace_back(element.column_text(0)); });
      if (!elements) return elements;
    }
    for (auto& address : addresses_)
      ++out[std::move(address)];
    return {};
  }

 private:
  Connection& conn_;
  std::optional<sqlite::Statement> one_list_;
  std::vector<std::string> addresses_;
};

struct Month {
  std::string month;
  int64_t messages = 0;
  int64_t irregular = 0;
};

}  // namespace

Result<Counts> scanned_sent_counts(Connection& conn, const Scope& scope) {
  std::string sql(kWindowLists);
  std::vector<Value> values;
  append_account_scope(sql, values, scope, "accountId");
  sql += " ORDER BY date DESC LIMIT ?";
  values.emplace_back(kWindowMessages);
  ListCounter counter(conn);
  Counts out;
  auto read =
      conn.for_each_row(sql, values, [&](const sqlite::Statement& row) { return counter.add(row, out); });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<std::optional<Counts>> kept_sent_counts(Connection& conn, const Scope& scope) {
  using Answer = std::optional<Counts>;
  // The scope's months, newest first.
  std::vector<Month> months;
  {
    std::string sql = "SELECT month,sum(messages),sum(irregular) FROM sentMonth WHERE 1";
    std::vector<Value> values;
    append_account_scope(sql, values, scope, "accountId");
    sql += " GROUP BY month ORDER BY month DESC";
    auto read = conn.for_each_row(sql, values, [&](const sqlite::Statement& row) {
      months.push_back(Month{std::string(row.column_text(0)), row.column_int(1), row.column_int(2)});
    });
    if (!read) return fail(std::move(read.error()));
  }
  // A date of another form sorts where its month cannot say.
  if (!months.empty() && months.back().month.empty()) return Answer();
  size_t whole = 0;  // months wholly inside the window
  int64_t taken = 0;
  int64_t cut = 0;  // messages the window takes from the month after them
  for (const Month& m : months) {
    if (taken == kWindowMessages) break;
    if (m.irregular > 0) return Answer();
    if (taken + m.messages > kWindowMessages) {
      cut = kWindowMessages - taken;
      break;
    }
    taken += m.messages;
    ++whole;
  }

  Counts out;
  if (whole > 0) {
    std::string sql = "SELECT address,sum(n) FROM sentRecipientCount WHERE month>=?";
    std::vector<Value> values{Value(months[whole - 1].month)};
    append_account_scope(sql, values, scope, "accountId");
    sql += " GROUP BY address";
    auto read = conn.for_each_row(sql, values, [&](const sqlite::Statement& row) {
      out.emplace(row.column_text(0), row.column_int(1));
    });
    if (!read) return fail(std::move(read.error()));
  }
  if (cut == 0) return Answer(std::move(out));

  // The month the window cuts through, newest first: months sort as the dates that begin with them do, so
  // its messages are those dated from its text up to the next month's. One message more than the window
  // takes shows whether the cut falls between two messages of one date.
  std::string sql(kWindowLists);
  std::vector<Value> values;
  append_account_scope(sql, values, scope, "accountId");
  sql += " AND date>=?";
  values.emplace_back(months[whole].month);
  if (whole > 0) {
    sql += " AND date<?";
    values.emplace_back(months[whole - 1].month);
  }
  sql += " ORDER BY date DESC LIMIT ?";
  values.emplace_back(cut + 1);
  ListCounter counter(conn);
  int64_t rows = 0;
  std::string last_date;
  bool tied = false;
  auto read = conn.for_each_row(sql, values, [&](const sqlite::Statement& row) -> Result<void> {
    const std::string_view date = row.column_stored(1).bytes;
    if (++rows > cut) {
      tied = date == last_date;
      return {};
    }
    last_date.assign(date);
    return counter.add(row, out);
  });
  if (!read) return fail(std::move(read.error()));
  if (tied || rows <= cut) return Answer();
  return Answer(std::move(out));
}

}  // namespace mail_core::store::sent_counts
