/*
 * Checks the colour conversions, the parsing of colour text, and the themes and button shadows
 * built from them. Expected colours are mostly made with hsla_from_rgb, which the first test
 * compares with hand-computed values, so a failure there can make later tests fail or mislead.
 * Computed colours are compared with a small tolerance, while fields expected to hold the very
 * same value are compared exactly. Themes come from an appearance flag and an accent index, and
 * the loops run through indices 0 to 5.
 */
#include "corvenzo/theme/theme.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvenzo::theme {
namespace {

// Compares channel by channel within one millionth. Hue is compared as a plain number, so 0 and 1
// count as different although both name the same point of the colour circle.
void expect_colour(gui::Hsla got, gui::Hsla want, const std::string& what) {
  EXPECT_NEAR(got.h, want.h, 1e-6) << what;
  EXPECT_NEAR(got.s, want.s, 1e-6) << what;
  EXPECT_NEAR(got.l, want.l, 1e-6) << what;
  EXPECT_NEAR(got.a, want.a, 1e-6) << what;
}

TEST(Theme, RgbToHsla) {
  struct Case {
    uint32_t rgb;
    gui::Hsla want;
  };
  // For 0x787882 the channels are 120, 120 and 130. Lightness is the middle of the extremes,
  // 125/255; saturation is their difference over their sum, 10/250 = 0.04; and blue as the largest
  // channel with red equal to green puts the hue at 4/6.
  const Case cases[] = {
      {0xFFFFFF, {0, 0, 1, 1}},
      {0x000000, {0, 0, 0, 1}},
      {0x787882, {2.f / 3.f, 0.04f, 125.f / 255.f, 1}},
      {0xFF0000, {0, 1, 0.5f, 1}},
      {0x00FF00, {1.f / 3.f, 1, 0.5f, 1}},
      // Red is the largest channel and blue beats green: the negative remainder wraps to the end of the turn.
      {0xFF0080, {(6.f - 128.f / 255.f) / 6.f, 1, 0.5f, 1}},
  };
  for (const Case& c : cases) {
    expect_colour(hsla_from_rgb(c.rgb), c.want, std::to_string(c.rgb));
    // Back to channels, the way mixed colours travel.
    const Rgb back = rgb_of(hsla_from_rgb(c.rgb));
    // The channels return as fractions of one, so they are scaled to 0..255 before comparing; the
    // tolerance is a thousandth of one step.
    EXPECT_NEAR(back.r * 255, static_cast<float>((c.rgb >> 16) & 0xFF), 1e-3) << c.rgb;
    EXPECT_NEAR(back.g * 255, static_cast<float>((c.rgb >> 8) & 0xFF), 1e-3) << c.rgb;
    EXPECT_NEAR(back.b * 255, static_cast<float>(c.rgb & 0xFF), 1e-3) << c.rgb;
  }
  // The alpha is the lowest byte here: 0x80 is 128, so 128/255.
  expect_colour(hsla_from_rgba(0x11223380), hsla_from_rgb(0x112233).alpha(128.f / 255.f), "with alpha");
}

TEST(Theme, HexOr) {
  // No valid text can produce this colour: six digits give full opacity, and an alpha of 0.25
  // would need the byte value 63.75.
  const gui::Hsla fallback{0.5f, 0.5f, 0.5f, 0.25f};
  const gui::Hsla c1a2b3c = hsla_from_rgb(0x1A2B3C);
  struct Case {
    std::string text;
    gui::Hsla want;
  };
  // White space around the text and leading number signs are dropped, then exactly six or eight
  // hex digits must remain. "+12345" and "-12345" have the right length but must still fail, which
  // a number parser that accepts a sign would miss. The space in "# 1A2B3C" comes after the sign
  // and is not trimmed.
  const Case cases[] = {
      {"  #1a2B3c ", c1a2b3c},
      {"1A2B3C", c1a2b3c},
      {"##1A2B3C", c1a2b3c},
      {"\u00A0#1A2B3C\u2003", c1a2b3c},  // Unicode white space around it
      {"#11223380", hsla_from_rgb(0x112233).alpha(128.f / 255.f)},
      {"#112233FF", hsla_from_rgb(0x112233)},
      {"#FFF", fallback},
      {"", fallback},
      {"#", fallback},
      {"#12345", fallback},
      {"#1234567", fallback},
      {"GG0000", fallback},
      {"# 1A2B3C", fallback},
      {"1A2B3C4D5E", fallback},
      {"+12345", fallback},
      {"-12345", fallback},
  };
  for (const Case& c : cases)
    expect_colour(hex_or(c.text, fallback), c.want, "\"" + c.text + "\"");
}

TEST(Theme, Values) {
  const Theme light = Theme::create(false, 0), dark = Theme::create(true, 0);
  expect_colour(light.accent, hsla_from_rgb(0x0D44E8), "light accent");
  expect_colour(light.accent_soft, hsla_from_rgb(0xEEF3FE), "light accent_soft");
  expect_colour(dark.accent, hsla_from_rgb(0x4C7BFF), "dark accent");
  expect_colour(dark.accent_soft, hsla_from_rgb(0x1B2740), "dark accent_soft");
  // The same value as the light accent: in the dark theme the accent turns lighter, but the
  // primary fill stays.
  expect_colour(dark.primary, hsla_from_rgb(0x0D44E8), "dark primary");
  expect_colour(light.background, hsla_from_rgb(0xF7F8FA), "light background");
  expect_colour(dark.background, hsla_from_rgb(0x151618), "dark background");
  expect_colour(light.disabled_fill, hsla_from_rgb(0x787882), "light disabled_fill");
  expect_colour(dark.shadow, hsla_from_rgb(0x000000), "dark shadow");
  expect_colour(dark.danger, hsla_from_rgb(0xF08A80), "dark danger");
  // The ring takes the text colour in both appearances.
  EXPECT_EQ(light.ring, light.text);
  EXPECT_EQ(dark.ring, dark.text);
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);

