#include "base/regex.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base {

const re2::RE2& Pattern::re() const {
  const re2::RE2* p = compiled_.load(std::memory_order_acquire);
  if (p) return *p;
  std::call_once(once_, [this] {
    std::string text;
    if (flags_ & kCaseInsensitive) text += "(?i)";
    if (flags_ & kDotNewline) text += "(?s)";
    if (flags_ & kMultiLine) text += "(?m)";
    text += source_;
    re2::RE2::Options opts;
    opts.set_encoding(re2::RE2::Options::EncodingUTF8);
    opts.set_log_errors(false);
    opts.set_max_mem(64 << 20);
    // Leaked on purpose: patterns live for the whole process and may be used during static destruction.
    auto* re = new re2::RE2(text, opts);
    if (!re->ok()) {
      std::fprintf(stderr, "invalid built-in pattern %s: %s\n", source_, re->error().c_str());
      std::abort();
    }
    compiled_.store(re, std::memory_order_release);
  });
  return *compiled_.load(std::memory_order_acquire);
}

}  // namespace base
