// Cost of decoding untrusted images within their limits: PNG, JPEG (baseline and progressive), WebP and GIF
// of 1024 x 1024 and 4096 x 4096 through raster_with_budget, each against the library's own plain decode loop
// of the same bytes, and a 2048 x 2048 SVG with 15 filter groups through svg_with_budget against librsvg's
// plain load and render. Everything runs in the same process; the ratios are printed at the end (targets: at
// most 1.15 for the rasters, 1.3 for the SVG).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <corvenzo/untrusted_media/untrusted_media.hpp>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../libs/mail-desktop/tests/core/untrusted_media/image_encoders.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace enc = image_encoders;
using enc::Bytes;
namespace um = corvenzo::untrusted_media;

// A photo-like picture: smooth gradients with a little deterministic grain, so that the codecs do real work.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  // Widening w before the multiplication keeps the whole product in size_t. At 4096 x 4096 it
  // comes to 67,108,864 bytes, four per pixel.
  Bytes px(std::size_t{w} * h * 4);
  // A fixed start value makes the grain, and so the encoded files, the same in each run; timings
  // from different runs then refer to the same input.
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 30);  // two bits: a 4096 x 4096 PNG stays under 15 MiB
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // The gradient alone reaches 254 at the right edge (4095 * 255 / 4096), and grain adds up to
      // 3, so 257 is possible. Without the clamp the cast would wrap that to 1 and put dark specks
      // in the bright edge.
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + grain, 0, 255));
      // A fine XOR pattern in the middle of the range: x = 5, y = 3 gives 6 / 2 + 64 = 67 before
      // grain. The largest value is 127 + 64 + 3 = 194.
      p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((x ^ y) & 0xff) / 2 + 64 + grain, 0, 255));
      // Opaque everywhere, so formats with and without an alpha channel carry the same picture.
      p[3] = 255;
    }
  return px;
}

// Makes a single-frame GIF that covers the whole screen. plain_gif depends on that, since it
// copies the first frame without looking at its offset.
Bytes gif_of(std::uint32_t w, std::uint32_t h, const Bytes& rgba) {
  enc::GifFrame frame{
      .left = 0, .top = 0, .width = int(w), .height = int(h), .indices = Bytes(std::size_t{w} * h)};
  // Packs a pixel into one palette index: six bits of red plus two bits of green times 64. Red 200
  // and green 130 give 50 + 2 * 64 = 178, and the maximum is 63 + 3 * 64 = 255, so the sum fits a
  // byte. Blue isn't used.
  for (std::size_t i = 0; i < frame.indices.size(); ++i)
    frame.indices[i] = static_cast<std::uint8_t>((rgba[i * 4] >> 2) + (rgba[i * 4 + 1] >> 6) * 64);
  return enc::gif(int(w), int(h), {frame});
}

// ---- the libraries' own plain decode loops ----------------------------------------------------------------

Bytes plain_png(const Bytes& file) {
  // The read position lives outside libpng. The callback gets this struct back through
  // png_get_io_ptr and moves `at` forward, so successive reads continue where the last one ended.
  struct Reader {
    const Bytes* b;
    std::size_t at;
  } reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    std::memcpy(out, r->b->data() + r->at, n);
    r->at += n;
  });
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_read_update_info(png, info);
  // Four bytes per pixel fits because the input is encoded from 8-bit RGBA and no transformation
  // is requested that would change the row size.
  Bytes out(std::size_t{w} * h * 4);
  // png_read_image wants one pointer per row. They all point into the single output buffer: at
  // width 1024, row 2 starts at byte 8192.
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = out.data() + std::size_t{y} * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

