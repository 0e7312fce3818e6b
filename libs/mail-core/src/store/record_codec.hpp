#pragma once
// Rows as records: a record is written to its table through its JSON form (keys are column names) and read
// back by turning each row into a JSON object keyed by column name. A record kind declares its table and
// which of its columns hold dates, JSON text and booleans by specialising `StoreRecord`:
//
//   template <> struct StoreRecord<Folder> {
//     static constexpr std::string_view table = "folder";
//     static constexpr std::array<std::string_view, 0> date_columns{};
//     static constexpr std::array<std::string_view, 0> json_columns{};
//     static constexpr std::array<std::string_view, 0> bool_columns{};
//   };

#include <algorithm>
#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/sqlite.hpp"
#include "mail_core/tasks.hpp"

namespace mail_core::store {

template <class R>
struct StoreRecord;

template <class R>
concept StoredRecord = codec::Record<R> && requires {
  { StoreRecord<R>::table } -> std::convertible_to<std::string_view>;
  StoreRecord<R>::date_columns;
  StoreRecord<R>::json_columns;
  StoreRecord<R>::bool_columns;
};

// The column sets of one record kind, as the generic code below needs them.
struct ColumnKinds {
  std::string_view table;
  std::vector<std::string_view> dates, json, booleans;
  bool is_date(std::string_view c) const { return std::find(dates.begin(), dates.end(), c) != dates.end(); }
  bool is_json(std::string_view c) const { return std::find(json.begin(), json.end(), c) != json.end(); }
  bool is_bool(std::string_view c) const {
    return std::find(booleans.begin(), booleans.end(), c) != booleans.end();
  }
};

template <StoredRecord R>
const ColumnKinds& column_kinds() {
  static const ColumnKinds kinds{
      StoreRecord<R>::table,
      {StoreRecord<R>::date_columns.begin(), StoreRecord<R>::date_columns.end()},
      {StoreRecord<R>::json_columns.begin(), StoreRecord<R>::json_columns.end()},
      {StoreRecord<R>::bool_columns.begin(), StoreRecord<R>::bool_columns.end()},
  };
  return kinds;
}

// A name as an SQL quoted identifier: double quotes around it, inner double quotes doubled.
std::string quoted(std::string_view name);

// The JSON text of a unit enumeration value, for binding it as a parameter.
template <codec::Enumeration E>
std::string enum_text(E value) {
  return std::string(codec::enum_text(value));
}

namespace detail {
// The upsert statement for a record's JSON object and the parameters in column order.
// The object is consumed: its texts move into the parameters.
Result<void> record_params(const ColumnKinds& kinds, json::Json&& object, std::string* sql,
                           std::vector<sqlite::Value>& params);
// One result row's values, in column order, converted by the column rules (booleans, dates, JSON texts).
Result<void> row_values(const ColumnKinds& kinds, const std::vector<std::string>& names,
                        const sqlite::Statement& st, std::vector<json::Json>& values);
}  // namespace detail

// Saves records of one kind with a single prepared statement: the upsert's text depends only on the
// record kind, so a batch prepares it once.
template <StoredRecord R>
class RecordWriter {
 public:
  explicit RecordWriter(sqlite::Connection& conn) : conn_(conn) {}

  // Inserts the record's row, or updates every column but `id` of the row with the same `id`.
  Result<void> save(const R& record) {
    // The statement lets go of the previous values before they are replaced: they are bound without a copy.
    if (stmt_) stmt_->reset();
    params_.clear();
    std::string sql;
    if (auto r =
            detail::record_params(column_kinds<R>(), codec::to_json(record), stmt_ ? nullptr : &sql, params_);
        !r)
      return r;
    if (!stmt_) {
      auto st = conn_.prepare(sql);
      if (!st) return fail(std::move(st.error()));
      stmt_.emplace(std::move(*st));
    }
    if (auto r = stmt_->bind_all(params_, sqlite::Statement::kNoCopy); !r) return r;
    auto r = stmt_->run();
    stmt_->reset();
    return r;
  }

