#include "corvenzo/html/values.hpp"

#include <charconv>
#include <cmath>

#include "html/font_parts.hpp"
#include "html/lowered.hpp"
#include "html/scan.hpp"

namespace corvenzo::html {
namespace {

constexpr float kLengthLimit = 100000;
constexpr float kMaxFontSize = 256;

// The value of each hexadecimal digit by byte, -1 for the other bytes.
constexpr auto kHexDigits = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                  : int8_t{-1};
  return t;
}();

int hex_value(char c) {
  return kHexDigits[static_cast<unsigned char>(c)];
}

float to_unit(int v, float max) {
  return static_cast<float>(v) / max;
}

struct NamedColor {
  std::string_view name;
  uint32_t rgb;
};

// The named colours that mail in the wild uses; every other CSS name is deliberately not a colour.
constexpr NamedColor kNamedColors[] = {
    {"red", 0xff0000},           {"blue", 0x0000ff},          {"gray", 0x808080},
    {"grey", 0x808080},          {"lime", 0x00ff00},          {"navy", 0x000080},
    {"teal", 0x008080},          {"aqua", 0x00ffff},          {"cyan", 0x00ffff},
    {"gold", 0xffd700},          {"pink", 0xffc0cb},          {"snow", 0xfffafa},
    {"black", 0x000000},         {"white", 0xffffff},         {"green", 0x008000},
    {"olive", 0x808000},         {"brown", 0xa52a2a},         {"beige", 0xf5f5dc},
    {"ivory", 0xfffff0},         {"linen", 0xfaf0e6},         {"silver", 0xc0c0c0},
    {"maroon", 0x800000},        {"purple", 0x800080},        {"yellow", 0xffff00},
    {"orange", 0xffa500},        {"tomato", 0xff6347},        {"indigo", 0x4b0082},
    {"violet", 0xee82ee},        {"fuchsia", 0xff00ff},       {"magenta", 0xff00ff},
    {"dimgray", 0x696969},       {"dimgrey", 0x696969},       {"darkred", 0x8b0000},
    {"crimson", 0xdc143c},       {"darkgray", 0xa9a9a9},      {"darkgrey", 0xa9a9a9},
    {"darkblue", 0x00008b},      {"seagreen", 0x2e8b57},      {"lightgray", 0xd3d3d3},
    {"lightgrey", 0xd3d3d3},     {"gainsboro", 0xdcdcdc},     {"darkgreen", 0x006400},
    {"aliceblue", 0xf0f8ff},     {"lightblue", 0xadd8e6},     {"steelblue", 0x4682b4},
    {"royalblue", 0x4169e1},     {"slategray", 0x708090},     {"slategrey", 0x708090},
    {"orangered", 0xff4500},     {"firebrick", 0xb22222},     {"whitesmoke", 0xf5f5f5},
    {"ghostwhite", 0xf8f8ff},    {"dodgerblue", 0x1e90ff},    {"forestgreen", 0x228b22},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f},
};

// The names by length and first letter: a word that is no colour, as most tokens of a border or a background
// are, is usually turned away without a comparison.
class NamedColors {
 public:
  constexpr NamedColors() {
    size_t next = 0;
    for (size_t b = 0; b < buckets_.size(); ++b) {
      buckets_[b].first = static_cast<uint8_t>(next);
      for (size_t i = 0; i < std::size(kNamedColors); ++i)
        if (bucket_of(kNamedColors[i].name) == b) order_[next++] = static_cast<uint8_t>(i);
      buckets_[b].count = static_cast<uint8_t>(next - buckets_[b].first);
    }
  }
  constexpr std::optional<uint32_t> find(std::string_view name) const {
    if (name.size() < 3 || name.size() > kLongest) return std::nullopt;
    const Bucket& bucket = buckets_[bucket_of(name)];
    for (size_t i = bucket.first; i < bucket.first + bucket.count; ++i)
      if (kNamedColors[order_[i]].name == name) return kNamedColors[order_[i]].rgb;
    return std::nullopt;
  }

 private:
  static constexpr size_t kLongest = 15;
  struct Bucket {
    uint8_t first = 0, count = 0;
  };
  static constexpr size_t bucket_of(std::string_view name) {
    return name.size() * 32 + (static_cast<unsigned char>(name[0]) & 31);
  }
  std::array<Bucket, (kLongest + 1) * 32> buckets_{};
  std::array<uint8_t, std::size(kNamedColors)> order_{};
};

static_assert(std::size(kNamedColors) < 256);

