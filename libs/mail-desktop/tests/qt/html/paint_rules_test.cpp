/*
 * Checks, with tables of inputs and expected results, how colours, font weights and lengths from a
 * mail body turn into what is painted. The colour tests share one light and one dark theme. The
 * first of them fixes the results of adapt_colour as plain numbers; the later ones use that
 * function for their expected values and check when it applies and when a theme colour takes its
 * place.
 */
#include "corvenzo/html/paint_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace corvenzo::html {
namespace {

const theme::Theme kLight = theme::Theme::create(false, 0);
const theme::Theme kDark = theme::Theme::create(true, 0);

// Compares in RGB, so one tolerance suits colours of any hue; 2e-3 is about half a step of an
// 8-bit channel (1/255 is 0.0039). Alpha must come through unchanged, hence its much tighter
// bound.
void expect_rgb(gui::Hsla got, theme::Rgb want, float alpha, const std::string& what) {
  const theme::Rgb rgb = theme::rgb_of(got);
  EXPECT_NEAR(rgb.r, want.r, 2e-3f) << what;
  EXPECT_NEAR(rgb.g, want.g, 2e-3f) << what;
  EXPECT_NEAR(rgb.b, want.b, 2e-3f) << what;
  EXPECT_NEAR(got.a, alpha, 1e-6f) << what;
}

TEST(PaintRules, DarkAppearanceInvertsAndTurnsTheHue) {
  struct Case {
    Rgba in;
    theme::Rgb dark;
  };
  // Greys stay grey (the matrix rows sum to one) and land between 0.115 and 0.885; pure red turns to a
  // light red rather than cyan because the hue rotation undoes the inversion's hue flip.
  const std::vector<Case> cases = {
      {{1, 1, 1, 1}, {0.115f, 0.115f, 0.115f}},
      {{0, 0, 0, 1}, {0.885f, 0.885f, 0.885f}},
      {{0xF0 / 255.f, 0xF0 / 255.f, 0xF0 / 255.f, 1}, {0.1604f, 0.1604f, 0.1604f}},
      {{1, 0, 0, 0.5f}, {1.f, 0.5572f, 0.5572f}},
      {{0, 0, 1, 1}, {0.7741f, 0.7741f, 1.f}},
  };
  for (const auto& c : cases) {
    const std::string what =
        std::to_string(c.in.r) + "," + std::to_string(c.in.g) + "," + std::to_string(c.in.b);
    expect_rgb(adapt_colour(c.in, true), c.dark, c.in.a, what + " dark");
    expect_rgb(adapt_colour(c.in, false), {c.in.r, c.in.g, c.in.b}, c.in.a, what + " light");
  }
}

TEST(PaintRules, BackgroundsByAppearance) {
  const Rgba white{1, 1, 1, 1}, light_grey{0xF0 / 255.f, 0xF0 / 255.f, 0xF0 / 255.f, 1};
  const Rgba faint{1, 0, 0, 0.01f}, red{1, 0, 0, 1};

  EXPECT_EQ(background_colour(std::nullopt, kLight), std::nullopt);
  EXPECT_EQ(background_colour(std::nullopt, kDark), std::nullopt);
  EXPECT_EQ(background_colour(faint, kLight), std::nullopt);
  EXPECT_EQ(background_colour(faint, kDark), std::nullopt);

  EXPECT_EQ(background_colour(white, kDark), kDark.surface);
  EXPECT_EQ(background_colour(white, kLight), adapt_colour(white, false));
  const auto grey = background_colour(light_grey, kDark);
  ASSERT_TRUE(grey);
  EXPECT_NE(*grey, kDark.surface);
  EXPECT_EQ(grey->s, 0.f);
  // The grey is transformed instead of becoming the surface: 0xF0 / 255 is 0.941, and 0.885 - 0.77
  // * 0.941 gives a lightness of about 0.160.
  EXPECT_LT(grey->l, 0.2f);
  EXPECT_EQ(background_colour(red, kDark), adapt_colour(red, true));
  EXPECT_EQ(background_colour(red, kLight), adapt_colour(red, false));
}

TEST(PaintRules, TextColours) {
  struct Case {
    std::string name;
    RunStyle run;
    gui::Hsla light, dark;
  };
  RunStyle plain, quoted, muted, linked, black, near_black, red, linked_red;
  quoted.tone = Tone::Quoted;
  muted.tone = Tone::Muted;
  linked.link = 3;
  linked.tone = Tone::Muted;
  black.color = Rgba{0, 0, 0, 1};
  near_black.color = Rgba{0.15f, 0.1f, 0.1f, 1};
  red.color = Rgba{1, 0, 0, 1};
  linked_red = red;
  linked_red.link = 0;
  const std::vector<Case> cases = {
      {"plain", plain, kLight.text, kDark.text},
      {"quoted", quoted, kLight.text_secondary, kDark.text_secondary},
      {"muted", muted, kLight.text_muted, kDark.text_muted},
      {"link over tone", linked, kLight.accent, kDark.accent},
      {"black", black, adapt_colour(*black.color, false), kDark.text},
      {"near black", near_black, adapt_colour(*near_black.color, false), kDark.text},
      {"red", red, adapt_colour(*red.color, false), adapt_colour(*red.color, true)},
      {"own colour over link", linked_red, adapt_colour(*red.color, false), adapt_colour(*red.color, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_colour(c.run, kLight), c.light) << c.name;
    EXPECT_EQ(text_colour(c.run, kDark), c.dark) << c.name;
  }
  // Keeps the red case meaningful: it would prove nothing if the transformed red happened to equal
  // the theme's text colour.
  EXPECT_NE(text_colour(red, kDark), kDark.text);
}

TEST(PaintRules, BordersAndSelection) {
  const Rgba black{0, 0, 0, 1};
  EXPECT_EQ(border_colour(std::nullopt, kLight), kLight.border_strong);
  EXPECT_EQ(border_colour(std::nullopt, kDark), kDark.border_strong);
  EXPECT_EQ(border_colour(black, kLight), adapt_colour(black, false));
  // Unlike text, a black border is transformed in the dark appearance, not replaced.
  EXPECT_EQ(border_colour(black, kDark), adapt_colour(black, true));

  EXPECT_FLOAT_EQ(selection_colour(kLight).a, kLight.accent.a * 0.24f);
  EXPECT_FLOAT_EQ(selection_colour(kDark).a, kDark.accent.a * 0.4f);
  // Putting the accent's own alpha back gives the accent again, so the selection differs from it
  // in alpha alone.
  EXPECT_EQ(selection_colour(kDark).alpha(kDark.accent.a), kDark.accent);
}

TEST(PaintRules, Weights) {
  struct Case {
    uint16_t css;
    std::optional<uint16_t> painted;
  };
  // Among these only an exact 400 yields no weight; 449 already gives 380. The other steps lie at
  // 450, 550 and 650, each tested on both sides.
  const std::vector<Case> cases = {
      {100, 380}, {300, 380}, {400, std::nullopt}, {449, 380}, {450, 480}, {500, 480}, {549, 480},
      {550, 560}, {600, 560}, {649, 560},          {650, 640}, {700, 640}, {900, 640},
  };
  for (const auto& c : cases)
    EXPECT_EQ(painted_weight(c.css), c.painted) << c.css;
}

TEST(PaintRules, ScaledLengths) {
  struct Scale {
    float in, out;
  };
  // Values are kept between 0.5 and 3, and NAN becomes 1. A plain clamp would let NAN through, as
  // it is neither below nor above a limit.
  for (const Scale& s :
       std::vector<Scale>{{5, 3}, {0.2f, 0.5f}, {1, 1}, {2, 2}, {0.5f, 0.5f}, {3, 3}, {NAN, 1}})
    EXPECT_EQ(clamp_text_scale(s.in), s.out) << s.in;

  struct Border {
    float css, scale, painted;
  };
  // The limit of 12 applies after scaling: 7 x 2 is 14 and is cut to 12, while 5 x 2 stays 10. A
  // negative width becomes 0.
  for (const Border& b :
       std::vector<Border>{{20, 1, 12}, {5, 2, 10}, {1, 1, 1}, {7, 2, 12}, {0, 3, 0}, {-2, 1, 0}})
    EXPECT_EQ(border_width(b.css, b.scale), b.painted) << b.css << " x " << b.scale;

  struct Gap {
    float above, below, scale;
    std::optional<float> spacer;
  };
  // The spacer is the larger margin times the scale, not the sum: 10 and 16 at 1.5 give 24.
  // Whether there is one is decided before scaling, as 0.4 at scale 3 would be 1.2 and still gives
  // none.
  const std::vector<Gap> gaps = {
      {16, 10, 1, 16},
      {16, 10, 2, 32},
      {10, 16, 1.5f, 24},
      {0.4f, 0.4f, 1, std::nullopt},
      {0.4f, 0.4f, 3, std::nullopt},
      {0, 0, 1, std::nullopt},
      {0.6f, 0, 1, 0.6f},
  };
  for (const Gap& g : gaps)
    EXPECT_EQ(block_gap(g.above, g.below, g.scale), g.spacer) << g.above << "/" << g.below;
}

}  // namespace
}  // namespace corvenzo::html
