#include "store/recipient_match.hpp"

#include "base/unicode.hpp"

namespace mail_core::store {

namespace {

// SQLite's LIKE folds the case of ASCII letters only.
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` holds `term` as LIKE '%term%' finds it. Both are valid UTF-8, so a byte-wise match
// starts and ends on whole characters, and comparing bytes compares characters.
bool holds(std::string_view text, std::string_view term) {
  if (term.size() > text.size()) return false;
  const char first = fold(term[0]);
  for (size_t at = 0; at + term.size() <= text.size(); ++at) {
    if (fold(text[at]) != first) continue;
    size_t k = 1;
    while (k < term.size() && fold(text[at + k]) == fold(term[k]))
      ++k;
    if (k == term.size()) return true;
  }
  return false;
}

// A JSON text at `at` that holds no escape, no control character and no quotation mark inside; its
// content, or none.
std::optional<std::string_view> plain_string(std::string_view list, size_t& at) {
  if (at >= list.size() || list[at] != '"') return std::nullopt;
  const size_t start = ++at;
  while (at < list.size()) {
    const auto c = static_cast<unsigned char>(list[at]);
    if (c == '"') return list.substr(start, at++ - start);
    if (c == '\\' || c < 0x20) return std::nullopt;
    ++at;
  }
  return std::nullopt;
}

bool take(std::string_view list, size_t& at, std::string_view word) {
  if (list.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

// Whether some recipient of `list` holds a term; none when the list is not in the archive's own form.
std::optional<bool> list_holds(std::string_view list, const std::vector<std::string_view>& terms) {
  size_t at = 0;
  bool found = false;
  if (!take(list, at, "[")) return std::nullopt;
  if (take(list, at, "]")) return at == list.size() ? std::optional<bool>(false) : std::nullopt;
  for (;;) {
    if (!take(list, at, "{\"name\":")) return std::nullopt;
    std::optional<std::string_view> name;
    if (!take(list, at, "null")) {
      name = plain_string(list, at);
      if (!name) return std::nullopt;
    }
    if (!take(list, at, ",\"address\":")) return std::nullopt;
    auto address = plain_string(list, at);
    if (!address || !take(list, at, "}")) return std::nullopt;
    for (std::string_view term : terms)
      if ((name && holds(*name, term)) || holds(*address, term)) found = true;
    if (take(list, at, "]")) return at == list.size() ? std::optional<bool>(found) : std::nullopt;
    if (!take(list, at, ",")) return std::nullopt;
  }
}

// LIKE refuses longer patterns (SQLite's default limit is 50,000 bytes): those stay with the plain test.
constexpr size_t kLongestTerm = 10'000;

}  // namespace

std::optional<bool> recipients_match(const std::vector<std::optional<std::string_view>>& args) {
  if (args.size() < 3 || !args[0] || !args[1]) return std::nullopt;
  std::vector<std::string_view> terms;
  for (size_t i = 2; i < args.size(); ++i) {
    const auto& term = args[i];
    if (!term || term->empty() || term->size() > kLongestTerm || term->find('\0') != std::string_view::npos ||
        !base::unicode::is_valid_utf8(*term))
      return std::nullopt;
    terms.push_back(*term);
  }
  // Both lists are read whole, so that a list the plain test would refuse always goes to it.
  std::optional<bool> answer = false;
  for (size_t i = 0; i < 2; ++i) {
    if (!base::unicode::is_valid_utf8(*args[i])) return std::nullopt;
    auto holds_term = list_holds(*args[i], terms);
    if (!holds_term) return std::nullopt;
    if (*holds_term) answer = true;
  }
  return answer;
}

}  // namespace mail_core::store
