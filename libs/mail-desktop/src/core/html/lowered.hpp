#pragma once
// Readers for the style step, whose values are trimmed and in ASCII lower case already: the public readers
// without their own trimming and lowering, with the same results on such values.

#include <optional>
#include <string_view>

#include "corvenzo/html/values.hpp"

namespace corvenzo::html {

// `font_size` of a trimmed, lower-case value, written to `px`; false where `font_size` gives nothing.
bool lowered_font_size(std::string_view value, float parent, float& px);
// `HAlign::parse` of a trimmed, lower-case value.
std::optional<HAlign> lowered_align(std::string_view value);
// `parse_color` of a trimmed, lower-case value.
std::optional<Rgba> lowered_color(std::string_view value);
// `lowered_color` set into `out` when it is a colour (true), else `out` left as it is: a returned optional
// colour is built in memory piece by piece and reloaded whole, a stall per call.
bool lowered_color_into(std::string_view value, std::optional<Rgba>& out);
// `length` written to `out`; false (and `out` unspecified) where `length` gives nothing.
bool length_into(std::string_view value, float em, Length& out);

}  // namespace corvenzo::html
