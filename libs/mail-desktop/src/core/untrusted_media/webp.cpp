// libwebp: the features first, then a still image straight into our buffer, or an animation's first frame at
// the canvas size. No frame after the first is read.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "decoders.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// libwebp takes no allocator, so its allocation is bounded from the header by what it is known to allocate:
// a lossless image keeps one 32-bit word per pixel plus 32 rows of cache; the animation decoder keeps the
// current and the previous canvas and decodes each frame into a buffer of its own (at most the canvas).
std::uint64_t decoder_allocation(std::uint64_t width, std::uint64_t height, bool lossless, bool animation) {
  if (animation) return width * height * 4 * 3;
  if (lossless) return (width * height + 32 * width) * 4;
  return width * 64 * 4;  // lossy: a few macroblock rows
}

}  // namespace

std::optional<RgbaImage> decode_webp(Bytes bytes, PixelBudget& budget) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (!features.has_animation) {
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (features.width <= 0 || features.height <= 0 || !header_within_limits(width, height))
      return std::nullopt;
    if (decoder_allocation(width, height, features.format == 2, false) > kMaxDecoderAllocation)
      return std::nullopt;
    if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
    RgbaImage image = blank_image(width, height);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                            static_cast<int>(width * 4)))
      return std::nullopt;
    return image;
  }
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The demuxer reads the container's chunk headers, not the frames.
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::nullopt;
  const std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  if (!header_within_limits(width, height)) return std::nullopt;
  if (decoder_allocation(width, height, true, true) > kMaxDecoderAllocation) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return std::nullopt;
  struct Cleanup {
    WebPAnimDecoder* d;
    ~Cleanup() { WebPAnimDecoderDelete(d); }
  } cleanup{decoder};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder, &info) || info.canvas_width != width || info.canvas_height != height)
    return std::nullopt;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder, &frame, &timestamp) || !frame) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  std::memcpy(image.pixels.data(), frame, image.pixels.size());
  return image;
}

}  // namespace corvenzo::untrusted_media::detail
