/*
 * Checks the editing behaviour of the text field: history, masked and read-only modes, deletion,
 * lists, caret movement, clipboard and line breaks. Each test builds its own fixture, so clock,
 * clipboard and events do not leak between cases. Time matters to the history tests, where the gap
 * between keystrokes decides whether they share an undo step. Expected positions are byte offsets,
 * so characters outside ASCII move the caret by more than one. Vertical movement runs over
 * injected line layouts, as nothing is painted here.
 */
#include <gtest/gtest.h>

#include "corvenzo/rich/conversions.hpp"
#include "text_input_fixture.hpp"

namespace corvenzo::input {
namespace {

using testing::FieldFixture;
using testing::FixedLine;
using testing::Kind;
using namespace std::chrono_literals;

TEST(TextInputHistory, TypingBurstsBecomeOneStepPerWord) {
  FieldFixture f;
  f.type("ab cd");
  // The space opens the second step, so one undo takes away " cd" with its leading space and
  // leaves "ab".
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "ab");
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "");

  FieldFixture g;
  g.type("ab");
  // The one-second gap passes before "c" arrives. The 100 ms gaps inside "ab" keep those two
  // letters in one step.
  g.type("c", 1s);
  g.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(g.text(), "ab") << "a pause starts a new step";
}

// Each "x" comes a second after the last and so gets its own step. The 201st pushes out the first,
// which is why 200 undos stop at one "x" and not at an empty field, while 200 redos still rebuild
// all 201.
TEST(TextInputHistory, KeepsTwoHundredSteps) {
  FieldFixture f;
  for (int k = 0; k < 201; ++k)
    f.type("x", 1s);
  ASSERT_EQ(f.t().undo_stack.size(), 200u);
  for (int k = 0; k < 200; ++k)
    f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "x");
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "x") << "the oldest step is gone";
  for (int k = 0; k < 200; ++k)
    f.run([](TextInput& t, Cx& cx) { t.redo(cx); });
  EXPECT_EQ(f.text(), std::string(201, 'x'));
}

TEST(TextInputHistory, EveryEditAfterAnUndoEmptiesRedo) {
  const std::vector<std::pair<const char*, std::function<void(TextInput&, Cx&)>>> edits = {
      {"typed", [](TextInput& t, Cx& cx) { t.replace_text_in_range(cx, std::nullopt, "z"); }},
      {"backspace", [](TextInput& t, Cx& cx) { t.backspace(cx); }},
      {"paste", [](TextInput& t, Cx& cx) { t.paste(cx); }},
      {"newline", [](TextInput& t, Cx& cx) { t.newline(cx); }},
  };
  for (const auto& [name, edit] : edits) {
    FieldFixture f(Kind::rich);
    // Gives the paste case something to insert; the other edits do not use it.
    f.clipboard->write({"pasted", std::nullopt});
    f.type("ab cd");
    f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
    ASSERT_EQ(f.t().redo_stack.size(), 1u);
    // A short gap, so the edit follows the undo closely and still has to drop the redo step.
    f.clock->advance(10ms);
    f.run(edit);
    EXPECT_TRUE(f.t().redo_stack.empty()) << name;
  }
  // A keystroke that merges into the step before empties redo as well.
  FieldFixture g;
  g.type("a");
  // The redo entry is pushed by hand, since a real undo would take away the very step that "b" is
  // meant to merge into. The stack size of 1 below confirms that the merge took place.
  g.run([](TextInput& t, Cx&) { t.redo_stack.push_back(t.undo_step()); });
  g.type("b");
  EXPECT_TRUE(g.t().redo_stack.empty());
  EXPECT_EQ(g.t().undo_stack.size(), 1u);
}

TEST(TextInputHistory, SetValueEndsTheHistoryAndTheMerging) {
  FieldFixture f;
  f.type("ab");
  // Called without a caret position, `set_value` leaves the caret at the end, 5 for "hello". It
  // also clears the steps from typing "ab", so the undo that follows finds nothing.
  f.run([](TextInput& t, Cx& cx) { t.set_value(cx, "hello"); });
  EXPECT_EQ(f.t().selected_range, (ByteRange{5, 5}));
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "hello");
  // A letter typed at once after the programmatic change gets a step of its own, so it can be undone.
  f.type("!", 50ms);
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "hello");
}

