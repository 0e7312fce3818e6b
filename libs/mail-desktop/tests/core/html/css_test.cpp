/*
 * Checks how an element's presentational attributes, matched rules and inline style turn into a
 * Css value, and how that value combines with a parent style. Most cases pass a style string
 * through css_of_style and css_of to element_css, with a fake element as the node and a map from
 * node address to rule declarations. The last test feeds the resulting Css to inherit, together
 * with a parent TextStyle and a link list that grows from call to call. Unless a case passes
 * another parent font size it is 14, and the em results follow from it.
 */
#include "corvenzo/html/css.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvenzo::html {
namespace {

// A stand-in for a parsed element: its attributes, and its own address as the node identity.
class FakeElement : public ElementView {
 public:
  FakeElement() = default;
  FakeElement(std::initializer_list<std::pair<const std::string, std::string>> attrs) : attrs_(attrs) {}
  // The lookup is exact, case included. The returned view points into the map's string, so it is
  // valid only while this element lives, and nullopt means absent, not empty.
  std::optional<std::string_view> attribute(std::string_view name) const override {
    const auto it = attrs_.find(std::string(name));
    if (it == attrs_.end()) return std::nullopt;
    return it->second;
  }
  // A copy of the element is a different node, so rules must be keyed by the very object that is
  // handed to element_css.
  const void* node() const override { return this; }

