// What a frame costs: layout carried over between frames, and subtrees outside the clip left undrawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Rows {
  std::vector<std::string> titles;
  explicit Rows(size_t n) {
    for (size_t i = 0; i < n; ++i)
      titles.push_back("Row " + std::to_string(i));
  }
  RootBuilder root() {
    return [this](Window&, App&) {
      std::vector<AnyElement> kids;
      for (size_t i = 0; i < titles.size(); ++i)
        kids.push_back(into_any(div()
                                    .id(ElementId("row", i))
                                    .flex_row()
                                    .gap(4)
                                    .h(20)
                                    .flex_shrink_0()
                                    .child(div().flex_1().min_w(0).truncate().child(titles[i]))
                                    .child(div().w(30).child("12:00"))));
      return into_any(div().size_full().flex_col().overflow_hidden().children(std::move(kids)));
    };
  }
};

// Flex runs of the frame after one row's text changed.
uint64_t runs_after_one_edit(size_t rows) {
  App app;
  testing::TestWindow w(app, {300, 200});
  Rows model(rows);
  w.window().set_root(model.root());
  w.render();
  const LayoutEngine& e = w.window().layout_engine();
  uint64_t before = e.flex_runs();
  w.render();
  EXPECT_EQ(e.flex_runs(), before) << "an unchanged frame ran flex";
  model.titles[3] = "Row three, renamed";
  before = e.flex_runs();
  w.render();
  return e.flex_runs() - before;
}

TEST(LayoutReuse, EditingOneRowRerunsOnlyItAndItsAncestors) {
  const uint64_t small = runs_after_one_edit(20), large = runs_after_one_edit(400);
  EXPECT_GT(small, 0u);
  // The root and the edited row (and the box around the text), whatever the number of rows.
  EXPECT_EQ(small, large);
  EXPECT_LE(large, 6u);
}

TEST(LayoutReuse, WarmFrameDrawsTheSamePixels) {
  App app;
  testing::TestWindow cold(app, {300, 200}), warm(app, {300, 200});
  Rows model(50);
  cold.window().set_root(model.root());
  warm.window().set_root(model.root());
  warm.render();
  model.titles[1] = "Edited";
  warm.render();
  const QImage a = cold.render(rgb(0xFFFFFF)), b = warm.render(rgb(0xFFFFFF));
  const auto diff = testing::compare_images(a, b, 0);
  EXPECT_TRUE(diff.same_size);
  EXPECT_EQ(diff.max_channel_difference, 0);
  for (size_t i = 0; i < 50; ++i)
    EXPECT_EQ(cold.bounds_of(ElementId("row", i)), warm.bounds_of(ElementId("row", i))) << i;
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// A scrolled column of rows: row 0 keeps prepaint-only state and runs an animation, row 1 holds the focus,
// and every row reports hover changes.
struct ScrolledRows {
  App app;
  std::shared_ptr<testing::VirtualDispatcher> clock = testing::install_virtual_dispatcher(app);
  testing::TestWindow w{app, {300, 200}};
  FocusHandle focus = FocusHandle::create();
  std::vector<std::pair<size_t, bool>> hovers;
  int prepaints_seen = 0;  // the counter kept in row 0's state, as last read
  float progress = -1;
  ScrolledRows() {
    w.window().set_root([this](Window&, App&) {
      std::vector<AnyElement> rows;
      for (size_t i = 0; i < 50; ++i) {
        Div row =
            div().id(ElementId("row", i)).h(20).flex_shrink_0().on_hover([this, i](bool on, Window&, App&) {
              hovers.emplace_back(i, on);
            });
        if (i == 0) {
          row.child(
              canvas([this](const Bounds&, Window& win,
                            App&) { prepaints_seen = ++win.element_state<int>("seen", [] { return 0; }); },
                     nullptr));
          row.child(with_animation(div().h(4), "pulse", Animation(std::chrono::milliseconds(1000)),
                                   [this](Div d, float t) {
                                     progress = t;
                                     return d;
                                   }));
        }
        if (i == 1) row.track_focus(focus);
        rows.push_back(into_any(std::move(row)));
      }
      return into_any(div().id("list").size_full().flex_col().overflow_y_scroll().children(std::move(rows)));
    });
    w.render();
  }
  void scroll(float dy) {
    w.simulate_scroll({150, 5}, {0, dy});
    w.render();
  }
};

TEST(Culling, RowsOutsideTheClipKeepTheirStateAndBounds) {
  ScrolledRows f;
  f.w.window().focus(f.focus);
  f.w.simulate_mouse_move({150, 5});  // resting over row 0
  f.w.render();
  EXPECT_EQ(f.hovers, (std::vector<std::pair<size_t, bool>>{{0, true}}));
  f.clock->advance(std::chrono::milliseconds(300));
  f.w.render();

  f.scroll(-500);  // rows 25.. are shown; 0 and 1 are culled
  const int seen = f.prepaints_seen;
  f.w.render();
  EXPECT_EQ(f.prepaints_seen, seen) << "a culled row was prepainted";
  // The list, the dozen rows in view (two touching its edges) and the focused row, which is never culled.
  EXPECT_LE(f.w.window().stats().hitboxes, 14u) << "culled rows were hit-testable";
  ASSERT_TRUE(f.w.bounds_of(ElementId("row", 0)));
  EXPECT_FLOAT_EQ(f.w.bounds_of(ElementId("row", 0))->origin.y, -500);
  // The content moved under the resting pointer: row 0 was left, row 25 entered.
  EXPECT_EQ(f.hovers.back(), (std::pair<size_t, bool>{25, true}));
  EXPECT_NE(std::find(f.hovers.begin(), f.hovers.end(), std::pair<size_t, bool>{0, false}), f.hovers.end());
  EXPECT_TRUE(f.focus.is_focused(f.w.window()));
  // Keys still reach the focused row out of view.
  const auto out_of_view = f.w.window().focus_path();
  EXPECT_NE(std::find(out_of_view.begin(), out_of_view.end(), f.focus.id()), out_of_view.end());
  f.clock->advance(std::chrono::milliseconds(300));
  f.w.render();
  f.w.render();

  f.scroll(500);
  EXPECT_GT(f.prepaints_seen, seen) << "row 0's state was dropped while culled";
  EXPECT_NEAR(f.progress, 0.6f, 0.01f) << "the animation started over";
  EXPECT_EQ(f.hovers.back(), (std::pair<size_t, bool>{0, true}));
  EXPECT_TRUE(f.focus.is_focused(f.w.window()));
  const auto path = f.w.window().focus_path();
  EXPECT_NE(std::find(path.begin(), path.end(), f.focus.id()), path.end());
}

}  // namespace
}  // namespace gui
