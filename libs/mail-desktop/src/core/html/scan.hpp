#pragma once
// Small text helpers shared by the CSS readers: Unicode white space with an ASCII fast path, ASCII case,
// and the locale-free decimal reader.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace corvenzo::html::scan {

inline bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Length in bytes of the white-space character at pos, or 0 when there is none there.
inline size_t space_at(std::string_view s, size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c - 0x21u < 0x5Fu) return 0;  // printable ASCII, the most common by far
  if (c < 0x80) return is_ascii_space(c) ? 1 : 0;
  size_t next = pos;
  const char32_t cp = base::unicode::decode_next(s, next);
  return base::unicode::is_white_space(cp) ? next - pos : 0;
}

inline std::string_view trim(std::string_view s) {
  // Most values are plain ASCII with nothing to trim; the full Unicode walk only runs when an end is not.
  if (s.empty()) return s;
  const auto first = static_cast<unsigned char>(s.front());
  const auto last = static_cast<unsigned char>(s.back());
  // Both ends printable ASCII: nothing to trim, as for every value trimmed once already.
  if (first - 0x21u < 0x5Fu && last - 0x21u < 0x5Fu) return s;
  if (first < 0x80 && last < 0x80) {
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(static_cast<unsigned char>(s[b])))
      ++b;
    while (e > b && is_ascii_space(static_cast<unsigned char>(s[e - 1])))
      --e;
    if ((b == e) || (static_cast<unsigned char>(s[b]) < 0x80 && static_cast<unsigned char>(s[e - 1]) < 0x80))
      return s.substr(b, e - b);
  }
  return base::unicode::trim(s);
}

// Without its leading ASCII spaces (" " only); trimming the rest gives what trimming the whole does.
inline std::string_view skip_spaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  s.remove_prefix(i);
  return s;
}

// Calls f(token) for every maximal run of non-white-space characters.
template <class F>
void for_each_token(std::string_view s, F&& f) {
  size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    const size_t w = space_at(s, pos);
    if (w > 0) {
      if (start != std::string_view::npos) {
        if (!f(s.substr(start, pos - start))) return;
        start = std::string_view::npos;
      }
      pos += w;
    } else {
      if (start == std::string_view::npos) start = pos;
      ++pos;
      // The rest of a run of printable ASCII, the most of every token, in a tight loop.
      while (pos < s.size() && static_cast<unsigned char>(s[pos]) - 0x21u < 0x5Fu)
        ++pos;
    }
  }
  if (start != std::string_view::npos) f(s.substr(start));
}

inline bool is_ascii_upper(char c) {
  return static_cast<unsigned char>(c - 'A') < 26;
}

inline char ascii_lower(char c) {
  return static_cast<char>(c + (is_ascii_upper(c) ? 32 : 0));
}

// Eight bytes at a time: the top bit of each byte of the result is set when that byte is a capital, that is
// when its low seven bits are at least "A" and at most "Z" and its own top bit is clear. The additions cannot
// carry from one byte into the next.
constexpr uint64_t upper_bytes(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
  const uint64_t low = w & ~kTops;
  return (low + (0x80 - 'A') * kOnes) & ~(low + (0x80 - 'Z' - 1) * kOnes) & ~w & kTops;
}

// Eight bytes in ASCII lower case.
constexpr uint64_t lower_bytes(uint64_t w) {
  return w | (upper_bytes(w) >> 2);
}

