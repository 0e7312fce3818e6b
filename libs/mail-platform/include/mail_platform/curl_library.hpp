#pragma once
// libcurl, loaded by the first transfer rather than with the program: with the two dozen libraries it
// brings (TLS, Kerberos, LDAP, SSH, HTTP/2, IDN ...) it was the largest group of symbol bindings the dynamic
// loader resolved before `main` on every start, ahead of any mail being sent or any image fetched.
// The declarations come from libcurl's own header; only the calls go through these pointers.
//
//   mail_platform::curl_api().curl_easy_init()
//
// When the library cannot be loaded, every function answers as libcurl does when it cannot start: no
// handle, no list, no URL, CURLE_FAILED_INIT; the callers' own checks then report it.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#define CORVENZO_CURL_FUNCTIONS \
  X(curl_global_init_mem)       \
  X(curl_easy_init)             \
  X(curl_easy_setopt)           \
  X(curl_easy_perform)          \
  X(curl_easy_getinfo)          \
  X(curl_easy_reset)            \
  X(curl_easy_cleanup)          \
  X(curl_easy_strerror)         \
  X(curl_slist_append)          \
  X(curl_slist_free_all)        \
  X(curl_url)                   \
  X(curl_url_set)               \
  X(curl_url_get)               \
  X(curl_url_cleanup)           \
  X(curl_free)

namespace mail_platform {

struct CurlApi {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_CURL_FUNCTIONS
#undef X
};

// The functions, loaded once by the first caller of any thread.
const CurlApi& curl_api();

}  // namespace mail_platform
