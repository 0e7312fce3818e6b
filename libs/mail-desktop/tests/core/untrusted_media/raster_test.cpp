/*
 * Feeds encoded images, some from the image_encoders helpers and some built here byte by byte, to
 * the raster decoders and checks the pixels and the number of pixels charged to a PixelBudget.
 * Tests that look at pixels alone go through decode(), which makes a fresh budget per call; tests
 * about cost hold their own budget and read remaining() afterwards. Expected pixels come from a
 * plain decode by the format's own library, from the source samples, or from values worked out by
 * hand. A recurring rule is the order of work: an image refused on its header leaves the budget
 * untouched, while one that fails later keeps its charge.
 */
#include <gtest/gtest.h>
#include <corvenzo/untrusted_media/untrusted_media.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "image_encoders.hpp"
#include "untrusted_media/decoders.hpp"

// Options structs are filled by designated initialisers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvenzo::untrusted_media {
namespace {

namespace enc = image_encoders;
using enc::Bytes;

// The budget lives for this one call, so a test that decodes several files through here cannot run
// out because of an earlier one. What was charged is lost on return; a test that needs it must
// call raster_with_budget with its own budget.
std::optional<RgbaImage> decode(const Bytes& bytes, std::uint64_t budget = kMaxPixels) {
  PixelBudget b(budget);
  return raster_with_budget(bytes, b);
}

// The library's own plain decode of a PNG, 8-bit RGBA (16-bit scaled, everything expanded).
Bytes libpng_reference(const Bytes& file) {
  // The simplified libpng reader needs a zeroed struct with its version set before the first call.
  // The format is chosen between begin and finish, and PNG_IMAGE_SIZE depends on it, so the buffer
  // must be sized after that assignment. The row stride 0 in the finish call means tightly packed
  // rows.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  image.format = PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
  return out;
}

// The library's own plain decode of a JPEG into `space` with `components` per pixel.
Bytes libjpeg_reference(const Bytes& file, J_COLOR_SPACE space, int components) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_decompress and must outlive the
  // decompressor. The standard one ends the process on a fatal error, so this helper suits only
  // files that are known to decode.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // jpeg_read_header picks a default output colour space, so the override must come after it, and
  // before jpeg_start_decompress, which fixes the output dimensions used to size the buffer below.
  d.out_color_space = space;
  jpeg_start_decompress(&d);
  Bytes out(std::size_t{d.output_width} * d.output_height * components);
  while (d.output_scanline < d.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew on every
    // pass. With 40 pixels of 3 components, scanline 2 starts at byte 2 * 40 * 3 = 240.
    JSAMPROW row = out.data() + std::size_t{d.output_scanline} * d.output_width * components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TEST(UntrustedMediaBudget, ChargesOnlyWhatRemainsAndNeverGivesBack) {
  PixelBudget budget(100);
  EXPECT_TRUE(budget.charge(60));
  // After the charge of 60 there are 40 left. The refused 41 must leave those 40 in place, or the
  // next charge of exactly 40 would fail. A charge of zero still succeeds on an empty budget.
  EXPECT_FALSE(budget.charge(41));
  EXPECT_TRUE(budget.charge(40));
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_TRUE(budget.charge(0));
  PixelBudget other(10);
  other.exhaust();
  EXPECT_FALSE(other.charge(1));
}

TEST(UntrustedMediaBudget, EightThreadsChargingOneBudgetSumExactly) {
  // Threads 0 to 7 charge sizes 1, 2, 3, 1, 2, 3, 1, 2. A lost or doubled update would show as a
  // sum that differs from the initial value.
  constexpr std::uint64_t kInitial = 1'000'003;
  PixelBudget budget(kInitial);
  std::atomic<std::uint64_t> charged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::uint64_t size = 1 + t % 3;  // different sizes race for the last pixels
      std::uint64_t mine = 0;
      // Failures are counted in total and not in a row, so a thread keeps trying after a refusal.
      // Chargers of size 2 or 3 can be refused while 1 or 2 pixels are left; the loop goes on so
      // that the smaller chargers can still take them.
      for (int failures = 0; failures < 1000;)
        if (budget.charge(size))
          mine += size;
        else
          ++failures;
      charged += mine;
    });
  for (auto& t : threads)
    t.join();
  // Both values are read after the joins, when no thread can still be adding its share. Successful
  // charges and the remainder must make up the initial budget exactly.
  EXPECT_EQ(charged.load() + budget.remaining(), kInitial);
  EXPECT_EQ(budget.remaining(), 0u);  // size-1 chargers take every last pixel
}

TEST(UntrustedMediaRaster, ImageOfMaximalSidesSpendsTheWholeBudget) {
  // 4096 * 4096 is 16,777,216 pixels, which equals the default budget, so this one image brings it
  // to zero. Gray at 8 bits keeps the source at one byte per pixel, and each gray 7 has to come
  // back as red 7 in the RGBA result.
  const Bytes big = enc::png(4096, 4096, Bytes(4096 * 4096, 7), {.color_type = PNG_COLOR_TYPE_GRAY});
  const Bytes small = enc::png_rgba(2, 2);
  PixelBudget budget;
  auto image = raster_with_budget(big, budget);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4096u);
  EXPECT_EQ(image->pixels[0], 7);
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_FALSE(raster_with_budget(small, budget));

  // The charge stays even when the image then turns out corrupt.
  Bytes damaged(big.begin(), big.begin() + static_cast<long>(big.size() / 2));
  PixelBudget second;
  EXPECT_FALSE(raster_with_budget(damaged, second));
  // The first half of the file still holds the PNG header, so the sides are known and charged
  // before the missing pixel data is noticed. Giving the charge back would let a series of broken
  // images cost full decoding work for nothing.
  EXPECT_EQ(second.remaining(), 0u);
  EXPECT_FALSE(raster_with_budget(small, second));
}

TEST(UntrustedMediaRaster, SideLimitHoldsWhateverThePixelCount) {
  PixelBudget budget;
  // 4097 x 1 is far below the pixel budget, so the side check alone must refuse it, in both
  // directions and before charging. The same budget then accepts 4096 x 1, which shows that the
  // limit itself is allowed.
  EXPECT_FALSE(raster_with_budget(enc::png_rgba(4097, 1), budget));
  EXPECT_FALSE(raster_with_budget(enc::png_rgba(1, 4097), budget));
  EXPECT_EQ(budget.remaining(), kMaxPixels);
  EXPECT_TRUE(raster_with_budget(enc::png_rgba(4096, 1), budget));
}

TEST(UntrustedMediaRaster, ByteLimitIsInclusive) {
  Bytes file = enc::png_rgba(3, 3);
  file.resize(kMaxEncodedBytes, 0);  // trailing bytes after the image end are never read
  EXPECT_TRUE(decode(file));
  file.push_back(0);
  EXPECT_FALSE(decode(file));
  // The mail image entry point must apply the same size limit as the raster one, and must do so
  // before the budget is touched.
  PixelBudget budget;
  EXPECT_FALSE(mail_image_with_budget(DeclaredFormat::Png, file, budget));
  EXPECT_EQ(budget.remaining(), kMaxPixels);
}

