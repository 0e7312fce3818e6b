/*
 * Pins down how the CSS value parsers turn text into numbers, lengths, font settings, colours,
 * edges and alignments. Most tests hold a table whose rows pair an input with the wanted result,
 * and loop over it; an empty optional in a row means the input must be refused. Colours go through
 * expect_color, which compares channel by channel with a tolerance, while a trace or a streamed
 * message puts the input into the failure text. The tests share no mutable state, so rows and
 * tests can be added or moved in any order.
 */
#include "corvenzo/html/values.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvenzo::html {
namespace {

// Far below one step of an 8-bit channel (1/255, about 0.0039), so neighbouring channel values
// stay distinct while float rounding passes.
constexpr float kEps = 1e-4f;

// Channels come on the 0 to 255 scale but alpha already on 0 to 1: rgb(0, 0, 0, 0.5f) is
// half-transparent black. Nothing is clamped, so a wrong want value stays wrong.
Rgba rgb(int r, int g, int b, float a = 1) {
  return Rgba{r / 255.0f, g / 255.0f, b / 255.0f, a};
}

// A failed ASSERT returns from this helper and not from the calling test, so a table loop still
// goes on to its next row.
void expect_color(const std::optional<Rgba>& got, const std::optional<Rgba>& want, std::string_view input) {
  SCOPED_TRACE(std::string(input));
  ASSERT_EQ(got.has_value(), want.has_value());
  // Both sides are empty here, because the assert above has made them agree; past this line both
  // can be dereferenced.
  if (!want) return;
  EXPECT_NEAR(got->r, want->r, kEps);
  EXPECT_NEAR(got->g, want->g, kEps);
  EXPECT_NEAR(got->b, want->b, kEps);
  EXPECT_NEAR(got->a, want->a, kEps);
}

TEST(CssValues, SplitNumberReadsOnlyPlainDecimals) {
  struct Row {
    std::string_view in;
    std::optional<float> number;
    std::string_view unit;
  };
  // An exponent is no part of the number: 1e3px reads as 1 with the unit e3px. A second point or a
  // stray sign refuses the whole text instead of ending the number, as 1.2.3px and 5- show. Spaces
  // between number and unit are dropped, but a space in front is refused, so callers have to trim
  // first.
  const Row rows[] = {
      {"12px", 12, "px"},   {"+5 em", 5, "em"},     {"-.5", -0.5f, ""},  {"3.", 3, ""},
      {"1e3px", 1, "e3px"}, {"0.25 %", 0.25f, "%"}, {"1.2.3px", {}, ""}, {"+-1px", {}, ""},
      {"--1", {}, ""},      {"px", {}, ""},         {"", {}, ""},        {".", {}, ""},
      {"5-", {}, ""},       {"inf", {}, ""},        {"nan", {}, ""},     {" 5px", {}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    const auto got = split_number(r.in);
    // Ends the whole test on a mismatch; going on could dereference an empty r.number.
    ASSERT_EQ(got.has_value(), r.number.has_value());
    if (!got) continue;
    EXPECT_FLOAT_EQ(got->number, *r.number);
    EXPECT_EQ(got->unit, r.unit);
  }
  // Beyond the float range there is no number; a tiny fraction reads as 0.
  EXPECT_FALSE(split_number(std::string(60, '9')));
  // The unit is a view into the input, which must outlive it.
  const std::string tiny_input = "0." + std::string(60, '0') + "1px";
  // Sixty zeros after the point put the value near 1e-61, under the smallest float of about
  // 1.4e-45, so it becomes 0 and is still a number with its unit.
  const auto tiny = split_number(tiny_input);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->number, 0);
  EXPECT_EQ(tiny->unit, "px");
}

TEST(CssValues, LengthUnitsCaseAndLimits) {
  struct Row {
    std::string_view in;
    // The font size in px that em, ex and ch are measured against: 1.5em at 16 gives 24, and 2ex
    // at 10 gives 10, half an em for one ex.
    float em;
    std::optional<Length> want;
  };
  // A rem counts as 14 px whatever stands in the em column here: 2rem gives 28 beside an em of 16.
  // A bare number is px, and values are held to 100000 either way, for percentages too. A
  // centimetre is 37.8 px and not the exact 96/2.54 = 37.795; the tolerance of 1e-3 tells the two
  // apart, so changing the factor fails these rows.
  const Row rows[] = {
      {"12PX", 16, Length::px(12)},
      {"12px", 16, Length::px(12)},
      {"1.5em", 16, Length::px(24)},
      {"1.5EM", 16, Length::px(24)},
      {"50%", 16, Length::percent(50)},
      {"2rem", 16, Length::px(28)},
      {"2REM", 16, Length::px(28)},
      {"1e3px", 16, {}},
      {"999999px", 16, Length::px(100000)},
      {"-999999%", 16, Length::percent(-100000)},
      {"-5px", 16, Length::px(-5)},
      {"3", 16, Length::px(3)},
      {"10 px", 16, Length::px(10)},
      {" 10px !important ", 16, Length::px(10)},
      {"12pt", 16, Length::px(16)},
      {"2ex", 10, Length::px(10)},
      {"2CH", 10, Length::px(10)},
      {"1in", 16, Length::px(96)},
      {"1cm", 16, Length::px(37.8f)},
      {"10MM", 16, Length::px(37.8f)},
      {"1pc", 16, Length::px(16)},
      {"auto", 16, {}},
      {"AUTO", 16, {}},
      {"", 16, {}},
      {"  ", 16, {}},
      {"5furlongs", 16, {}},
      {"px", 16, {}},
      {"1e38em", 1e10f, {}},  // overflows to infinity: no length
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    const auto got = length(r.in, r.em);
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (!got) continue;
    // A percentage is handed on unresolved, so the unit has to match as well: percent(50) must not
    // pass for px(50).
    EXPECT_EQ(got->unit, r.want->unit);
    EXPECT_NEAR(got->value, r.want->value, 1e-3f);
  }
}

TEST(CssValues, FontSizeKeywordsRelativeAndHeld) {
  struct Row {
    std::string_view in;
    float parent;
    std::optional<float> want;
  };
  // Relative sizes work from the parent: at 14, 150% is 21, smaller is 14 * 0.83 = 11.62 and
  // larger is 14 * 1.2 = 16.8. Keywords such as medium have fixed sizes, here 16 despite the
  // parent of 14. Results are held between 0 and 256, so -5px gives 0 and 300px gives 256, while
  // smaller and larger give no size at all when the parent is 0.
  const Row rows[] = {
      {"150%", 14, 21},        {"300px", 14, 256},    {"medium", 14, 16},   {"MEDIUM", 14, 16},
      {"bigger", 14, {}},      {"xx-small", 14, 9},   {"x-small", 14, 10},  {"small", 14, 13},
      {"large", 14, 18},       {"x-large", 14, 24},   {"xx-large", 14, 32}, {"XXX-Large", 14, 48},
      {"smaller", 14, 11.62f}, {"LARGER", 14, 16.8f}, {"smaller", 0, {}},   {"larger", 0, {}},
      {"2em", 14, 28},         {" 12PX ", 14, 12},    {"-5px", 14, 0},      {"auto", 14, {}},
      {"10pt", 14, 13.3333f},  {"", 14, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    const auto got = font_size(r.in, r.parent);
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_NEAR(*got, *r.want, 1e-3f);
    }
  }
}

TEST(CssValues, Weight) {
  struct Row {
    std::string_view in;
    std::optional<uint16_t> want;
  };
  // Numbers must be whole and lie in 1 to 1000, both ends included; one plus sign is allowed. The
  // function receives no parent weight, so bolder and lighter are fixed at 700 and 300.
  const Row rows[] = {
      {"900", 900},
      {"0", {}},
      {"1001", {}},
      {"+700", 700},
      {"bold", 700},
      {"bolder", 700},
      {"normal", 400},
      {"lighter", 300},
      {" 400 ", 400},
      {"1", 1},
      {"1000", 1000},
      {"700.5", {}},
      {"-100", {}},
      {"++7", {}},
      {"semi", {}},
      {"", {}},
      // Letters are compared as given: the style step has lowered them already.
      {"BOLD", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(weight(r.in), r.want);
  }
}

TEST(CssValues, FontShorthand) {
  struct Row {
    std::string_view in;
    // The four values are size text, weight, italic and family text; the size stays text and is
    // not turned into a length here.
    FontShorthand want;
  };
  // Words before the size set style and weight, oblique counting as italic and small-caps being
  // passed over. The size ends that part: a line height after the slash is dropped, and the
  // trimmed rest is the family, quotes kept. The word inherit stops the reading but keeps what
  // came before, so "italic 300 inherit 12px Arial" has weight 300 and italic but neither size nor
  // family.
  const Row rows[] = {
      {"bold italic 12px/1.5 Georgia, serif", {"12px", 700, true, "Georgia, serif"}},
      {"inherit", {}},
      {"700 14px mono", {"14px", 700, false, "mono"}},
      {"oblique small-caps normal 1.2em", {"1.2em", 400, true, {}}},
      {"italic bold", {{}, 700, true, {}}},
      {"italic 300 inherit 12px Arial", {{}, 300, true, {}}},
      {".8em/2  'Courier New' ", {".8em", {}, false, "'Courier New'"}},
      {"14px", {"14px", {}, false, {}}},
      {"", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(font_shorthand(r.in), r.want);
  }
}

TEST(CssValues, ParseColor) {
  struct Row {
    std::string_view in;
    std::optional<Rgba> want;
  };
  // Short hex doubles its digits, so the alpha digit 4 in #1234 is 0x44/255 = 4/15. Function
  // channels are clamped: 300 becomes 255, -5 becomes 0 and an alpha of 7 becomes 1. A fourth
  // value is alpha even in rgb(), a fifth is ignored, and closing brackets may be absent or
  // repeated. Fewer than three channels or an unreadable alpha refuse the colour. Without the #
  // six digits are accepted but three are not.
  const Row rows[] = {
      {"#FFF", rgb(255, 255, 255)},
      {"#fff", rgb(255, 255, 255)},
      {"#80808080", rgb(128, 128, 128, 128 / 255.0f)},
      {"#1234", Rgba{0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 4 / 15.0f}},
      {"rgb(100%, 0%, 0%)", rgb(255, 0, 0)},
      {"RGB(100%, 0%, 0%)", rgb(255, 0, 0)},
      {"rgba(0,0,0,.5)", rgb(0, 0, 0, 0.5f)},
      {"rgb(0 0 0 / 50%)", rgb(0, 0, 0, 0.5f)},
      {"rgb(300, -5, 128)", rgb(255, 0, 128)},
      {"rgba(1, 2, 3, 7)", rgb(1, 2, 3, 1)},
      {"rgb(1, 2, 3, 0.5, junk)", rgb(1, 2, 3, 0.5f)},
      {"rgb(1,2,3", rgb(1, 2, 3)},
      {"rgb(1,2,3)))", rgb(1, 2, 3)},
      {"rgb(1,2)", {}},
      {"rgb(a,b,c)", {}},
      {"rgb(1,2,3,x)", {}},
      {"rgb(1e2,2,3)", {}},
      {"hsl(0, 100%, 50%)", {}},
      {"ffffff", rgb(255, 255, 255)},
      {"FFFFFF", rgb(255, 255, 255)},
      {"fff", {}},
      {"Red !important", rgb(255, 0, 0)},
      {"  navy  ", rgb(0, 0, 128)},
      {"DarkSlateGrey", rgb(0x2f, 0x4f, 0x4f)},
      {"transparent", Rgba{0, 0, 0, 0}},
      {"TRANSPARENT", Rgba{0, 0, 0, 0}},
      {"rebeccapurple", {}},
      {"coral", {}},
      {"#ggg", {}},
      {"#", {}},
      {"", {}},
      {"!important", {}},
  };
  for (const auto& r : rows)
    expect_color(parse_color(r.in), r.want, r.in);
}

TEST(CssValues, ExactlyTheListedColourNames) {
  const std::string_view names[] = {
      "red",        "blue",       "gray",       "grey",       "lime",        "navy",          "teal",
      "aqua",       "cyan",       "gold",       "pink",       "snow",        "black",         "white",
      "green",      "olive",      "brown",      "beige",      "ivory",       "linen",         "silver",
      "maroon",     "purple",     "yellow",     "orange",     "tomato",      "indigo",        "violet",
      "fuchsia",    "magenta",    "dimgray",    "dimgrey",    "darkred",     "crimson",       "darkgray",
      "darkgrey",   "darkblue",   "seagreen",   "lightgray",  "lightgrey",   "gainsboro",     "darkgreen",
      "aliceblue",  "lightblue",  "steelblue",  "royalblue",  "slategray",   "slategrey",     "orangered",
      "firebrick",  "whitesmoke", "ghostwhite", "dodgerblue", "forestgreen", "darkslategray", "darkslategrey",
      "transparent"};
  // A name added to the list or dropped from it fails here until the number is changed too.
  ASSERT_EQ(std::size(names), 57u);
  for (auto n : names)
    EXPECT_TRUE(parse_color(n)) << n;
  // The loop above checks acceptance alone; these three check values as well. Green is 128 and not
  // 255, which is lime in CSS.
  expect_color(parse_color("gold"), rgb(255, 215, 0), "gold");
  expect_color(parse_color("green"), rgb(0, 128, 0), "green");
  expect_color(parse_color("tomato"), rgb(255, 99, 71), "tomato");
  // Valid CSS names that this parser deliberately lacks: adding one to it must be matched by
  // moving the name to the list above.
  for (auto n :
       {"salmon", "khaki", "lavender", "chocolate", "turquoise", "lightgreen", "darkorange", "wheat"})
    EXPECT_FALSE(parse_color(n)) << n;
}

TEST(CssValues, HexColorDigitCounts) {
  // The digits come without their #. Three digits leave alpha at 1, and upper and lower case may
  // be mixed.
  expect_color(hex_color("0aF"), Rgba{0, 0xaa / 255.0f, 1, 1}, "0aF");
  expect_color(hex_color("000f"), rgb(0, 0, 0, 1), "000f");
  expect_color(hex_color("00ff0080"), rgb(0, 255, 0, 128 / 255.0f), "00ff0080");
  // Covers the digit counts 0, 1, 2, 5, 7 and 9. The last entry has an accepted count of six, so
  // its g alone refuses it.
  for (auto bad : {"", "1", "12", "12345", "1234567", "123456789", "12345g"})
    EXPECT_FALSE(hex_color(bad)) << bad;
}

TEST(CssValues, BoxValues) {
  using Four = std::array<std::string_view, 4>;
  EXPECT_EQ(box_values("1px"), (Four{"1px", "1px", "1px", "1px"}));
  EXPECT_EQ(box_values("1px 2px"), (Four{"1px", "2px", "1px", "2px"}));
  // The order is top, right, bottom, left. With three values the left side copies the right one,
  // hence 2px at the end.
  EXPECT_EQ(box_values("1px 2px 3px"), (Four{"1px", "2px", "3px", "2px"}));
  // Tabs and line breaks separate like spaces, and a fifth value is ignored rather than spoiling
  // the first four.
  EXPECT_EQ(box_values(" 1  2\t3\n4 5 "), (Four{"1", "2", "3", "4"}));
  // The no-break space separates too. It takes two bytes in UTF-8, and neither may stay behind in
  // a value.
  EXPECT_EQ(box_values("a\u00a0b"), (Four{"a", "b", "a", "b"}));
  EXPECT_EQ(box_values("   "), Four{});
}

TEST(CssValues, ColorAwareTokens) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(color_aware_tokens("url(a b) #fff"), (V{"url(a b)", "#fff"}));
  EXPECT_EQ(color_aware_tokens("rgb(1, 2, 3) solid"), (V{"rgb(1, 2, 3)", "solid"}));
  EXPECT_EQ(color_aware_tokens("  1px   solid  "), (V{"1px", "solid"}));
  // An unmatched closing bracket stops the splitting for the rest of the text, so one token comes
  // back.
  EXPECT_EQ(color_aware_tokens("a) b c"), (V{"a) b c"}));
  // Brackets are counted by depth: the first closing one does not end the token, as the outer
  // bracket is still open.
  EXPECT_EQ(color_aware_tokens("f(g(h i)) j"), (V{"f(g(h i))", "j"}));
  EXPECT_EQ(color_aware_tokens(""), V{});
}

TEST(CssValues, Edge) {
  struct Row {
    std::string_view in;
    EdgeDecl want;
  };
  // Without a style there is no line, so "2px red" has width 0. With one, an absent or unusable
  // width such as 10% falls back to 3, the same as medium. Later words win: "2px 4px solid red
  // blue" is 4 wide and blue, and "solid none" ends with no line. A zero width drops the colour
  // too, as "0 solid red" shows.
  const Row rows[] = {
      {"1px solid #ccc", {1, rgb(0xcc, 0xcc, 0xcc)}},
      {"solid", {3, {}}},
      {"2px red", {0, {}}},
      {"thick double", {5, {}}},
      {"thin dotted", {1, {}}},
      {"medium dashed blue", {3, rgb(0, 0, 255)}},
      {"1em solid", {16, {}}},
      {"-4px solid", {0, {}}},
      {"2px 4px solid red blue", {4, rgb(0, 0, 255)}},
      {"solid rgb(1, 2, 3)", {3, rgb(1, 2, 3)}},
      {"10% solid", {3, {}}},
      {"1px solid none", {0, {}}},
      {"0 solid red", {0, {}}},
      {"hidden", {0, {}}},
      {"", {0, {}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    // The 16 is the em size in px, which makes the "1em solid" row 16 wide.
    const EdgeDecl got = edge(r.in, 16);
    EXPECT_FLOAT_EQ(got.width, r.want.width);
    expect_color(got.color, r.want.color, r.in);
  }
}

TEST(CssValues, HAlignParse) {
  struct Row {
    std::string_view in;
    std::optional<HAlign> want;
  };
  // Surrounding spaces and letter case do not matter. Justify is treated as left, and inherit
  // gives no value, which lets a caller tell it from an explicit left.
  const Row rows[] = {
      {" Center ", HAlign::Center},
      {"left", HAlign::Left},
      {"START", HAlign::Left},
      {"justify", HAlign::Left},
      {"middle", HAlign::Center},
      {"-moz-center", HAlign::Center},
      {"-WEBKIT-center", HAlign::Center},
      {"right", HAlign::Right},
      {"End", HAlign::Right},
      {"inherit", {}},
      {"", {}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(HAlign::parse(r.in), r.want) << r.in;
}

TEST(CssValues, IsMonoLooksAtTheFirstFamily) {
  EXPECT_TRUE(is_mono("'Courier New', monospace"));
  EXPECT_TRUE(is_mono("MONOSPACE"));
  EXPECT_TRUE(is_mono("Menlo"));
  EXPECT_TRUE(is_mono("Consolas, serif"));
  EXPECT_TRUE(is_mono("Monaco"));
  EXPECT_TRUE(is_mono("Roboto Mono"));
  // The generic name comes second here, so it must not count; the same word alone is accepted
  // above.
  EXPECT_FALSE(is_mono("Arial, monospace"));
  EXPECT_FALSE(is_mono(""));
}

TEST(CssValues, AttrLen) {
  EXPECT_EQ(attr_len("600"), "600px");
  // Spaces are trimmed before px is appended, otherwise the unit would stand apart from the
  // number. Text that is no bare number, such as 100% or auto, passes through without a unit
  // added.
  EXPECT_EQ(attr_len(" 12.5 "), "12.5px");
  EXPECT_EQ(attr_len("100%"), "100%");
  EXPECT_EQ(attr_len("auto"), "auto");
  EXPECT_EQ(attr_len("  "), "");
}

}  // namespace
}  // namespace corvenzo::html
