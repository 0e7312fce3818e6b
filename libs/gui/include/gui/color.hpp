#pragma once
// Colours in HSLA (hue, saturation, lightness, alpha, all 0..1), as the themes name them.

#include <QColor>
#include <cstdint>

namespace gui {

struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  bool operator==(const Hsla&) const = default;
  Hsla alpha(float new_alpha) const { return {h, s, l, new_alpha}; }
  Hsla multiply_alpha(float f) const { return {h, s, l, a * f}; }
  bool is_transparent() const { return a <= 0; }
  QColor to_qcolor() const;
};

inline constexpr Hsla hsla(float h, float s, float l, float a) {
  return {h, s, l, a};
}
// 0xRRGGBB, opaque.
Hsla rgb(uint32_t hex);
// 0xRRGGBBAA.
Hsla rgba(uint32_t hex);
inline constexpr Hsla transparent() {
  return {};
}
inline constexpr Hsla white() {
  return {0, 0, 1, 1};
}
inline constexpr Hsla black() {
  return {0, 0, 0, 1};
}

}  // namespace gui
