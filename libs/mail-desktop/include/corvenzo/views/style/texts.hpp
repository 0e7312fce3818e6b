#pragma once
// What the writing-style page computes before drawing, without Qt: the age of a moment in words, the
// local date and time, the page's rounded figures and the contact search. The texts come back as catalogue
// keys with their number; the page translates them.
//
//   relative_text(analysed, now, zone)   // {"%lld minuti fa", 40}
//   short_date_time(analysed, zone)      // "21/09/26, 14:05"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "mail_core/models/style.hpp"

namespace corvenzo::views::style {

// A catalogue key and, for the keys that carry "%lld", the number that fills it.
struct RelativeText {
  std::string_view source;
  std::optional<int64_t> count;
  bool operator==(const RelativeText&) const = default;
};

// How long ago `when` was seen at `now`: seconds, minutes and hours while the moment lies within the last
// 24 hours of the same local day (or the last hour), then whole local calendar days, so a day of 23 or 25
// hours still counts as one. Any moment after `now` is "ora".
RelativeText relative_text(base::UtcInstant when, base::UtcInstant now, const base::LocalZone& zone);
// "%d/%m/%y, %H:%M" in the zone; never translated.
std::string short_date_time(base::UtcInstant when, const base::LocalZone& zone);

// To the nearest whole number, halves away from zero. The profile reader lets only finite figures through.
int64_t round_half_away(double value);
// A share of 0 to 1 as a whole percentage: "13%".
std::string percent_text(double share);

// The catalogue key of a register in the figures' "Prevalente: %@"; "—" for unknown.
std::string_view register_label(mail_core::style::Register form);

// The contact table shows at most this many rows, however many contacts match.
inline constexpr size_t kShownContacts = 80;
// The indices of the contacts whose folded address or name holds the trimmed, folded query, in stored
// order, at most `limit`. An empty query matches every contact.
std::vector<size_t> matching_contacts(const std::vector<mail_core::style::ContactStyle>& contacts,
                                      std::string_view query, size_t limit = kShownContacts);

}  // namespace corvenzo::views::style
