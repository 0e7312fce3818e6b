/*
 * Builds the texts of a message row: its date, the person it shows and its snippet, plus the
 * instant a local day began. Dates are converted to civil time in the caller's zone before they
 * are compared, so "today" follows that zone's calendar. Weekday names come from the mailbox
 * tables, reached by way of lang_index and kNameCodes.
 */
#include "corvenzo/views/home/texts.hpp"

#include <cstdio>

#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/mailbox/dates.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::home {

namespace {

// The mailbox vocabulary's codes in the order of lang_index's rows.
constexpr std::array<std::string_view, 9> kNameCodes{"it", "en", "de",    "es",     "fr",
                                                     "ja", "nl", "pt-BR", "zh-Hans"};

int64_t day_number(const base::CivilTime& c) {
  return base::days_from_civil(c.year, c.month, c.day);
}

}  // namespace

base::UtcInstant since_midnight(base::UtcInstant now, const base::LocalZone& zone) {
  const base::CivilTime today = zone.to_local(now);
  const base::CivilTime midnight{today.year, today.month, today.day, 0, 0, 0, 0};
  const auto times = zone.resolve(midnight);
  using Kind = base::LocalZone::LocalTimes::Kind;
  // from_local would move a skipped midnight forward to the end of the gap; the day then starts now.
  if (times.kind == Kind::skipped) return now;
  // Where clocks go back over midnight it occurs twice; the earlier one takes in the whole day.
  return times.earlier;
}

// The second modulo keeps the index in 0..6 before 1970: day -4 gives (-1 + 7) % 7 = 6, a Sunday.
std::string short_weekday(std::string_view code, const base::CivilTime& date) {
  const int64_t days = day_number(date);
  // 1970-01-01 was a Thursday; the tables start with Monday.
  const auto monday_first = static_cast<size_t>(((days + 3) % 7 + 7) % 7);
  return std::string(mailbox::calendar_names(kNameCodes[lang_index(code)]).short_weekdays[monday_first]);
}

std::string row_date(base::UtcInstant date, base::UtcInstant now, const base::LocalZone& zone,
                     std::string_view code, std::string_view yesterday) {
  const base::CivilTime local = zone.to_local(date);
  const base::CivilTime today = zone.to_local(now);
  // Calendar days, not spans of 24 hours: 23:50 seen at 00:10 is already one day back.
  const int64_t days = day_number(today) - day_number(local);
  if (days == 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", local.hour, local.minute);
    return text;
  }
  if (days == 1) return std::string(yesterday);
  // 604'800 seconds are seven full days. A date on a later day than now gives a negative
  // difference and so gets its weekday.
  if (now.seconds - date.seconds >= 604'800) return short_day_text(code, local);
  return short_weekday(code, local);
}

mail_core::models::MailAddress correspondent(const mail_core::models::MailMessage& message) {
  using mail_core::models::FolderRole;
  const bool outgoing = message.folderRole == FolderRole::sent || message.folderRole == FolderRole::drafts;
  // A draft may have no recipient yet; it then falls through to the sender.
  if (outgoing && !message.toList.empty()) return message.toList.front();
  return message.from();
}

std::string row_snippet(const mail_core::models::MailMessage& message) {
  // Plain snippets pass uncut; the limit of 300 applies to converted markup.
  if (!mail_core::text::looks_like_html(message.snippet)) return message.snippet;
  return mail_core::text::snippet(mail_core::text::plain_text(message.snippet), 300);
}

}  // namespace corvenzo::views::home
