#pragma once
// Rich text (a UTF-8 text with its `Runs`) to the HTML body of an outgoing message, rich text from the
// assistant's light Markdown, and the list markers the rich text field continues. List lines are ordinary
// text: a bullet item begins with U+2022 and a space, a numbered item with one to three ASCII digits, a full
// stop and a space; lists have no indentation and no nesting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/rich/runs.hpp"

namespace corvenzo::rich {

// The bullet item marker: U+2022 and a space.
inline constexpr std::string_view kBullet = "\xE2\x80\xA2 ";

// The text with "&", "<", ">", the quotation mark and the apostrophe as HTML entities.
std::string escape(std::string_view text);

struct ListMarker {
  size_t len = 0;    // bytes of the line's marker
  std::string next;  // the marker the next item takes
  bool operator==(const ListMarker&) const = default;
};
// The list marker that begins `line` (one line, no line break), if any.
std::optional<ListMarker> list_prefix(std::string_view line);

// Inline HTML of one line; `runs` must cover it on character boundaries. Unlinked text gets anchors for the
// "https://" and "http://" addresses in it.
std::string inline_html(std::string_view line, const Runs& runs);

// An HTML fragment for the whole text: one `div`, lines separated by `br`, list lines as `ul`/`ol` items.
// Runs that do not fit the text are ignored (the text is written plain).
std::string to_html(std::string_view text, const Runs& runs);

struct RichText {
  std::string text;
  Runs runs;
};
// Bold ("**", "__") and italic ("*") and "- "/"* " items of the assistant's Markdown; every other construct
// stays as text. The input is UTF-8; the runs then fit the text.
RichText from_markdown(std::string_view markdown);

}  // namespace corvenzo::rich
