#include "image_libraries.hpp"

#include <dlfcn.h>

#include <memory>

namespace corvenzo::untrusted_media {

namespace {

template <typename Library, typename Fill>
const Library* load(const char* soname, Fill fill) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto library = std::make_unique<Library>();
  if (!fill(handle, *library)) {
    ::dlclose(handle);
    return nullptr;
  }
  return library.release();  // kept with the library until exit
}

}  // namespace

const TiffLibrary* load_tiff_library(const char* soname) {
  return load<TiffLibrary>(soname, [](void* handle, TiffLibrary& l) {
    bool complete = true;
#define X(name)                                                         \
  l.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && l.name != nullptr;
    CORVENZO_TIFF_FUNCTIONS
#undef X
    return complete;
  });
}

const GifLibrary* load_gif_library(const char* soname) {
  return load<GifLibrary>(soname, [](void* handle, GifLibrary& l) {
    bool complete = true;
#define X(name)                                                         \
  l.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && l.name != nullptr;
    CORVENZO_GIF_FUNCTIONS
#undef X
    return complete;
  });
}

// The sonames of the versions whose headers the decoders are built with: libtiff 4.5 and later, giflib 5.
static_assert(GIFLIB_MAJOR == 5, "giflib 5 is libgif.so.7");

const TiffLibrary* tiff_library() {
  static const TiffLibrary* const library = load_tiff_library("libtiff.so.6");
  return library;
}

const GifLibrary* gif_library() {
  static const GifLibrary* const library = load_gif_library("libgif.so.7");
  return library;
}

}  // namespace corvenzo::untrusted_media
