/*
 * Picks out of a mail the access code and the sign-in link it most likely carries. detect() cuts
 * the subject and bodies to size, splits them into segments (the subject, then the body lines),
 * lets qualify() throw out groups of digits or letters that cannot be codes, and scores the rest
 * by the words around them. Links are looked for only once a code is found or the subject holds a
 * sign-in word, and get a score of their own. Word tests run on text passed through fold(). The
 * views and spans point into strings held by detect(), which must stay unchanged meanwhile.
 */
#include "mail_core/access.hpp"

#include <vector>

#include "access_words.hpp"
#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/text.hpp"
#include "text_lines.hpp"

namespace mail_core::access {

// RE2's \s knows ASCII white space only, so this class adds the Unicode separators and U+0085. It
// is a macro because ANCHOR is pasted together from string literals.
#define MC_WS "[\\p{Z}\\t-\\r\\x{85}]"

// The grouped form comes first, so "123 456" is one match of six digits. A longer run such as
// "1234567890" still matches by its first eight digits; qualify() then drops it because a digit
// follows.
constinit const Pattern DIGIT_CODE{"\\p{Nd}{3,4}[ \\-\\x{2010}\\x{2013}]\\p{Nd}{3,4}|\\p{Nd}{4,8}"};

namespace {

// Also matches plain capitals and plain digits; detect() keeps only matches holding at least one
// of each.
constinit const Pattern ALNUM_CODE{"[A-Z0-9]{3,5}-[A-Z0-9]{3,5}|[A-Z0-9]{6,8}"};
constinit const Pattern CELL_END{"(?i)</(td|th|span|strong|b|a|h[1-6])>"};
// Group 1 the address, group 2 the inner HTML.
constinit const Pattern ANCHOR{"(?is)<a" MC_WS "[^>]*?href" MC_WS "*=" MC_WS
                               "*[\"']([^\"']+)[\"'][^>]*>(.*?)</a" MC_WS "*>"};
constinit const Pattern URL{"https?://[^\\p{Z}\\t-\\r\\x{85}<>\"'\\)\\]]+"};

#undef MC_WS

using unicode::decode_next;

// Byte offsets into one segment, half open: `end` is the first byte after the match.
struct Span {
  size_t start;
  size_t end;
};

bool is_ascii(std::string_view s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// `pos` must lie on a character boundary. decode_next moves the offset it is given, hence the copy
// in `p`.
std::optional<char32_t> char_before(std::string_view s, size_t pos) {
  if (pos == 0) return std::nullopt;
  size_t p = unicode::previous_boundary(s, pos);
  return decode_next(s, p);
}

std::optional<char32_t> char_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  return decode_next(s, pos);
}

// The byte offset `n` characters before `pos` (or 0).
size_t back_chars(std::string_view s, size_t pos, size_t n) {
  while (n-- > 0 && pos > 0)
    pos = unicode::previous_boundary(s, pos);
  return pos;
}

std::string_view last_chars(std::string_view s, size_t n) {
  return s.substr(back_chars(s, s.size(), n));
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    size_t p = unicode::previous_boundary(s, s.size());
    size_t q = p;
    if (!unicode::is_white_space(decode_next(s, q))) break;
    s = s.substr(0, p);
  }
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    size_t q = 0;
    if (!unicode::is_white_space(decode_next(s, q))) break;
    s = s.substr(q);
  }
  return s;
}

bool is_ascii_punct(char32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The segment trimmed of white space, then of white space and ASCII punctuation, at both ends.
std::string_view trim_with_punct(std::string_view s) {
  s = unicode::trim(s);
  auto strip = [](char32_t c) { return unicode::is_white_space(c) || is_ascii_punct(c); };
  while (!s.empty()) {
    size_t q = 0;
    if (!strip(decode_next(s, q))) break;
    s = s.substr(q);
  }
  while (!s.empty()) {
    size_t p = unicode::previous_boundary(s, s.size());
    size_t q = p;
    if (!strip(decode_next(s, q))) break;
    s = s.substr(0, p);
  }
  return s;
}

// Characters that show a match to be a piece of something longer, such as a reference "#4821" or a
// query value "id=4821".
bool is_code_neighbour(char32_t c) {
  switch (c) {
    case '#':
    case '&':
    case '+':
    case '/':
    case '=':
    case '?':
    case '@':
    case '_':
      return true;
    default:
      return unicode::is_alphanumeric(c);
  }
}

bool is_number_separator(char32_t c) {
  return c == ',' || c == '.' || c == '/' || c == ':';
}

bool is_money_sign(char32_t c) {
  return c == U'€' || c == '$' || c == U'£' || c == U'¥' || c == '%';
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (auto n : needles)
    if (contains(haystack, n)) return true;
  return false;
}

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size())
    out.push_back(text::next_line(s, pos));
  return out;
}

