// Selectable text on screen: texts recorded and attached in an offscreen window on a virtual clock, driven
// by the mouse, by keys bound in "SelectableText" and by the context menu; and a mail body that hands its
// segments over without asking for another frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QFont>

#include "corvenzo/html/document.hpp"
#include "corvenzo/html/painter.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/actions.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"

namespace corvenzo::text_selection {
namespace {

using namespace std::chrono_literals;
using Cx = gui::Context<SelectionState>;

const gui::Hsla kMark = gui::rgb(0x3366FF);

// Rows of texts; the first text of each row starts a paragraph. The page fills the window, so that every
// point of it belongs to the selectable area.
struct Page {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  std::shared_ptr<gui::MemoryClipboard> clipboard = std::make_shared<gui::MemoryClipboard>();
  gui::testing::TestWindow w{app, {400, 300}};
  gui::Entity<SelectionState> state = app.new_entity<SelectionState>();
  std::vector<std::vector<std::string>> rows;
  int frames = 0;
  // Per segment of the last frame: whether every byte of it was painted with the highlight.
  std::vector<bool> highlighted;

  explicit Page(std::vector<std::vector<std::string>> texts) : rows(std::move(texts)) {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_clipboard(clipboard);
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(theme::Theme::create(false, 0));
    auto bind = [](std::string_view keys, auto action) {
      return *gui::KeyBinding::create(keys, action, "SelectableText");
    };
    app.bind_keys({bind("cmd-c", input::text_input::Copy{}), bind("cmd-a", input::text_input::SelectAll{})});
    w.window().set_root([this](gui::Window&, gui::App& cx) { return build(cx); });
    w.render();
  }

  gui::AnyElement build(gui::App& cx) {
    ++frames;
    Collector collector(state.read(cx).selection(), kMark);
    highlighted.clear();
    auto page = gui::div().flex_col().gap(10).p(20).size_full().text_size(14).line_height(20);
    for (const auto& row : rows) {
      auto r = gui::div().flex_row().gap(8);
      for (size_t i = 0; i < row.size(); ++i) {
        auto added = collector.add(row[i], {gui::TextRun{.len = row[i].size()}});
        size_t marked = 0;
        for (const auto& run : added.runs)
          if (run.background == kMark) marked += run.len;
        highlighted.push_back(!row[i].empty() && marked == row[i].size());
        gui::TextLayoutHandle layout;
        std::move(r).child(gui::styled_text(row[i], std::move(added.runs)).layout_handle(layout));
        collector.record(added.start, std::make_shared<const std::string>(row[i]), i == 0, std::move(layout));
      }
      std::move(page).child(std::move(r));
    }
    return gui::into_any(attach(std::move(page), state, std::move(collector), cx));
  }

