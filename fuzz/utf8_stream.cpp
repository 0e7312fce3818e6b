// The joiner of token pieces on arbitrary bytes cut anywhere: what it returns is always valid UTF-8, and a
// valid input comes back whole, byte for byte, whatever the cuts.
//
// Input: the first byte is the number of cuts (at most 15), the next that many bytes the lengths of the
// pieces; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "mail_ai/utf8_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cuts = std::min<size_t>(data[0] % 16, size - 1);
  const uint8_t* lengths = data + 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);

  mail_ai::engine::Utf8Stream stream;
  std::string joined;
  size_t at = 0;
  for (size_t i = 0; i <= cuts && at <= text.size(); ++i) {
    size_t n = i == cuts ? text.size() - at : std::min<size_t>(lengths[i], text.size() - at);
    std::string out = stream.push(text.substr(at, n));
    if (!base::unicode::is_valid_utf8(out)) std::abort();
    joined += out;
    at += n;
  }
  if (base::unicode::is_valid_utf8(text) && (joined != text || !stream.pending().empty())) std::abort();
  if (stream.pending().size() > 3) std::abort();
  return 0;
}
