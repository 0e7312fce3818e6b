// A fetched header block into a message record; it must never fail, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail_sync/mime/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mail_core::models::Folder folder;
  folder.id = "a|INBOX";
  folder.accountId = "a";
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)mail_sync::mime::parse_header(bytes, folder, 1, base::UtcInstant::from_unix(0), false, false, false);
  return 0;
}