 private:
  sqlite::Connection& conn_;
  std::optional<sqlite::Statement> stmt_;
  std::vector<sqlite::Value> params_;
};

// Inserts or updates one record; starts no transaction.
template <StoredRecord R>
Result<void> save_record(sqlite::Connection& conn, const R& record) {
  return RecordWriter<R>(conn).save(record);
}

namespace detail {

// How a column's value becomes a field: by its rule (plain, date, JSON text or boolean).
enum class ColumnRule : unsigned char { kPlain, kDate, kJson, kBool };

// Reads column `i` straight into the member when the value has the form the codec writes (text for texts,
// integers for numbers and booleans, store date text for dates, JSON text for lists); false leaves the
// member to the general path, which converts the value to JSON first.
template <class M>
bool read_direct(M& member, const sqlite::Statement& st, int i, ColumnRule rule) {
  const sqlite::ColumnType type = st.column_type(i);
  auto text = [&](std::string_view& out) {
    if (type != sqlite::kText) return false;
    out = st.column_text(i);
    return unicode::is_valid_utf8(out);
  };
  std::string_view bytes;
  if constexpr (std::is_same_v<M, std::string>) {
    if (rule != ColumnRule::kPlain || !text(bytes)) return false;
    member.assign(bytes);
    return true;
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    if (rule != ColumnRule::kPlain) return false;
    if (type == sqlite::kNull) {
      member.reset();
      return true;
    }
    if (!text(bytes)) return false;
    member.emplace(bytes);
    return true;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (rule != ColumnRule::kBool || type != sqlite::kInteger) return false;
    member = st.column_int(i) != 0;
    return true;
  } else if constexpr (std::is_same_v<M, int64_t>) {
    if (rule != ColumnRule::kPlain || type != sqlite::kInteger) return false;
    member = st.column_int(i);
    return true;
  } else if constexpr (codec::Enumeration<M>) {
    if (rule != ColumnRule::kPlain || !text(bytes)) return false;
    auto value = codec::enum_from_text<M>(bytes);
    if (!value) return false;
    member = *value;
    return true;
  } else if constexpr (std::is_same_v<M, UtcInstant>) {
    if (rule != ColumnRule::kDate || !text(bytes)) return false;
    auto t = models::parse_date(bytes);
    if (!t) return false;
    member = *t;
    return true;
  } else if constexpr (requires { typename M::value_type; } && !std::is_same_v<M, std::string>) {
    if (rule != ColumnRule::kJson || !text(bytes)) return false;
    auto parsed = codec::from_text<M>(bytes);
    if (!parsed) return false;
    member = std::move(*parsed);
    return true;
  } else {
    return false;
  }
}

// The general path for one value: converted by the column rules to JSON, then read by the codec.
Result<void> column_value(const ColumnKinds& kinds, const std::string& name, const sqlite::Statement& st,
                          int i, json::Json& out);

}  // namespace detail

// Runs a query and decodes every row as a record, in row order. The first failing row fails the call.
//
// Each row reads as the JSON object keyed by column name that the record's reader takes would: the row's
// values are converted by the column rules first (a conversion error comes without context), then decoded
// (an error under "Decode <table> record"). Values in the form the codec writes go straight into their
// fields; anything else takes the JSON path, and a row that fails is decoded again whole through it, so its
// error is the one that path gives. The columns are matched to fields once per query, not per row.
//
// With `keys`, the statement runs once for each key, bound as its only parameter, and the rows of each run
// follow those of the one before: a list read by key keeps the keys' order without sorting anything.
template <StoredRecord R>
Result<std::vector<R>> records_by_key(sqlite::Connection& conn, std::string_view sql,
                                      const std::vector<sqlite::Value>& params,
                                      const std::vector<sqlite::Value>* keys) {
  using C = codec::Codec<R>;
  using Reader = bool (*)(R&, const sqlite::Statement&, int, detail::ColumnRule);
  static const std::array<Reader, C::kCount> direct = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, C::kCount>{
        +[](R& rec, const sqlite::Statement& st, int i, detail::ColumnRule rule) {
          const auto& f = std::get<I>(C::fields_tuple());
          return detail::read_direct(rec.*(f.member), st, i, rule);
        }...};
  }
  (std::make_index_sequence<C::kCount>());

