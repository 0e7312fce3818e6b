#include "corvenzo/views/home/dates.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "gui/entity.hpp"

namespace corvenzo::views::home {

void install_date_clock(gui::App& cx, std::shared_ptr<const base::Clock> clock) {
  cx.set_global(DateClock{std::move(clock)});
}

base::UtcInstant date_now(const gui::App& cx) {
  if (const DateClock* installed = cx.try_global<DateClock>(); installed && installed->clock)
    return installed->clock->now();
  return base::system_clock().now();
}

std::string language(const gui::App& cx) {
  return i18n::language(cx);
}

std::string long_day(const base::CivilTime& local, const gui::App& cx) {
  return long_day_text(language(cx), local);
}

std::string short_day(const base::CivilTime& local, const gui::App& cx) {
  return short_day_text(language(cx), local);
}

std::string date_time_medium(base::UtcInstant instant, const gui::App& cx) {
  return date_time_medium(instant, language(cx));
}

std::string relative_time(base::UtcInstant instant, const gui::App& cx) {
  return relative_time(instant, date_now(cx), language(cx));
}

}  // namespace corvenzo::views::home
