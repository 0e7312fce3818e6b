#pragma once
// The "font" shorthand read without copies, for the style step that reads it for every element.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvenzo::html {

// The pieces of a "font" value as views into it; `FontShorthand` is the same with owned texts.
struct FontParts {
  std::optional<std::string_view> size;  // the size token without any "/line-height"
  std::optional<uint16_t> weight;
  bool italic = false;
  std::optional<std::string_view> family;
};

FontParts font_parts(std::string_view value);

}  // namespace corvenzo::html
