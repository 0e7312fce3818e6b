/*
 * Turns bytes that may be cut anywhere into valid UTF-8 text. push appends to pending_, scans it
 * with next, returns the complete sequences and holds an unfinished tail for the following call.
 * If the scan meets an invalid sequence, the whole buffer is emitted with replacements and nothing
 * is held back.
 */
#include "mail_ai/utf8_stream.hpp"

#include <cstdint>

namespace mail_ai::engine {

namespace {

enum class Step { kValid, kInvalid, kUnfinished };

// Reads the sequence that starts at `i`; `len` is its length, or for an invalid one the length of its
// maximal subpart (the bytes that one U+FFFD stands for).
Step next(std::string_view s, size_t i, size_t& len) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    len = 1;
    return Step::kValid;
  }
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // Limits on the second byte: E0 and F0 exclude overlong forms, ED excludes surrogates and F4
    // excludes values above U+10FFFF.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return Step::kInvalid;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      len = k;
      return Step::kUnfinished;
    }
    const auto c = static_cast<uint8_t>(s[i + k]);
    if (c < lo || c > hi) {
      len = k;
      return Step::kInvalid;
    }
    // The narrowed range applies to the second byte only.
    lo = 0x80;
    hi = 0xBF;
  }
  len = need + 1;
  return Step::kValid;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string Utf8Stream::push(std::string_view bytes) {
  pending_.append(bytes);
  const std::string_view s = pending_;
  size_t i = 0, len = 0;
  bool invalid = false;
  size_t unfinished_at = s.size();
  while (i < s.size()) {
    Step step = next(s, i, len);
    if (step == Step::kInvalid) invalid = true;
    if (step == Step::kUnfinished) {
      unfinished_at = i;
      break;
    }
    i += len;
  }
  std::string out;
  if (!invalid) {
    // s views pending_, so the text is copied out before the erase.
    out.assign(s.substr(0, unfinished_at));
    pending_.erase(0, unfinished_at);
    return out;
  }
  out.reserve(s.size() + 8);
  for (i = 0; i < s.size(); i += len) {
    Step step = next(s, i, len);
    if (step == Step::kValid) {
      out.append(s.substr(i, len));
    } else {
      out.append(kReplacement);
      // In this branch an unfinished tail becomes one U+FFFD too.
      if (step == Step::kUnfinished) break;
    }
  }
  pending_.clear();
  return out;
}

}  // namespace mail_ai::engine