TEST(UntrustedMediaRaster, UnknownAndUndecodableSignaturesGiveNothing) {
  // Several cases are near misses: GIF8xa has a wrong version character, a bare GIF8 stops before
  // the signature ends, and P9 is outside the P1 to P7 family. SVG text is refused as well,
  // because the raster entry point does not draw it.
  const std::vector<std::string> cases = {
      "GIF8xa garbage garbage",
      "GIF8",
      "",
      "\x00\x00\x00\x20"
      "ftypavif\x00\x00\x00\x00",
      std::string("\x00\x00\x02\x00\x00\x00", 6) + std::string(40, 'x'),  // TGA-like, no signature
      "<svg xmlns='http://www.w3.org/2000/svg'/>",
      "P9 1 1 1 0"};
  for (const std::string& c : cases) {
    PixelBudget budget;
    EXPECT_FALSE(raster_with_budget(Bytes(c.begin(), c.end()), budget)) << c;
    // With no recognised format there are no dimensions to charge for, so the budget has to stay
    // full.
    EXPECT_EQ(budget.remaining(), kMaxPixels);
  }
}

TEST(UntrustedMediaPng, PixelsEqualTheLibrarysOwnDecode) {
  // Neither side is a multiple of 8. That leaves unused bits at the end of rows with packed
  // samples and gives the interlaced cases passes of uneven size.
  const std::uint32_t w = 13, h = 9;
  struct Case {
    const char* name;
    enc::PngOptions options;
    // Rows whose samples are smaller than a byte are rounded up to whole bytes: 13 pixels of 2
    // bits give (26 + 7) / 8 = 4 bytes, and 13 pixels of 4 bits give (52 + 7) / 8 = 7.
    std::size_t bytes_per_row;
  };
  // Sixteen entries cover every value a 4-bit index can take, so arbitrary row bytes are valid.
  // The alpha list used with it has four values; PNG treats the palette entries after those as
  // opaque.
  std::vector<png_color> palette;
  for (int i = 0; i < 16; ++i)
    palette.push_back({png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 5)});
  const std::vector<Case> cases = {
      {"gray 8", {.color_type = PNG_COLOR_TYPE_GRAY}, w},
      {"gray 2", {.color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2}, (w * 2 + 7) / 8},
      {"gray alpha", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA}, w * 2},
      {"palette with alpha",
       {.color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 4, .palette = palette, .trans = {0, 128, 255, 7}},
       (w * 4 + 7) / 8},
      {"rgb 16", {.color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16}, w * 6},
      {"rgba 16", {.color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16}, w * 8},
      {"rgba interlaced", {.interlaced = true}, w * 4},
      {"rgb interlaced", {.color_type = PNG_COLOR_TYPE_RGB, .interlaced = true}, w * 3},
  };
  for (const Case& c : cases) {
    Bytes raw(c.bytes_per_row * h);
    for (std::size_t i = 0; i < raw.size(); ++i)
      raw[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
    const Bytes file = enc::png(w, h, raw, c.options);
    auto image = decode(file);
    ASSERT_TRUE(image) << c.name;
    if (c.options.bit_depth == 16) {
      // The simplified reader takes 16-bit samples as linear light; the plain raw decode scales each sample.
      const bool alpha = c.options.color_type & PNG_COLOR_MASK_ALPHA;
      Bytes expected;
      for (std::size_t i = 0; i < raw.size(); i += 2) {
        // Each big-endian pair becomes one 16-bit sample, scaled to 8 bits with rounding to
        // nearest. For 0x8000 that is (32768 * 255 + 32767) / 65535 = 128.
        expected.push_back(static_cast<std::uint8_t>(((raw[i] << 8 | raw[i + 1]) * 255 + 32767) / 65535));
        // RGB files carry no alpha, so an opaque byte is added after every third sample. When the
        // size modulo 4 is 3, a pixel has just received its blue value.
        if (!alpha && expected.size() % 4 == 3) expected.push_back(255);
      }
      EXPECT_EQ(image->pixels, expected) << c.name;
    } else {
      EXPECT_EQ(image->pixels, libpng_reference(file)) << c.name;
    }
  }
}

TEST(UntrustedMediaPng, TextChunkInflatingTo100MBIsSkipped) {
  enc::PngOptions options;
  options.ztxt_bytes = 100'000'000;
  const Bytes file = enc::png(4, 4, enc::sample_rgba(4, 4), options);
  // Confirms that the text really was stored compressed. Otherwise the file would hold the 100 MB
  // itself and the test would say nothing about inflating a chunk.
  ASSERT_LT(file.size(), 1'000'000u);
  auto image = decode(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, enc::sample_rgba(4, 4));
}

TEST(UntrustedMediaJpeg, PixelsEqualTheLibrarysOwnDecode) {
  const std::uint32_t w = 40, h = 24;
  const Bytes rgba = enc::sample_rgba(w, h, false);
  const Bytes rgb = enc::rgb_of(rgba);
  Bytes gray(w * h);
  for (std::size_t i = 0; i < gray.size(); ++i)
    gray[i] = rgba[i * 4];
  // Any byte is a valid ink value, so a simple counting pattern is enough. It also varies the
  // black channel, which scales all three colours in the expected result.
  Bytes cmyk(w * h * 4);
  for (std::size_t i = 0; i < cmyk.size(); ++i)
    cmyk[i] = static_cast<std::uint8_t>(i * 11);

  for (bool progressive : {false, true}) {
    const Bytes file = enc::jpeg(w, h, rgb, {.progressive = progressive});
    auto image = decode(file);
    ASSERT_TRUE(image);
    // The reference has 3 bytes per pixel and the decoded image 4, so pixels are compared one at a
    // time and alpha is checked separately as 255. The same comparison covers baseline and
    // progressive files.
    const Bytes ref = libjpeg_reference(file, JCS_RGB, 3);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      ASSERT_EQ(0, std::memcmp(&image->pixels[i * 4], &ref[i * 3], 3)) << i;
      ASSERT_EQ(image->pixels[i * 4 + 3], 255);
    }
  }
  {
    const Bytes file = enc::jpeg(w, h, gray, {.components = 1});
    auto image = decode(file);
    ASSERT_TRUE(image);
    // A gray JPEG gives one reference byte per pixel, which has to appear in the colour channels
    // of the RGBA result.
    const Bytes ref = libjpeg_reference(file, JCS_GRAYSCALE, 1);
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_TRUE(image->pixels[i * 4] == ref[i] && image->pixels[i * 4 + 2] == ref[i]) << i;
  }
  {
    const Bytes file = enc::jpeg(w, h, cmyk, {.components = 4});
    auto image = decode(file);
    ASSERT_TRUE(image);
    // The reference keeps the four stored ink values unconverted, so the conversion to RGB is done
    // in the check. Adding 127 rounds to nearest: C = 200 and K = 100 give (20000 + 127) / 255 =
    // 78.
    const Bytes ref = libjpeg_reference(file, JCS_CMYK, 4);
    // libjpeg writes CMYK with an Adobe marker, whose convention is inverted ink: R = C * K / 255.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(image->pixels[i * 4 + ch], (ref[i * 4 + ch] * ref[i * 4 + 3] + 127) / 255) << i;
  }
}

