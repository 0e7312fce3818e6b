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

}  // namespace

std::optional<RgbaImage> decode_exr(Bytes bytes, PixelBudget& budget) {
  static std::once_flag limits;
  // The library refuses headers beyond these before it allocates for them.
  std::call_once(limits, [] {
    Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
    Imf::Header::setMaxTileSize(kMaxSide, kMaxSide);
  });
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 0);  // no worker threads: decodes run on the caller's thread
    const Imath::Box2i window = file.dataWindow();
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0 ||
        !header_within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
      return std::nullopt;
    // The library buffers whole chunks (up to 256 rows, or a tile) of every channel.
    std::uint64_t pixel_bytes = 0;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it)
      pixel_bytes += it.channel().type == Imf::HALF ? 2 : 4;
    std::uint64_t chunk_pixels = static_cast<std::uint64_t>(width) * 256;
    if (file.header().hasTileDescription()) {
      const Imf::TileDescription& tile = file.header().tileDescription();
      chunk_pixels = std::uint64_t{tile.xSize} * tile.ySize;
    }
    if (pixel_bytes * chunk_pixels * 2 + static_cast<std::uint64_t>(width) * kBandRows * sizeof(Imf::Rgba) >
        kMaxDecoderAllocation)
      return std::nullopt;
    if (!budget.charge(static_cast<std::uint64_t>(width * height))) return std::nullopt;
    RgbaImage image = blank_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * kBandRows);
    for (std::int64_t y0 = 0; y0 < height; y0 += kBandRows) {
      const std::int64_t rows = std::min<std::int64_t>(kBandRows, height - y0);
      // The frame buffer is addressed in data-window coordinates.
      const std::intptr_t origin = reinterpret_cast<std::intptr_t>(band.data()) -
                                   static_cast<std::intptr_t>((window.min.x + (window.min.y + y0) * width) *
                                                              static_cast<std::int64_t>(sizeof(Imf::Rgba)));
      file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, static_cast<std::size_t>(width));
      file.readPixels(static_cast<int>(window.min.y + y0), static_cast<int>(window.min.y + y0 + rows - 1));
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
