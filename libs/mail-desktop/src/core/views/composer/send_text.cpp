/*
 * Assembles the outgoing bodies and answers the questions that come up around sending: when a
 * delayed message may leave, whether the text speaks of an attachment, and how a file size is
 * written. The time functions calculate in local calendar terms and then let the zone resolve the
 * result to an instant, because a local time can be skipped or occur twice when the clocks change.
 * Labels are Italian source texts, passed through i18n::source.
 */
#include "corvenzo/views/composer/send_text.hpp"

#include <array>

#include "corvenzo/app/fold.hpp"
#include "corvenzo/i18n/catalog.hpp"

namespace corvenzo::views::composer {

// The line "-- " with its trailing blank is the usual mark by which mail programs recognise a
// signature. A signature that is present but empty still writes it.
std::string plain_body(std::string_view body, const std::optional<std::string>& signature,
                       std::string_view quoted) {
  std::string out(body);
  if (signature) {
    out += "\n\n-- \n";
    out += *signature;
  }
  if (!quoted.empty()) {
    out += "\n\n";
    out += quoted;
  }
  return out;
}

// All three parts are inserted as they are, so they must already be HTML. The quoted part brings
// its own spacing, as quoted_html does with its leading breaks.
std::string html_body(std::string_view body, const std::optional<std::string>& signature,
                      std::string_view quoted) {
  static constexpr std::string_view kOpen =
      "<div style=\"font-family:-apple-system,'Helvetica Neue',Helvetica,Arial,sans-serif;font-size:14px;"
      "color:#18181b;\">";
  static_assert(kOpen.size() == 113);
  std::string out(kOpen);
  out += body;
  if (signature) {
    out += "<br><br>";
    out += *signature;
  }
  out += quoted;
  out += "</div>";
  return out;
}

namespace {

// The local date `days` after the one given, at hour:00:00.
base::CivilTime day_at(const base::CivilTime& date, int64_t days, unsigned hour) {
  base::CivilTime t;
  // Going through a day count carries over month and year ends: 31 January plus one day is 1
  // February.
  base::civil_from_days(base::days_from_civil(date.year, date.month, date.day) + days, t.year, t.month,
                        t.day);
  t.hour = hour;
  return t;
}

// Gives an instant only for a local time that occurs exactly once. later_options leaves out a
// choice for which this returns nothing.
std::optional<base::UtcInstant> exactly(const base::LocalZone& zone, const base::CivilTime& local) {
  const base::LocalZone::LocalTimes times = zone.resolve(local);
  if (times.kind != base::LocalZone::LocalTimes::Kind::once) return std::nullopt;
  return times.earlier;
}

}  // namespace

std::vector<LaterOption> later_options(const base::CivilTime& now) {
  const base::LocalZone zone = base::local_zone();
  std::vector<LaterOption> out;
  auto offer = [&](std::string_view label, std::optional<base::UtcInstant> at) {
    if (at) out.push_back({std::string(label), *at});
  };
  // The instant of now itself: in a repeated hour the earlier reading, as the clock showed it first.
  const base::LocalZone::LocalTimes now_times = zone.resolve(now);
  if (now_times.kind != base::LocalZone::LocalTimes::Kind::skipped) {
    // The hour is added to the instant, not to the clock reading, so it is a real hour even across
    // a clock change.
    base::UtcInstant in_an_hour{now_times.earlier.seconds + 3'600, now_times.earlier.nanos};
    const unsigned minute = zone.to_local(in_an_hour).minute;
    // Rounds up to the next multiple of five minutes: 15:02 gains 3 minutes and becomes 15:05,
    // while 15:05 stays.
    if (minute % 5 != 0) in_an_hour.seconds += static_cast<int64_t>(5 - minute % 5) * 60;
    base::CivilTime shown = zone.to_local(in_an_hour);
    offer(i18n::source("Tra un'ora"), exactly(zone, shown));
  }
  // Offered until 16:59, so 18:00 is more than an hour away by the clock.
  if (now.hour < 17) offer(i18n::source("Stasera"), exactly(zone, day_at(now, 0, 18)));
  offer(i18n::source("Domani mattina"), exactly(zone, day_at(now, 1, 8)));
  // 0 is a Sunday: 1970-01-01 was a Thursday.
  const int64_t days = base::days_from_civil(now.year, now.month, now.day);
  const int64_t weekday = ((days + 4) % 7 + 7) % 7;
  // Offered from Friday to Sunday. Friday is 5 and gives 8 - 5 = 3 days, Saturday gives 2, Sunday
  // 1.
  if (weekday == 5 || weekday == 6 || weekday == 0)
    offer(i18n::source("Lunedì mattina"), exactly(zone, day_at(now, weekday == 0 ? 1 : 8 - weekday, 8)));
  return out;
}

// Takes the day offset from today's local date. Unlike exactly(), it accepts a time that occurs
// twice and uses the earlier one; only a skipped time or an invalid hour or minute gives nothing.
std::optional<base::UtcInstant> schedule_time(int64_t day_offset, uint32_t hour, uint32_t minute,
                                              const base::Clock& clock) {
  if (hour >= 24 || minute >= 60) return std::nullopt;
  const base::LocalZone zone = base::local_zone();
  base::CivilTime local = day_at(zone.to_local(clock.now()), day_offset, hour);
  local.minute = minute;
  const base::LocalZone::LocalTimes times = zone.resolve(local);
  if (times.kind == base::LocalZone::LocalTimes::Kind::skipped) return std::nullopt;
  return times.earlier;
}

// Looks for word stems anywhere in the text, so "allegat" covers both "allegato" and "allegati".
// Text and stems go through the same fold and are compared in the same form.
bool mentions_attachment(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "allegat", "attach", "anhang", "angehängt", "pièce jointe", "joint",
      "adjunt",  "anexo",  "anexad", "bijlage",   "添付",         "附件"};
  const std::string folded = app::fold(text);
  for (std::string_view word : kWords)
    if (folded.find(app::fold(word)) != std::string::npos) return true;
  return false;
}

namespace {

// bytes / unit, halves away from zero, without overflowing near the top of the range.
uint64_t rounded_quotient(uint64_t bytes, uint64_t unit) {
  // With a unit of 1,000, 1,499 gives 1 and 1,500 gives 2. Adding half a unit before dividing
  // could wrap for very large sizes.
  return bytes / unit + (bytes % unit >= unit - unit / 2 ? 1 : 0);
}

}  // namespace

std::string file_size(uint64_t bytes, std::string_view language) {
  if (bytes < 1'000) return std::to_string(bytes) + " byte";
  if (bytes < 1'000'000) return std::to_string(rounded_quotient(bytes, 1'000)) + " KB";
  const bool giga = bytes >= 1'000'000'000;
  // Counts tenths of the unit, so one rounding serves both digits: 1,250,000 bytes are 12.5
  // tenths, rounded to 13 and written "1.3 MB" or "1,3 MB". The unit is chosen before rounding, so
  // 999,950,000 reads "1000 MB".
  const uint64_t tenths = rounded_quotient(bytes, giga ? 100'000'000 : 100'000);
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    const bool point = language == "en" || language == "ja" || language == "zh-Hans";
    out += point ? '.' : ',';
    out += static_cast<char>('0' + tenths % 10);
  }
  return out + (giga ? " GB" : " MB");
}

}  // namespace corvenzo::views::composer
