/*
 * Holds the task sheet's logic for due times, the month calendar, labels and reason texts. A typed
 * time becomes seconds after midnight in parse_time, format_time writes such seconds back, and
 * due_moment joins them with a day in the local zone. Labels are compared through loose, so
 * different spellings of one kind count as the same. classify_reason takes a finished Italian
 * sentence apart into a kind and its value, and ReasonText::source gives the pattern for that
 * kind.
 */
#include "corvenzo/views/tasks/sheet_logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"

namespace corvenzo::views::tasks {

using base::CivilTime;
using base::LocalZone;
using base::UtcInstant;
using mail_core::tasks::TaskLabel;

namespace {

// An optional "+" then ASCII digits, at least one; values beyond any valid hour or minute read as too large.
std::optional<int64_t> unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at each digit keeps the value from overflowing however long the input is, and the
    // cap still fails the hour and minute limits.
    value = std::min<int64_t>(value * 10 + (c - '0'), 1'000'000);
  }
  return value;
}

// An optional sign then ASCII digits, at least one.
std::optional<int64_t> signed_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses before multiplying: up to this bound, value * 10 + 9 still fits. The value stays
    // non-negative until the end, so negating it cannot overflow either.
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

CivilTime day_only(const CivilTime& c) {
  return CivilTime{c.year, c.month, c.day, 0, 0, 0, 0};
}

}  // namespace

std::optional<int64_t> parse_time(std::string_view text) {
  const std::string_view t = base::unicode::trim(text);
  std::optional<int64_t> hours, minutes;
  // Either separator works, and each side is read as a plain number: "9.30" is 09:30 and "9:5" is
  // 09:05. An empty side, as in "9:", makes the whole text invalid.
  if (const size_t sep = t.find_first_of(":."); sep != std::string_view::npos) {
    hours = unsigned_decimal(base::unicode::trim(t.substr(0, sep)));
    minutes = unsigned_decimal(base::unicode::trim(t.substr(sep + 1)));
  } else if (t.empty()) {
    return std::nullopt;
  } else if (t.size() == 4) {
    // The size counts bytes, so four of them may be fewer characters. Splitting is refused when it
    // would cut through one; otherwise "0930" reads as 09 and 30.
    if (is_continuation(t[2])) return std::nullopt;
    hours = unsigned_decimal(t.substr(0, 2));
    minutes = unsigned_decimal(t.substr(2));
  } else {
    // Any other length is taken as hours alone: "9" is 09:00, while "930" is 930 hours and fails
    // the check below.
    hours = unsigned_decimal(t);
    minutes = 0;
  }
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return std::nullopt;
  return *hours * 3600 + *minutes * 60;
}

std::string format_time(int64_t seconds) {
  return fmt::format("{:02}:{:02}", seconds / 3600, seconds / 60 % 60);
}

CivilTime local_day(UtcInstant t, const LocalZone& zone) {
  return day_only(zone.to_local(t));
}

