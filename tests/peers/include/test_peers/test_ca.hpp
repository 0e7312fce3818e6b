#pragma once
// A certificate authority made for one test run, and server certificates it signs.
//
//   const auto& ca = test_peers::TestCa::shared();      // also points SSL_CERT_FILE at its certificate
//   auto leaf = ca.issue({"localhost"}, {"127.0.0.1"});  // leaf.cert_file, leaf.key_file

#include <string>
#include <vector>

struct ssl_ctx_st;

namespace test_peers {

struct IssuedCertificate {
  std::string cert_file;
  std::string key_file;
};

// A TLS server context that presents the chain in `cert_file` with `key_file`; the caller frees it. Throws
// std::runtime_error that names `who` when the files do not load.
ssl_ctx_st* server_context(const std::string& cert_file, const std::string& key_file, const std::string& who);

class TestCa {
 public:
  // A new CA with its files in `dir`.
  TestCa(const std::string& dir, const std::string& common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The run's CA, made on first use in a folder of its own; OpenSSL's default verify paths of this process
  // trust it (SSL_CERT_FILE), and nothing else.
  static const TestCa& shared();
  // A CA nobody trusts, for the refusal tests.
  static const TestCa& untrusted();

  const std::string& cert_file() const { return cert_file_; }
  // A server certificate for the names and IP addresses given (subject alternative names).
  IssuedCertificate issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ips) const;

 private:
  std::string dir_;
  std::string cert_file_;
  void* key_ = nullptr;   // EVP_PKEY
  void* cert_ = nullptr;  // X509
  mutable int serial_ = 1;
};

}  // namespace test_peers
