/*
 * Opens the image and XML libraries at run time and fills a table of function pointers for each,
 * so that decoders call through the table. A load_ function passes its library's name and a lambda
 * to `load`, which yields a table only when every symbol was found. The accessors at the end keep
 * the first result in a static, a null one included, so a failed load is not tried again.
 */
#include "image_libraries.hpp"
#include "library_symbol.hpp"

#include <dlfcn.h>

#include <memory>

namespace corvenzo::untrusted_media {

namespace {

template <typename Library, typename Fill>
const Library* load(const char* soname, Fill fill) {
  // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
  // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto library = std::make_unique<Library>();
  if (!fill(handle, *library)) {
    ::dlclose(handle);
    return nullptr;
  }
  return library.release();  // kept with the library until exit
}

// One entry of a library's function list, looked up in `from`; `complete` stays true while all are found.
#define X(name) complete = resolve(from, #name, l.name) && complete;

}  // namespace

const TiffLibrary* load_tiff_library(const char* soname) {
  return load<TiffLibrary>(soname, [](void* from, TiffLibrary& l) {
    bool complete = true;
    // Expands to one X line per function, which uses the names `from`, `l` and `complete`; the
    // lambda has to keep them.
    CORVENZO_TIFF_FUNCTIONS
    return complete;
  });
}

const GifLibrary* load_gif_library(const char* soname) {
  return load<GifLibrary>(soname, [](void* from, GifLibrary& l) {
    bool complete = true;
    CORVENZO_GIF_FUNCTIONS
    return complete;
  });
}

const JpegLibrary* load_jpeg_library(const char* soname) {
  return load<JpegLibrary>(soname, [](void* from, JpegLibrary& l) {
    bool complete = true;
    CORVENZO_JPEG_FUNCTIONS
    return complete;
  });
}

const XmlLibrary* load_xml_library(const char* soname) {
  return load<XmlLibrary>(soname, [](void* from, XmlLibrary& l) {
    bool complete = true;
    CORVENZO_XML_FUNCTIONS
#ifdef LIBXML_THREAD_ALLOC_ENABLED
    l.free_slot = reinterpret_cast<xmlFreeFunc* (*)()>(::dlsym(from, "__xmlFree"));
#else
    // xmlFree is a variable here, so dlsym gives its address, and the deallocator is read from it
    // at each call.
    l.free_slot = reinterpret_cast<xmlFreeFunc*>(::dlsym(from, "xmlFree"));
#endif
    return complete && l.free_slot != nullptr;
  });
}

// The demuxer is opened first because the lambda needs its handle. If anything fails after that,
// it is closed here, while `load` closes only the library it opened itself.
const WebpLibrary* load_webp_library(const char* soname, const char* demux_soname) {
  void* demux = ::dlopen(demux_soname, RTLD_NOW | RTLD_LOCAL);
  if (!demux) return nullptr;
  const WebpLibrary* library = load<WebpLibrary>(soname, [demux](void* from, WebpLibrary& l) {
    bool complete = true;
    CORVENZO_WEBP_FUNCTIONS
    from = demux;  // the demuxer's functions are in a library of their own
    CORVENZO_WEBP_DEMUX_FUNCTIONS
    return complete;
  });
  if (!library) ::dlclose(demux);
  return library;
}

#undef X

// The sonames of the versions whose headers the decoders are built with: libtiff 4.5 and later, giflib 5,
// libjpeg-turbo with the 6b interface, libwebp 1.x, libxml2 2.x.
static_assert(GIFLIB_MAJOR == 5, "giflib 5 is libgif.so.7");
static_assert(JPEG_LIB_VERSION == 62, "the libjpeg 6b interface is libjpeg.so.62");
static_assert(LIBXML_VERSION / 10000 == 2, "libxml2 2.x is libxml2.so.2");
// The high byte of these ABI numbers is the major version, so a minor change in the headers still
// passes.
static_assert(WEBP_DECODER_ABI_VERSION >> 8 == 2 && WEBP_DEMUX_ABI_VERSION >> 8 == 1,
              "libwebp 1.x is libwebp.so.7 and libwebpdemux.so.2");

const TiffLibrary* tiff_library() {
  static const TiffLibrary* const library = load_tiff_library("libtiff.so.6");
  return library;
}

const GifLibrary* gif_library() {
  static const GifLibrary* const library = load_gif_library("libgif.so.7");
  return library;
}

const JpegLibrary* jpeg_library() {
  static const JpegLibrary* const library = load_jpeg_library("libjpeg.so.62");
  return library;
}

const XmlLibrary* xml_library() {
  static const XmlLibrary* const library = load_xml_library("libxml2.so.2");
  return library;
}

const WebpLibrary* webp_library() {
  static const WebpLibrary* const library = load_webp_library("libwebp.so.7", "libwebpdemux.so.2");
  return library;
}

}  // namespace corvenzo::untrusted_media
