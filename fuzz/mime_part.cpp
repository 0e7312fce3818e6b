// One part's bytes by section path: the input's first line is the path, the rest is the message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail_sync/mime/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  // Only a crash or a sanitizer's report counts here; whether the input parses does not.
  (void)mail_sync::mime::attachment_bytes(input.substr(newline + 1), input.substr(0, newline));
  return 0;
}
