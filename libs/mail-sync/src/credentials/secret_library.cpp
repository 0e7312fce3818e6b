#ifndef __APPLE__

#include "mail_sync/credentials/secret_library.hpp"

#include <dlfcn.h>

#include <memory>

namespace mail_sync::credentials {

namespace {

// libsecret's soname.
constexpr const char* kSecret = "libsecret-1.so.0";

}  // namespace

const SecretLibrary* load_secret(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto api = std::make_unique<SecretLibrary>();
  bool complete = true;
#define X(name)                                                            \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && api->name != nullptr;
  CORVENZO_SECRET_FUNCTIONS
#undef X
  if (!complete) {
    ::dlclose(handle);
    return nullptr;
  }
  return api.release();  // kept with the library until exit
}

const SecretLibrary* secret_library() {
  static const SecretLibrary* const api = load_secret(kSecret);
  return api;
}

}  // namespace mail_sync::credentials

#endif
