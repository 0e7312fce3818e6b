/*
 * Creates throwaway P-256 certificate authorities and issues server certificates from them as PEM
 * files. Constructing a TestCa self-signs a root and writes only its certificate to disk; issue()
 * signs with the key held in the object, and server_context() loads an issued pair into a TLS
 * context. Two process-wide authorities exist, and only one is announced to OpenSSL through the
 * environment.
 */
#include "test_peers/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "test_peers/support.hpp"

namespace test_peers {

namespace {

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EC key generation failed");
  return key;
}

// Key identifiers are computed from the certificates in `ctx`, so the public key must be set
// before this call. X509_add_ext stores a copy, hence the free.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name, int serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Backdated an hour so that a slightly slow clock still accepts it; the end is 2,592,000
  // seconds, or 30 days, from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

// A non-null `cert` is written and `key` ignored; otherwise the key is written unencrypted.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace

ssl_ctx_st* server_context(const std::string& cert_file, const std::string& key_file,
                           const std::string& who) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The key goes second so that OpenSSL checks it against the loaded certificate: a mismatched
  // pair fails here. On success the caller owns the context.
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error(who + ": cannot load its certificate");
  }
  return ctx;
}

TestCa::TestCa(const std::string& dir, const std::string& common_name) : dir_(dir) {
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, common_name, serial_++);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() depends on this identifier: "keyid:always" copies it into each server certificate and
  // fails without it.
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("CA signing failed");
  key_ = key;
  cert_ = cert;
  cert_file_ = dir_ + "/ca.pem";
  write_pem(cert_file_, cert, nullptr);
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

IssuedCertificate TestCa::issue(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ips) const {
  auto* ca_cert = static_cast<X509*>(cert_);
  EVP_PKEY* key = new_key();
  // If the root took serial n, the constructor left n + 1 and the first certificate issued gets n
  // + 2. The number also keeps file names distinct within `dir_`.
  int serial = ++serial_;
  std::string cn = dns_names.empty() ? (ips.empty() ? "server" : ips.front()) : dns_names.front();
  X509* cert = new_cert(key, cn, serial);
  X509_set_issuer_name(cert, X509_get_subject_name(ca_cert));
  std::string san;
  for (const auto& d : dns_names)
    san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& i : ips)
    san += (san.empty() ? "" : ",") + std::string("IP:") + i;
  add_extension(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, ca_cert, NID_key_usage, "critical,digitalSignature");
  add_extension(cert, ca_cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert, ca_cert, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) add_extension(cert, ca_cert, NID_subject_alt_name, san);
  if (X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256()) == 0)
    throw std::runtime_error("signing failed");
  IssuedCertificate out;
  out.cert_file = dir_ + "/server-" + std::to_string(serial) + ".pem";
  out.key_file = dir_ + "/server-" + std::to_string(serial) + ".key";
  write_pem(out.cert_file, cert, nullptr);
  write_pem(out.key_file, nullptr, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

const TestCa& TestCa::shared() {
  static TempDir dir("corvenzo-ca-");
  static TestCa ca(dir.path(), "Corvenzo Test CA");
  // Runs once, on the first call. OpenSSL reads the variable when default verify paths are loaded,
  // so call shared() before that; child processes started later inherit it.
  static const bool trusted = [] {
    setenv("SSL_CERT_FILE", ca.cert_file().c_str(), 1);
    return true;
  }();
  (void)trusted;
  return ca;
}

const TestCa& TestCa::untrusted() {
  static TempDir dir("corvenzo-ca-other-");
  static TestCa ca(dir.path(), "Unknown Test CA");
  return ca;
}

}  // namespace test_peers
