/*
 * Checks content drawn over the normal tree: anchored boxes kept within the window, deferred
 * layers ordered by priority, and tooltips shown after a delay. Each test renders into an
 * offscreen test window and reads back element bounds, pixels or received presses. The tooltip
 * test also replaces real time with a virtual clock that it advances by hand.
 */
#include <gtest/gtest.h>

#include "gui/overlay.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

TEST(Anchored, BoxesNearEveryEdgeStayEightPointsInside) {
  App app;
  testing::TestWindow tw(app, {400, 300});
  // The named corner of the box sits on the given point, and the box is then pushed inside the
  // margin. BottomRight at (200, 100) gives (200 - 120, 100 - 80) = (80, 20). At the right edge
  // the largest x is 400 - 8 - 120 = 272, and at the bottom the largest y is 300 - 8 - 80 = 212.
  struct Case {
    Point at;
    Corner corner;
    Point expected;
  };
  // A 120 x 80 box.
  const Case cases[] = {
      {{200, 100}, Corner::TopLeft, {200, 100}},    // fits: placed by its corner
      {{200, 100}, Corner::BottomRight, {80, 20}},  // fits
      {{390, 100}, Corner::TopLeft, {272, 100}},    // right edge
      {{2, 100}, Corner::TopRight, {8, 100}},       // left edge
      {{200, 290}, Corner::TopLeft, {200, 212}},    // bottom edge
      {{200, 10}, Corner::BottomLeft, {200, 8}},    // top edge
      {{399, 299}, Corner::TopLeft, {272, 212}},    // corner
  };
  for (const auto& c : cases) {
    tw.render([&](Window&, App&) {
      return into_any(div().size_full().child(
          deferred(anchored().position(c.at).anchor(c.corner).snap_to_window_with_margin(8).child(
              div().id("box").w(120).h(80)))));
    });
    auto b = tw.bounds_of("box");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->origin, c.expected) << c.at.x << "," << c.at.y;
    EXPECT_GE(b->left(), 8);
    EXPECT_GE(b->top(), 8);
    EXPECT_LE(b->right(), 392);
    EXPECT_LE(b->bottom(), 292);
  }
}

TEST(Deferred, DrawnAboveTheContentInPriorityOrderAndHitFirst) {
  App app;
  testing::TestWindow tw(app, {100, 100});
  std::vector<std::string> pressed;
  auto layer = [&](const char* name, Hsla color) {
    return div().id(name).size(40).bg(color).occlude().on_mouse_down(
        MouseButton::Left,
        [&pressed, name](const MouseDownEvent&, Window&, App&) { pressed.push_back(name); });
  };
  // Children are listed in the reverse of the expected stacking, so tree order alone could not put
  // "high" on top.
  tw.window().set_root([&](Window&, App&) {
    return into_any(div()
                        .size_full()
                        .child(deferred(layer("high", rgb(0x0000FF))).with_priority(2))
                        .child(deferred(layer("low", rgb(0x00FF00))).with_priority(1))
                        .child(layer("content", rgb(0xFF0000))));
  });
  QImage img = tw.render();
  EXPECT_EQ(img.pixelColor(10, 10), QColor(0, 0, 255)) << "the higher priority is on top";
  // The layers overlap here and each one occludes, so a single press must reach one handler only.
  tw.simulate_mouse_down({10, 10});
  EXPECT_EQ(pressed, std::vector<std::string>{"high"});
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST(Tooltips, ShownAfterTheDelayInsideTheWindowAndHiddenOnLeaving) {
  App app;
  auto clock = testing::install_virtual_dispatcher(app);
  testing::TestWindow tw(app, {200, 100});
  tw.window().set_root([](Window&, App&) {
    return into_any(div().size_full().child(div().id("button").w(40).h(20).tooltip(
        [](Window&, App&) { return into_any(div().id("tip").w(120).h(24).bg(rgb(0x222222))); })));
  });
  tw.simulate_mouse_move({10, 10});
  // One millisecond short of the delay; the next single step completes 500 and must show the tip.
  clock->advance(std::chrono::milliseconds(499));
  tw.run_until_drawn();
  EXPECT_FALSE(tw.window().tooltip_visible());
  clock->advance(std::chrono::milliseconds(1));
  tw.run_until_drawn();
  ASSERT_TRUE(tw.window().tooltip_visible());
  auto tip = tw.bounds_of("tip");
  ASSERT_TRUE(tip);
  // The tip starts 18 points below the pointer and fits inside the window, so it is not shifted.
  EXPECT_EQ(tip->origin, (Point{10, 28}));
  // This point is outside the 40 x 20 button, and the tip must go without the clock moving.
  tw.simulate_mouse_move({100, 80});
  EXPECT_FALSE(tw.window().tooltip_visible());
  EXPECT_FALSE(tw.bounds_of("tip"));
}

}  // namespace
}  // namespace gui
