/*
 * Turns a mail's colours, weights, borders and margins into paint values, each computed from the
 * arguments alone. The colour rules settle missing and extreme colours first and leave the rest to
 * one shared conversion, which alters colours only in a dark theme. An empty optional leaves the
 * choice to the caller: no fill, no gap or its default weight.
 */
#include "corvenzo/html/paint_rules.hpp"

#include <algorithm>

namespace corvenzo::html {
namespace {

float unit(float x) {
  return std::clamp(x, 0.f, 1.f);
}

}  // namespace

gui::Hsla adapt_colour(Rgba c, bool dark) {
  if (!dark) return theme::hsla_from_channels({unit(c.r), unit(c.g), unit(c.b)}, c.a);
  // Invert into 0.115..0.885, then rotate the hue by 180 degrees with the standard filter matrix.
  const float r = 0.885f - 0.77f * unit(c.r);
  const float g = 0.885f - 0.77f * unit(c.g);
  const float b = 0.885f - 0.77f * unit(c.b);
  // Each row's factors sum to 1, so greys stay grey: white becomes 0.115, black 0.885. Saturated
  // colours can overshoot (pure red gives about 1.33 in the first row), hence the clamp.
  return theme::hsla_from_channels(
      {unit(-0.574f * r + 1.43f * g + 0.144f * b), unit(0.426f * r + 0.43f * g + 0.144f * b),
       unit(0.426f * r + 1.43f * g - 0.856f * b)},
      c.a);
}

std::optional<gui::Hsla> background_colour(std::optional<Rgba> colour, const theme::Theme& theme) {
  if (!colour || colour->a <= 0.01f) return std::nullopt;
  // Tested before the conversion, which would turn white into a fixed 0.115 grey instead of the
  // theme's surface.
  if (theme.dark && std::min({colour->r, colour->g, colour->b}) > 0.99f) return theme.surface;
  return adapt_colour(*colour, theme.dark);
}

gui::Hsla text_colour(const RunStyle& run, const theme::Theme& theme) {
  if (!run.color) {
    // A link wins over the tone, so an uncoloured link in quoted text still gets the accent.
    if (run.link) return theme.accent;
    switch (run.tone) {
      case Tone::Quoted:
        return theme.text_secondary;
      case Tone::Muted:
        return theme.text_muted;
      case Tone::Normal:
        break;
    }
    return theme.text;
  }
  const Rgba& c = *run.color;
  if (theme.dark && std::max({c.r, c.g, c.b}) < 0.16f) return theme.text;
  return adapt_colour(c, theme.dark);
}

gui::Hsla border_colour(std::optional<Rgba> colour, const theme::Theme& theme) {
  return colour ? adapt_colour(*colour, theme.dark) : theme.border_strong;
}

gui::Hsla selection_colour(const theme::Theme& theme) {
  return theme.accent.multiply_alpha(theme.dark ? 0.4f : 0.24f);
}

std::optional<uint16_t> painted_weight(uint16_t css_weight) {
  if (css_weight == 400) return std::nullopt;
  if (css_weight < 450) return 380;
  if (css_weight < 550) return 480;
  if (css_weight < 650) return 560;
  return 640;
}

float clamp_text_scale(float scale) {
  // A NaN scale (a corrupt preference) paints at the normal size rather than poisoning every length.
  if (!(scale == scale)) return 1.f;
  return std::clamp(scale, 0.5f, 3.f);
}

float border_width(float css_width, float scale) {
  // The cap applies after scaling: 5 at scale 3 gives 12, not 15.
  return std::clamp(css_width * scale, 0.f, 12.f);
}

std::optional<float> block_gap(float margin_bottom_above, float margin_top_below, float scale) {
  const float gap = std::max(margin_bottom_above, margin_top_below);
  // Compared before scaling, so the reader's scale never decides whether a gap exists; the negated
  // form also drops a NaN.
  if (!(gap > 0.5f)) return std::nullopt;
  return gap * scale;
}

}  // namespace corvenzo::html
