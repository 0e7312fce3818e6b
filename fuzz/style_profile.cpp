// The stored writing-style profile on arbitrary bytes: reading must never crash, and a profile that reads
// must write to text that reads back to the same profile and writes to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "mail_core/models/style.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mail_core::style::WritingStyleProfile;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = base::codec::from_text<WritingStyleProfile>(text);
  if (!first) return 0;
  const std::string written = base::codec::to_text(*first);
  auto second = base::codec::from_text<WritingStyleProfile>(written);
  if (!second || !(*second == *first)) std::abort();
  if (base::codec::to_text(*second) != written) std::abort();
  // The guide is built from any profile that reads.
  (void)first->prompt_guide(first->contacts.empty() ? std::nullopt
                                                    : std::optional(first->contacts[0].address));
  return 0;
}
