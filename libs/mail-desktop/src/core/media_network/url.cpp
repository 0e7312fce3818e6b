/*
 * Parses URL text into a Url in one normal form, with the leniency browsers show, and writes it
 * back out with href. parse_url cleans the text, reads the scheme and passes the rest either to
 * parse_authority or, when a base applies, to parse_relative. Both hand path, query and fragment
 * to parse_tail, while parse_host turns each host into an IPv6 address, an IPv4 address or an
 * ASCII domain. Failure at any step yields no Url. Because hosts and ports are normalised here,
 * different spellings of one address compare equal later.
 */
#include "corvenzo/media_network/url.hpp"

#include <unicode/uidna.h>

#include <vector>

#include "base/unicode.hpp"

namespace corvenzo::media_network {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_slash(char c) {
  return c == '/' || c == '\\';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The part of a URL being written, which decides the characters that must be percent-encoded
// there.
enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo };

// The tests build on one another: from the second one on, each set adds to what was matched above
// it, and Fragment stands apart because it encodes the backtick but leaves '#'. The percent sign
// is in no set, so an existing "%20" stays as it is instead of becoming "%2520".
bool in_set(unsigned char c, Set set) {
  // Control bytes, DEL and everything beyond ASCII are encoded in each set, so "é" in UTF-8
  // becomes "%C3%A9".
  if (c < 0x20 || c > 0x7e) return true;
  auto any = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (set == Set::Fragment) return any(" \"<>`");
  if (any(" \"#<>")) return true;
  if (set == Set::Query) return false;
  if (set == Set::SpecialQuery) return c == '\'';
  if (any("?^`{}")) return true;
  if (set == Set::Path) return false;
  return any("/:;=@[\\]|");
}

void encode_into(std::string& out, std::string_view text, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string encoded(std::string_view text, Set set) {
  std::string out;
  encode_into(out, text, set);
  return out;
}

// A percent sign without two hex digits after it is copied unchanged: "%41%4" gives "A%4".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---- IPv4 ---------------------------------------------------------------------------------------------

// One dotted part: decimal, "0x" hexadecimal or leading-zero octal. Values past 2^32 stay saturated, which
// is already too large for any part.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  // An empty part is no number, but "0x" alone is zero, since only the prefix is removed before
  // the digit loop.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  for (char c : s) {
    const int v = hex_value(c);
    // hex_value also accepts letters and the digits 8 and 9, so the radix test is what rejects
    // "12a" as decimal and "08" as octal.
    if (v < 0 || v >= radix) return std::nullopt;
    n = n * static_cast<uint64_t>(radix) + static_cast<uint64_t>(v);
    // Saturating keeps the next multiplication far from overflowing 64 bits, however many digits
    // follow.
    if (n > (1ull << 40)) n = 1ull << 40;
  }
  return n;
}

// Returns at least one part, so callers may use back() unchecked. "a." gives "a" and an empty
// part. The parts are views into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the remaining bytes. For "127.1" the
// limit is 2^24, the last part gives 1, and 127 is shifted by 24 bits, which makes 127.0.0.1. A
// single part may use the full 32 bits.
std::optional<uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

