/*
 * Reduces text to a form in which case and common accents no longer matter, so that two folded
 * strings can be compared directly. The text is lower-cased, then walked one character at a time
 * through a small letter table.
 */
#include "corvenzo/app/fold.hpp"

#include "base/unicode.hpp"

namespace corvenzo::app {

namespace {
// U+00E0 to U+00FC after lower-casing; 0 keeps the character.
char plain_letter(char32_t c) {
  switch (c) {
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'ä':
      return 'a';
    case U'ç':
      return 'c';
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return 'e';
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return 'i';
    case U'ñ':
      return 'n';
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ö':
      return 'o';
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return 'u';
    default:
      return 0;
  }
}
}  // namespace

// Lower-casing comes first because the table lists only small letters: "Città È" becomes "città
// è", then "citta e".
std::string fold(std::string_view text) {
  const std::string lower = base::unicode::to_lower(text);
  std::string out;
  out.reserve(lower.size());
  size_t pos = 0;
  while (pos < lower.size()) {
    const size_t start = pos;
    const char32_t c = base::unicode::decode_next(lower, pos);
    if (const char plain = plain_letter(c)) {
      out.push_back(plain);
    } else {
      // Copies the character's original bytes, from start to where decode_next left pos.
      out.append(lower, start, pos - start);
    }
  }
  return out;
}

}  // namespace corvenzo::app
