// The field on screen: its geometry, colours, mouse and context menu, driven through an offscreen window.
#include <gtest/gtest.h>

#include <QColor>

#include "corvenzo/rich/runs.hpp"
#include "field_window.hpp"

namespace corvenzo::input::testing {
namespace {

// The darkest pixel inside a rectangle of the image, as a grey level 0..255.
int darkest(const QImage& image, const gui::Bounds& b, float scale = 1) {
  // Starting from white means that a rectangle covering no pixels reads as 255. The bounds are in
  // points, so they are multiplied by the scale to reach image pixels, and they must lie inside
  // the image.
  int best = 255;
  for (int y = static_cast<int>(b.top() * scale); y < static_cast<int>(b.bottom() * scale); ++y)
    for (int x = static_cast<int>(b.left() * scale); x < static_cast<int>(b.right() * scale); ++x)
      best = std::min(best, qGray(image.pixel(x, y)));
  return best;
}

TEST(TextElement, SelectionRectanglesOnOneRowAcrossALineFeedAndOverWrappedRows) {
  FieldWindow f(Field::multi, 200);
  f.focus();
  // Logical lines "abc" and "defgh"; then a third line long enough to wrap in 200 points.
  const std::string wrapped(60, 'w');
  // In bytes of the whole text, "abc" starts at 0, "defgh" at 4 and the wrapped line at 10; the
  // selections below are given in these offsets.
  f.set("abc\ndefgh\n" + wrapped, 0);
  f.draw();
  const float lh = f.t().line_height;
  const gui::Bounds b = f.bounds();
  // Expected edges come from the laid-out line itself, so the test does not depend on the font's
  // glyph widths.
  auto x = [&](size_t line, size_t offset) { return f.point_at(line, offset).x; };

  f.select(1, 2);
  auto g = f.geometry();
  ASSERT_EQ(g.selection.size(), 1u);
  EXPECT_FLOAT_EQ(g.selection[0].left(), x(0, 1));
  EXPECT_FLOAT_EQ(g.selection[0].right(), x(0, 2));
  EXPECT_FLOAT_EQ(g.selection[0].size.height, lh);

  f.select(2, 6);  // "c", the line feed, "de"
  g = f.geometry();
  ASSERT_EQ(g.selection.size(), 2u);
  EXPECT_FLOAT_EQ(g.selection[0].right(), x(0, 3) + 6) << "the selected line feed adds 6 points";
  EXPECT_FLOAT_EQ(g.selection[1].left(), b.left());
  EXPECT_FLOAT_EQ(g.selection[1].right(), x(1, 2));
  EXPECT_FLOAT_EQ(g.selection[1].top(), b.top() + lh);

  ASSERT_GE(f.t().last_layout[2]->wrap_count(), 2u) << "the third line wraps at least twice";
  // Leaving out the first and the last character makes both ends of the selection fall inside a
  // row, so neither edge can match the field's own by accident.
  f.select(11, 10 + wrapped.size() - 1);  // the third line from its second character to its last but one
  g = f.geometry();
  // A line wrapped n times fills n + 1 rows, and each row gets a rectangle of its own.
  const size_t rows = f.t().last_layout[2]->wrap_count() + 1;
  ASSERT_EQ(g.selection.size(), rows);
  EXPECT_FLOAT_EQ(g.selection.front().left(), x(2, 1));
  EXPECT_FLOAT_EQ(g.selection.front().right(), b.right()) << "the first row runs to the right edge";
  // The rows between the first and the last are covered from edge to edge. Two unwrapped lines lie
  // above, so row 1 of this line starts three line heights down.
  for (size_t r = 1; r + 1 < rows; ++r) {
    EXPECT_FLOAT_EQ(g.selection[r].left(), b.left());
    EXPECT_FLOAT_EQ(g.selection[r].size.width, b.size.width);
    EXPECT_FLOAT_EQ(g.selection[r].top(), b.top() + lh * static_cast<float>(2 + r));
  }
  EXPECT_FLOAT_EQ(g.selection.back().left(), b.left());
  EXPECT_FLOAT_EQ(g.selection.back().right(), x(2, wrapped.size() - 1));
  // The last row has index rows - 1, and with the two lines above it that gives 1 + rows line
  // heights.
  EXPECT_FLOAT_EQ(g.selection.back().top(), b.top() + lh * static_cast<float>(1 + rows));
}

TEST(TextElement, CaretIsAnAccentBarOneAndAHalfPointsWide) {
  FieldWindow f(Field::multi);
  // Byte 4 is after "c", which is offset 1 of the second line.
  f.set("ab\ncd", 4);
  f.draw();
  const auto g = f.geometry();
  ASSERT_TRUE(g.caret);
  EXPECT_FLOAT_EQ(g.caret->size.width, 1.5f);
  // The bar is two points shorter than its row and starts one point down, so it is centred with a
  // point free above and below.
  EXPECT_FLOAT_EQ(g.caret->size.height, f.t().line_height - 2);
  EXPECT_FLOAT_EQ(g.caret->left(), f.point_at(1, 1).x);
  EXPECT_FLOAT_EQ(g.caret->top(), f.bounds().top() + f.t().line_height + 1);
  EXPECT_EQ(g.accent, f.app.global<theme::Theme>().accent);

  // Unfocused, neither caret nor selection is drawn: the same frame with focus differs only there.
  f.select(0, 2);
  const QImage blurred = f.draw();
  f.focus();
  const QImage focused = f.draw();
  EXPECT_NE(blurred, focused);
  // After losing focus the frame must match the first one pixel for pixel, so nothing drawn for
  // the focus may linger.
  f.w.window().blur();
  EXPECT_EQ(f.draw(), blurred);
}

// Scrolling is checked from a field that is already at the far end, since the offset carries over
// between values and must be brought back when the caret or the text no longer needs it.
TEST(TextElement, SingleLineScrollKeepsTheCaretInside) {
  struct Case {
    std::string text;
    size_t caret;
    bool scrolls;
  };
  const std::string long_text(80, 'm');
  for (const Case& c :
       {Case{long_text, long_text.size(), true}, Case{long_text, 0, false}, Case{"short", 5, false}}) {
    FieldWindow f(Field::single, 120);
    f.set(long_text, long_text.size());
    f.draw();  // first scrolled to the end, so that the start case has to come back
    f.set(c.text, c.caret);
    f.draw();
    // Two points at the right stay free, enough for the caret bar of 1.5 points when it stands at
    // the end of the text.
    const float usable = f.bounds().size.width - 2;
    const auto& line = *f.t().last_layout[0];
    const float caret_x = line.position_for_index(c.caret)->x;
    const float visible = caret_x - f.t().scroll_x;
    EXPECT_GE(visible, 0) << c.text.size() << "/" << c.caret;
    EXPECT_LE(visible, usable + 0.01f);
    // The short text must end with no scroll at all: keeping the old offset would leave empty
    // space or push the text out of view.
    EXPECT_EQ(f.t().scroll_x > 0, c.scrolls) << c.text.size() << "/" << c.caret;
  }
}

TEST(TextElement, MultiLineFieldHoldsItsRowsFromTheSecondFrameAndGrows) {
  FieldWindow f(Field::multi);
  f.run([](TextInput& t, Cx&) { t.rows = 3; });
  // A single render on purpose: the helper draw() renders twice and would hide the height of the
  // first frame.
  f.w.render();
  EXPECT_EQ(f.bounds().size.height, 20) << "the first frame lays out the height the field was created with";
  f.w.run_until_drawn();
  // Three rows of 20 points each. The minimum is a floor and not a fixed size, as the steps to
  // four lines and back to one show.
  EXPECT_EQ(f.bounds().size.height, 60);
  f.set("a\nb\nc\nd", 0);
  f.draw();
  EXPECT_EQ(f.bounds().size.height, 80) << "a fourth row adds one line height";
  f.set("a", 0);
  f.draw();
  EXPECT_EQ(f.bounds().size.height, 60) << "never below its rows";
}

TEST(TextElement, PlaceholderIsMutedAndReadOnlyIsDimmed) {
  const auto& muted = theme::Theme::create(false, 0).text_muted;
  FieldWindow f(Field::single);
  QImage image = f.draw();
  EXPECT_EQ(f.geometry().lines[0]->shaped().text(), "Cerca");
  // The darkest pixel stands for the text colour, because antialiasing only makes the edges of a
  // glyph lighter. The tolerance of 12 allows for stems that do not quite reach the full colour.
  const int placeholder = darkest(image, f.bounds());
  EXPECT_NEAR(placeholder, qGray(muted.to_qcolor().rgb()), 12) << "glyph stems reach the muted colour";

  f.set("Testo", 0);
  const int normal = darkest(f.draw(), f.bounds());
  EXPECT_LT(normal, 40);
  f.run([](TextInput& t, Cx&) { t.read_only = true; });
  const int dimmed = darkest(f.draw(), f.bounds());
  // At 70 % opacity on white, each level moves three tenths of the way to 255: a normal level of
  // 20 would become 90.5.
  EXPECT_NEAR(dimmed, normal + (255 - normal) * 0.3, 12) << "drawn at 70 % opacity";
}

TEST(TextElement, MaskedFieldShowsBulletsWithoutSelectionOrWords) {
  FieldWindow f(Field::masked);
  f.focus();
  f.set("s3cr\xC3\xA9", 0);  // five characters, six bytes
  f.draw();
  auto g = f.geometry();
  // One bullet per character, not per byte: the two-byte "é" also shows as a single bullet.
  EXPECT_EQ(g.lines[0]->shaped().text(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  f.run([](TextInput& t, Cx& cx) { t.select_all(cx); });
  EXPECT_EQ(f.t().selected_range, (ByteRange{0, 6}));
  EXPECT_TRUE(f.geometry().selection.empty()) << "the selection is kept but not drawn";

  // The caret after the third character sits after the third bullet.
  f.set("s3cr\xC3\xA9", 3);
  f.draw();
  g = f.geometry();
  // Three bullets of three bytes each put the caret at byte 9 of the drawn text, though it is at
  // byte 3 of the value.
  EXPECT_FLOAT_EQ(g.caret->left(), f.bounds().left() + g.lines[0]->position_for_index(9)->x);
  // A composition underlines the bullets of its own characters.
  f.run([](TextInput& t, Cx& cx) {
    t.replace_and_mark_text_in_range(cx, std::nullopt, "\xC3\xA0x", std::nullopt);
  });
  g = f.geometry();
  // The composition "àx" takes three bytes of the value but is two characters, so it covers the
  // fourth and fifth bullets, bytes 9 to 15 of the drawn text.
  EXPECT_EQ(g.composition, (ByteRange{9, 15}));

  // Double click: no word, only the caret.
  f.set("abc def", 0);
  f.draw();
  const gui::Point p = f.point_at(0, 1);
  f.w.simulate_click(p);
  // The clock has not moved between the clicks, so this pair would select "abc" in an ordinary
  // field. In a masked one that would reveal where words begin and end.
  f.w.simulate_click(p);
  EXPECT_TRUE(f.t().selected_range.empty());
}

// Two separate rules can select a word, the window's click count and the field's own timing. The
// cases satisfy one rule at a time and then neither.
TEST(TextElement, WordByDoubleClickOrByTwoPressesAtOneOffset) {
  struct Case {
    const char* what;
    gui::Duration gap;
    float dy;  // the second press this far below the first
    bool word;
  };
  // 400 ms apart the window still counts a double click (500 ms), the field's own rule (350 ms) does not;
  // 6 points apart the window counts a single click, the field sees the same offset.
  for (const Case& c : {Case{"platform double click", 400ms, 0, true}, Case{"same offset", 200ms, 6, true},
                        Case{"too late", 400ms, 6, false}}) {
    // A new window for each case, so that a press from the case before cannot count as the first
    // of a pair.
    FieldWindow f(Field::single);
    f.set("hello brave world", 0);
    f.draw();
    const gui::Point p = f.point_at(0, 8);
    // Starting three points above the middle of the row puts a press six points lower at three
    // below it, still in the same row and at the same offset. Byte 8 lies inside "brave", which
    // spans 6 to 11.
    const gui::Point first{p.x, p.y - 3};
    f.w.simulate_click(first);
    f.clock->advance(c.gap);
    f.w.simulate_click({first.x, first.y + c.dy});
    if (c.word)
      EXPECT_EQ(f.t().selected_range, (ByteRange{6, 11})) << c.what;
    else
      EXPECT_TRUE(f.t().selected_range.empty()) << c.what;
    EXPECT_TRUE(f.t().focus_handle.is_focused(f.w.window()));
  }
}

TEST(TextElement, ShiftClickExtendsAndADragEndsOnAReleaseOutside) {
  FieldWindow f(Field::single);
  f.set("one two three", 0);
  f.draw();
  f.w.simulate_click(f.point_at(0, 2));
  // A second on the virtual clock separates the presses; closer together they could be taken for a
  // double click and select a word.
  f.clock->advance(1s);
  f.w.simulate_click(f.point_at(0, 9), gui::MouseButton::Left, gui::Modifiers{.shift = true});
  // The plain click set the anchor at 2, and the shift click moves only the other end.
  EXPECT_EQ(f.t().selected_range, (ByteRange{2, 9}));
  f.clock->advance(1s);

  f.w.simulate_mouse_down(f.point_at(0, 4));
  f.w.simulate_mouse_move(f.point_at(0, 7), gui::MouseButton::Left);
  EXPECT_EQ(f.t().selected_range, (ByteRange{4, 7}));
  EXPECT_TRUE(f.t().is_selecting);
  // The release must end the drag wherever it happens. If only releases over the field counted,
  // the selection would go on following the pointer.
  f.w.simulate_mouse_up({390, 290});  // outside the field
  EXPECT_FALSE(f.t().is_selecting);
  f.w.simulate_mouse_move(f.point_at(0, 12));
  EXPECT_EQ(f.t().selected_range, (ByteRange{4, 7})) << "moves after the release select nothing";
}

TEST(TextElement, KeysReachTheFieldThroughItsContext) {
  FieldWindow f(Field::single);
  f.focus();
  f.set("abc", 3);
  f.draw();
  ASSERT_TRUE(f.w.simulate_keystrokes("shift-left shift-left"));
  EXPECT_EQ(f.t().selected_range, (ByteRange{1, 3}));
  // The caret is at the start of the range, at 1, and the anchor stays at 3. Backspace then
  // removes the selected "bc" as a whole and not just one character.
  EXPECT_TRUE(f.t().selection_reversed);
  ASSERT_TRUE(f.w.simulate_keystrokes("backspace"));
  EXPECT_EQ(f.text(), "a");
}

// What a field allows decides which items its menu has: a masked field offers no way to copy its
// text out, and a read-only one no way to change it.
TEST(TextElement, ContextMenuItemsForEachKindOfField) {
  struct Case {
    const char* what;
    Field kind;
    bool read_only;
    std::vector<const char*> present, absent;
  };
  for (const Case& c : {
           Case{"plain",
                Field::single,
                false,
                {"input-cut", "input-copy", "input-paste", "input-select-all"},
                {}},
           Case{"masked",
                Field::masked,
                false,
                {"input-paste", "input-select-all"},
                {"input-cut", "input-copy"}},
           Case{"read-only",
                Field::single,
                true,
                {"input-copy", "input-select-all"},
                {"input-cut", "input-paste"}},
       }) {
    FieldWindow f(c.kind);
    f.run([&](TextInput& t, Cx&) { t.read_only = c.read_only; });
    f.set("menu", 0);
    f.draw();
    f.w.simulate_mouse_down(f.point_at(0, 2), gui::MouseButton::Right);
    f.w.simulate_mouse_up(f.point_at(0, 2), gui::MouseButton::Right);
    ASSERT_TRUE(f.t().context_menu_at) << c.what;
    EXPECT_TRUE(f.t().focus_handle.is_focused(f.w.window()));
    // The press only records where the menu opens; its items have bounds to look up once a frame
    // has laid them out.
    f.draw();
    for (const char* id : c.present)
      EXPECT_TRUE(f.w.bounds_of(id)) << c.what << " " << id;
    for (const char* id : c.absent)
      EXPECT_FALSE(f.w.bounds_of(id)) << c.what << " " << id;
  }
}

TEST(TextElement, ContextMenuItemsActAndAPressOutsideClosesIt) {
  FieldWindow f(Field::single);
  f.set("copy me", 0);
  f.draw();
  auto open_menu = [&] {
    f.w.simulate_mouse_down(f.point_at(0, 1), gui::MouseButton::Right);
    f.w.simulate_mouse_up(f.point_at(0, 1), gui::MouseButton::Right);
    f.draw();
  };
  // Clicks an item by its laid-out position, so the press takes the same way as a user's, and
  // draws again so that the closed menu is gone before the next step. A failed ASSERT leaves only
  // this lambda, not the test.
  auto choose = [&](const char* id) {
    const auto b = f.w.bounds_of(id);
    ASSERT_TRUE(b) << id;
    f.w.simulate_click(b->center());
    EXPECT_FALSE(f.t().context_menu_at) << id << " closes the menu";
    f.draw();
  };

  open_menu();
  // Nothing is selected: Copy is there but inert, and the menu stays.
  const auto copy = f.w.bounds_of("input-copy");
  ASSERT_TRUE(copy);
  f.w.simulate_click(copy->center());
  EXPECT_FALSE(f.clipboard->read());
  EXPECT_TRUE(f.t().context_menu_at);

  // The press alone closes the menu, with no release needed.
  f.w.simulate_mouse_down({390, 290});
  EXPECT_FALSE(f.t().context_menu_at) << "a press outside closes it";
  f.draw();

  open_menu();
  choose("input-select-all");
  EXPECT_EQ(f.t().selected_range, (ByteRange{0, 7}));
  // Opening the menu again must not disturb the selection: the right press lands on selected text,
  // and Copy and Cut both rely on the range chosen before.
  open_menu();
  choose("input-copy");
  EXPECT_EQ(f.clipboard->read()->text, "copy me");
  open_menu();
  choose("input-cut");
  EXPECT_EQ(f.text(), "");
  open_menu();
  // Pastes what Cut has just placed on the clipboard, so the text returning also shows that Cut
  // stored it before deleting.
  choose("input-paste");
  EXPECT_EQ(f.text(), "copy me");
}

// Before, a press on an item also reached the text under the menu, which moved the caret and dropped the
// selection before the item acted: Copy copied nothing and Cut cut nothing.
TEST(TextElement, AMenuItemOverTheFieldsOwnTextActsOnTheSelection) {
  FieldWindow f(Field::multi);
  f.set("one\ntwo\nthree\nfour\nfive\nsix", 0);
  f.draw();
  // The menu opens on the first line, so its items lie over the field's own text.
  auto choose = [&](const char* id) {
    f.w.simulate_mouse_down(f.point_at(0, 1), gui::MouseButton::Right);
    f.w.simulate_mouse_up(f.point_at(0, 1), gui::MouseButton::Right);
    f.draw();
    const auto item = f.w.bounds_of(id);
    ASSERT_TRUE(item) << id;
    // The click lands where the menu covers the text, so the item has to keep the press to itself.
    f.w.simulate_click(item->center());
    f.draw();
  };
  choose("input-select-all");
  choose("input-cut");
  ASSERT_TRUE(f.clipboard->read());
  EXPECT_EQ(f.clipboard->read()->text, "one\ntwo\nthree\nfour\nfive\nsix");
  EXPECT_EQ(f.text(), "");
}

}  // namespace
}  // namespace corvenzo::input::testing

namespace corvenzo::input::testing {
namespace {

// Checks that layout work is reused between frames: a line whose text and style are unchanged must
// keep its shaped object, even if an edit above moves it to another index.
TEST(TextElement, AnEditReshapesOnlyTheLinesItTouched) {
  FieldWindow f(Field::rich, 300);
  f.focus();
  f.set("alpha\nbravo\ncharlie\ndelta", 0);
  f.draw();
  // Collects the addresses of the shaped lines, since identity tells a reused line from one shaped
  // again with the same result. The cast relies on the layout holding ShapedLine objects.
  auto lines = [&] {
    std::vector<const gui::ShapedText*> out;
    for (const auto& l : f.t().last_layout)
      out.push_back(&static_cast<const ShapedLine&>(*l).shaped());
    return out;
  };
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& l : f.t().last_layout)
      out.push_back(static_cast<const ShapedLine&>(*l).shaped().text());
    return out;
  };
  struct Case {
    const char* what;
    std::function<void(TextInput&, Cx&)> edit;
    std::vector<std::string> shown;
    std::vector<bool> kept;  // per line after the edit: the same shaped object as before
  };
  // The cases run in order on one field, so each starts from the text the last one left. After the
  // "X" and the line feed, "delta" starts at byte 22, and the range 22 to 24 marks its "de".
  const std::vector<Case> cases = {
      {"typing in the second line",
       [](TextInput& t, Cx& cx) {
         t.move_to(9);
         t.replace_text_in_range(cx, std::nullopt, "X");
       },
       {"alpha", "braXvo", "charlie", "delta"},
       {true, false, true, true}},
      {"a line feed splits it",
       [](TextInput& t, Cx& cx) {
         t.move_to(10);
         t.replace_text_in_range(cx, std::nullopt, "\n");
       },
       {"alpha", "braX", "vo", "charlie", "delta"},
       {true, false, false, true, true}},
      {"bold on the last line, text unchanged",
       [](TextInput& t, Cx& cx) {
         t.selected_range = {22, 24};
         t.toggle_mark(cx, rich::Mark::bold);
       },
       {"alpha", "braX", "vo", "charlie", "delta"},
       {true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    // Taken before each edit, so a line counts as kept only if it survived this edit and not
    // merely some earlier one.
    const auto before = lines();
    f.run(c.edit);
    f.draw();
    EXPECT_EQ(texts(), c.shown) << c.what;
    const auto after = lines();
    ASSERT_EQ(after.size(), c.kept.size()) << c.what;
    // Kept lines are found by what they show, before or after a moved line feed.
    for (size_t k = 0; k < after.size(); ++k) {
      // Searches all the earlier lines and not just index k: splitting the second line moves
      // "charlie" from index 2 to 3, and it still has to be the same object.
      const bool same = std::find(before.begin(), before.end(), after[k]) != before.end();
      EXPECT_EQ(same, c.kept[k]) << c.what << " line " << k;
    }
  }
}

}  // namespace
}  // namespace corvenzo::input::testing

namespace corvenzo::input::testing {
namespace {

TEST(TextElement, DrawsAndOpensItsMenuBeforeAnyThemeIsInstalled) {
  // Built by hand because FieldWindow installs a theme. Without one, drawing the field and its
  // menu must find colours some other way than by requiring the global.
  gui::App app;
  gui::testing::install_virtual_dispatcher(app);
  app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
  gui::testing::TestWindow w(app, {300, 200});
  auto field = app.new_entity<TextInput>(TextInput("Cerca", false));
  w.window().set_root(
      [&](gui::Window&, gui::App&) { return gui::into_any(gui::div().p(10).child(gui::view(field))); });
  w.render();
  // The padding of 10 puts this point inside the field, and the render before it gives the press
  // something to hit. The next render brings in the menu.
  w.simulate_mouse_down({20, 20}, gui::MouseButton::Right);
  w.render();
  EXPECT_TRUE(w.bounds_of("input-select-all"));
}

}  // namespace
}  // namespace corvenzo::input::testing
