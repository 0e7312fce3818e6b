// Radiance HDR (RGBE, flat and run-length rows) and DDS (uncompressed RGB(A) and BC1 to BC3), decoded by
// hand.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "decoders.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// Assembled byte by byte, so neither the alignment of `p` nor the host's byte order matters.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Scales a mantissa by the exponent shared by the pixel: 128 is the exponent's bias and 8 makes
// the mantissa a fraction. Mantissa 128 with exponent 128 gives 128.5 / 256, about 0.502, stored
// as 128; with exponent 129 it passes 1 and is clamped to 255. Exponent 0 means black.
std::uint8_t rgbe_channel(std::uint8_t mantissa, std::uint8_t exponent) {
  if (exponent == 0) return 0;
  const double v = (mantissa + 0.5) * std::ldexp(1.0, exponent - (128 + 8));
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(v * 255 + 0.5);
}

}  // namespace

std::optional<RgbaImage> decode_hdr(Bytes bytes, PixelBudget& budget) {
  std::size_t at = 0;
  // Returns the text up to the next newline and moves `at` past it. Text with no newline, or
  // longer than 4096 bytes, ends the decoding.
  auto line = [&]() -> std::optional<std::string> {
    const std::size_t start = at;
    while (at < bytes.size() && bytes[at] != '\n')
      ++at;
    if (at >= bytes.size() || at - start > 4096) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(bytes.data()) + start, at - start);
    ++at;
    return text;
  };
  bool rgbe = true;
  while (true) {  // header lines up to an empty one
    auto l = line();
    if (!l) return std::nullopt;
    if (l->empty()) break;
    // A header without a FORMAT line is accepted as RGBE; if there are several, the last one
    // decides.
    if (l->starts_with("FORMAT=")) rgbe = *l == "FORMAT=32-bit_rle_rgbe";
  }
  if (!rgbe) return std::nullopt;
  auto resolution = line();
  if (!resolution) return std::nullopt;
  unsigned long height = 0, width = 0;
  // Catches anything after the width: a trailing character makes sscanf return 3 instead of 2, and
  // the line is refused.
  char extra = 0;
  // Only the standard orientation: rows top to bottom, pixels left to right.
  if (std::sscanf(resolution->c_str(), "-Y %lu +X %lu%c", &height, &width, &extra) != 2) return std::nullopt;
  if (!header_within_limits(width, height)) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  RgbaImage image = blank_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  std::vector<std::uint8_t> row(width * 4);
  for (unsigned long y = 0; y < height; ++y) {
    // A run-length row opens with 2, 2 and the width, high byte first: for 640 pixels the bytes
    // are 2, 2, 2, 128. A row without this mark is read as flat pixels.
    const bool rle = width >= 8 && width < 0x8000 && bytes.size() - at >= 4 && bytes[at] == 2 &&
                     bytes[at + 1] == 2 && (bytes[at + 2] << 8 | bytes[at + 3]) == static_cast<int>(width);
    if (rle) {
      at += 4;
      for (int c = 0; c < 4; ++c) {  // each component of the row in turn
        unsigned long x = 0;
        while (x < width) {
          if (at >= bytes.size()) return std::nullopt;
          unsigned count = bytes[at++];
          // A count above 128 is a run: 131 repeats the next byte 3 times. A count from 1 to 128
          // is followed by that many literal bytes. Neither may go past the row's end, which keeps
          // the writes inside `row`.
          if (count > 128) {
            count -= 128;
            if (at >= bytes.size() || count > width - x) return std::nullopt;
            const std::uint8_t v = bytes[at++];
            for (unsigned k = 0; k < count; ++k)
              row[(x++) * 4 + c] = v;
          } else {
            if (count == 0 || count > width - x || bytes.size() - at < count) return std::nullopt;
            for (unsigned k = 0; k < count; ++k)
              row[(x++) * 4 + c] = bytes[at++];
          }
        }
      }
    } else {
      // Dividing what is left, rather than multiplying the width, keeps the comparison free of
      // overflow.
      if ((bytes.size() - at) / 4 < width) return std::nullopt;
      std::memcpy(row.data(), bytes.data() + at, width * 4);
      at += width * 4;
    }
    std::uint8_t* out = image.pixels.data() + y * width * 4;
    for (unsigned long x = 0; x < width; ++x, out += 4) {
      const std::uint8_t* p = row.data() + x * 4;
      // The fourth byte is the exponent for all three colours, so the whole row must be unpacked
      // before any pixel is converted.
      out[0] = rgbe_channel(p[0], p[3]);
      out[1] = rgbe_channel(p[1], p[3]);
      out[2] = rgbe_channel(p[2], p[3]);
      out[3] = 255;
    }
  }
  return image;
}

