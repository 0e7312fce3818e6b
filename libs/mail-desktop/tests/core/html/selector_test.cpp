// The selector engine against small fixtures: which elements each selector matches (by their "id"), which
// texts it refuses, quirks against standards mode, and the cost of a long descendant chain.

#include "corvenzo/html/selector.hpp"

#include <gtest/gtest.h>

#include <string>

#include "corvenzo/html/gumbo_tree.hpp"

namespace corvenzo::html {
namespace {

// Gives the ids of the matches in one string, with "?" for an element that has none. "refused"
// means that the selector did not compile, as opposed to the empty string for one that matches
// nothing.
std::string ids(std::string_view html, std::string_view selector, uint64_t* steps = nullptr) {
  const ParsedHtml parsed = ParsedHtml::parse(html);
  const auto sel = Selector::compile(selector);
  if (!sel) return "refused";
  std::string out;
  for (const GumboNode* n : select_all(parsed.document(), parsed.quirks(), *sel, steps)) {
    const GumboAttribute* id = gumbo_get_attribute(&n->v.element.attributes, "id");
    if (!out.empty()) out += ' ';
    out += id ? id->value : "?";
  }
  return out;
}

// The children of the div are p1, p2, s1, p3 and s2, with no white space between them. The
// positions in the table follow from this order: odd ones are p1, s1 and s2, even ones p2 and p3.
constexpr std::string_view kList =
    "<!DOCTYPE html><div id=d class='box Main'>"
    "<p id=p1 class=first lang=en-GB title='a b c'>one</p>"
    "<p id=p2 data-x=value>two</p>"
    "<span id=s1></span>"
    "<p id=p3 class=last><em id=e1>three</em></p>"
    "<span id=s2><!-- only a comment --></span>"
    "</div>";

TEST(Selectors, Table) {
  struct Case {
    std::string_view selector, expected;
  };
  // The -of-type forms count only siblings with the same tag, so s1 is the second span from the
  // end although p3 lies between the two. "p + p" finds p2 alone, since p3 follows a span. A
  // comment does not stop s2 from being empty, and an empty value after ^= matches nothing.
  const Case cases[] = {
      {"p", "p1 p2 p3"},
      {"*", "? ? ? d p1 p2 s1 p3 e1 s2"},  // html, head, body have no id
      {"#p2", "p2"},
      {".box", "d"},
      {".main", ""},  // standards mode: class names keep their case
      {"div.box.Main", "d"},
      {"[data-x]", "p2"},
      {"[data-x=value]", "p2"},
      {"[data-x=\"val\"]", ""},
      {"[title~=b]", "p1"},
      {"[lang|=en]", "p1"},
      {"[data-x^=va]", "p2"},
      {"[data-x$=ue]", "p2"},
      {"[data-x*=lu]", "p2"},
      {"[data-x^='']", ""},
      {"div p", "p1 p2 p3"},
      {"div > em", ""},
      {"div em", "e1"},
      {"p + span", "s1 s2"},
      {"p ~ span", "s1 s2"},
      {"p + p", "p2"},
      {"#p1 ~ p", "p2 p3"},
      {"p:first-child", "p1"},
      {"span:last-child", "s2"},
      {"em:only-child", "e1"},
      {"div > :nth-child(2n+1)", "p1 s1 s2"},
      {"div > :nth-child(odd)", "p1 s1 s2"},
      {"div > :nth-child(even)", "p2 p3"},
      {"div > :nth-child(-n+2)", "p1 p2"},
      {"div > :nth-last-child(1)", "s2"},
      {"p:nth-of-type(2)", "p2"},
      {"span:nth-last-of-type(2)", "s1"},
      {"p:first-of-type", "p1"},
      {"p:last-of-type", "p3"},
      {"em:only-of-type", "e1"},
      {":root", "?"},
      {"span:empty", "s1 s2"},
      {"p:not(.first)", "p2 p3"},
      {"div > :not(p)", "s1 s2"},
      {"p:not([data-x])", "p1 p3"},
      {"#d .last > em", "e1"},
      {"P", "p1 p2 p3"},
      {"a:hover", "refused"},
      {"p::before", "refused"},
      {"p:before", "refused"},
      {"p:not(p:first-child)", "refused"},
      {"p:not(:not(p))", "refused"},
      {"svg|rect", "refused"},
      {"p >", "refused"},
      {"> p", "refused"},
      {"p,", "refused"},
      {"p:nth-child(x)", "refused"},
      {"p[", "refused"},
      {"#", "refused"},
      {"", "refused"},
      {":lang(en)", "refused"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids(kList, c.selector), c.expected) << c.selector;
}

TEST(Selectors, QuirksModeFoldsClassAndIdCase) {
  const std::string_view quirks = "<div id=Top class='Box'><p class=NOTE id=x>x</p></div>";
  // The same markup with a doctype in front, so any difference in the results comes from the
  // parser's mode alone.
  const std::string standards = "<!DOCTYPE html>" + std::string(quirks);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".box", "Top"}, {"#top", "Top"}, {".note", "x"}, {"DIV .Note", "x"}};
  for (const auto& [sel, want] : cases) {
    EXPECT_EQ(ids(quirks, sel), want) << sel;
    // "DIV .Note" fails here because of the class alone; tag names match in any case in both
    // modes.
    EXPECT_EQ(ids(standards, sel), "") << sel;
  }
  // Shows that standards mode still matches the class when its case is exact.
  EXPECT_EQ(ids(standards, ".Box"), "Top");
}

TEST(Selectors, LongDescendantChainStaysLinear) {
  // 19,990 nested elements and 60 compounds: one test per compound and element at most.
  std::string html;
  // The tags are left open so that each div lands inside the one before it.
  for (int i = 0; i < 19990; ++i)
    html += "<div>";
  std::string chain;
  for (int i = 0; i < 60; ++i)
    chain += i ? " div" : "div";
  const ParsedHtml parsed = ParsedHtml::parse(html);
  const auto all = Selector::compile(chain);
  // No nav exists, so every attempt fails at the outermost compound. An engine that retried each
  // choice of ancestors would need a vast number of steps here.
  const auto none = Selector::compile("nav " + chain);
  ASSERT_TRUE(all && none);
  uint64_t steps = 0;
  // A match needs 59 div ancestors, so the 59 outermost elements drop out and 19,931 are left.
  EXPECT_EQ(select_all(parsed.document(), false, *all, &steps).size(), 19990u - 59u);
  // 20,000 rounds up the 19,990 divs together with html, head and body, which puts the limit at
  // 1,200,000 steps.
  EXPECT_LE(steps, 60u * 20000u);
  EXPECT_TRUE(select_all(parsed.document(), false, *none, &steps).empty());
  EXPECT_LE(steps, 61u * 20000u);
}

}  // namespace
}  // namespace corvenzo::html
