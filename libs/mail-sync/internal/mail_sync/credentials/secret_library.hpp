#pragma once
// libsecret, loaded by the first keychain call rather than with the programs: with GIO and what it brings
// it was among the libraries the dynamic loader set up before `main` on every start, ahead of any password
// being asked for. The declarations come from libsecret's own header; only the calls go through these
// pointers.
//
//   if (const SecretLibrary* secret = secret_library()) secret->secret_service_get_sync(...)
#ifndef __APPLE__

#include <libsecret/secret.h>

#define CORVENZO_SECRET_FUNCTIONS            \
  X(secret_password_clear_sync)              \
  X(secret_password_free)                    \
  X(secret_password_lookup_nonpageable_sync) \
  X(secret_password_store_sync)              \
  X(secret_service_get_sync)

namespace mail_sync::credentials {

struct SecretLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_SECRET_FUNCTIONS
#undef X
};

// The library of this name, loaded and kept until exit; null when it cannot be loaded or lacks one of the
// functions.
const SecretLibrary* load_secret(const char* soname);
// libsecret's own soname, loaded once by the first caller of any thread; null as above (then the keychain
// is unavailable, as when the Secret Service cannot be reached).
const SecretLibrary* secret_library();

// What the keychain reports when secret_library() is null.
inline constexpr const char* kSecretMissing = "the libsecret library (libsecret-1.so.0) could not be loaded";

}  // namespace mail_sync::credentials

#endif
