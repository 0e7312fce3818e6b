// Documents from HTML: every bound at its value and one past it, the style-sheet reader, specificity, the
// cascade order, the nesting check, the notice document and the bombs.

#include "corvenzo/html/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/siphash.hpp"
#include "corvenzo/html/dump.hpp"
#include "corvenzo/html/gumbo_tree.hpp"

namespace corvenzo::html {
namespace {

using Outcome = ParseStats::Outcome;

ParseStats stats_of(const std::string& html) {
  ParseStats st;
  Document::parse_with(html, {}, st);
  return st;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i)
    out.append(s);
  return out;
}

std::string dump_of(const std::string& html) {
  return dump_blocks(Document::parse_with(html, {}).blocks());
}

TEST(DocumentLimits, HtmlBytes) {
  const std::string head = "<p>";
  std::string html = head + std::string(kMaxHtmlBytes - head.size(), 'x');
  EXPECT_EQ(stats_of(html).outcome, Outcome::Parsed);
  html.push_back('x');
  EXPECT_EQ(stats_of(html).outcome, Outcome::HtmlBytes);
}

TEST(DocumentLimits, NodesCountDocumentTextAndComments) {
  // document, html, head, body: 4; each "<b>x</b>" 2; each comment 1.
  const std::string base = "<html><head></head><body>" + repeat("<b>x</b>", 5000);
  const std::string at = base + repeat("<!---->", kMaxNodes - 4 - 10000);
  const ParseStats kept = stats_of(at);
  EXPECT_EQ(kept.outcome, Outcome::Parsed);
  EXPECT_EQ(kept.nodes, kMaxNodes);
  EXPECT_EQ(stats_of(at + "<!---->").outcome, Outcome::Nodes);
}

TEST(DocumentLimits, StyleBytesCountCommentsToo) {
  auto sheet = [](size_t bytes) {
    const std::string rule = "p{color:red}/*";
    return "<style>" + rule + std::string(bytes - rule.size() - 2, 'c') + "*/</style><p>x</p>";
  };
  const ParseStats kept = stats_of(sheet(kMaxStyleBytes));
  EXPECT_EQ(kept.outcome, Outcome::Parsed);
  EXPECT_EQ(kept.style_bytes, kMaxStyleBytes);
  EXPECT_EQ(kept.rules, 1u);
  EXPECT_EQ(stats_of(sheet(kMaxStyleBytes + 1)).outcome, Outcome::StyleBytes);
}

TEST(DocumentLimits, FourHundredRulesThenLaterSheetsAreNotRead) {
  std::string sheet;
  for (int i = 0; i < 399; ++i)
    sheet += ".c" + std::to_string(i) + "{color:red}";
  std::vector<StyleRule> rules;
  parse_rules(sheet + "a, b { color: red } i { color: red }", rules);
  ASSERT_EQ(rules.size(), kMaxRules);
  EXPECT_EQ(rules.back().selector.compounds().front().tag, "a");

  // A second sheet past the limit is neither read nor counted, however long.
  const std::string html = "<style>" + sheet + "a, b { color: red }</style><style>" +
                           std::string(kMaxStyleBytes, ' ') + "</style><b>x</b>";
  const ParseStats st = stats_of(html);
  EXPECT_EQ(st.outcome, Outcome::Parsed);
  EXPECT_EQ(st.rules, kMaxRules);
  EXPECT_LT(st.style_bytes, kMaxStyleBytes);
}

TEST(DocumentLimits, DeclarationBlockAndSelectorLengths) {
  auto block = [](size_t n) {
    const std::string decl = "color:red";
    return "p{" + decl + std::string(n - decl.size(), ' ') + "}";
  };
  std::vector<StyleRule> rules;
  parse_rules(block(kMaxDeclarationBlock), rules);
  EXPECT_EQ(rules.size(), 1u);
  parse_rules(block(kMaxDeclarationBlock + 1), rules);
  EXPECT_EQ(rules.size(), 1u);

  auto selector = [](size_t n) { return "." + std::string(n - 1, 'a') + " { color: red }"; };
  rules.clear();
  parse_rules(selector(kMaxSelector), rules);
  EXPECT_EQ(rules.size(), 1u);
  parse_rules(selector(kMaxSelector + 1), rules);
  EXPECT_EQ(rules.size(), 1u);
}

TEST(DocumentLimits, AppliedDeclarationsAndCost) {
  // Ten declarations on every paragraph: 3,000 paragraphs apply exactly 30,000.
  const std::string ten = "p{" + repeat("color:red;", 10) + "}";
  auto paragraphs = [&](size_t n) { return "<style>" + ten + "</style>" + repeat("<p>", n); };
  const ParseStats kept = stats_of(paragraphs(3000));
  EXPECT_EQ(kept.outcome, Outcome::Parsed);
  EXPECT_EQ(kept.applied, kMaxAppliedDeclarations);
  EXPECT_EQ(stats_of(paragraphs(3001)).outcome, Outcome::AppliedDeclarations);

  // One declaration costing 4,096 (5 + 4,043 + 48) on 1,024 paragraphs is exactly the cost bound.
  const std::string costly = "p{color:" + std::string(4043, 'a') + "}";
  auto costed = [&](size_t n) { return "<style>" + costly + "</style>" + repeat("<p>", n); };
  const ParseStats at = stats_of(costed(1024));
  EXPECT_EQ(at.outcome, Outcome::Parsed);
  EXPECT_EQ(at.cost, kMaxCascadeCost);
  EXPECT_EQ(stats_of(costed(1025)).outcome, Outcome::Cost);
}

// Compound tests can be counted exactly: "[zz] + .c + ... + .c" over n siblings of class c tests compound
// k (from the right) on n - k elements, once each, and "#q[zz]" tests each element with id q once.
TEST(DocumentLimits, MatchingBudget) {
  const size_t n = 16384;
  auto chain = [](size_t m) {
    std::string s = "[zz]";
    for (size_t i = 1; i < m; ++i)
      s += "+.c";
    return s + "{color:red}";
  };
  auto tests_of = [&](size_t m) {
    uint64_t t = 0;
    for (size_t d = 0; d < m; ++d)
      t += n - d;
    return t;
  };
  std::string sheet;
  uint64_t planned = 0;
  for (int i = 0; i < 12; ++i) {
    sheet += chain(85);
    planned += tests_of(85);
  }
  sheet += chain(6);
  planned += tests_of(6);
  sheet += "#q[zz]{color:red}";
  const size_t with_id = kMaxCompoundTests - planned;
  ASSERT_LT(with_id, n);
  auto body = [&](size_t ids) {
    return "<style>" + sheet + "</style>" + repeat("<i class=c id=q></i>", ids) +
           repeat("<i class=c></i>", n - ids);
  };
  const ParseStats at = stats_of(body(with_id));
  EXPECT_EQ(at.outcome, Outcome::Parsed);
  EXPECT_EQ(at.compound_tests, kMaxCompoundTests);
  EXPECT_EQ(stats_of(body(with_id + 1)).outcome, Outcome::CompoundTests);
}

// Tables nest at levels 5, 10, 15, paragraphs in the innermost cell at 16 (65,536 each).
std::string nested_tables(int depth, const std::string& inner) {
  std::string html = inner;
  for (int i = 0; i < depth; ++i)
    html = "<table><tr><td>" + html + "</td></tr></table>";
  return html;
}

TEST(DocumentLimits, NestingWeightAndLevel) {
  const ParseStats kept = stats_of(nested_tables(3, repeat("<p>x</p>", 14)));
  EXPECT_FALSE(kept.flattened);
  EXPECT_EQ(kept.layout_weight, 951'328u);
  const ParseStats heavy = stats_of(nested_tables(3, repeat("<p>x</p>", 15)));
  EXPECT_TRUE(heavy.flattened);
  EXPECT_EQ(heavy.layout_weight, 1'016'864u);

  EXPECT_TRUE(stats_of(nested_tables(4, "<p>x</p>")).flattened);
  auto lists = [](int depth) {
    std::string html = "<p>x</p>";
    for (int i = 0; i < depth; ++i)
      html = "<ul><li>" + html + "</li></ul>";
    return html;
  };
  EXPECT_FALSE(stats_of(lists(4)).flattened);
  EXPECT_TRUE(stats_of(lists(5)).flattened);

  // The flattened document still shows the text, with nothing nested.
  const Document flat = Document::parse_with(nested_tables(4, "<p>deep</p>"), {});
  ASSERT_EQ(flat.blocks().size(), 1u);
  ASSERT_NE(flat.blocks()[0].block.para(), nullptr);
  EXPECT_EQ(flat.blocks()[0].block.para()->inlines[0].text()->text, "deep");
}

TEST(StyleText, FiltersAtRulesAndComments) {
  struct Case {
    std::string_view sheet;
    std::vector<std::string_view> tags;  // the rules' rightmost tags, or their first class
  };
  const Case cases[] = {
      {"a, b { color: red }", {"a", "b"}},
      {"p:hover, p { color: red }", {"p"}},
      {"p::before { content: 'x' } i { color: red }", {"i"}},
      {"p.note, a:visited { color: red }", {"p"}},
      {"a:active, a:focus, em { color: red }", {"em"}},
      {"@import url(x.css); p { color: red }", {"p"}},
      {"@charset \"utf-8\"; @media screen { p { color: red } } div { color: blue }", {"div"}},
      {"@media screen { p { color: red }", {}},
      {"/* p { color: red } */ div { color: blue }", {"div"}},
      {"div { color: blue } /* unterminated p { color: red }", {"div"}},
      {"<!-- p { color: red } -->", {"p"}},
      {"p { nonsense } i { color: red }", {"i"}},
      {"p { color: red", {}},
      {"p:unknown, p >, q { color: red }", {"q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sheet));
    std::vector<StyleRule> rules;
    parse_rules(clean_style_text(c.sheet), rules);
    std::vector<std::string_view> tags;
    for (const StyleRule& r : rules)
      tags.push_back(r.selector.compounds().back().tag);
    EXPECT_EQ(tags, c.tags);
  }
  std::vector<StyleRule> rules;
  parse_rules("p.note, a:visited { color: red; font-weight: bold }", rules);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].specificity, 11u);
  EXPECT_EQ(rules[0].declarations, (std::vector<Declaration>{{"color", "red"}, {"font-weight", "bold"}}));
}

TEST(StyleText, Specificity) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"div p", 2},
      {"div > p", 2},
      {"p.note", 11},
      {"#main .box a", 111},
      {"[type=text]", 10},
      {":not(.a)", 20},
      {"*", 0},
      {"a+b~c", 3},
      {".abc", 10},
      {"#x#y", 200},
      {"ul li:first-child", 12},
  };
  for (const auto& [sel, want] : cases)
    EXPECT_EQ(specificity(sel), want) << sel;
}

