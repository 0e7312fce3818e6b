#pragma once
// The home page's date texts (also read by the task board, the composer and the settings pages), from the
// same built-in tables as the mailbox views. Unlike those, a language is picked by the first two bytes of
// its code, so "pt" and "pt-BR" both read as Portuguese.
//
//   long_day_text("it", {2024, 1, 5})   // "Venerdì 5 gennaio"
//   relative_time(instant, cx)          // "9 ore fa"

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace gui {
class App;
}

namespace corvenzo::views::home {

// The canonical codes in the row order of every table.
inline constexpr std::array<std::string_view, 9> LANGUAGE_CODES{"it", "en", "de", "es", "fr",
                                                                "ja", "nl", "pt", "zh"};

// The row of a code: its first two bytes, 0 (Italian) for anything unknown or shorter.
unsigned lang_index(std::string_view code);

// Long month name; 0 reads as January, anything above 12 as December.
std::string month_name(std::string_view code, unsigned month);
// Weekday, day and long month, the first character upper-cased.
std::string long_day_text(std::string_view code, const base::CivilTime& date);
// Day and short month.
std::string short_day_text(std::string_view code, const base::CivilTime& date);
// The calendar header's initials, Monday first.
std::array<std::string, 7> weekday_initials(std::string_view code);

// The texts below for an explicit language and "now"; the ones taking the application context read the
// installed catalogue's language and the application's clock.
std::string date_time_medium(base::UtcInstant instant, std::string_view code);
std::string relative_time(base::UtcInstant instant, base::UtcInstant now, std::string_view code);

// The application's clock for the date texts; MailApp installs its own, the system clock serves until then.
struct DateClock {
  std::shared_ptr<const base::Clock> clock;
};
void install_date_clock(gui::App& cx, std::shared_ptr<const base::Clock> clock);
base::UtcInstant date_now(const gui::App& cx);

std::string language(const gui::App& cx);
std::string long_day(const base::CivilTime& local, const gui::App& cx);
std::string short_day(const base::CivilTime& local, const gui::App& cx);
std::string date_time_medium(base::UtcInstant instant, const gui::App& cx);
std::string relative_time(base::UtcInstant instant, const gui::App& cx);

}  // namespace corvenzo::views::home