TEST(UntrustedMediaJpeg, FileOfTooManyScansGivesNothingButItsCharge) {
  const std::uint32_t w = 16, h = 16;
  const Bytes rgb = enc::rgb_of(enc::sample_rgba(w, h, false));
  const Bytes many = enc::jpeg(w, h, rgb, {.spectral_scans = 1});  // 190 scans
  PixelBudget budget;
  EXPECT_FALSE(raster_with_budget(many, budget));
  // The 190 scans equal one scan for the DC values plus 63 for each of three components. The sides
  // are known and charged, 16 * 16 = 256 pixels, before the scans are counted, so the refusal
  // still costs that amount.
  EXPECT_EQ(budget.remaining(), kMaxPixels - w * h);
}

TEST(UntrustedMediaGif, FirstFrameOnTheLogicalScreenWithTransparencyAndInterlace) {
  // The frame covers columns 2 to 6 and rows 1 to 11 of an 8 x 14 screen, leaving a border on all
  // sides. Eleven rows put at least one row in each of the four GIF interlace passes.
  enc::GifFrame frame{.left = 2, .top = 1, .width = 5, .height = 11, .interlaced = true, .transparent = 3};
  for (int i = 0; i < 55; ++i)
    frame.indices.push_back(static_cast<std::uint8_t>(i % 7));
  // This frame covers the whole screen with one opaque index. If the decoder went past the first
  // frame, the border and the transparent pixels checked below would be painted over.
  enc::GifFrame second{.left = 0, .top = 0, .width = 8, .height = 14, .indices = Bytes(8 * 14, 200)};
  const Bytes file = enc::gif(8, 14, {frame, second});
  auto image = decode(file);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 8u);
  ASSERT_EQ(image->height, 14u);
  for (std::uint32_t y = 0; y < 14; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint8_t* p = &image->pixels[(y * 8 + x) * 4];
      const bool inside = x >= 2 && x < 7 && y >= 1 && y < 12;
      // Turns a screen position into a position in the frame's top-down index list, so interlaced
      // rows must have been put back in order. Pixel (5, 1) maps to entry 3, the transparent
      // index; pixel (4, 3) maps to entry 12, whose index is 12 % 7 = 5.
      const int index = inside ? frame.indices[(y - 1) * 5 + (x - 2)] : -1;
      // Pixels outside the frame and pixels of the transparent index are treated alike. The colour
      // under a zero alpha is left open on purpose of the check: alpha alone is compared.
      if (index < 0 || index == 3) {
        EXPECT_EQ(p[3], 0) << x << "," << y;
      } else {
        const GifColorType c = enc::gif_colour(index);
        EXPECT_TRUE(p[0] == c.Red && p[1] == c.Green && p[2] == c.Blue && p[3] == 255) << x << "," << y;
      }
    }
}

TEST(UntrustedMediaGif, TenThousandFramesCostTheFirst) {
  std::vector<enc::GifFrame> frames(10'000, enc::GifFrame{.width = 1, .height = 1, .indices = {9}});
  // The first frame alone has index 42 and the other 9,999 have 9. They all cover the same pixel,
  // so its colour shows which frame was drawn.
  frames[0].indices = {42};
  const Bytes file = enc::gif(2, 2, frames);
  auto image = decode(file);
  ASSERT_TRUE(image);
  const GifColorType c = enc::gif_colour(42);
  EXPECT_EQ(image->pixels[0], c.Red);
  EXPECT_EQ(image->pixels[7], 0);  // outside the first frame: transparent
}

TEST(UntrustedMediaGif, DamagedDataKeepsTheCharge) {
  // The frame needs 2000 * 2000 = 4,000,000 indices, and a 1000 x 1000 RGBA sample has exactly
  // that many bytes, so its bytes serve directly as palette indices.
  enc::GifFrame frame{.width = 2000, .height = 2000, .indices = enc::sample_rgba(1000, 1000, false)};
  Bytes file = enc::gif(2000, 2000, {frame});
  // A third of the file still includes the screen size at its start, so the image is charged
  // before the pixel data runs out.
  file.resize(file.size() / 3);
  PixelBudget budget;
  EXPECT_FALSE(raster_with_budget(file, budget));
  EXPECT_EQ(budget.remaining(), kMaxPixels - 4'000'000);
}

TEST(UntrustedMediaWebP, StillAndAnimatedImages) {
  const Bytes rgba = enc::sample_rgba(21, 17);
  auto lossless = decode(enc::webp(21, 17, rgba, true));
  ASSERT_TRUE(lossless);
  // Lossless data must come back as the exact source pixels. The lossy file cannot, so it is
  // compared with what libwebp itself decodes from the same bytes.
  EXPECT_EQ(lossless->pixels, rgba);

  const Bytes lossy_file = enc::webp(21, 17, rgba, false);
  auto lossy = decode(lossy_file);
  ASSERT_TRUE(lossy);
  int w = 0, h = 0;
  // libwebp allocates this buffer, and it has to be released with WebPFree. Its rows are packed
  // without padding, so one memcmp can cover the whole image.
  std::uint8_t* ref = WebPDecodeRGBA(lossy_file.data(), lossy_file.size(), &w, &h);
  EXPECT_EQ(0, std::memcmp(ref, lossy->pixels.data(), lossy->pixels.size()));
  WebPFree(ref);

  Bytes first = enc::sample_rgba(10, 6, false), other(10 * 6 * 4, 90);
  const Bytes animation = enc::webp_animation(10, 6, {first, other, other});
  PixelBudget budget;
  auto frame = raster_with_budget(animation, budget);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 10u);
  EXPECT_EQ(frame->pixels, first);
  // Three frames of 10 x 6 cost 60 pixels and not 180, because the first frame alone is decoded.
  EXPECT_EQ(budget.remaining(), kMaxPixels - 60);
}

// ---- the small formats, built byte by byte ------------------------------------------------------------

void put16(Bytes& b, std::uint32_t v) {
  // Writes the low byte first and drops anything above 16 bits, which lets put32 reuse it for each
  // half.
  b.push_back(v & 255), b.push_back(v >> 8 & 255);
}
// Little-endian, as BMP, ICO and DDS need. The low half goes first, so 0x80ff0000 is stored as 00
// 00 ff 80, which reads as blue, green, red, alpha in a 32-bit pixel.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff), put16(b, v >> 16);
}
// Big-endian counterpart, used for the dimensions in QOI and farbfeld headers.
void put32be(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
}

