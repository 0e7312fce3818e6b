// Cost of making the stored 128-pixel icon from a downloaded body (decode, Lanczos-3 resample, the
// transparent canvas, PNG encode) for PNG, JPEG and SVG icons of 64 to 1024 pixels, against the same steps on
// the plain libraries: libpng/libjpeg decoding (librsvg for SVG), pixman's separable Lanczos-3 convolution
// and libpng encoding. The resampling alone is also set against pixman's. Then `image` for the 200 cached
// rows of a frame against a plain hash-map probe of the same names. Everything runs in the same process; the
// ratios are printed at the end (targets: at most 1.5 for the icons, 1.3 for the frame).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pixman.h>
#include <unistd.h>

#include <corvenzo/favicon/discovery.hpp>
#include <corvenzo/favicon/favicon.hpp>
#include <corvenzo/untrusted_media/untrusted_media.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QGuiApplication>
#include <QImage>

#include "../libs/mail-desktop/tests/core/untrusted_media/image_encoders.hpp"
#include "gui/entity.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace enc = image_encoders;
using enc::Bytes;
namespace um = corvenzo::untrusted_media;
namespace fav = corvenzo::favicon;

constexpr int kSide = 128;

// A logo-like picture: flat shapes with soft edges over a gradient, and a little grain so that the codecs do
// real work.
Bytes picture(std::uint32_t w, std::uint32_t h) {
  // Four bytes per pixel in RGBA order. Widening w first keeps the product out of 32-bit
  // arithmetic.
  Bytes px(std::size_t{w} * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // A fixed seed and wrapping 32-bit arithmetic give the same pixels on every run, so runs
      // stay comparable.
      seed = seed * 1664525u + 1013904223u;
      // The top two bits, a value from 0 to 3.
      const int grain = static_cast<int>(seed >> 30);
      const double dx = double(x) / w - 0.5, dy = double(y) / h - 0.5;
      // In coordinates relative to the picture, a radius of about 0.32 of the side; in the 600 x
      // 200 banner the disc becomes an ellipse.
      const bool disc = dx * dx + dy * dy < 0.1;
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // The clamp is needed near the right edge: at x = 255 of 256 the gradient gives 254, and a
      // grain of 3 would make 257.
      p[0] = static_cast<std::uint8_t>(disc ? 220 : std::clamp(int(x * 255 / w) + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(disc ? 40 : std::clamp(int(y * 255 / h) + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(disc ? 60 : 128 + grain);
      // Fully opaque, which is what lets plain_png hand its pixels on as premultiplied without
      // converting them.
      p[3] = 255;
    }
  return px;
}

// Only the declared width and height change with `side`. The viewBox stays 100 x 100, so each size
// holds the same drawing.
std::string logo_svg(std::uint32_t side) {
  const std::string s = std::to_string(side);
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + s + "' height='" + s +
         "' viewBox='0 0 100 100'>" +
         "<rect width='100' height='100' rx='18' fill='#2a6fdb'/>"
         "<circle cx='50' cy='50' r='30' fill='none' stroke='#fff' stroke-width='9'/>"
         "<path d='M30 70 L70 30' stroke='#ffd23f' stroke-width='7' stroke-linecap='round'/></svg>";
}

// ---- the libraries' own steps
// ------------------------------------------------------------------------------------

struct Plain {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, as pixman and cairo keep it
};

// Decodes from memory through a small cursor that libpng's read callback advances. The callback
// does not check for the end, so the input must be a complete file, as those from `inputs` are. No
// pixel expansion is requested either: rows are taken as four bytes per pixel, which means 8-bit
// RGBA.
Plain plain_png(const Bytes& file) {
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
  Plain out{png_get_image_width(png, info), png_get_image_height(png, info), {}};
  png_set_bgr(png);  // little-endian a8r8g8b8
  // Has to follow png_set_bgr, so that the transformation is in force when the rows are read.
  png_read_update_info(png, info);
  out.argb.resize(std::size_t{out.w} * out.h);
  std::vector<png_bytep> rows(out.h);
  // The row pointers lead straight into out.argb, so libpng decodes in place and no copy is added
  // to the library's time.
  for (png_uint_32 y = 0; y < out.h; ++y)
    rows[y] = reinterpret_cast<png_bytep>(out.argb.data() + std::size_t{y} * out.w);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return out;  // opaque inputs: already premultiplied
}

Plain plain_jpeg(const Bytes& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // libjpeg reads from this memory without copying it, so `file` must live until the decompression
  // is finished.
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // Must be set after the header is read, which picks a default, and before decompression starts.
  // This libjpeg-turbo format writes four bytes per pixel with alpha 255, matching the layout of
  // Plain.
  d.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&d);
  Plain out{d.output_width, d.output_height,
            std::vector<std::uint32_t>(std::size_t{d.output_width} * d.output_height)};
  // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and selects the
  // next row.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row =
        reinterpret_cast<JSAMPROW>(out.argb.data() + std::size_t{d.output_scanline} * d.output_width);
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

Plain plain_svg(const Bytes& file) {
  RsvgHandle* handle = rsvg_handle_new_from_data(file.data(), file.size(), nullptr);
  // The drawing goes straight to 128 x 128 whatever size the SVG declares, so 64 and 1024 cost
  // about the same here.
  Plain out{kSide, kSide, std::vector<std::uint32_t>(kSide * kSide)};
  // cairo draws into out.argb and does not own it, so the surface is destroyed before the vector
  // is handed back.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(out.argb.data()), CAIRO_FORMAT_ARGB32, kSide, kSide, kSide * 4);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, kSide, kSide};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

// pixman's separable Lanczos-3 from `in` to a w x h image drawn in the middle of a transparent 128 x 128 one.
std::vector<std::uint32_t> pixman_icon(const Plain& in, std::uint32_t w, std::uint32_t h) {
  // Zero is transparent black: whatever the scaled image does not cover stays see-through.
  std::vector<std::uint32_t> canvas(kSide * kSide, 0);
  // The cast only satisfies pixman's signature; as the source of the composite, these pixels are
  // read and not written.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, int(in.w), int(in.h),
                                                 const_cast<std::uint32_t*>(in.argb.data()), int(in.w * 4));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, canvas.data(), kSide * 4);
  // Source pixels per icon pixel: 1024 drawn 128 wide gives 8. Each axis is judged on its own, so
  // one may shrink while the other does not.
  const double sx = double(in.w) / w, sy = double(in.h) / h;
  // Shrinking samples the source through the kernel; enlarging reconstructs with it.
  const pixman_kernel_t rx = sx > 1 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3;
  const pixman_kernel_t ry = sy > 1 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3;
  int n = 0;
  // The scale widens the kernel when shrinking, so that each icon pixel averages all the source
  // pixels it covers, and is held at 1 when enlarging. The last two arguments are bits of subpixel
  // phase: 4 bits make 16 phases per axis.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)), rx, ry,
      sx > 1 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE,
      sy > 1 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE, 4, 4);
  // pixman keeps its own copy of the parameters, so they can be freed at once.
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  std::free(params);
  pixman_transform_t t;
  // The transform maps icon positions back to source positions, which is why the factor is above 1
  // when shrinking.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(src, &t);
  // Repeats the border pixels outward. Otherwise the kernel would mix in transparency at the edges
  // and fade them.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  // Centred on both axes: an image 42 pixels high starts at row (128 - 42) / 2 = 43.
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, int((kSide - w) / 2),
                           int((kSide - h) / 2), int(w), int(h));
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return canvas;
}

// Turns premultiplied ARGB words into the straight RGBA bytes that a PNG holds. The input must
// have 128 x 128 pixels, since the size is fixed in the call to the encoder.
Bytes plain_encode(const std::vector<std::uint32_t>& argb) {
  Bytes rgba(argb.size() * 4);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    const std::uint32_t p = argb[i], a = p >> 24;
    // Divides the alpha back out: 64 at alpha 128 becomes 127. Alpha 0 gives 0 and avoids a
    // division by zero. Lanczos can overshoot and leave a colour above its alpha, such as 130 over
    // 128, which would give 258; hence the limit of 255.
    const auto straight = [a](std::uint32_t c) { return a ? std::uint8_t(std::min(255u, c * 255 / a)) : 0; };
    rgba[i * 4] = straight((p >> 16) & 0xff), rgba[i * 4 + 1] = straight((p >> 8) & 0xff);
    rgba[i * 4 + 2] = straight(p & 0xff), rgba[i * 4 + 3] = std::uint8_t(a);
  }
  return enc::png(kSide, kSide, rgba);
}

