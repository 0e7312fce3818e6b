#pragma once
// The bounded writer under every answer the server encodes (server.cpp holds its code).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace mail_mcp {

// A byte buffer that refuses to grow past its limit: a write that would pass it fails and adds nothing.
class BoundedBuffer {
 public:
  explicit BoundedBuffer(size_t limit) : limit_(limit) {}
  bool write(std::string_view bytes);
  bool write_string(std::string_view text);  // as a JSON string literal
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  size_t limit_;
  std::string bytes_;
};

// The compact JSON text of a value appended, keys in insertion order; false (the buffer holding a prefix of
// it) when it does not fit.
bool encode_into(BoundedBuffer& out, const base::json::Json& value);

}  // namespace mail_mcp
