// BMP (every header version, bit fields, RLE4 and RLE8, top-down) and ICO (the largest entry; PNG entries go
// through the PNG decoder).
#include <array>
#include <bit>
#include <cstring>

#include "decoders.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// Neither reader checks bounds, so callers must make sure that two or four bytes are there.
std::uint32_t le16(const std::uint8_t* p) {
  return p[0] | p[1] << 8;
}
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // Derives the shift and width from the mask: 0x03e0 gives shift 5 and 5 bits. A ten-bit mask
  // such as 0x3ff00000 starts as shift 20 and becomes shift 22 with 8 bits, dropping the two
  // lowest.
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      bits = std::popcount(m);
      if (bits > 8) shift += bits - 8, bits = 8;  // keep the top 8 bits
    }
  }
  std::uint8_t get(std::uint32_t v, std::uint8_t absent) const {
    // A zero mask must leave here, since max would be 0 and the division below would fail.
    if (!mask) return absent;
    const std::uint32_t raw = ((v & mask) >> shift) & ((1u << bits) - 1);
    const std::uint32_t max = (1u << bits) - 1;
    // Scales with rounding, so that full scale maps to 255: for a 5-bit channel 31 gives 255 and
    // 16 gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((raw * 255 + max / 2) / max);
  }
};

// What read_dib learned from the header, for the pixel decoders to use. Depths up to 8 bits go
// through the palette, deeper ones through the four channels.
struct Dib {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // of the pixels (ICO: half the stored height)
  bool top_down = false;
  std::uint32_t bpp = 0;
  std::uint32_t compression = kRgb;
  Channel red, green, blue, alpha;
  std::vector<std::array<std::uint8_t, 4>> palette;
  // Can be smaller than palette.size(), which is padded to the full depth; decode_dib needs the
  // stored number to find where an icon's pixels begin.
  std::uint32_t palette_count = 0;  // entries stored in the file
};

