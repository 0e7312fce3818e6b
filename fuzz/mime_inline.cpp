// A whole message into its inline images within their count and size limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail_sync/mime/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only a crash or a sanitizer's report counts here; whether the input parses does not.
  (void)mail_sync::mime::inline_images(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
