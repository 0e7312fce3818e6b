#pragma once
// The mailbox views' date texts, from built-in tables of the nine interface languages rather than the
// catalogue, in local time. Languages are picked by their whole code: "pt-BR" and "zh-Hans" have their own
// rows, "pt", "zh", "it" and anything unknown read as Italian.
//
//   long_date(instant, cx)   // "venerdì 5 gennaio 2024, 09:30"

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace gui {
class App;
}

namespace corvenzo::views::mailbox {

// One language's names; weekdays start with Monday.
struct CalendarNames {
  std::array<std::string_view, 12> short_months;
  std::array<std::string_view, 12> months;
  std::array<std::string_view, 7> short_weekdays;
  std::array<std::string_view, 7> weekdays;
};

const CalendarNames& calendar_names(std::string_view code);

// Day and month of a local date; `long_names` picks the full month name.
std::string day_month(const base::CivilTime& local, std::string_view code, bool long_names);
// day_month joined with the year.
std::string with_year(const base::CivilTime& local, std::string_view code, bool long_names);

// Whether the local calendar date of `d` is the day before that of `r`.
bool is_yesterday(const base::CivilTime& d, const base::CivilTime& r);

// The compact date of a list row seen at `now`: the time today, `yesterday` the day before, the short weekday
// within the last 7 x 24 hours, else day and month.
std::string short_date(base::UtcInstant instant, base::UtcInstant now, std::string_view code,
                       std::string_view yesterday);
// The reader's date and time; `today` and `yesterday` turn the time ("09:30") into those days' texts.
std::string medium_date(base::UtcInstant instant, base::UtcInstant now, std::string_view code,
                        const std::function<std::string(const std::string&)>& today,
                        const std::function<std::string(const std::string&)>& yesterday);
// The same in the installed catalogue's language, seen at the application clock's now.
std::string short_date(base::UtcInstant instant, const gui::App& cx);
std::string medium_date(base::UtcInstant instant, const gui::App& cx);

// The full local date and time with weekday and year, for a language code.
std::string long_date(base::UtcInstant instant, std::string_view code);
// The same for the installed catalogue's language.
std::string long_date(base::UtcInstant instant, const gui::App& cx);

}  // namespace corvenzo::views::mailbox
