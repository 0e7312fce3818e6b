// The catalogue's fill dialect on arbitrary formats and arguments. The input is the format, then, after
// each NUL byte, one argument; an argument that reads as a number is passed as one.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/i18n/fill.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t nul = input.find('\0', start);
    parts.push_back(
        input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos || parts.size() > 16) break;
    start = nul + 1;
  }
  std::vector<corvenzo::i18n::Arg> args;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    long long n = 0;
    double d = 0;
    if (auto r = std::from_chars(p.data(), p.data() + p.size(), n);
        r.ec == std::errc() && r.ptr == p.data() + p.size())
      args.emplace_back(n);
    else if (auto r2 = std::from_chars(p.data(), p.data() + p.size(), d);
             r2.ec == std::errc() && r2.ptr == p.data() + p.size())
      args.emplace_back(d);
    else
      args.emplace_back(p);
  }
  std::string out = corvenzo::i18n::fill(parts[0], args);
  // Without placeholders the text comes back as it was.
  if (parts[0].find('%') == std::string_view::npos && out != parts[0]) __builtin_trap();
  return 0;
}
