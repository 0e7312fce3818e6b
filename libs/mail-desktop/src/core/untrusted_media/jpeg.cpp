// libjpeg-turbo with an error manager that jumps out. Only plain C structs live between setjmp and the
// library calls, so the jump skips no destructor.
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <csetjmp>

#include "decoders.hpp"
#include "image_libraries.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// A progressive file may hold thousands of scans, each a pass over the whole coefficient buffer; a real image
// needs about ten.
constexpr int kMaxScans = 100;

struct JpegRead {
  jpeg_decompress_struct cinfo;  // first: the library's callbacks are handed it
  jpeg_error_mgr error;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  bool cmyk;
  bool gray;
  const JpegLibrary* jpegs;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* read = reinterpret_cast<JpegRead*>(cinfo);  // cinfo is the first member
  std::longjmp(read->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

void jpeg_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) jpeg_fail(cinfo);
}

bool read_header(JpegRead* r, const std::uint8_t* data, std::size_t size) {
  if (setjmp(r->jump)) return false;
  r->jpegs->jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
  if (r->jpegs->jpeg_read_header(&r->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  r->cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecoderAllocation);
  switch (r->cinfo.jpeg_color_space) {
    case JCS_CMYK:
    case JCS_YCCK:
      r->cinfo.out_color_space = JCS_CMYK;
      r->cmyk = true;
      break;
    case JCS_GRAYSCALE:
      r->cinfo.out_color_space = JCS_GRAYSCALE;
      r->gray = true;
      break;
    default:
      r->cinfo.out_color_space = JCS_EXT_RGBA;
      break;
  }
  return true;
}

// Gray and CMYK rows are decoded into the right end of the RGBA row and widened in place.
bool read_pixels(JpegRead* r, std::uint8_t* pixels) {
  if (setjmp(r->jump)) return false;
  if (!r->jpegs->jpeg_start_decompress(&r->cinfo)) return false;
  const std::size_t width = r->cinfo.output_width;
  const std::size_t stride = width * 4;
  const bool adobe = r->cinfo.saw_Adobe_marker;
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    std::uint8_t* row = pixels + r->cinfo.output_scanline * stride;
    if (r->gray) {
      JSAMPROW target = row + stride - width;
      if (r->jpegs->jpeg_read_scanlines(&r->cinfo, &target, 1) != 1) return false;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t v = target[x];
        row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
        row[x * 4 + 3] = 255;
      }
    } else if (r->cmyk) {
      JSAMPROW target = row;
      if (r->jpegs->jpeg_read_scanlines(&r->cinfo, &target, 1) != 1) return false;
      for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + x * 4;
        // Files with the Adobe marker store inverted CMYK; others the plain ink amounts.
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!adobe) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
      }
    } else {
      JSAMPROW target = row;
      if (r->jpegs->jpeg_read_scanlines(&r->cinfo, &target, 1) != 1) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<RgbaImage> decode_jpeg_with(const JpegLibrary* library, Bytes bytes, PixelBudget& budget) {
  if (!library) return std::nullopt;
  JpegRead read{};
  read.jpegs = library;
  read.cinfo.err = library->jpeg_std_error(&read.error);
  read.error.error_exit = jpeg_fail;
  read.error.emit_message = jpeg_quiet;
  read.progress.progress_monitor = jpeg_progress;
  // jpeg_create_decompress, spelled out: the macro names the function itself.
  library->jpeg_CreateDecompress(&read.cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  read.cinfo.progress = &read.progress;
  struct Cleanup {
    JpegRead& r;
    ~Cleanup() { r.jpegs->jpeg_destroy_decompress(&r.cinfo); }
  } cleanup{read};
  if (!read_header(&read, bytes.data(), bytes.size())) return std::nullopt;
  const std::uint32_t width = read.cinfo.image_width;
  const std::uint32_t height = read.cinfo.image_height;
  if (!header_within_limits(width, height)) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  if (!read_pixels(&read, image.pixels.data())) return std::nullopt;
  if (read.cinfo.output_width != width || read.cinfo.output_height != height) return std::nullopt;
  return image;
}

std::optional<RgbaImage> decode_jpeg(Bytes bytes, PixelBudget& budget) {
  return decode_jpeg_with(jpeg_library(), bytes, budget);
}

}  // namespace corvenzo::untrusted_media::detail
