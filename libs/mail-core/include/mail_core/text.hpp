#pragma once
// Pure text functions over mail bodies: HTML to readable text, character references, the part of a message
// its sender wrote, plain text to safe HTML, one-line previews and word counts.
//
// None of them fails on odd input: malformed HTML, unknown references and invalid UTF-8 pass through by fixed
// rules. Lengths are counted in Unicode scalar values. Invalid UTF-8 in a body is read as U+FFFD by the
// functions whose rules look at characters (plain_text, authored_text, snippet).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mail_core/foundation.hpp"

namespace mail_core::text {

// Whether a text looks like HTML: it holds an opening tag of one of eight common elements (html, body, div,
// p, table, span, br, style). The one test every reader of a body asks before treating it as HTML.
bool looks_like_html(std::string_view text);
// The readable text of an HTML text.
std::string plain_text(std::string_view html);
// A one-line preview of at most max_chars characters; a text that looks like HTML is read as its plain text.
std::string snippet(std::string_view text, size_t max_chars);
// What the sender wrote: quoted replies, forwarded blocks, attribution lines, mobile footers and, when given,
// the account's own plain-text signature cut away.
std::string authored_text(std::string_view body, std::optional<std::string_view> signature = std::nullopt);
// The number of maximal runs of non-white-space characters.
size_t word_count(std::string_view text);

// One div element showing the text with its line breaks.
std::string html_from_plain(std::string_view text);

// Which quotes an escaped text is safe inside, besides element content.
enum class Quotes {
  any,          // attributes quoted with either quote: the apostrophe becomes &#39;
  double_only,  // attributes quoted with the double quote only: the apostrophe stays as it is
  none,         // element content only (HTML or XML): both quotes stay as they are
};
// & < > as references, and the quotes as `quotes` says (the double quote unless none). The one escaper of
// HTML and XML text: element content, attribute values, property lists.
std::string escape_html(std::string_view text, Quotes quotes = Quotes::any);
// The same appended to `out`.
void append_escaped_html(std::string& out, std::string_view text, Quotes quotes = Quotes::any);

// The text with its character references (&amp; &#233; &#xE9;) replaced; unknown ones stay as they are.
std::string decode_entities(std::string_view text);

}  // namespace mail_core::text
