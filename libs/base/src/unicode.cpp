/*
 * Classifies characters through ICU and decodes, repairs, counts, cuts, trims and changes the case
 * of UTF-8 text. Forward scans share decode_next, which turns malformed bytes into the replacement
 * character and still moves on, so loops over broken text end. Backward steps and cuts find
 * character starts by skipping continuation bytes (10xxxxxx). The functions that return a
 * string_view point into the caller's text, which must outlive the result.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <bit>
#include <cstdint>
#include <cstring>

namespace base::unicode {

bool is_white_space(char32_t c) {
  // ASCII is answered here without an ICU lookup; 0x09 to 0x0D are tab, line feed, vertical tab,
  // form feed and carriage return.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case. Neighbours stay out: '@' becomes 0x60, just
  // below 'a', and '[' becomes 0x7B, just above 'z'.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  auto t = u_charType(static_cast<UChar32>(c));
  // Letter-like and other numbers count too, such as Roman numeral signs and fractions, so a true
  // result does not mean a decimal digit.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

char32_t decode_next(std::string_view s, size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  switch (sequence_length(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size())) {
    case 1:
      pos += 1;
      return p[0];
    case 2:
      pos += 2;
      return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      pos += 3;
      return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    case 4:
      pos += 4;
      return ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    default:
      // A malformed sequence uses up one byte, so whatever follows it is decoded afresh.
      pos += 1;
      return kReplacement;
  }
}

// Steps back over continuation bytes, at most four bytes in all, the longest UTF-8 sequence. The
// limit stops a long run of stray continuation bytes from being taken as one character.
size_t previous_boundary(std::string_view s, size_t pos) {
  if (pos == 0) return 0;
  size_t i = pos - 1;
  size_t limit = pos >= 4 ? pos - 4 : 0;
  while (i > limit && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
    --i;
  return i;
}

// Moves a position inside a character back to its first byte: in a two-byte "é", 1 becomes 0.
// Positions at or past the end give the size.
size_t floor_boundary(std::string_view s, size_t pos) {
  if (pos >= s.size()) return s.size();
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
    --pos;
  return pos;
}

// U+00E9 takes the two-byte branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. Surrogates and values
// above 0x10FFFF are written as the replacement character, since UTF-8 has no form for them.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    append_utf8(out, kReplacement);
  }
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (p < end) {
    const unsigned char* stop = end;
    if constexpr (std::endian::native == std::endian::little) {
      // Mail text is mostly ASCII with two-byte letters among it: such words of eight bytes are judged
      // whole, from the bits of their bytes. Each lead byte must be 110xxxxx above C1 and be followed by a
      // continuation byte (10xxxxxx), which must follow one; a lead in a word's last byte carries its
      // continuation over to the next word. Any other word is read a sequence at a time.
      uint64_t carry = 0;  // 0x80 when the word before ended with a lead byte
      while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t high = w & kHigh;
        // The shifts bring bits 6 and 5 of each byte up to its top bit; the mask drops what
        // crosses over from the neighbouring byte.
        const uint64_t bit6 = (w << 1) & kHigh, bit5 = (w << 2) & kHigh;
        const uint64_t lead = high & bit6, cont = high & ~bit6;
        // Adding 7F to a byte sets its top bit exactly when one of bits 1 to 4 is set. The largest
        // sum is 1E + 7F = 9D, so nothing carries into the next byte. C0 and C1 have none of these
        // bits and are refused as overlong.
        const uint64_t above_c1 = ((w & 0x1E1E1E1E1E1E1E1EULL) + 0x7F7F7F7F7F7F7F7FULL) & kHigh;
        // One test, without a branch per kind of byte: the text's bytes decide them unpredictably.
        if (((lead & (bit5 | ~above_c1)) | (cont ^ ((lead << 8) | carry))) != 0) break;
        // On a little-endian machine the top byte of the word is the last one in memory.
        carry = lead >> 56;
        p += 8;
      }
      // Just the word that failed is read by sequences, then the outer loop tries whole words
      // again.
      stop = end - p > 8 ? p + 8 : end;
      // The lead byte that ended the previous word has already been passed; stepping back lets its
      // sequence be read whole.
      if (carry != 0) --p;
    }
    while (p < stop) {
      const size_t n = sequence_length(p, end);
      if (n == 0) return false;
      p += n;
    }
  }
  return true;
}

std::string make_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // Only a starting size: a malformed byte grows to the three bytes of the replacement character.
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size())
    append_utf8(out, decode_next(s, i));
  return out;
}

// Counts the bytes that are not continuation bytes, which equals the number of characters when the
// text is valid UTF-8.
size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Takes a byte and the continuation bytes after it as one character, so the cut does not split
// one. An n beyond the count returns the whole text.
std::string_view prefix_scalars(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      ++i;
    --n;
  }
  return s.substr(0, i);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language, for example of the
  // Turkish rules for i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The result can be longer than the input: "ß" becomes "SS".
std::string to_upper(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view trim_start(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    // Decodes with a scratch position, so that b stays before the first character that is not
    // white space.
    size_t p = b;
    if (!is_white_space(decode_next(s, p))) break;
    b = p;
  }
  return s.substr(b);
}

// When all is white space, b equals the size, the backward loop does not run and the view is
// empty.
std::string_view trim(std::string_view s) {
  const size_t b = s.size() - trim_start(s).size();
  size_t e = s.size();
  while (e > b) {
    size_t p = previous_boundary(s, e);
    size_t q = p;
    if (!is_white_space(decode_next(s, q))) break;
    e = p;
  }
  return s.substr(b, e - b);
}

}  // namespace base::unicode