// ---- IPv6 ---------------------------------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> a{};
  size_t piece = 0;
  // Index of the piece just after the "::", if there was one; a second "::" is refused.
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end gives a zero byte, which matches no digit, colon or dot, so the
  // look-ahead below needs no bounds checks.
  auto at = [&](size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < s.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the start of a dotted IPv4 tail, so the position
      // goes back to read them again as decimal. The tail fills two pieces, hence at most six may
      // come before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < s.size()) {
        int part = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int n = at(p) - '0';
          if (part == -1)
            part = n;
          else if (part == 0)
            return std::nullopt;
          else
            part = part * 10 + n;
          if (part > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused; a closing "::" takes the compress branch instead.
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1", compress
    // is 1 and piece is 2, so one swap exchanges a[1] with a[7].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return a;
}

std::string ipv6_text(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  size_t best = 8, best_len = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && a[j] == 0)
      ++j;
    // The strict comparison keeps the first of two equally long runs, and since best_len starts at
    // 1 a lone zero piece is never shortened.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Past the first position, the previous piece has already written one colon, so a single one
      // completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (a[i] >> shift) & 15;
      // Drops leading zeros but still writes the last digit, so a zero piece outside the shortened
      // run appears as "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// ---- Host names ---------------------------------------------------------------------------------------

bool forbidden_domain_byte(unsigned char c) {
  // Checked after percent-decoding. A stray "%" and a decoded "/" or "@" therefore both make the
  // host invalid.
  if (c <= 0x20 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Built on first use and then shared for the life of the process. Null means ICU could not create
// it, and then domain_to_ascii refuses the names that need mapping.
const UIDNA* idna() {
  static const UIDNA* instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &err);
    return U_FAILURE(err) ? nullptr : made;
  }();
  return instance;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain lower-case ASCII names without punycode labels come out of the mapping unchanged.
  bool plain = true;
  for (size_t i = 0; i < domain.size() && plain; ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80) plain = false;
    // A label starting with "xn--" in any case goes through ICU too, so that its punycode is
    // validated.
    if ((i == 0 || domain[i - 1] == '.') && domain.size() - i >= 4 && lower(domain[i]) == 'x' &&
        lower(domain[i + 1]) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-')
      plain = false;
  }
  if (plain) {
    std::string out = domain;
    for (char& c : out)
      c = lower(c);
    return out;
  }
  const UIDNA* uts46 = idna();
  if (!uts46 || domain.size() > 8192) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = uidna_nameToASCII_UTF8(uts46, domain.data(), static_cast<int32_t>(domain.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &info, &err);
  // Also covers a result that does not fit the buffer, which ICU reports as an error.
  if (U_FAILURE(err)) return std::nullopt;
  // Lengths and hyphens are not checked by browsers.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  // A name can vanish in the mapping, for instance one made only of soft hyphens.
  if (out.empty()) return std::nullopt;
  return out;
}

// Fills host_kind, host and, for literal addresses, ip. Returns false for a host that cannot be
// used, in which case the caller drops the Url.
bool parse_host(std::string_view input, Url& url) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    // The brackets are cut off here, and host is stored without them; host_text puts them back.
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return false;
    url.host_kind = HostKind::Ipv6;
    url.host = ipv6_text(*pieces);
    for (size_t i = 0; i < 8; ++i) {
      url.ip[2 * i] = static_cast<uint8_t>((*pieces)[i] >> 8);
      url.ip[2 * i + 1] = static_cast<uint8_t>((*pieces)[i] & 0xff);
    }
    return true;
  }
  std::string domain = base::unicode::make_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return false;
  for (char c : *ascii)
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return false;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return false;
    url.host_kind = HostKind::Ipv4;
    // Clears all sixteen bytes first, as IPv4 uses only the first four.
    url.ip = {};
    for (int i = 0; i < 4; ++i)
      url.ip[static_cast<size_t>(i)] = static_cast<uint8_t>(*v4 >> (8 * (3 - i)));
    url.host = std::to_string(url.ip[0]) + "." + std::to_string(url.ip[1]) + "." + std::to_string(url.ip[2]) +
               "." + std::to_string(url.ip[3]);
    return true;
  }
  url.host_kind = HostKind::Domain;
  url.host = std::move(*ascii);
  return true;
}

// ---- Paths, queries, fragments ------------------------------------------------------------------------

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
bool single_dot(std::string_view s) {
  return s == "." || ieq(s, "%2e");
}
// Percent-encoded dots count as dots, so "%2e%2e" climbs a level just as ".." does.
bool double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// The path, query and fragment from `rest`, which starts at the path (a separator, or the first segment
// when relative to `segments`).
void parse_tail(std::string_view rest, std::vector<std::string> segments, Url& url) {
  // The first '?' or '#' ends the path. `segments` holds what the path is relative to, and is
  // empty for an absolute one.
  const size_t end_path = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, end_path);
  if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
  size_t start = 0;
  for (;;) {
    size_t sep = start;
    while (sep < path.size() && !is_slash(path[sep]))
      ++sep;
    const std::string_view piece = path.substr(start, sep - start);
    const bool last = sep >= path.size();
    // ".." drops the previous segment and does nothing at the root. As the last piece it also adds
    // an empty segment to keep the trailing slash: "/a/b/.." becomes "/a/".
    if (double_dot(piece)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(piece)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encoded(piece, Set::Path));
    }
    if (last) break;
    start = sep + 1;
  }
  url.path.clear();
  for (const std::string& s : segments) {
    url.path.push_back('/');
    url.path += s;
  }
  if (url.path.empty()) url.path = "/";
  url.query.reset();
  url.fragment.reset();
  if (end_path == std::string_view::npos) return;
  std::string_view tail = rest.substr(end_path);
  if (tail.front() == '?') {
    const size_t hash = tail.find('#');
    // Only '#' ends the query, so a later '?' belongs to it. A bare "?" sets an empty query rather
    // than none, and href then writes the "?" again.
    url.query = encoded(tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                        Set::SpecialQuery);
    if (hash == std::string_view::npos) return;
    tail.remove_prefix(hash);
  }
  url.fragment = encoded(tail.substr(1), Set::Fragment);
}