// Up to eight bytes of s from pos, zeros after its end.
constexpr uint64_t load_bytes(std::string_view s, size_t pos) {
  const size_t n = s.size() - pos;
  const char* p = s.data() + pos;
  uint64_t w = 0;
  if
    consteval {
      for (size_t i = 0; i < n && i < 8; ++i)
        w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
      return w;
    }
  if (n >= 8) {
    std::memcpy(&w, p, 8);
    return w;
  }
  // Short tails as two overlapping loads rather than a loop: the overlapping bytes land where they belong.
  if (n >= 4) {
    uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | (static_cast<uint64_t>(hi) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto at = [&](size_t i) {
    return static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  };
  return at(0) | at(n / 2) | at(n - 1);
}

inline bool has_ascii_upper(std::string_view s) {
  const size_t n = s.size();
  if (n <= 8) return upper_bytes(load_bytes(s, 0)) != 0;
  // Whole words only; the last one overlaps its neighbour instead of reading a short tail.
  for (size_t i = 0; i + 8 < n; i += 8)
    if (upper_bytes(load_bytes(s, i))) return true;
  return upper_bytes(load_bytes(s, n - 8)) != 0;
}

// Writes the ASCII lower case of s to out, which holds at least s.size() bytes.
inline void lower_into(std::string_view s, char* out) {
  for (size_t i = 0; i < s.size(); ++i)
    out[i] = ascii_lower(s[i]);
}

inline std::string lower(std::string_view s) {
  std::string out(s.size(), '\0');
  lower_into(s, out.data());
  return out;
}

// The text in ASCII lower case: itself when it has no capitals, otherwise a copy that lives as long as this
// object, on the stack when it is short.
class Lowered {
 public:
  explicit Lowered(std::string_view s) {
    if (!has_ascii_upper(s)) {
      view_ = s;
      return;
    }
    char* out = small_;
    if (s.size() > sizeof small_) {
      big_.resize(s.size());
      out = big_.data();
    }
    lower_into(s, out);
    view_ = std::string_view(out, s.size());
  }
  Lowered(const Lowered&) = delete;
  Lowered& operator=(const Lowered&) = delete;
  std::string_view view() const { return view_; }

 private:
  char small_[64];
  std::string big_;
  std::string_view view_;
};

inline bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
  return base::ascii::istarts_with(s, lower_prefix);
}

inline bool equals_ci(std::string_view s, std::string_view lower_text) {
  return base::ascii::iequals(s, lower_text);
}

// Calls f(token) for the white-space separated tokens of s, where white space inside parentheses does not
// split ("url(a b)" is one token). An unmatched ")" keeps the rest of the text as one token.
template <class F>
void for_each_color_aware_token(std::string_view s, F&& f) {
  int depth = 0;
  size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    if (depth != 0) {
      // Inside parentheses, or after an unmatched ")", only parentheses count: straight to the next one
      // ("url(...)" can be long).
      const size_t close = s.find(')', pos);
      const size_t open =
          s.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos).find('(');
      pos = open != std::string_view::npos ? pos + open : close;
      if (pos == std::string_view::npos) break;
      depth += s[pos] == '(' ? 1 : -1;
      ++pos;
      continue;
    }
    const char c = s[pos];
    const size_t w = space_at(s, pos);
    if (w > 0) {
      if (start != std::string_view::npos && !f(s.substr(start, pos - start))) return;
      start = std::string_view::npos;
      pos += w;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (start == std::string_view::npos) start = pos;
    ++pos;
    // The rest of a run of printable ASCII without parentheses, the most of every token, in a tight loop.
    if (depth == 0)
      while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b - 0x21u >= 0x5Fu || b == '(' || b == ')') break;
        ++pos;
      }
  }
  if (start != std::string_view::npos) f(s.substr(start));
}

inline bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Digits with at most one ".", at most seven digits and at least one, read without the general parser. Up to
// seven digits are a whole number exact in a float, and so is every power of ten they can be divided by, so
// the one division rounds exactly as reading the decimal text would. Nothing for any other text.
inline std::optional<float> short_decimal(std::string_view s) {
  static constexpr float kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t n = 0;
  size_t digits = 0, dot = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      ++digits;
    } else if (c == '.' && dot == std::string_view::npos) {
      dot = i;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || digits > 7) return std::nullopt;
  const float whole = static_cast<float>(n);
  if (dot == std::string_view::npos) return whole;
  return whole / kPowers[s.size() - 1 - dot];
}

// The whole text as a decimal number: an optional sign, digits with at most one ".", at least one digit.
// No exponent, no "inf"/"nan", independent of the locale. A value beyond the float range is no number; one
// too small for it is 0.
inline std::optional<float> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_number_char(c)) return std::nullopt;
  std::string_view body = s;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars reads a leading "-" but no "+", and must not see a second sign.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  if (const auto n = short_decimal(body)) return negative ? -*n : *n;
  if (body.size() <= 7 && body.find('.') == std::string_view::npos) return std::nullopt;
  float v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed);
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const size_t dot = body.find('.');
    const std::string_view whole = body.substr(0, dot);
    if (whole.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
    v = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

inline float clamp(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Removes every trailing "!important" (as written), trimming before each look.
inline std::string_view strip_important(std::string_view s, bool repeat) {
  constexpr std::string_view kImportant = "!important";
  s = trim(s);
  // Most values end in something else; the last letter settles it before any comparison.
  while (!s.empty() && s.back() == 't' && s.ends_with(kImportant)) {
    s = trim(s.substr(0, s.size() - kImportant.size()));
    if (!repeat) break;
  }
  return s;
}

}  // namespace corvenzo::html::scan
