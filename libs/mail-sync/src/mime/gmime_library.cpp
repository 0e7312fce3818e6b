#include "mail_sync/mime/gmime_library.hpp"

#include <dlfcn.h>

#include <memory>

namespace mail_sync::mime::gmime {

namespace {

// The sonames of GMime 3 and of the GObject it is built on.
constexpr const char* kGMime = "libgmime-3.0.so.0";
constexpr const char* kGObject = "libgobject-2.0.so.0";

}  // namespace

const GMimeLibrary* load_gmime(const char* gmime_soname, const char* gobject_soname) {
  void* gmime = ::dlopen(gmime_soname, RTLD_NOW | RTLD_LOCAL);
  if (!gmime) return nullptr;
  // Already loaded as GMime's own dependency: this only gives its handle.
  void* gobject = ::dlopen(gobject_soname, RTLD_NOW | RTLD_LOCAL);
  if (!gobject) {
    ::dlclose(gmime);
    return nullptr;
  }
  auto api = std::make_unique<GMimeLibrary>();
  bool complete = true;
#define X(name)                                                          \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(from, #name)); \
  complete = complete && api->name != nullptr;
  {
    void* from = gobject;
    CORVENZO_GOBJECT_FUNCTIONS
  }
  {
    void* from = gmime;
    CORVENZO_GMIME_FUNCTIONS
  }
#undef X
  if (!complete) {
    ::dlclose(gobject);
    ::dlclose(gmime);
    return nullptr;
  }
  return api.release();  // kept with the libraries until exit
}

const GMimeLibrary* gmime_library() {
  static const GMimeLibrary* const api = load_gmime(kGMime, kGObject);
  return api;
}

}  // namespace mail_sync::mime::gmime