// A BITMAPINFOHEADER-family DIB: `header_size` 40, 108 or 124; masks written inside V4/V5 headers.
Bytes dib(std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression, std::uint32_t header_size,
          const std::vector<std::uint32_t>& masks, const Bytes& palette_bgra, const Bytes& pixels) {
  // Height is stored as its two's complement bits, so a negative value survives the cast and marks
  // rows stored from the top down. The palette length is divided by 4 because each entry takes
  // four bytes.
  Bytes b;
  put32(b, header_size);
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(h));
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(bpp));
  put32(b, compression);
  put32(b, static_cast<std::uint32_t>(pixels.size()));
  put32(b, 2835), put32(b, 2835);
  put32(b, static_cast<std::uint32_t>(palette_bgra.size() / 4));
  put32(b, 0);
  // Masks sit at offset 40 in either case. In a larger header they are part of its declared size,
  // which is then filled with zeros. After a 40-byte header they are extra bytes, so three masks
  // move the following data to offset 52.
  if (header_size > 40) {
    for (std::size_t i = 0; i < 4; ++i)
      put32(b, i < masks.size() ? masks[i] : 0);
    b.resize(header_size, 0);
  } else {
    for (std::uint32_t m : masks)
      put32(b, m);
  }
  b.insert(b.end(), palette_bgra.begin(), palette_bgra.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// The file header is 14 bytes: 2 for the signature and three fields of 4. The caller passes the
// pixel position counted from the start of the DIB, so it must include header, masks and palette;
// with a 108-byte header and four palette entries that is 108 + 16.
Bytes bmp_file(const Bytes& dib_bytes, std::size_t pixel_offset_in_dib) {
  Bytes b = {'B', 'M'};
  put32(b, static_cast<std::uint32_t>(14 + dib_bytes.size()));
  put32(b, 0);
  put32(b, static_cast<std::uint32_t>(14 + pixel_offset_in_dib));
  b.insert(b.end(), dib_bytes.begin(), dib_bytes.end());
  return b;
}

Bytes rgba_of(std::initializer_list<std::array<int, 4>> px) {
  Bytes b;
  for (const auto& p : px)
    for (int c : p)
      b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

TEST(UntrustedMediaBmp, HeaderVersionsDepthsAndCompressions) {
  // Entries are blue, green, red and an unused byte, giving red, green, blue and white for indices
  // 0 to 3. The fourth byte is 0 in every entry, yet the expected pixels are opaque, so it must
  // not be read as alpha.
  const Bytes palette = {0, 0, 255,        0,   /*red*/ 0, 255, 0, 0, /*green*/ 255,
                         0, 0, 0 /*blue*/, 255, 255,       255, 0};
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t w, h;
    Bytes expected;  // RGBA, top row first
  };
  std::vector<Case> cases;
  {  // 24-bit bottom-up, rows padded to 4 bytes
    // Two pixels take 6 bytes and two more pad the row to 8. With a positive height the first
    // stored row is the bottom one, so its red and green come out as the last two expected pixels.
    Bytes px = {0, 0, 255, 0, 255, 0, 0, 0, /*row 2 (bottom)*/ 255, 0, 0, 255, 255, 255, 0, 0};
    Bytes d = dib(2, 2, 24, 0, 40, {}, {}, px);
    cases.push_back({"24-bit", bmp_file(d, 40), 2, 2,
                     rgba_of({{0, 0, 255, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}})});
  }
  {  // 32-bit top-down with alpha bit fields in a V5 header
    Bytes px;
    // The alpha mask picks the top byte: 0x80 becomes alpha 128 with red, and 0x40 becomes 64 with
    // green. The height of -1 checks that a negative value is taken as a row order and not as an
    // invalid size.
    put32(px, 0x80ff0000), put32(px, 0x4000ff00);
    Bytes d = dib(2, -1, 32, 3, 124, {0xff0000, 0xff00, 0xff, 0xff000000u}, {}, px);
    cases.push_back(
        {"32-bit V5 bit fields", bmp_file(d, 124), 2, 1, rgba_of({{255, 0, 0, 128}, {0, 255, 0, 64}})});
  }
  {  // 16-bit 565 bit fields after a version 1 header
    Bytes px;
    // All five red bits or all six green bits are set, and both have to scale to 255. Two pixels
    // of 2 bytes fill the 4-byte row without padding.
    put16(px, 0xf800), put16(px, 0x07e0);
    Bytes d = dib(2, 1, 16, 3, 40, {0xf800, 0x07e0, 0x001f}, {}, px);
    cases.push_back({"16-bit 565", bmp_file(d, 52), 2, 1, rgba_of({{255, 0, 0, 255}, {0, 255, 0, 255}})});
  }
  {  // 8-bit palette, V4 header
    Bytes px = {2, 1, 0, 0};
    Bytes d = dib(2, 1, 8, 0, 108, {}, palette, px);
    cases.push_back({"8-bit V4", bmp_file(d, 108 + 16), 2, 1, rgba_of({{0, 0, 255, 255}, {0, 255, 0, 255}})});
  }
  {  // 1-bit
    // The highest bit is the leftmost pixel, so the first pixel takes palette entry 1, green, and
    // the second entry 0, red. The palette has two entries of 4 bytes, which puts the pixels at 40
    // + 8 = 48.
    Bytes px = {0b10000000, 0, 0, 0};
    Bytes d = dib(2, 1, 1, 0, 40, {}, Bytes(palette.begin(), palette.begin() + 8), px);
    cases.push_back({"1-bit", bmp_file(d, 48), 2, 1, rgba_of({{0, 255, 0, 255}, {255, 0, 0, 255}})});
  }
  {  // RLE8: a run of 3 of index 1, end of line, an absolute run of 3, end of bitmap
    // The absolute run 0, 3 is followed by indices 2, 0, 2 and one padding byte, since such runs
    // are aligned to 2 bytes. Skipping that byte keeps the final 0, 1 readable as the end marker.
    // Rows go from the bottom up, so the run of green is the lower row.
    Bytes px = {3, 1, 0, 0, 0, 3, 2, 0, 2, 0, 0, 1};
    Bytes d = dib(3, 2, 8, 1, 40, {}, palette, px);
    cases.push_back({"RLE8", bmp_file(d, 56), 3, 2,
                     rgba_of({{0, 0, 255, 255},
                              {255, 0, 0, 255},
                              {0, 0, 255, 255},
                              {0, 255, 0, 255},
                              {0, 255, 0, 255},
                              {0, 255, 0, 255}})});
  }
  {  // RLE4: a run of 4 alternating 1 and 2, end of bitmap; the upper row is never written
    // The two halves of 0x12 alternate, giving indices 1, 2, 1, 2 on the bottom row. Pixels the
    // data does not reach are expected to be fully transparent and not palette entry 0, which
    // would be red.
    Bytes px = {4, 0x12, 0, 1};
    Bytes d = dib(4, 2, 4, 2, 40, {}, palette, px);
    cases.push_back({"RLE4", bmp_file(d, 56), 4, 2,
                     rgba_of({{0, 0, 0, 0},
                              {0, 0, 0, 0},
                              {0, 0, 0, 0},
                              {0, 0, 0, 0},
                              {0, 255, 0, 255},
                              {0, 0, 255, 255},
                              {0, 255, 0, 255},
                              {0, 0, 255, 255}})});
  }
  for (const Case& c : cases) {
    auto image = decode(c.file);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.w) << c.name;
    EXPECT_EQ(image->height, c.h) << c.name;
    EXPECT_EQ(image->pixels, c.expected) << c.name;
  }
}