std::optional<Rgba> named_color(std::string_view name) {
  // Built by the compiler: the first colour of a run pays for no set-up.
  static constexpr NamedColors index;
  const auto rgb = index.find(name);
  if (!rgb) return std::nullopt;
  return Rgba{to_unit(static_cast<int>((*rgb >> 16) & 0xff), 255),
              to_unit(static_cast<int>((*rgb >> 8) & 0xff), 255), to_unit(static_cast<int>(*rgb & 0xff), 255),
              1};
}

// One argument of rgb()/rgba(): "N%" is N / 100, a bare number N is N / scale; held to 0..1.
// Inlined: a returned optional float is built in memory and reloaded whole, a stall per call.
[[gnu::always_inline]] inline std::optional<float> color_channel(std::string_view piece, float scale) {
  std::optional<float> v;
  if (piece.ends_with('%')) {
    v = scan::decimal(piece.substr(0, piece.size() - 1));
    if (v) *v /= 100;
  } else {
    v = scan::decimal(piece);
    if (v) *v /= scale;
  }
  if (!v) return std::nullopt;
  return scan::clamp(*v, 0, 1);
}

std::optional<Rgba> rgb_function(std::string_view args) {
  while (args.ends_with(')'))
    args.remove_suffix(1);
  std::string_view pieces[4];
  size_t count = 0;
  size_t pos = 0, start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start != std::string_view::npos && count < 4) pieces[count++] = args.substr(start, end - start);
    start = std::string_view::npos;
  };
  while (pos < args.size()) {
    size_t w = scan::space_at(args, pos);
    if (w == 0 && (args[pos] == ',' || args[pos] == '/')) w = 1;
    if (w > 0) {
      flush(pos);
      pos += w;
    } else {
      if (start == std::string_view::npos) start = pos;
      ++pos;
    }
  }
  flush(args.size());
  if (count < 3) return std::nullopt;
  Rgba c;
  const auto r = color_channel(pieces[0], 255), g = color_channel(pieces[1], 255),
             b = color_channel(pieces[2], 255);
  if (!r || !g || !b) return std::nullopt;
  c.r = *r;
  c.g = *g;
  c.b = *b;
  if (count == 4) {
    const auto a = color_channel(pieces[3], 1);
    if (!a) return std::nullopt;
    c.a = *a;
  }
  return c;
}

}  // namespace

std::optional<NumberAndUnit> split_number(std::string_view value) {
  NumberAndUnit out;
  if (!split_number_into(value, out)) return std::nullopt;
  return out;
}

bool split_number_into(std::string_view value, NumberAndUnit& out) {
  size_t n = 0;
  while (n < value.size() && scan::is_number_char(value[n]))
    ++n;
  const auto number = scan::decimal(value.substr(0, n));
  if (!number) return false;
  out.number = *number;
  out.unit = scan::trim(value.substr(n));
  return true;
}

namespace {

// A number with its unit in lower case, as a length; nothing for an unknown unit.
inline bool scaled(float n, std::string_view u, float em, Length& out) {
  constexpr auto pair = [](char a, char b) {
    return static_cast<unsigned>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
  };
  switch (u.size()) {
    case 0:
      out = Length::px(n);
      break;
    case 1:
      if (u[0] != '%') return false;
      out = Length::percent(n);
      break;
    case 2:
      switch (pair(u[0], u[1])) {
        case pair('p', 'x'):
          out = Length::px(n);
          break;
        case pair('p', 't'):
          out = Length::px(n * 4 / 3);
          break;
        case pair('e', 'm'):
          out = Length::px(n * em);
          break;
        case pair('e', 'x'):
        case pair('c', 'h'):
          out = Length::px(n * em * 0.5f);
          break;
        case pair('i', 'n'):
          out = Length::px(n * 96);
          break;
        case pair('c', 'm'):
          out = Length::px(n * 37.8f);
          break;
        case pair('m', 'm'):
          out = Length::px(n * 3.78f);
          break;
        case pair('p', 'c'):
          out = Length::px(n * 16);
          break;
        default:
          return false;
      }
      break;
    case 3:
      if (u != "rem") return false;
      out = Length::px(n * 14);
      break;
    default:
      return false;
  }
  if (!std::isfinite(out.value)) return false;
  out.value = scan::clamp(out.value, -kLengthLimit, kLengthLimit);
  return true;
}

// Any other length: white space, "!important", signs, capitals, long numbers.
[[gnu::noinline]] bool general_length(std::string_view value, float em, Length& out) {
  value = scan::strip_important(value, false);
  if (value.empty() || scan::equals_ci(value, "auto")) return false;
  NumberAndUnit split;
  if (!split_number_into(value, split)) return false;
  const scan::Lowered unit(split.unit);
  return scaled(split.number, unit.view(), em, out);
}

}  // namespace

