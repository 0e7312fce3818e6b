#include "mail_core/filter.hpp"

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/queries.hpp"

namespace mail_core::filter {

namespace {

constexpr int64_t kDay = 86'400;

constexpr const char* kLabelCondition =
    " AND message.rowid IN (SELECT m.rowid FROM messageLabel ml JOIN message m ON m.accountId=ml.accountId "
    "AND "
    "m.messageId=ml.messageKey WHERE ml.labelId=? AND m.messageId<>'' UNION ALL SELECT m.rowid FROM "
    "messageLabel "
    "ml JOIN message m ON m.id=substr(ml.messageKey,4) AND m.accountId=ml.accountId WHERE ml.labelId=? AND "
    "substr(ml.messageKey,1,3)='id:' AND coalesce(m.messageId,'')='')";

sqlite::Value text_value(std::string s) {
  return sqlite::Value(std::move(s));
}

// "<first> AND <second> ..." of quoted terms, each with `suffix` after its closing quote.
std::string join_terms(const std::vector<std::string>& terms, std::string_view suffix,
                       std::string_view joiner) {
  std::string out;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) out += joiner;
    out += '"';
    out += terms[i];
    out += '"';
    out += suffix;
  }
  return out;
}

// One group of LIKE conditions on two plain columns, any of which may match.
void append_column_terms(std::string& sql, std::vector<sqlite::Value>& params,
                         const std::vector<std::string>& terms, std::string_view first,
                         std::string_view second) {
  sql += " AND (";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) sql += " OR ";
    std::string pattern = like_pattern(terms[i]);
    for (std::string_view column : {first, second}) {
      if (column != first) sql += " OR ";
      sql += "IFNULL(";
      sql += column;
      sql += ",'') LIKE ? ESCAPE '\\'";
      params.push_back(text_value(pattern));
    }
  }
  sql += ")";
}

// The recipient lists are JSON arrays of {name, address}; a term is matched against each recipient's name
// and address, never against the JSON text itself, whose key names and punctuation would match otherwise.
void append_recipient_terms(std::string& sql, std::vector<sqlite::Value>& params,
                            const std::vector<std::string>& terms, std::string_view joiner = " AND ") {
  sql += joiner;
  sql += "(";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) sql += " OR ";
    std::string pattern = like_pattern(terms[i]);
    for (std::string_view column : {"message.toList", "message.ccList"}) {
      if (column != "message.toList") sql += " OR ";
      sql += "EXISTS(SELECT 1 FROM json_each(";
      sql += column;
      sql +=
          ") WHERE json_extract(value,'$.name') LIKE ? ESCAPE '\\' OR json_extract(value,'$.address') LIKE ? "
          "ESCAPE '\\')";
      params.push_back(text_value(pattern));
      params.push_back(text_value(pattern));
    }
  }
  sql += ")";
}

}  // namespace

PeriodBounds bounds(Period period, UtcInstant now) {
  return bounds(period, now, local_zone());
}

PeriodBounds bounds(Period period, UtcInstant now, const LocalZone& zone) {
  switch (period) {
    case Period::Any:
      return {};
    case Period::Today: {
      CivilTime midnight = zone.to_local(now);
      midnight.hour = midnight.minute = midnight.second = 0;
      midnight.nanos = 0;
      UtcInstant start = zone.from_local(midnight);
      // The zone moves a skipped wall time past the gap; such a midnight does not exist on that day.
      if (zone.to_local(start) != midnight) start = now.plus_seconds(-kDay);
      return {start, std::nullopt};
    }
    case Period::Week:
      return {now.plus_seconds(-7 * kDay), std::nullopt};
    case Period::Month:
      return {now.plus_seconds(-30 * kDay), std::nullopt};
    case Period::Quarter:
      return {now.plus_seconds(-91 * kDay), std::nullopt};
    case Period::Year:
      return {now.plus_seconds(-365 * kDay), std::nullopt};
    case Period::OlderThanMonth:
      return {std::nullopt, now.plus_seconds(-30 * kDay)};
    case Period::OlderThanYear:
      return {std::nullopt, now.plus_seconds(-365 * kDay)};
  }
  return {};
}

std::string like_pattern(std::string_view text) {
  std::string out = "%";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::vector<std::string> address_terms(std::string_view text) {
  std::vector<std::string> terms;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
    std::string_view piece = unicode::trim(text.substr(start, i - start));
    if (!piece.empty()) terms.emplace_back(piece);
    start = i + 1;
  }
  return terms;
}

