// PNM (P1 to P7), QOI and Farbfeld: small formats decoded by hand.
#include <cstring>
#include <string_view>

#include "decoders.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// Each byte is widened to unsigned before shifting; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool pnm_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Cursor over the file. at only moves forward and never passes the end, so bytes.size() - at is
// always the number of bytes left.
struct PnmReader {
  Bytes bytes;
  std::size_t at = 0;

  void skip_space_and_comments() {
    while (at < bytes.size()) {
      if (pnm_space(bytes[at])) {
        ++at;
      } else if (bytes[at] == '#') {
        // Stops on the line end without consuming it; the outer loop then skips it as white space.
        while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
          ++at;
      } else {
        break;
      }
    }
  }
  // Reads an unsigned decimal and leaves at on the first byte after the digits, which decode_pnm
  // relies on to find the single separator before binary samples. Fails when there is no digit or
  // the value exceeds 32 bits: 4294967295 passes, 4294967296 does not. Checking after each digit
  // keeps the 64-bit accumulator from overflowing.
  std::optional<std::uint32_t> number() {
    skip_space_and_comments();
    std::uint64_t v = 0;
    const std::size_t start = at;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      v = v * 10 + (bytes[at] - '0');
      if (v > 0xffffffffu) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  // The view points into the input and is empty only at the end of the data.
  std::string_view token() {
    skip_space_and_comments();
    const std::size_t start = at;
    while (at < bytes.size() && !pnm_space(bytes[at]))
      ++at;
    return {reinterpret_cast<const char*>(bytes.data()) + start, at - start};
  }
};

// Rounds to nearest by adding half of max: 1 of 2 gives (255 + 1) / 2 = 128. Values above max are
// clamped, and max must not be 0.
std::uint8_t scale_to_8(std::uint32_t v, std::uint32_t max) {
  if (v > max) v = max;
  return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
}

}  // namespace