TEST(Cascade, OrderAndPageBackground) {
  // Equal specificity: the later rule wins, also across sheets; a class beats a type wherever it stands.
  EXPECT_NE(dump_of("<style>p{color:#ff0000} p{color:#00ff00}</style><p>x</p>").find("color=#00ff00ff"),
            std::string::npos);
  EXPECT_NE(dump_of("<style>p{color:#ff0000}</style><style>p{color:#00ff00}</style><p>x</p>")
                .find("color=#00ff00ff"),
            std::string::npos);
  EXPECT_NE(dump_of("<style>.a{color:#0000ff} div{color:#ff0000}</style><div class=a>x</div>")
                .find("color=#0000ffff"),
            std::string::npos);
  // The style attribute still wins over every rule.
  EXPECT_NE(
      dump_of("<style>#i{color:#ff0000}</style><p id=i style='color:#00ff00'>x</p>").find("color=#00ff00ff"),
      std::string::npos);

  const Document both = Document::parse_with(
      "<html style='background:#111111'><body style='background:#222222'><p>x</p></body></html>", {});
  ASSERT_TRUE(both.page_background());
  EXPECT_NEAR(both.page_background()->r, 0x22 / 255.f, 1e-6);
  const Document sheet = Document::parse_with(
      "<style>body{background-color:#333333} html{background-color:#444444}</style><p>x</p>", {});
  ASSERT_TRUE(sheet.page_background());
  EXPECT_NEAR(sheet.page_background()->r, 0x33 / 255.f, 1e-6);
  EXPECT_FALSE(Document::parse_with("<p>x</p>", {}).page_background());
}

