// "misses.json" on arbitrary bytes: whatever reads as misses must write back to text that reads to the same
// misses, and keeping the recent ones never keeps an invalid domain or a miss from the future.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvenzo/favicon/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvenzo::favicon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Misses misses = parse_misses(text);
  if (parse_misses(write_misses(misses)) != misses) std::abort();
  for (int64_t now : {int64_t{0}, int64_t{1'800'000'000}, INT64_MIN, INT64_MAX}) {
    for (const auto& [domain, at] : kept_misses(misses, now)) {
      if (!is_valid_domain(domain) || at > now || !is_recent(at, now)) std::abort();
    }
  }
  return 0;
}
