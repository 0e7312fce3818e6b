// Windows opened from the application context on the testing desktop, its displays and pointer, and the
// motions of a window (opacity and size about the centre) on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/elements.hpp"
#include "gui/testing.hpp"
#include "gui/testing_desktop.hpp"
#include "gui/windows.hpp"

namespace gui {
namespace {

using namespace std::chrono_literals;

RootBuilder empty_root() {
  return [](Window&, App&) { return into_any(div().size_full()); };
}

// Every field given, in the order of the struct: from and to opacity, from and to size, duration, easing.
WindowMotion motion(std::optional<float> from_opacity, std::optional<float> to_opacity,
                    std::optional<Size> from_size, std::optional<Size> to_size, Duration duration,
                    Easing easing) {
  // A missing from value starts the motion where the window stands; a missing to value gives that
  // property nothing to move towards, so it stays at its from value or as it was.
  return WindowMotion{from_opacity, to_opacity, from_size, to_size, duration, std::move(easing)};
}

Point centre(const Bounds& b) {
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

TEST(Windows, AWindowIsNullWithoutADesktopOrWhenThePlatformRefusesIt) {
  App cx;
  EXPECT_EQ(open_window(cx, {"none"}, empty_root()), nullptr);
  EXPECT_TRUE(displays(cx).empty());
  EXPECT_EQ(display_under_pointer(cx), std::nullopt);
  auto desktop = testing::TestDesktop::install(cx);
  desktop->refuse_windows = true;
  // A refusal comes back as a null window, not an exception, and leaves no entry among the opened
  // ones. Clearing the flag is enough for the same desktop to make windows again.
  EXPECT_EQ(open_window(cx, {"refused"}, empty_root()), nullptr);
  EXPECT_TRUE(desktop->opened().empty());
  desktop->refuse_windows = false;
  Window* w = open_window(cx, {"made", {{10, 20}, {300, 200}}}, empty_root());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(desktop->opened(), std::vector<Window*>{w});
  EXPECT_EQ(w->options().title, "made");
  EXPECT_EQ(w->bounds(), (Bounds{{10, 20}, {300, 200}}));
  EXPECT_TRUE(w->is_visible());
  // It draws offscreen at its size.
  EXPECT_EQ(w->render_image().size(), QSize(300, 200));
}

TEST(Windows, ShowingWithoutActivatingLeavesTheFocusWhereItWasAndRefusesItLater) {
  App cx;
  auto desktop = testing::TestDesktop::install(cx);
  Window* main = open_window(cx, {"main"}, empty_root());
  ASSERT_EQ(active_window(cx), main);
  WindowOptions banner{"banner", {{600, 400}, {64, 64}}};
  // Set before opening, since the options decide both how the window is first shown and whether a
  // later activate() may take the focus.
  banner.show_without_activating = banner.floating_panel = true;
  Window* b = open_window(cx, banner, empty_root());
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->is_visible());
  EXPECT_EQ(active_window(cx), main);
  b->activate();
  EXPECT_EQ(active_window(cx), main);
  EXPECT_TRUE(desktop->record(*b)->options.floating_panel);
  // A window opened normally takes it.
  Window* composer = open_window(cx, {"composer"}, empty_root());
  EXPECT_EQ(active_window(cx), composer);
}

TEST(Windows, BoundsKeepTheMinimumSize) {
  App cx;
  auto desktop = testing::TestDesktop::install(cx);
  WindowOptions o{"composer", {{0, 0}, {760, 680}}, {640, 560}};
  Window* w = open_window(cx, o, empty_root());
  struct Case {
    Bounds asked, kept;
  };
  // Each axis is raised to the minimum on its own: 300x700 becomes 640x700, while 100x100 becomes
  // 640x560. The origin is kept as asked, even when negative.
  for (const Case& c : std::vector<Case>{{{{40, 50}, {900, 700}}, {{40, 50}, {900, 700}}},
                                         {{{40, 50}, {300, 700}}, {{40, 50}, {640, 700}}},
                                         {{{-5, 8}, {100, 100}}, {{-5, 8}, {640, 560}}}}) {
    w->set_bounds(c.asked);
    EXPECT_EQ(w->bounds(), c.kept);
    EXPECT_EQ(desktop->record(*w)->bounds, c.kept);
    EXPECT_EQ(w->viewport_size(), c.kept.size) << "the content follows the window";
  }
  // An offscreen window without a platform keeps them itself.
  testing::TestWindow plain(cx, {100, 100});
  // No minimum was given here, so the window may shrink from 100x100 to 50x40, and its viewport
  // must follow without a platform to report the change.
  plain.window().set_bounds({{5, 5}, {50, 40}});
  EXPECT_EQ(plain.window().bounds(), (Bounds{{5, 5}, {50, 40}}));
  EXPECT_EQ(plain.window().viewport_size(), (Size{50, 40}));
}

TEST(Windows, DisplaysAndTheOneUnderThePointer) {
  App cx;
  auto desktop = testing::TestDesktop::install(cx);
  desktop->screens = {{7, {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, true},
                      {9, {{1920, 0}, {1280, 800}}, {{1920, 25}, {1280, 775}}, false}};
  EXPECT_EQ(displays(cx), desktop->screens);
  struct Case {
    std::optional<Point> pointer;
    std::optional<DisplayId> under;
  };
  // The full bounds decide, not the smaller second rectangle: y = 1079 lies below the first
  // display's 1040 and y = 0 above the second's 25, yet both are found. Right and bottom edges are
  // exclusive, so x = 1920 already belongs to display 9.
  for (const Case& c : std::vector<Case>{{Point{100, 100}, 7},
                                         {Point{1919, 1079}, 7},
                                         {Point{1920, 0}, 9},
                                         {Point{2500, 900}, std::nullopt},  // below the smaller display
                                         {std::nullopt, std::nullopt}}) {
    desktop->pointer = c.pointer;
    EXPECT_EQ(display_under_pointer(cx), c.under);
  }
  // A window on the second display: asked for by id, or found under its centre.
  WindowOptions panel{"panel", {{2000, 300}, {64, 64}}};
  panel.display = 9;
  EXPECT_EQ(desktop->record(*open_window(cx, panel, empty_root()))->display, std::optional<DisplayId>(9));
  // With no id, the centre decides: 2000 + 32 = 2032 and 300 + 32 = 332, inside the second
  // display, which spans x from 1920 to 3200.
  panel.display = std::nullopt;
  EXPECT_EQ(desktop->record(*open_window(cx, panel, empty_root()))->display, std::optional<DisplayId>(9));
}

// Members are initialised in this order, so the virtual clock and the desktop are in place before
// the window opens. That window is 64x64 at (400, 300), which puts its centre at (432, 332), the
// point the motions below must hold.
class WindowMotionTest : public ::testing::Test {
 protected:
  App cx;
  std::shared_ptr<testing::VirtualDispatcher> clock = testing::install_virtual_dispatcher(cx);
  std::shared_ptr<testing::TestDesktop> desktop = testing::TestDesktop::install(cx);
  Window* w = open_window(cx, {"banner", {{400, 300}, {64, 64}}}, empty_root());
  const testing::TestDesktop::Record& record() { return *desktop->record(*w); }
  void SetUp() override { set_still_mode(false); }
  void TearDown() override { set_still_mode(std::nullopt); }
};

TEST_F(WindowMotionTest, FromValuesAreSetAtOnceAndAMotionWithoutDurationEndsAtOnce) {
  // Only from values are given, so the window must stay at them. Shrinking to 28.8 about the
  // centre moves the origin to 432 - 14.4 = 417.6 and 332 - 14.4 = 317.6.
  animate_window(*w, motion(0.f, std::nullopt, Size{28.8f, 28.8f}, std::nullopt, Duration{0}, linear));
  EXPECT_EQ(w->opacity(), 0);
  EXPECT_EQ(w->bounds().size, (Size{28.8f, 28.8f}));
  EXPECT_EQ(centre(w->bounds()), (Point{432, 332}));
  // Growing back to 64x64 restores the first origin exactly. Neither motion has a duration, so
  // neither may leave a timer behind.
  animate_window(*w, motion(std::nullopt, 0.5f, std::nullopt, Size{64, 64}, Duration{0}, linear));
  EXPECT_EQ(w->opacity(), 0.5f);
  EXPECT_EQ(w->bounds(), (Bounds{{400, 300}, {64, 64}}));
  EXPECT_EQ(clock->pending_timers(), 0u);
  EXPECT_FALSE(is_window_moving(*w));
}

TEST_F(WindowMotionTest, StepsFollowTheEasingAboutTheCentreAndStopAtTheEnd) {
  const Easing pop = cubic_bezier(0.30f, 1.38f, 0.52f, 1.0f);
  animate_window(*w, motion(0.f, 1.f, std::nullopt, Size{368, 118}, 620ms, pop));
  // Counted after the motion has started, so a change made by the start itself does not add to the
  // 38 steps checked below.
  const size_t changes_at_start = record().bounds_changes.size();
  const Instant start = cx.now();
  bool overshot = false;
  while (is_window_moving(*w)) {
    clock->advance(kMotionStep);
    // The last advance goes past the end, as 38 steps of 1/60 s make about 633 ms, so t is held at
    // 1 and the expected value is the exact end.
    const float t = std::min(1.f, std::chrono::duration<float>(cx.now() - start) / 620ms);
    const float e = t >= 1 ? 1 : pop(t);
    const Bounds b = w->bounds();
    EXPECT_NEAR(b.size.width, 64 + (368 - 64) * e, 1e-3) << "at " << t;
    EXPECT_NEAR(b.size.height, 64 + (118 - 64) * e, 1e-3);
    EXPECT_NEAR(centre(b).x, 432, 1e-3);
    EXPECT_NEAR(centre(b).y, 332, 1e-3);
    // Size may follow the curve above 1, but opacity is capped, so the two are compared with
    // different values while the curve overshoots.
    EXPECT_NEAR(w->opacity(), std::min(1.f, e), 1e-5) << "opacity stays within 0 and 1";
    overshot = overshot || b.size.width > 368;
  }
  EXPECT_TRUE(overshot) << "the curve rises above its end before it settles";
  // 37 steps of 1/60 s, then a shorter one that lands on the end.
  EXPECT_EQ(record().bounds_changes.size() - changes_at_start, 38u);
  // The centre fixes the final origin: 432 - 368 / 2 = 248 and 332 - 118 / 2 = 273.
  EXPECT_EQ(w->bounds(), (Bounds{{248, 273}, {368, 118}}));
  EXPECT_EQ(w->opacity(), 1);
  EXPECT_EQ(clock->pending_timers(), 0u) << "no timer after the end";
  clock->advance(1s);
  EXPECT_EQ(w->bounds(), (Bounds{{248, 273}, {368, 118}}));
}

TEST_F(WindowMotionTest, ALaterMotionReplacesTheRunningOneWhereItStands) {
  animate_window(*w, motion(std::nullopt, 0.f, std::nullopt, Size{164, 164}, 200ms, linear));
  // Six steps are 100 of 200 ms, so the width is 64 + 100 / 2 = 114 and the opacity has fallen
  // from 1 to 0.5.
  clock->advance(kMotionStep * 6);  // halfway
  EXPECT_NEAR(w->bounds().size.width, 114, 0.01);
  EXPECT_NEAR(w->opacity(), 0.5f, 1e-4);
  animate_window(*w, motion(std::nullopt, std::nullopt, std::nullopt, Size{14, 14}, 100ms, linear));
  // Three steps are half of the new 100 ms, so the width is 114 - 100 / 2 = 64. Had the first fade
  // gone on, the opacity would be 0.25 by now.
  clock->advance(kMotionStep * 3);
  EXPECT_NEAR(w->bounds().size.width, 64, 0.01) << "halfway from where the first one stood to 14";
  EXPECT_NEAR(w->opacity(), 0.5f, 1e-4) << "the first motion's fade stopped with it";
  clock->advance(kMotionStep * 3);
  const Bounds end = w->bounds();
  EXPECT_EQ(end.size, (Size{14, 14}));
  EXPECT_NEAR(centre(end).x, 432, 1e-3);
  EXPECT_NEAR(centre(end).y, 332, 1e-3);
  const size_t changes = record().bounds_changes.size();
  // Goes well past the 200 ms at which the first motion would have ended, so a leftover step would
  // show up as another bounds change.
  clock->advance(1s);
  EXPECT_EQ(record().bounds_changes.size(), changes) << "nothing of the first one comes back";
  EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST_F(WindowMotionTest, AMotionStopsWhenItsWindowCloses) {
  animate_window(*w, motion(std::nullopt, std::nullopt, std::nullopt, Size{368, 118}, 500ms, linear));
  clock->advance(100ms);
  close_window(cx, *w);
  // Runs past the motion's 500 ms with the window closed 100 ms in. From here the test looks only
  // at the clock, no longer at w.
  clock->advance(1s);
  EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST_F(WindowMotionTest, StillModeSetsTheEndAtOnce) {
  // Overrides the false from SetUp. The from opacity of 0 must not remain either: the window goes
  // straight to its to values, without a timer.
  set_still_mode(true);
  animate_window(*w, motion(0.f, 1.f, std::nullopt, Size{368, 118}, 620ms, linear));
  EXPECT_EQ(w->opacity(), 1);
  EXPECT_EQ(w->bounds(), (Bounds{{248, 273}, {368, 118}}));
  EXPECT_EQ(clock->pending_timers(), 0u);
}

TEST(CubicBezier, MatchesTheNamedCurvesOfCss) {
  struct Case {
    const char* name;
    // The two control points as x1, y1, x2, y2; the curve's ends are fixed at (0, 0) and (1, 1).
    std::array<float, 4> curve;
    float t, y;
  };
  // The keywords' control points and their values, from the CSS definition of the curve.
  const std::vector<Case> cases = {
      {"ease", {0.25f, 0.1f, 0.25f, 1}, 0.25f, 0.408511f},
      {"ease", {0.25f, 0.1f, 0.25f, 1}, 0.5f, 0.802403f},
      {"ease", {0.25f, 0.1f, 0.25f, 1}, 0.75f, 0.960459f},
      {"ease-in", {0.42f, 0, 1, 1}, 0.25f, 0.093465f},
      {"ease-in", {0.42f, 0, 1, 1}, 0.5f, 0.315357f},
      {"ease-in", {0.42f, 0, 1, 1}, 0.9f, 0.839428f},
      {"ease-out", {0, 0, 0.58f, 1}, 0.1f, 0.160572f},
      {"ease-out", {0, 0, 0.58f, 1}, 0.5f, 0.684643f},
      {"ease-in-out", {0.42f, 0, 0.58f, 1}, 0.25f, 0.129162f},
      {"ease-in-out", {0.42f, 0, 0.58f, 1}, 0.5f, 0.5f},
      {"ease-in-out", {0.42f, 0, 0.58f, 1}, 0.75f, 0.870838f},
      {"linear", {0, 0, 1, 1}, 0.3f, 0.3f},
      {"overshoot", {0.30f, 1.38f, 0.52f, 1}, 0.5f, 1.041067f},
      {"overshoot", {0.30f, 1.38f, 0.52f, 1}, 0.9f, 1.005134f},
      // Outside [0, 1] along the tangent at the nearer end: through the first control point before the
      // start, through the second after the end, flat where the control point sits on the end.
      {"before", {0.42f, 0.2f, 0.58f, 1}, -0.5f, -0.5f * 0.2f / 0.42f},
      {"after", {0.42f, 0, 0.5f, 0.8f}, 1.5f, 1 + 0.5f * 0.2f / 0.5f},
      {"after, through the first", {0.42f, 0, 1, 1}, 1.5f, 1 + 0.5f / 0.58f},
      {"after, flat", {1, 0, 1, 1}, 1.5f, 1},
      {"before, flat", {0, 0.5f, 0, 1}, -0.5f, 0},
      // Control x values outside [0, 1] are brought back into it.
      {"clamped x", {-1, 0, 2, 1}, 0.5f, 0.5f},
  };
  // Three rows worked out: "after" has slope (1 - 0.8) / (1 - 0.5) = 0.4 at the end, so t = 1.5
  // gives 1.2. In "after, through the first" the second point sits on the end, so the slope comes
  // from the first, 1 / 0.58, giving about 1.862. "clamped x" turns -1 and 2 into 0 and 1, which
  // is the straight line.
  for (const Case& c : cases) {
    const Easing e = cubic_bezier(c.curve[0], c.curve[1], c.curve[2], c.curve[3]);
    EXPECT_NEAR(e(c.t), c.y, 2e-5) << c.name << " at " << c.t;
    // Both ends are compared exactly, without the tolerance used above, since a motion has to
    // start and finish on its given values.
    EXPECT_EQ(e(0), 0) << c.name;
    EXPECT_EQ(e(1), 1) << c.name;
  }
}

}  // namespace
}  // namespace gui
