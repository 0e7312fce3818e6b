/*
 * Fills the 31 colours of a theme from constant tables and converts colours between RGB and HSL.
 * Theme::create takes the light or dark half of each plain entry, and for the accent colours a row
 * chosen by mode and a column chosen by accent. A table of member pointers links a colour's number
 * to its field, so the colour tables and the pointer table have to change together. Table entries
 * and parsed hex text go through the same conversion.
 */
#include "corvenzo/theme/theme.hpp"

#include <array>
#include <cmath>

#include "base/unicode.hpp"

namespace corvenzo::theme {

namespace {

struct Pair {
  uint32_t light, dark;
};

// Colours 0 to 9 and 18 to 30, light and dark; 10 to 17 come from the accent table.
constexpr std::array<Pair, 10> kBase = {{
    {0xF7F8FA, 0x151618},
    {0xF2F3F6, 0x18191C},
    {0xFFFFFF, 0x1D1E21},
    {0xF5F6F8, 0x24262A},
    {0xEFF1F4, 0x2B2D32},
    {0xE6E8EC, 0x2F3136},
    {0xD5D8DE, 0x3E4147},
    {0x161618, 0xEDEEF0},
    {0x4D535E, 0xB0B4BB},
    {0x80868F, 0x7C8088},
}};

// Entry i goes to field 18 + i of kFields, so a new or moved row needs the same change there and
// in the offsets used by Theme::create.
constexpr std::array<Pair, 13> kTail = {{
    {0xFFFFFF, 0xFFFFFF},  // on_primary
    {0x161618, 0xEDEEF0},  // ring
    {0xFFFFFF, 0x141518},  // surface_inset
    {0x161618, 0x000000},  // shadow
    {0x2E9474, 0x3DBB96},  // positive
    {0xE8F3EF, 0x16302A},  // positive_soft
    {0xE9F3EC, 0x18291E},  // success_soft
    {0x2B7A4B, 0x7CCB98},  // success
    {0xFAF1E1, 0x2E2615},  // warning_soft
    {0x9A5B0B, 0xE2AE5C},  // warning
    {0xFBEAE8, 0x331B1A},  // danger_soft
    {0xB8352B, 0xF08A80},  // danger
    {0x787882, 0x787882},  // disabled_fill
}};

// Ten rows, one column per accent.
constexpr std::array<std::array<uint32_t, 6>, 10> kAccents = {{
    {0x2D4372, 0x3A3874, 0x46347A, 0x225650, 0x6A3E19, 0x44474D},
    {0xC9D8FB, 0xD0CDFA, 0xDCCBFB, 0xBFE3DE, 0xF8D3B6, 0xD5D8DE},
    {0x1B2740, 0x22213F, 0x2A1F40, 0x14302D, 0x36230F, 0x2A2C30},
    {0xEEF3FE, 0xEFEEFD, 0xF4EEFE, 0xE8F5F3, 0xFDF1E8, 0xF0F1F3},
    {0x3A64E0, 0x6366F1, 0x8B5CF6, 0x14B8A6, 0xF97316, 0x575B63},
    {0x0A31A6, 0x3730A3, 0x5B21B6, 0x0B6B62, 0xB44D08, 0x121316},
    {0x4C7BFF, 0x818CF8, 0xA78BFA, 0x2DD4BF, 0xFB923C, 0x6B7079},
    {0x0D44E8, 0x4F46E5, 0x7C3AED, 0x0F8A7E, 0xE2620B, 0x2B2D33},
    {0x041855, 0x1E1B4B, 0x2E1065, 0x042F2E, 0x431407, 0x000000},
    {0x42AEF7, 0xA5B4FC, 0xC4B5FD, 0x5EEAD4, 0xFDBA74, 0x9CA3AF},
}};

// Accent table rows of colours 10 to 17, light and dark.
constexpr std::array<std::pair<int, int>, 8> kAccentRows = {{
    {7, 6},  // accent
    {5, 4},  // accent_strong
    {3, 2},  // accent_soft
    {1, 0},  // accent_border
    {9, 9},  // accent_glow
    {7, 7},  // primary
    {5, 5},  // primary_strong
    {8, 8},  // primary_shadow
}};

// The colours in the order of the tables above.
constexpr std::array<gui::Hsla Theme::*, 31> kFields = {{
    &Theme::background,     &Theme::background_alt, &Theme::surface,       &Theme::surface_alt,
    &Theme::fill,           &Theme::border,         &Theme::border_strong, &Theme::text,
    &Theme::text_secondary, &Theme::text_muted,     &Theme::accent,        &Theme::accent_strong,
    &Theme::accent_soft,    &Theme::accent_border,  &Theme::accent_glow,   &Theme::primary,
    &Theme::primary_strong, &Theme::primary_shadow, &Theme::on_primary,    &Theme::ring,
    &Theme::surface_inset,  &Theme::shadow,         &Theme::positive,      &Theme::positive_soft,
    &Theme::success_soft,   &Theme::success,        &Theme::warning_soft,  &Theme::warning,
    &Theme::danger_soft,    &Theme::danger,         &Theme::disabled_fill,
}};

gui::Hsla convert(uint8_t r8, uint8_t g8, uint8_t b8, float alpha) {
  return hsla_from_channels(
      {static_cast<float>(r8) / 255.f, static_cast<float>(g8) / 255.f, static_cast<float>(b8) / 255.f},
      alpha);
}

// Gives one channel from the hue t, measured in turns. The value climbs from p to q in the first
// sixth, stays at q up to a half, falls back until two thirds and then rests at p. Callers pass a
// hue shifted by at most a third, so wrapping once is enough for hues from 0 to 1.
float hue_channel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.f / 6.f) return p + (q - p) * 6.f * t;
  if (t < 0.5f) return q;
  if (t < 2.f / 3.f) return p + (q - p) * (2.f / 3.f - t) * 6.f;
  return p;
}

}  // namespace