std::string_view cut_bytes(std::string_view s, size_t limit) {
  return s.substr(0, unicode::floor_boundary(s, limit));
}

// Text of an HTML body with every cell, inline element and heading ending its line.
std::string html_text(std::string_view html) {
  // The line break goes in after the closing tag, before the tags are stripped. A code in its own
  // table cell or bold element thus ends up apart from the text that follows it, which lets
  // detect() see it as standing alone.
  std::string s(html);
  re2::RE2::GlobalReplace(&s, CELL_END.re(), "\\0\n");
  return text::plain_text(s);
}

bool is_blank(std::string_view s) {
  return unicode::trim(s).empty();
}

// `code` is the value without separators and `text` the match as written: "123-456" gives "123456"
// and "123-456".
struct Candidate {
  int score;
  std::string code;
  std::string text;
};

std::vector<Span> matches(const re2::RE2& re, std::string_view s) {
  std::vector<Span> out;
  const re2::StringPiece input(s.data(), s.size());
  re2::StringPiece m;
  size_t pos = 0;
  // Matching from an offset in the whole input keeps the spans relative to `s`. The step of one
  // byte after an empty match guarantees that the loop advances.
  while (pos < s.size() && re.Match(input, pos, s.size(), re2::RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - s.data());
    size_t end = start + m.size();
    out.push_back({start, end});
    pos = end > start ? end : end + 1;
  }
  return out;
}

// The code a candidate match stands for, or nothing when its length, its neighbours, a number or an amount
// around it or a single repeated character says it is no code.
std::optional<std::string> qualify(std::string_view seg, Span span, bool numeric) {
  const std::string_view match = seg.substr(span.start, span.end - span.start);
  std::string code;
  if (numeric) {
    for (char ch : match)
      if (ch >= '0' && ch <= '9') code += ch;
    // The pattern accepts decimal digits of any script but only ASCII ones are collected, so a
    // match with other digits can fall below four here.
    if (code.size() < 4 || code.size() > 8) return std::nullopt;
  } else {
    code = match;
  }
  const auto before = char_before(seg, span.start);
  const auto after = char_at(seg, span.end);
  if ((before && is_code_neighbour(*before)) || (after && is_code_neighbour(*after))) return std::nullopt;
  // A separator counts against the match only when another digit lies beyond it: in "12.3456" the
  // "3456" is part of a number, while in "code:3456" the colon follows a letter and the match
  // stands.
  if (before && is_number_separator(*before)) {
    auto second = char_before(seg, unicode::previous_boundary(seg, span.start));
    if (second && is_ascii_digit(*second)) return std::nullopt;
  }
  if (after && is_number_separator(*after)) {
    size_t p = span.end;
    decode_next(seg, p);
    auto second = char_at(seg, p);
    if (second && is_ascii_digit(*second)) return std::nullopt;
  }
  // White space between the amount and its sign is skipped, so "€ 1500" and "1500 EUR" are both
  // refused.
  const std::string_view head = trim_end(seg.substr(0, span.start));
  const std::string_view tail = trim_start(seg.substr(span.end));
  if (auto c = char_before(head, head.size()); c && is_money_sign(*c)) return std::nullopt;
  if (auto c = char_at(tail, 0); c && is_money_sign(*c)) return std::nullopt;
  const std::string currency = fold(unicode::prefix_scalars(tail, 3));
  if (currency == "eur" || currency == "usd" || currency == "chf" || currency == "gbp") return std::nullopt;
  // One character repeated throughout, such as "0000", is refused. `code` is never empty here:
  // digits number at least four, mixed matches at least six characters.
  if (code.find_first_not_of(code[0]) == std::string::npos) return std::nullopt;
  return code;
}

