#include <gtest/gtest.h>

#include <string>

#include "mail_platform/openssl_library.hpp"

namespace mail_platform {
namespace {

// A library that is missing, or present but without the functions, gives none; the real ones give every
// function, and a digest made through them is SHA-256's.
TEST(OpenSslLibrary, LoadsWholeOrNotAtAll) {
  EXPECT_EQ(load_openssl("libcrypto-not-here.so.3", "libssl.so.3"), nullptr);
  EXPECT_EQ(load_openssl("libcrypto.so.3", "libssl-not-here.so.3"), nullptr);
  EXPECT_EQ(load_openssl("libcrypto.so.3", "libz.so.1"), nullptr) << "a library without TLS functions";
  EXPECT_EQ(load_openssl("libz.so.1", "libssl.so.3"), nullptr) << "a library without the digests";

  const OpenSsl* ssl = openssl();
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(openssl(), ssl) << "loaded once";
  EVP_MD_CTX* md = ssl->EVP_MD_CTX_new();
  ASSERT_NE(md, nullptr);
  ASSERT_EQ(ssl->EVP_DigestInit_ex(md, ssl->EVP_sha256(), nullptr), 1);
  ASSERT_EQ(ssl->EVP_DigestUpdate(md, "abc", 3), 1);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  ASSERT_EQ(ssl->EVP_DigestFinal_ex(md, out, &size), 1);
  ssl->EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace mail_platform
