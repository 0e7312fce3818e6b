#pragma once
// What the home page computes before drawing, without Qt: the instant its "today" starts, the compact date
// of an awaiting row, the caption under the awaiting tile and whom a row names.
//
//   since_midnight(now, zone)                          // local midnight, or now when the clocks skip it
//   row_date(date, now, zone, "it", "Ieri")            // "09:30", "Ieri", "mar", "5 gen"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::views::home {

// Local midnight of today's date as an instant. When the clocks skip midnight that day it is `now`; when
// midnight comes twice, the earlier of the two.
base::UtcInstant since_midnight(base::UtcInstant now, const base::LocalZone& zone);

// The short weekday name of a local date in a language (Monday-first tables, the row of `lang_index`).
std::string short_weekday(std::string_view code, const base::CivilTime& date);

// An awaiting row's date in the zone: the time on today's date, `yesterday` on the day before, day and
// short month when it is a week or more old, else the short weekday.
std::string row_date(base::UtcInstant date, base::UtcInstant now, const base::LocalZone& zone,
                     std::string_view code, std::string_view yesterday);

// The days the awaiting query covers: the preference, at least 1.
inline uint32_t awaiting_days(uint32_t preference) {
  return preference < 1 ? 1 : preference;
}

// Whom an awaiting row names: the first addressee of a sent message or draft that has one, else the sender.
mail_core::models::MailAddress correspondent(const mail_core::models::MailMessage& message);

// The stored snippet, or its plain text cut to 300 characters when it holds HTML.
std::string row_snippet(const mail_core::models::MailMessage& message);

}  // namespace corvenzo::views::home
