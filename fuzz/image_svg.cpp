// The SVG path on arbitrary bytes, seeded with small SVG documents: it must never crash, and an image it
// returns must fit the side limit it was given and have been charged to the budget.
#include <corvenzo/untrusted_media/untrusted_media.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvenzo::untrusted_media;
  // A small side keeps each render cheap; the limits are what is under test, not the drawing.
  constexpr std::uint32_t kSide = 64;
  PixelBudget budget;
  const auto image = svg_with_budget({data, size}, kSide, budget);
  if (!image) return 0;
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (image->width == 0 || image->height == 0 || image->width > kSide || image->height > kSide) std::abort();
  if (image->pixels.size() != pixels * 4 || budget.remaining() > kMaxPixels - pixels) std::abort();
  return 0;
}
