// The signature over a package's description. OpenSSL's base64 decoder skips white space and accepts
// texts without their padding, so a signature could be written in several ways; ours accepts exactly one
// text per byte string.

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/updater/stage.hpp"
#include "mail_platform/openssl_library.hpp"

#ifndef CORVENZO_UPDATE_PUBLIC_KEY
#define CORVENZO_UPDATE_PUBLIC_KEY ""
#endif
#ifndef CORVENZO_SITE_URL
#define CORVENZO_SITE_URL "https://corvenzo.example/"
#endif

namespace corvenzo::updater {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: it returns the position of the character there, so 'a' gives 26 and
// '0' gives 52. Other characters, "=" included, give -1, which base64_decode turns into a refusal.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

base::Error bad_signature() {
  return base::Error(std::string(i18n::source("firma del pacchetto non valida")));
}

// unique_ptr skips its deleter for a null pointer, and verify_payload makes a key only after
// openssl() has returned the library, so this lookup relies on the library still being there.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { mail_platform::openssl()->EVP_PKEY_free(k); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { mail_platform::openssl()->EVP_MD_CTX_free(c); }
};

}  // namespace

std::string_view update_public_key() {
  return CORVENZO_UPDATE_PUBLIC_KEY;
}

std::string_view site_url() {
  return CORVENZO_SITE_URL;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // At most two characters count as padding. "A===" and "====" still fail, because the third "="
  // from the end is handed to sextet. An empty text skips the loop and decodes to an empty string,
  // not to nullopt.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t used = last ? 4 - pad : 4;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      int v = 0;
      if (j < used) {
        v = sextet(text[i + j]);
        if (v < 0) return std::nullopt;  // "=" in the middle, white space, any other character
      }
      // Padding places add six zero bits, so a group is 24 bits wide in every case and its bytes
      // sit at the same shifts.
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (used >= 3) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (used == 4) out.push_back(static_cast<char>(group & 0xff));
    // The bits of the last character that carry no byte must be zero.
    if (used == 2 && (group & 0xffff) != 0) return std::nullopt;
    // "TWE=" gives the group 0x4D6100, which is "Ma" with a zero low byte. "TWF=" gives 0x4D6140,
    // which holds the same two bytes, and is refused here.
    if (used == 3 && (group & 0xff) != 0) return std::nullopt;
  }
  return out;
}

// Writes the one text that base64_decode accepts for these bytes: missing bytes count as zero, and
// places that carry none of the input become "=". "M" makes the group 0x4D0000 and so "TQ==".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(n >= 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(n == 3 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

// Builds the exact bytes the signature covers, one field per line with a newline after the last,
// so any change in order, spelling or line ends invalidates existing signatures. The digest is
// trimmed and put in lower case, so its spelling in the payload does not matter; the version goes
// in as given.
std::string signed_text(std::string_view version, uint64_t size, std::string_view sha256) {
  std::string digest(base::unicode::trim(sha256));
  for (char& c : digest)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  std::string out = "corvenzo-update:v1\n";
  out += kPlatformWord;
  out += '\n';
  out += version;
  out += '\n';
  out += std::to_string(size);
  out += '\n';
  out += digest;
  out += '\n';
  return out;
}

base::Result<void> verify_payload(const Payload& payload, std::string_view version,
                                  std::string_view public_key) {
  // 1.
  if (payload.size < 1 || payload.size > kMaxPackageSize)
    return base::fail(std::string(i18n::source("dimensione del pacchetto non valida")));
  // 2.
  const std::string_view digest = base::unicode::trim(payload.sha256);
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex))
    return base::fail(std::string(i18n::source("impronta del pacchetto non valida")));
  // 3-4. A build without a key (or with a malformed one) can verify nothing.
  const auto key = base64_decode(public_key);
  if (!key || key->size() != 32) return base::fail(bad_signature());
  const auto signature = base64_decode(base::unicode::trim(payload.signature));
  if (!signature || signature->size() != 64) return base::fail(bad_signature());
  // 5.
  // Without the libraries nothing is verified: the package is refused as unsigned.
  const mail_platform::OpenSsl* ssl = mail_platform::openssl();
  if (!ssl) return base::fail(bad_signature());
  // Ed25519 takes a raw key of 32 bytes and a signature of 64, which the size checks above have
  // established. The key is declared before the context, so it is released after it.
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(ssl->EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  if (!pkey) return base::fail(bad_signature());
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(ssl->EVP_MD_CTX_new());
  // Ed25519 hashes internally, so the digest argument must stay null and the whole text goes
  // through one EVP_DigestVerify call.
  if (!ctx || ssl->EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return base::fail(bad_signature());
  const std::string text = signed_text(version, payload.size, payload.sha256);
  // A mismatch returns 0 and other errors may be negative, so only a result of exactly 1 counts as
  // verified.
  if (ssl->EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(), reinterpret_cast<const unsigned char*>(text.data()),
                            text.size()) != 1)
    return base::fail(bad_signature());
  return {};
}

std::optional<int> download_percent(uint64_t progress, uint64_t total) {
  // A total of 0 or 1 divides by 1, which avoids a division by zero: progress 0 then gives 0, and
  // anything more gives nullopt.
  const float denominator = total <= 1 ? 1.0f : static_cast<float>(total);
  const float fraction = std::min(1.0f, static_cast<float>(progress) / denominator);
  // Completion is reported as nullopt, so the numbers returned run from 0 to 99. 50 of 200 gives
  // 25, and 200 of 200 gives no number.
  if (fraction >= 1.0f) return std::nullopt;
  return static_cast<int>(std::floor(fraction * 100.0f));
}

}  // namespace corvenzo::updater