TEST(UntrustedMediaBmp, RleRunPastTheImageGivesNothing) {
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0};
  // The image is 2 x 2. The first stream has a run of 200 in one row, the second jumps 1 right and
  // 9 rows up before drawing, and the third writes a third row.
  for (const Bytes& px :
       {Bytes{200, 1, 0, 1}, Bytes{0, 2, 1, 9, 1, 1, 0, 1}, Bytes{2, 1, 0, 0, 2, 1, 0, 0, 2, 1}}) {
    Bytes d = dib(2, 2, 8, 1, 40, {}, palette, px);
    EXPECT_FALSE(decode(bmp_file(d, 48)));
  }
}

Bytes ico(const std::vector<std::pair<std::array<std::uint8_t, 2>, Bytes>>& entries) {
  Bytes b = {0, 0, 1, 0};
  put16(b, static_cast<std::uint32_t>(entries.size()));
  // Data starts after the 6-byte header and one 16-byte directory record per entry, so with two
  // entries the first image is at offset 38. The second loop appends the images in directory
  // order, which is what keeps these offsets correct.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const auto& [size, data] : entries) {
    b.push_back(size[0]), b.push_back(size[1]), b.push_back(0), b.push_back(0);
    put16(b, 1), put16(b, 32);
    put32(b, static_cast<std::uint32_t>(data.size()));
    put32(b, offset);
    offset += static_cast<std::uint32_t>(data.size());
  }
  for (const auto& e : entries)
    b.insert(b.end(), e.second.begin(), e.second.end());
  return b;
}

TEST(UntrustedMediaIco, LargestEntryPngEntriesAndMasks) {
  // A 2 x 2 24-bit DIB entry with an AND mask making the top-left pixel transparent.
  Bytes px = {255, 0, 0, 0, 255, 0, 0, 0, /*bottom*/ 0, 0, 255, 0, 0, 255, 0, 0};
  Bytes mask = {0, 0, 0, 0, /*top row*/ 0b10000000, 0, 0, 0};
  // An icon DIB declares twice its real height because the mask rows follow the colour rows, hence
  // 4 for a 2 x 2 image. Mask rows also run from the bottom up, so the second group of four bytes
  // masks the top row. The masked pixel keeps its red and loses its alpha.
  Bytes entry = dib(2, 4, 24, 0, 40, {}, {}, px);
  entry.insert(entry.end(), mask.begin(), mask.end());
  const Bytes small_png = enc::png_rgba(1, 1);
  auto image = decode(ico({{{1, 1}, small_png}, {{2, 2}, entry}}));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 2u);
  EXPECT_EQ(image->pixels, rgba_of({{255, 0, 0, 0}, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}}));

  // Size byte 0 means 256: that entry wins over 255 x 255, and PNG entries take the PNG path.
  const Bytes png256 = enc::png_rgba(256, 256);
  // The choice is made on the directory's size bytes: the first entry claims 255 x 255 although
  // its DIB is 2 x 2. A width of 256 shows that the other entry was taken.
  auto big = decode(ico({{{255, 255}, entry}, {{0, 0}, png256}}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 256u);

  // A PNG entry over the side limit gives nothing.
  PixelBudget budget;
  // The directory byte suggests 256, but the embedded PNG says 5000 x 1. The limit has to be
  // applied to the PNG's own dimensions, and before anything is charged.
  EXPECT_FALSE(raster_with_budget(ico({{{0, 0}, enc::png_rgba(5000, 1)}}), budget));
  EXPECT_EQ(budget.remaining(), kMaxPixels);
}

TEST(UntrustedMediaSmallFormats, PnmQoiFarbfeld) {
  struct Case {
    const char* name;
    std::string file;
    Bytes expected;
  };
  // In P1 and P4 a set bit is black, so 0xa0, bits 1, 0, 1, gives black, white, black. Other
  // samples scale by the declared maximum: 10 of 10 in P2 becomes 255. Strings with raw sample
  // bytes are given an explicit length.
  const std::vector<Case> cases = {
      {"P1", "P1\n# comment\n2 1\n1 0\n", rgba_of({{0, 0, 0, 255}, {255, 255, 255, 255}})},
      {"P2", "P2 2 1 10 0 10", rgba_of({{0, 0, 0, 255}, {255, 255, 255, 255}})},
      {"P3", "P3 1 1 255 1 2 3", rgba_of({{1, 2, 3, 255}})},
      {"P4", std::string("P4 3 1\n\xa0", 8), rgba_of({{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}})},
      {"P5 16-bit", std::string("P5 1 1 65535\n\xff\xff", 15), rgba_of({{255, 255, 255, 255}})},
      {"P6", std::string("P6 1 1 255\n\x05\x06\x07", 14), rgba_of({{5, 6, 7, 255}})},
      {"P7 gray alpha",
       std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
           "\x40\x80",
       rgba_of({{64, 64, 64, 128}})},
  };
  for (const Case& c : cases) {
    auto image = decode(Bytes(c.file.begin(), c.file.end()));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->pixels, c.expected) << c.name;
  }
  // These fail for different reasons: one of three sample bytes present, a maximum value of zero,
  // a missing height, and a P7 header without its other fields.
  for (const char* bad : {"P6 1 1 255\n\x05", "P2 1 1 0 0", "P3 1", "P7\nWIDTH 1\nENDHDR\n"}) {
    const std::string s(bad);
    EXPECT_FALSE(decode(Bytes(s.begin(), s.end()))) << bad;
  }

  // QOI: an RGBA op, a run of 2, an index op back to the first colour, then the end marker.
  Bytes qoi = {'q', 'o', 'i', 'f'};
  put32be(qoi, 4), put32be(qoi, 1);
  qoi.push_back(4), qoi.push_back(0);
  // 0xff sets all four channels. 0xc1 is a run whose low six bits hold the length minus one, so 1
  // means two more pixels. 0xfe sets red, green and blue and carries over alpha 40. That makes 1 +
  // 2 + 1 = 4 pixels, the declared width.
  const Bytes ops = {0xff, 10, 20, 30, 40, 0xc1, 0xfe, 1, 2, 3};
  qoi.insert(qoi.end(), ops.begin(), ops.end());
  qoi.insert(qoi.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  auto q = decode(qoi);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->pixels, rgba_of({{10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}, {1, 2, 3, 40}}));

  Bytes ff = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  put32be(ff, 1), put32be(ff, 1);
  // Samples are 16-bit big-endian in red, green, blue, alpha order. 0x8000 divided by 257 is about
  // 127.5 and is expected as 128, so the reduction must not simply cut off the fraction.
  ff.insert(ff.end(), {0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80, 0x80});
  auto f = decode(ff);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pixels, rgba_of({{255, 128, 0, 128}}));
}