  auto st = conn.prepare(sql, params);
  if (!st) return fail(std::move(st.error()));
  const ColumnKinds& kinds = column_kinds<R>();
  const int columns = st->column_count();
  std::vector<std::string> names;
  std::vector<size_t> field_of;
  std::vector<detail::ColumnRule> rules;
  for (int c = 0; c < columns; ++c) {
    names.emplace_back(st->column_name(c));
    field_of.push_back(C::field_index(names.back()));
    rules.push_back(kinds.is_json(names.back())   ? detail::ColumnRule::kJson
                    : kinds.is_date(names.back()) ? detail::ColumnRule::kDate
                    : kinds.is_bool(names.back()) ? detail::ColumnRule::kBool
                                                  : detail::ColumnRule::kPlain);
  }
  // The whole row through JSON, as rows were always read; its errors are the ones callers see.
  std::vector<json::Json> values;
  auto via_json = [&](const sqlite::Statement& row, R& rec) -> Result<void> {
    if (auto v = detail::row_values(kinds, names, row, values); !v) return fail(std::move(v.error()));
    rec = R{};
    std::bitset<64> seen;
    Result<void> status;
    for (int c = 0; c < columns && status; ++c) {
      size_t f = field_of[static_cast<size_t>(c)];
      if (f == C::kCount) continue;
      status = C::read_field(rec, f, std::move(values[static_cast<size_t>(c)]));
      seen.set(f);
    }
    if (status) status = C::settle_missing(rec, seen);
    if (!status)
      return fail(std::move(status.error()).context("Decode " + std::string(kinds.table) + " record"));
    return {};
  };
  json::Json one;
  std::vector<R> out;
  auto decode = [&](const sqlite::Statement& row) -> Result<void> {
    R rec{};
    std::bitset<64> seen;
    bool good = true;
    for (int c = 0; c < columns && good; ++c) {
      const size_t f = field_of[static_cast<size_t>(c)];
      if (f == C::kCount) continue;
      seen.set(f);
      if (direct[f](rec, row, c, rules[static_cast<size_t>(c)])) continue;
      good = detail::column_value(kinds, names[static_cast<size_t>(c)], row, c, one) &&
             C::read_field(rec, f, std::move(one));
    }
    if (good) good = static_cast<bool>(C::settle_missing(rec, seen));
    if (!good) {
      if (auto r = via_json(row, rec); !r) return r;
    }
    out.push_back(std::move(rec));
    return {};
  };
  if (!keys) {
    if (auto read = st->for_each_row(decode); !read) return fail(std::move(read.error()));
    return out;
  }
  out.reserve(keys->size());
  for (const sqlite::Value& key : *keys) {
    st->reset();
    if (auto bound = st->bind(1, key); !bound) return fail(std::move(bound.error()));
    if (auto read = st->for_each_row(decode); !read) return fail(std::move(read.error()));
  }
  return out;
}

template <StoredRecord R>
Result<std::vector<R>> records(sqlite::Connection& conn, std::string_view sql,
                               const std::vector<sqlite::Value>& params = {}) {
  return records_by_key<R>(conn, sql, params, nullptr);
}

}  // namespace mail_core::store

// How the records of the mail itself sit in their tables.
template <>
struct mail_core::store::StoreRecord<mail_core::models::MailMessage> {
  static constexpr std::string_view table = "message";
  static constexpr std::array<std::string_view, 1> date_columns{"date"};
  static constexpr std::array<std::string_view, 3> json_columns{"toList", "ccList", "attachments"};
  static constexpr std::array<std::string_view, 5> bool_columns{"isSeen", "isFlagged", "isAnswered",
                                                                "bodyFetched", "hasAttachments"};
};

template <>
struct mail_core::store::StoreRecord<mail_core::models::Account> {
  static constexpr std::string_view table = "account";
  static constexpr std::array<std::string_view, 1> date_columns{"lastSyncAt"};
  static constexpr std::array<std::string_view, 1> json_columns{"signatureConfig"};
  static constexpr std::array<std::string_view, 0> bool_columns{};
};

template <>
struct mail_core::store::StoreRecord<mail_core::models::Folder> {
  static constexpr std::string_view table = "folder";
  static constexpr std::array<std::string_view, 0> date_columns{};
  static constexpr std::array<std::string_view, 0> json_columns{};
  static constexpr std::array<std::string_view, 0> bool_columns{};
};

template <>
struct mail_core::store::StoreRecord<mail_core::tasks::TaskItem> {
  static constexpr std::string_view table = "task";
  static constexpr std::array<std::string_view, 5> date_columns{"dueDate", "createdAt", "updatedAt",
                                                                "sourceDate", "completedAt"};
  static constexpr std::array<std::string_view, 1> json_columns{"labels"};
  static constexpr std::array<std::string_view, 0> bool_columns{};
};

// The agents' drafts and the audit log. Audit rows are written by `log_attempt`/`finish_agent_audit` only.
template <>
struct mail_core::store::StoreRecord<mail_core::models::AgentDraft> {
  static constexpr std::string_view table = "agentDraft";
  static constexpr std::array<std::string_view, 1> date_columns{"createdAt"};
  static constexpr std::array<std::string_view, 0> json_columns{};
  static constexpr std::array<std::string_view, 0> bool_columns{};
};

template <>
struct mail_core::store::StoreRecord<mail_core::models::AgentAuditEntry> {
  static constexpr std::string_view table = "agentAudit";
  static constexpr std::array<std::string_view, 1> date_columns{"at"};
  static constexpr std::array<std::string_view, 0> json_columns{};
  static constexpr std::array<std::string_view, 1> bool_columns{"allowed"};
};

template <>
struct mail_core::store::StoreRecord<mail_core::labels::MailLabel> {
  static constexpr std::string_view table = "label";
  static constexpr std::array<std::string_view, 0> date_columns{};
  static constexpr std::array<std::string_view, 0> json_columns{};
  static constexpr std::array<std::string_view, 0> bool_columns{};
};
