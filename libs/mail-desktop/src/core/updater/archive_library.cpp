// macOS unpacks with the system's own tool.
#ifndef __APPLE__
#include "archive_library.hpp"

#include <dlfcn.h>

#include <memory>

namespace corvenzo::updater {

const ArchiveApi* load_archive_api(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto api = std::make_unique<ArchiveApi>();
  bool complete = true;
#define X(name)                                                          \
  api->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && api->name != nullptr;
  CORVENZO_ARCHIVE_FUNCTIONS
#undef X
  if (!complete) {
    dlclose(handle);
    return nullptr;
  }
  return api.release();  // kept with the library until exit
}

const ArchiveApi* archive_api() {
  // libarchive's soname since 3.0.
  static const ArchiveApi* const api = load_archive_api("libarchive.so.13");
  return api;
}

}  // namespace corvenzo::updater

#endif
