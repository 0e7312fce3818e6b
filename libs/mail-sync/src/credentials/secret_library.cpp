/*
 * Opens libsecret at run time, resolves the functions listed in CORVENZO_SECRET_FUNCTIONS into one
 * SecretLibrary table, and hands out the result of that first attempt, table or null, for the rest
 * of the process.
 */
#ifndef __APPLE__

#include "mail_sync/credentials/secret_library.hpp"

#include <memory>

#include "mail_platform/library_loader.hpp"

namespace mail_sync::credentials {

namespace {

// libsecret's soname.
constexpr const char* kSecret = "libsecret-1.so.0";

}  // namespace

const SecretLibrary* load_secret(const char* soname) {
  mail_platform::OpenedLibraries library{soname};
  if (!library.ok()) return nullptr;
  auto api = std::make_unique<SecretLibrary>();
  bool complete = true;
// resolve stands left of && so that it still runs for the remaining names after one has failed.
#define X(name) complete = mail_platform::resolve(library[0], #name, api->name) && complete;
  CORVENZO_SECRET_FUNCTIONS
#undef X
  return mail_platform::keep_if_complete(library, std::move(api), complete);
}

const SecretLibrary* secret_library() {
  static const SecretLibrary* const api = load_secret(kSecret);
  return api;
}

}  // namespace mail_sync::credentials

#endif
