#pragma once
// The one line splitter of the text functions and of sign-in detection, so that both cut a body into the
// same lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace mail_core::text {

// The line that starts at `pos` (pos < s.size()), moving `pos` past its line break. Lines are the pieces
// between line feeds, a carriage return before a line feed belonging to the break; so a final line feed
// starts no empty line.
std::string_view next_line(std::string_view s, size_t& pos);

// The preview of a text already known to be plain: `snippet` without its HTML step. Mail whose text shows
// tags through character references ("&lt;div&gt;") must keep them: reading the plain text as HTML a second
// time would strip words the sender wrote.
std::string snippet_of_plain(std::string_view text, size_t max_chars);

}  // namespace mail_core::text
