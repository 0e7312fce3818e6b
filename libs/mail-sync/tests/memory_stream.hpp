#pragma once
// A byte stream over fixed server bytes, recording what the client writes; reads come in small pieces so that
// the reader's buffer refills mid-token.

#include <algorithm>
#include <string>

#include "mail_sync/imap/protocol.hpp"

namespace mail_sync_test {

class MemoryStream final : public mail_sync::imap::ByteStream {
 public:
  explicit MemoryStream(std::string input, size_t piece = 7) : input_(std::move(input)), piece_(piece) {}
  base::Result<size_t> read(char* buffer, size_t size) override {
    size_t n = std::min({size, piece_, input_.size() - pos_});
    std::copy_n(input_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }
  base::Result<void> write(const char* data, size_t size) override {
    written.append(data, size);
    return {};
  }
  size_t consumed() const { return pos_; }
  std::string written;

 private:
  std::string input_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace mail_sync_test