  // The primary family does not change with the appearance.
  for (uint8_t accent = 0; accent < 6; ++accent) {
    const Theme l = Theme::create(false, accent), d = Theme::create(true, accent);
    EXPECT_EQ(l.accent_index, accent);
    EXPECT_EQ(d.accent_index, accent);
    EXPECT_EQ(l.primary, d.primary);
    EXPECT_EQ(l.primary_strong, d.primary_strong);
    EXPECT_EQ(l.primary_shadow, d.primary_shadow);
    EXPECT_EQ(l.accent_glow, d.accent_glow);
    EXPECT_EQ(l.on_primary, gui::white());
  }

  const Theme violet = Theme::create(false, 2), teal_dark = Theme::create(true, 3);
  expect_colour(violet.accent, hsla_from_rgb(0x7C3AED), "violet accent");
  expect_colour(violet.accent_border, hsla_from_rgb(0xDCCBFB), "violet accent_border");
  expect_colour(teal_dark.accent_strong, hsla_from_rgb(0x14B8A6), "teal dark accent_strong");
  expect_colour(teal_dark.accent_border, hsla_from_rgb(0x225650), "teal dark accent_border");
  expect_colour(Theme::create(true, 5).primary_shadow, gui::black(), "graphite primary_shadow");
}

TEST(Theme, PrimaryShadows) {
  // Passing false gives no shadows at all, so callers need no separate check.
  EXPECT_TRUE(primary_shadows(Theme::create(false, 0), false).empty());

  const Theme light = Theme::create(false, 1);
  auto shadows = primary_shadows(light, true);
  ASSERT_EQ(shadows.size(), 2u);
  // The order is fixed: the inset glow first, the drop shadow second.
  EXPECT_TRUE(shadows[0].inset);
  expect_colour(shadows[0].color, light.accent_glow.alpha(0.48f), "glow");
  EXPECT_EQ(shadows[0].offset, (gui::Point{0, 6}));
  EXPECT_EQ(shadows[0].blur_radius, 14);
  EXPECT_EQ(shadows[0].spread_radius, 0);
  EXPECT_FALSE(shadows[1].inset);
  expect_colour(shadows[1].color, light.primary_shadow.alpha(0.28f), "light drop");
  EXPECT_EQ(shadows[1].offset, (gui::Point{0, 2}));
  EXPECT_EQ(shadows[1].blur_radius, 6);

  for (uint8_t accent = 0; accent < 6; ++accent) {
    auto dark = primary_shadows(Theme::create(true, accent), true);
    ASSERT_EQ(dark.size(), 2u);
    // In the dark theme the drop shadow is the same translucent black for each accent, unlike the
    // light one, which is tinted with primary_shadow.
    EXPECT_EQ(dark[1].color, (gui::Hsla{0, 0, 0, 0.45f}));
  }
}

}  // namespace
}  // namespace corvenzo::theme