// The caller must have checked that the second byte is '1' to '7'; it is read here without a
// length check. All kinds share the limit checks and end in one of three sample readers: bitmap,
// decimal text or binary.
std::optional<RgbaImage> decode_pnm(Bytes bytes, PixelBudget& budget) {
  const int kind = bytes[1] - '0';
  PnmReader r{bytes, 2};
  std::uint32_t width = 0, height = 0, max = 1, depth = 0;
  bool has_alpha = false;
  // P7 has named fields in any order, ended by ENDHDR. A repeated field overrides the earlier one,
  // an unknown one refuses the file, and the tuple type is read but does not affect decoding.
  if (kind == 7) {
    std::string_view tupl;
    bool w = false, h = false, d = false, m = false;
    while (true) {
      const std::string_view key = r.token();
      if (key.empty()) return std::nullopt;
      if (key == "ENDHDR") break;
      if (key == "TUPLTYPE") {
        tupl = r.token();
        continue;
      }
      const auto v = r.number();
      if (!v) return std::nullopt;
      if (key == "WIDTH")
        width = *v, w = true;
      else if (key == "HEIGHT")
        height = *v, h = true;
      else if (key == "DEPTH")
        depth = *v, d = true;
      else if (key == "MAXVAL")
        max = *v, m = true;
      else
        return std::nullopt;
    }
    // The flags tell a missing field from one given as zero. The depth bound also keeps writes
    // within sample[4].
    if (!w || !h || !d || !m || depth < 1 || depth > 4) return std::nullopt;
    if (r.at >= bytes.size() || bytes[r.at] != '\n') return std::nullopt;
    ++r.at;
    // Depth 2 is gray plus alpha and depth 4 is RGB plus alpha, so alpha is the last sample of a
    // pixel.
    has_alpha = depth == 2 || depth == 4;
    (void)tupl;
  } else {
    const auto w = r.number();
    const auto h = r.number();
    if (!w || !h) return std::nullopt;
    width = *w, height = *h;
    // P1 and P4 carry no maximum value.
    if (kind != 1 && kind != 4) {
      const auto m = r.number();
      if (!m) return std::nullopt;
      max = *m;
    }
    depth = kind == 3 || kind == 6 ? 3 : 1;
    if (kind >= 4) {  // binary: exactly one whitespace byte before the samples
      // Just one byte is skipped, since a first sample of 0x20 or 0x0a would otherwise be lost as
      // white space.
      if (r.at >= bytes.size() || !pnm_space(bytes[r.at])) return std::nullopt;
      ++r.at;
    }
  }
  // The lower bound prevents a division by zero in scale_to_8; the upper one keeps a binary sample
  // within two bytes.
  if (max < 1 || max > 65535) return std::nullopt;
  if (!header_within_limits(width, height)) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  const std::size_t pixels = std::size_t{width} * height;
  std::uint8_t* out = image.pixels.data();
  // Writes pixel i from its depth samples. Depths 1 and 2 repeat the gray value in all three
  // colors.
  auto store = [&](std::size_t i, const std::uint32_t* s) {
    std::uint8_t* p = out + i * 4;
    if (depth >= 3) {
      p[0] = scale_to_8(s[0], max), p[1] = scale_to_8(s[1], max), p[2] = scale_to_8(s[2], max);
    } else {
      p[0] = p[1] = p[2] = scale_to_8(s[0], max);
    }
    p[3] = has_alpha ? scale_to_8(s[depth - 1], max) : 255;
  };
  if (kind == 1 || kind == 4) {  // bitmaps: 1 is black
    // P4 rows are padded to whole bytes: a width of 10 takes 2 bytes per row. Dividing the bytes
    // left by the stride checks the length without a product that could overflow.
    const std::size_t stride = (width + 7) / 8;
    if (kind == 4 && (bytes.size() - r.at) / stride < height) return std::nullopt;
    for (std::size_t i = 0; i < pixels; ++i) {
      bool black = false;
      if (kind == 4) {
        const std::size_t x = i % width;
        // The leftmost pixel is the highest bit. For x = 10 this takes byte 1 of the row and
        // shifts right by 5.
        black = bytes[r.at + (i / width) * stride + x / 8] >> (7 - x % 8) & 1;
      } else {
        // P1 digits may stand side by side, as in 0110, so they are taken one character at a time;
        // number() would read them as a single value.
        r.skip_space_and_comments();
        if (r.at >= bytes.size() || (bytes[r.at] != '0' && bytes[r.at] != '1')) return std::nullopt;
        black = bytes[r.at++] == '1';
      }
      const std::uint8_t v = black ? 0 : 255;
      std::uint8_t* p = out + i * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
    return image;
  }
  std::uint32_t sample[4];
  if (kind == 2 || kind == 3) {
    for (std::size_t i = 0; i < pixels; ++i) {
      for (std::uint32_t c = 0; c < depth; ++c) {
        const auto v = r.number();
        if (!v) return std::nullopt;
        sample[c] = *v;
      }
      store(i, sample);
    }
    return image;
  }
  // Samples take two bytes, high byte first, once max exceeds 255. The length check below covers
  // the whole loop, which therefore reads src unchecked: at max 65535 and depth 3, each pixel
  // needs 6 bytes.
  const std::size_t sample_bytes = max > 255 ? 2 : 1;
  if ((bytes.size() - r.at) / (sample_bytes * depth) < pixels) return std::nullopt;
  const std::uint8_t* src = bytes.data() + r.at;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::uint32_t c = 0; c < depth; ++c, src += sample_bytes)
      sample[c] = sample_bytes == 2 ? (src[0] << 8 | src[1]) : src[0];
    store(i, sample);
  }
  return image;
}