std::optional<Length> length(std::string_view value, float em) {
  Length out;
  if (!length_into(value, em, out)) return std::nullopt;
  return out;
}

// The result goes out through memory, not as a returned optional: the compiler builds such a small
// optional in memory and reloads it whole, a stall on every call.
bool length_into(std::string_view value, float em, Length& out) {
  // Most lengths of mail are a short unsigned number right before a lower-case unit or none: read in one
  // pass, with the general path's result (see `scan::short_decimal` for why the number rounds the same).
  if (value.size() - 1 < 12) {
    static constexpr float kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    uint32_t n = 0;
    size_t i = 0, digits = 0, dot = std::string_view::npos;
    for (; i < value.size(); ++i) {
      const char c = value[i];
      if (static_cast<unsigned char>(c - '0') < 10) {
        n = n * 10 + static_cast<uint32_t>(c - '0');
        ++digits;
      } else if (c == '.' && dot == std::string_view::npos) {
        dot = i;
      } else {
        break;
      }
    }
    if (digits - 1 < 7) {
      const float whole = static_cast<float>(n);
      const float number = dot == std::string_view::npos ? whole : whole / kPowers[i - 1 - dot];
      const char* unit = value.data() + i;
      const auto small = [](char c) { return static_cast<unsigned char>(c - 'a') < 26; };
      // A unit of small letters (or "%") is read here; any other goes the general way, which trims and
      // lowers it first.
      switch (value.size() - i) {
        case 0:
          return scaled(number, {}, em, out);
        case 1:
          if (unit[0] == '%' || small(unit[0])) return scaled(number, {unit, 1}, em, out);
          break;
        case 2:
          if (small(unit[0]) && small(unit[1])) return scaled(number, {unit, 2}, em, out);
          break;
        case 3:
          if (small(unit[0]) && small(unit[1]) && small(unit[2])) return scaled(number, {unit, 3}, em, out);
          break;
        default:
          break;
      }
    }
  }
  return general_length(value, em, out);
}

namespace {

// A font size written as a length; percentages are of the parent's size.
std::optional<float> from_length(std::string_view v, float parent) {
  Length len;
  if (!length_into(v, parent, len)) return std::nullopt;
  const float px = len.is_px() ? len.value : parent * len.value / 100;
  if (!std::isfinite(px)) return std::nullopt;
  return scan::clamp(px, 0, kMaxFontSize);
}

}  // namespace

namespace {
std::optional<float> keyword_or_length_size(std::string_view v, float parent);
}  // namespace

std::optional<float> font_size(std::string_view value, float parent) {
  const scan::Lowered lowered(scan::trim(value));
  return keyword_or_length_size(lowered.view(), parent);
}

namespace {

// Inlined into both readers: see `length_into` for why the style step's one takes an out parameter.
[[gnu::always_inline]] inline std::optional<float> keyword_or_length_size(std::string_view v, float parent) {
  if (v.empty() || scan::is_number_char(v.front())) return from_length(v, parent);  // no keyword
  struct Keyword {
    std::string_view name;
    float px;
  };
  static constexpr Keyword kKeywords[] = {{"xx-small", 9},  {"x-small", 10},  {"small", 13},
                                          {"medium", 16},   {"large", 18},    {"x-large", 24},
                                          {"xx-large", 32}, {"xxx-large", 48}};
  for (const auto& k : kKeywords)
    if (v == k.name) return k.px;
  if (v == "smaller" || v == "larger") {
    const float px = parent * (v == "smaller" ? 0.83f : 1.2f);
    if (px > 0) return px;
    return std::nullopt;
  }
  return from_length(v, parent);
}

}  // namespace

bool lowered_font_size(std::string_view v, float parent, float& px) {
  const auto size = keyword_or_length_size(v, parent);
  if (!size) return false;
  px = *size;
  return true;
}

std::optional<uint16_t> weight(std::string_view value) {
  uint16_t out = 0;
  if (!weight_into(value, out)) return std::nullopt;
  return out;
}

