#pragma once
// The one line splitter of the text functions and of sign-in detection, so that both cut a body into the
// same lines.

#include <cstddef>
#include <string_view>

namespace mail_core::text {

// The line that starts at `pos` (pos < s.size()), moving `pos` past its line break. Lines are the pieces
// between line feeds, a carriage return before a line feed belonging to the break; so a final line feed
// starts no empty line.
std::string_view next_line(std::string_view s, size_t& pos);

}  // namespace mail_core::text
