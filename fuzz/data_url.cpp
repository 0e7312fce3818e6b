// Data URLs of image sources on arbitrary text: the payload decoders (base64 and percent escapes) and the
// format sniffer. Nothing may crash; decoded base64 is at most three quarters of its text, a percent-decoded
// payload never grows, and the sniffer answers the same for the same leading bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "corvenzo/html/images.hpp"
#include "corvenzo/html/remote_images.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace corvenzo::html;
  if (auto bytes = decode_base64(text)) check(bytes->size() * 4 <= text.size() * 3 + 3);
  if (auto url = decode_data_url(text)) {
    check(url->bytes.size() <= text.size());
    const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(url->bytes.data()), url->bytes.size());
    (void)sniff(b);
  }
  const std::span<const uint8_t> raw(data, size);
  const auto format = sniff(raw);
  if (size > 600) check(sniff(raw.first(600)) == format);
  return 0;
}
