/*
 * Loads the OpenSSL 3 libraries at run time and fills one table of function pointers from them.
 * Callers get a complete, initialised table or null.
 */
#include "mail_platform/openssl_library.hpp"

#include <memory>

#include "mail_platform/library_loader.hpp"

namespace mail_platform {

namespace {

// The sonames of OpenSSL 3.
constexpr const char* kCrypto = "libcrypto.so.3";
constexpr const char* kSsl = "libssl.so.3";

}  // namespace

const OpenSsl* load_openssl(const char* crypto_soname, const char* ssl_soname) {
  OpenedLibraries libraries{crypto_soname, ssl_soname};
  if (!libraries.ok()) return nullptr;
  auto api = std::make_unique<OpenSsl>();
  bool complete = true;
// The lookup stands before `&& complete`, so a missing name does not stop the later ones being
// tried.
#define X(name) complete = resolve(from, #name, api->name) && complete;
  {
    void* from = libraries[0];
    CORVENZO_CRYPTO_FUNCTIONS
  }
  {
    void* from = libraries[1];
    CORVENZO_SSL_FUNCTIONS
  }
#undef X
  const bool ready = complete && api->OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  return keep_if_complete(libraries, std::move(api), ready);
}

const OpenSsl* openssl() {
  // Initialised once, even under concurrent first calls; a null result is kept too.
  static const OpenSsl* const api = load_openssl(kCrypto, kSsl);
  return api;
}

}  // namespace mail_platform