TEST(TextInputMasked, KeepsNoHistoryAndNeverReachesTheClipboard) {
  FieldFixture f(Kind::masked);
  f.clipboard->write({"pasted", std::nullopt});
  f.type("secret");
  f.run([](TextInput& t, Cx& cx) { t.backspace(cx); });
  f.run([](TextInput& t, Cx& cx) { t.paste(cx); });
  // Backspace leaves "secre" and the paste is appended. Editing works as usual in a masked field,
  // but no step is recorded, as a history would hold earlier forms of the hidden text.
  EXPECT_EQ(f.text(), "secrepasted");
  EXPECT_TRUE(f.t().undo_stack.empty());
  f.clipboard->write({"kept", std::nullopt});
  // Selects "secre". Copy and cut must both leave the clipboard at "kept", yet cut still removes
  // the five characters.
  f.select(0, 5);
  f.run([](TextInput& t, Cx& cx) { t.copy(cx); });
  f.run([](TextInput& t, Cx& cx) { t.cut(cx); });
  EXPECT_EQ(f.clipboard->read()->text, "kept");
  EXPECT_EQ(f.text(), "pasted") << "cut still deletes";
  // With an empty history there is nothing to bring back, so undo leaves the shortened text alone.
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "pasted");
}

TEST(TextInputReadOnly, RefusesTextChangesButMovesTheSelection) {
  FieldFixture f(Kind::rich);
  f.set("abc", 3);
  f.clipboard->write({"x", std::nullopt});
  // Set only after the text is in place. The events are then cleared so that the check below sees
  // just the refused edits, one for each way of inserting text.
  f.run([](TextInput& t, Cx&) { t.read_only = true; });
  f.events.clear();
  f.type("z");
  f.run([](TextInput& t, Cx& cx) { t.paste(cx); });
  f.run([](TextInput& t, Cx& cx) { t.newline(cx); });
  f.run([](TextInput& t, Cx& cx) { t.replace_and_mark_text_in_range(cx, std::nullopt, "k", std::nullopt); });
  f.run([](TextInput& t, Cx& cx) { t.insert_formatted(cx, "q", rich::Runs::plain("q")); });
  EXPECT_EQ(f.text(), "abc");
  EXPECT_TRUE(f.events.empty());
  // With only a caret, Backspace first selects the character to its left and then deletes the
  // selection. Read-only stops the second half, which leaves {2, 3} selected, and the cut below
  // copies exactly that "c".
  f.run([](TextInput& t, Cx& cx) { t.backspace(cx); });
  EXPECT_EQ(f.text(), "abc");
  EXPECT_EQ(f.t().selected_range, (ByteRange{2, 3})) << "Backspace still extends the selection";
  f.run([](TextInput& t, Cx& cx) { t.cut(cx); });
  EXPECT_EQ(f.clipboard->read()->text, "c") << "cut copies even when it cannot delete";
  EXPECT_EQ(f.text(), "abc");
}

TEST(TextInputEditing, EnterAndDeletionsAtTheEdges) {
  FieldFixture f;
  f.set("one", 3);
  f.events.clear();
  // In a single-line field Enter inserts nothing and emits Submit. The exact comparison of the
  // events also shows that no change was reported.
  f.run([](TextInput& t, Cx& cx) { t.newline(cx); });
  EXPECT_EQ(f.text(), "one");
  EXPECT_EQ(f.events, std::vector<InputEvent>{InputEvent::Submit});
  f.run([](TextInput& t, Cx& cx) { t.delete_next(cx); });
  EXPECT_EQ(f.text(), "one");
  f.run([](TextInput& t, Cx&) { t.move_to(0); });
  f.events.clear();
  f.run([](TextInput& t, Cx& cx) { t.backspace(cx); });
  f.run([](TextInput& t, Cx& cx) { t.delete_word_left(cx); });
  EXPECT_EQ(f.text(), "one");
  // At offset 0 there is nothing to delete, so both commands report that instead, which gives one
  // event per call.
  EXPECT_EQ(f.events, (std::vector<InputEvent>{InputEvent::BackspaceAtStart, InputEvent::BackspaceAtStart}));
}

