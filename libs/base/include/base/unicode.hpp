#pragma once
// Unicode helpers on ICU. Texts are UTF-8; lengths that limit text count Unicode scalar values, offsets are
// UTF-8 byte positions.

#include <cstddef>
#include <string>
#include <string_view>

namespace base::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

bool is_white_space(char32_t c);   // the White_Space property
bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_numeric(char32_t c);       // general categories Nd, Nl and No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Decodes the scalar value at `pos` and moves `pos` past it. A malformed sequence yields U+FFFD and moves
// past its first byte only, so every byte is stepped over exactly once.
char32_t decode_next(std::string_view s, size_t& pos);
// The start of the scalar value that ends at `pos` (pos > 0).
size_t previous_boundary(std::string_view s, size_t pos);
// The largest scalar-value boundary at or below `pos` (cutting a text at a byte limit).
size_t floor_boundary(std::string_view s, size_t pos);

void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s);
// The text with each malformed sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view s);

size_t scalar_count(std::string_view s);
// The first `n` scalar values of the text.
std::string_view prefix_scalars(std::string_view s, size_t n);

// Full Unicode lower-casing in the root locale (final sigma included), as a text.
std::string to_lower(std::string_view s);

// The text without leading and trailing White_Space.
std::string_view trim(std::string_view s);

}  // namespace base::unicode
