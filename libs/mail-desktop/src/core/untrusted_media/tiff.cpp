// libtiff over memory, the first directory only, through its RGBA interface.
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "decoders.hpp"
#include "image_libraries.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// Decodes a TIFF held in memory into an RGBA image, or returns nothing when a step fails. libtiff
// reads through callbacks that share one MemoryFile, whose position must stay at or below its
// size. The dimensions are checked and charged to the budget before the raster is allocated, and
// the pixels are then unpacked in place.
struct MemoryFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

// Reads come up short at the end: with size 10 and position 8, a request for 4 copies 2 bytes and
// returns 2. The subtraction cannot wrap because seek_memory keeps the position within the size.
tmsize_t read_memory(thandle_t h, void* out, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n < 0) return -1;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), f->size - f->at);
  std::memcpy(out, f->data + f->at, count);
  f->at += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t write_refused(thandle_t, void*, tmsize_t) {
  return -1;
}
toff_t seek_memory(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : f->size;
  // Testing off alone first keeps base + off from wrapping. With size 100 and position 60, a
  // SEEK_CUR of 50 gives 110, so the seek returns -1 and the position stays at 60.
  if (off > f->size || base + off > f->size) return static_cast<toff_t>(-1);
  f->at = static_cast<std::size_t>(base + off);
  return f->at;
}
int close_memory(thandle_t) {
  return 0;
}
toff_t size_memory(thandle_t h) {
  return static_cast<MemoryFile*>(h)->size;
}
int map_memory(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<std::uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
void unmap_memory(thandle_t, void*, toff_t) {}
// A nonzero result tells libtiff the message is handled, so its global handler does not run as
// well.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

}  // namespace

std::optional<RgbaImage> decode_tiff_with(const TiffLibrary* library, Bytes bytes, PixelBudget& budget) {
  if (!library) return std::nullopt;
  const TiffLibrary& tiffs = *library;
  MemoryFile file{bytes.data(), bytes.size(), 0};
  TIFFOpenOptions* options = tiffs.TIFFOpenOptionsAlloc();
  if (!options) return std::nullopt;
  // This libtiff caps each single allocation; a cumulative cap is not offered by the installed version, and
  // the raster below is ours, allocated after the charge.
  tiffs.TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxDecoderAllocation));
  tiffs.TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  tiffs.TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  // The m in the mode turns memory mapping off, so the data arrives through read_memory and
  // seek_memory.
  TIFF* tif = tiffs.TIFFClientOpenExt("image", "rm", &file, read_memory, write_refused, seek_memory,
                                      close_memory, size_memory, map_memory, unmap_memory, options);
  tiffs.TIFFOpenOptionsFree(options);
  if (!tif) return std::nullopt;
  // Declared after file and so destroyed before it: TIFFClose still calls back with a pointer to
  // file.
  struct Closer {
    const TiffLibrary& tiffs;
    TIFF* t;
    ~Closer() { tiffs.TIFFClose(t); }
  } closer{tiffs, tif};
  std::uint32_t width = 0, height = 0;
  if (!tiffs.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !tiffs.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return std::nullopt;
  if (!header_within_limits(width, height)) return std::nullopt;
  char message[1024];
  if (!tiffs.TIFFRGBAImageOK(tif, message)) return std::nullopt;
  // The product is taken in 64 bits, and the charge is not given back if the read below fails.
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  RgbaImage image = blank_image(width, height);
  // Packed ABGR words, unpacked with libtiff's own macros; libtiff premultiplies alpha.
  if (!tiffs.TIFFReadRGBAImageOriented(
          tif, width, height, reinterpret_cast<std::uint32_t*>(image.pixels.data()), ORIENTATION_TOPLEFT, 0))
    return std::nullopt;
  std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i, p += 4) {
    // Copied out before its four bytes are overwritten; the macros give R, G, B, A order whatever
    // the machine's byte order.
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    p[0] = static_cast<std::uint8_t>(TIFFGetR(word));
    p[1] = static_cast<std::uint8_t>(TIFFGetG(word));
    p[2] = static_cast<std::uint8_t>(TIFFGetB(word));
    p[3] = static_cast<std::uint8_t>(TIFFGetA(word));
    unpremultiply(p);
  }
  return image;
}

std::optional<RgbaImage> decode_tiff(Bytes bytes, PixelBudget& budget) {
  return decode_tiff_with(tiff_library(), bytes, budget);
}

}  // namespace corvenzo::untrusted_media::detail