// Each pass of the loop emits one pixel, from a pending run or from the next opcode. The 22-byte
// minimum is the header plus the end marker, so end cannot wrap or fall before the first opcode.
std::optional<RgbaImage> decode_qoi(Bytes bytes, PixelBudget& budget) {
  if (bytes.size() < 14 + 8) return std::nullopt;
  const std::uint32_t width = be32(bytes.data() + 4);
  const std::uint32_t height = be32(bytes.data() + 8);
  const std::uint8_t channels = bytes[12];
  // Channels and color space are validated but do not change decoding; the output is RGBA either
  // way.
  if ((channels != 3 && channels != 4) || bytes[13] > 1) return std::nullopt;
  if (!header_within_limits(width, height)) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  std::uint8_t index[64][4] = {};
  std::uint8_t px[4] = {0, 0, 0, 255};
  const std::size_t end = bytes.size() - 8;  // the stream ends with seven 0 bytes and a 1
  std::size_t at = 14;
  std::size_t run = 0;
  std::uint8_t* out = image.pixels.data();
  const std::size_t total = std::size_t{width} * height;
  for (std::size_t i = 0; i < total; ++i, out += 4) {
    if (run > 0) {
      --run;
    } else {
      if (at >= end) return std::nullopt;
      const std::uint8_t b = bytes[at++];
      // The two full-byte opcodes must be tested before the two-bit tags, because they share the
      // tag bits of a run.
      if (b == 0xfe) {
        if (end - at < 3) return std::nullopt;
        px[0] = bytes[at], px[1] = bytes[at + 1], px[2] = bytes[at + 2];
        at += 3;
      } else if (b == 0xff) {
        if (end - at < 4) return std::nullopt;
        std::memcpy(px, bytes.data() + at, 4);
        at += 4;
      } else if ((b >> 6) == 0) {
        // The tag bits are zero, so b is at most 63 and stays inside the table.
        std::memcpy(px, index[b], 4);
      } else if ((b >> 6) == 1) {
        // Each two-bit field holds a difference of -2 to 1, stored plus 2. The cast wraps modulo
        // 256, so 0 minus 2 becomes 254.
        px[0] = static_cast<std::uint8_t>(px[0] + ((b >> 4) & 3) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((b >> 2) & 3) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (b & 3) - 2);
      } else if ((b >> 6) == 2) {
        if (at >= end) return std::nullopt;
        const std::uint8_t b2 = bytes[at++];
        // The green difference, -32 to 31, is also the base for red and blue. Bytes 0xa5 0x9a give
        // green +5, red 5 - 8 + 9 = +6 and blue 5 - 8 + 10 = +7.
        const int dg = (b & 0x3f) - 32;
        px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + ((b2 >> 4) & 15));
        px[1] = static_cast<std::uint8_t>(px[1] + dg);
        px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (b2 & 15));
      } else {
        // The current pixel is emitted below in this pass, so run counts only the repeats after
        // it: 0xc5 sets 5 and yields 6 pixels. A run longer than the image is cut off by the loop.
        run = b & 0x3f;
      }
      // Later index opcodes look pixels up here, so the slot must follow the format's formula.
      // Opaque black lands in slot 2805 % 64 = 53.
      std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
    }
    std::memcpy(out, px, 4);
  }
  return image;
}

std::optional<RgbaImage> decode_farbfeld(Bytes bytes, PixelBudget& budget) {
  if (bytes.size() < 16) return std::nullopt;
  const std::uint32_t width = be32(bytes.data() + 8);
  const std::uint32_t height = be32(bytes.data() + 12);
  if (!header_within_limits(width, height)) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  // File and output both hold four samples per pixel in the same order, so sample i maps to output
  // byte i. The length check precedes the allocation and divides by the two bytes of a sample.
  const std::size_t samples = std::size_t{width} * height * 4;
  if ((bytes.size() - 16) / 2 < samples) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  const std::uint8_t* src = bytes.data() + 16;
  // Big-endian 16-bit samples are scaled with rounding: 0x8000 becomes 128.
  for (std::size_t i = 0; i < samples; ++i, src += 2)
    image.pixels[i] = scale_to_8(src[0] << 8 | src[1], 65535);
  return image;
}

}  // namespace corvenzo::untrusted_media::detail
