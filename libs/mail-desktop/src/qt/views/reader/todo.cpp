/*
 * Turns a mail message into text for the model's prompts, and the model's parsed answer back into
 * a task. The prompt side picks out sender, authored body and a spelled-out current date. The task
 * side checks what the model returned: an unknown priority becomes normal, and a due date that is
 * malformed or out of range is dropped while the rest of the task is kept. The functions hold no
 * state; clock and time zone come in as arguments.
 */
#include "corvenzo/views/reader/todo.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::reader {

using mail_core::models::MailMessage;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskPriority;

std::string authored_body(const MailMessage& message) {
  std::string plain = message.plain_body();
  std::string authored = mail_core::text::authored_text(plain);
  // When nothing but whitespace is left after authored_text, the full plain body is used, so the
  // prompt still has something to work on.
  return base::unicode::trim(authored).empty() ? plain : authored;
}

std::string sender_text(const MailMessage& message) {
  const auto from = message.from();
  // An absent name and an empty one are treated alike: the bare address is returned, without angle
  // brackets.
  if (from.name && !from.name->empty()) return *from.name + " <" + from.address + ">";
  return from.address;
}

mail_ai::prompt::Prompt summary_prompt(const MailMessage& message, std::string_view language) {
  return mail_ai::prompt::summary(sender_text(message), message.subject, authored_body(message), language);
}

std::string today_text(const base::CivilTime& local) {
  static constexpr std::array<const char*, 7> kDays = {"Thursday", "Friday",  "Saturday", "Sunday",
                                                       "Monday",   "Tuesday", "Wednesday"};
  static constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  const int64_t days = base::days_from_civil(local.year, local.month, local.day);
  // The remainder is negative for days before 1970, hence the second step. For 31 December 1969,
  // days is -1: -1 % 7 is -1, plus 7 is 6, which picks Wednesday.
  const int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  return fmt::format("{} {} {} {} ({:04}-{:02}-{:02})", kDays[static_cast<size_t>(weekday)], local.day,
                     kMonths[local.month - 1], local.year, local.year, local.month, local.day);
}

namespace {

// "YYYY-MM-DD" as a day number of the civil calendar; none when it is not one.
std::optional<int64_t> day_of(std::string_view text) {
  // The length test comes first, as it makes the reads at 4 and 7 valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t len) -> std::optional<int64_t> {
    int64_t v = 0;
    const char* b = text.data() + at;
    auto [p, ec] = std::from_chars(b, b + len, v);
    // from_chars stops quietly at the first character that isn't a digit, so the end pointer must
    // be checked too: "1x" parses as 1 but is refused here.
    if (ec != std::errc() || p != b + len) return std::nullopt;
    return v;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  // Month and day are checked while still signed, before the casts to unsigned.
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  const int64_t days = base::days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
  int64_t ry = 0;
  unsigned rm = 0, rd = 0;
  // Converting back exposes days the month doesn't have: 29 February 2023 returns as 1 March,
  // which differs from the input.
  base::civil_from_days(days, ry, rm, rd);
  if (ry != *y || rm != *m || rd != *d) return std::nullopt;  // 31 April and the like
  return days;
}

// The match is exact and case-sensitive. No value, or a word not listed here, gives normal.
TaskPriority priority_of(const std::optional<std::string>& p) {
  if (p == "urgent") return TaskPriority::urgent;
  if (p == "high") return TaskPriority::high;
  if (p == "low") return TaskPriority::low;
  return TaskPriority::normal;
}

}  // namespace

TaskItem todo_task(const MailMessage& message, const std::optional<mail_ai::prompt::TodoDraft>& draft,
                   base::UtcInstant now, const base::LocalZone& zone, std::string_view no_subject) {
  if (!draft) {
    std::string title(base::unicode::trim(message.subject));
    if (title.empty()) title = std::string(no_subject);
    return TaskItem::with_source(TaskItem::new_at(std::move(title), "Tu", now), message);
  }
  TaskItem task = TaskItem::with_source(TaskItem::new_at(draft->title, "Corvenzo AI", now), message);
  task.notes = draft->notes;
  task.priority = priority_of(draft->priority);
  task.labels = draft->labels;
  // Without an estimate the field keeps the value new_at gave it.
  if (draft->minutes) task.estimatedMinutes = *draft->minutes;
  if (draft->due)
    if (auto due = day_of(*draft->due)) {
      const base::CivilTime local = zone.to_local(now);
      const int64_t today = base::days_from_civil(local.year, local.month, local.day);
      // Accepts yesterday up to 366 days ahead, counted in the user's local calendar. If today is
      // day 20000, days 19999 to 20366 pass; others leave the task without a due date.
      if (*due >= today - 1 && *due <= today + 366) {
        base::CivilTime at;
        base::civil_from_days(*due, at.year, at.month, at.day);
        at.hour = 18;
        const auto times = zone.resolve(at);
        // The task falls due at 18:00 local time. If a clock change skips that time no date is
        // set, and if it occurs twice the earlier instant is taken.
        if (times.kind != base::LocalZone::LocalTimes::Kind::skipped) task.dueDate = times.earlier;
      }
    }
  return task;
}

}  // namespace corvenzo::views::reader
