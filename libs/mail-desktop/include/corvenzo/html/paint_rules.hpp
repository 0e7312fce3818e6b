#pragma once
// The values the document painter derives from the block tree: colours adapted to the appearance, font
// weights, the reader's text scale and the lengths it scales. Pure functions of their arguments, so every
// frame gets the same answer for the same tree and theme.

#include <cstdint>
#include <optional>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/values.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/color.hpp"

namespace corvenzo::html {

// A mail colour as the appearance shows it: unchanged in the light one; in the dark one inverted towards a
// dim range and turned half way round the hue circle, so hues keep their meaning while light pages go dark.
gui::Hsla adapt_colour(Rgba colour, bool dark);

// Backgrounds and text highlights: none when nothing is given or it is (nearly) invisible; a white one in the
// dark appearance becomes the theme's surface, so a mail's white table sits on the reader like its own page.
std::optional<gui::Hsla> background_colour(std::optional<Rgba> colour, const theme::Theme& theme);

// Text: an uncoloured run takes the accent when linked, else the theme colour of its tone; black or nearly
// black text in the dark appearance takes the theme's text colour, which reads best there.
gui::Hsla text_colour(const RunStyle& run, const theme::Theme& theme);

// Borders and rules: the strong border colour when none is given.
gui::Hsla border_colour(std::optional<Rgba> colour, const theme::Theme& theme);

// The selection highlight: the accent, more transparent in the light appearance where it would glare.
gui::Hsla selection_colour(const theme::Theme& theme);

// The font weight painted for a CSS weight: none keeps the document's own 380 (CSS 400); otherwise one of
// 380, 480, 560 and 640, the four weights the body font is shown in.
std::optional<uint16_t> painted_weight(uint16_t css_weight);

// The reader's text scale, kept to a range where mails stay legible and layout stays bounded.
float clamp_text_scale(float scale);

// A border side's painted width in device-independent pixels: scaled, never beyond 12.
float border_width(float css_width, float scale);

// The spacer height between two blocks: the larger of the margins that meet, scaled; none when that is too
// small to see.
std::optional<float> block_gap(float margin_bottom_above, float margin_top_below, float scale);

}  // namespace corvenzo::html
