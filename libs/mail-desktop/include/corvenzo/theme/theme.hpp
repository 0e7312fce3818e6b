#pragma once
// The one set of colours every widget and view draws with, its six accents, the colour texts users type, and
// the shadows of a raised primary button.

#include <cstdint>
#include <string_view>
#include <vector>

#include "gui/color.hpp"
#include "gui/style.hpp"

namespace corvenzo::theme {

// 31 opaque colours in a fixed order, then the accent index and the appearance. Installed as an application
// global; builders read it at render time and never keep it between frames.
struct Theme {
  gui::Hsla background;
  gui::Hsla background_alt;
  gui::Hsla surface;
  gui::Hsla surface_alt;
  gui::Hsla fill;
  gui::Hsla border;
  gui::Hsla border_strong;
  gui::Hsla text;
  gui::Hsla text_secondary;
  gui::Hsla text_muted;
  gui::Hsla accent;
  gui::Hsla accent_strong;
  gui::Hsla accent_soft;
  gui::Hsla accent_border;
  gui::Hsla accent_glow;
  gui::Hsla primary;
  gui::Hsla primary_strong;
  gui::Hsla primary_shadow;
  gui::Hsla on_primary;
  gui::Hsla ring;
  gui::Hsla surface_inset;
  gui::Hsla shadow;
  gui::Hsla positive;
  gui::Hsla positive_soft;
  gui::Hsla success_soft;
  gui::Hsla success;
  gui::Hsla warning_soft;
  gui::Hsla warning;
  gui::Hsla danger_soft;
  gui::Hsla danger;
  gui::Hsla disabled_fill;
  uint8_t accent_index = 0;
  bool dark = false;

  // The accent index selects a column of the accent table: 0 blue, 1 indigo, 2 violet, 3 teal, 4 orange,
  // 5 graphite (the order of the accent preference, which has exactly these six values).
  static Theme create(bool dark, uint8_t accent_index);

  bool operator==(const Theme&) const = default;
};

// 0xRRGGBB, opaque, converted exactly (no 16-bit rounding on the way).
gui::Hsla hsla_from_rgb(uint32_t rgb);
// 0xRRGGBBAA.
gui::Hsla hsla_from_rgba(uint32_t rgba);

// Red, green and blue, each 0..1.
struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// The same conversion from channels that are not whole bytes (mixed colours).
gui::Hsla hsla_from_channels(Rgb rgb, float alpha);
// Back to channels, exactly, alpha left out.
Rgb rgb_of(gui::Hsla colour);

// A colour text as users type it or records keep it ("#1A2B3C", "1a2b3c", "#11223380"): white space around it
// and any leading "#" are dropped; six or eight hexadecimal digits give the colour, anything else the
// fallback.
gui::Hsla hex_or(std::string_view text, gui::Hsla fallback);

// The inset highlight and the drop shadow of a raised primary button; none when it is not raised.
std::vector<gui::BoxShadow> primary_shadows(const Theme& theme, bool raised);

}  // namespace corvenzo::theme
