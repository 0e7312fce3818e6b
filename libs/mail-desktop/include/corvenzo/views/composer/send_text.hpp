#pragma once
// Texts the send path builds, reads or shows apart from any window: the bodies handed to the outbox, whether
// a body speaks of an attachment, and how an attachment chip words a file's size.
//
//   composer::mentions_attachment("Ti mando l'allegato");  // true
//   composer::file_size(1'500'000, "it");                   // "1,5 MB"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"

namespace corvenzo::views::composer {

// The text part: the body, the signature under "-- " when there is one, then the quote after a blank line.
std::string plain_body(std::string_view body, const std::optional<std::string>& signature,
                       std::string_view quoted);

// The HTML part, wrapped in the div that gives it the composer's font: the body, the signature after two
// breaks when there is one, then the quote, which brings its own breaks.
std::string html_body(std::string_view body, const std::optional<std::string>& signature,
                      std::string_view quoted);

// A send-later preset: its label (a catalogue key) and when it sends.
struct LaterOption {
  std::string label;
  base::UtcInstant at;
  bool operator==(const LaterOption&) const = default;
};

// The presets offered at `now` (local, in `base::local_zone()`), in menu order; one whose time the clocks
// skip or repeat is left out.
std::vector<LaterOption> later_options(const base::CivilTime& now);

// The schedule dialog's choice: today (the clock's local date) plus `day_offset` days at hour:minute:00
// local; none for an hour or minute out of range or a time the clocks skip, the earlier instant of a
// repeated one.
std::optional<base::UtcInstant> schedule_time(int64_t day_offset, uint32_t hour, uint32_t minute,
                                              const base::Clock& clock = base::system_clock());

// True when the text, folded, holds one of the folded attachment words anywhere, inside words too.
bool mentions_attachment(std::string_view text);

// The size as an attachment chip shows it, in decimal units, with the decimal mark of `language` (a
// catalogue's language code).
std::string file_size(uint64_t bytes, std::string_view language);

}  // namespace corvenzo::views::composer
