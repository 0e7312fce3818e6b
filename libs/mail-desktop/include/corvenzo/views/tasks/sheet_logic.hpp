#pragma once
// The task sheet's decisions that need no window: reading the time field, the due moments it stores, the
// calendar's month grid, label edits, and how a prioritiser's reason splits into a text to translate and the
// number or rest it carries.
//
//   parse_time("7.5")                      // 07:05, as seconds after midnight
//   due_moment({2027, 3, 28}, 9000, zone)  // 02:30 skipped on that day: stored as 03:30
//   calendar_days({2021, 2, 1})            // 28 days, four rows from Monday 1 February

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::views::tasks {

// Seconds after midnight: "18:30", "18.30", "9:05", "1830", "18" and " 18 : 30 " are read; "24:00",
// "18:60", "1830h", "-1:00", "18:" and ":30" are not. Each part is an optional "+" and ASCII digits.
std::optional<int64_t> parse_time(std::string_view text);
// "%H:%M".
std::string format_time(int64_t seconds_after_midnight);
inline constexpr int64_t kDefaultDueTime = 64'800;  // 18:00

// The sheet's first due moment: 18:00 local on the day 24 hours from now (once, or the earlier of a repeated
// hour); when the clocks skip 18:00 that day, 24 hours from now.
base::UtcInstant default_due(base::UtcInstant now, const base::LocalZone& zone);
// A due day at a time of day, as stored: a repeated time takes the earlier instant, a skipped one moves
// forward by the length of the gap (as `LocalZone::from_local` does), so the day is never lost.
base::UtcInstant due_moment(const base::CivilTime& day, int64_t seconds_after_midnight,
                            const base::LocalZone& zone);
// The local calendar date of an instant, at midnight.
base::CivilTime local_day(base::UtcInstant t, const base::LocalZone& zone);

// The first day of the month `delta` months away; none beyond the years a calendar date can hold here.
std::optional<base::CivilTime> add_months(const base::CivilTime& first_of_month, int delta);
// The calendar's grid for the month of `first_of_month`: whole weeks from the Monday on or before the first,
// while a week would begin on or before the last day, at most six: 28, 35 or 42 days.
std::vector<base::CivilTime> calendar_days(const base::CivilTime& first_of_month);
// "2021-02-01".
std::string iso_day(const base::CivilTime& day);

// ---- Labels

// The lower-case key a known kind is stored under ("pagamento").
std::string_view kind_key(mail_core::tasks::TaskLabel kind);
// A typed label as the task stores it: trimmed and lower-cased, a known kind's keyword replaced by its key.
std::string stored_label(std::string_view typed);
// Removes the first label of the kind, or appends the kind's key when there is none.
void toggle_kind(std::vector<std::string>& labels, mail_core::tasks::TaskLabel kind);
// Removes the first label equal to the text, or appends the text.
void toggle_label(std::vector<std::string>& labels, std::string_view text);
// Whether one of the labels is of the kind.
bool has_kind(const std::vector<std::string>& labels, mail_core::tasks::TaskLabel kind);

// The title field's text without its line feeds and carriage returns.
std::string without_line_breaks(std::string_view text);

// ---- Reasons

// A prioritiser's reason as the catalogue holds it: the source text to translate and what fills it.
struct ReasonText {
  enum class Kind { Overdue, Contact, Waiting, Quick, DueOn, Label, Plain };
  Kind kind = Kind::Plain;
  int64_t number = 0;               // Overdue, Contact, Waiting, Quick
  std::string rest;                 // Label: the label's title; Plain: the whole text
  std::string_view source() const;  // "Scaduto da %lld giorni", "Scade il %@", ...; Plain: empty
};
// `has_due`: "Scade il ..." only reads as a due day for a task that has one; otherwise it is plain.
ReasonText classify_reason(std::string_view reason, bool has_due);

}  // namespace corvenzo::views::tasks
