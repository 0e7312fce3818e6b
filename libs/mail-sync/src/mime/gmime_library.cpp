#include "mail_sync/mime/gmime_library.hpp"

#include <memory>

#include "mail_platform/library_loader.hpp"

namespace mail_sync::mime::gmime {

namespace {

// The sonames of GMime 3 and of the GObject it is built on.
constexpr const char* kGMime = "libgmime-3.0.so.0";
constexpr const char* kGObject = "libgobject-2.0.so.0";

}  // namespace

const GMimeLibrary* load_gmime(const char* gmime_soname, const char* gobject_soname) {
  // GObject is already loaded as GMime's own dependency: opening it only gives its handle.
  mail_platform::OpenedLibraries libraries{gmime_soname, gobject_soname};
  if (!libraries.ok()) return nullptr;
  auto api = std::make_unique<GMimeLibrary>();
  bool complete = true;
#define X(name) complete = mail_platform::resolve(from, #name, api->name) && complete;
  {
    void* from = libraries[1];
    CORVENZO_GOBJECT_FUNCTIONS
  }
  {
    void* from = libraries[0];
    CORVENZO_GMIME_FUNCTIONS
  }
#undef X
  return mail_platform::keep_if_complete(libraries, std::move(api), complete);
}

const GMimeLibrary* gmime_library() {
  static const GMimeLibrary* const api = load_gmime(kGMime, kGObject);
  return api;
}

}  // namespace mail_sync::mime::gmime