TEST(Cascade, StyleElementsInSourceOrderWhereverTheParserPutsThem) {
  // gumbo moves the body's first style element nowhere, but a style inside a table is foster-parented
  // before the table; the later start tag still wins.
  const std::string html =
      "<table><style>p{color:#ff0000}</style><tr><td><p>x</p></td></tr></table>"
      "<style>p{color:#00ff00}</style>";
  EXPECT_NE(dump_of(html).find("color=#00ff00ff"), std::string::npos);
}

TEST(NoticeDocument, RunsLinksAndHash) {
  const Document notice = Document::plain();
  EXPECT_EQ(kNoticeText.size(), 59u);
  EXPECT_EQ(notice.hash(), hash_of(kNoticeText));
  EXPECT_TRUE(notice.links().empty());
  EXPECT_TRUE(notice.remote().empty());
  EXPECT_FALSE(notice.has_remote());
  EXPECT_FALSE(notice.page_background());
  ASSERT_EQ(notice.blocks().size(), 1u);
  const Spaced& s = notice.blocks()[0];
  EXPECT_EQ(s.margin_top, 0);
  EXPECT_EQ(s.margin_bottom, 0);
  const Para* p = s.block.para();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->font_size, 14);
  EXPECT_FLOAT_EQ(p->line_height, 22.4f);
  ASSERT_EQ(p->inlines.size(), 1u);
  const TextFrag* t = p->inlines[0].text();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, kNoticeText);
  ASSERT_EQ(t->runs.size(), 1u);
  EXPECT_EQ(t->runs[0].len, 59u);
  EXPECT_EQ(t->runs[0].style, RunStyle{});

  // The same conversion with quoted lines and addresses.
  std::vector<std::string> links;
  const Spaced block =
      plain_text_block("see https://a.example/x). ok\n> quoted http://b.example, end\nhttp://", links);
  EXPECT_EQ(links, (std::vector<std::string>{"https://a.example/x", "http://b.example", "http://"}));
  const TextFrag* f = block.block.para()->inlines[0].text();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->text, "see https://a.example/x). ok\n> quoted http://b.example, end\nhttp://");
  ASSERT_EQ(f->links.size(), 3u);
  EXPECT_EQ(f->links[0], (LinkRange{4, 23, 0}));
  EXPECT_EQ(f->links[1].link, 1u);
  bool muted = false;
  for (const html::Run& r : f->runs)
    muted = muted || r.style.tone == Tone::Muted;
  EXPECT_TRUE(muted);
  EXPECT_EQ(split_urls("xx http://a https://b"), 3u);
  EXPECT_EQ(split_urls("none"), std::string_view::npos);
}

