#include "corvenzo/app/mailto.hpp"

#include <cctype>
#include <optional>
#include <string>

#include "base/ascii.hpp"

namespace corvenzo::app::stand_in {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a malformed escape stays as written.
std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Percent escapes can carry what a link could not hold raw: a line break or NUL in a recipient or the
// subject would reach the message's headers, so such a value is ignored, as links with raw control
// characters are. The body keeps its tabs and line breaks ("%0D%0A" is how links write them).
bool clean(std::string_view decoded, bool is_body) {
  for (size_t pos = 0; pos < decoded.size();) {
    const auto c = static_cast<unsigned char>(decoded[pos]);
    if (is_body && (c == '\t' || c == '\n' || c == '\r')) {
      ++pos;
      continue;
    }
    if (is_control(c)) return false;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && pos + 1 < decoded.size() && static_cast<unsigned char>(decoded[pos + 1]) <= 0x9F &&
        static_cast<unsigned char>(decoded[pos + 1]) >= 0x80)
      return false;
    ++pos;
  }
  return true;
}

std::optional<std::string> decoded_text(std::string_view value, bool is_body) {
  std::string text = decode(value);
  if (!clean(text, is_body)) return std::nullopt;
  return text;
}

void add_recipients(std::vector<std::string>& to, std::string_view list) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    std::string one =
        decode(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    while (!one.empty() && one.front() == ' ')
      one.erase(one.begin());
    while (!one.empty() && one.back() == ' ')
      one.pop_back();
    if (!one.empty() && clean(one, false)) to.push_back(std::move(one));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

}  // namespace

ComposeRequest from_mailto(std::string_view link) {
  ComposeRequest request;
  constexpr std::string_view kScheme = "mailto:";
  if (link.size() < kScheme.size() || !base::ascii::iequals(link.substr(0, kScheme.size()), kScheme))
    return request;
  link.remove_prefix(kScheme.size());
  const size_t q = link.find('?');
  add_recipients(request.to, link.substr(0, q));
  if (q == std::string_view::npos) return request;
  std::string_view query = link.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (base::ascii::iequals(key, "to")) {
      add_recipients(request.to, value);
    } else if (base::ascii::iequals(key, "subject")) {
      if (auto text = decoded_text(value, false)) request.subject = std::move(text);
    } else if (base::ascii::iequals(key, "body")) {
      if (auto text = decoded_text(value, true)) request.body = std::move(text);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return request;
}

}  // namespace corvenzo::app::stand_in