bool weight_into(std::string_view value, uint16_t& out) {
  const std::string_view v = scan::trim(value);
  if (v == "bold" || v == "bolder") {
    out = 700;
    return true;
  }
  if (v == "normal") {
    out = 400;
    return true;
  }
  if (v == "lighter") {
    out = 300;
    return true;
  }
  std::string_view digits = v;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  unsigned n = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || n < 1 || n > 1000) return false;
  out = static_cast<uint16_t>(n);
  return true;
}

FontParts font_parts(std::string_view value) {
  FontParts out;
  const std::string_view v = scan::trim(value);
  scan::for_each_token(v, [&](std::string_view token) {
    const char first = token.front();
    if ((first >= '0' && first <= '9') || first == '.') {
      bool all_digits = true;
      for (char c : token)
        all_digits = all_digits && c >= '0' && c <= '9';
      if (!all_digits) {
        out.size = token.substr(0, token.find('/'));
        const size_t after = static_cast<size_t>(token.data() - v.data()) + token.size();
        const std::string_view family = scan::trim(v.substr(after));
        if (!family.empty()) out.family = family;
        return false;
      }
    }
    if (token == "italic" || token == "oblique") {
      out.italic = true;
      return true;
    }
    if (uint16_t w = 0; weight_into(token, w)) {
      out.weight = w;
      return true;
    }
    return token == "small-caps";
  });
  return out;
}

FontShorthand font_shorthand(std::string_view value) {
  const FontParts parts = font_parts(value);
  FontShorthand out;
  if (parts.size) out.size = std::string(*parts.size);
  out.weight = parts.weight;
  out.italic = parts.italic;
  if (parts.family) out.family = std::string(*parts.family);
  return out;
}

namespace {
std::optional<Rgba> stripped_color(std::string_view v);
}  // namespace

std::optional<Rgba> parse_color(std::string_view value) {
  // "#rrggbb" as written, the common case: nothing to trim, strip or lower, as the digits read in any case.
  if (value.size() == 7 && value[0] == '#')
    if (const auto c = hex_color(value.substr(1))) return c;
  const scan::Lowered lowered(scan::strip_important(value, false));
  return stripped_color(lowered.view());
}

std::optional<Rgba> lowered_color(std::string_view value) {
  if (value.size() == 7 && value[0] == '#')
    if (const auto c = hex_color(value.substr(1))) return c;
  return stripped_color(scan::strip_important(value, false));
}

bool lowered_color_into(std::string_view value, std::optional<Rgba>& out) {
  if (value.size() == 7 && value[0] == '#') {
    int digit_bits = 0;
    for (size_t i = 1; i < 7; ++i)
      digit_bits |= hex_value(value[i]);
    if (digit_bits >= 0) {
      auto pair = [&](size_t i) { return to_unit(hex_value(value[i]) * 16 + hex_value(value[i + 1]), 255); };
      out = Rgba{pair(1), pair(3), pair(5), 1};
      return true;
    }
  }
  const auto c = stripped_color(scan::strip_important(value, false));
  if (!c) return false;
  out = c;
  return true;
}

namespace {

std::optional<Rgba> stripped_color(std::string_view v) {
  if (v.empty()) return std::nullopt;
  if (v.front() == '#') return hex_color(v.substr(1));
  if (v.starts_with("rgba(")) return rgb_function(v.substr(5));
  if (v.starts_with("rgb(")) return rgb_function(v.substr(4));
  if (v == "transparent") return Rgba{0, 0, 0, 0};
  if (auto named = named_color(v)) return named;
  if (v.size() == 6) return hex_color(v);
  return std::nullopt;
}

}  // namespace

std::optional<Rgba> hex_color(std::string_view digits) {
  // A non-digit is -1 in the table: one test after the loop instead of a branch per digit.
  int digit_bits = 0;
  for (char c : digits)
    digit_bits |= hex_value(c);
  if (digit_bits < 0) return std::nullopt;
  auto one = [&](size_t i) { return to_unit(hex_value(digits[i]) * 17, 255); };
  auto pair = [&](size_t i) { return to_unit(hex_value(digits[i]) * 16 + hex_value(digits[i + 1]), 255); };
  switch (digits.size()) {
    case 3:
      return Rgba{one(0), one(1), one(2), 1};
    case 4:
      return Rgba{one(0), one(1), one(2), to_unit(hex_value(digits[3]), 15)};
    case 6:
      return Rgba{pair(0), pair(2), pair(4), 1};
    case 8:
      return Rgba{pair(0), pair(2), pair(4), pair(6)};
    default:
      return std::nullopt;
  }
}

