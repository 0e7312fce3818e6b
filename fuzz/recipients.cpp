// Address text as it reaches the recipient rows: typed, pasted, a header's list, a stored draft. The
// parser must accept or drop every piece without harm, `is_valid_address` must agree with its rules,
// `dedupe` must keep exactly the first of each address, and the text form of the usable addresses must read
// back to the same list.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "corvenzo/views/recipients/addresses.hpp"

namespace {

namespace recipients = corvenzo::views::recipients;
using recipients::MailAddress;

void check_valid(std::string_view a) {
  if (!recipients::is_valid_address(a)) return;
  const size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos)
    __builtin_trap();
  if (a.substr(at + 1).find('.') == std::string_view::npos || a[at + 1] == '.' || a.back() == '.' ||
      a.find("..") != std::string_view::npos || a.find_first_of(" \t\r\n\",;<>") != std::string_view::npos)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  size_t total = 0;
  for (std::string_view piece : recipients::split_pieces(text))
    total += piece.size();
  if (total > text.size()) __builtin_trap();

  const std::vector<MailAddress> parsed = recipients::parse_addresses(text);
  for (const MailAddress& a : parsed) {
    if (a.address.find('@') == std::string::npos) __builtin_trap();
    if (a.name && a.name->empty()) __builtin_trap();
    check_valid(a.address);
  }
  check_valid(text);

  const std::vector<MailAddress> unique = recipients::dedupe(parsed);
  std::set<std::string> seen;
  size_t next = 0;
  for (const MailAddress& a : unique) {
    if (!seen.insert(a.address).second) __builtin_trap();
    // The kept entry is the first one of its address, in order.
    while (next < parsed.size() && parsed[next].address != a.address)
      ++next;
    if (next == parsed.size() || !(parsed[next] == a)) __builtin_trap();
    ++next;
  }
  if (recipients::dedupe(unique) != unique) __builtin_trap();

  // The usable addresses with their names as the parser gives them for typed text: trimmed, not empty.
  std::vector<MailAddress> list;
  for (const MailAddress& a : parsed) {
    if (!recipients::is_valid_address(a.address) || base::unicode::to_lower(a.address) != a.address) continue;
    MailAddress b = a;
    if (b.name) {
      const std::string_view trimmed = base::unicode::trim(*b.name);
      if (trimmed.empty())
        b.name.reset();
      else
        b.name = std::string(trimmed);
    }
    list.push_back(std::move(b));
  }
  if (recipients::parse_addresses(recipients::join(list)) != list) __builtin_trap();
  return 0;
}