TEST(TextInputEditing, LeftAndRightCollapseASelectionAndLinesAreLogical) {
  FieldFixture f(Kind::multi);
  f.set("ab\ncd ef", 0);
  f.select(0, 8);
  // With a selection, Left goes to its start and Right to its end, without stepping one character
  // further.
  f.run([](TextInput& t, Cx& cx) { t.on_left(cx); });
  EXPECT_EQ(f.t().selected_range, (ByteRange{0, 0}));
  f.select(0, 8);
  f.run([](TextInput& t, Cx& cx) { t.on_right(cx); });
  EXPECT_EQ(f.t().selected_range, (ByteRange{8, 8}));
  // From 8 Home goes to 3, just after the line feed, and End returns to 8. Both search the text
  // for line breaks, so they work here without a layout.
  f.run([](TextInput& t, Cx& cx) { t.home(cx); });
  EXPECT_EQ(f.t().cursor(), 3u);
  f.run([](TextInput& t, Cx& cx) { t.on_end(cx); });
  EXPECT_EQ(f.t().cursor(), 8u);
  f.events.clear();
  f.run([](TextInput& t, Cx& cx) { t.on_up(cx); });
  f.run([](TextInput& t, Cx& cx) { t.on_down(cx); });
  EXPECT_TRUE(f.events.empty()) << "a multi-line field moves instead";
  // Deleting to the line start at the line start still records a step and reports a change.
  f.run([](TextInput& t, Cx& cx) { t.move_to(3); });
  f.events.clear();
  f.run([](TextInput& t, Cx& cx) { t.delete_to_line_start(cx); });
  EXPECT_EQ(f.text(), "ab\ncd ef");
  EXPECT_EQ(f.count(InputEvent::Changed), 1u);
  EXPECT_EQ(f.t().undo_stack.size(), 1u);
}

TEST(TextInputLists, EnterContinuesAndEndsItems) {
  struct Case {
    const char* text;
    const char* after;
    size_t caret;
  };
  // Carets are in bytes, and a bullet marker takes 4: "\xE2\x80\xA2 milk" is 8 bytes, plus the
  // line feed and a new marker makes 13. Numbers are parsed and increased, so 9 leads to 10 and
  // 007 to 8 without its zeros. Enter on an empty item removes the marker and adds no line. In the
  // "3.  " case the second space is kept and the caret goes to the line start, 0.
  const Case cases[] = {
      {"\xE2\x80\xA2 milk", "\xE2\x80\xA2 milk\n\xE2\x80\xA2 ", 13},
      {"9. nine", "9. nine\n10. ", 12},
      {"007. seven", "007. seven\n8. ", 14},
      {"a\n\xE2\x80\xA2 ", "a\n", 2},
      {"3.  ", " ", 0},  // an empty item: only the marker goes
      {"plain", "plain\n", 6},
  };
  for (const auto& c : cases) {
    FieldFixture f(Kind::rich);
    f.set(c.text, std::string_view(c.text).size());
    f.run([](TextInput& t, Cx& cx) { t.newline(cx); });
    EXPECT_EQ(f.text(), c.after) << c.text;
    EXPECT_EQ(f.t().selected_range, (ByteRange{c.caret, c.caret})) << c.text;
    // The line feed and the new marker, or the removal of a marker, must come back with a single
    // undo.
    f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
    EXPECT_EQ(f.text(), c.text) << "one step: " << c.text;
  }
}

