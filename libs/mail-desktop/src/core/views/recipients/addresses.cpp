/*
 * Converts between the text of a recipient field and a list of mail addresses. split_pieces cuts
 * the text at commas and semicolons outside quotes and angle brackets, parse_piece reads one
 * piece, and parse_addresses joins the two and drops the pieces that give no address. join goes
 * the other way and adds quotes or brackets where the splitter would otherwise cut in the wrong
 * place. Parsing asks for little more than an "@"; is_valid_address is the stricter, separate
 * test.
 */
#include "corvenzo/views/recipients/addresses.hpp"

#include <unordered_set>

#include "base/unicode.hpp"

namespace corvenzo::views::recipients {

namespace {

namespace unicode = base::unicode;

// The index of the quote that closes a quoted string whose content starts at `from`, or npos.
size_t quote_end(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    // The character after a backslash is skipped, so an escaped quote does not close the string.
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

// Spaces and double quotes off both ends of a name typed without quoting rules.
std::string_view trim_name(std::string_view name) {
  // Repeats until the size stops changing, since taking off quotes can bare more spaces and the
  // other way round.
  for (;;) {
    std::string_view t = unicode::trim(name);
    while (!t.empty() && t.front() == '"')
      t.remove_prefix(1);
    while (!t.empty() && t.back() == '"')
      t.remove_suffix(1);
    if (t.size() == name.size()) return t;
    name = t;
  }
}

std::string unquote(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\\' && i + 1 < content.size()) ++i;
    out += content[i];
  }
  return out;
}

// These characters would be read as syntax by split_pieces or parse_piece if the name stood
// unquoted.
bool needs_quotes(std::string_view name) {
  return name.find_first_of("\"\\,;<>@") != std::string_view::npos;
}

void append_quoted(std::string& out, std::string_view name) {
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  // Once one quote finds no close, no later quote can: every later quote lay inside that scan as an
  // escaped character, so each is ordinary text. This keeps the split linear.
  bool quotes_close = true;
  const size_t last_gt = text.rfind('>');
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' && quotes_close) {
      const size_t end = quote_end(text, i + 1);
      if (end == std::string_view::npos) {
        quotes_close = false;
        ++i;
      } else {
        i = end + 1;
      }
    } else if (c == '<' && last_gt != std::string_view::npos && last_gt > i) {
      // Jumps behind the closing bracket so that separators inside are not cut points. last_gt > i
      // guarantees that find succeeds; otherwise npos + 1 would send i back to 0.
      i = text.find('>', i + 1) + 1;
    } else if (c == ',' || c == ';') {
      pieces.push_back(text.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  // The rest is added even when empty, so the result has at least one piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<MailAddress> parse_piece(std::string_view piece) {
  const std::string_view t = unicode::trim(piece);
  if (t.empty()) return std::nullopt;
  const size_t lt = t.rfind('<');
  const size_t gt = t.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
    const std::string_view address = unicode::trim(t.substr(lt + 1, gt - lt - 1));
    if (address.find('@') == std::string_view::npos) return std::nullopt;
    const std::string_view before = unicode::trim(t.substr(0, lt));
    std::string name;
    // Escapes are undone only if the opening quote closes at the very end. In "a" "b", quotes
    // included, it closes at 2 rather than 6, so trim_name handles it as loose text.
    if (before.size() >= 2 && before.front() == '"' && quote_end(before, 1) == before.size() - 1)
      name = unquote(before.substr(1, before.size() - 2));
    else
      name = std::string(trim_name(before));
    return MailAddress::create(std::move(name), std::string(address));
  }
  if (t.find('@') == std::string_view::npos) return std::nullopt;
  return MailAddress::create(std::nullopt, std::string(t));
}

std::vector<MailAddress> parse_addresses(std::string_view text) {
  std::vector<MailAddress> out;
  for (std::string_view piece : split_pieces(text))
    if (auto a = parse_piece(piece)) out.push_back(std::move(*a));
  return out;
}

bool is_valid_address(std::string_view address) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = address.substr(at + 1);
  // The dot test comes before front() and already refuses an empty domain, on which front() must
  // not be called.
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos ||
      domain.front() == '.')
    return false;
  if (address.back() == '.' || address.find("..") != std::string_view::npos) return false;
  for (size_t pos = 0; pos < address.size();) {
    const char32_t c = unicode::decode_next(address, pos);
    if (unicode::is_white_space(c) || c == '"' || c == ',' || c == ';' || c == '<' || c == '>') return false;
  }
  return true;
}

std::string join(std::span<const MailAddress> addresses) {
  std::string out;
  for (const MailAddress& a : addresses) {
    if (!out.empty()) out += ", ";
    if (a.name && !a.name->empty()) {
      if (needs_quotes(*a.name))
        append_quoted(out, *a.name);
      else
        out += *a.name;
      out += " <";
      out += a.address;
      out += '>';
    } else if (a.address.find_first_of(",;") != std::string::npos) {
      out += '<';
      out += a.address;
      out += '>';
    } else {
      out += a.address;
    }
  }
  return out;
}

std::vector<MailAddress> dedupe(std::vector<MailAddress> addresses) {
  std::unordered_set<std::string> seen;
  std::vector<MailAddress> out;
  out.reserve(addresses.size());
  // Keeps the first entry for an address, with its name, and the original order. The comparison is
  // exact, so differences in case count as different addresses.
  for (MailAddress& a : addresses)
    if (seen.insert(a.address).second) out.push_back(std::move(a));
  return out;
}

}  // namespace corvenzo::views::recipients