// An unbroken run of 24 letters, digits, hyphens or underscores hints at a one-time token in the
// address; any other character starts the count again.
bool has_token_run(std::string_view address) {
  size_t run = 0;
  for (char ch : address) {
    bool part = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                ch == '-' || ch == '_';
    run = part ? run + 1 : 0;
    if (run >= 24) return true;
  }
  return false;
}

// A link goes to the system's opener: once its references are decoded it must still be one plain address.
bool safe_to_open(const std::string& link) {
  if (link.size() > kMaxLinkBytes) return false;
  size_t pos = 0;
  while (pos < link.size()) {
    char32_t c = decode_next(link, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || unicode::is_white_space(c)) return false;
  }
  // Borrows link_host() through a temporary record, so a link is kept only if a host can be read
  // from it.
  AccessInfo probe;
  probe.link = link;
  return probe.link_host().has_value();
}

std::string without_trailing_punct(std::string_view address) {
  while (!address.empty() && std::string_view(",.!:;?").find(address.back()) != std::string_view::npos)
    address.remove_suffix(1);
  return std::string(address);
}

// `what` must not be empty, or the search would never move on; the caller passes a URL match,
// which has at least a scheme.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(what, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(with);
    pos = at + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// Lower-cases, then maps accented Latin letters to their base letter and the typographic
// apostrophe to the plain one: "È" becomes "e". One character gives one character, so "ß" becomes
// a single "s". Characters outside these ranges are copied as they are.
std::string fold(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string out;
  out.reserve(lower.size());
  size_t pos = 0;
  while (pos < lower.size()) {
    const size_t start = pos;
    const char32_t c = decode_next(lower, pos);
    char plain = 0;
    if (c == 0xDF)
      plain = 's';
    else if (c >= 0xE0 && c <= 0xE5)
      plain = 'a';
    else if (c == 0xE7)
      plain = 'c';
    else if (c >= 0xE8 && c <= 0xEB)
      plain = 'e';
    else if (c >= 0xEC && c <= 0xEF)
      plain = 'i';
    else if (c == 0xF1)
      plain = 'n';
    else if (c >= 0xF2 && c <= 0xF6)
      plain = 'o';
    else if (c >= 0xF9 && c <= 0xFC)
      plain = 'u';
    else if (c == 0x2019)
      plain = '\'';
    if (plain)
      out += plain;
    else
      out.append(lower, start, pos - start);
  }
  return out;
}

// Expects text already folded. ASCII words of up to four letters must stand alone, since a short
// word like "pin" would otherwise be found in "shopping"; longer or non-ASCII words match
// anywhere, inflected forms included.
bool mentions(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (word.empty()) continue;
    if (!is_ascii(word) || word.size() > 4) {
      if (contains(text, word)) return true;
      continue;
    }
    // "code" may close a longer word (authcode), the other short words stand alone.
    const bool check_before = word != "code";
    // A hit inside a longer word does not end the search; it goes on one byte later, as the same
    // word may stand alone further on.
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      if (check_before) {
        auto c = char_before(text, at);
        if (c && unicode::is_alphanumeric(*c)) continue;
      }
      auto c = char_at(text, at + word.size());
      if (c && unicode::is_alphanumeric(*c)) continue;
      return true;
    }
  }
  return false;
}

