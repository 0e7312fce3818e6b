#pragma once
// Pure text functions over mail bodies: HTML to readable text, character references, the part of a message its
// sender wrote, plain text to safe HTML, one-line previews and word counts.
//
// None of them fails on odd input: malformed HTML, unknown references and invalid UTF-8 pass through by fixed
// rules. Lengths are counted in Unicode scalar values. Invalid UTF-8 in a body is read as U+FFFD by the functions
// whose rules look at characters (plain_text, authored_text, snippet).
//
// Whether a text looks like HTML is decided by searching HTML_TAG in it:
//   bool html = RE2::PartialMatch(body, mail_core::text::HTML_TAG.re());

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/regex.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::text {

// A pattern and the literal text that replaces each of its matches.
struct Rule {
  Pattern pattern;
  std::string_view replacement;
};

// An opening tag of one of eight common elements: the one test of whether a text looks like HTML.
extern const Pattern HTML_TAG;
// A whole line (trimmed) that starts a quoted reply: an attribution, an original-message separator, a rule.
extern const Pattern QUOTE;
// A character reference; group 1 is what stands between "&" and ";".
extern const Pattern ENTITY;
// style, script, head and title elements with their content, in this order.
extern const std::array<Pattern, 4> DROPPED_ELEMENTS;
// Line breaks and block ends to line feeds, other tags and a tag left open at the end to nothing.
extern const std::array<Rule, 4> TAG_RULES;
// Runs of blanks to one space, blanks around line feeds away, at most one empty line.
extern const std::array<Rule, 3> SPACE_RULES;

// The readable text of an HTML text.
std::string plain_text(std::string_view html);
// The text with its character references (&amp; &#233; &#xE9;) replaced; unknown ones stay as they are.
std::string decode_entities(std::string_view text);
// What the sender wrote: quoted replies, forwarded blocks, attribution lines, mobile footers and, when given,
// the account's own plain-text signature cut away.
std::string authored_text(std::string_view body, std::optional<std::string_view> signature = std::nullopt);
// Safe inside element content and inside attributes quoted with either quote.
std::string escape_html(std::string_view text);
// One div element showing the text with its line breaks.
std::string html_from_plain(std::string_view text);
// A one-line preview of at most max_chars characters.
std::string snippet(std::string_view text, size_t max_chars);
// The number of maximal runs of non-white-space characters.
size_t word_count(std::string_view text);

// The line that starts at `pos` (pos < s.size()), moving `pos` past its line break. Lines are the pieces
// between line feeds, a carriage return before a line feed belonging to the break; so a final line feed
// starts no empty line.
std::string_view next_line(std::string_view s, size_t& pos);

}  // namespace mail_core::text
