// libpng under a counting allocator. Around setjmp only plain C structs live: a longjmp out of libpng skips
// every destructor between the jump and the setjmp frame.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "decoders.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// Ancillary chunks (compressed text, ICC profiles) are inflated in memory; more than this is refused.
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;

// Bytes libpng holds in one decode. in_use never exceeds limit, so the subtraction in
// counting_malloc cannot wrap.
struct CountingAllocator {
  std::size_t in_use;
  std::size_t limit;
};

png_voidp counting_malloc(png_structp png, png_alloc_size_t size) {
  auto* counter = static_cast<CountingAllocator*>(png_get_mem_ptr(png));
  if (size > counter->limit - counter->in_use) return nullptr;  // libpng reports out of memory
  // The block starts with a header the size of max_align_t that stores the requested size, so
  // counting_free knows what to give back and the pointer libpng gets keeps full alignment. With a
  // 16-byte header, a request for 100 bytes allocates 116 but counts 100.
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) return nullptr;
  *block = size;
  counter->in_use += size;
  return reinterpret_cast<std::uint8_t*>(block) + sizeof(std::max_align_t);
}

// Takes only pointers made by counting_malloc: it steps back over the header to find the size and
// the address malloc returned.
void counting_free(png_structp png, png_voidp ptr) {
  if (!ptr) return;
  auto* counter = static_cast<CountingAllocator*>(png_get_mem_ptr(png));
  auto* block = reinterpret_cast<std::size_t*>(static_cast<std::uint8_t*>(ptr) - sizeof(std::max_align_t));
  counter->in_use -= *block;
  std::free(block);
}

// libpng requires that its error callback does not return. The jump lands in the setjmp made last,
// so that function must still be running.
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // at never passes size, so comparing with the bytes left cannot wrap, where at + length could
  // overflow.
  if (length > reader->size - reader->at) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->at, length);
  reader->at += length;
}

// libpng keeps the addresses of allocator and reader, so this struct must stay in place until the
// read struct is destroyed. Null png and info tell the cleanup what was never created.
struct PngRead {
  CountingAllocator allocator;
  MemoryReader reader;
  png_structp png;
  png_infop info;
  png_uint_32 width;
  png_uint_32 height;
};

// Header and transforms to 8-bit RGBA. False on any error.
bool read_header(PngRead* r) {
  r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet, &r->allocator,
                                    counting_malloc, counting_free);
  if (!r->png) return false;
  r->info = png_create_info_struct(r->png);
  if (!r->info) return false;
  if (setjmp(png_jmpbuf(r->png))) return false;
  // The limits must be set before png_read_info, which parses the header and the chunks ahead of
  // the pixels.
  png_set_user_limits(r->png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(r->png, kMaxChunkBytes);
  png_set_read_fn(r->png, &r->reader, read_memory);
  png_read_info(r->png, r->info);
  int depth = 0;
  int color = 0;
  int interlace = 0;
  png_get_IHDR(r->png, r->info, &r->width, &r->height, &depth, &color, &interlace, nullptr, nullptr);
  // Transforms are requested after png_read_info, when the color type is known, and before
  // png_read_update_info, which works out the resulting row size.
  png_set_expand(r->png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
  if (depth == 16) png_set_scale_16(r->png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
  // Opaque alpha is added only when the file has neither an alpha channel nor tRNS, since the
  // expansion above already turns tRNS into alpha.
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r->png, r->info, PNG_INFO_tRNS))
    png_set_add_alpha(r->png, 0xff, PNG_FILLER_AFTER);
  // Lets png_read_image merge the passes of an interlaced file into whole rows.
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  // decode_png spaces its row pointers four bytes per pixel, so a row of width 100 must be exactly
  // 400 bytes; a longer one would run into the next row or past the image.
  return png_get_rowbytes(r->png, r->info) == std::size_t{r->width} * 4;
}

// Needs its own setjmp because the frame of read_header has returned and can no longer be jumped
// to. The rows and the image belong to decode_png, so their destructors still run after an error.
bool read_pixels(PngRead* r, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_image(r->png, rows);
  return true;
}

}  // namespace

std::optional<RgbaImage> decode_png(Bytes bytes, PixelBudget& budget) {
  PngRead read{};
  read.allocator.limit = kMaxDecoderAllocation;
  read.reader = {bytes.data(), bytes.size(), 0};
  // Declared after read, so it runs first: destroying the read struct calls counting_free, which
  // still needs read.allocator.
  struct Cleanup {
    PngRead& r;
    ~Cleanup() {
      if (r.png) png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
    }
  } cleanup{read};
  if (!read_header(&read)) return std::nullopt;
  // Size limits and budget come before the pixel allocation, so a small file declaring a huge
  // image costs no pixel memory. A charge is not returned if decoding fails later.
  if (!header_within_limits(read.width, read.height)) return std::nullopt;
  if (!budget.charge(std::uint64_t{read.width} * read.height)) return std::nullopt;
  RgbaImage image = blank_image(read.width, read.height);
  // The pointers aim into image.pixels, which must not be resized until read_pixels is done.
  std::vector<png_bytep> rows(read.height);
  for (png_uint_32 y = 0; y < read.height; ++y)
    rows[y] = image.pixels.data() + std::size_t{y} * read.width * 4;
  if (!read_pixels(&read, rows.data())) return std::nullopt;
  return image;
}

}  // namespace corvenzo::untrusted_media::detail

namespace corvenzo::untrusted_media {
namespace {

struct PngWrite {
  png_structp png;
  png_infop info;
  std::vector<std::uint8_t>* out;
};

// libpng hands over the file in consecutive pieces, so appending them in call order yields the
// complete PNG.
void write_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_memory(png_structp) {}

// The vector is only appended to from inside libpng; it is owned by the caller's frame, outside the jump.
bool write_png(PngWrite* w, const RgbaImage* image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_set_write_fn(w->png, w->out, write_memory, flush_memory);
  png_set_IHDR(w->png, w->info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w->png, w->info);
  png_write_image(w->png, rows);
  png_write_end(w->png, nullptr);
  return true;
}

}  // namespace

// Needs a non-empty image whose buffer holds exactly width * height * 4 bytes, because the row
// pointers below are derived from the dimensions alone. A 10 by 5 image must have 200 bytes.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(image.height);
  // png_write_image takes non-const rows, hence the cast; the pixels are only read.
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data()) + std::size_t{y} * image.width * 4;
  PngWrite w{nullptr, nullptr, &out};
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::png_fail, detail::png_quiet);
  if (!w.png) return std::nullopt;
  w.info = png_create_info_struct(w.png);
  // A failed info allocation skips write_png but still reaches the destroy call, so success and
  // failure release the structs in one place.
  const bool ok = w.info && write_png(&w, &image, rows.data());
  png_destroy_write_struct(&w.png, w.info ? &w.info : nullptr);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace corvenzo::untrusted_media