std::optional<std::string> AccessInfo::link_host() const {
  if (!link) return std::nullopt;
  const size_t scheme = link->find("://");
  if (scheme == std::string::npos) return std::nullopt;
  std::string_view host = std::string_view(*link).substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  if (host.empty()) return std::nullopt;
  // Lower-cased first so that a capitalised "WWW." goes as well.
  std::string out = unicode::to_lower(host);
  while (out.starts_with("www."))
    out.erase(0, 4);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<AccessInfo> detect(std::string_view subject_in, std::optional<std::string_view> text_in,
                                 std::optional<std::string_view> html_in) {
  // The byte limits are applied before the repair and the pattern searches, which bounds the work
  // on very large mails.
  const std::string subject = unicode::make_valid_utf8(cut_bytes(subject_in, kMaxSubjectBytes));
  std::optional<std::string> text_body, html_body;
  if (text_in) text_body = unicode::make_valid_utf8(cut_bytes(*text_in, kMaxBodyBytes));
  if (html_in) html_body = unicode::make_valid_utf8(cut_bytes(*html_in, kMaxBodyBytes));

  std::string body;
  const std::string_view text_trimmed = text_body ? unicode::trim(*text_body) : std::string_view();
  // The plain-text body wins whenever it is not blank; the HTML body is read for codes only in its
  // place. A text part that is really HTML is converted as well.
  if (!text_trimmed.empty()) {
    if (text::looks_like_html(text_trimmed))
      body = html_text(text_trimmed);
    else
      body = text_trimmed;
  } else if (html_body) {
    body = html_text(*html_body);
  }
  body.resize(unicode::prefix_scalars(body, kMaxBodyChars).size());

  const std::string folded_subject = fold(subject);
  const bool subject_code = mentions(folded_subject, CODE_WORDS);

  // The subject is segment 0, which the scoring below relies on. The segments are views, so
  // `subject` and `body` must not change from here on.
  std::vector<std::string_view> segments{subject};
  const std::vector<std::string_view> body_lines = lines_of(body);
  segments.insert(segments.end(), body_lines.begin(), body_lines.end());

  std::optional<Candidate> best;
  // The last two non-blank segments before the current one, nearest first.
  std::optional<size_t> near1, near2;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view seg = segments[i];
    const std::vector<Span> numeric = matches(DIGIT_CODE.re(), seg);
    std::vector<Span> alnum;
    for (Span s : matches(ALNUM_CODE.re(), seg)) {
      const std::string_view m = seg.substr(s.start, s.end - s.start);
      if (m.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos ||
          m.find_first_of("0123456789") == std::string_view::npos)
        continue;
      // Both spans are half open, so matches that merely touch do not overlap. A mixed match that
      // shares characters with a digit match is left out.
      bool overlaps = false;
      for (Span n : numeric)
        overlaps = overlaps || (s.start < n.end && n.start < s.end);
      if (!overlaps) alnum.push_back(s);
    }

    std::optional<std::string> earlier;
    // Folds the two preceding non-blank segments at the first request and keeps the result for the
    // other candidates of this segment.
    auto earlier_text = [&]() -> const std::string& {
      if (!earlier) {
        std::string joined;
        if (near1) joined.append(segments[*near1]);
        if (near2) joined.append(" ").append(segments[*near2]);
        earlier = fold(joined);
      }
      return *earlier;
    };

    // Scores one match and keeps it if it beats the best so far. "Your code is 482913" earns 4
    // when the text before it holds a code word. "482913" alone on the line below such a sentence
    // earns 3 for the earlier text and 2 for standing alone, 5 in all. With a code word only in a
    // distant subject it gets 1 + 2 = 3, which is not enough.
    auto examine = [&](Span span, bool is_numeric) {
      auto code = qualify(seg, span, is_numeric);
      if (!code) return;
      const std::string_view match = seg.substr(span.start, span.end - span.start);
      const std::string before = fold(last_chars(seg.substr(0, span.start), 90));
      const std::string after = fold(unicode::prefix_scalars(seg.substr(span.end), 50));
      int score;
      if (mentions(before, CODE_WORDS) || mentions(after, CODE_WORDS))
        score = 4 + (i == 0 && subject_code ? 1 : 0);
      else if (mentions(earlier_text(), CODE_WORDS))
        score = 3;
      else
        score = subject_code ? 1 : 0;
      const bool alone = trim_with_punct(seg) == match;
      if (alone) score += 2;
      bool not_code = mentions(before, NOT_CODE_WORDS) || mentions(after, NOT_CODE_WORDS);
      // A value alone on its line has no words of its own beside it, so the earlier text is also
      // asked for signs that it is something else.
      if (!not_code && alone) {
        std::string context(last_chars(earlier_text(), 60));
        context.append(" ").append(before).append(" ").append(after);
        not_code = mentions(context, NOT_CODE_WORDS);
      }
      if (not_code) score -= 5;
      if (!is_numeric) score -= 1;
      // Four digits from 1900 to 2099 are probably a year. "2024" alone below a line with a code
      // word ends at 3 + 2 - 3 = 2 and is dropped. The conversion cannot fail, as qualify() left
      // exactly four ASCII digits.
      if (is_numeric && code->size() == 4) {
        int value = std::stoi(*code);
        if (value >= 1900 && value <= 2099) score -= 3;
      }
      // Only a strictly higher score replaces the best, so on a tie the earlier segment wins, and
      // within a segment digits win over mixed codes.
      if (!best || score > best->score) best = Candidate{score, std::move(*code), std::string(match)};
    };
    for (Span s : numeric)
      examine(s, true);
    for (Span s : alnum)
      examine(s, false);

    // Updated after the segment's candidates are scored, so a segment never counts as its own
    // earlier text. Blank lines are passed over and do not push a heading out of reach.
    if (!is_blank(seg)) {
      near2 = near1;
      near1 = i;
    }
  }
  // Codes need at least 4 points: one negative word (-5) or a year-like value (-3) outweighs a
  // code word beside the match.
  if (best && best->score <= 3) best.reset();

  AccessInfo info;
  if (best) {
    info.code = std::move(best->code);
    info.code_text = std::move(best->text);
  }

  const bool subject_sign_in = mentions(folded_subject, SIGN_IN_WORDS);
  if (info.code || subject_sign_in) {
    std::optional<std::string> best_link;
    int best_score = 0;
    // A link needs 5 points. A link word in its text gives 4 and so needs one more sign: a telling
    // address (2), a token run (1) or a sign-in subject (1). "Click here" gives just 1 and needs
    // all three, 1 + 2 + 1 + 1 = 5. Without either kind of text the sum stops at 4, so an address
    // alone never qualifies.
    auto consider = [&](std::string address, std::string_view link_text_raw) {
      const std::string lower_address = unicode::to_lower(address);
      if (!lower_address.starts_with("https://") && !lower_address.starts_with("http://")) return;
      const std::string link_text = fold(unicode::trim(link_text_raw));
      // An exclusion found in either the text or the address rules the link out, whatever its
      // score would be.
      if (contains_any(link_text, LINK_EXCLUSIONS) || contains_any(lower_address, LINK_EXCLUSIONS)) return;
      int score = mentions(link_text, LINK_WORDS)                                          ? 4
                  : contains(link_text, "clicca qui") || contains(link_text, "click here") ? 1
                                                                                           : 0;
      if (contains_any(lower_address, URL_WORDS)) score += 2;
      if (has_token_run(address)) score += 1;
      if (subject_sign_in) score += 1;
      if (score < 5) return;
      if (!best_link || score > best_score) {
        best_link = std::move(address);
        best_score = score;
      }
    };

    bool any_anchor = false;
    // Anchors are read from the HTML body even when the code came from the plain text, because
    // only they tie an address to its visible text.
    if (html_body) {
      const re2::RE2& re = ANCHOR.re();
      const std::string_view html = *html_body;
      const re2::StringPiece input(html.data(), html.size());
      re2::StringPiece m[3];
      size_t pos = 0;
      for (size_t n = 0; n < kMaxAnchors && pos < html.size() &&
                         re.Match(input, pos, html.size(), re2::RE2::UNANCHORED, m, 3);
           ++n) {
        any_anchor = true;
        pos = static_cast<size_t>(m[0].data() - html.data()) + m[0].size();
        const std::string_view href = unicode::trim(std::string_view(m[1].data(), m[1].size()));
        consider(text::decode_entities(href), text::plain_text(std::string_view(m[2].data(), m[2].size())));
      }
    }
    // Bare addresses are tried only if no anchor matched at all; anchors that were found but
    // refused still rule this search out.
    if (!any_anchor) {
      const re2::RE2& re = URL.re();
      std::optional<std::string_view> above;
      for (std::string_view line : body_lines) {
        for (Span s : matches(re, line)) {
          const std::string_view match = line.substr(s.start, s.end - s.start);
          std::string link_text;
          if (above) link_text.append(*above).append(" ");
          // The address itself is taken out of its line, so that words inside it do not count as
          // link text. The nearest non-blank line above is added, as the invitation often stands
          // there.
          link_text.append(replace_all(line, match, " "));
          consider(without_trailing_punct(match), link_text);
        }
        if (!is_blank(line)) above = line;
      }
    }
    // Only the winner is checked. If it fails, the result carries no link and the runner-up is not
    // tried.
    if (best_link && safe_to_open(*best_link)) info.link = std::move(best_link);
  }

  if (!info.code && !info.link) return std::nullopt;
  return info;
}

}  // namespace mail_core::access
