/*
 * Checks the conversions of rich text to HTML and from Markdown, and the list marker and escaping
 * helpers below them, against tables of exact output. Rich text is a UTF-8 string plus runs whose
 * lengths count bytes, so the tables give lengths in bytes, not characters. The HTML tests first
 * take single lines, then whole texts, where list markers become list elements and runs are cut at
 * line ends. The Markdown test also confirms that the returned runs cover the returned text.
 */
#include "corvenzo/rich/conversions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvenzo::rich {
namespace {

// Three bytes for U+2022 and one for the space, hence the length of 4 in the list prefix table.
const std::string kB = "\xE2\x80\xA2 ";  // the bullet item marker
// Matched byte for byte here, while html_check.hpp compares the same style value, so a change in
// the converter's style has to reach both places.
const std::string kUl = "<ul style=\"margin:0;padding-left:24px\">";
const std::string kOl = "<ol style=\"margin:0;padding-left:24px\">";

Attrs marks(bool b, bool i, bool u = false, bool s = false) {
  Attrs a;
  a.b = b;
  a.i = i;
  a.u = u;
  a.s = s;
  return a;
}
// Stores the target as given, without passing it through safe_link, so that rows can carry targets
// the conversions must not write as an anchor.
Attrs link(std::string target, bool b = false, bool i = false) {
  Attrs a = marks(b, i);
  a.a = std::move(target);
  return a;
}

// Text that already looks like an entity has its ampersand escaped once more, so the reader sees
// it as typed.
TEST(RichConversions, Escape) {
  EXPECT_EQ(escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(escape("caf\xC3\xA9 \xF0\x9F\x98\x80 &amp;"), "caf\xC3\xA9 \xF0\x9F\x98\x80 &amp;amp;");
  EXPECT_EQ(escape(""), "");
}

// The first marker field is the byte length to strip, space included, and the second is the marker
// of the next item. For "007. bond" that is 5 bytes and the number 8, so leading zeros count in
// the length but are not carried over. Three digits still make a marker, even where the next
// number has four; a line that itself starts with four digits is no item.
TEST(RichConversions, ListPrefix) {
  struct Case {
    std::string line;
    std::optional<ListMarker> want;
  } cases[] = {
      {"12. item", ListMarker{4, "13. "}},
      {"9. nine", ListMarker{3, "10. "}},
      {"007. bond", ListMarker{5, "8. "}},
      {"999. x", ListMarker{5, "1000. "}},
      {"1. ", ListMarker{3, "2. "}},
      {kB, ListMarker{4, kB}},
      {kB + "item", ListMarker{4, kB}},
      {"1234. four digits", std::nullopt},
      {"1.no space", std::nullopt},
      {"12", std::nullopt},
      {"3.", std::nullopt},
      {"", std::nullopt},
      {"\xE2\x80\xA2", std::nullopt},
      {"\xE2\x80\xA2x", std::nullopt},
      {"- dash", std::nullopt},
      {" 1. indented", std::nullopt},
  };
  for (auto& c : cases)
    EXPECT_EQ(list_prefix(c.line), c.want) << "[" << c.line << "]";
}

// Runs without a link are searched for addresses, each run by itself. In the last row the 11-byte
// run ends just after a full stop, so the address stops there and the full stop falls outside the
// anchor. Punctuation is given back only from the very end of an address: where an x follows it,
// the whole tail stays inside the link.
TEST(RichConversions, InlineHtml) {
  struct Case {
    const char* name;
    std::string line;
    Runs runs;
    std::string want;
  } cases[] = {
      {"address in parentheses then a full stop", "see (https://example.com/a).",
       Runs::plain("see (https://example.com/a)."),
       "see (<a href=\"https://example.com/a\">https://example.com/a</a>)."},
      {"http:// and one character is not linked", "http://x y", Runs::plain("http://x y"), "http://x y"},
      {"http:// and two characters is", "http://xy", Runs::plain("http://xy"),
       "<a href=\"http://xy\">http://xy</a>"},
      {"every trailing punctuation mark given back",
       "https://e.example/p.,:;)]?!'x https://e.example/q.,:;)]?!'",
       Runs::plain("https://e.example/p.,:;)]?!'x https://e.example/q.,:;)]?!'"),
       "<a href=\"https://e.example/p.,:;)]?!&#39;x\">https://e.example/p.,:;)]?!&#39;x</a> "
       "<a href=\"https://e.example/q\">https://e.example/q</a>.,:;)]?!&#39;"},
      {"stops at quotes and angle brackets", "\"https://e.example/a\"<https://e.example/b>",
       Runs::plain("\"https://e.example/a\"<https://e.example/b>"),
       "&quot;<a href=\"https://e.example/a\">https://e.example/a</a>&quot;&lt;"
       "<a href=\"https://e.example/b\">https://e.example/b</a>&gt;"},
      {"stops at Unicode white space", "https://e.example/a\xC2\xA0z",
       Runs::plain("https://e.example/a\xC2\xA0z"),
       "<a href=\"https://e.example/a\">https://e.example/a</a>\xC2\xA0z"},
      {"case-sensitive scheme", "HTTPS://e.example/a", Runs::plain("HTTPS://e.example/a"),
       "HTTPS://e.example/a"},
      {"the earlier of the two schemes first", "http://a.example https://b.example",
       Runs::plain("http://a.example https://b.example"),
       "<a href=\"http://a.example\">http://a.example</a> <a "
       "href=\"https://b.example\">https://b.example</a>"},
      {"escaped inside the link", "https://e.example/?a=1&b=2", Runs::plain("https://e.example/?a=1&b=2"),
       "<a href=\"https://e.example/?a=1&amp;b=2\">https://e.example/?a=1&amp;b=2</a>"},
      {"a candidate safe_link refuses stays text", "https://e.example/\x01",
       Runs::plain("https://e.example/\x01"), "https://e.example/\x01"},
      {"bold italic link: anchor outermost, tags closed in reverse", "ab",
       Runs({{2, link("https://x.example", true, true)}}),
       "<a href=\"https://x.example\"><b><i>ab</i></b></a>"},
      {"all four marks", "ab", Runs({{2, marks(true, true, true, true)}}), "<b><i><u><s>ab</s></u></i></b>"},
      {"a linked run is not linked again", "https://other.example", Runs({{21, link("https://x.example")}}),
       "<a href=\"https://x.example\">https://other.example</a>"},
      {"a refused link: no anchor and no automatic links", "https://other.example",
       Runs({{21, link("javascript:x")}}), "https://other.example"},
      {"nothing written between runs", "a<b", Runs({{1, marks(true, false)}, {2, marks(false, false)}}),
       "<b>a</b>&lt;b"},
      {"each run is linked on its own", "https://ab.example",
       Runs({{11, marks(false, false)}, {7, marks(true, false)}}),
       "<a href=\"https://ab\">https://ab</a>.<b>example</b>"},
  };
  for (auto& c : cases)
    EXPECT_EQ(inline_html(c.line, c.runs), c.want) << c.name;
}

// Lists separate themselves from their neighbours, so no break is written beside them. For x, an
// item, an empty line and y, the single br stands between the empty line and y. Changing from
// bullets to numbers closes one list and opens another.
TEST(RichConversions, ToHtml) {
  // The first run covers a, the line feed and the letter b, so it crosses the line end and has to
  // be cut there. The second run covers the remaining three bytes.
  Runs bold_second_line({{3, {}}, {3, marks(true, false)}});
  // Runs that do not fit are dropped as a whole and the text is converted as plain. A length of 2
  // against the three bytes of a, line feed and b fails, and so does a target to which safe_link
  // would add a scheme.
  struct Case {
    const char* name;
    std::string text;
    Runs runs;
    std::string want;
  } cases[] = {
      {"empty text", "", Runs(), "<div></div>"},
      {"two lines", "one\ntwo", Runs::plain("one\ntwo"), "<div>one<br>two</div>"},
      {"trailing line feed", "one\n", Runs::plain("one\n"), "<div>one<br></div>"},
      {"only a line feed", "\n", Runs::plain("\n"), "<div><br></div>"},
      {"bullet, numbered, plain", kB + "a\n1. b\nc", Runs::plain(kB + "a\n1. b\nc"),
       "<div>" + kUl + "<li>a</li></ul>" + kOl + "<li>b</li></ol>c</div>"},
      {"a list continues", kB + "a\n" + kB + "b\n2. c\n3. d", Runs::plain(kB + "a\n" + kB + "b\n2. c\n3. d"),
       "<div>" + kUl + "<li>a</li><li>b</li></ul>" + kOl + "<li>c</li><li>d</li></ol></div>"},
      {"plain line before a list and after an empty one", "x\n" + kB + "a\n\ny",
       Runs::plain("x\n" + kB + "a\n\ny"), "<div>x" + kUl + "<li>a</li></ul><br>y</div>"},
      {"runs keep to their line", "a\nbold", bold_second_line, "<div>a<br>b<b>old</b></div>"},
      {"marks after the list marker", kB + "hi", Runs({{4, {}}, {2, marks(false, true)}}),
       "<div>" + kUl + "<li><i>hi</i></li></ul></div>"},
      {"runs that do not fit", "a\nb", Runs({{2, marks(true, false)}}), "<div>a<br>b</div>"},
      {"runs with a link safe_link rewrites", "ab", Runs({{2, link("x.example")}}), "<div>ab</div>"},
      {"escaped and linked", "<https://e.example>", Runs::plain("<https://e.example>"),
       "<div>&lt;<a href=\"https://e.example\">https://e.example</a>&gt;</div>"},
  };
  for (auto& c : cases)
    EXPECT_EQ(to_html(c.text, c.runs), c.want) << c.name;
  // Runs that do not fit give exactly the plain text's output.
  EXPECT_EQ(to_html("a\n**b", Runs({{9, marks(true, true)}})), to_html("a\n**b", Runs::plain("a\n**b")));
}

struct MdWant {
  std::string text;
  Runs runs;
};

// Run lengths refer to the text after the markers are removed. In the unclosed ** row the first
// star opens italic and the second closes it at once, so both vanish and no run is marked. In "*a
// *b" the second star closes although a letter follows it, which leaves 2 italic bytes, the a and
// the space, before the 3 plain bytes of b, line feed and c.
TEST(RichConversions, FromMarkdown) {
  const Attrs b = marks(true, false);
  const Attrs i = marks(false, true);
  const Attrs bi = marks(true, true);
  struct Case {
    const char* name;
    std::string md;
    MdWant want;
  } cases[] = {
      {"bold then italic", "**bold** and *it*", {"bold and it", Runs({{4, b}, {5, {}}, {2, i}})}},
      {"underscores for bold", "__bold__ x", {"bold x", Runs({{4, b}, {2, {}}})}},
      {"mixed closers", "**a__ b", {"a b", Runs({{1, b}, {2, {}}})}},
      {"bold italic", "***x***", {"x", Runs({{1, bi}})}},
      {"star item", "* item", {kB + "item", Runs::plain(kB + "item")}},
      {"dash item with leading space", "   - item", {kB + "item", Runs::plain(kB + "item")}},
      {"bullet item kept", kB + "item", {kB + "item", Runs::plain(kB + "item")}},
      {"indented plain line keeps its indent", "  text", {"  text", Runs::plain("  text")}},
      {"dash without a space", "-item", {"-item", Runs::plain("-item")}},
      {"unclosed ** opens and closes italic", "**text", {"text", Runs::plain("text")}},
      {"unclosed __ stays", "__text", {"__text", Runs::plain("__text")}},
      {"lone underscore", "snake_case", {"snake_case", Runs::plain("snake_case")}},
      {"an asterisk before a space", "a * b *c", {"a * b *c", Runs::plain("a * b *c")}},
      {"an asterisk with no other one", "5*3", {"5*3", Runs::plain("5*3")}},
      {"marks end at the line", "**a\nb**", {"a\nb", Runs::plain("a\nb")}},
      {"open bold ends with its line", "**a** *b\nc*", {"a *b\nc*", Runs({{1, b}, {6, {}}})}},
      {"italic closes at the next star", "*a *b\nc", {"a b\nc", Runs({{2, i}, {3, {}}})}},
      {"CR LF", "a\r\nb\r\n", {"a\nb\n", Runs::plain("a\nb\n")}},
      {"a lone CR stays", "a\rb", {"a\rb", Runs::plain("a\rb")}},
      {"trailing white space removed", "a  \t\nb\xE3\x80\x80", {"a\nb", Runs::plain("a\nb")}},
      {"empty", "", {"", Runs()}},
      {"headings stay text", "# Title", {"# Title", Runs::plain("# Title")}},
      {"non-ASCII inside marks", "**caf\xC3\xA9**", {"caf\xC3\xA9", Runs({{5, b}})}},
  };
  for (auto& c : cases) {
    const RichText got = from_markdown(c.md);
    EXPECT_EQ(got.text, c.want.text) << c.name;
    EXPECT_EQ(got.runs, c.want.runs) << c.name;
    // Ties the lengths to the text itself, which catches a table row whose lengths were miscounted
    // in the same way as the result.
    EXPECT_TRUE(got.runs.fits(got.text)) << c.name;
  }
}

}  // namespace
}  // namespace corvenzo::rich