// ---- registration
// -------------------------------------------------------------------------------------------

struct Input {
  // Ends up in the benchmark names, and `main` skips resampling for names that begin with "svg".
  std::string name;
  Bytes bytes;
  std::function<Plain(const Bytes&)> plain;
};

// Built once and kept for the whole process. `main` stores pointers to the elements in its
// benchmarks, so the vector must not grow or be replaced afterwards.
std::vector<Input>& inputs() {
  static std::vector<Input> all = [] {
    std::vector<Input> v;
    for (std::uint32_t side : {64u, 256u, 1024u}) {
      const Bytes px = picture(side, side);
      const std::string s = std::to_string(side);
      v.push_back({"png " + s, enc::png(side, side, px), plain_png});
      // JPEG has no alpha channel, so the encoder gets the picture reduced to RGB.
      v.push_back({"jpeg " + s, enc::jpeg(side, side, enc::rgb_of(px)), plain_jpeg});
      const std::string svg = logo_svg(side);
      v.push_back({"svg " + s, Bytes(svg.begin(), svg.end()), plain_svg});
    }
    // A wide banner: the icon is letterboxed in the canvas.
    const Bytes wide = picture(600, 200);
    v.push_back({"png 600x200", enc::png(600, 200, wide), plain_png});
    return v;
  }();
  return all;
}

// Dereferences the results unchecked, so it is meant only for the well-formed pictures of
// `inputs`.
um::RgbaImage decoded(const Input& in) {
  if (fav::is_svg(in.bytes)) return *um::svg(in.bytes, kSide);
  // A new budget for each call, so that earlier pictures use up nothing of it.
  um::PixelBudget budget(16'777'216);
  return *um::raster_with_budget(in.bytes, budget);
}

