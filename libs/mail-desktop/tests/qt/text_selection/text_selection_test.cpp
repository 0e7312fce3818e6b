// Selecting across painted texts: offsets of segments, highlighted runs, copied text, words and hit tests
// against texts laid out in an offscreen window.

#include "corvenzo/text_selection/text_selection.hpp"

#include <gtest/gtest.h>

#include "gui/testing.hpp"

namespace corvenzo::text_selection {
namespace {

struct Piece {
  // The flag decides what joins this text to the one before it when a selection spans both: a line
  // break if it starts a paragraph, a space if it continues the row.
  std::string text;
  bool starts_paragraph;
};

// Segments of the given texts in paint order, as a frame records them.
SelectionState state_of(const std::vector<Piece>& pieces, size_t anchor = 0, size_t head = 0) {
  Collector c(std::nullopt, gui::black());
  for (const Piece& p : pieces) {
    // Adding comes before recording, because add hands out the start offset that record stores.
    // The layout handle stays empty: offsets, copied text and words depend on the strings alone,
    // while hit tests need texts that were really laid out.
    const auto added = c.add(p.text, {gui::TextRun{.len = p.text.size()}});
    c.record(added.start, std::make_shared<const std::string>(p.text), p.starts_paragraph, {});
  }
  SelectionState s;
  s.segments = std::move(c).take_segments();
  s.anchor = anchor;
  s.head = head;
  return s;
}

TEST(TextSelection, SelectedText) {
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    size_t anchor, head;
    std::string copied;
  };
  // Offsets count UTF-8 bytes, plus one for the gap between neighbouring texts. "ab" spans 0..2
  // and "cd" 3..5, so 1..5 copies "b", the separator and "cd", while 2..3 covers just the gap and
  // copies nothing. Each no-break space takes two bytes and is copied as a plain space, hence the
  // end at 8. Ends inside a character move back to its first byte: in "été", 1..4 becomes 0..3,
  // which keeps the first "é" and drops the last.
  const std::vector<Case> cases = {
      {"across paragraphs", {{"ab", true}, {"cd", true}}, 1, 5, "b\ncd"},
      {"backwards", {{"ab", true}, {"cd", true}}, 5, 1, "b\ncd"},
      {"one row", {{"ab", true}, {"cd", false}}, 1, 5, "b cd"},
      {"separator only", {{"ab", true}, {"cd", true}}, 2, 3, ""},
      {"empty", {{"ab", true}}, 1, 1, ""},
      {"no-break spaces", {{"a\u00A0b", true}, {"\u00A0c", false}}, 0, 8, "a b  c"},
      {"inside a character", {{"\u00E9t\u00E9", true}}, 1, 4, "\u00E9t"},
      {"beyond every segment", {{"ab", true}}, 5, 9, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state_of(c.pieces, c.anchor, c.head).selected_text(), c.copied) << c.name;

  // The second start is 3 and not 2, so that the end of "ab" and the start of "cd" remain distinct
  // caret positions.
  const SelectionState s = state_of({{"ab", true}, {"cd", true}});
  ASSERT_EQ(s.segments.size(), 2u);
  EXPECT_EQ(s.segments[0].start, 0u);
  EXPECT_EQ(s.segments[1].start, 3u);
}

TEST(TextSelection, SelectAllCoversEverySegment) {
  // "cde" starts at 3 and has three bytes, so the whole range ends at 6. With no segments there is
  // nothing to cover, and the selection is absent instead of being an empty range.
  SelectionState s = state_of({{"ab", true}, {"cde", true}});
  s.select_all();
  EXPECT_EQ(s.selection(), (OffsetRange{0, 6}));
  EXPECT_EQ(s.selected_text(), "ab\ncde");
  SelectionState none;
  none.select_all();
  EXPECT_EQ(none.selection(), std::nullopt);
}

TEST(TextSelection, WordAt) {
  // The first text has 17 bytes, so the second starts at 18. Its "é" takes two bytes, which puts
  // the end of "café" at 23.
  const SelectionState s = state_of({{"Hi wor_ld42, next", true}, {"caf\u00E9 x", true}});
  struct Case {
    size_t at;
    OffsetRange word;
  };
  // Offset 17 is the end of the first text and still takes "next", the word before it. Offset 40
  // lies past both texts and comes back as an empty range at itself.
  const std::vector<Case> cases = {
      {0, {0, 2}},    {1, {0, 2}},    {2, {2, 2}},  // the space after "Hi" selects nothing
      {5, {3, 11}},   {11, {11, 12}}, {12, {11, 12}}, {13, {13, 17}}, {17, {13, 17}},
      {19, {18, 23}}, {23, {23, 23}}, {24, {24, 25}}, {40, {40, 40}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.word_at(c.at), c.word) << c.at;
}

TEST(TextSelection, CollectorHighlightsTheSelectedPart) {
  const gui::Hsla mark = gui::rgb(0x3366FF), old = gui::rgb(0xFFFF00);
  Collector c(OffsetRange{5, 9}, mark);
  // "abcd" at 0, "efghij" at 5: bytes 0..4 of the second text are selected.
  const auto first = c.add("abcd", {gui::TextRun{.len = 4}});
  EXPECT_EQ(first.start, 0u);
  EXPECT_EQ(first.runs.size(), 1u);
  // The selection ends at 9, four bytes into this text. The first run lies wholly inside it and
  // trades its own background for the mark; the second is split after two bytes, so two runs
  // become three.
  const auto second = c.add("efghij", {gui::TextRun{.len = 2, .background = old}, gui::TextRun{.len = 4}});
  EXPECT_EQ(second.start, 5u);
  struct Want {
    size_t len;
    std::optional<gui::Hsla> background;
  };
  const std::vector<Want> want = {{2, mark}, {2, mark}, {2, std::nullopt}};
  ASSERT_EQ(second.runs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(second.runs[i].len, want[i].len) << i;
    EXPECT_EQ(second.runs[i].background, want[i].background) << i;
  }
  // The previous text ends at 11 and the gap takes one more, giving 12. Starts advance with each
  // add, even though nothing is recorded here.
  const auto third = c.add("kl", {gui::TextRun{.len = 2}});
  EXPECT_EQ(third.start, 12u);
  EXPECT_EQ(third.runs[0].background, std::nullopt);
}

TEST(TextSelection, HitUsesTheLastFrame) {
  gui::App app;
  gui::testing::TestWindow tw(app, {400, 300});
  Collector c(std::nullopt, gui::black());
  // Drawing fills these handles, so the frame must be rendered before their bounds are read below.
  std::vector<gui::TextLayoutHandle> handles(2);
  const std::vector<std::string> texts = {"first", "second"};
  tw.render([&](gui::Window&, gui::App&) {
    auto col = gui::div().flex_col().items_start().p(20).text_size(14).line_height(20);
    for (size_t i = 0; i < texts.size(); ++i)
      std::move(col).child(gui::text(texts[i]).layout_handle(handles[i]));
    return gui::into_any(std::move(col));
  });
  SelectionState s;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto added = c.add(texts[i], {gui::TextRun{.len = texts[i].size()}});
    c.record(added.start, std::make_shared<const std::string>(texts[i]), true, handles[i]);
  }
  s.segments = c.segments();
  const gui::Bounds a = *handles[0].bounds(), b = *handles[1].bounds();
  struct Case {
    std::string name;
    gui::Point at;
    size_t offset;
  };
  // "first" holds 0..5 and "second" 6..12. Beside a line the hit goes to the nearer end of that
  // line. Above or below all text the horizontal position no longer counts: a point under the left
  // edge of "second" still gives 12.
  const std::vector<Case> cases = {
      {"start of the first", {a.origin.x, a.origin.y + 5}, 0},
      {"right of the first", {a.origin.x + a.size.width + 100, a.origin.y + 5}, 5},
      {"left of the second", {0, b.origin.y + 5}, 6},
      {"right of the second", {b.origin.x + b.size.width + 100, b.origin.y + 5}, 12},
      {"below everything", {b.origin.x, b.origin.y + b.size.height + 50}, 12},
      {"above everything", {a.origin.x + 20, a.origin.y - 10}, 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(s.hit(k.at), k.offset) << k.name;
  EXPECT_EQ(SelectionState{}.hit({10, 10}), 0u);
}

}  // namespace
}  // namespace corvenzo::text_selection
