#pragma once
// libssl and libcrypto, loaded by the first use of TLS, a digest, a signature or random bytes rather than
// with the programs: with their symbol bindings resolved eagerly (both are linked to bind at load) they were
// among the costliest libraries the dynamic loader set up before `main`, on every start, ahead of any
// connection. The declarations come from OpenSSL's own headers; only the calls go through these pointers.
//
//   if (const mail_platform::OpenSsl* ssl = mail_platform::openssl()) ssl->SSL_CTX_new(...)
//
// The first load also initialises OpenSSL without its exit handler: inbox watchers are detached threads
// that may sit in a TLS read while the process exits, and OpenSSL must not free its state under them. Only
// the first initialisation can say so, and it is this one, before any call.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#define CORVENZO_CRYPTO_FUNCTIONS    \
  X(BIO_get_data)                    \
  X(BIO_get_new_index)               \
  X(BIO_meth_new)                    \
  X(BIO_meth_set_create)             \
  X(BIO_meth_set_ctrl)               \
  X(BIO_meth_set_read)               \
  X(BIO_meth_set_write)              \
  X(BIO_new)                         \
  X(BIO_set_data)                    \
  X(BIO_set_init)                    \
  X(ERR_clear_error)                 \
  X(ERR_error_string_n)              \
  X(ERR_get_error)                   \
  X(ERR_peek_error)                  \
  X(EVP_DigestFinal_ex)              \
  X(EVP_DigestInit_ex)               \
  X(EVP_DigestUpdate)                \
  X(EVP_DigestVerify)                \
  X(EVP_DigestVerifyInit)            \
  X(EVP_MD_CTX_free)                 \
  X(EVP_MD_CTX_new)                  \
  X(EVP_PKEY_free)                   \
  X(EVP_PKEY_new_raw_public_key)     \
  X(EVP_sha256)                      \
  X(PEM_read_X509)                   \
  X(RAND_bytes)                      \
  X(X509_STORE_add_cert)             \
  X(X509_VERIFY_PARAM_set1_host)     \
  X(X509_VERIFY_PARAM_set1_ip_asc)   \
  X(X509_VERIFY_PARAM_set_hostflags) \
  X(X509_free)                       \
  X(X509_verify_cert_error_string)

#define CORVENZO_SSL_FUNCTIONS        \
  X(OPENSSL_init_ssl)                 \
  X(SSL_CTX_ctrl)                     \
  X(SSL_CTX_free)                     \
  X(SSL_CTX_get_cert_store)           \
  X(SSL_CTX_new)                      \
  X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_set_verify)               \
  X(SSL_connect)                      \
  X(SSL_ctrl)                         \
  X(SSL_free)                         \
  X(SSL_get0_param)                   \
  X(SSL_get_error)                    \
  X(SSL_get_verify_result)            \
  X(SSL_new)                          \
  X(SSL_pending)                      \
  X(SSL_read_ex)                      \
  X(SSL_set_bio)                      \
  X(SSL_set_verify)                   \
  X(SSL_write_ex)                     \
  X(TLS_client_method)

namespace mail_platform {

struct OpenSsl {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_CRYPTO_FUNCTIONS
  CORVENZO_SSL_FUNCTIONS
#undef X
};

// The libraries, loaded and initialised once by the first caller of any thread; null when either cannot be
// loaded or lacks one of the functions (then no TLS connection, digest or signature check can be made, and
// each caller says so).
const OpenSsl* openssl();
// The libraries of these names, loaded, initialised and kept until exit; null as above.
const OpenSsl* load_openssl(const char* crypto_soname, const char* ssl_soname);

// What a caller reports when openssl() is null.
inline constexpr const char* kOpenSslMissing =
    "the OpenSSL libraries (libssl.so.3, libcrypto.so.3) could not be loaded";

}  // namespace mail_platform
