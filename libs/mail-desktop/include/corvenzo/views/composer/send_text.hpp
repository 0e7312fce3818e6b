#pragma once
// Texts the send path reads or shows apart from any window: whether a body speaks of an attachment, and how
// an attachment chip words a file's size.
//
//   composer::mentions_attachment("Ti mando l'allegato");  // true
//   composer::file_size(1'500'000, "it");                   // "1,5 MB"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvenzo::views::composer {

// True when the text, folded, holds one of the folded attachment words anywhere, inside words too.
bool mentions_attachment(std::string_view text);

// The size as an attachment chip shows it, in decimal units, with the decimal mark of `language` (a
// catalogue's language code).
std::string file_size(uint64_t bytes, std::string_view language);

}  // namespace corvenzo::views::composer