TEST(TextInputBoundaries, ClustersAndTheTieRule) {
  const std::string flag = "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9";  // two regional indicators, 8 bytes
  const std::string accent = "e\xCC\x81";                       // e + combining acute, 3 bytes
  FieldFixture f;
  // The clusters cover bytes 0 to 1, 1 to 9, 9 to 12 and 12 to 13. The caret may stop only at
  // their edges, so one press of Right passes the whole flag, and two presses of Left from 13 end
  // at 9.
  f.set("a" + flag + accent + "b", 0);
  std::vector<size_t> stops;
  for (int k = 0; k < 4; ++k) {
    f.run([](TextInput& t, Cx& cx) { t.on_right(cx); });
    stops.push_back(f.t().cursor());
  }
  EXPECT_EQ(stops, (std::vector<size_t>{1, 9, 12, 13}));
  f.run([](TextInput& t, Cx& cx) { t.on_left(cx); });
  f.run([](TextInput& t, Cx& cx) { t.on_left(cx); });
  EXPECT_EQ(f.t().cursor(), 9u);

  struct Case {
    size_t in, out;
  };
  // An offset inside a cluster goes to the nearer edge, and a tie goes to the lower one. In the
  // flag, from 1 to 9, byte 5 is the exact middle and gives 1, while 6 gives 9. Offsets past the
  // end clamp to 13.
  const Case cases[] = {{0, 0}, {3, 1}, {5, 1}, {6, 9}, {10, 9}, {11, 12}, {13, 13}, {99, 13}};
  for (const auto& c : cases)
    EXPECT_EQ(f.t().valid_offset(c.in), c.out) << c.in;
  FieldFixture empty;
  EXPECT_EQ(empty.t().valid_offset(5), 0u);
}

TEST(TextInputBoundaries, WordsSkipSpacesAndPunctuation) {
  struct Case {
    const char* text;
    size_t from;
    size_t left, right;
  };
  // Moving left stops at the start of a word and moving right at the end of one. From 8 in "hello
  // world" that gives 6 and 11. Where no word lies ahead, the move runs to the edge of the text.
  const Case cases[] = {
      {"hello world", 8, 6, 11},                        // middle of the second word
      {"one  two", 5, 0, 8},                            // after the first word and two spaces
      {"foo ... bar", 5, 0, 11},                        // inside a run of punctuation
      {"foo_bar baz", 0, 0, 7},                         // an underscore joins letters
      {"foo_bar baz", 9, 8, 11},  {"... !!", 6, 0, 6},  // no words at all
      {"caf\xC3\xA9 x", 6, 0, 7},                       // a letter outside ASCII
  };
  for (const auto& c : cases) {
    FieldFixture f;
    f.set(c.text, c.from);
    EXPECT_EQ(f.t().previous_word(c.from), c.left) << c.text << " @" << c.from;
    EXPECT_EQ(f.t().next_word(c.from), c.right) << c.text << " @" << c.from;
  }
  // Word moves start from the caret of a backwards selection.
  FieldFixture f;
  f.set("ab cd ef", 0);
  f.run([](TextInput& t, Cx&) {
    t.selected_range = {3, 8};
    // Reversed means that the caret is the start of the range, 3. The next word end from there is
    // 5; starting from the other end, 8, the caret could not move forward.
    t.selection_reversed = true;
  });
  f.run([](TextInput& t, Cx& cx) { t.on_word_right(cx); });
  EXPECT_EQ(f.t().selected_range, (ByteRange{5, 5}));
}

