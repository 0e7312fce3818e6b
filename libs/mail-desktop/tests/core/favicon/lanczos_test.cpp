// Our Lanczos-3 resampler against pixman's separable Lanczos-3 convolution on the same pictures: a photo-like
// one (gradients, grain and a hard edge) and a logo (flat shapes on transparency), shrunk and enlarged.
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenzo/favicon/discovery.hpp"

namespace corvenzo::favicon {
namespace {

using untrusted_media::RgbaImage;

RgbaImage photo(uint32_t w, uint32_t h) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  uint32_t seed = 7;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 28) - 8;
      uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
      const double fx = double(x) / w, fy = double(y) / h;
      p[0] = uint8_t(std::clamp(int(255 * fx) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(128 + 100 * std::sin(fy * 9)) + grain, 0, 255));
      p[2] = uint8_t(fx + fy > 1.1 ? 230 : 30);  // a hard diagonal edge
      p[3] = 255;
    }
  return img;
}

RgbaImage logo(uint32_t w, uint32_t h) {
  RgbaImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double dx = double(x) / w - 0.5, dy = double(y) / h - 0.5;
      uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
      if (dx * dx + dy * dy < 0.16) {
        const bool bar = std::abs(dx - dy) < 0.08;
        p[0] = bar ? 255 : 20, p[1] = bar ? 210 : 90, p[2] = bar ? 60 : 220, p[3] = 255;
      }
    }
  return img;
}

// pixman works on premultiplied a8r8g8b8, as our resampler does inside.
RgbaImage pixman_lanczos3(const RgbaImage& in, Size size) {
  std::vector<uint32_t> src(size_t{in.width} * in.height), dst(size_t{size.width} * size.height);
  for (size_t i = 0; i < src.size(); ++i) {
    const uint8_t* p = &in.pixels[i * 4];
    const uint32_t a = p[3];
    auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
    src[i] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
  }
  pixman_image_t* s =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, int(in.width), int(in.height), src.data(), int(in.width * 4));
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, int(size.width), int(size.height), dst.data(),
                                               int(size.width * 4));
  const double sx = double(in.width) / size.width, sy = double(in.height) / size.height;
  auto reconstruct = [](double scale) { return scale > 1 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3; };
  auto sample = [](double scale) { return scale > 1 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE; };
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
      reconstruct(sx), reconstruct(sy), sample(sx), sample(sy), 4, 4);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  std::free(params);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(s, &t);
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, int(size.width), int(size.height));
  pixman_image_unref(s);
  pixman_image_unref(d);
  RgbaImage out{size.width, size.height, std::vector<uint8_t>(dst.size() * 4)};
  for (size_t i = 0; i < dst.size(); ++i) {
    const uint32_t a = dst[i] >> 24;
    auto straight = [a](uint32_t c) {
      return a ? uint8_t(std::min(255u, (c * 255 + a / 2) / a)) : uint8_t(0);
    };
    out.pixels[i * 4] = straight(dst[i] >> 16 & 0xff);
    out.pixels[i * 4 + 1] = straight(dst[i] >> 8 & 0xff);
    out.pixels[i * 4 + 2] = straight(dst[i] & 0xff);
    out.pixels[i * 4 + 3] = uint8_t(a);
  }
  return out;
}

TEST(FaviconLanczos, AgreesWithPixman) {
  struct Case {
    std::string name;
    RgbaImage image;
  };
  const std::vector<Case> cases = {
      {"photo 1024", photo(1024, 1024)}, {"photo 300x200", photo(300, 200)}, {"photo 48", photo(48, 48)},
      {"logo 512", logo(512, 512)},      {"logo 100x40", logo(100, 40)},     {"logo 16", logo(16, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Size size = icon_size(c.image.width, c.image.height);
    const RgbaImage ours = resample_lanczos3(c.image, size);
    const RgbaImage theirs = pixman_lanczos3(c.image, size);
    ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
    double total = 0;
    int worst = 0;
    size_t samples = 0;
    for (uint32_t y = 0; y < size.height; ++y)
      for (uint32_t x = 0; x < size.width; ++x) {
        const size_t i = (size_t{y} * size.width + x) * 4;
        // Colour under near-transparency is not visible; compare it weighted by what shows.
        const int alpha = std::max(ours.pixels[i + 3], theirs.pixels[i + 3]);
        for (int k = 0; k < 4; ++k) {
          int diff = std::abs(int(ours.pixels[i + k]) - int(theirs.pixels[i + k]));
          if (k < 3) diff = diff * alpha / 255;
          total += diff;
          worst = std::max(worst, diff);
          ++samples;
        }
      }
    // Within one level in 255 on average and a tenth of the range anywhere: pixman places its taps at 1/16
    // pixel and pads the edges, which shows most when a tiny picture is enlarged (measured at most 0.64 and
    // 21, for the 16-pixel logo; under 0.05 and 7 when shrinking).
    EXPECT_LE(total / double(samples), 1.0);
    EXPECT_LE(worst, 24);
  }
}

}  // namespace
}  // namespace corvenzo::favicon