TEST(Hash, SipHashReferenceAndStringForm) {
  // The published SipHash-2-4 vector: key 00..0f, the 15-byte message 00..0e.
  std::string msg;
  for (int i = 0; i < 15; ++i)
    msg.push_back(static_cast<char>(i));
  EXPECT_EQ((base::siphash<2, 4>(msg, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ((base::siphash<2, 4>("", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(hash_of("abc"), base::siphash13(std::string("abc\xff")));
  EXPECT_NE(hash_of("abc"), hash_of("abd"));
  EXPECT_EQ(Document::parse_with("<p>x</p>", {}).hash(), hash_of("<p>x</p>"));
}

TEST(Bombs, CappedParseLeavesAtEitherCap) {
  std::string formatting = "<p>";
  for (int i = 0; i < 300; ++i)
    formatting += "<b id=" + std::to_string(i) + ">";
  formatting += repeat("<p>x", 300);
  EXPECT_FALSE(ParsedHtml::parse_capped(formatting, 1 << 20, SIZE_MAX));
  // The same parser state is not reused: the next parse starts clean.
  const auto small = ParsedHtml::parse_capped("<p>x</p>", 1 << 20, SIZE_MAX);
  ASSERT_TRUE(small);
  EXPECT_LE(small->arena_bytes(), size_t{1} << 20);

  // Every node is one allocation of a node's size: 2,000 paragraphs, their texts and the four fixed nodes
  // (gumbo makes a spare one or two besides).
  const std::string flat = repeat("<p>x", 2000);
  const auto all = ParsedHtml::parse_capped(flat, kMaxParseArenaBytes, SIZE_MAX);
  ASSERT_TRUE(all);
  const size_t n = all->node_allocations();
  EXPECT_GE(n, 4004u);
  EXPECT_LE(n, 4006u);
  EXPECT_TRUE(ParsedHtml::parse_capped(flat, kMaxParseArenaBytes, n));
  EXPECT_FALSE(ParsedHtml::parse_capped(flat, kMaxParseArenaBytes, n - 1));
}

TEST(Bombs, GiveTheNoticeWithinTheCaps) {
  struct Case {
    const char* name;
    std::string html;
    Outcome outcome;
  };
  // More nodes than the parse may allocate, flat: a deep tree stops at the same cap, only after seconds of
  // gumbo's scope checks.
  const std::string many = repeat("<p>x", kMaxNodeAllocations / 2 + 1);
  std::string formatting = "<p>";
  for (int i = 0; i < 2000; ++i)
    formatting += "<b id=" + std::to_string(i) + ">";
  formatting += repeat("<p>x", 3000);
  const std::string everything =
      "<style>*{" + repeat("color:red;", 40) + "}</style>" + repeat("<p>x</p>", 2000);
  const Case cases[] = {
      {"more nodes than the parse may make", many, Outcome::ParseAbandoned},
      {"unclosed formatting", formatting, Outcome::ParseAbandoned},
      {"sheet matching every element", everything, Outcome::AppliedDeclarations},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseStats st;
    const Document d = Document::parse_with(c.html, {}, st);
    EXPECT_EQ(st.outcome, c.outcome);
    EXPECT_LE(st.arena_bytes, kMaxParseArenaBytes);
    EXPECT_LE(st.compound_tests, kMaxCompoundTests);
    EXPECT_EQ(d.hash(), hash_of(kNoticeText));
  }
  // It is the node-allocation cap that stops that one, not the memory cap.
  EXPECT_TRUE(ParsedHtml::parse_capped(many, kMaxParseArenaBytes, SIZE_MAX));
}

// One element with `count` short distinct attributes after `lead`, holding `text`.
std::string many_attributes(std::string_view tag, std::string_view lead, size_t count, std::string_view tail,
                            std::string_view text) {
  std::string html = "<" + std::string(tag) + " " + std::string(lead);
  for (size_t i = 0; i < count; ++i)
    html += " a" + std::to_string(i) + "=v";
  return html + " " + std::string(tail) + ">" + std::string(text) + "</" + std::string(tag) + ">";
}

std::string nested(size_t levels, std::string_view text) {
  return repeat("<div>", levels) + std::string(text) + repeat("</div>", levels) + "<p>dopo</p>";
}

// What a hostile sender can put in the limits, each with what the pre-scan and the build make of it: the
// first attributes and the outer levels are kept, deeper content gives the notice, and no step costs more
// than the parse of a long newsletter (the times are in `./dev bench hostile`; here the work and memory).
TEST(HostileBodies, BoundedAndNothingLostWithoutANotice) {
  struct Row {
    std::string name;
    std::string html;
    Outcome outcome;
    size_t attributes_cut = 0;
    size_t tags_cut = 0;
    std::vector<std::string> texts = {};  // shown, for a parsed body
    std::vector<std::string> links = {};
  };
  // As many attributes as fit in the byte limit.
  const size_t frame = many_attributes("a", "href=\"https://primo.example/\"", 0, "", "Leggi").size();
  size_t fill = 0;
  for (size_t size = frame; size + 4 + std::to_string(fill).size() <= kMaxHtmlBytes; ++fill)
    size += 4 + std::to_string(fill).size();
  const Row rows[] = {
      {"one element with 2 MB of short distinct attributes",
       many_attributes("a", "href=\"https://primo.example/\"", fill, "", "Leggi"),
       Outcome::Parsed,
       fill + 1 - kMaxAttributesPerElement,
       0,
       {"Leggi"},
       {"https://primo.example/"}},
      {"50k attributes, the link past the cap",
       many_attributes("a", "", 50'000, "href=\"https://tardi.example/\"", "Leggi"),
       Outcome::Parsed,
       50'001 - kMaxAttributesPerElement,
       0,
       {"Leggi"},
       {}},
      {"an attribute value holding \">\", 71 attributes",
       many_attributes("p", "title=\"a > b\"", 70, "", "testo"),
       Outcome::Parsed,
       71 - kMaxAttributesPerElement,
       0,
       {"testo"},
       {}},
      {"100k nested divs", nested(100'000, "fondo"), Outcome::Depth, 0, 2 * (100'000 - kMaxSourceNesting)},
      {"nesting the build keeps", nested(150, "fondo"), Outcome::Parsed, 0, 0, {"fondo", "dopo"}},
      // The pre-scan keeps these levels; the build's depth rule drops the innermost, which now says so.
      {"nesting past the build's depth", nested(200, "fondo"), Outcome::Depth},
      {"implied ends of real mail",
       "<ul>" + repeat("<li>voce", 2000) + "</ul><table>" + repeat("<tr><td>a<td>b", 1000) + "</table>" +
           repeat("<p>riga", 2000) + "<dl>" + repeat("<dt>t<dd>d", 300) + "</dl><p>fine",
       Outcome::Parsed,
       0,
       0,
       {"voce", "riga", "fine"}},
      {"tags inside comments and raw text",
       "<!--" + repeat("<div>", 300) + "--><style>" + repeat("<div>", 300) + "</style><textarea>" +
           repeat("<div>", 300) + "</textarea><p>fine</p>",
       Outcome::Parsed,
       0,
       0,
       {"fine"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_LE(r.html.size(), kMaxHtmlBytes);
    ParseStats st;
    const Document d = Document::parse_with(r.html, {}, st);
    EXPECT_EQ(st.outcome, r.outcome);
    EXPECT_EQ(st.attributes_cut, r.attributes_cut);
    EXPECT_EQ(st.tags_cut, r.tags_cut);
    EXPECT_LE(st.arena_bytes, 16u << 20);
    EXPECT_LE(st.node_allocations, kMaxNodeAllocations);
    if (r.outcome != Outcome::Parsed) {
      EXPECT_EQ(d.hash(), hash_of(kNoticeText));
      continue;
    }
    const std::string dump = dump_blocks(d.blocks());
    for (const auto& text : r.texts)
      EXPECT_NE(dump.find(text), std::string::npos) << text;
    EXPECT_EQ(d.links(), r.links);
    EXPECT_EQ(d.hash(), hash_of(r.html));
  }
}

}  // namespace
}  // namespace corvenzo::html
