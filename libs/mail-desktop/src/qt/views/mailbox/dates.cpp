#include "corvenzo/views/mailbox/dates.hpp"

#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::views::mailbox {

std::string long_date(base::UtcInstant instant, const gui::App& cx) {
  return long_date(instant, i18n::language(cx));
}

}  // namespace corvenzo::views::mailbox
