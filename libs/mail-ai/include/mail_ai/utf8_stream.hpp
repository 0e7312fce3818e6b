#pragma once
// Joins the byte pieces of sampled tokens into valid UTF-8 as they arrive: a character split over two pieces
// comes out once, whole, with its last byte.

#include <string>
#include <string_view>

namespace mail_ai::engine {

class Utf8Stream {
 public:
  // The text that became complete with these bytes: everything when the pending bytes are valid UTF-8; the
  // part before an unfinished character at the end (whose bytes stay pending); or, when they hold a sequence
  // that can never be valid, all of them with each such sequence replaced by U+FFFD.
  std::string push(std::string_view bytes);
  // Bytes of an unfinished character, kept for the next push.
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace mail_ai::engine