size_t box_tokens(std::string_view value, std::string_view (&tokens)[4]) {
  size_t n = 0;
  scan::for_each_token(value, [&](std::string_view t) {
    tokens[n++] = t;
    return n < 4;
  });
  return n;
}

std::array<std::string_view, 4> box_values(std::string_view value) {
  std::string_view p[4];
  const size_t n = box_tokens(value, p);
  if (n == 0) return {};
  const auto& of = kBoxSides[n - 1];
  return {p[of[0]], p[of[1]], p[of[2]], p[of[3]]};
}

std::vector<std::string_view> color_aware_tokens(std::string_view value) {
  std::vector<std::string_view> out;
  scan::for_each_color_aware_token(value, [&](std::string_view t) {
    out.push_back(t);
    return true;
  });
  return out;
}

EdgeDecl edge(std::string_view value, float em) {
  std::optional<float> width;
  std::optional<Rgba> color;
  bool styled = false;
  bool cleared = false;
  scan::for_each_color_aware_token(value, [&](std::string_view t) {
    const char first = t.front();
    // A token that starts with a letter or "#" is no length: only the keywords and colours are tried.
    if (static_cast<unsigned char>((first | 0x20) - 'a') < 26) {
      switch (t.size()) {
        case 4:
          if (t == "none") {
            cleared = true;
            return false;
          }
          if (t == "thin") {
            width = 1;
            return true;
          }
          break;
        case 5:
          if (t == "thick") {
            width = 5;
            return true;
          }
          if (t == "solid" || t == "inset" || t == "ridge") {
            styled = true;
            return true;
          }
          break;
        case 6:
          if (t == "hidden") {
            cleared = true;
            return false;
          }
          if (t == "medium") {
            width = 3;
            return true;
          }
          if (t == "dashed" || t == "dotted" || t == "double" || t == "groove" || t == "outset") {
            styled = true;
            return true;
          }
          break;
        default:
          break;
      }
    } else if (first != '#') {
      if (t == "0") {
        cleared = true;
        return false;
      }
      if (Length len; length_into(t, em, len)) {
        if (len.is_px()) {
          width = len.value;
          return true;
        }
      }
    }
    // Set in place: a returned optional colour is reloaded whole, a stall per call. Without capitals the
    // token reads as `parse_color` reads it.
    if (scan::has_ascii_upper(t)) {
      if (const auto c = parse_color(t)) color = c;
    } else {
      lowered_color_into(t, color);
    }
    return true;
  });
  // A border without a style is not drawn, whatever width and colour it names.
  if (cleared || !styled) return EdgeDecl{0, std::nullopt};
  return EdgeDecl{width ? std::max(*width, 0.0f) : 3.0f, color};
}

std::optional<HAlign> HAlign::parse(std::string_view value) {
  const scan::Lowered lowered(scan::trim(value));
  HAlign out;
  if (!lowered_align_into(lowered.view(), out)) return std::nullopt;
  return out;
}

bool lowered_align_into(std::string_view v, HAlign& out) {
  if (v == "left" || v == "start" || v == "justify") {
    out = HAlign::Left;
  } else if (v == "center" || v == "middle" || v == "-moz-center" || v == "-webkit-center") {
    out = HAlign::Center;
  } else if (v == "right" || v == "end") {
    out = HAlign::Right;
  } else {
    return false;
  }
  return true;
}

bool is_mono(std::string_view families) {
  // A monospaced name anywhere in the first family, case-blind: "monospace" is found as "mono". The names
  // have no ",", so a match never runs past the first family: the text is walked once, up to its ",".
  for (size_t i = 0; i < families.size(); ++i) {
    const char c = families[i];
    if (c == ',') return false;
    const char lower = static_cast<char>(c | 0x20);  // "m" or "c" only for those letters in either case
    if (lower != 'm' && lower != 'c') continue;
    const std::string_view at = families.substr(i);
    if (lower == 'm' ? scan::starts_with_ci(at, "mono") || scan::starts_with_ci(at, "menlo") ||
                           scan::starts_with_ci(at, "monaco")
                     : scan::starts_with_ci(at, "courier") || scan::starts_with_ci(at, "consolas"))
      return true;
  }
  return false;
}

std::string attr_len(std::string_view value) {
  const std::string_view v = scan::trim(value);
  if (v.empty()) return {};
  if (v.find_first_not_of("0123456789.") == std::string_view::npos) return std::string(v) + "px";
  return std::string(v);
}

}  // namespace corvenzo::html
