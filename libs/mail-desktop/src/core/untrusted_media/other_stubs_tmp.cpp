/*
 * Returns no image for these four formats, reading no bytes and charging no budget, so
 * raster_with_budget yields nothing.
 */
#include "decoders.hpp"
namespace corvenzo::untrusted_media::detail {
std::optional<RgbaImage> decode_tiff(Bytes, PixelBudget&) { return std::nullopt; }
std::optional<RgbaImage> decode_exr(Bytes, PixelBudget&) { return std::nullopt; }
std::optional<RgbaImage> decode_hdr(Bytes, PixelBudget&) { return std::nullopt; }
std::optional<RgbaImage> decode_dds(Bytes, PixelBudget&) { return std::nullopt; }
}
