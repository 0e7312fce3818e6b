#pragma once
// Long texts for tests: limits, clipping and hostile sizes.

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// `s` written `n` times over.
inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i)
    out.append(s);
  return out;
}

}  // namespace test_support