TEST(UntrustedMediaTiff, GrayRgbAndUnassociatedAlpha) {
  const std::uint32_t w = 7, h = 5;
  const Bytes rgba = enc::sample_rgba(w, h);
  Bytes rgb = enc::rgb_of(rgba), gray;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    gray.push_back(rgba[i]);
  auto g = decode(enc::tiff(w, h, gray, 1));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels[4 * 3], gray[3]);
  auto c = decode(enc::tiff(w, h, rgb, 3));
  ASSERT_TRUE(c);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    ASSERT_EQ(0, std::memcmp(&c->pixels[i * 4], &rgb[i * 3], 3));
  // Multiplying by a full alpha changes nothing, so an opaque image must come through the
  // premultiplied interface exactly. The translucent image below is allowed a tolerance instead.
  Bytes opaque_alpha = rgba;
  for (std::size_t i = 3; i < opaque_alpha.size(); i += 4)
    opaque_alpha[i] = 255;
  auto a = decode(enc::tiff(w, h, opaque_alpha, 4));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pixels, opaque_alpha);
  // Straight alpha survives the library's premultiplied interface to within rounding.
  auto t = decode(enc::tiff(w, h, rgba, 4));
  ASSERT_TRUE(t);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // i | 3 is the index of the alpha byte in the pixel that holds byte i; for i = 9 it is 11. At
    // alpha 64 one step of a premultiplied value grows to 255 / 64, about 4, when divided back,
    // which matches the tolerance. Lower alphas lose more and are skipped.
    if (rgba[i | 3] >= 64) {
      ASSERT_NEAR(t->pixels[i], rgba[i], 4) << i;
    }
  }
}

// libtiff, giflib, libjpeg, libwebp and libxml2 (for SVG) are loaded on the first image of their format.
// One that cannot be loaded, or that lacks the decoder's functions, leaves its images undrawable, charged
// nothing, as a file that does not decode; the one loaded decodes them (a WebP animation through the
// demuxer too).
TEST(UntrustedMediaImageLibraries, WithoutItsLibraryAnImageIsUndrawable) {
  // Two ways to fail are tried per format: a name that does not exist, and libz, which can be
  // loaded but has none of the wanted functions. Both must end in a null result and not in a
  // partly filled table.
  EXPECT_EQ(load_tiff_library("libtiff-missing.so.6"), nullptr);
  EXPECT_EQ(load_tiff_library("libz.so.1"), nullptr);
  EXPECT_EQ(load_gif_library("libgif-missing.so.7"), nullptr);
  EXPECT_EQ(load_gif_library("libz.so.1"), nullptr);
  EXPECT_EQ(load_jpeg_library("libjpeg-missing.so.62"), nullptr);
  EXPECT_EQ(load_jpeg_library("libz.so.1"), nullptr);
  // WebP needs two libraries, so each is broken in turn while the other is good. One usable half
  // must not be enough.
  EXPECT_EQ(load_webp_library("libwebp-missing.so.7", "libwebpdemux.so.2"), nullptr);
  EXPECT_EQ(load_webp_library("libwebp.so.7", "libwebpdemux-missing.so.2"), nullptr);
  EXPECT_EQ(load_webp_library("libwebp.so.7", "libz.so.1"), nullptr);
  EXPECT_EQ(load_webp_library("libz.so.1", "libwebpdemux.so.2"), nullptr);
  EXPECT_EQ(load_xml_library("libxml2-missing.so.2"), nullptr);
  EXPECT_EQ(load_xml_library("libz.so.1"), nullptr);
  ASSERT_NE(xml_library(), nullptr);
  // Repeated calls must return the same pointer: the library is loaded once and shared by later
  // images.
  EXPECT_EQ(xml_library(), xml_library());
  ASSERT_NE(tiff_library(), nullptr);
  ASSERT_NE(gif_library(), nullptr);
  ASSERT_NE(jpeg_library(), nullptr);
  ASSERT_NE(webp_library(), nullptr);
  EXPECT_EQ(tiff_library(), tiff_library());
  EXPECT_EQ(gif_library(), gif_library());
  EXPECT_EQ(jpeg_library(), jpeg_library());
  EXPECT_EQ(webp_library(), webp_library());

  const Bytes rgba = enc::sample_rgba(4, 3);
  const Bytes tiff = enc::tiff(4, 3, rgba, 4);
  const Bytes gif = enc::gif(4, 3, {enc::GifFrame{.width = 4, .height = 3, .indices = Bytes(12, 1)}});
  const Bytes jpeg = enc::jpeg(4, 3, enc::rgb_of(rgba));
  const Bytes webp = enc::webp(4, 3, rgba, true);
  const Bytes animation = enc::webp_animation(4, 3, {rgba, rgba});
  // Each entry runs one decoder with either the loaded library or null in its place, so a missing
  // library can be tested on a system that has it. The lambdas hold references to the files above,
  // which outlive the loop.
  const struct {
    const char* format;
    std::function<std::optional<RgbaImage>(bool, PixelBudget&)> decode;
  } cases[] = {
      {"tiff",
       [&](bool loaded, PixelBudget& b) {
         return detail::decode_tiff_with(loaded ? tiff_library() : nullptr, tiff, b);
       }},
      {"gif",
       [&](bool loaded, PixelBudget& b) {
         return detail::decode_gif_with(loaded ? gif_library() : nullptr, gif, b);
       }},
      {"jpeg",
       [&](bool loaded, PixelBudget& b) {
         return detail::decode_jpeg_with(loaded ? jpeg_library() : nullptr, jpeg, b);
       }},
      {"webp",
       [&](bool loaded, PixelBudget& b) {
         return detail::decode_webp_with(loaded ? webp_library() : nullptr, webp, b);
       }},
      {"webp animation",
       [&](bool loaded, PixelBudget& b) {
         return detail::decode_webp_with(loaded ? webp_library() : nullptr, animation, b);
       }},
  };
  for (const auto& c : cases) {
    // The images are 4 x 3, so a successful decode leaves 100 - 12 = 88, also for the animation
    // with its two frames. Without the library the budget must still be 100, which means its
    // absence is noticed before charging.
    PixelBudget without(100), with(100);
    EXPECT_FALSE(c.decode(false, without)) << c.format;
    EXPECT_EQ(without.remaining(), 100u) << c.format;
    auto image = c.decode(true, with);
    ASSERT_TRUE(image) << c.format;
    EXPECT_EQ(image->width, 4u) << c.format;
    EXPECT_EQ(with.remaining(), 88u) << c.format;
  }
}

