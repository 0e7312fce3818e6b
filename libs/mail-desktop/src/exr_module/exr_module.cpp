// The OpenEXR half of the EXR decoder, built as a module of its own that the program loads on the first EXR
// image (untrusted_media/exr_library). OpenEXR's C++ libraries bring thousands of symbol bindings that the
// dynamic loader would otherwise resolve at every start, for a format most sessions never meet.
//
// The interface is plain C so that no C++ type, exception or allocator crosses it: the caller has checked
// the header's declared sizes already (exr.cpp); this side reads the first part through the library's RGBA
// interface over memory, in bands of rows, and clamps each sample to 8 bits.
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const unsigned char* data, std::size_t size)
      : Imf::IStream("image"), data_(data), size_(size) {}
  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::size_t>(n) > size_ - at_) throw std::runtime_error("truncated");
    std::memcpy(c, data_ + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return at_ < size_;
  }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t pos) override {
    if (pos > size_) throw std::runtime_error("seek past end");
    at_ = static_cast<std::size_t>(pos);
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::uint8_t to_8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

}  // namespace

struct corvenzo_exr_file {
  MemoryStream stream;
  Imf::RgbaInputFile file;
  Imath::Box2i window;
  std::int64_t width = 0;
  std::vector<Imf::Rgba> band;
  std::int64_t band_rows = 0;

  corvenzo_exr_file(const unsigned char* data, std::size_t size)
      : stream(data, size), file(stream, 0), window(file.dataWindow()) {  // no worker threads
    width = std::int64_t{window.max.x} - window.min.x + 1;
  }
};

extern "C" {

// Opens the first part of the image in memory (which must outlive the handle) and gives its data window as
// min x, min y, max x, max y; null when the library refuses it. The library refuses headers whose sides
// pass `max_side` before it allocates for them.
__attribute__((visibility("default"))) corvenzo_exr_file* corvenzo_exr_open(const unsigned char* data,
                                                                            std::size_t size, int max_side,
                                                                            std::int32_t window[4]) noexcept {
  static std::once_flag limits;
  try {
    std::call_once(limits, [max_side] {
      Imf::Header::setMaxImageSize(max_side, max_side);
      Imf::Header::setMaxTileSize(max_side, max_side);
    });
    auto file = std::make_unique<corvenzo_exr_file>(data, size);
    window[0] = file->window.min.x, window[1] = file->window.min.y;
    window[2] = file->window.max.x, window[3] = file->window.max.y;
    return file.release();
  } catch (...) {
    return nullptr;  // the library reports every fault by exception
  }
}

// Decodes `rows` rows from the data window's row `first` (counted from its top) into the handle's band;
// false when the library fails.
__attribute__((visibility("default"))) bool corvenzo_exr_decode_band(corvenzo_exr_file* f, std::int64_t first,
                                                                     std::int64_t rows) noexcept {
  try {
    const auto needed = static_cast<std::size_t>(f->width * rows);
    if (f->band.size() < needed) f->band.resize(needed);
    // The frame buffer is addressed in data-window coordinates.
    const std::intptr_t origin =
        reinterpret_cast<std::intptr_t>(f->band.data()) -
        static_cast<std::intptr_t>((f->window.min.x + (f->window.min.y + first) * f->width) *
                                   static_cast<std::int64_t>(sizeof(Imf::Rgba)));
    f->file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, static_cast<std::size_t>(f->width));
    f->file.readPixels(static_cast<int>(f->window.min.y + first),
                       static_cast<int>(f->window.min.y + first + rows - 1));
    f->band_rows = rows;
    return true;
  } catch (...) {
    return false;
  }
}

// The band last decoded, as 8-bit straight RGBA into `out` (width * rows * 4 bytes).
__attribute__((visibility("default"))) void corvenzo_exr_copy_band(const corvenzo_exr_file* f,
                                                                   std::uint8_t* out) noexcept {
  for (std::int64_t i = 0; i < f->band_rows * f->width; ++i, out += 4) {
    const Imf::Rgba& px = f->band[static_cast<std::size_t>(i)];
    out[0] = to_8(px.r), out[1] = to_8(px.g), out[2] = to_8(px.b), out[3] = to_8(px.a);
  }
}

__attribute__((visibility("default"))) void corvenzo_exr_close(corvenzo_exr_file* f) noexcept {
  delete f;
}

}  // extern "C"