// Reads the bitmap header at `p` (the DIB header start) and the palette; `pixels_at` is the offset of the
// pixel data within `all`, or 0 when the pixels follow the palette directly (ICO).
std::optional<Dib> read_dib(Bytes all, std::size_t at, bool ico) {
  // Twelve bytes are the smallest header. This check also keeps the subtraction in the next size
  // test from wrapping.
  if (all.size() < at + 12) return std::nullopt;
  const std::uint8_t* p = all.data() + at;
  const std::uint32_t size = le32(p);
  if (size < 12 || all.size() - at < size) return std::nullopt;
  Dib dib;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t palette_entry = 4;
  std::uint32_t colors_used = 0;
  if (size == 12) {  // the OS/2 core header
    width = le16(p + 4);
    height = static_cast<std::int16_t>(le16(p + 6));
    dib.bpp = le16(p + 10);
    palette_entry = 3;
  } else {
    // The depth field ends at byte 16, so a shorter header cannot hold it. The later fields are
    // likewise read only if the header is long enough, and otherwise keep their defaults.
    if (size < 16) return std::nullopt;
    width = static_cast<std::int32_t>(le32(p + 4));
    height = static_cast<std::int32_t>(le32(p + 8));
    dib.bpp = le16(p + 14);
    if (size >= 20) dib.compression = le32(p + 16);
    if (size >= 36) colors_used = le32(p + 32);
  }
  if (height < 0) {
    dib.top_down = true;
    // The 64-bit type matters here: negating the lowest 32-bit value would overflow in 32 bits.
    height = -height;
  }
  if (ico) height /= 2;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  dib.width = static_cast<std::uint32_t>(width);
  dib.height = static_cast<std::uint32_t>(height);
  // Marks where the palette starts; separate bit masks after the header push it further.
  std::size_t after = at + size;
  switch (dib.compression) {
    case kRgb:
      if (dib.bpp == 16) {
        dib.red = Channel(0x7c00), dib.green = Channel(0x03e0), dib.blue = Channel(0x001f);
      } else if (dib.bpp == 24 || dib.bpp == 32) {
        dib.red = Channel(0xff0000), dib.green = Channel(0xff00), dib.blue = Channel(0xff);
        // 32-bit icons carry alpha in the fourth byte; plain 32-bit bitmaps leave it unused.
        if (ico && dib.bpp == 32) dib.alpha = Channel(0xff000000u);
      } else if (dib.bpp != 1 && dib.bpp != 2 && dib.bpp != 4 && dib.bpp != 8) {
        return std::nullopt;
      }
      break;
    case kRle8:
      // decode_rle counts its rows from the bottom, so a top-down image is refused, as is a depth
      // that does not match the compression.
      if (dib.bpp != 8 || dib.top_down) return std::nullopt;
      break;
    case kRle4:
      if (dib.bpp != 4 || dib.top_down) return std::nullopt;
      break;
    case kBitFields:
    case kAlphaBitFields: {
      if (dib.bpp != 16 && dib.bpp != 32) return std::nullopt;
      // Version 1 headers keep the masks after the header; later versions inside it.
      const std::size_t masks = dib.compression == kAlphaBitFields ? 4 : 3;
      // Offset 40 suits both layouts, being the end of a 40-byte header and the place of the masks
      // inside a longer one. The three colour masks end at byte 52, hence the lower limit for
      // longer headers.
      std::size_t mask_at = at + 40;
      if (size == 40) {
        if (all.size() < after + masks * 4) return std::nullopt;
        after += masks * 4;
      } else if (size < 52) {
        return std::nullopt;
      }
      const std::uint8_t* m = all.data() + mask_at;
      dib.red = Channel(le32(m)), dib.green = Channel(le32(m + 4)), dib.blue = Channel(le32(m + 8));
      if (masks == 4 || size >= 56) dib.alpha = Channel(le32(m + 12));
      break;
    }
    default:
      return std::nullopt;
  }
  if (dib.bpp <= 8) {
    const std::uint32_t max_colors = 1u << dib.bpp;
    // Zero means a full palette, and too large a number is cut to the same: at 4 bits both 0 and
    // 300 give 16.
    std::uint32_t count = colors_used == 0 || colors_used > max_colors ? max_colors : colors_used;
    // A palette cut short by the end of the data is accepted with the whole entries that fit, as
    // long as there is at least one.
    if (all.size() - after < count * palette_entry) {
      count = static_cast<std::uint32_t>((all.size() - after) / palette_entry);
      if (count == 0) return std::nullopt;
    }
    // Padding with opaque black up to the full depth means that an index read by decode_rows
    // always has an entry.
    dib.palette.resize(max_colors, {0, 0, 0, 255});
    dib.palette_count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = all.data() + after + i * palette_entry;
      dib.palette[i] = {e[2], e[1], e[0], 255};
    }
  }
  return dib;
}

