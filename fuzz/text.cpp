// The text functions on arbitrary bytes: they must never crash, must return valid UTF-8, and the preview must
// respect its limit. The first byte picks how much of the end of the input also serves as the signature.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "mail_core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mail_core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string plain = text::plain_text(input);
  if (!unicode::is_valid_utf8(plain)) std::abort();
  if (plain != unicode::trim(plain)) std::abort();

  const size_t sig_len = size > 0 ? std::min<size_t>(data[0] % 64, size) : 0;
  const std::string authored = text::authored_text(input, input.substr(size - sig_len));
  if (!unicode::is_valid_utf8(authored)) std::abort();
  const std::string unsigned_text = text::authored_text(input);
  if (authored.size() > unsigned_text.size()) std::abort();

  const size_t limit = size > 1 ? data[1] : 160;
  const std::string preview = text::snippet(input, limit);
  if (unicode::scalar_count(preview) > limit || preview.find('\n') != std::string::npos) std::abort();

  (void)text::decode_entities(input);
  (void)text::word_count(input);
  return 0;
}
