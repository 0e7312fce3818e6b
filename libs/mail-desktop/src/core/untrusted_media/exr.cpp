// OpenEXR through its RGBA interface over memory: the first part, scanline or tiled, read in bands of rows so
// the half-float buffer stays small, clamped to 8 bits. The library itself is behind a module loaded on the
// first EXR image (exr_library.hpp); what it is handed is vetted here first.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "decoders.hpp"
#include "exr_library.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

constexpr int kBandRows = 64;
// The library's RGBA sample: four 16-bit floats.
constexpr std::uint64_t kRgbaHalfBytes = 8;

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
  return first.pixel_bytes * chunk_pixels * 2 + width * kBandRows * kRgbaHalfBytes <= kMaxDecoderAllocation;
}

}  // namespace

std::optional<RgbaImage> decode_exr_with(const ExrLibrary* library, Bytes bytes, PixelBudget& budget) {
  if (!library || !header_fits(bytes)) return std::nullopt;
  std::int32_t window[4];
  const std::unique_ptr<corvenzo_exr_file, void (*)(corvenzo_exr_file*)> file(
      library->open(bytes.data(), bytes.size(), static_cast<int>(kMaxSide), window), library->close);
  if (!file) return std::nullopt;
  const std::int64_t width = std::int64_t{window[2]} - window[0] + 1;
  const std::int64_t height = std::int64_t{window[3]} - window[1] + 1;
  if (width <= 0 || height <= 0 ||
      !header_within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::nullopt;
  if (!budget.charge(static_cast<std::uint64_t>(width * height))) return std::nullopt;
  // The image is made once the first band has decoded: a damaged file mostly fails there, before its
  // pixels are ever allocated.
  RgbaImage image;
  for (std::int64_t y0 = 0; y0 < height; y0 += kBandRows) {
    const std::int64_t rows = std::min<std::int64_t>(kBandRows, height - y0);
    if (!library->decode_band(file.get(), y0, rows)) return std::nullopt;
    if (y0 == 0) image = blank_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    library->copy_band(file.get(), image.pixels.data() + static_cast<std::size_t>(y0 * width) * 4);
  }
  return image;
}

std::optional<RgbaImage> decode_exr(Bytes bytes, PixelBudget& budget) {
  return decode_exr_with(exr_library(), bytes, budget);
}

}  // namespace corvenzo::untrusted_media::detail
