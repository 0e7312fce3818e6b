#include "mail_core/text.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "base/regex.hpp"
#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "text_lines.hpp"

namespace mail_core::text {

namespace {

// A pattern and the literal text that replaces each of its matches.
struct Rule {
  Pattern pattern;
  std::string_view replacement;
};

// RE2's \s is ASCII only; this is the White_Space property written out (Z covers U+0020, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
#define MC_WS "[\\p{Z}\\t-\\r\\x{85}]"

// An opening tag of one of eight common elements.
constinit const Pattern HTML_TAG{"(?i)<(html|body|div|p|table|span|br|style)[\\p{Z}\\t-\\r\\x{85}>/]"};

// A whole line (trimmed) that starts a quoted reply: an attribution, an original-message separator, a rule.
constinit const Pattern QUOTE{
    "(?i)^("
    "(il|on) .{0,200}(ha scritto|wrote)" MC_WS "*:?" MC_WS
    "*"
    "|.{0,200}(ha scritto|wrote)" MC_WS "*:" MC_WS
    "*"
    "|-{2,}" MC_WS
    "*(messaggio originale|original message|messaggio inoltrato|forwarded message).*"
    "|_{10,}"
    ")$"};

// A character reference; group 1 is what stands between "&" and ";".
constinit const Pattern ENTITY{"&(#x[0-9a-fA-F]+|#\\p{Nd}+|[A-Za-z]+);"};

// style, script, head and title elements with their content, in this order.
constinit const std::array<Pattern, 4> DROPPED_ELEMENTS{{
    {"(?is)<style[^>]*>.*?</style>"},
    {"(?is)<script[^>]*>.*?</script>"},
    {"(?is)<head[^>]*>.*?</head>"},
    {"(?is)<title[^>]*>.*?</title>"},
}};

// Line breaks and block ends to line feeds, other tags and a tag left open at the end to nothing.
constinit const std::array<Rule, 4> TAG_RULES{{
    {{"(?i)<br" MC_WS "*/?>"}, "\n"},
    {{"(?i)</(p|div|tr|li|h[1-6]|blockquote|table)>"}, "\n"},
    {{"<[^>]+>"}, ""},
    {{"<[^>]*$"}, ""},
}};

// Runs of blanks to one space, blanks around line feeds away, at most one empty line.
constinit const std::array<Rule, 3> SPACE_RULES{{
    {{"[ \\t\\x{A0}]+"}, " "},
    {{" *\\n *"}, "\n"},
    {{"\\n{3,}"}, "\n\n"},
}};

#undef MC_WS

struct Named {
  std::string_view name;
  char32_t c;
};

constexpr Named kNamed[] = {
    {"nbsp", U' '},    {"lt", U'<'},      {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
    {"agrave", 0xE0},  {"egrave", 0xE8},  {"eacute", 0xE9},  {"igrave", 0xEC},  {"ograve", 0xF2},
    {"ugrave", 0xF9},  {"Agrave", 0xC0},  {"Egrave", 0xC8},  {"Eacute", 0xC9},  {"euro", 0x20AC},
    {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"copy", 0xA9},    {"amp", U'&'},
};

int digit_value(char ch, unsigned base) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (base == 16 && ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (base == 16 && ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// An unsigned 32-bit reading of the digits; a non-ASCII digit or a value beyond 32 bits fails.
std::optional<uint32_t> read_number(std::string_view digits, unsigned base) {
  uint64_t v = 0;
  for (char ch : digits) {
    int d = digit_value(ch, base);
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<char32_t> resolve(std::string_view ref) {
  if (ref.starts_with("#")) {
    auto value = ref.starts_with("#x") ? read_number(ref.substr(2), 16) : read_number(ref.substr(1), 10);
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(*value);
  }
  for (const auto& n : kNamed)
    if (n.name == ref) return n.c;
  return std::nullopt;
}

void replace_all(std::string& s, const Rule& rule) {
  re2::RE2::GlobalReplace(&s, rule.pattern.re(),
                          re2::StringPiece(rule.replacement.data(), rule.replacement.size()));
}

bool is_ascii(std::string_view s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (s.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool looks_like_html(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), HTML_TAG.re());
}

std::string decode_entities(std::string_view text) {
  const re2::RE2& re = ENTITY.re();
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  out.reserve(text.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, m, 2)) {
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    if (auto c = resolve(std::string_view(m[1].data(), m[1].size())))
      unicode::append_utf8(out, *c);
    else
      out.append(m[0].data(), m[0].size());
    pos = start + m[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string plain_text(std::string_view html) {
  std::string s = unicode::make_valid_utf8(html);
  // A rule whose first character is absent cannot match; skipping it saves a pass over short texts such as
  // the inside of a link.
  if (s.find('<') != std::string::npos) {
    for (const auto& p : DROPPED_ELEMENTS)
      re2::RE2::GlobalReplace(&s, p.re(), "");
    for (const auto& r : TAG_RULES)
      replace_all(s, r);
  }
  if (s.find('&') != std::string::npos) s = decode_entities(s);
  if (s.find_first_of(" \t") != std::string::npos || s.find("\u00a0") != std::string::npos)
    replace_all(s, SPACE_RULES[0]);
  if (s.find('\n') != std::string::npos) {
    replace_all(s, SPACE_RULES[1]);
    if (s.find("\n\n\n") != std::string::npos) replace_all(s, SPACE_RULES[2]);
  }
  return std::string(unicode::trim(s));
}

std::string authored_text(std::string_view body, std::optional<std::string_view> signature) {
  std::string repaired;
  std::string_view text = body;
  if (!unicode::is_valid_utf8(body)) text = repaired = unicode::make_valid_utf8(body);
  const re2::RE2& quote = QUOTE.re();

  // Lower-cased text of up to `count` lines starting at byte `pos`, joined with spaces.
  auto lower_following = [&](size_t pos, size_t count) {
    std::string joined;
    for (size_t j = 0; j < count && pos < text.size(); ++j) {
      if (j > 0) joined += ' ';
      joined.append(next_line(text, pos));
    }
    return unicode::to_lower(joined);
  };

  std::string out;
  out.reserve(text.size());
  std::string lower;
  bool first = true;
  auto keep = [&](std::string_view line) {
    if (!first) out += '\n';
    out.append(line);
    first = false;
  };

  size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view line = next_line(text, pos);
    const std::string_view trimmed = unicode::trim(line);
    if (trimmed.starts_with(">") || trimmed == "--") break;
    if (re2::RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), quote)) break;
    // Every test below looks at the start of the lower-cased line or at its length under three bytes; the
    // lower-casing of a short prefix answers both without lower-casing a whole long line.
    const std::string_view head = unicode::prefix_scalars(trimmed, 32);
    if (is_ascii(head)) {
      lower.assign(head);
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    } else {
      lower = unicode::to_lower(head);
    }
    if (lower.size() < 3) {
      keep(line);
      continue;
    }
    if (starts_with_any(lower, {"da:", "from:"}) &&
        contains_any(lower_following(pos, 3), {"inviato:", "sent:", "data:", "a:", "to:"}))
      break;
    if (starts_with_any(lower, {"il giorno", "on "}) && pos < text.size() &&
        contains_any(lower_following(pos, 1), {"ha scritto", "wrote"}))
      break;
    if (starts_with_any(lower, {"sent from my", "inviato da iphone", "inviato dal mio", "inviato da outlook",
                                "get outlook for"}))
      continue;
    keep(line);
  }

  if (signature) {
    // A repaired signature can only match on character boundaries of the repaired text.
    const std::string repaired_sig = unicode::make_valid_utf8(*signature);
    const std::string_view sig = unicode::trim(repaired_sig);
    if (!sig.empty()) {
      size_t at = out.find(sig);
      if (at != std::string::npos) out.resize(at);
    }
  }
  return std::string(unicode::trim(out));
}

void append_escaped_html(std::string& out, std::string_view text, Quotes quotes) {
  // Runs without a special character are appended whole.
  size_t run = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    std::string_view entity;
    switch (text[k]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        if (quotes == Quotes::none) continue;
        entity = "&quot;";
        break;
      case '\'':
        if (quotes != Quotes::any) continue;
        entity = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.substr(run, k - run));
    out.append(entity);
    run = k + 1;
  }
  out.append(text.substr(run));
}

std::string escape_html(std::string_view text, Quotes quotes) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_escaped_html(out, text, quotes);
  return out;
}

std::string html_from_plain(std::string_view text) {
  const std::string escaped = escape_html(text);
  std::string out = "<div>";
  out.reserve(escaped.size() + 16);
  for (size_t i = 0; i < escaped.size(); ++i) {
    char ch = escaped[i];
    if (ch == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') continue;
    if (ch == '\n')
      out += "<br>";
    else
      out += ch;
  }
  out += "</div>";
  return out;
}

std::string snippet(std::string_view text, size_t max_chars) {
  if (looks_like_html(text)) return snippet_of_plain(plain_text(text), max_chars);
  return snippet_of_plain(text, max_chars);
}

std::string snippet_of_plain(std::string_view text, size_t max_chars) {
  std::string owned;
  std::string_view source = text;
  if (!unicode::is_valid_utf8(text)) source = owned = unicode::make_valid_utf8(text);
  std::string out;
  size_t chars = 0;
  size_t pos = 0;
  while (pos < source.size() && chars < max_chars) {
    const std::string_view line = next_line(source, pos);
    const std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty() || trimmed.starts_with(">")) continue;
    if (!out.empty()) {
      out += ' ';
      ++chars;
    }
    out.append(trimmed);
    chars += unicode::scalar_count(trimmed);
  }
  return std::string(unicode::prefix_scalars(out, max_chars));
}

size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  size_t pos = 0;
  while (pos < text.size()) {
    bool space = unicode::is_white_space(unicode::decode_next(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string_view next_line(std::string_view s, size_t& pos) {
  const size_t start = pos;
  size_t nl = s.find('\n', start);
  if (nl == std::string_view::npos) {
    pos = s.size();
    return s.substr(start);
  }
  pos = nl + 1;
  size_t end = nl;
  if (end > start && s[end - 1] == '\r') --end;
  return s.substr(start, end - start);
}

}  // namespace mail_core::text
