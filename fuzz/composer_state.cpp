// A composer state as it comes back from an outbox row. Reading must accept or refuse without harm; what
// it accepts must write out and read back to the same record, and writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvenzo/views/composer/state.hpp"

namespace composer = corvenzo::views::composer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = composer::read_state(text);
  if (!state) return 0;
  const std::string written = composer::write_state(*state);
  auto again = composer::read_state(written);
  if (!again || !(*again == *state)) __builtin_trap();
  if (composer::write_state(*again) != written) __builtin_trap();
  return 0;
}