// Runs through byte pairs: a nonzero first byte repeats a colour, a zero one introduces a command.
// Pixels that a delta or an early end of line skips stay transparent black, as blank_image left
// them. False means corrupt or incomplete data.
bool decode_rle(const Dib& dib, Bytes data, RgbaImage& image) {
  std::size_t i = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;  // counted from the bottom row
  auto put = [&](std::uint32_t index) {
    if (x >= dib.width || y >= dib.height) return false;  // a run past the image is corrupt
    std::uint8_t* p = image.pixels.data() + (std::size_t{dib.height - 1 - y} * dib.width + x) * 4;
    std::memcpy(p, dib.palette[index % dib.palette.size()].data(), 4);
    ++x;
    return true;
  };
  const bool four = dib.compression == kRle4;
  while (i + 1 < data.size()) {
    const std::uint8_t count = data[i];
    const std::uint8_t value = data[i + 1];
    i += 2;
    if (count > 0) {
      // In RLE4 the two nibbles alternate, high one first: count 3 with value 0x5a writes 5, 10,
      // 5.
      for (unsigned k = 0; k < count; ++k)
        if (!put(four ? (k % 2 == 0 ? value >> 4 : value & 15) : value)) return false;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (i + 1 >= data.size()) return false;
      x += data[i];
      y += data[i + 1];
      i += 2;
      // Landing exactly on the edge is allowed, because an end marker may follow; put() refuses
      // any pixel written there.
      if (x > dib.width || y > dib.height) return false;
    } else {  // absolute run of `value` pixels, padded to 16 bits
      const std::size_t bytes = four ? (value + 1u) / 2 : value;
      if (data.size() - i < bytes) return false;
      for (unsigned k = 0; k < value; ++k) {
        const std::uint8_t b = data[i + (four ? k / 2 : k)];
        if (!put(four ? (k % 2 == 0 ? b >> 4 : b & 15) : b)) return false;
      }
      // Rounds up to an even length: five RLE4 pixels take 3 bytes and advance by 4. This may step
      // one past the end of the data, which the loop condition tolerates.
      i += (bytes + 1) & ~std::size_t{1};
    }
  }
  return y >= dib.height;  // data ran out before the end marker: only fine once every row was written
}

bool decode_rows(const Dib& dib, Bytes data, RgbaImage& image) {
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, which makes 16 bytes.
  const std::size_t stride = ((std::size_t{dib.width} * dib.bpp + 31) / 32) * 4;
  // Dividing avoids the overflow that stride times height could cause; the stride is not zero
  // because the width is at least 1.
  if (data.size() / stride < dib.height) return false;
  for (std::uint32_t row = 0; row < dib.height; ++row) {
    const std::uint8_t* src = data.data() + std::size_t{row} * stride;
    const std::uint32_t y = dib.top_down ? row : dib.height - 1 - row;
    std::uint8_t* out = image.pixels.data() + std::size_t{y} * dib.width * 4;
    for (std::uint32_t x = 0; x < dib.width; ++x, out += 4) {
      if (dib.bpp <= 8) {
        const std::size_t bit = std::size_t{x} * dib.bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 is shifted by 4 and
        // pixel 1 by 0; at 1 bit, pixel 10 comes from byte 1, shifted by 5.
        const unsigned index = (src[bit / 8] >> (8 - dib.bpp - bit % 8)) & ((1u << dib.bpp) - 1);
        std::memcpy(out, dib.palette[index].data(), 4);
        continue;
      }
      std::uint32_t v = 0;
      if (dib.bpp == 16)
        v = le16(src + x * 2);
      else if (dib.bpp == 24)
        v = src[x * 3] | src[x * 3 + 1] << 8 | src[x * 3 + 2] << 16;
      else
        v = le32(src + x * 4);
      out[0] = dib.red.get(v, 0);
      out[1] = dib.green.get(v, 0);
      out[2] = dib.blue.get(v, 0);
      out[3] = dib.alpha.get(v, 255);
    }
  }
  return true;
}

