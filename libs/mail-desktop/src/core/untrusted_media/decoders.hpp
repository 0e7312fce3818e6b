#pragma once
// The format decoders behind raster_with_budget. Each reads its header, checks the side and pixel limits,
// charges the budget before any pixel memory exists, then decodes to 8-bit straight RGBA.
#include <corvenzo/untrusted_media/untrusted_media.hpp>

#include <cstdint>
#include <optional>
#include <span>

#include "exr_library.hpp"
#include "image_libraries.hpp"

namespace corvenzo::untrusted_media::detail {

using Bytes = std::span<const std::uint8_t>;

// The side and pixel limits of every raster header; width and height must both be at least 1.
inline bool header_within_limits(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// A fresh image of the given size, all transparent black.
inline RgbaImage blank_image(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(std::size_t{width} * height * 4, 0);
  return image;
}

// Straight alpha from premultiplied: c * 255 / a plus one half, truncated, at most 255.
inline void unpremultiply(std::uint8_t* px) {
  const unsigned a = px[3];
  if (a == 255) return;
  if (a == 0) {
    px[0] = px[1] = px[2] = 0;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    const unsigned v = (px[i] * 255u * 2u + a) / (2u * a);
    px[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}

std::optional<RgbaImage> decode_png(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_jpeg(Bytes bytes, PixelBudget& budget);
// decode_jpeg through the given libjpeg; none (it could not be loaded): no image, nothing charged.
std::optional<RgbaImage> decode_jpeg_with(const JpegLibrary* library, Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_gif(Bytes bytes, PixelBudget& budget);
// decode_gif through the given giflib; none (it could not be loaded): no image, nothing charged.
std::optional<RgbaImage> decode_gif_with(const GifLibrary* library, Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_webp(Bytes bytes, PixelBudget& budget);
// decode_webp through the given libwebp; none (it could not be loaded): no image, nothing charged.
std::optional<RgbaImage> decode_webp_with(const WebpLibrary* library, Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_bmp(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_ico(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_pnm(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_qoi(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_farbfeld(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_tiff(Bytes bytes, PixelBudget& budget);
// decode_tiff through the given libtiff; none (it could not be loaded): no image, nothing charged.
std::optional<RgbaImage> decode_tiff_with(const TiffLibrary* library, Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_exr(Bytes bytes, PixelBudget& budget);
// decode_exr through the given OpenEXR module; none (it could not be loaded): no image.
std::optional<RgbaImage> decode_exr_with(const ExrLibrary* library, Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_hdr(Bytes bytes, PixelBudget& budget);
std::optional<RgbaImage> decode_dds(Bytes bytes, PixelBudget& budget);

// A BMP bitmap without its file header, as ICO entries hold it (height doubled, AND mask after the pixels).
std::optional<RgbaImage> decode_ico_dib(Bytes bytes, PixelBudget& budget);

}  // namespace corvenzo::untrusted_media::detail
