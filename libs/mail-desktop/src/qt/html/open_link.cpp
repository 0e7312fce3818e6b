#include "corvenzo/html/open_link.hpp"

#include <string_view>

namespace corvenzo::html {

void open_link(const std::string& target, gui::Window& window, gui::App& cx) {
  constexpr std::string_view kMailto = "mailto:";
  bool mailto = target.size() >= kMailto.size();
  for (size_t i = 0; mailto && i < kMailto.size(); ++i) {
    const char c = target[i];
    mailto = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == kMailto[i];
  }
  if (mailto)
    if (const auto* handler = cx.try_global<MailtoHandler>(); handler && handler->open) {
      handler->open(target, window, cx);
      return;
    }
  // What the system does with an address it cannot open is its own affair; nothing is shown.
  (void)cx.open_url(target);
}

}  // namespace corvenzo::html
