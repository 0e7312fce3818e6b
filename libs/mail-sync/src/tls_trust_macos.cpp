// macOS: the server's chain is evaluated by the Security framework, so the roots and settings of the user's
// Keychain apply; OpenSSL's own store would not know them.
#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "mail_sync/tls.hpp"

namespace mail_sync::tls {

namespace {

// Holds one owned Core Foundation reference and releases it on every way out of the scope. Do not
// copy one: both copies would release the same reference.
template <class T>
struct CfRef {
  T ref = nullptr;
  ~CfRef() {
    if (ref != nullptr) CFRelease(ref);
  }
};

// Returns a reference the caller must release, or null when the certificate cannot be encoded.
// Because `der` starts as null, OpenSSL allocates the buffer itself.
CFDataRef der_of(X509* certificate) {
  unsigned char* der = nullptr;
  int size = i2d_X509(certificate, &der);
  if (size <= 0) return nullptr;
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, der, size);
  // CFDataCreate has copied the bytes, so OpenSSL's buffer can go whether or not that call
  // succeeded.
  OPENSSL_free(der);
  return data;
}

class SecurityFrameworkTrust final : public TlsTrust {
 public:
  base::Result<void> configure(ssl_ctx_st* context, std::string_view host) override {
    host_.assign(host);
    // The context keeps `this` as a plain pointer, so this object must outlive every handshake
    // made with the context.
    SSL_CTX_set_cert_verify_callback(context, &SecurityFrameworkTrust::evaluate, this);
    return {};
  }

 private:
  // Replaces OpenSSL's chain building: 1 when the Security framework trusts the chain for this host.
  static int evaluate(X509_STORE_CTX* store, void* self) {
    auto* trust = static_cast<SecurityFrameworkTrust*>(self);
    CfRef<CFMutableArrayRef> chain{CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks)};
    if (chain.ref == nullptr) return 0;
    auto add = [&](X509* certificate) {
      CfRef<CFDataRef> der{der_of(certificate)};
      if (der.ref == nullptr) return false;
      CfRef<SecCertificateRef> c{SecCertificateCreateWithData(kCFAllocatorDefault, der.ref)};
      if (c.ref == nullptr) return false;
      // The array retains the certificate, which lets `c` drop its own reference when the lambda
      // ends.
      CFArrayAppendValue(chain.ref, c.ref);
      return true;
    };
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // The leaf must go in first: the Security framework evaluates the first certificate and treats
    // the others as material for building the chain.
    if (leaf == nullptr || !add(leaf)) return 0;
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store)) {
      for (int i = 0; i < sk_X509_num(rest); ++i) {
        X509* c = sk_X509_value(rest, i);
        // The peer's list normally contains the leaf as well, so it is skipped here. One
        // certificate that cannot be converted refuses the whole chain.
        if (X509_cmp(c, leaf) != 0 && !add(c)) return 0;
      }
    }
    CfRef<CFStringRef> host{
        CFStringCreateWithCString(kCFAllocatorDefault, trust->host_.c_str(), kCFStringEncodingUTF8)};
    CfRef<SecPolicyRef> policy{SecPolicyCreateSSL(true, host.ref)};
    CfRef<SecTrustRef> evaluation;
    if (SecTrustCreateWithCertificates(chain.ref, policy.ref, &evaluation.ref) != errSecSuccess) return 0;
    CFErrorRef error = nullptr;
    bool trusted = SecTrustEvaluateWithError(evaluation.ref, &error);
    if (error != nullptr) CFRelease(error);
    // Gives OpenSSL a reason to report; the returned 0 is what fails the verification.
    if (!trusted) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return trusted ? 1 : 0;
  }

  std::string host_;
};

}  // namespace

std::unique_ptr<TlsTrust> platform_trust() {
  return std::make_unique<SecurityFrameworkTrust>();
}

}  // namespace mail_sync::tls

#endif
