/*
 * Converts colours between packed RGBA, HSL and QColor, builds gradient fills, and lays partial
 * text styles over complete ones.
 */
#include <array>
#include <cmath>

#include "gui/color.hpp"
#include "gui/style.hpp"

namespace gui {

QColor Hsla::to_qcolor() const {
  auto clamp01 = [](float v) { return std::fmax(0.f, std::fmin(1.f, v)); };
  // Hue wraps round instead of being clamped: -0.25 becomes 0.75, and 1 becomes 0.
  float hue = h - std::floor(h);
  return QColor::fromHslF(hue, clamp01(s), clamp01(l), clamp01(a));
}

Hsla rgba(uint32_t hex) {
  // A view names the same few colours for every row it builds: the conversion is remembered per thread.
  struct Slot {
    uint32_t hex = 0;
    bool filled = false;
    Hsla hsla;
  };
  thread_local std::array<Slot, 64> recent;
  // Each colour has one possible slot out of 64; another colour that falls there overwrites it, so
  // the full value is compared before a hit.
  Slot& slot = recent[(hex ^ (hex >> 7) ^ (hex >> 17)) & 63];
  if (slot.filled && slot.hex == hex) return slot.hsla;
  QColor c(static_cast<int>((hex >> 24) & 0xFF), static_cast<int>((hex >> 16) & 0xFF),
           static_cast<int>((hex >> 8) & 0xFF), static_cast<int>(hex & 0xFF));
  float hh, ss, ll, aa;
  c.getHslF(&hh, &ss, &ll, &aa);
  if (hh < 0) hh = 0;  // achromatic
  slot = {hex, true, {hh, ss, ll, aa}};
  return slot.hsla;
}

Hsla rgb(uint32_t hex) {
  // The alpha byte is filled in as opaque: 0x336699 becomes 0x336699FF.
  return rgba((hex << 8) | 0xFF);
}

Fill linear_gradient(float angle_degrees, std::vector<ColorStop> stops) {
  Fill f;
  f.kind = Fill::Kind::LinearGradient;
  f.angle_degrees = angle_degrees;
  f.stops = std::move(stops);
  // The first stop also serves as the plain colour; without stops the default stays.
  if (!f.stops.empty()) f.color = f.stops.front().color;
  return f;
}

bool TextStyleRefinement::empty() const {
  // A decoration that is present counts as content even if none of its own fields is set.
  return !font_size && !line_height && !font_weight && !font_style && !color && !white_space && !text_align &&
         !truncate && !line_clamp && !decoration.get();
}

// Fields left unset keep the value s already has, so refinements applied in turn override one
// another field by field.
void TextStyleRefinement::apply_to(TextStyle& s) const {
  if (font_size) s.font_size = *font_size;
  if (line_height) s.line_height = *line_height;
  if (font_weight) s.font_weight = *font_weight;
  if (font_style) s.font_style = *font_style;
  if (color) s.color = *color;
  if (white_space) s.white_space = *white_space;
  if (text_align) s.text_align = *text_align;
  if (truncate) s.truncate = *truncate;
  if (line_clamp) s.line_clamp = *line_clamp;
  if (const Decoration* d = decoration.get()) {
    if (d->font_family) s.font_family = *d->font_family;
    if (d->background) s.background = *d->background;
    if (d->underline) s.underline = *d->underline;
    if (d->strikethrough) s.strikethrough = *d->strikethrough;
  }
}

}  // namespace gui
