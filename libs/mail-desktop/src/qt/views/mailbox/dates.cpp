/*
 * Each function here fetches the language from the application, and for the short and medium forms
 * the current date and translated day words too, then passes them to an overload that takes them
 * as arguments.
 */
#include "corvenzo/views/mailbox/dates.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/home/dates.hpp"

namespace corvenzo::views::mailbox {

// The longer argument list selects another overload, so this is not a recursion.
std::string short_date(base::UtcInstant instant, const gui::App& cx) {
  return short_date(instant, home::date_now(cx), i18n::language(cx), i18n::tr(cx, "Ieri"));
}

std::string medium_date(base::UtcInstant instant, const gui::App& cx) {
  return medium_date(
      instant, home::date_now(cx), i18n::language(cx),
      [&](const std::string& t) { return i18n::trf(cx, "Oggi, %@", {t}); },
      [&](const std::string& t) { return i18n::trf(cx, "Ieri, %@", {t}); });
}

std::string long_date(base::UtcInstant instant, const gui::App& cx) {
  return long_date(instant, i18n::language(cx));
}

}  // namespace corvenzo::views::mailbox
