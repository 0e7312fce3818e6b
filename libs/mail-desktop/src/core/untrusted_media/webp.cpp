// libwebp: the features first, then a still image straight into our buffer, or an animation's first frame at
// the canvas size. No frame after the first is read.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "decoders.hpp"
#include "image_libraries.hpp"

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

std::optional<RgbaImage> decode_webp_with(const WebpLibrary* library, Bytes bytes, PixelBudget& budget) {
  if (!library) return std::nullopt;
  const WebpLibrary& webp = *library;
  // libwebp's inline wrappers (WebPGetFeatures, WebPDemux, WebPAnimDecoderOptionsInit, WebPAnimDecoderNew)
  // spelled out: they name the versioned functions themselves.
  WebPBitstreamFeatures features;
  if (webp.WebPGetFeaturesInternal(bytes.data(), bytes.size(), &features, WEBP_DECODER_ABI_VERSION) !=
      VP8_STATUS_OK)
    return std::nullopt;
  if (!features.has_animation) {
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (features.width <= 0 || features.height <= 0 || !header_within_limits(width, height))
      return std::nullopt;
    if (decoder_allocation(width, height, features.format == 2, false) > kMaxDecoderAllocation)
      return std::nullopt;
    if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
    RgbaImage image = blank_image(width, height);
    if (!webp.WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                                 static_cast<int>(width * 4)))
      return std::nullopt;
    return image;
  }
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!webp.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // The demuxer reads the container's chunk headers, not the frames.
  WebPDemuxer* demux = webp.WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
  if (!demux) return std::nullopt;
  const std::uint32_t width = webp.WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = webp.WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  webp.WebPDemuxDelete(demux);
  if (!header_within_limits(width, height)) return std::nullopt;
  if (decoder_allocation(width, height, true, true) > kMaxDecoderAllocation) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  WebPAnimDecoder* decoder = webp.WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION);
  if (!decoder) return std::nullopt;
  struct Cleanup {
    const WebpLibrary& webp;
    WebPAnimDecoder* d;
    ~Cleanup() { webp.WebPAnimDecoderDelete(d); }
  } cleanup{webp, decoder};
  WebPAnimInfo info;
  if (!webp.WebPAnimDecoderGetInfo(decoder, &info) || info.canvas_width != width ||
      info.canvas_height != height)
    return std::nullopt;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!webp.WebPAnimDecoderGetNext(decoder, &frame, &timestamp) || !frame) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  std::memcpy(image.pixels.data(), frame, image.pixels.size());
  return image;
}

std::optional<RgbaImage> decode_webp(Bytes bytes, PixelBudget& budget) {
  return decode_webp_with(webp_library(), bytes, budget);
}

}  // namespace corvenzo::untrusted_media::detail
