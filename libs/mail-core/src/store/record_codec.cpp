/*
 * Converts between a record's JSON object and SQLite values in both directions, guided by the
 * table's ColumnKinds. On a write, record_params turns each key into a bound parameter and, when
 * asked, builds the matching upsert text. On a read, row_values passes each column of the current
 * row through column_value, which restores booleans, dates and nested JSON. Failures come back as
 * Result errors, and the first one ends the conversion.
 */
#include "store/record_codec.hpp"

#include <cmath>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"

namespace mail_core::store {

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace detail {

namespace {
// The null test precedes the column rules, so an empty date or JSON column is bound as SQL NULL,
// not as the text null. A valid string is moved out of `v`, which must not be read afterwards.
Result<sqlite::Value> to_param(const ColumnKinds& kinds, const std::string& key, json::Json& v) {
  using json::Json;
  if (v.is_null()) return sqlite::Value();
  if (kinds.is_date(key)) {
    if (!v.is_string()) return fail("Invalid date field " + key);
    auto t = models::parse_date(v.get_ref<const std::string&>());
    if (!t) return fail(std::move(t.error()));
    return sqlite::Value(models::sqlite_date(*t));
  }
  if (kinds.is_json(key)) return sqlite::Value(json::write(v));
  switch (v.type()) {
    case Json::value_t::boolean:
      return sqlite::Value(int64_t{v.get<bool>() ? 1 : 0});
    case Json::value_t::number_integer:
      return sqlite::Value(v.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // SQLite integers are signed 64-bit: 9223372036854775807 still binds as an integer, while
      // 9223372036854775808 becomes a double and larger values may be rounded.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return sqlite::Value(static_cast<int64_t>(u));
      return sqlite::Value(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite::Value(v.get<double>());
    case Json::value_t::string: {
      // Text that is not UTF-8 (a raw header byte, say) would be stored but could never be read back, and one
      // such row would fail every list it is in: it is stored with U+FFFD in place of each bad byte.
      std::string& text = v.get_ref<std::string&>();
      if (!unicode::is_valid_utf8(text)) return sqlite::Value(unicode::make_valid_utf8(text));
      return sqlite::Value(std::move(text));
    }
    default:
      return fail("Unsupported field " + key);
  }
}
}  // namespace

// Parameters are appended, so the caller clears `params` first; after an error it may hold part of
// a record.
Result<void> record_params(const ColumnKinds& kinds, json::Json&& object, std::string* sql,
                           std::vector<sqlite::Value>& params) {
  if (!object.is_object()) return fail("Expected a database record");
  std::string columns, marks, updates;
  for (auto& [key, value] : object.get_ref<json::Json::object_t&>()) {
    auto p = to_param(kinds, key, value);
    if (!p) return fail(std::move(p.error()));
    params.push_back(std::move(*p));
    // With no `sql` only the values are collected. A reused statement therefore relies on each
    // object having the same keys in the same order as the one it was built from.
    if (!sql) continue;
    std::string q = store::quoted(key);
    if (!columns.empty()) {
      columns += ",";
      marks += ",";
    }
    columns += q;
    marks += "?";
    // Keys id and name on table folder give ("id","name") VALUES(?,?) and update only
    // "name"=excluded."name", since id is the conflict key.
    if (key != "id") {
      if (!updates.empty()) updates += ",";
      updates += q + "=excluded." + q;
    }
  }
  if (sql) {
    *sql = "INSERT INTO " + store::quoted(kinds.table) + "(" + columns + ") VALUES(" + marks +
           ") ON CONFLICT(id) DO UPDATE SET " + updates;
  }
  return {};
}

Result<void> column_value(const ColumnKinds& kinds, const std::string& name, const sqlite::Statement& st,
                          int i, json::Json& out) {
  switch (st.column_type(i)) {
    case sqlite::kNull:
      out = nullptr;
      break;
    case sqlite::kInteger: {
      int64_t v = st.column_int(i);
      if (kinds.is_bool(name)) {
        out = v != 0;
      } else {
        out = v;
      }
      break;
    }
    case sqlite::kFloat: {
      double d = st.column_double(i);
      if (!std::isfinite(d)) return fail("Non-finite number " + name);
      out = d;
      break;
    }
    default: {
      std::string_view text = st.column_text(i);
      if (!unicode::is_valid_utf8(text)) {
        size_t pos = 0;
        while (pos < text.size()) {
          size_t start = pos;
          char32_t c = unicode::decode_next(text, pos);
          // A genuine U+FFFD occupies three bytes in UTF-8, so a replacement that advanced by just
          // one byte marks the invalid position to report.
          if (c == unicode::kReplacement && pos - start == 1) {
            pos = start;
            break;
          }
        }
        return fail("invalid utf-8 sequence from index " + std::to_string(pos) + " in column " + name);
      }
      if (kinds.is_json(name)) {
        auto v = json::parse(text);
        if (!v) return fail(std::move(v.error()));
        out = std::move(*v);
      } else if (kinds.is_date(name)) {
        auto t = models::parse_date(text);
        if (!t) return fail(std::move(t.error()).context("Invalid date " + name));
        out = models::json_date(*t);
      } else {
        out = std::string(text);
      }
    }
  }
  return {};
}

Result<void> row_values(const ColumnKinds& kinds, const std::vector<std::string>& names,
                        const sqlite::Statement& st, std::vector<json::Json>& values) {
  const int n = st.column_count();
  // Existing elements are overwritten in place, so one vector can serve row after row.
  values.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (auto r = column_value(kinds, names[static_cast<size_t>(i)], st, i, values[static_cast<size_t>(i)]);
        !r)
      return r;
  }
  return {};
}

}  // namespace detail
}  // namespace mail_core::store