 private:
  std::map<std::string, std::string> attrs_;
};

FakeElement styled(std::string style) {
  return FakeElement({{"style", std::move(style)}});
}

// The map gets an entry only when there are rules, so calls without them also cover a node the map
// does not know.
Css css_of(const FakeElement& el, std::string_view tag = "div", float parent = 14,
           std::vector<Declaration> rules = {}) {
  DeclarationsMap map;
  if (!rules.empty()) map[el.node()] = std::move(rules);
  return element_css(map, el, tag, parent);
}

Css css_of_style(std::string style, std::string_view tag = "div", float parent = 14) {
  return css_of(styled(std::move(style)), tag, parent);
}

// Most colour checks compare floats with ==, so the channels must come from the same division by
// 255 that gives the parsed ones.
Rgba rgb(int r, int g, int b) {
  return Rgba{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

TEST(ParseDeclaration, NamesValuesAndImportant) {
  struct Row {
    std::string_view in;
    std::optional<Declaration> want;
  };
  const Row rows[] = {
      {"color: red", Declaration{"color", "red"}},
      {"  COLOR :  Red  ", Declaration{"color", "Red"}},
      {"background: url(http://x/y.png)", Declaration{"background", "url(http://x/y.png)"}},
      {"color: red !important", Declaration{"color", "red"}},
      {"color: red !important !important", Declaration{"color", "red"}},
      {"color: red!important!important", Declaration{"color", "red"}},
      {"color: red !IMPORTANT", Declaration{"color", "red !IMPORTANT"}},
      {"color: !important", {}},
      {"color", {}},
      {": red", {}},
      {"color:", {}},
      {"color:   ", {}},
      {"\u00a0color\u00a0:\u00a0red\u00a0", Declaration{"color", "red"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(parse_declaration(r.in), r.want);
  }
  // The bounds are 64 bytes for a name and 4096 for a value; one byte more refuses the
  // declaration.
  EXPECT_TRUE(parse_declaration(std::string(64, 'a') + ":1"));
  EXPECT_FALSE(parse_declaration(std::string(65, 'a') + ":1"));
  EXPECT_TRUE(parse_declaration("a:" + std::string(4096, 'x')));
  EXPECT_FALSE(parse_declaration("a:" + std::string(4097, 'x')));
}

// Signed sizes count from step 3, which is 16 px: "+1" is step 4, 18 px, and "-2" is step 1, 10
// px. Results are clamped at both ends, so "-9" gives 10 and even a number too long for an integer
// gives 48. Text that is not a whole number gives no size.
TEST(ElementCss, FontSizeAttribute) {
  struct Row {
    std::string size;
    std::optional<float> px;
  };
  const Row rows[] = {{"+1", 18}, {"-2", 10},  {"9", 48},   {"x", {}},
                      {"3", 16},  {" 1 ", 10}, {"0", 10},   {"-9", 10},
                      {"+0", 16}, {"1.5", {}}, {"+-1", {}}, {"99999999999999999999999", 48}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    const FakeElement font({{"size", r.size}});
    EXPECT_EQ(css_of(font, "font").font_size, r.px);
    // Only `font` has a size attribute.
    EXPECT_FALSE(css_of(font, "span").font_size);
  }
}

// The same attributes are read under different tags, because the tag decides which of them count.
TEST(ElementCss, PresentationalAttributes) {
  const FakeElement body({{"text", "#333333"}, {"bgcolor", "white"}});
  const Css b = css_of(body, "body");
  EXPECT_EQ(b.color, rgb(0x33, 0x33, 0x33));
  EXPECT_EQ(b.background, Background::of(rgb(255, 255, 255)));

  const FakeElement font({{"color", "red"}, {"face", "Courier New"}});
  const Css f = css_of(font, "font");
  EXPECT_EQ(f.color, rgb(255, 0, 0));
  EXPECT_EQ(f.mono, true);
  EXPECT_FALSE(css_of(font, "div").color);

  const FakeElement cell({{"align", "center"}, {"valign", "top"}, {"width", "600"}, {"height", "40"}});
  const Css td = css_of(cell, "td");
  EXPECT_EQ(td.text_align, HAlign::Center);
  // On a cell, align sets both the text and the block alignment; on a table, below, it sets only
  // the block alignment.
  EXPECT_EQ(td.block_align, HAlign::Center);
  EXPECT_EQ(td.valign, VAlign::Top);
  EXPECT_EQ(td.width, Length::px(600));
  EXPECT_EQ(td.height, 40);
  const Css div = css_of(cell, "div");
  EXPECT_EQ(div.text_align, HAlign::Center);
  EXPECT_FALSE(div.width);
  EXPECT_FALSE(div.height);

  const FakeElement table({{"align", "right"}, {"width", "100%"}});
  const Css t = css_of(table, "table");
  EXPECT_FALSE(t.text_align);
  EXPECT_EQ(t.block_align, HAlign::Right);
  EXPECT_EQ(t.width, Length::percent(100));
  EXPECT_FALSE(css_of(table, "caption").block_align);
}

// Order alone decides. "!important" gives no priority, so the later blue wins over the important
// red, and a value that cannot be read leaves the earlier one in place.
TEST(ElementCss, LaterDeclarationsWin) {
  EXPECT_EQ(css_of_style("color: red !important; color: blue").color, rgb(0, 0, 255));
  EXPECT_EQ(css_of_style("color: blue; color: nonsense").color, rgb(0, 0, 255));
  EXPECT_EQ(css_of_style("COLOR: RED").color, rgb(255, 0, 0));
}

// The layers apply in the order of the test's name, each over the one before: the rule's blue
// loses to the style's green, and the rule's white replaces the bgcolor grey although the property
// has another name.
TEST(ElementCss, AttributesThenRulesThenStyle) {
  const FakeElement p({{"style", "color: green"}});
  EXPECT_EQ(css_of(p, "p", 14, {{"color", "blue"}}).color, rgb(0, 128, 0));
  const FakeElement td({{"bgcolor", "#eeeeee"}});
  EXPECT_EQ(css_of(td, "td", 14, {{"background", "white"}}).background, Background::of(rgb(255, 255, 255)));
  EXPECT_EQ(css_of(td, "td").background, Background::of(rgb(0xee, 0xee, 0xee)));
  // Rules of another element do not apply.
  const FakeElement other;
  DeclarationsMap map{{other.node(), {{"color", "blue"}}}};
  EXPECT_FALSE(element_css(map, p, "p", 14).background);
}

// The font size is settled before other lengths, wherever it stands in the text: 2em of the
// parent's 14 is 28, so the padding written before it is 28 too, not 14.
TEST(ElementCss, EmUsesTheElementsOwnFontSize) {
  const Css c = css_of_style("padding: 1em; font-size: 2em");
  EXPECT_EQ(c.font_size, 28);
  for (const auto& side : c.padding)
    EXPECT_EQ(side, 28);
  EXPECT_EQ(css_of_style("font: bold 20px Arial; margin-top: 1em").margin[0], Margin::of_px(20));
  EXPECT_EQ(css_of_style("FONT: BOLD 20PX ARIAL").font_size, 20);
  EXPECT_EQ(css_of_style("font-size: 10px; font-size: junk").font_size, 10);
}

// Sides are indexed top, right, bottom, left.
TEST(ElementCss, MarginsAndPadding) {
  const Css m = css_of_style("margin: 10px auto");
  EXPECT_EQ(m.margin[0], Margin::of_px(10));
  EXPECT_EQ(m.margin[2], Margin::of_px(10));
  EXPECT_EQ(m.margin[1], Margin::automatic());
  EXPECT_EQ(m.margin[3], Margin::automatic());
  // A percentage margin is not stored: alone it leaves the side unset, and after a valid value it
  // leaves that value, as with the 9px below.
  for (const auto& side : css_of_style("margin: 10%").margin)
    EXPECT_FALSE(side);
  EXPECT_EQ(css_of_style("margin: -5px").margin[0], Margin::of_px(-5));
  EXPECT_EQ(css_of_style("margin: 1px; margin-left: 9px; margin-left: 5%").margin[3], Margin::of_px(9));
  const Css p = css_of_style("padding: -3px 4px; padding-bottom: 7px");
  // Negative padding becomes 0, whereas a negative margin is kept.
  EXPECT_EQ(p.padding[0], 0);
  EXPECT_EQ(p.padding[1], 4);
  EXPECT_EQ(p.padding[2], 7);
  EXPECT_EQ(p.padding[3], 4);
}

TEST(ElementCss, Borders) {
  // No style keyword: declared, but zero wide, and a later style does not revive it.
  const Css no_style = css_of_style("border: 1px #ccc; border-style: solid");
  for (const auto& side : no_style.border)
    EXPECT_EQ(side, (EdgeDecl{0, {}}));
  for (const auto& e : no_style.edges())
    EXPECT_EQ(e.width, 0);

  // A style without a width draws 3 px, and without a colour the edge's colour stays empty.
  const Css solid = css_of_style("border: solid; border-color: red");
  for (const auto& e : solid.edges())
    EXPECT_EQ(e, (Edge{rgb(255, 0, 0), 3}));
  for (const auto& e : css_of_style("border: solid").edges())
    EXPECT_EQ(e, (Edge{{}, 3}));

  // none and hidden force the width to 0 whether they come before or after the width, and also for
  // a side declared on its own.
  for (auto style : {"border: 2px solid red; border-style: none", "border-style: hidden; border-width: 4px",
                     "border-top: 3px solid; border-style: none"})
    for (const auto& e : css_of_style(style).edges())
      EXPECT_EQ(e.width, 0) << style;

  // A width alone draws nothing: the top has no style and stays 0, while the bottom is solid and
  // its 2 px becomes 5.
  const Css sides = css_of_style("border-bottom: 2px solid blue; border-width: 5px");
  const auto e = sides.edges();
  EXPECT_EQ(e[0], (Edge{{}, 0}));
  EXPECT_EQ(e[2], (Edge{rgb(0, 0, 255), 5}));
  // With a width and a style, undeclared sides are drawn too.
  for (const auto& side : css_of_style("border-width: 2px; border-style: solid").edges())
    EXPECT_EQ(side.width, 2);
  for (const auto& side : css_of_style("border-style: solid").edges())
    EXPECT_EQ(side.width, 3);
  // Unlike color, an unreadable border width or colour clears the earlier value.
  EXPECT_FALSE(css_of_style("border-width: 2px; border-width: thick").border_width);
  EXPECT_FALSE(css_of_style("border-color: red; border-color: bogus").border_color);
  // The negative corner becomes 0, 1em is 14 from the default font size, the missing fourth corner
  // is 0 as well, and the part after the slash is ignored.
  EXPECT_EQ(css_of_style("border-radius: 4px -2px 1em / 9px").radius, (std::array<float, 4>{4, 0, 14, 0}));
  EXPECT_EQ(css_of_style("border-spacing: 3px 5px").border_spacing, 3);
  EXPECT_TRUE(css_of_style("border-collapse: collapse").border_collapse);
}

TEST(ElementCss, VisibilityOpacityAndCollapse) {
  EXPECT_TRUE(css_of_style("opacity: 0").invisible);
  EXPECT_TRUE(css_of_style("opacity: 0.01").invisible);
  EXPECT_FALSE(css_of_style("visibility: hidden; opacity: 0.5").invisible);
  EXPECT_TRUE(css_of_style("opacity: 0.5; visibility: hidden").invisible);
  EXPECT_TRUE(css_of_style("visibility: collapse").invisible);
  EXPECT_FALSE(css_of_style("opacity: 0; visibility: visible").invisible);
  EXPECT_FALSE(css_of_style("opacity: 0; opacity: zero").invisible);

  // A zero max-height and hidden overflow are recorded separately, so neither flag implies the
  // other.
  const Css both = css_of_style("max-height: 0; overflow: hidden");
  EXPECT_TRUE(both.collapsed);
  EXPECT_TRUE(both.overflow_hidden);
  const Css alone = css_of_style("max-height: 0");
  EXPECT_TRUE(alone.collapsed);
  EXPECT_FALSE(alone.overflow_hidden);
  EXPECT_FALSE(css_of_style("max-height: 0; max-height: 10px").collapsed);
  EXPECT_TRUE(css_of_style("overflow-y: hidden").overflow_hidden);
  EXPECT_EQ(css_of_style("display: none").display, Display::None);
  EXPECT_EQ(css_of_style("display: inline-table").display, Display::InlineBlock);
  EXPECT_EQ(css_of_style("display: inline; display: contents").display, Display::Inline);
}

// Percentages and bare numbers stay factors, while px and em become pixels, as 1.2em of 10 gives
// 12. normal is 1.3, factors stop at 100, an unknown unit keeps the earlier value, and inherit
// leaves the field empty.
TEST(ElementCss, LineHeightForms) {
  struct Row {
    std::string style;
    float parent;
    std::optional<LineHeight> want;
  };
  const Row rows[] = {
      {"line-height: 150%", 14, LineHeight::factor(1.5f)},
      {"line-height: 20px", 14, LineHeight::px(20)},
      {"line-height: 1.2em", 10, LineHeight::px(12)},
      {"line-height: 1.2", 14, LineHeight::factor(1.2f)},
      {"line-height: normal", 14, LineHeight::factor(1.3f)},
      {"line-height: 500", 14, LineHeight::factor(100)},
      {"line-height: 20px; line-height: 3furlongs", 14, LineHeight::px(20)},
      {"line-height: inherit", 14, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.style);
    const auto got = css_of_style(r.style, "div", r.parent).line_height;
    // This must stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, r.want->kind);
    EXPECT_NEAR(got->value, r.want->value, 1e-4f);
  }
}

// A declared transparent background differs from no background at all. Words inside url() are not
// taken for colours, and a background with only an image keeps the colour set before it.
TEST(ElementCss, BackgroundForms) {
  struct Row {
    std::string style;
    std::optional<Background> want;
  };
  const Row rows[] = {
      {"background: none", Background::transparent()},
      {"background-color: rgba(0,0,0,0.005)", Background::transparent()},
      {"background: url(a b.png) no-repeat #ff0000", Background::of(rgb(255, 0, 0))},
      {"background: url(red) no-repeat", {}},
      {"background: #fff; background: url(x.png)", Background::of(rgb(255, 255, 255))},
  };
  for (const auto& r : rows)
    EXPECT_EQ(css_of_style(r.style).background, r.want) << r.style;
}

// white-space maps to two flags, pre and nowrap: pre sets both, pre-wrap only the first, NOWRAP
// the second, and pre-line neither.
TEST(ElementCss, TextProperties) {
  const Css pre_wrap = css_of_style("white-space: pre-wrap");
  EXPECT_EQ(pre_wrap.pre, true);
  EXPECT_EQ(pre_wrap.nowrap, false);
  const Css pre = css_of_style("white-space: pre");
  EXPECT_EQ(pre.pre, true);
  EXPECT_EQ(pre.nowrap, true);
  const Css pre_line = css_of_style("white-space: pre-line");
  EXPECT_EQ(pre_line.pre, false);
  EXPECT_EQ(pre_line.nowrap, false);
  EXPECT_EQ(css_of_style("white-space: NOWRAP").nowrap, true);

  const Css deco = css_of_style("text-decoration: underline line-through");
  EXPECT_EQ(deco.underline, true);
  EXPECT_EQ(deco.strike, true);
  EXPECT_EQ(css_of_style("text-transform: UPPERCASE").transform, TextTransform::Upper);
  EXPECT_EQ(css_of_style("text-transform: full-width").transform, TextTransform::None);
  EXPECT_EQ(css_of_style("font-style: Oblique").italic, true);
  EXPECT_EQ(css_of_style("font-weight: BOLD").weight, 700);
  EXPECT_EQ(css_of_style("font-weight: 600; font-weight: heavy").weight, 600);
  EXPECT_EQ(css_of_style("list-style: square inside none").list_none, true);
  EXPECT_EQ(css_of_style("vertical-align: text-bottom").valign, VAlign::Bottom);
  // auto and none clear an earlier width or max-width, while the unsupported fit-content leaves
  // it.
  EXPECT_EQ(css_of_style("width: 50%; width: auto").width, std::nullopt);
  EXPECT_EQ(css_of_style("width: 50%; width: fit-content").width, Length::percent(50));
  EXPECT_EQ(css_of_style("max-width: 600px; max-width: none").max_width, std::nullopt);
  EXPECT_EQ(css_of_style("height: 20px; min-height: 30%").height, 20);
  // A `style` attribute over its limit is ignored whole.
  EXPECT_FALSE(css_of_style("color: red;" + std::string(kMaxStyleAttribute, ' ')).color);
  // "color: red;" is 11 bytes, so this attribute is exactly at the limit and still read.
  EXPECT_TRUE(css_of_style("color: red;" + std::string(kMaxStyleAttribute - 11, ' ')).color);
}

// Margins scale with the font size passed in: h1 is 0.67 of 28, or 18.76, and h6 is 2.33 of 10, or
// 23.3. With the flag true a list gets none.
TEST(DefaultMargins, ByTag) {
  EXPECT_EQ(default_margins("p", false, 14), 14);
  EXPECT_NEAR(default_margins("h1", false, 28), 18.76f, 1e-3f);
  EXPECT_NEAR(default_margins("h6", false, 10), 23.3f, 1e-3f);
  EXPECT_EQ(default_margins("ul", false, 14), 14);
  EXPECT_EQ(default_margins("ul", true, 14), 0);
  EXPECT_EQ(default_margins("div", false, 14), 0);
}

// The link list is shared by the calls below, so the expected indexes depend on their order.
TEST(Inherit, TagDefaultsAndDeclaredValues) {
  std::vector<std::string> links;
  const TextStyle root;
  // The parent's size is passed on as the base for em lengths, as for a real child.
  auto style_of = [&](std::string_view tag, const FakeElement& el, const TextStyle& parent) {
    return inherit(links, el, tag, css_of(el, tag, parent.size), parent);
  };

  const TextStyle b = style_of("b", styled("font-weight: normal"), root);
  EXPECT_EQ(b.weight, 400);
  EXPECT_EQ(style_of("strong", FakeElement(), root).weight, 700);

  const FakeElement plain_link({{"href", "https://example.com"}, {"style", "text-decoration: none"}});
  const TextStyle a = style_of("a", plain_link, root);
  EXPECT_FALSE(a.underline);
  EXPECT_FALSE(a.strike);
  ASSERT_EQ(a.link, 0u);
  EXPECT_EQ(links, std::vector<std::string>{"https://example.com"});
  TextStyle red = root;
  red.color = rgb(255, 0, 0);
  // The href is trimmed and gets a scheme, with its letter case kept. A link does not take the
  // parent's colour, but the "#top" anchor below is no link, so it keeps the red and adds no
  // entry.
  const TextStyle a2 = style_of("a", FakeElement({{"href", " WWW.Example.com "}}), red);
  EXPECT_TRUE(a2.underline);
  EXPECT_FALSE(a2.color);
  EXPECT_EQ(a2.link, 1u);
  EXPECT_EQ(links.back(), "https://WWW.Example.com");
  const TextStyle a3 = style_of("a", FakeElement({{"href", "#top"}}), red);
  EXPECT_FALSE(a3.link);
  EXPECT_FALSE(a3.underline);
  EXPECT_EQ(a3.color, red.color);
  EXPECT_EQ(links.size(), 2u);

  EXPECT_EQ(style_of("h1", FakeElement(), root).size, 28);
  EXPECT_EQ(style_of("h1", styled("font-size: 20px"), root).size, 20);
  EXPECT_EQ(style_of("h1", FakeElement(), root).weight, 700);
  EXPECT_NEAR(style_of("small", FakeElement(), root).size, 11.62f, 1e-3f);
  EXPECT_EQ(style_of("h4", FakeElement(), root).size, 14);
  // Twice 200 would be 400, so the size is capped at 256.
  TextStyle big = root;
  big.size = 200;
  EXPECT_EQ(style_of("h1", FakeElement(), big).size, 256);

  const TextStyle center = style_of("center", FakeElement(), root);
  EXPECT_EQ(center.block_align, HAlign::Center);
  EXPECT_EQ(center.text_align, HAlign::Center);
  // A table resets the inherited centring, and its own align does not reach this style either.
  const TextStyle table = style_of("table", FakeElement({{"align", "center"}}), center);
  EXPECT_EQ(table.block_align, HAlign::Left);
  EXPECT_EQ(table.text_align, HAlign::Left);
  const TextStyle th = style_of("th", FakeElement(), root);
  EXPECT_EQ(th.text_align, HAlign::Center);
  EXPECT_EQ(th.weight, 700);

  const TextStyle pre = style_of("pre", FakeElement(), root);
  EXPECT_TRUE(pre.pre && pre.mono);
  EXPECT_NEAR(pre.size, 13.02f, 1e-3f);
  // A quote drops the parent's colour unless it declares its own.
  const TextStyle quote = style_of("blockquote", styled("color: navy"), red);
  EXPECT_TRUE(quote.quote);
  EXPECT_EQ(quote.color, rgb(0, 0, 128));
  EXPECT_FALSE(style_of("blockquote", FakeElement(), red).color);

  const TextStyle declared = style_of(
      "span", styled("font-style: italic; line-height: 2; white-space: nowrap; text-transform: lowercase"),
      root);
  EXPECT_TRUE(declared.italic);
  EXPECT_EQ(declared.line_height, LineHeight::factor(2));
  EXPECT_TRUE(declared.nowrap);
  EXPECT_FALSE(declared.pre);
  EXPECT_EQ(declared.transform, TextTransform::Lower);
  // Properties a span does not declare stay as inherited.
  TextStyle under = root;
  under.underline = true;
  EXPECT_TRUE(style_of("span", styled("color: red"), under).underline);
}

}  // namespace
}  // namespace corvenzo::html
