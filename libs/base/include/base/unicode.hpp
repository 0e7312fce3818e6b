#pragma once
// Unicode helpers on ICU. Texts are UTF-8; lengths that limit text count Unicode scalar values, offsets are
// UTF-8 byte positions.

#include <cstddef>
#include <string>
#include <string_view>

namespace base::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general categories Nd, Nl and No
inline bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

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
// Full Unicode upper-casing in the root locale ("ß" becomes "SS"), as a text.
std::string to_upper(std::string_view s);

// The text without leading and trailing White_Space.
std::string_view trim(std::string_view s);
// Without the White_Space characters it starts with.
std::string_view trim_start(std::string_view s);

// The length of the well-formed UTF-8 sequence that starts at `p` (p < end), or 0 when none does: the one
// rule of what is valid, shared by the decoder, the validator and the JSON reader and writer, whose inner
// loops want it inline.
inline size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace base::unicode
