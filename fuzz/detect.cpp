// Sign-in detection on arbitrary bytes, split at the byte 0x1F into subject, text body and HTML body (a
// missing part is absent). Whatever it returns must be something the alert can safely offer.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "mail_core/access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mail_core;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> parts[3];
  for (auto& part : parts) {
    if (rest.data() == nullptr) break;
    const size_t cut = rest.find('\x1f');
    part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  const auto info = access::detect(parts[0].value_or(""), parts[1], parts[2]);
  if (!info) return 0;
  if (!info->code && !info->link) std::abort();
  if (info->code.has_value() != info->code_text.has_value()) std::abort();
  if (info->code) {
    const std::string& code = *info->code;
    if (code.size() < 4 || code.size() > 11) std::abort();
    if (!unicode::is_valid_utf8(*info->code_text)) std::abort();
  }
  if (info->link) {
    const std::string& link = *info->link;
    const std::string lower = unicode::to_lower(link);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) std::abort();
    if (link.size() > access::kMaxLinkBytes || !info->link_host()) std::abort();
    size_t pos = 0;
    while (pos < link.size()) {
      const char32_t c = unicode::decode_next(link, pos);
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || unicode::is_white_space(c)) std::abort();
    }
  }
  return 0;
}
