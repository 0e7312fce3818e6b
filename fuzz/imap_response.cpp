// Server bytes into the IMAP response reader, as a greeting and then as the answer to one command, with what
// the session's operations read from it: the folder list of LIST lines, the UIDs of SEARCH lines, and the
// header blocks, UIDs and flags of FETCH lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail_sync/imap/protocol.hpp"
#include "mail_sync/imap/session.hpp"

namespace {

class FuzzStream final : public mail_sync::imap::ByteStream {
 public:
  FuzzStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  base::Result<size_t> read(char* buffer, size_t size) override {
    // Short reads, so that tokens cross buffer refills.
    size_t n = std::min({size, size_ - pos_, size_t{61}});
    std::copy_n(data_ + pos_, n, buffer);
    pos_ += n;
    return n;
  }
  base::Result<void> write(const char*, size_t) override { return {}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStream stream(data, size);
  mail_sync::imap::Protocol protocol(stream);
  // A small limit lets the fuzzer reach the limit paths without megabytes of input.
  protocol.set_response_limit(4096);
  if (!protocol.read_greeting()) return 0;
  auto done =
      protocol.run({mail_sync::imap::raw("LIST"), mail_sync::imap::str(""), mail_sync::imap::str("*")});
  if (!done) return 0;
  // Only a crash or a sanitizer's report counts here; whether the input parses does not.
  (void)mail_sync::imap::folders_from_list("fuzz", done->untagged);
  (void)mail_sync::imap::uids_from_search(done->untagged);
  (void)mail_sync::imap::uids_from_fetch(done->untagged);
  (void)mail_sync::imap::flags_from_fetch(done->untagged);
  const uint32_t batch[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<mail_sync::imap::Header> headers;
  (void)mail_sync::imap::headers_from_fetch(batch, done->untagged, base::UtcInstant::from_unix(0), headers);
  return 0;
}
