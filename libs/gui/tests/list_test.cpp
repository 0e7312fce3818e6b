/*
 * Checks which rows a scrolling list builds and where they land, using a 100 by 100 window and
 * rows of known height. A fixture keeps one scroll state across frames: a test changes the state,
 * renders again, then reads row origins, the set of built indices or the logical scroll position.
 * Origins come from the last drawn frame, so a scroll request shows in them only after another
 * render. The final test drives a list of equal rows through a scroll handle instead.
 */
#include <gtest/gtest.h>

#include <set>

#include "gui/list.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

// Three consecutive rows add up to 60, so row 3k starts at 60k. Row 20, for example, starts at 6 *
// 60 + 10 + 20 = 390.
float height_of(size_t i) {
  return 10.f + 10.f * static_cast<float>(i % 3);
}  // 10, 20, 30, ...

class VariableList : public ::testing::Test {
 protected:
  App app;
  testing::TestWindow tw{app, {100, 100}};
  ListState state{1000, 0};
  // Holds the indices built by the latest render alone, because render() clears it first.
  std::set<size_t> built;
  std::function<float(size_t)> heights = height_of;

  void render() {
    built.clear();
    tw.render([this](Window&, App&) {
      return into_any(div().size_full().flex_col().child(
          list(state, [this](size_t i, Window&, App&) {
            built.insert(i);
            // Without the no-shrink setting, flex layout could squeeze a row below the height the
            // tests calculate with.
            return into_any(div().id(ElementId("row", i)).h(heights(i)).flex_shrink_0());
          }).flex_1()));
    });
  }
  // The row must have been drawn in the last frame, as the optional bounds are dereferenced
  // unchecked.
  float top_of(size_t i) { return tw.bounds_of(ElementId("row", i))->origin.y; }
};

TEST_F(VariableList, BuildsOnlyTheRowsInView) {
  render();
  // 10 + 20 + 30 + 10 + 20 = 90, the sixth row (30) reaches past 100.
  EXPECT_EQ(built, (std::set<size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(top_of(5), 90);
  EXPECT_EQ(state.rendered_range(), (std::pair<size_t, size_t>{0, 6}));
}

TEST_F(VariableList, OverdrawBuildsRowsAroundTheView) {
  // Rows 8 (30) and 9 (10) fill the 40 points above row 10 exactly. Row 6 ends 60 points above the
  // view, well outside.
  state = ListState(1000, 40);
  state.scroll_to({10, 0});
  render();
  EXPECT_TRUE(built.contains(8) && built.contains(9)) << "rows above within 40 points";
  EXPECT_FALSE(built.contains(6));
  EXPECT_EQ(top_of(10), 0);
}

TEST_F(VariableList, ScrollByWalksRowsAndKeepsAnAnchor) {
  render();
  state.scroll_by(45);  // past rows 0 (10) and 1 (20), 15 into row 2
  render();
  EXPECT_EQ(state.logical_scroll_top(), (ListState::ScrollTop{2, 15}));
  EXPECT_EQ(top_of(2), -15);
  // Only 45 points lie above the view, so the scroll stops at the start.
  state.scroll_by(-100);
  render();
  EXPECT_EQ(state.logical_scroll_top(), (ListState::ScrollTop{0, 0}));
}

TEST_F(VariableList, SplicingAboveKeepsTheVisibleRowInPlace) {
  state.scroll_to({100, 5});
  render();
  const float before = top_of(100);
  // Two rows out and five in shift every later index by three: row 100 becomes 103 and must keep
  // its top at -5.
  state.splice(10, 2, 5);  // three more rows above the anchor
  render();
  EXPECT_EQ(state.logical_scroll_top().item_ix, 103u);
  EXPECT_EQ(top_of(103), before);
  EXPECT_EQ(state.item_count(), 1003u);
}

TEST_F(VariableList, RemeasureInPlaceKeepsTheAnchor) {
  state.scroll_to({50, 0});
  render();
  // Row 50 was 30 tall, so row 51 at 25 shows that the old measurement is gone.
  heights = [](size_t) { return 25.f; };
  state.remeasure();
  render();
  EXPECT_EQ(state.logical_scroll_top().item_ix, 50u);
  EXPECT_EQ(top_of(51), 25);
  EXPECT_EQ(state.item_height(50), 25.f);
}

TEST_F(VariableList, RevealScrollsTheLeast) {
  render();
  // Row 20 spans 390 to 420, so the smallest move puts the scroll top at 320, inside row 16.
  state.scroll_to_reveal_item(20);
  render();
  // Row 20 (height 30) ends at the bottom of the view.
  EXPECT_EQ(top_of(20) + 30, 100);
  // Row 2 now lies above the view, so the shortest move aligns its top edge.
  state.scroll_to_reveal_item(2);
  render();
  EXPECT_EQ(top_of(2), 0);
  state.scroll_to_reveal_item(3);  // already in view: nothing moves
  render();
  EXPECT_EQ(top_of(2), 0);
}

TEST_F(VariableList, ScrollingPastTheEndStopsAtTheLastRow) {
  state = ListState(10, 0);  // 10 rows, 190 points
  render();
  // The furthest scroll is 190 - 100 = 90 points.
  state.scroll_by(1000);
  render();
  EXPECT_EQ(top_of(9) + height_of(9), 100);
  // Three rows take 60 points, less than the view, so no scroll offset can remain.
  state.reset(3);
  render();
  EXPECT_EQ(state.logical_scroll_top(), (ListState::ScrollTop{0, 0}));
  EXPECT_EQ(built, (std::set<size_t>{0, 1, 2}));
}

TEST(UniformList, BuildsTheVisibleRangeAndRevealsRows) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  UniformListScrollHandle handle;
  std::set<size_t> built;
  auto root = [&](Window&, App&) {
    return into_any(div().size_full().flex_col().child(
        uniform_list("rows", 100000,
                     [&](size_t b, size_t e, Window&, App&) {
                       std::vector<AnyElement> out;
                       for (size_t i = b; i < e; ++i) {
                         built.insert(i);
                         out.push_back(into_any(div().id(ElementId("u", i)).h(20)));
                       }
                       return out;
                     })
            .track_scroll(handle)
            .flex_1()));
  };
  tw.render(root);
  EXPECT_EQ(*built.rbegin(), 4u);
  built.clear();
  // The row lies below the view, so it lands at the bottom: 100 - 20 = 80.
  handle.scroll_to_item(5000);
  tw.render();
  EXPECT_EQ(tw.bounds_of(ElementId("u", 5000))->origin.y, 80);
  EXPECT_LE(built.size(), 7u);
  handle.scroll_by(1e9);
  tw.render();
  EXPECT_EQ(tw.bounds_of(ElementId("u", 99999))->origin.y, 80);
}

}  // namespace
}  // namespace gui