TEST(UntrustedMediaExr, ScanlineAndTiledClampedToEightBits) {
  const int w = 40, h = 70;
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w * h));
  // Red is a ramp over the whole 8-bit range, green lies above 1 and blue below 0, so both ends of
  // the clamp are used. Alpha 0.5 is 127.5 and has to round to 128. Red is expected back
  // unchanged, with no division by alpha and no gamma curve.
  for (int i = 0; i < w * h; ++i)
    px[static_cast<std::size_t>(i)] = Imf::Rgba(float(i % 256) / 255.0f, 2.0f, -1.0f, 0.5f);
  for (bool tiled : {false, true}) {
    auto image = decode(enc::exr(w, h, px, tiled));
    ASSERT_TRUE(image) << tiled;
    EXPECT_EQ(image->width, 40u);
    for (int i = 0; i < w * h; ++i) {
      const std::uint8_t* p = &image->pixels[static_cast<std::size_t>(i) * 4];
      ASSERT_NEAR(p[0], i % 256, 1) << i;
      ASSERT_TRUE(p[1] == 255 && p[2] == 0 && p[3] == 128) << i;
    }
  }
}

// OpenEXR is a module loaded on the first EXR image. One that cannot be loaded, or that lacks the decoder's
// functions, leaves EXR images undrawable, charged nothing, as a file that does not decode.
TEST(UntrustedMediaExr, WithoutItsModuleAnExrImageIsUndrawable) {
  EXPECT_EQ(load_exr_library("/nonexistent/libcorvenzo-exr.so"), nullptr);
  EXPECT_EQ(load_exr_library("libz.so.1"), nullptr);
  ASSERT_NE(exr_library(), nullptr);

  const std::vector<Imf::Rgba> px(12, Imf::Rgba(1.0f, 0.0f, 0.0f, 1.0f));
  const Bytes file = enc::exr(4, 3, px);
  // The same 12-pixel accounting as for the other libraries: a missing module costs nothing, and a
  // successful decode leaves 88 of 100.
  PixelBudget without(100), with(100);
  EXPECT_FALSE(detail::decode_exr_with(nullptr, file, without));
  EXPECT_EQ(without.remaining(), 100u);
  auto image = detail::decode_exr_with(exr_library(), file, with);
  ASSERT_TRUE(image);
  EXPECT_EQ(with.remaining(), 88u);
  EXPECT_EQ(image->pixels[0], 255);
}

// Where the attribute `name` keeps its value in an EXR file.
std::size_t exr_value_at(const Bytes& file, std::string_view name) {
  // An EXR attribute is a name and a type name, both ending in zero, then a 4-byte size and the
  // value. The zero in the key prevents a match on a longer name with the same start. For tiles,
  // of type tiledesc, the value begins 6 + 8 + 1 + 4 = 19 bytes after the name, and its size field
  // is the 4 bytes before that.
  const std::string key = std::string(name) + '\0';
  const auto it = std::search(file.begin(), file.end(), key.begin(), key.end());
  EXPECT_NE(it, file.end()) << name;
  std::size_t at = static_cast<std::size_t>(it - file.begin()) + key.size();
  while (file[at] != 0)
    ++at;  // the type name
  return at + 1 + 4;
}

// Overwrites four bytes in little-endian order without changing the file's length, so the offsets
// of later attributes stay valid. The position must leave room for all four bytes.
void put32_at(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Headers that declare more than the file holds are refused before the library allocates for them or the
// budget is charged; an honest file of the same sizes still decodes.
TEST(UntrustedMediaExr, HeadersDeclaringMoreThanTheFileHoldsCostNothing) {
  const int w = 40, h = 70;
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w * h));
  for (int i = 0; i < w * h; ++i)
    px[static_cast<std::size_t>(i)] =
        Imf::Rgba(float(i * 7919 % 256) / 255.0f, 0.5f, float(i % 13) / 13.0f, 1.0f);
  const Bytes scan = enc::exr(w, h, px), tiled = enc::exr(w, h, px, true);
  // The window is stored as minimum x and y, then maximum x and y, so bytes 8 and 12 are the
  // maxima. They are inclusive, hence side - 1. The file is taken by value, which leaves the
  // original intact for the other cases.
  auto grown = [](Bytes file, std::uint32_t side) {  // the data window claims side x side pixels
    put32_at(file, exr_value_at(file, "dataWindow") + 8, side - 1);
    put32_at(file, exr_value_at(file, "dataWindow") + 12, side - 1);
    return file;
  };
  Bytes long_attribute = scan;  // an unknown attribute of 1 GiB in a file of a few KB
  // A name, a type and the size bytes 00 00 00 40, which is 2^30 in little-endian. Position 8 is
  // just after the 4-byte magic number and the 4-byte version, so this becomes the first attribute
  // the reader meets.
  const std::string junk("junk\0opaque\0\0\0\0\x40", 16);
  long_attribute.insert(long_attribute.begin() + 8, junk.begin(), junk.end());
  Bytes long_name = scan;
  // The size field comes directly before the value. The attribute is a known one here, so its
  // declared length has to be checked even where the type already implies it.
  put32_at(long_name, exr_value_at(long_name, "lineOrder") - 4, 1u << 30);
  // The data window is enlarged first, then the tile sides are set to 1. At 8 bytes per offset, a
  // table for 4096 * 4096 tiles would take 128 MiB.
  Bytes tiny_tiles = grown(tiled, kMaxSide);  // 1 x 1 tiles: 16.7M offsets in the chunk table
  put32_at(tiny_tiles, exr_value_at(tiny_tiles, "tiles"), 1);
  put32_at(tiny_tiles, exr_value_at(tiny_tiles, "tiles") + 4, 1);
  Bytes many_chunks = scan;
  // A complete int attribute: a size of 4, then 0x7fffffff, the largest signed 32-bit value. The
  // explicit length of 23 keeps the zeros inside the literal.
  const std::string count("chunkCount\0int\0\x04\0\0\0\xff\xff\xff\x7f", 23);
  many_chunks.insert(many_chunks.begin() + 8, count.begin(), count.end());
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"a 1 GiB attribute", long_attribute},
      {"a known attribute's length past the end", long_name},
      {"a scanline image of the largest sides in a few KB", grown(scan, kMaxSide)},
      {"a tiled image of the largest sides", grown(tiled, kMaxSide)},
      {"one-pixel tiles over the largest sides", tiny_tiles},
      {"a chunk count of 2^31", many_chunks},
      {"a header cut short", Bytes(scan.begin(), scan.begin() + 40)},
  };
  for (const auto& c : cases) {
    PixelBudget budget;
    EXPECT_FALSE(raster_with_budget(c.file, budget)) << c.what;
    EXPECT_EQ(budget.remaining(), kMaxPixels) << c.what;
  }
  // Chunks damaged after an honest header: the charge stays, as for every format.
  Bytes damaged = scan;
  // The last 100 bytes belong to the pixel data, so the header still passes its checks and the 40
  // * 70 = 2,800 pixels are charged before decoding fails.
  std::fill(damaged.end() - 100, damaged.end(), 0xff);
  PixelBudget budget;
  EXPECT_FALSE(raster_with_budget(damaged, budget));
  EXPECT_EQ(budget.remaining(), kMaxPixels - w * h);
  // Guards against checks that are too strict: the unmodified files the bad ones were made from
  // must still be accepted.
  for (const Bytes& honest : {scan, tiled})
    EXPECT_TRUE(decode(honest));
}

