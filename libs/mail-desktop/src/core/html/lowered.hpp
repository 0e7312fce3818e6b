#pragma once
// Readers for the style step, whose values are trimmed and in ASCII lower case already: the public readers
// without their own trimming and lowering, with the same results on such values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "corvenzo/html/values.hpp"

namespace corvenzo::html {

// `font_size` of a trimmed, lower-case value, written to `px`; false where `font_size` gives nothing.
bool lowered_font_size(std::string_view value, float parent, float& px);
// `HAlign::parse` of a trimmed, lower-case value, written to `out`; false (and `out` as it was) where it
// gives nothing.
bool lowered_align_into(std::string_view value, HAlign& out);
// `weight` written to `out`; false (and `out` as it was) where it gives nothing.
bool weight_into(std::string_view value, uint16_t& out);
// `split_number` written to `out`; false where it gives nothing. Small returned optionals are built in memory
// piece by piece and reloaded whole, a stall per call: the style step's readers take out-parameters.
bool split_number_into(std::string_view value, NumberAndUnit& out);
// `parse_color` of a trimmed, lower-case value.
std::optional<Rgba> lowered_color(std::string_view value);
// `lowered_color` set into `out` when it is a colour (true), else `out` left as it is: a returned optional
// colour is built in memory piece by piece and reloaded whole, a stall per call.
bool lowered_color_into(std::string_view value, std::optional<Rgba>& out);
// `length` written to `out`; false (and `out` unspecified) where `length` gives nothing.
bool length_into(std::string_view value, float em, Length& out);

// The first (up to) four white-space separated tokens of a box value, and how many there are.
size_t box_tokens(std::string_view value, std::string_view (&tokens)[4]);
// For one to four tokens, the token of each side (top, right, bottom, left) after the CSS rule.
inline constexpr std::array<std::array<uint8_t, 4>, 4> kBoxSides = {
    {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}}};

}  // namespace corvenzo::html
