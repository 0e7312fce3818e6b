// A header value as an address list; every address that comes out is checked as an outgoing mailbox.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail_sync/mime/mime.hpp"
#include "mail_sync/smtp/gmime_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Header values are C strings to the parser; a NUL ends the value.
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.c_str();
  auto addresses = mail_sync::mime::parse_addresses(value);
  if (!addresses) return 0;
  // Only a crash or a sanitizer's report counts here; whether the input parses does not.
  for (const auto& address : *addresses)
    (void)mail_sync::smtp::mailbox(address);
  return 0;
}