// ---- the frame: 200 cached rows
// ----------------------------------------------------------------------------------

constexpr int kRows = 200;

// Used both for the icon files and for the lookups; the two must agree or the rows would find no
// icon.
std::string row_domain(int i) {
  return "sender-" + std::to_string(i) + ".example.org";
}

// The order in the constructor matters: the icon files are written first, then the icon module is
// started on that directory, then each row is asked for once so that the timed loops meet loaded
// images. The process id in the path keeps simultaneous runs apart.
struct Frame {
  std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("bench-favicon-" + std::to_string(::getpid()));
  gui::App app;
  std::vector<std::string> senders;  // as the rows hold them
  std::unordered_map<std::string, std::shared_ptr<const QImage>> plain;
  Frame() {
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data / "Favicons");
    const Bytes png = *um::encode_png(um::RgbaImage{kSide, kSide, Bytes(kSide * kSide * 4, 90)});
    for (int i = 0; i < kRows; ++i) {
      std::ofstream(fav::icon_file(data / "Favicons", row_domain(i)), std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
      senders.push_back(row_domain(i));
    }
    // The lookup hook returns an empty optional, so the icons have to come from the files written
    // above.
    fav::init(data, false, false, app,
              fav::Hooks{[](std::string_view, const std::vector<std::string>&, const fav::Lookup&) {
                           return std::optional<std::vector<std::uint8_t>>();
                         },
                         {},
                         std::chrono::milliseconds(20'000)});
    for (const std::string& d : senders) {
      auto image = fav::image(d, app);
      // Stops at once: with a missing icon the benchmark would time misses instead of cached rows.
      if (!image) std::abort();
      // The map shares the very images that `image` returned, so both sides hand out the same
      // objects.
      plain.emplace(d, *image);
    }
  }
  ~Frame() { std::filesystem::remove_all(data); }
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which chooses its platform when constructed. The final 0
  // keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication qt(argc, argv);
  for (const Input& input : inputs()) {
    const Input* in = &input;
    benchmark::RegisterBenchmark(("ours/icon " + input.name).c_str(), [in](benchmark::State& state) {
      for (auto _ : state) {
        auto png = fav::icon_from_body(in->bytes);
        if (!png) state.SkipWithError("no icon");
        benchmark::DoNotOptimize(png);
      }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("library/icon " + input.name).c_str(), [in](benchmark::State& state) {
      for (auto _ : state) {
        const Plain p = in->plain(in->bytes);
        // Both sides take the target size from the same function, so they resample to the same
        // number of pixels.
        const fav::Size size = fav::icon_size(p.w, p.h);
        benchmark::DoNotOptimize(plain_encode(pixman_icon(p, size.width, size.height)));
      }
    })->Unit(benchmark::kMicrosecond);
    if (input.name.starts_with("svg")) continue;  // SVG is drawn at its icon size: nothing to resample
    benchmark::RegisterBenchmark(("ours/resample " + input.name).c_str(), [in](benchmark::State& state) {
      // Decoded outside the timed loop, so that only the resampling is measured.
      const um::RgbaImage image = decoded(*in);
      const fav::Size size = fav::icon_size(image.width, image.height);
      for (auto _ : state)
        benchmark::DoNotOptimize(fav::resample_lanczos3(image, size));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("library/resample " + input.name).c_str(), [in](benchmark::State& state) {
      const Plain p = in->plain(in->bytes);
      const fav::Size size = fav::icon_size(p.w, p.h);
      for (auto _ : state)
        benchmark::DoNotOptimize(pixman_icon(p, size.width, size.height));
    })->Unit(benchmark::kMicrosecond);
  }
  // Static, so that the two captureless lambdas below can reach it.
  static std::unique_ptr<Frame> frame;
  benchmark::RegisterBenchmark("ours/frame 200 rows", [](benchmark::State& state) {
    // Whichever frame benchmark runs first builds the rows, and the other reuses them. A run
    // filtered to the icons never pays for it.
    if (!frame) frame = std::make_unique<Frame>();
    for (auto _ : state)
      for (const std::string& d : frame->senders)
        benchmark::DoNotOptimize(fav::image(d, frame->app));
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("library/frame 200 rows", [](benchmark::State& state) {
    if (!frame) frame = std::make_unique<Frame>();
    for (auto _ : state)
      for (const std::string& d : frame->senders) {
        auto it = frame->plain.find(d);
        // The conditional yields a shared_ptr by value, so the probe also pays for the reference
        // count of a copy.
        benchmark::DoNotOptimize(it == frame->plain.end() ? nullptr : it->second);
      }
  })->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  bench_support::RatioReporter reporter(
      "us", 28, [](const std::string& name) { return name.find("frame") != std::string::npos ? 1.3 : 1.5; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Destroyed here while `qt` still exists. Left to static destruction, its App and images would
  // go after the QGuiApplication.
  frame.reset();
  return 0;
}