namespace {

// One channel of an uncompressed pixel, described by its bit mask. For 0xF800 `shift` is 11 and
// `max` is 31, so the pixel value 0x8000 holds 16, which get() scales with rounding to 132.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Mask(std::uint32_t m) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
      // A run of ones plus one shares no bit with itself: 7 & 8 is 0, but 5 & 6 is 4. A `max` of 0
      // makes get() return its `absent` value, as for an empty mask.
      if (max & (max + 1)) max = 0;  // not a contiguous run of bits
    }
  }
  std::uint8_t get(std::uint32_t v, std::uint8_t absent) const {
    if (!max) return absent;
    return static_cast<std::uint8_t>((std::uint64_t{(v & mask) >> shift} * 255 + max / 2) / max);
  }
};

// Red is in the top five bits, green in the middle six, blue in the low five; the largest value of
// each becomes 255.
void rgb565(std::uint32_t c, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(((c >> 11) & 31) * 255 / 31);
  out[1] = static_cast<std::uint8_t>(((c >> 5) & 63) * 255 / 63);
  out[2] = static_cast<std::uint8_t>((c & 31) * 255 / 31);
}

// The colour half of a BC block; `four_colours` is forced for BC2 and BC3.
void colour_block(const std::uint8_t* b, bool four_colours, std::uint8_t out[16][4]) {
  const std::uint32_t c0 = b[0] | b[1] << 8;
  const std::uint32_t c1 = b[2] | b[3] << 8;
  std::uint8_t palette[4][4];
  rgb565(c0, palette[0]);
  rgb565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  // The order of the two raw 16-bit colours selects the mode. For channel values 255 and 0, four
  // colours add 170 and 85; otherwise the third colour is the midpoint, 127, and the fourth is
  // transparent black.
  if (four_colours || c0 > c1) {
    for (int i = 0; i < 3; ++i) {
      palette[2][i] = static_cast<std::uint8_t>((2 * palette[0][i] + palette[1][i]) / 3);
      palette[3][i] = static_cast<std::uint8_t>((palette[0][i] + 2 * palette[1][i]) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int i = 0; i < 3; ++i)
      palette[2][i] = static_cast<std::uint8_t>((palette[0][i] + palette[1][i]) / 2);
    palette[2][3] = 255;
    std::memset(palette[3], 0, 4);
  }
  // Two bits a pixel, row by row, with the first pixel in the lowest bits.
  const std::uint32_t indices = le32(b + 4);
  for (int i = 0; i < 16; ++i)
    std::memcpy(out[i], palette[(indices >> (2 * i)) & 3], 4);
}

}  // namespace

