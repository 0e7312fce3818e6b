#pragma once
// Readers of single CSS property values. Each is a pure function that gives nothing for a value it cannot
// read; none of them fails. The style step lowers the ASCII letters of a value before calling them; the
// readers that compare letters case-blind on their own (`length`, `font_size`, `parse_color`,
// `HAlign::parse`, `is_mono`) accept any case from other callers as well.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenzo::html {

// Channels are 0 to 1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Length {
  enum class Unit : uint8_t { Px, Percent };
  Unit unit = Unit::Px;
  float value = 0;

  static constexpr Length px(float v) { return {Unit::Px, v}; }
  static constexpr Length percent(float v) { return {Unit::Percent, v}; }
  bool is_px() const { return unit == Unit::Px; }
  friend bool operator==(const Length&, const Length&) = default;
};

struct HAlign {
  enum Value : uint8_t { Left = 0, Center = 1, Right = 2 };
  Value value = Left;

  constexpr HAlign() = default;
  constexpr HAlign(Value v) : value(v) {}  // NOLINT: reads as the enumerator it holds
  // "left", "center", "end", ... in any case, white space around allowed.
  static std::optional<HAlign> parse(std::string_view value);
  friend bool operator==(HAlign, HAlign) = default;
};

struct FontShorthand {
  std::optional<std::string> size;  // the size token without any "/line-height"
  std::optional<uint16_t> weight;
  bool italic = false;
  std::optional<std::string> family;
  friend bool operator==(const FontShorthand&, const FontShorthand&) = default;
};

// A border side that a declaration set.
struct EdgeDecl {
  float width = 0;  // px
  std::optional<Rgba> color;
  friend bool operator==(const EdgeDecl&, const EdgeDecl&) = default;
};

// The leading number of a value (only digits, "+", "-" and "." take part, so "1e3px" has no number) and the
// trimmed rest as its unit.
struct NumberAndUnit {
  float number = 0;
  std::string_view unit;
};
std::optional<NumberAndUnit> split_number(std::string_view value);

// Px or Percent; em lengths resolve against `em` px. Held to -100,000 .. 100,000.
std::optional<Length> length(std::string_view value, float em);
// A font size in px against the parent's size.
std::optional<float> font_size(std::string_view value, float parent);
std::optional<uint16_t> weight(std::string_view value);
FontShorthand font_shorthand(std::string_view value);
std::optional<Rgba> parse_color(std::string_view value);
// 3, 4, 6 or 8 hexadecimal digits, without the "#".
std::optional<Rgba> hex_color(std::string_view digits);
// Top, right, bottom, left, after the CSS rule for one to four values.
std::array<std::string_view, 4> box_values(std::string_view value);
// White-space separated tokens; white space inside parentheses does not split.
std::vector<std::string_view> color_aware_tokens(std::string_view value);
EdgeDecl edge(std::string_view value, float em);
// Whether the first family of a font-family list is monospaced.
bool is_mono(std::string_view families);
// A "width" or "height" attribute as a CSS length: bare numbers get "px".
std::string attr_len(std::string_view value);

}  // namespace corvenzo::html