TEST(UntrustedMediaHdrDds, RadianceAndDirectDrawSurfaces) {
  // 8 pixels wide, one flat row then one run-length row.
  std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
  // A channel is its byte / 256 * 2^(exponent - 128). With exponent byte 0x81, 0x80 gives 0.5 * 2
  // = 1.0 and 0x40 gives 0.25 * 2 = 0.5.
  for (int x = 0; x < 8; ++x)
    hdr += std::string("\x80\x40\x00\x81", 4);  // (1.0, 0.5, 0) approximately
  // The bytes 2, 2 announce a run-length row and are followed by the width, high byte first, which
  // must match the image. Radiance allows this form from a width of 8 upwards, so 8 is the
  // smallest that can test it.
  hdr += std::string("\x02\x02\x00\x08", 4);
  // In such a row the channels are stored one after another. A count above 128 is a run, so 0x88
  // repeats the next byte 136 - 128 = 8 times and fills the whole row.
  for (int c = 0; c < 4; ++c)
    hdr += std::string("\x88") + (c == 3 ? '\x80' : c == 0 ? '\x40' : '\x00');
  auto image = decode(Bytes(hdr.begin(), hdr.end()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels[0], 255);
  EXPECT_NEAR(image->pixels[1], 128, 1);
  EXPECT_NEAR(image->pixels[8 * 4], 64, 1);  // 0x40 at exponent 128: 0.25
  EXPECT_EQ(image->pixels[8 * 4 + 1], 0);

  // Height comes before width in a DDS header. The pixel format block starts at offset 76 and the
  // data at 128, the 4-byte magic number plus a header of 124, so the two resize calls fill the
  // gaps with zeros. Masks are used for plain pixels, and the format code for compressed blocks.
  auto dds = [](std::uint32_t w, std::uint32_t h, std::uint32_t flags, std::uint32_t fourcc,
                std::uint32_t bits, std::vector<std::uint32_t> masks, const Bytes& data) {
    Bytes b = {'D', 'D', 'S', ' '};
    put32(b, 124), put32(b, 0x1007), put32(b, h), put32(b, w);
    b.resize(76, 0);
    put32(b, 32), put32(b, flags), put32(b, fourcc), put32(b, bits);
    for (std::uint32_t m : masks)
      put32(b, m);
    b.resize(128, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  Bytes raw;
  put32(raw, 0x80ff0000), put32(raw, 0xff0000ff);
  auto u = decode(dds(2, 1, 0x41, 0, 32, {0xff0000, 0xff00, 0xff, 0xff000000u}, raw));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pixels, rgba_of({{255, 0, 0, 128}, {0, 0, 255, 255}}));
  // BC1: red and blue endpoints, every texel index 1 (blue); a 2 x 2 image uses the block's corner.
  Bytes bc1;
  // The first endpoint is larger than the second as a number, which selects the four-colour mode,
  // where index 1 is the second endpoint. 0x55555555 is the 2-bit value 01 sixteen times. One
  // 8-byte block describes 4 x 4 texels even when the image is smaller.
  put16(bc1, 0xf800), put16(bc1, 0x001f), put32(bc1, 0x55555555);
  auto b1 = decode(dds(2, 2, 0x4, 0x31545844, 0, {}, bc1));
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->pixels, rgba_of({{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}}));
  // BC3: alpha endpoints 255 and 0 with index 1 (alpha 0) everywhere, colour index 0 (red).
  Bytes bc3 = {255, 0};
  // Sixteen 3-bit indices, each 1, fill 48 bits from the lowest bit up. The set bits are 0, 3, 6,
  // then 9, 12, 15, then 18, 21, which gives bytes 0x49, 0x92, 0x24, and the pattern repeats after
  // 24 bits.
  for (int i = 0; i < 6; ++i)
    bc3.push_back(i % 3 == 0 ? 0x49 : i % 3 == 1 ? 0x92 : 0x24);
  put16(bc3, 0xf800), put16(bc3, 0x001f), put32(bc3, 0);
  auto b3 = decode(dds(1, 1, 0x4, 0x35545844, 0, {}, bc3));
  ASSERT_TRUE(b3);
  EXPECT_EQ(b3->pixels, rgba_of({{255, 0, 0, 0}}));
  // A 4 x 4 image needs one full block of 8 bytes, and only half of it is present.
  EXPECT_FALSE(decode(dds(4, 4, 0x4, 0x31545844, 0, {}, Bytes(4, 0))));  // truncated
}

TEST(UntrustedMediaMailImage, PremultipliedPixelsAndStableIdentity) {
  const Bytes rgba = rgba_of({{255, 0, 0, 128}, {10, 20, 30, 255}, {200, 100, 50, 0}});
  const Bytes file = enc::png(3, 1, rgba);
  PixelBudget budget;
  auto a = mail_image_with_budget(DeclaredFormat::Png, file, budget);
  ASSERT_TRUE(a);
  // Pixels are packed as alpha, red, green, blue from the top byte down. Red 255 at alpha 128
  // becomes 128, giving 0x80800000. The opaque pixel keeps its values, and the one with zero alpha
  // becomes 0 whatever its colour was.
  EXPECT_EQ(a->pixels, (std::vector<std::uint32_t>{0x80800000u, 0xff0a141eu, 0}));
  // The declared format is not consulted for raster bytes.
  auto b = mail_image_with_budget(DeclaredFormat::Gif, file, budget);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->identity, b->identity);
  auto c = mail_image_with_budget(
      DeclaredFormat::Png, enc::png(3, 1, rgba_of({{255, 0, 0, 128}, {10, 20, 30, 255}, {200, 100, 50, 1}})),
      budget);
  ASSERT_TRUE(c);
  // The third file differs from the first in a single alpha value, 1 instead of 0, and that must
  // be enough to change the identity.
  EXPECT_NE(a->identity, c->identity);
  // Three images of 3 pixels cost 9. The second call used the same bytes as the first and was
  // charged again, so an equal identity brings no discount.
  EXPECT_EQ(budget.remaining(), kMaxPixels - 9);
  EXPECT_EQ(format_for_media_type("image/x-portable-anymap"), DeclaredFormat::Pnm);
  EXPECT_EQ(format_for_media_type("image/svg+xml"), DeclaredFormat::Svg);
  // Names are matched exactly: capital letters and the informal image/jpg are not recognised.
  EXPECT_FALSE(format_for_media_type("Image/PNG"));
  EXPECT_FALSE(format_for_media_type("image/jpg"));
}

}  // namespace
}  // namespace corvenzo::untrusted_media
