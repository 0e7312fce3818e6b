#include "mail_platform/openssl_library.hpp"

#include <dlfcn.h>

#include <memory>

namespace mail_platform {

namespace {

// The sonames of OpenSSL 3.
constexpr const char* kCrypto = "libcrypto.so.3";
constexpr const char* kSsl = "libssl.so.3";

}  // namespace

const OpenSsl* load_openssl(const char* crypto_soname, const char* ssl_soname) {
  void* crypto = ::dlopen(crypto_soname, RTLD_NOW | RTLD_LOCAL);
  if (!crypto) return nullptr;
  void* ssl = ::dlopen(ssl_soname, RTLD_NOW | RTLD_LOCAL);
  if (!ssl) {
    ::dlclose(crypto);
    return nullptr;
  }
  auto api = std::make_unique<OpenSsl>();
  bool complete = true;
#define X(name)                                                          \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(from, #name)); \
  complete = complete && api->name != nullptr;
  {
    void* from = crypto;
    CORVENZO_CRYPTO_FUNCTIONS
  }
  {
    void* from = ssl;
    CORVENZO_SSL_FUNCTIONS
  }
#undef X
  if (!complete || api->OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
    ::dlclose(ssl);
    ::dlclose(crypto);
    return nullptr;
  }
  return api.release();  // kept with the libraries until exit
}

const OpenSsl* openssl() {
  static const OpenSsl* const api = load_openssl(kCrypto, kSsl);
  return api;
}

}  // namespace mail_platform