// Common path for both containers. For an icon the pixels_at argument is ignored and worked out
// from the header instead.
std::optional<RgbaImage> decode_dib(Bytes all, std::size_t header_at, std::size_t pixels_at, bool ico,
                                    PixelBudget& budget) {
  auto dib = read_dib(all, header_at, ico);
  if (!dib || !header_within_limits(dib->width, dib->height)) return std::nullopt;
  if (ico) {
    const std::uint32_t size = le32(all.data() + header_at);
    // Masks count separately only after a 40-byte header; longer headers include them in their
    // size. With 16 palette entries and no masks, such a header puts the pixels at 40 + 64 = 104.
    std::size_t masks = 0;
    if (size == 40 && (dib->compression == kBitFields || dib->compression == kAlphaBitFields))
      masks = dib->compression == kAlphaBitFields ? 16 : 12;
    pixels_at = header_at + size + masks + std::size_t{dib->palette_count} * 4;
  }
  if (pixels_at > all.size()) return std::nullopt;
  if (!budget.charge(std::uint64_t{dib->width} * dib->height)) return std::nullopt;
  RgbaImage image = blank_image(dib->width, dib->height);
  const Bytes data = all.subspan(pixels_at);
  const bool rle = dib->compression == kRle4 || dib->compression == kRle8;
  if (!(rle ? decode_rle(*dib, data, image) : decode_rows(*dib, data, image))) return std::nullopt;
  // 32-bit icons are left out because they bring their own alpha, and RLE ones because their
  // colour data has no fixed length from which to find the mask.
  if (ico && dib->bpp < 32 && !rle) {
    // The AND mask follows the colour rows: one bit per pixel, 1 meaning transparent.
    const std::size_t stride = ((std::size_t{dib->width} * dib->bpp + 31) / 32) * 4;
    const std::size_t mask_stride = ((std::size_t{dib->width} + 31) / 32) * 4;
    const std::size_t mask_at = stride * dib->height;
    // A missing or short mask is no error; the image then keeps the alpha it has.
    if (data.size() >= mask_at && (data.size() - mask_at) / mask_stride >= dib->height) {
      for (std::uint32_t row = 0; row < dib->height; ++row) {
        const std::uint8_t* m = data.data() + mask_at + std::size_t{row} * mask_stride;
        const std::uint32_t y = dib->height - 1 - row;
        for (std::uint32_t x = 0; x < dib->width; ++x)
          if (m[x / 8] >> (7 - x % 8) & 1) image.pixels[(std::size_t{y} * dib->width + x) * 4 + 3] = 0;
      }
    }
  }
  return image;
}

}  // namespace

std::optional<RgbaImage> decode_bmp(Bytes bytes, PixelBudget& budget) {
  if (bytes.size() < 14) return std::nullopt;
  // The file header takes 14 bytes and stores the offset of the pixels at byte 10.
  return decode_dib(bytes, 14, le32(bytes.data() + 10), false, budget);
}

std::optional<RgbaImage> decode_ico_dib(Bytes bytes, PixelBudget& budget) {
  return decode_dib(bytes, 0, 0, true, budget);
}

std::optional<RgbaImage> decode_ico(Bytes bytes, PixelBudget& budget) {
  if (bytes.size() < 6) return std::nullopt;
  const std::uint32_t count = le16(bytes.data() + 4);
  // The directory has a 6-byte head and 16 bytes per entry, all of which must be present before
  // the loop reads them.
  if (count == 0 || (bytes.size() - 6) / 16 < count) return std::nullopt;
  // The largest entry; on a tie the deeper colour, then the first.
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  std::uint32_t best_bpp = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 6 + i * 16;
    // A side of 256 does not fit in a byte and is stored as 0. These sizes only rank the entries;
    // the decoded dimensions come from the chosen entry itself.
    const std::uint64_t w = e[0] ? e[0] : 256;
    const std::uint64_t h = e[1] ? e[1] : 256;
    const std::uint32_t bpp = le16(e + 6);
    if (i == 0 || w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
      best = i;
      best_area = w * h;
      best_bpp = bpp;
    }
  }
  const std::uint8_t* e = bytes.data() + 6 + best * 16;
  const std::uint32_t size = le32(e + 8);
  const std::uint32_t offset = le32(e + 12);
  // Checking the offset first keeps the subtraction from wrapping, and the minimum of 8 bytes
  // covers the signature comparison below.
  if (offset > bytes.size() || bytes.size() - offset < size || size < 8) return std::nullopt;
  const Bytes entry = bytes.subspan(offset, size);
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(entry.data(), kPng, 8) == 0) return decode_png(entry, budget);
  return decode_ico_dib(entry, budget);
}

}  // namespace corvenzo::untrusted_media::detail
