// The raster path on arbitrary bytes, seeded with OpenEXR files: it must never crash, and an image it returns
// must lie within the side limit, hold exactly its pixels and have been charged to the budget.
#include <corvenzo/untrusted_media/untrusted_media.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvenzo::untrusted_media;
  PixelBudget budget;
  const auto image = raster_with_budget({data, size}, budget);
  if (!image) return 0;
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (image->width == 0 || image->height == 0 || image->width > kMaxSide || image->height > kMaxSide)
    std::abort();
  if (image->pixels.size() != pixels * 4 || budget.remaining() > kMaxPixels - pixels) std::abort();
  return 0;
}