TEST(TextInputLayout, VerticalMovesOverInjectedLines) {
  FieldFixture f(Kind::multi);
  f.set("abcdefgh\nij\nklmno", 0);
  f.run([](TextInput& t, Cx&) {
    // The box starts at (100, 50), away from zero, so a move that mixes up window and field
    // coordinates would miss its row.
    t.last_bounds = gui::Bounds{{100, 50}, {200, 80}};
    // The first line wraps after "abcd".
    t.last_layout = {std::make_shared<FixedLine>(8, std::vector<size_t>{4}), std::make_shared<FixedLine>(2),
                     std::make_shared<FixedLine>(5)};
  });
  struct Case {
    size_t from;
    int dir;
    size_t to;
  };
  // Moves keep the horizontal position. From 6, column 2 of the wrapped row, down lands on 9 + 2 =
  // 11, the end of "ij". From 10, column 1, it lands on 12 + 1 = 13.
  const Case cases[] = {
      {2, -1, 0},   // first row: up goes to the start
      {2, 1, 6},    // down into the wrapped row of the same line
      {6, 1, 11},   // down into the short line, clamped to its end
      {11, -1, 6},  // and back up
      {10, 1, 13},  // into the last line
      {15, 1, 17},  // below the last line: the end
  };
  for (const auto& c : cases) {
    f.run([&](TextInput& t, Cx& cx) {
      // Each case starts from a fresh caret, so the result does not depend on the case before it.
      t.move_to(c.from);
      t.vertical(cx, c.dir);
    });
    EXPECT_EQ(f.t().cursor(), c.to) << c.from << " " << c.dir;
  }
  FieldFixture unpainted(Kind::multi);
  unpainted.set("ab\ncd", 4);
  unpainted.run([](TextInput& t, Cx& cx) { t.vertical(cx, -1); });
  EXPECT_EQ(unpainted.t().cursor(), 4u) << "nothing before the first paint";
}

TEST(TextInputClipboard, RichCopyPastesBackAndPlainFieldsTakeTheText) {
  FieldFixture body(Kind::rich);
  body.set("bold text", 0);
  body.select(0, 4);
  body.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  body.select(0, 9);
  body.run([](TextInput& t, Cx& cx) { t.copy(cx); });
  // The formatting travels in the clipboard item's metadata, next to the plain text.
  ASSERT_TRUE(body.clipboard->read()->metadata);

  FieldFixture other(Kind::rich);
  // Each fixture owns its clipboard, so the copied item is carried over by hand.
  other.clipboard->write(*body.clipboard->read());
  other.run([](TextInput& t, Cx& cx) { t.paste(cx); });
  EXPECT_EQ(other.text(), "bold text");
  EXPECT_EQ(*other.t().runs, *body.t().runs);

  // A single-line field has no runs to fill, so it takes the text and ignores the metadata.
  FieldFixture search;
  search.clipboard->write(*body.clipboard->read());
  search.run([](TextInput& t, Cx& cx) { t.paste(cx); });
  EXPECT_EQ(search.text(), "bold text");

  FieldFixture plain_copy(Kind::rich);
  plain_copy.set("plain", 0);
  plain_copy.select(0, 5);
  plain_copy.run([](TextInput& t, Cx& cx) { t.copy(cx); });
  // Text without formatting is copied without metadata, even from a rich field.
  EXPECT_FALSE(plain_copy.clipboard->read()->metadata);

  // Metadata that does not fit the text is skipped: the text is pasted plain.
  FieldFixture stale(Kind::rich);
  // The run claims 9 bytes while the text has 3.
  stale.clipboard->write({"abc", R"([[9,{"b":true}]])"});
  stale.run([](TextInput& t, Cx& cx) { t.paste(cx); });
  EXPECT_EQ(stale.text(), "abc");
  EXPECT_EQ(*stale.t().runs, rich::Runs::plain("abc"));
}

