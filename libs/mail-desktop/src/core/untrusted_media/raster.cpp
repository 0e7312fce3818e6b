/*
 * Picks a decoder from the leading bytes of an image, and turns the decoded RGBA into the
 * premultiplied form held by MailImage. Both entry points refuse oversized input first and pass
 * one PixelBudget down, so images decoded on the same budget share its allowance, across threads
 * too. The declared format matters only for SVG; raster data is recognized by content. Failures
 * come back as an empty result or a null pointer.
 */
#include <corvenzo/untrusted_media/untrusted_media.hpp>

#include <cstring>

#include "decoders.hpp"

namespace corvenzo::untrusted_media {

// Takes the whole amount or nothing. A failed exchange reloads current, so the check is repeated
// on the fresh value: with 100 left and two threads charging 60, one succeeds and the other sees
// 40 and is refused. Relaxed order is enough because the counter protects no other data.
bool PixelBudget::charge(std::uint64_t pixels) {
  std::uint64_t current = remaining_.load(std::memory_order_relaxed);
  while (true) {
    if (current < pixels) return false;
    if (remaining_.compare_exchange_weak(current, current - pixels, std::memory_order_relaxed)) return true;
  }
}

// The match is exact: upper case or a parameter after the type finds nothing.
std::optional<DeclaredFormat> format_for_media_type(std::string_view media_type) {
  static constexpr std::pair<std::string_view, DeclaredFormat> kTypes[] = {
      {"image/png", DeclaredFormat::Png},
      {"image/jpeg", DeclaredFormat::Jpeg},
      {"image/webp", DeclaredFormat::WebP},
      {"image/gif", DeclaredFormat::Gif},
      {"image/svg+xml", DeclaredFormat::Svg},
      {"image/bmp", DeclaredFormat::Bmp},
      {"image/tiff", DeclaredFormat::Tiff},
      {"image/ico", DeclaredFormat::Ico},
      {"image/x-portable-anymap", DeclaredFormat::Pnm}};
  for (const auto& [name, format] : kTypes)
    if (name == media_type) return format;
  return std::nullopt;
}

namespace {

// The length is tested first, so memcmp never reads past short input.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<RgbaImage> raster_with_budget(std::span<const std::uint8_t> bytes, PixelBudget& budget) {
  using namespace std::string_view_literals;
  if (bytes.size() > kMaxEncodedBytes) return std::nullopt;
  // Leading bytes only; the first match wins.
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return detail::decode_png(bytes, budget);
  if (starts_with(bytes, "\xff\xd8\xff"sv)) return detail::decode_jpeg(bytes, budget);
  if (starts_with(bytes, "GIF89a"sv) || starts_with(bytes, "GIF87a"sv))
    return detail::decode_gif(bytes, budget);
  // Bytes 4 to 7 of a RIFF file hold a size, so the WEBP tag is looked for at offset 8.
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8))
    return detail::decode_webp(bytes, budget);
  // These prefixes contain zero bytes. The sv suffix keeps their full length; a view built from a
  // plain C string would stop at the first zero and match on "MM" alone.
  if (starts_with(bytes, "MM\x00\x2a"sv) || starts_with(bytes, "II\x2a\x00"sv))
    return detail::decode_tiff(bytes, budget);
  if (starts_with(bytes, "DDS "sv)) return detail::decode_dds(bytes, budget);
  if (starts_with(bytes, "BM"sv)) return detail::decode_bmp(bytes, budget);
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return detail::decode_ico(bytes, budget);
  if (starts_with(bytes, "#?RADIANCE"sv)) return detail::decode_hdr(bytes, budget);
  if (starts_with(bytes, "ftypavif"sv, 4)) return std::nullopt;  // recognised, but there is no decoder
  if (starts_with(bytes, "\x76\x2f\x31\x01"sv)) return detail::decode_exr(bytes, budget);
  if (starts_with(bytes, "qoif"sv)) return detail::decode_qoi(bytes, budget);
  // This test supplies the precondition of decode_pnm, which reads the second byte unchecked.
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7')
    return detail::decode_pnm(bytes, budget);
  if (starts_with(bytes, "farbfeld"sv)) return detail::decode_farbfeld(bytes, budget);
  return std::nullopt;
}

namespace {

// Word-at-a-time mixing hash: the identity only has to tell different images apart, fast on 64 MiB.
std::uint64_t pixel_identity(std::uint32_t width, std::uint32_t height,
                             const std::vector<std::uint32_t>& px) {
  // Seeding with the dimensions separates images with equal pixel data but different shapes, such
  // as 2 by 8 and 4 by 4.
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (std::uint64_t{width} << 32 | height);
  auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  };
  std::size_t i = 0;
  for (; i + 1 < px.size(); i += 2)
    mix(std::uint64_t{px[i]} << 32 | px[i + 1]);
  // An odd pixel count leaves one pixel without a partner; it is mixed in alone.
  if (i < px.size()) mix(px[i]);
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 32);
}

}  // namespace

// Returns null when decoding fails or gives an empty image. Bytes declared as PNG that are really
// JPEG still decode, because raster_with_budget ignores the declared type.
std::shared_ptr<const MailImage> mail_image_with_budget(DeclaredFormat format,
                                                        std::span<const std::uint8_t> bytes,
                                                        PixelBudget& budget) {
  if (bytes.size() > kMaxEncodedBytes) return nullptr;
  std::optional<RgbaImage> rgba = format == DeclaredFormat::Svg ? svg_with_budget(bytes, kMailSvgSide, budget)
                                                                : raster_with_budget(bytes, budget);
  if (!rgba || rgba->width == 0 || rgba->height == 0) return nullptr;
  auto image = std::make_shared<MailImage>();
  image->width = rgba->width;
  image->height = rgba->height;
  image->pixels.resize(std::size_t{rgba->width} * rgba->height);
  const std::uint8_t* src = rgba->pixels.data();
  for (std::uint32_t& out : image->pixels) {
    const std::uint32_t a = src[3];
    // Premultiplies with rounding: color 200 at alpha 128 gives (25600 + 127) / 255 = 100. The
    // result never exceeds alpha, so the shifted channels cannot overlap.
    auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    out = a << 24 | pm(src[0]) << 16 | pm(src[1]) << 8 | pm(src[2]);
    src += 4;
  }
  // Computed last, since it hashes the final premultiplied pixels; colors hidden under zero alpha
  // therefore make no difference.
  image->identity = pixel_identity(image->width, image->height, image->pixels);
  return image;
}

}  // namespace corvenzo::untrusted_media
