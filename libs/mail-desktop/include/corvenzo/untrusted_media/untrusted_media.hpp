#pragma once
// Decoding of images that arrive with mail: bytes in, pixels out, within fixed byte, side, memory and pixel
// limits, every decode charged against a pixel budget shared by everyone decoding for one message body. Every
// failure is simply "no image". All functions are stateless and may run on any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvenzo::untrusted_media {

inline constexpr std::size_t kMaxEncodedBytes = 15'728'640;
inline constexpr std::size_t kMaxSvgBytes = 2'097'152;
inline constexpr std::uint32_t kMaxSide = 4096;
inline constexpr std::size_t kMaxDecoderAllocation = 67'108'864;
inline constexpr std::uint64_t kMaxPixels = 16'777'216;
inline constexpr std::size_t kMaxSvgNodes = 10'000;
inline constexpr std::size_t kMaxSvgVisits = 20'000;
inline constexpr std::size_t kMaxSvgDepth = 32;
inline constexpr std::uint32_t kMailSvgSide = 2048;
inline constexpr std::uint64_t kMaxSvgSurfacePixels = 67'108'864;

// Pixels that may still be decoded. Charges are never given back; the count never goes below 0.
class PixelBudget {
 public:
  explicit PixelBudget(std::uint64_t pixels = kMaxPixels) : remaining_(pixels) {}
  PixelBudget(const PixelBudget&) = delete;
  PixelBudget& operator=(const PixelBudget&) = delete;

  // True, and the count lowered by `pixels`, when at least that many remain.
  bool charge(std::uint64_t pixels);
  std::uint64_t remaining() const { return remaining_.load(std::memory_order_relaxed); }
  // Every later charge of a non-empty image fails.
  void exhaust() { remaining_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> remaining_;
};
using SharedPixelBudget = std::shared_ptr<PixelBudget>;

// 8 bits per channel, R G B A, straight alpha, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class DeclaredFormat { Png, Jpeg, WebP, Gif, Svg, Bmp, Tiff, Ico, Pnm };

// Exact, lower-case media type names only.
std::optional<DeclaredFormat> format_for_media_type(std::string_view media_type);

// The decoded image the painter draws: premultiplied pixels as 32-bit words 0xAARRGGBB in native byte order
// (the painter's ARGB32 premultiplied layout), and an identity derived from the pixels, so equal images share
// one cache entry. These are exactly the pixels a PNG encoding of the straight RGBA image would show once
// decoded again and premultiplied, so no PNG is made.
struct MailImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint64_t identity = 0;
};

std::shared_ptr<const MailImage> mail_image_with_budget(DeclaredFormat format,
                                                        std::span<const std::uint8_t> bytes,
                                                        PixelBudget& budget);
std::optional<RgbaImage> raster_with_budget(std::span<const std::uint8_t> bytes, PixelBudget& budget);
std::optional<RgbaImage> svg_with_budget(std::span<const std::uint8_t> bytes, std::uint32_t side_limit,
                                         PixelBudget& budget);
// SVG with a private budget of kMaxPixels for this call alone.
std::optional<RgbaImage> svg(std::span<const std::uint8_t> bytes, std::uint32_t side_limit);

// A parsed and prepared SVG document (XML tree plus the renderer's handle); see svg_with_budget.
class SvgTree;
// Whether the canvas of width x height plus the estimated offscreen layers fit kMaxSvgSurfacePixels.
bool svg_surfaces_within_budget(const SvgTree& tree, std::uint32_t width, std::uint32_t height, double scale);

// 8-bit RGBA as a PNG file with the encoder's default settings; none on an encoder error.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace corvenzo::untrusted_media
