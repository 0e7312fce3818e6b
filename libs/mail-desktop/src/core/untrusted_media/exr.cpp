// OpenEXR through its RGBA interface over memory: the first part, scanline or tiled, read in bands of rows so
// the half-float buffer stays small, clamped to 8 bits.
#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfTileDescriptionAttribute.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "decoders.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes bytes) : Imf::IStream("image"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::size_t>(n) > bytes_.size() - at_) throw std::runtime_error("truncated");
    std::memcpy(c, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return at_ < bytes_.size();
  }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t pos) override {
    if (pos > bytes_.size()) throw std::runtime_error("seek past end");
    at_ = static_cast<std::size_t>(pos);
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

constexpr int kBandRows = 64;

std::uint8_t to_8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// What the library would allocate for, read from the header's own bytes.
struct HeaderFacts {
  std::int64_t width = 0, height = 0;
  bool tiled = false;
  std::uint64_t tile_x = 0, tile_y = 0;
  int compression = 0;
  std::uint64_t pixel_bytes = 0;  // over every channel, before subsampling
};

// Reads a zero-terminated name of at most `most` bytes at `at`; false when there is none.
bool read_name(Bytes b, std::size_t& at, std::size_t most, std::string_view& name) {
  const std::size_t end = std::min(b.size(), at + most + 1);
  for (std::size_t i = at; i < end; ++i)
    if (b[i] == 0) {
      name = std::string_view(reinterpret_cast<const char*>(b.data() + at), i - at);
      at = i + 1;
      return true;
    }
  return false;
}

// The library sizes its buffers by what the header declares (an attribute's length, the chunk table, a
// tile's or a chunk's pixels) and allocates before it finds the file shorter. Walking the header first
// refuses every declared size the file cannot hold, and every buffer past the decoder's allocation limit,
// before the library sees a byte.
bool header_fits(Bytes b) {
  if (b.size() < 8 || le32(b.data()) != 20000630u) return false;
  const std::uint32_t version = le32(b.data() + 4);
  const bool long_names = version & 0x400, multipart = version & 0x1000;
  const std::size_t name_most = long_names ? 255 : 31;
  std::size_t at = 8;
  HeaderFacts first;
  bool have_window = false;
  std::uint64_t declared_chunks = 0;
  for (int part = 0;; ++part) {
    HeaderFacts facts;
    facts.tiled = (version & 0x200) != 0;
    for (;;) {
      std::string_view name, type;
      if (!read_name(b, at, name_most, name)) return false;
      if (name.empty()) break;
      if (!read_name(b, at, name_most, type) || b.size() - at < 4) return false;
      const std::uint32_t size = le32(b.data() + at);
      at += 4;
      if (size > b.size() - at) return false;
      const std::uint8_t* v = b.data() + at;
      if (part == 0) {
        if (name == "dataWindow" && type == "box2i" && size == 16) {
          facts.width =
              std::int64_t{static_cast<std::int32_t>(le32(v + 8))} - static_cast<std::int32_t>(le32(v)) + 1;
          facts.height = std::int64_t{static_cast<std::int32_t>(le32(v + 12))} -
                         static_cast<std::int32_t>(le32(v + 4)) + 1;
          have_window = true;
        } else if (name == "compression" && size == 1) {
          facts.compression = v[0];
        } else if (name == "tiles" && type == "tiledesc" && size >= 8) {
          facts.tiled = facts.tiled || multipart;  // a single part says so in the version field
          facts.tile_x = le32(v), facts.tile_y = le32(v + 4);
        } else if (name == "channels" && type == "chlist") {
          // Each channel: its name, then pixel type, linearity and reserved bytes, and two samplings.
          std::size_t c = at;
          const std::size_t end = at + size;
          std::string_view channel;
          while (c < end && b[c] != 0) {
            if (!read_name(b.first(end), c, name_most, channel) || end - c < 16) return false;
            facts.pixel_bytes += le32(b.data() + c) == 1 ? 2 : 4;
            c += 16;
          }
        }
      }
      if (name == "chunkCount" && size == 4) declared_chunks += le32(v);
      at += size;
    }
    if (part == 0) first = facts;
    if (!multipart || at >= b.size() || b[at] == 0) break;
  }
  if (multipart) ++at;  // the empty header that ends the list
  if (!have_window || at > b.size()) return false;
  if (first.width <= 0 || first.height <= 0 ||
      !header_within_limits(static_cast<std::uint64_t>(first.width),
                            static_cast<std::uint64_t>(first.height)))
    return false;
  const std::uint64_t width = static_cast<std::uint64_t>(first.width);
  const std::uint64_t height = static_cast<std::uint64_t>(first.height);
  // Every chunk of the full-resolution level has an offset and a chunk header of its own in the file.
  std::uint64_t chunks = 0, chunk_pixels = 0, least_chunk_bytes = 0;
  if (first.tiled) {
    if (first.tile_x == 0 || first.tile_y == 0 || first.tile_x > kMaxSide || first.tile_y > kMaxSide)
      return false;
    chunks = ((width + first.tile_x - 1) / first.tile_x) * ((height + first.tile_y - 1) / first.tile_y);
    chunk_pixels = first.tile_x * first.tile_y;
    least_chunk_bytes = 8 + 20;
  } else {
    static constexpr std::uint64_t kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    const std::uint64_t lines =
        first.compression >= 0 && first.compression < 10 ? kLinesPerChunk[first.compression] : 256;
    chunks = (height + lines - 1) / lines;
    chunk_pixels = width * 256;  // the library's line buffers hold up to 256 rows
    least_chunk_bytes = 8 + 8;
  }
  const std::uint64_t rest = b.size() - at;
  if (chunks > rest / least_chunk_bytes || declared_chunks > rest / 8) return false;
  // The library buffers whole chunks of every channel, twice over at most; this decoder a band of RGBA.
  return first.pixel_bytes * chunk_pixels * 2 + width * kBandRows * sizeof(Imf::Rgba) <=
         kMaxDecoderAllocation;
}

}  // namespace

