// Links and header values as mail brings them: reading a mailto link, a message id and a subject prefix
// must never fail, must give valid UTF-8 for any bytes, and an id comes back in exactly one pair of
// brackets with nothing bracket-like or blank inside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "corvenzo/views/composer/prepare.hpp"

namespace composer = corvenzo::views::composer;

namespace {

void check_text(const std::optional<std::string>& text) {
  if (text && !base::unicode::is_valid_utf8(*text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = composer::ComposeRequest::from_mailto(text);
  check_text(request.to);
  check_text(request.subject);
  check_text(request.body);

  // Archive texts are valid UTF-8; these two are fed what the archive could hold.
  const std::string valid = base::unicode::make_valid_utf8(text);
  if (const auto id = composer::normalized_message_id(valid)) {
    if (id->size() < 3 || id->front() != '<' || id->back() != '>') __builtin_trap();
    const std::string_view inner = std::string_view(*id).substr(1, id->size() - 2);
    if (inner.find_first_of("<> \t\r\n") != std::string_view::npos || inner.find('@') == inner.npos)
      __builtin_trap();
    if (composer::normalized_message_id(*id) != id) __builtin_trap();
    check_text(id);
  }
  for (const char* prefix : {"Re: ", "Fwd: "}) {
    const std::string subject = composer::prefixed(prefix, valid);
    check_text(subject);
    if (!std::string_view(subject).ends_with(valid)) __builtin_trap();
    // Adding the prefix once is enough: a second time keeps the subject.
    if (composer::prefixed(prefix, subject) != subject) __builtin_trap();
  }
  return 0;
}
