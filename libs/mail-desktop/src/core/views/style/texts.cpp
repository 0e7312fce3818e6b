/*
 * Prepares the style views' texts: relative and short dates, percentages, register names, and the
 * contacts that match a search. Fixed texts are Italian and pass through source; relative_text
 * hands back its pattern and number separately instead of a finished string.
 */
#include "corvenzo/views/style/texts.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/unicode.hpp"
#include "corvenzo/app/fold.hpp"
#include "corvenzo/i18n/catalog.hpp"

namespace corvenzo::views::style {

using i18n::source;

namespace {

int64_t local_days(base::UtcInstant t, const base::LocalZone& zone) {
  const auto local = zone.to_local(t);
  return base::days_from_civil(local.year, local.month, local.day);
}

}  // namespace

RelativeText relative_text(base::UtcInstant when, base::UtcInstant now, const base::LocalZone& zone) {
  // Whole seconds, truncated toward zero.
  int64_t s = now.seconds - when.seconds;
  const int64_t nanos = int64_t(now.nanos) - int64_t(when.nanos);
  // The seconds were subtracted without their fractions: from 5.9 to 10.2 the difference is 5, but
  // only 4.3 s have passed, so it drops to 4.
  if (s > 0 && nanos < 0) --s;
  if (s < 0 && nanos > 0) ++s;
  // Moments in the future end here too.
  if (s < 1) return {source("ora"), std::nullopt};
  if (s == 1) return {source("1 secondo fa"), std::nullopt};
  if (s < 60) return {source("%lld secondi fa"), s};
  if (s < 120) return {source("1 minuto fa"), std::nullopt};
  if (s < 3600) return {source("%lld minuti fa"), s / 60};
  // From one hour on, local calendar days decide. 23:30 seen at 01:00 is "ieri" although only 90
  // minutes have passed, while 23:50 seen at 00:10 was already answered above in minutes.
  const int64_t d = local_days(now, zone) - local_days(when, zone);
  if (s < 86400 && d == 0) {
    if (s < 7200) return {source("1 ora fa"), std::nullopt};
    return {source("%lld ore fa"), s / 3600};
  }
  if (d < 2) return {source("ieri"), std::nullopt};
  if (d < 7) return {source("%lld giorni fa"), d};
  if (d < 14) return {source("la settimana scorsa"), std::nullopt};
  // Each plural starts where its division gives at least 2: 14 / 7 here, 60 / 30 for months and
  // 730 / 365 for years.
  if (d < 30) return {source("%lld settimane fa"), d / 7};
  if (d < 60) return {source("il mese scorso"), std::nullopt};
  if (d < 365) return {source("%lld mesi fa"), d / 30};
  if (d < 730) return {source("l'anno scorso"), std::nullopt};
  return {source("%lld anni fa"), d / 365};
}

std::string short_date_time(base::UtcInstant when, const base::LocalZone& zone) {
  const auto l = zone.to_local(when);
  // The second step keeps negative years in 0 to 99, since % keeps the sign: -1 becomes 99.
  const int64_t yy = ((l.year % 100) + 100) % 100;
  return fmt::format("{:02}/{:02}/{:02}, {:02}:{:02}", l.day, l.month, yy, l.hour, l.minute);
}

int64_t round_half_away(double value) {
  // std::round takes halves away from zero, so a share of 0.125 shows as "13%".
  return static_cast<int64_t>(std::round(value));
}

std::string percent_text(double share) {
  return fmt::format("{}%", round_half_away(share * 100));
}

std::string_view register_label(mail_core::style::Register form) {
  using mail_core::style::Register;
  switch (form) {
    case Register::tu:
      return source("Tu");
    case Register::lei:
      return source("Lei / Voi");
    case Register::mixed:
      return source("Misto");
    case Register::unknown:
      break;
  }
  return source("—");
}

std::vector<size_t> matching_contacts(const std::vector<mail_core::style::ContactStyle>& contacts,
                                      std::string_view query, size_t limit) {
  // Query and contact are folded alike before comparing. A blank query matches every contact, up
  // to the limit; the results are indices into contacts, in its order.
  const std::string folded = app::fold(base::unicode::trim(query));
  std::vector<size_t> out;
  for (size_t i = 0; i < contacts.size() && out.size() < limit; ++i) {
    const auto& c = contacts[i];
    if (folded.empty() || app::fold(c.address).find(folded) != std::string::npos ||
        (c.name && app::fold(*c.name).find(folded) != std::string::npos))
      out.push_back(i);
  }
  return out;
}

}  // namespace corvenzo::views::style
