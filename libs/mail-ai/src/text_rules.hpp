#pragma once
// Small text rules shared by the answer readers. Only ASCII bytes are compared or removed here, so a valid
// UTF-8 text stays valid.

#include <string>
#include <string_view>
#include <vector>

namespace mail_ai::detail {

// The lines of a text, each without its "\n" and one "\r" before it; a final "\n" opens no empty line.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = next;
  }
  return out;
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

inline bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The text without the given ASCII characters at either end.
inline std::string_view strip_ascii(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

inline std::string remove_all(std::string_view s, std::string_view what) {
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
