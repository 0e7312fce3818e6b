#include "corvenzo/html/links.hpp"

#include "base/unicode.hpp"
#include "html/scan.hpp"

namespace corvenzo::html {
namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Embeddings, overrides and isolates reorder what the user reads of the address (a hover tip, the
// system's confirmation), so the target shown is not the one opened.
bool is_bidi_override(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::optional<std::string> link_target(std::string_view href) {
  const std::string_view trimmed = scan::trim(href);
  if (trimmed.empty()) return std::nullopt;

  // The system's URL handler would see whatever the mail wrote: tabs and line breaks are dropped as a
  // browser drops them from an address, and a target still holding a control character or a
  // bidirectional override is refused.
  std::string target;
  target.reserve(trimmed.size());
  for (size_t pos = 0; pos < trimmed.size();) {
    const size_t start = pos;
    const char32_t c = base::unicode::decode_next(trimmed, pos);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (is_control(c) || is_bidi_override(c)) return std::nullopt;
    target.append(trimmed.substr(start, pos - start));
  }

  if (target.size() < 4) return std::nullopt;
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (scan::starts_with_ci(target, scheme)) return target;
  if (scan::starts_with_ci(target, "www.")) return "https://" + target;
  return std::nullopt;
}

}  // namespace corvenzo::html
