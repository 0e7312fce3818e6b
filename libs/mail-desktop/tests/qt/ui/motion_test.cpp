/*
 * Checks the motion helpers against exact values and a virtual clock: id keys, gesture poses, the
 * gesture chosen for a symbol, and the hover and selection fills. The hover tests share a fixture
 * that draws one row and copies its hover state out at each draw, so a test moves the mouse or the
 * clock, draws a frame, and only then reads the state. Still mode is a setting outside the
 * fixture, so a test sets it before building the fixture, whose constructor already draws once.
 */
#include "corvenzo/ui/motion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/siphash.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::motion {
namespace {

using std::chrono::milliseconds;

TEST(Motion, KeyIsStableAndFollowsTheValue) {
  // The published SipHash-1-3 vectors for the key 00..0f and the messages "", 00, 00 01.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(base::siphash13("", k0, k1), 0xabac0158050fc4dcULL);
  // The lengths are given by hand because a plain C string would end at the first zero byte and
  // hash as the empty message.
  EXPECT_EQ(base::siphash13(std::string(1, '\0'), k0, k1), 0xc9f49bf37d57ca93ULL);
  EXPECT_EQ(base::siphash13(std::string("\0\1", 2), k0, k1), 0x82cb9b024dc7d44dULL);
  // A fixed value: the id must be the same in every run of the program.
  EXPECT_EQ(key("hover-in", "abc").value, 17224545590736200989ULL);
  EXPECT_EQ(key("message", std::string_view("abc"), 7).value, 6170451431081163463ULL);
  EXPECT_EQ(key("n", int64_t{1}).value, 2206609067086327257ULL);
  EXPECT_EQ(key("a", "x"), key("a", "x"));
  EXPECT_NE(key("a", "x"), key("a", "y"));
  EXPECT_NE(key("a", "x"), key("b", "x"));
  // The number is 1 on both sides, so the text alone must make the ids differ.
  EXPECT_NE(key("a", std::string_view("ab"), 1), key("a", std::string_view("a"), 1));
  // The odd 7 ns and the later step of 1 ns show that an instant is hashed to the nanosecond;
  // rounding to milliseconds would give both instants one id.
  const gui::Instant t{std::chrono::seconds(5) + std::chrono::nanoseconds(7)};
  EXPECT_EQ(key("i", t), key("i", t));
  EXPECT_NE(key("i", t), key("i", t + std::chrono::nanoseconds(1)));
  EXPECT_EQ(key("i", t).kind, gui::ElementId::Kind::NameHash);
  EXPECT_EQ(key("i", t).name, "i");
}

TEST(Motion, EveryGestureStartsAndEndsAtRest) {
  // The loop takes Pop as the last enumerator, with values running from 0 without gaps. A gesture
  // added after Pop is tested only if this bound moves.
  for (int g = 0; g <= static_cast<int>(Gesture::Pop); ++g) {
    const auto gesture = static_cast<Gesture>(g);
    for (float size : {14.f, 16.f, 28.f}) {
      const Pose start = pose(gesture, 120, 0, size), end = pose(gesture, 120, 1, size);
      EXPECT_NEAR(start.dx, 0, 1e-5) << g;
      EXPECT_NEAR(start.dy, 0, 1e-5) << g;
      EXPECT_NEAR(start.sx, 1, 1e-5) << g;
      EXPECT_NEAR(start.sy, 1, 1e-5) << g;
      EXPECT_NEAR(start.rotation, 0, 1e-5) << g;
      // Three gestures end turned instead of back at 0 degrees. Turn ends at the amplitude passed
      // in, here 120, while Spin ends at 180 and Twinkle at 90 with that same amplitude.
      float held = gesture == Gesture::Turn      ? 120
                   : gesture == Gesture::Spin    ? 180
                   : gesture == Gesture::Twinkle ? 90
                                                 : 0;
      EXPECT_NEAR(end.rotation, held, 1e-4) << g;
      EXPECT_NEAR(end.dx, 0, 1e-4) << g;
      EXPECT_NEAR(end.dy, 0, 1e-4) << g;
      EXPECT_NEAR(end.sx, 1, 1e-5) << g;
      EXPECT_NEAR(end.sy, 1, 1e-5) << g;
    }
  }
}

TEST(Motion, RingAndTurnFigures) {
  // The offsets fit a swing about a point 6.72 above the centre of the 16-point symbol: 6.72 × sin
  // 7.16° = 0.84 sideways and 6.72 × (1 − cos 7.16°) = 0.05 upwards.
  const Pose ring = pose(Gesture::Ring, 90, 0.25f, 16);
  EXPECT_NEAR(ring.rotation, -7.16, 0.01);
  EXPECT_NEAR(ring.dx, 0.84, 0.01);
  EXPECT_NEAR(ring.dy, -0.05, 0.01);
  // Halfway in time is half the angle: 60 of 120 degrees, and 45 of 90.
  EXPECT_NEAR(pose(Gesture::Turn, 120, 0.5f, 16).rotation, 60, 1e-4);
  EXPECT_NEAR(pose(Gesture::Turn, 90, 0.5f, 16).rotation, 45, 1e-4);
}

TEST(Motion, SymbolsChooseGestures) {
  struct Case {
    const char* symbol;
    Gesture gesture;
    float amplitude;
    int window_ms;
  };
  // "bell" and "bell.badge" get different gestures, as do "envelope" and "envelope.open", so
  // matching on the first part of a name would not pass.
  const Case cases[] = {
      {"bell", Gesture::Ring, 90, 770},        {"trash", Gesture::Rattle, 90, 770},
      {"xmark.bin", Gesture::Rattle, 90, 770}, {"gearshape", Gesture::Turn, 120, 630},
      {"plus", Gesture::Turn, 90, 630},        {"tray.2", Gesture::Dip, 90, 670},
      {"bell.badge", Gesture::Pop, 90, 490},   {"flag.fill", Gesture::Pop, 90, 490},
      {"envelope", Gesture::Pop, 90, 490},     {"envelope.open", Gesture::Open, 90, 490},
  };
  for (const Case& c : cases) {
    const GestureChoice choice = gesture_for(c.symbol);
    EXPECT_EQ(choice.gesture, c.gesture) << c.symbol;
    EXPECT_EQ(choice.amplitude, c.amplitude) << c.symbol;
    // The window depends on the gesture alone: both Turn symbols get 630 ms although their
    // amplitudes differ.
    EXPECT_EQ(gesture_window(choice.gesture), milliseconds(c.window_ms)) << c.symbol;
  }
}

// A control whose hover state the window keeps, drawn with its fill layer on the virtual clock.
struct HoverFixture {
  // The order of the members matters: the clock and the window are both built from app, and the
  // window is destroyed before it.
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w{app, {200, 100}};
  Hover seen;
  bool selected = false;
  bool fill_drawn = false;
  explicit HoverFixture(bool initially_selected = false) : selected(initially_selected) {
    // The callback keeps this and runs again at each draw, so a change to selected shows up at the
    // next frame, and the fixture must stay at one address.
    w.window().set_root([this](gui::Window& window, gui::App& a) {
      auto hover = hover_state(window, "row");
      seen = update_selection(hover, selected, a);
      auto row = gui::div().id("row").absolute().left(10).top(10).size(40).on_hover(track(hover));
      // An empty result means that there is no layer to draw at this instant; fill_drawn records
      // that for the tests.
      auto fill = hover_fill(seen, gui::div().size_full(), a.now());
      fill_drawn = fill.has_value();
      if (fill) std::move(row).child(std::move(*fill));
      return gui::into_any(gui::div().size_full().child(std::move(row)));
    });
    w.render();
  }
  void frame() {
    w.window().request_frame();
    w.render();
  }
  // Clears the still-mode override so that the next test does not inherit it.
  ~HoverFixture() { gui::set_still_mode(std::nullopt); }
};

TEST(Motion, HoverFillFadesOutWithinItsWindow) {
  gui::set_still_mode(false);
  HoverFixture f;
  EXPECT_FALSE(f.fill_drawn);  // never hovered
  f.w.simulate_mouse_move({20, 20});
  f.frame();
  EXPECT_TRUE(f.seen.hovered);
  EXPECT_EQ(f.seen.hover_start, f.clock->now());
  EXPECT_TRUE(f.fill_drawn);
  const gui::Instant entered = *f.seen.hover_start;
  f.clock->advance(milliseconds(50));
  f.frame();
  EXPECT_EQ(f.seen.hover_start, entered);  // re-rendering does not restart it

  // The row covers 10 to 50 on both axes, so (20, 20) is inside it and (150, 80) is outside.
  f.w.simulate_mouse_move({150, 80});
  f.frame();
  EXPECT_FALSE(f.seen.hovered);
  // The fill is still there 300 ms after the pointer left and gone at 310 ms, so the fade-out ends
  // between the two.
  f.clock->advance(milliseconds(300));
  f.frame();
  EXPECT_TRUE(f.fill_drawn);
  f.clock->advance(milliseconds(10));
  f.frame();
  EXPECT_FALSE(f.fill_drawn);

  // Hovering again starts a new fade-in under a new id.
  f.w.simulate_mouse_move({20, 20});
  // The clock has moved 50 + 300 + 10 = 360 ms since the first entry, so the new start time hashes
  // to another id.
  f.frame();
  EXPECT_NE(key("hover-in", *f.seen.hover_start), key("hover-in", entered));
}

TEST(Motion, StillModeShowsEndStates) {
  gui::set_still_mode(true);
  HoverFixture f;
  f.w.simulate_mouse_move({20, 20});
  f.frame();
  EXPECT_TRUE(f.fill_drawn);
  // The hover began at this very instant, well inside Ring's 770 ms, so it is still mode that
  // stops the gesture.
  EXPECT_FALSE(gesture_plays(f.seen, Gesture::Ring, f.clock->now()));
  f.w.simulate_mouse_move({150, 80});
  f.frame();
  EXPECT_FALSE(f.fill_drawn);  // just left: no fading fill

  Hover h;
  // With a change at this instant the deselected fill would still be fading in normal mode; in
  // still mode only the selected state has a fill.
  h.selection_changed = f.clock->now();
  EXPECT_TRUE(selection_fill(h, true, gui::div(), f.clock->now()).has_value());
  EXPECT_FALSE(selection_fill(h, false, gui::div(), f.clock->now()).has_value());
}

TEST(Motion, SelectionChangesAndGestureWindows) {
  gui::set_still_mode(false);
  HoverFixture f(true);  // the first update of a fresh state records no change
  EXPECT_EQ(f.seen.selected, true);
  EXPECT_FALSE(f.seen.selection_changed);
  f.selected = false;
  f.frame();
  ASSERT_TRUE(f.seen.selection_changed);
  const gui::Instant changed = *f.seen.selection_changed;
  // A deselected fill lasts 280 ms with the end left out: present at 279, gone at 280. A selected
  // one stays after that.
  EXPECT_TRUE(selection_fill(f.seen, false, gui::div(), changed + milliseconds(279)).has_value());
  EXPECT_FALSE(selection_fill(f.seen, false, gui::div(), changed + milliseconds(280)).has_value());
  EXPECT_TRUE(selection_fill(f.seen, true, gui::div(), changed + milliseconds(280)).has_value());
  EXPECT_TRUE(selection_fill(f.seen, false, gui::div(), changed - milliseconds(5)).has_value());  // future

  Hover h;
  EXPECT_FALSE(gesture_plays(h, Gesture::Rattle, changed));
  h.hover_start = changed;
  // Rattle's window is 770 ms from hover_start, so 769 ms still plays and 800 ms does not. Without
  // a hover_start nothing plays.
  EXPECT_TRUE(gesture_plays(h, Gesture::Rattle, changed + milliseconds(700)));
  EXPECT_TRUE(gesture_plays(h, Gesture::Rattle, changed + milliseconds(769)));
  EXPECT_FALSE(gesture_plays(h, Gesture::Rattle, changed + milliseconds(800)));
  gui::set_still_mode(std::nullopt);
}

}  // namespace
}  // namespace corvenzo::ui::motion