  const SelectionState& s() const { return state.read(app); }
  void set(size_t anchor, size_t head) {
    state.update(app, [&](SelectionState& st, Cx& c) {
      st.anchor = anchor;
      st.head = head;
      c.notify();
    });
    w.run_until_drawn();
  }
  // A point inside the text, just after the caret position before `offset`.
  gui::Point at(size_t offset) {
    for (const Segment& seg : s().segments)
      if (seg.start <= offset && offset <= seg.end()) {
        const gui::Point p = *seg.layout.position_for_index(offset - seg.start);
        return {p.x + 0.5f, p.y + 5};
      }
    ADD_FAILURE() << "no segment holds " << offset;
    return {};
  }
  // Presses far enough apart in time that none counts as a second click of the one before.
  void click(gui::Point p, unsigned times = 1, gui::Modifiers m = {}) {
    clock->advance(1s);
    for (unsigned i = 0; i < times; ++i)
      w.simulate_click(p, gui::MouseButton::Left, m);
  }
  void open_menu(gui::Point p) {
    clock->advance(1s);
    w.simulate_mouse_down(p, gui::MouseButton::Right);
    w.simulate_mouse_up(p, gui::MouseButton::Right);
  }
  void choose(const char* item) {
    const auto b = w.bounds_of(item);
    ASSERT_TRUE(b) << item;
    click(b->center());
  }
  bool focused() { return s().focus_handle && s().focus_handle->is_focused(w.window()); }
};

// "Hello wor_ld42, next" 0..20, "second" 21..27 and, on the same row, "row" 28..31.
const std::vector<std::vector<std::string>> kRows = {{"Hello wor_ld42, next"}, {"second", "row"}};

TEST(SelectableArea, MousePressesSelectByCharacterWordAndSegment) {
  struct Case {
    const char* what;
    size_t before_anchor, before_head;  // the selection before the press
    size_t at;
    unsigned clicks;
    bool shift;
    OffsetRange after;  // anchor, head
    bool dragging;
  };
  const std::vector<Case> cases = {
      {"a click collapses", 2, 9, 4, 1, false, {4, 4}, true},
      {"a double click takes the word of letters, digits and underscores", 0, 0, 8, 2, false, {6, 14}, false},
      {"a double click on the comma takes only the comma", 0, 0, 14, 2, false, {14, 15}, false},
      {"a triple click takes the segment", 0, 0, 23, 3, false, {21, 27}, false},
      {"a triple click at a segment's end takes that segment", 0, 0, 31, 3, false, {28, 31}, false},
      {"shift with a selection moves only the head", 2, 9, 24, 1, true, {2, 24}, true},
      {"shift with an empty selection starts a new one", 9, 9, 24, 1, true, {24, 24}, true},
  };
  for (const Case& c : cases) {
    Page p(kRows);
    p.set(c.before_anchor, c.before_head);
    p.click(p.at(c.at), c.clicks, gui::Modifiers{.shift = c.shift});
    EXPECT_EQ((OffsetRange{p.s().anchor, p.s().head}), c.after) << c.what;
    EXPECT_TRUE(p.focused()) << c.what;
    // The press ends with a release, which ends any drag.
    EXPECT_FALSE(p.s().dragging) << c.what;
    p.clock->advance(1s);
    p.w.simulate_mouse_down(p.at(c.at), gui::MouseButton::Left);
    EXPECT_TRUE(p.s().dragging);
  }
}

TEST(SelectableArea, DraggingMovesTheHeadUntilTheButtonComesUpAnywhere) {
  Page p(kRows);
  EXPECT_EQ(p.w.window().cursor_style(), gui::CursorStyle::Arrow);
  p.w.simulate_mouse_move(p.at(2));
  EXPECT_EQ(p.w.window().cursor_style(), gui::CursorStyle::IBeam);
  p.w.simulate_mouse_move({2, 298});  // in the page's padding, below and left of every text
  EXPECT_EQ(p.w.window().cursor_style(), gui::CursorStyle::IBeam) << "the layer covers the whole element";
  p.w.simulate_mouse_down(p.at(2));
  EXPECT_TRUE(p.s().dragging);
  p.w.simulate_mouse_move(p.at(24), gui::MouseButton::Left);
  EXPECT_EQ(p.s().selection(), (OffsetRange{2, 24}));
  EXPECT_EQ(p.s().selected_text(), "llo wor_ld42, next\nsec");

  // Outside the window the head goes on following, to the fallback below all text.
  const int frames = p.frames;
  p.w.simulate_mouse_move({500, 900}, gui::MouseButton::Left);
  EXPECT_EQ(p.s().head, 31u);
  EXPECT_GT(p.frames, frames) << "a moved head repaints";
  const int moved = p.frames;
  p.w.simulate_mouse_move({510, 900}, gui::MouseButton::Left);
  EXPECT_EQ(p.frames, moved) << "an unchanged head does not";

  p.w.simulate_mouse_up({500, 900});
  EXPECT_FALSE(p.s().dragging);
  p.w.simulate_mouse_move(p.at(5), gui::MouseButton::Left);
  EXPECT_EQ(p.s().selection(), (OffsetRange{2, 31}));
  // The next frame paints what was selected: the first text from its third byte, the others whole.
  EXPECT_EQ(p.highlighted, (std::vector<bool>{false, true, true}));
}

TEST(SelectableArea, KeysCopyAndSelectAllInTheirContext) {
  Page p(kRows);
  p.clipboard->write({"before", std::nullopt});
  p.click(p.at(3));  // focuses the area and leaves nothing selected
  ASSERT_TRUE(p.focused());
  ASSERT_TRUE(p.w.simulate_keystrokes("cmd-c"));
  EXPECT_EQ(p.clipboard->read()->text, "before") << "copying nothing leaves the clipboard alone";

  const int frames = p.frames;
  ASSERT_TRUE(p.w.simulate_keystrokes("cmd-a"));
  EXPECT_EQ(p.s().selection(), (OffsetRange{0, 31}));
  EXPECT_EQ(p.frames, frames + 1) << "select all refreshes the window once";
  EXPECT_EQ(p.highlighted, (std::vector<bool>{true, true, true}));
  ASSERT_TRUE(p.w.simulate_keystrokes("cmd-c"));
  EXPECT_EQ(p.clipboard->read(), (gui::ClipboardItem{"Hello wor_ld42, next\nsecond row", std::nullopt}));
}

TEST(SelectableArea, ContextMenuOpensAtThePointerAndItsItemsAct) {
  Page p(kRows);
  p.set(6, 14);
  const gui::Point where = p.at(2);
  p.open_menu(where);
  ASSERT_EQ(p.s().context_menu_at, where);
  EXPECT_EQ(p.s().selection(), (OffsetRange{6, 14})) << "a right press keeps the selection";
  EXPECT_TRUE(p.focused());
  const auto panel = p.w.bounds_of("dropdown-panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->origin, where);
  ASSERT_TRUE(p.w.bounds_of("selection-copy"));
  ASSERT_TRUE(p.w.bounds_of("selection-all"));

  // The Copy row lies over the area (the page fills the window): pressing it must not start a selection
  // there first.
  p.choose("selection-copy");
  EXPECT_EQ(p.clipboard->read(), (gui::ClipboardItem{"wor_ld42", std::nullopt}));
  EXPECT_FALSE(p.s().context_menu_at);
  EXPECT_FALSE(p.w.bounds_of("dropdown-panel")) << "the window is drawn again without the menu";

  p.open_menu(where);
  p.choose("selection-all");
  EXPECT_EQ(p.s().selection(), (OffsetRange{0, 31}));
  EXPECT_FALSE(p.s().context_menu_at);
  EXPECT_EQ(p.highlighted, (std::vector<bool>{true, true, true}));

  // With nothing selected Copy is inert: the menu stays and the clipboard keeps what it had.
  p.click(p.at(4));
  p.clipboard->write({"before", std::nullopt});
  p.open_menu({250, 150});
  p.choose("selection-copy");
  EXPECT_EQ(p.clipboard->read()->text, "before");
  EXPECT_TRUE(p.s().context_menu_at);
  EXPECT_EQ(p.s().selection(), std::nullopt);

  // A press outside the menu closes it and redraws at once; a left press there also starts a selection.
  const int frames = p.frames;
  p.w.window().dispatch_event(gui::MouseDownEvent{p.at(25), gui::MouseButton::Left, {}, 1});
  EXPECT_FALSE(p.s().context_menu_at);
  EXPECT_TRUE(p.w.window().needs_frame());
  p.w.run_until_drawn();
  EXPECT_EQ(p.frames, frames + 1);
  EXPECT_EQ(p.s().anchor, 25u);
  EXPECT_FALSE(p.w.bounds_of("dropdown-panel"));
}

TEST(SelectableArea, AMailBodyHandsItsSegmentsOverWithoutAskingForAnotherFrame) {
  gui::App app;
  auto clock = gui::testing::install_virtual_dispatcher(app);
  app.set_global(theme::Theme::create(false, 0));
  gui::testing::TestWindow tw(app, {600, 400});
  const html::Document doc = html::Document::parse_with("<p>ab</p><p>cd <b>ef</b></p>", {});
  int frames = 0;
  tw.render([&](gui::Window& w, gui::App& cx) {
    ++frames;
    return doc.render(false, w, cx, 1);
  });
  auto state = tw.window().use_keyed_state<SelectionState>(html::selection_key(doc.hash()),
                                                           [] { return SelectionState{}; });
  EXPECT_EQ(state.read(app).segments.size(), 2u);
  EXPECT_FALSE(tw.window().needs_frame());
  for (int i = 0; i < 3; ++i) {
    clock->run_until_parked();
    tw.run_until_drawn();
  }
  EXPECT_EQ(frames, 1);

  // The body is the area: a press on its text focuses it, and one frame answers.
  const auto first = state.read(app).segments[0].layout.bounds();
  ASSERT_TRUE(first);
  tw.simulate_mouse_down({first->origin.x + 1, first->origin.y + 3});
  tw.simulate_mouse_up({first->origin.x + 1, first->origin.y + 3});
  EXPECT_EQ(frames, 2);
  ASSERT_TRUE(state.read(app).focus_handle);
  EXPECT_TRUE(state.read(app).focus_handle->is_focused(tw.window()));
  const auto contexts = tw.window().context_stack();
  EXPECT_TRUE(
      std::ranges::any_of(contexts, [](const gui::KeyContext& k) { return k.contains("SelectableText"); }));
}

}  // namespace
}  // namespace corvenzo::text_selection
