#pragma once
// The EXR decoder's OpenEXR half, a module of our own (libcorvenzo-exr) loaded on the first EXR image rather
// than with the program: OpenEXR's four C++ libraries were among the largest groups of symbol bindings the
// dynamic loader resolved before `main`, on every start, for a format most sessions never show.

#include <cstddef>
#include <cstdint>

struct corvenzo_exr_file;

namespace corvenzo::untrusted_media {

struct ExrLibrary {
  corvenzo_exr_file* (*open)(const unsigned char* data, std::size_t size, int max_side,
                             std::int32_t window[4]);
  bool (*decode_band)(corvenzo_exr_file* file, std::int64_t first, std::int64_t rows);
  void (*copy_band)(const corvenzo_exr_file* file, std::uint8_t* out);
  void (*close)(corvenzo_exr_file* file);
};

// The module, loaded once by the first caller of any thread: beside the running program first, then where
// the build made it. Null when it cannot be loaded or lacks a function; then no EXR image is drawn (as for
// one that does not decode).
const ExrLibrary* exr_library();

// The module at `path`, loaded and kept until exit; null as above.
const ExrLibrary* load_exr_library(const char* path);

}  // namespace corvenzo::untrusted_media