// Every path that inserts text into a single-line field leaves one space per line break.
TEST(TextInputSingleLine, LineBreaksBecomeSpacesOnEveryPath) {
  // A CR LF pair counts as one break and gives one space. Beyond CR and LF the list covers U+0085,
  // U+2028 and U+2029. The literals are split after their escapes because a following "b" or "c"
  // would be read as another hex digit.
  const std::pair<const char*, const char*> texts[] = {
      {"a\nb", "a b"},
      {"a\r\nb", "a b"},
      {"a\rb", "a b"},
      {"a\xC2\x85"
       "b",
       "a b"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a b c"},
      {"one\r\ntwo\nthree", "one two three"},
  };
  const std::vector<std::pair<const char*, std::function<void(FieldFixture&, std::string_view)>>> paths = {
      {"typed",
       [](FieldFixture& f, std::string_view s) {
         f.run([&](TextInput& t, Cx& cx) { t.replace_text_in_range(cx, std::nullopt, s); });
       }},
      {"composed",
       [](FieldFixture& f, std::string_view s) {
         f.run([&](TextInput& t, Cx& cx) {
           t.replace_and_mark_text_in_range(cx, std::nullopt, s, std::nullopt);
         });
         // Ends the composition and keeps its text, which by then must already be free of line
         // breaks.
         f.run([](TextInput& t, Cx& cx) { t.unmark_text(cx); });
       }},
      {"pasted",
       [](FieldFixture& f, std::string_view s) {
         f.clipboard->write({std::string(s), std::nullopt});
         f.run([](TextInput& t, Cx& cx) { t.paste(cx); });
       }},
      {"inserted",
       [](FieldFixture& f, std::string_view s) {
         // These runs are measured on the text before flattening, so they have to shrink along
         // with it: "a\r\nb" arrives with 4 bytes of runs and ends as 3 bytes of text.
         f.run([&](TextInput& t, Cx& cx) { t.insert_formatted(cx, s, rich::Runs::plain(s)); });
       }},
  };
  for (const auto& [name, insert] : paths)
    for (const auto& [in, out] : texts) {
      FieldFixture f;
      insert(f, in);
      EXPECT_EQ(f.text(), out) << name << ": " << in;
      // The caret must be placed by the length of the flattened text. Using the input's length
      // would put it past the end whenever a break takes more than one byte.
      EXPECT_EQ(f.t().selected_range.end, std::string_view(out).size()) << name;
    }
  // Runs follow the shorter text.
  rich::Runs runs;
  runs.push_back(1, {.b = true});
  runs.push_back(2, {});
  runs.push_back(1, {.i = true});
  // The middle run covers both bytes of the CR LF pair and shrinks from 2 to 1. The bold and
  // italic runs around it keep their lengths.
  EXPECT_EQ(flatten_line_breaks("a\r\nb", &runs), "a b");
  rich::Runs expected;
  expected.push_back(1, {.b = true});
  expected.push_back(1, {});
  expected.push_back(1, {.i = true});
  EXPECT_EQ(runs, expected);
  // A multi-line field keeps its line feeds.
  FieldFixture multi(Kind::multi);
  multi.type("a");
  multi.run([](TextInput& t, Cx& cx) { t.replace_text_in_range(cx, std::nullopt, "\nb"); });
  EXPECT_EQ(multi.text(), "a\nb");
}

TEST(TextInputFormatting, MarksAtTheCaretAndOverSelections) {
  FieldFixture f(Kind::rich);
  f.set("ab", 2);
  f.events.clear();
  f.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  EXPECT_TRUE(f.events.empty()) << "a caret choice emits nothing";
  f.type("c");
  // Offset 3 is the caret position right after the typed "c", so this reads the attributes of that
  // letter.
  EXPECT_TRUE(f.t().runs->attrs_at(3).b);
  f.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::italic); });
  // Drops the pending italic before anything is typed. The "d" then goes in between "b" and "c",
  // and offset 3 is just after it.
  f.run([](TextInput& t, Cx& cx) { t.on_left(cx); });
  f.type("d");
  EXPECT_FALSE(f.t().runs->attrs_at(3).i) << "moving forgets the choice";

  FieldFixture h(Kind::rich);
  h.set("abcd", 0);
  h.select(0, 2);
  h.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  h.select(0, 4);
  // A mark counts as active only when the whole selection has it. The next toggle therefore turns
  // bold on for all four letters instead of taking it off the first two, and the runs merge into
  // one.
  EXPECT_FALSE(h.t().active_attrs().b) << "half bold shows off";
  h.run([](TextInput& t, Cx& cx) { t.toggle_mark(cx, rich::Mark::bold); });
  EXPECT_EQ(*h.t().runs, (rich::Runs({{4, {.b = true}}})));
}

}  // namespace
}  // namespace corvenzo::input