// Works on channels from 0 to 1 and returns the hue in turns. For 1, 0.5, 0 the spread is 1,
// lightness 0.5, saturation 1 and hue 0.5 / 6, about 0.083, which is orange.
gui::Hsla hsla_from_channels(Rgb rgb, float alpha) {
  const float r = rgb.r, g = rgb.g, b = rgb.b;
  float max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  float d = max - min;
  float l = (max + min) / 2.f;
  float s = 0;
  // Black and white would divide by zero here, so they keep saturation 0.
  if (l != 0.f && l != 1.f) s = l < 0.5f ? d / (2.f * l) : d / (2.f - 2.f * l);
  float h = 0;
  // Greys have no spread and no hue; 0 stands in and avoids another division by zero.
  if (d != 0.f) {
    if (max == r) {
      h = std::fmod((g - b) / d, 6.f);
      // fmod keeps the sign, so reds with more blue than green come out negative: 1, 0, 0.5 gives
      // -0.5, which becomes 5.5 and then about 0.917.
      if (h < 0) h += 6.f;
      h /= 6.f;
    } else if (max == g) {
      h = ((b - r) / d + 2.f) / 6.f;
    } else {
      h = ((r - g) / d + 4.f) / 6.f;
    }
  }
  return {h, s, l, alpha};
}

// The reverse of hsla_from_channels, without the alpha. q is the largest channel and p the
// smallest: lightness 0.5 with saturation 1 gives 1 and 0. The three channels read the same curve
// a third of a turn apart.
Rgb rgb_of(gui::Hsla c) {
  if (c.s == 0) return {c.l, c.l, c.l};
  const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  const float p = 2 * c.l - q;
  return {hue_channel(p, q, c.h + 1.f / 3.f), hue_channel(p, q, c.h), hue_channel(p, q, c.h - 1.f / 3.f)};
}

// Reads 0xRRGGBB and makes it opaque; the top byte is ignored.
gui::Hsla hsla_from_rgb(uint32_t rgb) {
  return convert((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 1.f);
}

// Alpha is the lowest byte, so 0x3A64E080 has alpha 128 / 255, about 0.5.
gui::Hsla hsla_from_rgba(uint32_t rgba) {
  return convert((rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF,
                 static_cast<float>(rgba & 0xFF) / 255.f);
}

// The three loops fill fields 0 to 9, 10 to 17 and 18 to 30, which together cover kFields.
// accent_index is a column of the accent table, from 0 to 5.
Theme Theme::create(bool dark, uint8_t accent_index) {
  Theme t;
  auto colours = [&t](size_t i) -> gui::Hsla& { return t.*kFields[i]; };
  auto pick = [dark](Pair p) { return hsla_from_rgb(dark ? p.dark : p.light); };
  for (size_t i = 0; i < kBase.size(); ++i)
    colours(i) = pick(kBase[i]);
  for (size_t i = 0; i < kAccentRows.size(); ++i) {
    // For accent 0 the first pass takes row 7 in light mode, 0x0D44E8, and row 6 in dark mode,
    // 0x4C7BFF.
    int row = dark ? kAccentRows[i].second : kAccentRows[i].first;
    colours(10 + i) = hsla_from_rgb(kAccents[static_cast<size_t>(row)][accent_index]);
  }
  for (size_t i = 0; i < kTail.size(); ++i)
    colours(18 + i) = pick(kTail[i]);
  t.accent_index = accent_index;
  t.dark = dark;
  return t;
}

// Accepts six or eight hex digits in either case, with surrounding space and any number of leading
// # signs. Other lengths, the three-digit short form among them, and any other character give the
// fallback.
gui::Hsla hex_or(std::string_view text, gui::Hsla fallback) {
  std::string_view rest = base::unicode::trim(text);
  while (!rest.empty() && rest.front() == '#')
    rest.remove_prefix(1);
  // At most eight digits get past this test, so the 32-bit value below can't overflow.
  if (rest.size() != 6 && rest.size() != 8) return fallback;
  uint32_t value = 0;
  for (char c : rest) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return fallback;
    }
    value = (value << 4) | digit;
  }
  return rest.size() == 6 ? hsla_from_rgb(value) : hsla_from_rgba(value);
}

// The coloured glow comes from the accent in both modes. The drop under it is plain black in dark
// mode and the theme's own primary shadow in light mode. A control that isn't raised gets an empty
// list.
std::vector<gui::BoxShadow> primary_shadows(const Theme& theme, bool raised) {
  if (!raised) return {};
  gui::BoxShadow glow{theme.accent_glow.multiply_alpha(0.48f), {0, 6}, 14, 0, true};
  gui::Hsla drop = theme.dark ? gui::Hsla{0, 0, 0, 0.45f} : theme.primary_shadow.multiply_alpha(0.28f);
  return {glow, gui::BoxShadow{drop, {0, 2}, 6, 0, false}};
}

}  // namespace corvenzo::theme
