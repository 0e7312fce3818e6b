/*
 * Exercises formatting, input-method composition and the undo history of fields that may carry
 * attribute runs beside their text. Tests put in a value, select, apply one operation and compare
 * text, runs, selection and history depth. Selections are byte offsets into UTF-8, while the
 * composition calls speak UTF-16, so many expected numbers are conversions between the two. The
 * last test mixes these operations at random and checks after each step that runs and offsets
 * still agree with the text.
 */
#include <gtest/gtest.h>

#include <random>

#include "corvenzo/rich/conversions.hpp"
#include "text_input_fixture.hpp"

namespace corvenzo::input {
namespace {

using testing::FieldFixture;
using testing::FixedLine;
using testing::Kind;
using namespace std::chrono_literals;

const std::string kBullet(rich::kBullet);

TEST(TextInputFormatting, ClearFormattingKeepsLinks) {
  FieldFixture f(Kind::rich);
  f.set("word", 0);
  f.select(0, 4);
  f.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  // Goes through `update` directly because `run` drops the callback's result, and the test needs
  // to know that the link was accepted.
  ASSERT_TRUE(f.field.update(f.app, [](TextInput& t, Cx& cx) { return t.set_link(cx, "example.com"); }));
  f.run([](TextInput& t, Cx& cx) { t.clear_formatting(cx); });
  // Bold is gone from the four bytes but the link stays, with the https scheme that `set_link` put
  // in front of the bare host.
  EXPECT_EQ(*f.t().runs, (rich::Runs({{4, {.a = "https://example.com"}}})));
}

TEST(TextInputFormatting, SetLink) {
  struct Case {
    const char* name;
    const char* text;
    ByteRange selection;
    std::optional<const char*> link;
    bool changed;
    const char* after;
    std::optional<rich::Runs> runs;  // none: the plain runs of `after`
  };
  // With a selection the text stays and only its runs change. At a caret the address itself is
  // inserted: 5 bytes of "mail " plus 15 bytes of address give runs of 5 and 15.
  const Case cases[] = {
      {"host on a selection",
       "see site",
       {4, 8},
       "example.org",
       true,
       "see site",
       rich::Runs({{4, {}}, {4, {.a = "https://example.org"}}})},
      {"address at a caret",
       "mail ",
       {5, 5},
       "ann@example.org",
       true,
       "mail ann@example.org",
       rich::Runs({{5, {}}, {15, {.a = "mailto:ann@example.org"}}})},
      {"refused link", "see site", {4, 8}, "javascript:alert(1)", false, "see site", std::nullopt},
      {"removal outside any link", "see site", {2, 2}, std::nullopt, false, "see site", std::nullopt},
  };
  for (const auto& c : cases) {
    FieldFixture f(Kind::rich);
    f.set(c.text, 0);
    f.select(c.selection.start, c.selection.end);
    // An empty optional asks `set_link` to remove a link, so a null case must stay distinct from
    // an empty string.
    std::optional<std::string_view> link;
    if (c.link) link = *c.link;
    const bool changed = f.field.update(f.app, [&](TextInput& t, Cx& cx) { return t.set_link(cx, link); });
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(f.text(), c.after) << c.name;
    EXPECT_EQ(*f.t().runs, c.runs.value_or(rich::Runs::plain(c.after))) << c.name;
    // Setting the value leaves no undo step, so the stack holds exactly the link's own step, or
    // nothing when the call reports no change.
    EXPECT_EQ(f.t().undo_stack.size(), c.changed ? 1u : 0u) << c.name;
  }
  // At a caret inside a link, removal takes the whole link.
  FieldFixture f(Kind::rich);
  f.set("a link", 0);
  f.select(2, 6);
  f.field.update(f.app, [](TextInput& t, Cx& cx) { return t.set_link(cx, "https://x.example"); });
  // The caret sits at byte 4, within the link on bytes 2 to 6, so no selection tells the field how
  // far the link reaches.
  f.select(4, 4);
  EXPECT_TRUE(f.field.update(f.app, [](TextInput& t, Cx& cx) { return t.set_link(cx, std::nullopt); }));
  EXPECT_EQ(*f.t().runs, rich::Runs::plain("a link"));
}

TEST(TextInputFormatting, ToggleList) {
  struct Case {
    const char* name;
    std::string text;
    ByteRange selection;
    bool numbered;
    std::string after;
    ByteRange selected;
  };
  const std::string b = kBullet;
  // A bullet marker takes 4 bytes, three for the sign and one for the space. In the first case 7
  // bytes of text grow by two markers to 15, and the partial selection {1, 5} widens to the whole
  // of both lines, {0, 15}. A lone caret ends up after the item's text instead: 2 in "item"
  // becomes 7, the end of "1. item", and not 2 + 3.
  const std::vector<Case> cases = {
      {"bullets on two lines", "one\ntwo", {1, 5}, false, b + "one\n" + b + "two", {0, 15}},
      {"bullets removed", b + "one\n" + b + "two", {1, 10}, false, "one\ntwo", {0, 7}},
      {"bullets renumbered", b + "a\n" + b + "b\n" + b + "c", {0, 17}, true, "1. a\n2. b\n3. c", {0, 14}},
      {"one line", "item", {2, 2}, true, "1. item", {7, 7}},
      {"an empty block", "", {0, 0}, false, b, {4, 4}},
  };
  for (const auto& c : cases) {
    FieldFixture f(Kind::rich);
    f.set(c.text, 0);
    f.select(c.selection.start, c.selection.end);
    f.run([&](TextInput& t, Cx& cx) { t.toggle_list(cx, c.numbered); });
    EXPECT_EQ(f.text(), c.after) << c.name;
    EXPECT_EQ(f.t().selected_range, c.selected) << c.name;
    EXPECT_TRUE(f.t().runs->fits(f.text())) << c.name;
    // One undo must bring the text back even when several lines gained, lost or changed markers.
    f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
    EXPECT_EQ(f.text(), c.text) << c.name;
  }
  // Fields built without runs ignore the list command, and the multi-line one shows that accepting
  // line breaks is not enough.
  for (Kind kind : {Kind::single, Kind::multi}) {
    FieldFixture f(kind);
    f.set("one", 0);
    f.run([](TextInput& t, Cx& cx) { t.toggle_list(cx, false); });
    EXPECT_EQ(f.text(), "one");
  }
}

// A body yields HTML once it has a mark or a list line. The list case matters because its runs are
// plain: the bullet in the text alone has to trigger it.
TEST(TextInputFormatting, HtmlOnlyForFormattedBodies) {
  FieldFixture f(Kind::rich);
  f.set("plain body", 0);
  EXPECT_FALSE(f.t().html());
  f.select(0, 1);
  f.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  EXPECT_EQ(f.t().html(), rich::to_html("plain body", *f.t().runs));
  FieldFixture list(Kind::rich);
  list.set(kBullet + "x", 0);
  EXPECT_TRUE(list.t().html());
  FieldFixture plain;
  plain.set("x", 0);
  EXPECT_FALSE(plain.t().html());
}

TEST(TextInputComposition, JapaneseSequenceCommitsOverTheMarkedText) {
  FieldFixture f;
  f.set("ab", 2);
  // Leaves one step in the history, the baseline for showing that the compositions add none.
  f.type(" ");
  // "に", then "にほ", then "にほん" with the caret at the composition's end, then the commit.
  const std::pair<const char*, size_t> steps[] = {
      {"\xE3\x81\xAB", 1}, {"\xE3\x81\xAB\xE3\x81\xBB", 2}, {"\xE3\x81\xAB\xE3\x81\xBB\xE3\x82\x93", 3}};
  for (const auto& [composition, caret] : steps) {
    f.run([&](TextInput& t, Cx& cx) {
      // The caret is counted in UTF-16 units from the start of the composition. With no explicit
      // range, each call replaces the text marked by the call before.
      t.replace_and_mark_text_in_range(cx, std::nullopt, composition, gui::Utf16Range{caret, caret});
    });
    const size_t len = std::string_view(composition).size();
    EXPECT_EQ(f.text(), std::string("ab ") + composition);
    EXPECT_EQ(f.t().marked_range, (ByteRange{3, 3 + len}));
    // Each kana is 3 bytes in UTF-8 but one unit in UTF-16. For the second step the caret of 2
    // units lands on byte 3 + 3 * 2 = 9, while the marked range reported in UTF-16 is {3, 5}.
    EXPECT_EQ(f.t().selected_range, (ByteRange{3 + 3 * caret, 3 + 3 * caret}));
    EXPECT_EQ(f.t().marked_text_range(), (gui::Utf16Range{3, 3 + caret}));
  }
  EXPECT_EQ(f.t().undo_stack.size(), 1u) << "compositions record nothing";
  // The commit replaces the marked text, clears the mark and puts the caret after the two new
  // characters, at 3 + 6 = 9.
  f.run([](TextInput& t, Cx& cx) {
    t.replace_text_in_utf16_range(cx, std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC");
  });
  EXPECT_EQ(f.text(), "ab \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_FALSE(f.t().marked_range);
  EXPECT_EQ(f.t().selected_range, (ByteRange{9, 9}));
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "ab \xE3\x81\xAB\xE3\x81\xBB\xE3\x82\x93") << "undo shows the composition as text";
  // The commit was a step of its own, so the second undo reaches the typed space and removes it.
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "ab");
}

TEST(TextInputComposition, CancelBoldAndMergingCommits) {
  FieldFixture f;
  f.set("ab", 2);
  f.run([](TextInput& t, Cx& cx) { t.replace_and_mark_text_in_range(cx, std::nullopt, "k", std::nullopt); });
  // An empty composition is how an input method cancels: the marked "k" goes and no empty mark may
  // remain.
  f.run([](TextInput& t, Cx& cx) { t.replace_and_mark_text_in_range(cx, std::nullopt, "", std::nullopt); });
  EXPECT_EQ(f.text(), "ab");
  EXPECT_FALSE(f.t().marked_range);

  FieldFixture rich(Kind::rich);
  rich.set("ab", 2);
  // With no selection, bold is only remembered for the next insertion. It has to last through the
  // composition and through the commit that replaces it, so that "y" ends up bold and "ab" stays
  // plain.
  rich.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  rich.run(
      [](TextInput& t, Cx& cx) { t.replace_and_mark_text_in_range(cx, std::nullopt, "x", std::nullopt); });
  EXPECT_TRUE(rich.t().runs->attrs_at(3).b);
  rich.run([](TextInput& t, Cx& cx) { t.replace_text_in_utf16_range(cx, std::nullopt, "y"); });
  EXPECT_EQ(rich.text(), "aby");
  EXPECT_EQ(*rich.t().runs, (rich::Runs({{2, {}}, {1, {.b = true}}})));

  // A one-character commit right after typing joins the typing's step.
  FieldFixture m;
  m.type("ab");
  m.clock->advance(100ms);
  m.run([](TextInput& t, Cx& cx) { t.replace_and_mark_text_in_range(cx, std::nullopt, "e", std::nullopt); });
  m.run([](TextInput& t, Cx& cx) { t.replace_text_in_utf16_range(cx, std::nullopt, "\xC3\xA9"); });
  EXPECT_EQ(m.text(), "ab\xC3\xA9");
  // One undo empties the field, as neither the composition nor its commit may leave a stop at "ab"
  // or "abe".
  m.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(m.text(), "");
}

TEST(TextInputComposition, Utf16OffsetsAndBounds) {
  FieldFixture f(Kind::multi);
  f.set("a\xF0\x9F\x98\x80", 5);  // a letter and an emoji above U+FFFF
  // The text is 5 bytes but 3 UTF-16 units, since the emoji takes 4 bytes and a pair of
  // surrogates.
  EXPECT_EQ(f.t().selected_text_range().range, (gui::Utf16Range{3, 3}));
  // Unit 2 falls between the two surrogates and rounds forward to the end of the emoji, byte 5.
  EXPECT_EQ(f.t().range_from_utf16({2, 2}), (ByteRange{5, 5}));
  gui::Utf16Range used;
  // The start rounds from 2 to 3, which leaves an empty range, and `used` tells the caller which
  // range was really read. The next call clamps an end of 99 to 3 in the same way.
  EXPECT_EQ(f.t().text_for_range({2, 3}, used), "");
  EXPECT_EQ(used, (gui::Utf16Range{3, 3}));
  EXPECT_EQ(f.t().text_for_range({0, 99}, used), f.text());
  EXPECT_EQ(used, (gui::Utf16Range{0, 3}));

  FieldFixture w(Kind::multi);
  w.set("abcdefgh", 0);
  EXPECT_FALSE(w.t().bounds_for_range({1, 1})) << "none before the first paint";
  EXPECT_EQ(w.t().character_index_for_point({0, 0}), 0u);
  // Injects what a paint would leave behind: a box at (10, 30) holding one line of 8 characters
  // that wraps after the fourth.
  w.run([](TextInput& t, Cx&) {
    t.last_bounds = gui::Bounds{{10, 30}, {100, 60}};
    t.last_layout = {std::make_shared<FixedLine>(8, std::vector<size_t>{4})};
  });
  const auto first = w.t().bounds_for_range({1, 1}), second = w.t().bounds_for_range({5, 5});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->top() - first->top(), w.t().line_height);
  // Index 1 is one 10-point character to the right of the box's left edge, 10 + 10 = 20.
  EXPECT_EQ(first->left(), 20);
  // Relative to the box the point is (20, 25): second row, which starts at 4, and column 2, hence
  // 6.
  EXPECT_EQ(w.t().character_index_for_point({30, 55}), 6u);
}

// Random edits keep offsets on boundaries and runs fitting; the history replays both ways.
TEST(TextInputProperty, RandomEditingKeepsTheInvariants) {
  // Chosen to stress boundaries and list handling: a two-byte letter, a flag of two code points, a
  // letter with a combining accent, a line break, and text that starts like a list item.
  const std::vector<std::string> pieces = {
      "a",         "b",  " ",     "\xC3\xA9",       "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9",
      "e\xCC\x81", "\n", "word ", "\xE2\x80\xA2 x", "9. y"};
  // Fixed seeds make a failing run repeatable. Adding, removing or reordering calls to `pick`
  // changes every later draw for that seed.
  for (uint32_t seed : {1u, 7u, 42u, 1234u}) {
    std::mt19937 rng(seed);
    FieldFixture f(Kind::rich);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<std::string> seen;
    for (int step = 0; step < 180; ++step) {
      // Gaps from 0 to 1199 ms let some edits fall close enough to merge and others start a new
      // undo step.
      f.clock->advance(std::chrono::milliseconds(pick(1200)));
      const size_t op = pick(14);
      f.run([&](TextInput& t, Cx& cx) {
        switch (op) {
          case 0:
          case 1:
            t.replace_text_in_range(cx, std::nullopt, pieces[pick(pieces.size())]);
            break;
          case 2:
            t.backspace(cx);
            break;
          case 3:
            t.delete_next(cx);
            break;
          case 4:
            t.delete_word_left(cx);
            break;
          case 5:
            t.on_select_left(cx);
            break;
          case 6:
            t.on_word_right(cx);
            break;
          case 7:
            // A random byte may lie inside a character, so it is snapped before the move. The + 1
            // makes the end of the text reachable.
            t.move_to(t.valid_offset(pick(t.text->size() + 1)));
            break;
          case 8:
            t.toggle_mark(cx, static_cast<rich::Mark>(pick(4)));
            break;
          case 9:
            t.toggle_list(cx, pick(2) == 0);
            break;
          case 10: {
            rich::Runs r({{1, {.b = true}}, {1, {.a = "https://x.example"}}});
            // Half the pastes carry runs, one bold byte and one linked byte for "xy", and the
            // other half arrive as plain text.
            cx.app.clipboard().write(
                {"xy", pick(2) ? std::optional<std::string>(rich::write_json(r)) : std::nullopt});
            t.paste(cx);
            break;
          }
          case 11:
            // A composition ends in a commit or a cancel; an unmarked one would stay outside the history.
            t.replace_and_mark_text_in_range(cx, std::nullopt, pieces[pick(pieces.size())], std::nullopt);
            t.replace_and_mark_text_in_range(cx, std::nullopt, pieces[pick(pieces.size())],
                                             gui::Utf16Range{0, 1});
            if (pick(2))
              t.replace_text_in_utf16_range(cx, std::nullopt, pieces[pick(pieces.size())]);
            else
              t.replace_and_mark_text_in_range(cx, std::nullopt, "", std::nullopt);
            break;
          case 12:
            t.newline(cx);
            break;
          case 13:
            t.undo(cx);
            break;
        }
      });
      const TextInput& t = f.t();
      ASSERT_TRUE(t.runs->fits(*t.text)) << seed << " step " << step;
      // `valid_offset` returns a boundary unchanged, so equality proves that the selection's ends
      // do not split a character.
      for (size_t o : {t.selected_range.start, t.selected_range.end})
        ASSERT_EQ(t.valid_offset(o), o) << seed << " step " << step << " op " << op << " text " << *t.text;
      ASSERT_LE(t.selected_range.start, t.selected_range.end);
    }
    f.run([](TextInput& t, Cx& cx) { t.unmark_text(cx); });
    const std::string last = f.text();
    // Read before the loop, because undoing shrinks the stack and the redo loop needs the same
    // count.
    const size_t steps = f.t().undo_stack.size();
    for (size_t k = 0; k < steps; ++k)
      f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
    const std::string first = f.text();
    // A full stack may have dropped its oldest steps, in which case undoing cannot get back to the
    // empty field.
    if (steps < TextInput::kMaxUndo) {
      EXPECT_EQ(first, "") << seed;
    }
    for (size_t k = 0; k < steps; ++k)
      f.run([](TextInput& t, Cx& cx) { t.redo(cx); });
    EXPECT_EQ(f.text(), last) << seed;
    EXPECT_TRUE(f.t().runs->fits(f.text()));
  }
}

}  // namespace
}  // namespace corvenzo::input