UtcInstant default_due(UtcInstant now, const LocalZone& zone) {
  // Adds 24 hours to find the day, then asks for 18:00 local time on it.
  const UtcInstant tomorrow = now.plus_seconds(86'400);
  CivilTime at = local_day(tomorrow, zone);
  at.hour = 18;
  const auto found = zone.resolve(at);
  // If a clock change skips 18:00 on that day, the same time 24 hours from now is used, without
  // its fraction. If 18:00 occurs twice, the earlier one is taken.
  if (found.kind == LocalZone::LocalTimes::Kind::skipped) return UtcInstant{tomorrow.seconds, 0};
  return found.earlier;
}

UtcInstant due_moment(const CivilTime& day, int64_t seconds, const LocalZone& zone) {
  // Clears any time carried by day, so that only seconds sets the hour and minute.
  CivilTime at = day_only(day);
  at.hour = static_cast<unsigned>(seconds / 3600);
  at.minute = static_cast<unsigned>(seconds / 60 % 60);
  return zone.from_local(at);
}

std::optional<CivilTime> add_months(const CivilTime& first, int delta) {
  // Years beyond four digits stay out: the calendar's texts and the day ids are written with four.
  const int64_t index = first.year * 12 + static_cast<int64_t>(first.month) - 1 + delta;
  // Months are counted from year 0, so December 2024 plus 2 is 24299 + 2 = 24301, which is year
  // 2025 and month 2. C++ division truncates toward zero; the -11 makes it round down for negative
  // indexes, which keeps the month in 1 to 12.
  const int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  if (year < 1 || year > 9999) return std::nullopt;
  return CivilTime{year, static_cast<unsigned>(index - year * 12 + 1), 1};
}

std::vector<CivilTime> calendar_days(const CivilTime& first) {
  const int64_t first_day = base::days_from_civil(first.year, first.month, 1);
  const int64_t last_day = first_day + base::days_in_month(first.year, first.month) - 1;
  // 1970-01-01 was a Thursday: Monday is 0 in (days + 3) mod 7.
  const int64_t weekday = ((first_day + 3) % 7 + 7) % 7;
  const int64_t start = first_day - weekday;
  std::vector<CivilTime> out;
  // Whole weeks from Monday until the month's last day is covered, with days of the neighbouring
  // months filling the ends. A 28-day February that starts on a Monday takes 4 rows; 6 is the most
  // a month can need.
  for (int64_t row = 0; row < 6 && start + row * 7 <= last_day; ++row)
    for (int64_t d = 0; d < 7; ++d) {
      CivilTime c;
      base::civil_from_days(start + row * 7 + d, c.year, c.month, c.day);
      out.push_back(c);
    }
  return out;
}

std::string iso_day(const CivilTime& day) {
  return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
}

std::string_view kind_key(TaskLabel kind) {
  // Indexed by TaskLabel, so the order must follow the enum. These are the spellings written into
  // a task's labels, not the titles shown.
  static constexpr std::string_view kKeys[] = {"cliente", "preventivo", "pagamento",       "assistenza",
                                               "ordine",  "fornitore",  "amministrazione", "appuntamento",
                                               "interno", "personale"};
  return kKeys[static_cast<size_t>(kind)];
}

// A recognised label is stored under its kind's key, whatever spelling was typed; anything else is
// kept trimmed and in lower case.
std::string stored_label(std::string_view typed) {
  const std::string text = base::unicode::to_lower(base::unicode::trim(typed));
  if (const auto kind = mail_core::tasks::loose(text)) return std::string(kind_key(*kind));
  return text;
}

bool has_kind(const std::vector<std::string>& labels, TaskLabel kind) {
  return std::any_of(labels.begin(), labels.end(),
                     [&](const std::string& l) { return mail_core::tasks::loose(l) == kind; });
}

void toggle_kind(std::vector<std::string>& labels, TaskLabel kind) {
  // Searches by kind rather than text, so a label stored in another spelling is removed instead of
  // gaining the key beside it.
  auto it = std::find_if(labels.begin(), labels.end(),
                         [&](const std::string& l) { return mail_core::tasks::loose(l) == kind; });
  if (it != labels.end())
    labels.erase(it);
  else
    labels.emplace_back(kind_key(kind));
}

void toggle_label(std::vector<std::string>& labels, std::string_view text) {
  // Exact text here, unlike toggle_kind: a label that differs in case counts as another one.
  auto it = std::find(labels.begin(), labels.end(), text);
  if (it != labels.end())
    labels.erase(it);
  else
    labels.emplace_back(text);
}

std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Line breaks are dropped, not replaced by a space: "a\nb" becomes "ab".
  for (char c : text)
    if (c != '\n' && c != '\r') out += c;
  return out;
}

std::string_view ReasonText::source() const {
  switch (kind) {
    case Kind::Overdue:
      return i18n::source("Scaduto da %lld giorni");
    case Kind::Contact:
      return i18n::source("Contatto abituale (%lld email inviate)");
    case Kind::Waiting:
      return i18n::source("Aspetta da %lld giorni");
    case Kind::Quick:
      return i18n::source("Veloce: circa %lld min");
    case Kind::DueOn:
      return i18n::source("Scade il %@");
    case Kind::Label:
      return i18n::source("Etichetta %@");
    case Kind::Plain:
      break;
  }
  // Plain has no pattern; its wording is in the text that classify_reason stored.
  return {};
}

ReasonText classify_reason(std::string_view reason, bool has_due) {
  struct Pattern {
    ReasonText::Kind kind;
    std::string_view prefix, suffix;
  };
  static constexpr Pattern kPatterns[] = {
      {ReasonText::Kind::Overdue, "Scaduto da ", " giorni"},
      {ReasonText::Kind::Contact, "Contatto abituale (", " email inviate)"},
      {ReasonText::Kind::Waiting, "Aspetta da ", " giorni"},
      {ReasonText::Kind::Quick, "Veloce: circa ", " min"},
  };
  for (const auto& p : kPatterns) {
    // The length test stops prefix and suffix from sharing characters: in "Aspetta da giorni" only
    // 6 characters follow the prefix, but the suffix needs 7. It also keeps the subtraction below
    // from wrapping around.
    if (!reason.starts_with(p.prefix) || reason.size() - p.prefix.size() < p.suffix.size() ||
        !reason.substr(p.prefix.size()).ends_with(p.suffix))
      continue;
    const std::string_view middle =
        reason.substr(p.prefix.size(), reason.size() - p.prefix.size() - p.suffix.size());
    // "Scaduto da 3 giorni" gives Overdue with 3. If the middle is no number, the search goes on
    // and the sentence can end up as Plain.
    if (const auto n = signed_decimal(base::unicode::trim(middle))) return {p.kind, *n, {}};
  }
  // The date in the sentence is not kept, so the caller has to fill it in from the task. Without a
  // due date the sentence stays as it is.
  if (has_due && reason.starts_with("Scade il ")) return {ReasonText::Kind::DueOn, 0, {}};
  // 10 is the length of "Etichetta " with its space; what follows is the label.
  if (reason.starts_with("Etichetta ")) return {ReasonText::Kind::Label, 0, std::string(reason.substr(10))};
  return {ReasonText::Kind::Plain, 0, std::string(reason)};
}

}  // namespace corvenzo::views::tasks
