// Scroll positions kept through changes: a list given a new row count keeps its anchor, and a scrolling div
// reveals a child by id at its next frame, moving the least.
#include <gtest/gtest.h>

#include "gui/elements.hpp"
#include "gui/list.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

TEST(ListCount, ANewRowCountKeepsTheAnchorClampedToTheRows) {
  struct Case {
    size_t count;
    ListState::ScrollTop anchor;  // right after the change
    ListState::ScrollTop drawn;   // after the next frame: a view past the end is pulled back
  };
  // Rows of 20 points in a view of 100, scrolled to 12 points into row 40.
  for (const Case& c : std::vector<Case>{{1000, {40, 12}, {40, 12}},
                                         {60, {40, 12}, {40, 12}},
                                         {45, {40, 12}, {40, 0}},  // rows 40 to 44 fill the view exactly
                                         {42, {40, 12}, {37, 0}},
                                         {41, {40, 12}, {36, 0}},  // row 40 is the last one
                                         {20, {19, 0}, {15, 0}},
                                         {3, {2, 0}, {0, 0}},
                                         {0, {0, 0}, {0, 0}}}) {
    App app;
    testing::TestWindow tw{app, {100, 100}};
    ListState state(100, 0);
    auto render = [&] {
      tw.render([&](Window&, App&) {
        return into_any(div().size_full().flex_col().child(
            list(state, [](size_t i, Window&, App&) {
              return into_any(div().id(ElementId("row", i)).h(20).flex_shrink_0());
            }).flex_1()));
      });
    };
    state.scroll_to({40, 12});
    render();
    ASSERT_EQ(state.item_height(40), std::optional<float>(20));
    state.set_item_count(c.count);
    EXPECT_EQ(state.item_count(), c.count);
    EXPECT_EQ(state.logical_scroll_top(), c.anchor) << c.count << " rows";
    EXPECT_EQ(state.item_height(0), std::nullopt) << "every row is measured again";
    render();
    EXPECT_EQ(state.logical_scroll_top(), c.drawn) << c.count << " rows";
  }
}

TEST(ScrollReveal, TheDivScrollsTheLeastThatShowsTheChildWhole) {
  // A column of 30 rows of 20 points with a padding of 8 (the palette's shape: rows inside a padded column)
  // in a view of 100, scrolled to 208: rows 10 (208 to 228) to 14 (288 to 308) are in view.
  struct Case {
    std::string child;
    float offset;
  };
  for (const Case& c : std::vector<Case>{{"row-10", 208},  // in view: nothing moves
                                         {"row-14", 208},
                                         {"row-9", 188},  // above: its top at the view's top
                                         {"row-3", 68},
                                         {"row-0", 8},
                                         {"row-15", 228},  // below: its bottom at the view's bottom
                                         {"row-29", 508},
                                         {"tall", 608},  // taller than the view: its top
                                         {"nobody", 208}}) {
    App app;
    testing::TestWindow tw{app, {100, 100}};
    ScrollHandle handle;
    auto render = [&] {
      tw.render([&](Window&, App&) {
        std::vector<AnyElement> rows;
        for (int i = 0; i < 30; ++i)
          rows.push_back(into_any(div().id(ElementId("row-" + std::to_string(i))).h(20).flex_shrink_0()));
        rows.push_back(into_any(div().id("tall").h(150).flex_shrink_0()));
        return into_any(div().size_full().child(
            div().id("results").size_full().overflow_y_scroll().track_scroll(handle).child(
                div().flex_col().p(8).children(std::move(rows)))));
      });
    };
    render();
    handle.scroll_to_reveal(ElementId("row-14"));
    render();
    ASSERT_EQ(handle.offset().y, 208);
    handle.scroll_to_reveal(ElementId(c.child));
    EXPECT_EQ(handle.offset().y, 208) << "nothing moves before the frame";
    render();
    EXPECT_EQ(handle.offset().y, c.offset) << c.child;
    if (c.child != "tall" && c.child != "nobody") {
      const Bounds b = *tw.bounds_of(ElementId(c.child));
      EXPECT_GE(b.top(), 0) << c.child << " is whole in view";
      EXPECT_LE(b.bottom(), 100) << c.child;
    }
    render();
    EXPECT_EQ(handle.offset().y, c.offset) << "the request is done with";
  }
}

}  // namespace
}  // namespace gui