// Yields at least one segment: "/a/b" gives "a" and "b", and "/" gives one empty segment.
// parse_relative relies on this when it removes the last one.
std::vector<std::string> segments_of(const std::string& path) {
  std::vector<std::string> out;
  std::string_view p(path);
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  size_t start = 0;
  for (;;) {
    const size_t slash = p.find('/', start);
    out.emplace_back(
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// `rest` starts after the slashes that open the authority.
std::optional<Url> parse_authority(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  // A backslash ends the authority just as a slash does, so what follows it cannot become part of
  // the host.
  const size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  // The last '@' divides credentials from host. In "a@b@host" the host is "host", and the user
  // name is stored as "a%40b".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const size_t colon = info.find(':');
    url.username = encoded(info.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) url.password = encoded(info.substr(colon + 1), Set::Userinfo);
    authority.remove_prefix(at + 1);
  }
  bool brackets = false;
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < authority.size(); ++i) {
    // Colons inside brackets belong to an IPv6 address and do not start the port.
    if (authority[i] == '[') brackets = true;
    if (authority[i] == ']') brackets = false;
    if (authority[i] == ':' && !brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() || !parse_host(host, url)) return std::nullopt;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      uint32_t n = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::nullopt;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps n from overflowing on a long run of digits.
        if (n > 65535) return std::nullopt;
      }
      if (n != default_port(url.scheme)) url.port = static_cast<uint16_t>(n);
    }
  }
  parse_tail(end == std::string_view::npos ? std::string_view() : rest.substr(end), {}, url);
  return url;
}

std::optional<Url> parse_relative(std::string_view rest, const Url& base) {
  // Two leading slashes name a new host and keep only the base's scheme; backslashes count as
  // well.
  if (!rest.empty() && is_slash(rest[0]) && rest.size() > 1 && is_slash(rest[1])) {
    size_t i = 0;
    while (i < rest.size() && is_slash(rest[i]))
      ++i;
    return parse_authority(base.scheme, rest.substr(i));
  }
  // Starts from a copy, so scheme, credentials, host and port come from the base. An empty
  // reference gives the base without its fragment.
  Url url = base;
  url.fragment.reset();
  if (rest.empty()) return url;
  if (rest[0] == '?') {
    // parse_tail rebuilds the path from nothing here and would leave "/", so the base path is put
    // back after it.
    const std::string path = base.path;
    parse_tail(rest, {}, url);
    url.path = path;
    return url;
  }
  if (rest[0] == '#') {
    url.fragment = encoded(rest.substr(1), Set::Fragment);
    return url;
  }
  std::vector<std::string> segments;
  if (!is_slash(rest[0])) {
    // The last segment of the base is replaced: "c" against "/a/b" gives "/a/c". A reference with
    // a leading slash starts from the root instead.
    segments = segments_of(base.path);
    segments.pop_back();
  }
  parse_tail(rest, std::move(segments), url);
  return url;
}

}  // namespace

// Doubles as the list of schemes parse_url accepts: no value means the scheme is refused. It
// expects lower case.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

uint16_t Url::port_or_default() const {
  // Zero results only when no port is set and the scheme has no default, which parse_url does not
  // produce.
  return port ? *port : default_port(scheme).value_or(0);
}

std::string Url::host_text() const {
  return host_kind == HostKind::Ipv6 ? "[" + host + "]" : host;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host_text();
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Without a base, the text must carry a scheme of its own. With one, it may be a relative
// reference.
std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
    raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
    raw.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(raw.size());
  // Tabs and line breaks are removed everywhere, even inside the scheme or host, and before
  // anything is split.
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  const std::string text = base::unicode::make_valid_utf8(cleaned);
  std::string_view s(text);

  size_t i = 0;
  // If no colon follows the scheme characters, the count is ignored and the whole text is treated
  // as relative.
  if (!s.empty() && is_alpha(s[0])) {
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
      ++i;
  }
  if (i > 0 && i < s.size() && s[i] == ':') {
    std::string scheme(s.substr(0, i));
    for (char& c : scheme)
      c = lower(c);
    if (!default_port(scheme)) return std::nullopt;
    std::string_view rest = s.substr(i + 1);
    if (base && base->scheme == scheme &&
        (rest.empty() || !is_slash(rest[0]) || rest.size() < 2 || !is_slash(rest[1])))
      return parse_relative(rest, *base);
    size_t j = 0;
    while (j < rest.size() && is_slash(rest[j]))
      ++j;
    return parse_authority(std::move(scheme), rest.substr(j));
  }
  if (!base) return std::nullopt;
  return parse_relative(s, *base);
}

}  // namespace corvenzo::media_network
