// A whole message into its texts and attachment list (GMime builds the whole tree first, deep nesting too).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail_sync/mime/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only a crash or a sanitizer's report counts here; whether the input parses does not.
  (void)mail_sync::mime::parse_body(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
