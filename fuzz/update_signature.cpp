// Any bytes as base64 and as a package description: the strict decoder accepts only the one canonical
// text of each byte string (what it accepts encodes back to the same text, and every encoding decodes back
// to its bytes), and no description verifies against a key whose private half was thrown away.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvenzo/updater/stage.hpp"

namespace {

// A fresh key per run; its private half never leaves this function, so nothing can carry a valid signature.
const std::string& public_key() {
  static const std::string key = [] {
    EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    std::string raw(32, '\0');
    size_t n = raw.size();
    EVP_PKEY_get_raw_public_key(pair, reinterpret_cast<unsigned char*>(raw.data()), &n);
    EVP_PKEY_free(pair);
    return corvenzo::updater::base64_encode(raw);
  }();
  return key;
}

std::string_view line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view out = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace updater = corvenzo::updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = updater::base64_decode(input)) {
    if (updater::base64_encode(*decoded) != input) std::abort();
  }
  if (updater::base64_decode(updater::base64_encode(input)) != std::string(input)) std::abort();

  // "version\nsize\nsha256\nsignature" as a description.
  std::string_view rest = input;
  const std::string version(line(rest));
  const std::string size_text(line(rest));
  const std::string sha256(line(rest));
  const std::string signature(rest);
  const uint64_t package_size = std::strtoull(size_text.c_str(), nullptr, 10);

  const std::string text = updater::signed_text(version, package_size, sha256);
  if (text.empty() || text.back() != '\n' ||
      !text.starts_with("corvenzo-update:v1\nmacos\n" + version + "\n"))
    std::abort();
  if (updater::verify_payload(updater::Payload{"https://u.example/p.zip", package_size, sha256, signature},
                              version, public_key()))
    std::abort();
  return 0;
}
