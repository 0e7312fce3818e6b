#include "mail_platform/curl_library.hpp"
#include "mail_platform/openssl_library.hpp"

#include <dlfcn.h>

namespace mail_platform {

namespace {

// libcurl's soname since 7.16.
constexpr const char* kLibrary = "libcurl.so.4";

// What each function answers when libcurl cannot be loaded.
namespace unloaded {
CURLcode curl_global_init_mem(long, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                              curl_strdup_callback, curl_calloc_callback) {
  return CURLE_FAILED_INIT;
}
CURL* curl_easy_init() {
  return nullptr;
}
CURLcode curl_easy_setopt(CURL*, CURLoption, ...) {
  return CURLE_FAILED_INIT;
}
CURLcode curl_easy_perform(CURL*) {
  return CURLE_FAILED_INIT;
}
CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) {
  return CURLE_FAILED_INIT;
}
void curl_easy_reset(CURL*) {}
void curl_easy_cleanup(CURL*) {}
const char* curl_easy_strerror(CURLcode) {
  return "libcurl non si carica";
}
curl_slist* curl_slist_append(curl_slist*, const char*) {
  return nullptr;
}
void curl_slist_free_all(curl_slist*) {}
CURLU* curl_url() {
  return nullptr;
}
CURLUcode curl_url_set(CURLU*, CURLUPart, const char*, unsigned int) {
  return CURLUE_OUT_OF_MEMORY;
}
CURLUcode curl_url_get(CURLU*, CURLUPart, char**, unsigned int) {
  return CURLUE_OUT_OF_MEMORY;
}
void curl_url_cleanup(CURLU*) {}
void curl_free(void*) {}
}  // namespace unloaded

CurlApi load() {
  // libcurl brings OpenSSL and initialises it at its own start, with the exit handler: OpenSSL is set up
  // first, as every other use of it is (see openssl_library.hpp).
  (void)openssl();
  CurlApi api;
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  bool complete = handle != nullptr;
  if (handle) {
#define X(name)                                                         \
  api.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && api.name != nullptr;
    CORVENZO_CURL_FUNCTIONS
#undef X
  }
  if (!complete) {
#define X(name) api.name = &unloaded::name;
    CORVENZO_CURL_FUNCTIONS
#undef X
  }
  return api;
}

}  // namespace

const CurlApi& curl_api() {
  static const CurlApi api = load();
  return api;
}

}  // namespace mail_platform
