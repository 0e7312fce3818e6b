// The open paragraph and the flow, driven directly: font size buckets, inline items, flattening.

#include <gtest/gtest.h>

#include "html_fixture.hpp"

namespace corvenzo::html {
namespace {

// The size carrying the most bytes wins and is then held to 10 through 32: 30 bytes at 18 beat 10
// bytes at 12, a lone 40 comes out as 32 and a lone 6 as 10. In the row with 12.005 the shared
// entry holds 3 + 2 = 5 bytes and so beats the 4 at 16.
TEST(HtmlFlow, ParagraphFontSizeIsTheMostUsedClamped) {
  const struct {
    std::vector<std::pair<float, size_t>> pieces;  // size, bytes
    float expected;
  } cases[] = {
      {{{12, 10}, {18, 30}}, 18},
      {{{40, 5}}, 32},
      {{{6, 5}}, 10},
      {{{12, 4}, {16, 4}}, 16},                // equal counts: the later entry
      {{{12, 3}, {16, 4}, {12.005f, 2}}, 12},  // sizes closer than 0.01 share an entry
      {{}, 14},                                // nothing measured: the flow's size
  };
  for (const auto& c : cases) {
    Flow flow;
    for (const auto& [size, bytes] : c.pieces)
      flow.para.push_text(std::string(bytes, 'x'), RunStyle{}, false, TextTransform::None, size);
    // For the row without pieces this newline is all the paragraph receives, and one block is
    // still expected from it.
    flow.para.newline(RunStyle{});
    const auto blocks = std::move(flow).finish();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FLOAT_EQ(blocks[0].block.para()->font_size, c.expected);
    // The line height follows the clamped size and not the measured one: text at 40 gives 32 and
    // so a height of 48.
    EXPECT_FLOAT_EQ(blocks[0].block.para()->line_height, c.expected * 1.5f);
  }
}

// White space is trimmed at the paragraph's end and before the image, but kept after it: "a "
// shrinks to a run of 1, while " b " keeps its leading space and ends as a run of 2.
TEST(HtmlFlow, InlineItemsCutTheText) {
  Flow flow;
  flow.para.push_text("a ", RunStyle{}, false, TextTransform::None, 14);
  flow.para.push_inline(Inline{HtmlImage{}});
  flow.para.push_text(" b ", RunStyle{}, false, TextTransform::None, 14);
  const auto blocks = std::move(flow).finish();
  EXPECT_EQ(dump_blocks(blocks),
            "para mt=0 mb=0 size=14 lh=21 left\n"
            "  text \"a\"\n"
            "    runs [1 w400]\n"
            "  image alt=\"\"\n"
            "  text \" b\"\n"
            "    runs [2 w400]\n");
}

TEST(HtmlFlow, LineHeightInPxAndNeverBelowTheSize) {
  TextStyle s;
  // 8px is less than the text size of 20, so the size takes over as the line height.
  s.line_height = LineHeight::px(8);
  s.size = 20;
  Flow flow(s);
  flow.para.push_text("x", RunStyle{}, false, TextTransform::None, 20);
  const auto blocks = std::move(flow).finish();
  EXPECT_FLOAT_EQ(blocks[0].block.para()->line_height, 20);
}

TEST(HtmlFlow, TakeFragKeepsRunsOnTheRemainingText) {
  ParaBuf p;
  RunStyle bold;
  bold.weight = 700;
  p.push_text("ab", RunStyle{}, false, TextTransform::None, 14);
  p.push_text("  ", bold, false, TextTransform::None, 14);
  // Trimming the two trailing spaces must also drop the bold run that covered them, or the runs
  // would add up to 4 over a text of 2.
  const auto frag = p.take_frag(false);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->text, "ab");
  ASSERT_EQ(frag->runs.size(), 1u);
  EXPECT_EQ(frag->runs[0].len, 2u);
  // The first call took the text out of the buffer, so a second one finds nothing to return.
  EXPECT_FALSE(p.take_frag(true));
}

// clang-format off
const struct {
  const char* name;
  const char* html;
  // The whole dump is compared. It shows that the marker becomes a paragraph of its own and that a
  // box inside a line splits that line into three paragraphs, with " c" keeping its leading space.
  const char* flat;
} kFlatCases[] = {
    {"flattening a list item with its marker",
     "<ol><li><p>one</p><p>two</p></li></ol>",
     R"(para mt=0 mb=0 size=14 lh=21 left
  text "1."
    runs [2 w400]
para mt=0 mb=0 size=14 lh=21 left
  text "one"
    runs [3 w400]
para mt=0 mb=0 size=14 lh=21 left
  text "two"
    runs [3 w400]
)"},
    {"flattening boxes, tables and rules",
     "<div style='background:#eee'><p>a <span style='background:#ff0;padding:1px'>b</span> c</p></div><hr><table><tr><td>x</td><td>y</td></tr></table>",
     R"(para mt=0 mb=0 size=14 lh=21 left
  text "a"
    runs [1 w400]
para mt=0 mb=0 size=14 lh=21 left
  text "b"
    runs [1 w400]
para mt=0 mb=0 size=14 lh=21 left
  text " c"
    runs [2 w400]
rule mt=7 mb=7
para mt=0 mb=0 size=14 lh=21 left
  text "x"
    runs [1 w400]
para mt=0 mb=0 size=14 lh=21 left
  text "y"
    runs [1 w400]
)"},
};
// clang-format on

TEST(HtmlFlow, FlattenLayout) {
  for (const auto& c : kFlatCases) {
    SCOPED_TRACE(c.name);
    std::vector<Spaced> flat;
    flatten_layout(testing::build(c.html), flat);
    EXPECT_EQ(dump_blocks(flat), c.flat);
  }
}

}  // namespace
}  // namespace corvenzo::html
