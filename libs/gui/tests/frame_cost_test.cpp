// What a frame costs: layout carried over between frames, and subtrees outside the clip left undrawn.

#include <gtest/gtest.h>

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