std::optional<RgbaImage> decode_exr(Bytes bytes, PixelBudget& budget) {
  static std::once_flag limits;
  // The library refuses headers beyond these before it allocates for them.
  std::call_once(limits, [] {
    Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
    Imf::Header::setMaxTileSize(kMaxSide, kMaxSide);
  });
  if (!header_fits(bytes)) return std::nullopt;
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 0);  // no worker threads: decodes run on the caller's thread
    const Imath::Box2i window = file.dataWindow();
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0 ||
        !header_within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
      return std::nullopt;
    if (!budget.charge(static_cast<std::uint64_t>(width * height))) return std::nullopt;
    std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * kBandRows);
    // The image is made once the first band has decoded: a damaged file mostly fails there, before its
    // pixels are ever allocated.
    RgbaImage image;
    for (std::int64_t y0 = 0; y0 < height; y0 += kBandRows) {
      const std::int64_t rows = std::min<std::int64_t>(kBandRows, height - y0);
      // The frame buffer is addressed in data-window coordinates.
      const std::intptr_t origin = reinterpret_cast<std::intptr_t>(band.data()) -
                                   static_cast<std::intptr_t>((window.min.x + (window.min.y + y0) * width) *
                                                              static_cast<std::int64_t>(sizeof(Imf::Rgba)));
      file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, static_cast<std::size_t>(width));
      file.readPixels(static_cast<int>(window.min.y + y0), static_cast<int>(window.min.y + y0 + rows - 1));
      if (y0 == 0) image = blank_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y0 * width) * 4;
      for (std::int64_t i = 0; i < rows * width; ++i, out += 4) {
        const Imf::Rgba& px = band[static_cast<std::size_t>(i)];
        out[0] = to_8(px.r), out[1] = to_8(px.g), out[2] = to_8(px.b), out[3] = to_8(px.a);
      }
    }
    return image;
  } catch (...) {
    return std::nullopt;  // the library reports every fault by exception
  }
}

}  // namespace corvenzo::untrusted_media::detail
