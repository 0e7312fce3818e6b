#pragma once
// Small text rules shared by the answer readers. Only ASCII bytes are compared or removed here, so a valid
// UTF-8 text stays valid.

#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace mail_ai::detail {

// The lines of a text, each without its "\n" and one "\r" before it; a final "\n" opens no empty line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    if (start_ >= text_.size()) return false;
    size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(start_, end - start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t start_ = 0;
};

using base::ascii::iequals;
using base::ascii::to_lower;
using base::ascii::to_upper;

// The text without the given ASCII characters at either end.
inline std::string_view strip_ascii(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

inline std::string remove_all(std::string_view s, std::string_view what) {
  if (s.find(what) == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    pos = hit + what.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Drops any run of leading "*", "•" and "-" (list and emphasis marks the model puts before a key).
inline std::string_view strip_leading_marks(std::string_view s) {
  while (true) {
    if (s.starts_with('*') || s.starts_with('-')) {
      s.remove_prefix(1);
    } else if (s.starts_with("•")) {
      s.remove_prefix(std::string_view("•").size());
    } else {
      return s;
    }
  }
}

}  // namespace mail_ai::detail