std::optional<RgbaImage> decode_dds(Bytes bytes, PixelBudget& budget) {
  if (bytes.size() < 128 || le32(bytes.data() + 4) != 124) return std::nullopt;
  const std::uint8_t* h = bytes.data();
  const std::uint32_t height = le32(h + 12);
  const std::uint32_t width = le32(h + 16);
  const std::uint32_t flags = le32(h + 80);
  const std::uint32_t fourcc = le32(h + 84);
  const std::uint32_t bits = le32(h + 88);
  if (!header_within_limits(width, height)) return std::nullopt;
  enum Kind { kUncompressed, kBc1, kBc2, kBc3 } kind;
  if (flags & 0x4) {
    if (fourcc == 0x31545844)
      kind = kBc1;  // "DXT1"
    else if (fourcc == 0x33545844)
      kind = kBc2;  // "DXT3"
    else if (fourcc == 0x35545844)
      kind = kBc3;  // "DXT5"
    else
      return std::nullopt;
  } else if ((flags & 0x40) || (flags & 0x20000)) {
    // Whole bytes, four at most, so that a pixel fits the 32-bit value it is copied into below.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
    kind = kUncompressed;
  } else {
    return std::nullopt;
  }
  const Bytes data = bytes.subspan(128);
  // Rounded up, since a partly covered block is stored whole: a width of 5 takes 2 blocks.
  const std::size_t blocks_x = (width + 3) / 4;
  const std::size_t blocks_y = (height + 3) / 4;
  const std::size_t block_bytes = kind == kBc1 ? 8 : 16;
  const std::size_t need =
      kind == kUncompressed ? std::size_t{width} * height * (bits / 8) : blocks_x * blocks_y * block_bytes;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  // The one length check for the pixel data: the loops below index `data` without testing again,
  // so `need` must cover everything they read.
  if (data.size() < need) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  if (kind == kUncompressed) {
    const bool luminance = flags & 0x20000;
    // Without the alpha flag the mask is 0, and every pixel comes out opaque through the `absent`
    // value of 255.
    const Mask r(le32(h + 92)), g(le32(h + 96)), b(le32(h + 100)), a((flags & 0x1) ? le32(h + 104) : 0);
    const std::size_t step = bits / 8;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
      std::uint32_t v = 0;
      std::memcpy(&v, data.data() + i * step, step);
      std::uint8_t* out = image.pixels.data() + i * 4;
      out[0] = r.get(v, 0);
      out[1] = luminance ? out[0] : g.get(v, 0);
      out[2] = luminance ? out[0] : b.get(v, 0);
      out[3] = a.get(v, 255);
    }
    return image;
  }
  std::uint8_t block[16][4];
  for (std::size_t by = 0; by < blocks_y; ++by) {
    for (std::size_t bx = 0; bx < blocks_x; ++bx) {
      const std::uint8_t* src = data.data() + (by * blocks_x + bx) * block_bytes;
      if (kind == kBc1) {
        colour_block(src, false, block);
      } else {
        // The alpha half comes first, the colours 8 bytes in. colour_block sets an alpha for every
        // pixel, so the real alphas must be written after it.
        colour_block(src + 8, true, block);
        if (kind == kBc2) {
          // Four bits a pixel, low half of the byte first; times 17 spreads 0 to 15 over 0 to 255.
          for (int i = 0; i < 16; ++i)
            block[i][3] = static_cast<std::uint8_t>(((src[i / 2] >> (4 * (i % 2))) & 15) * 17);
        } else {
          const unsigned a0 = src[0], a1 = src[1];
          unsigned alphas[8] = {a0, a1};
          // As with the colours, the order of the ends selects the mode. 200 and 60 give six steps
          // between them, the first (6 * 200 + 60) / 7 = 180. 60 and 200 give four, the first (4 *
          // 60 + 200) / 5 = 88, and then 0 and 255.
          if (a0 > a1) {
            for (unsigned i = 1; i < 7; ++i)
              alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
          } else {
            for (unsigned i = 1; i < 5; ++i)
              alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            alphas[6] = 0;
            alphas[7] = 255;
          }
          // Sixteen 3-bit indices fill 48 bits, so each byte is widened before a shift that
          // reaches 40.
          std::uint64_t indices = 0;
          for (int i = 0; i < 6; ++i)
            indices |= std::uint64_t{src[2 + i]} << (8 * i);
          for (int i = 0; i < 16; ++i)
            block[i][3] = static_cast<std::uint8_t>(alphas[(indices >> (3 * i)) & 7]);
        }
      }
      for (int i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks on the right and bottom edges can reach past the image; at width 5 the second
        // block keeps only its first column.
        if (x < width && y < height) std::memcpy(image.pixels.data() + (y * width + x) * 4, block[i], 4);
      }
    }
  }
  return image;
}

}  // namespace corvenzo::untrusted_media::detail