Bytes plain_jpeg(const Bytes& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // This has to stand between the two calls around it: jpeg_read_header fills in the default
  // output format, and jpeg_start_decompress fixes the output size and component count from the
  // settings it finds.
  d.out_color_space = JCS_EXT_RGBA;  // the same 8-bit RGBA result the raster path returns
  jpeg_start_decompress(&d);
  Bytes out(std::size_t{d.output_width} * d.output_height * d.output_components);
  // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter, and the row
  // pointer must be computed anew each time. At width 1024, row 10 starts at byte 40,960.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + std::size_t{d.output_scanline} * d.output_width * d.output_components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

Bytes plain_webp(const Bytes& file) {
  int w = 0, h = 0;
  std::uint8_t* px = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  // The decoder returns a buffer of its own, which must be released with WebPFree. The pixels are
  // copied first so that the caller gets the same owning type as from the other plain decoders.
  Bytes out(px, px + std::size_t(w) * h * 4);
  WebPFree(px);
  return out;
}

Bytes plain_gif(const Bytes& file) {
  struct Reader {
    const Bytes* b;
    std::size_t at;
  } reader{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &reader,
      [](GifFileType* g, GifByteType* out, int n) {
        auto* r = static_cast<Reader*>(g->UserData);
        // giflib accepts a short count at the end of the data. With 100 bytes left and 256
        // requested, 100 are copied and 100 is returned.
        const std::size_t k = std::min<std::size_t>(std::size_t(n), r->b->size() - r->at);
        std::memcpy(out, r->b->data() + r->at, k);
        r->at += k;
        return int(k);
      },
      &error);
  // Decodes the entire file into SavedImages, so the palette and the indices are both available
  // afterwards and stay valid until DGifCloseFile.
  DGifSlurp(gif);
  const SavedImage& image = gif->SavedImages[0];
  // A palette attached to the frame takes precedence over the one for the whole screen.
  const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
  // The buffer is sized by the screen while the loop below runs over the frame. The two agree
  // because gif_of gives its only frame the full screen size at offset 0, 0.
  Bytes out(std::size_t(gif->SWidth) * gif->SHeight * 4);
  const std::size_t n = std::size_t(image.ImageDesc.Width) * image.ImageDesc.Height;
  for (std::size_t i = 0; i < n; ++i) {
    const GifColorType& c = map->Colors[image.RasterBits[i]];
    out[i * 4] = c.Red, out[i * 4 + 1] = c.Green, out[i * 4 + 2] = c.Blue, out[i * 4 + 3] = 255;
  }
  DGifCloseFile(gif, &error);
  return out;
}

// Builds 15 overlapping groups, each blurred on its own. Group i is shifted by 60 i and 50 i, so
// the last rectangle starts at 840, 700. The filter region stays at the first 1000 x 1000 units
// for all of them, so what a rectangle has beyond it is cut off.
std::string filter_svg() {
  std::string body =
      "<filter id='f' x='0' y='0' width='1000' height='1000' filterUnits='userSpaceOnUse'>"
      "<feGaussianBlur stdDeviation='3'/></filter>";
  for (int i = 0; i < 15; ++i)
    body += "<g filter='url(#f)'><rect x='" + std::to_string(i * 60) + "' y='" + std::to_string(i * 50) +
            "' width='1000' height='1000' fill='#" + (i % 2 ? std::string("3366cc") : std::string("cc6633")) +
            "' fill-opacity='0.6'/></g>";
  return "<svg xmlns='http://www.w3.org/2000/svg' width='2048' height='2048'>" + body + "</svg>";
}

std::size_t plain_svg(const std::string& text) {
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2048, 2048);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, 2048, 2048};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  // Pending drawing must be flushed before the pixel memory is read directly.
  cairo_surface_flush(surface);
  // The byte is taken before the surface is destroyed, as the data pointer belongs to it.
  // Returning it gives the caller a result that depends on the rendering.
  const std::size_t first = cairo_image_surface_get_data(surface)[0];
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return first;
}

// ---- registration
// -------------------------------------------------------------------------------------------

struct Input {
  // One encoded file together with the library loop that decodes its format. Both benchmarks of a
  // pair read the same `bytes`.
  std::string name;
  Bytes bytes;
  std::function<Bytes(const Bytes&)> plain;
};

// Encodes the files once, two sizes times five formats, and keeps them for the life of the
// process. main hands out pointers to the elements, so the vector must not grow or shrink
// afterwards.
std::vector<Input>& inputs() {
  static std::vector<Input> all = [] {
    std::vector<Input> v;
    for (std::uint32_t side : {1024u, 4096u}) {
      const Bytes px = picture(side, side);
      const std::string s = std::to_string(side);
      v.push_back({"png " + s, enc::png(side, side, px), plain_png});
      const Bytes rgb = enc::rgb_of(px);
      v.push_back({"jpeg baseline " + s, enc::jpeg(side, side, rgb), plain_jpeg});
      v.push_back({"jpeg progressive " + s, enc::jpeg(side, side, rgb, {.progressive = true}), plain_jpeg});
      v.push_back({"webp " + s, enc::webp(side, side, px, false), plain_webp});
      v.push_back({"gif " + s, gif_of(side, side, px), plain_gif});
    }
    return v;
  }();
  return all;
}

}  // namespace

// Registration happens at run time because names and inputs come from a list. It has to precede
// RunSpecifiedBenchmarks, and it encodes all inputs before the flags are read, so even a filtered
// run pays for that.
int main(int argc, char** argv) {
  for (const Input& input : inputs()) {
    // The lambdas run long after this loop has ended. They capture a pointer to an element of the
    // static vector, which is still there then.
    const Input* in = &input;
    // The two benchmarks of a pair differ only in the prefix, for example "ours/png 1024" and
    // "library/png 1024".
    benchmark::RegisterBenchmark(("ours/" + input.name).c_str(), [in](benchmark::State& state) {
      for (auto _ : state) {
        // A new budget for each decode, so no iteration starts with what an earlier one has used
        // up.
        um::PixelBudget budget;
        auto image = um::raster_with_budget(in->bytes, budget);
        if (!image) state.SkipWithError("no image");
        benchmark::DoNotOptimize(image);
      }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("library/" + input.name).c_str(), [in](benchmark::State& state) {
      for (auto _ : state)
        benchmark::DoNotOptimize(in->plain(in->bytes));
    })->Unit(benchmark::kMillisecond);
  }
  // Static storage lets the two captureless lambdas below use the text, and building it here keeps
  // string work out of the timing.
  static const std::string svg = filter_svg();
  benchmark::RegisterBenchmark("ours/svg 2048 15 filters", [](benchmark::State& state) {
    for (auto _ : state) {
      um::PixelBudget budget;
      auto image =
          um::svg_with_budget({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()}, 2048, budget);
      if (!image) state.SkipWithError("no image");
      benchmark::DoNotOptimize(image);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("library/svg 2048 15 filters", [](benchmark::State& state) {
    for (auto _ : state)
      benchmark::DoNotOptimize(plain_svg(svg));
  })->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // The limit is chosen by name: "ours/svg 2048 15 filters" contains "svg" and gets 1.3, the
  // raster names get 1.15.
  bench_support::RatioReporter reporter(
      "ms", 24, [](const std::string& name) { return name.find("svg") != std::string::npos ? 1.3 : 1.15; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