std::vector<std::string> word_terms(std::string_view text) {
  std::vector<std::string> terms;
  size_t pos = 0, run = std::string_view::npos;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = unicode::decode_next(text, pos);
    // A malformed byte decodes as U+FFFD, which is not alphanumeric, so a term is always valid UTF-8.
    if (unicode::is_alphanumeric(c)) {
      if (run == std::string_view::npos) run = at;
    } else if (run != std::string_view::npos) {
      terms.emplace_back(text.substr(run, at - run));
      run = std::string_view::npos;
    }
  }
  if (run != std::string_view::npos) terms.emplace_back(text.substr(run));
  return terms;
}

std::string prefix_match_expression(std::string_view text) {
  return join_terms(word_terms(text), "*", " AND ");
}

void append_sql(const MessageFilter& filter, std::string& sql, std::vector<sqlite::Value>& params,
                UtcInstant now) {
  if (auto terms = address_terms(filter.from); !terms.empty())
    append_column_terms(sql, params, terms, "fromAddress", "fromName");
  if (auto terms = address_terms(filter.to); !terms.empty()) append_recipient_terms(sql, params, terms);
  if (std::string_view s = unicode::trim(filter.subject); !s.empty()) {
    sql += " AND subject LIKE ? ESCAPE '\\'";
    params.push_back(text_value(like_pattern(s)));
  }
  if (auto terms = word_terms(filter.words); !terms.empty()) {
    sql += " AND rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?)";
    params.push_back(text_value(join_terms(terms, "*", " AND ")));
  }
  if (auto terms = word_terms(filter.without); !terms.empty()) {
    sql += " AND rowid NOT IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?)";
    params.push_back(text_value(join_terms(terms, "", " OR ")));
  }
  PeriodBounds range = bounds(filter.period, now);
  if (range.start) {
    sql += " AND date>=?";
    params.push_back(text_value(models::sqlite_date(*range.start)));
  }
  if (range.end) {
    sql += " AND date<?";
    params.push_back(text_value(models::sqlite_date(*range.end)));
  }
  if (filter.read == ReadState::Unread) sql += " AND isSeen=0";
  if (filter.read == ReadState::Read) sql += " AND isSeen=1";
  if (filter.flagged) sql += " AND isFlagged=1";
  if (filter.attachments) sql += " AND hasAttachments=1";
  if (filter.unanswered) sql += " AND isAnswered=0";
  if (filter.label && !filter.label->empty()) {
    // A message carries a label under its key: the Message-ID when not empty, else "id:" and its record id.
    // The condition is written as the set of rows reached from the label's assignments, one half per kind
    // of key, so that SQLite starts from the few assignments of the label through its index instead of
    // testing every message of the archive for one.
    sql += kLabelCondition;
    params.push_back(text_value(*filter.label));
    params.push_back(text_value(*filter.label));
  }
}

void append_sql_with_recipient_predicate(const MessageFilter& filter, std::string& sql,
                                         std::vector<sqlite::Value>& params, UtcInstant now,
                                         std::string_view predicate) {
  auto terms = address_terms(filter.to);
  if (terms.empty()) return append_sql(filter, sql, params, now);
  MessageFilter rest = filter;
  rest.to.clear();
  append_sql(rest, sql, params, now);
  sql += " AND coalesce(";
  sql += predicate;
  sql += "(message.toList,message.ccList";
  for (std::string& term : terms) {
    sql += ",?";
    params.push_back(text_value(term));
  }
  sql += ")";
  append_recipient_terms(sql, params, terms, ",");
  sql += ")";
}

size_t MessageFilter::active_count() const {
  size_t n = 0;
  n += !address_terms(from).empty();
  n += !address_terms(to).empty();
  n += !unicode::trim(subject).empty();
  n += !word_terms(words).empty();
  n += !word_terms(without).empty();
  n += period != Period::Any;
  n += read != ReadState::Any;
  n += flagged;
  n += attachments;
  n += unanswered;
  n += label && !label->empty();
  return n;
}

SavedFilter SavedFilter::create(std::string name, MessageFilter filter) {
  return SavedFilter{models::new_id(), std::move(name), std::move(filter), std::nullopt, {}};
}

}  // namespace mail_core::filter
