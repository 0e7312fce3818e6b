// Hover handlers, pressed styles and releases outside an element.

#include <gtest/gtest.h>

#include <vector>

#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

struct Fixture {
  App app;
  testing::TestWindow w{app, {200, 100}};
  std::vector<bool> hovers;
  int ups_outside = 0;
  float top = 10;  // where the button box is laid out
  Fixture() {
    w.window().set_root([this](Window&, App&) {
      return into_any(
          div().size_full().child(div()
                                      .id("button")
                                      .absolute()
                                      .left(10)
                                      .top(top)
                                      .size(40)
                                      .on_hover([this](bool on, Window&, App&) { hovers.push_back(on); })
                                      .active([](Style& s) { s.inset.top = pts(11.5f); })
                                      .on_mouse_up_out(MouseButton::Left, [this](const MouseUpEvent&, Window&,
                                                                                 App&) { ++ups_outside; })));
    });
    w.render();
  }
  float button_top() { return w.bounds_of("button")->origin.y; }
};

TEST(PointerState, HoverEntersAndLeavesByMovesWindowExitAndMovedContent) {
  Fixture f;
  f.w.simulate_mouse_move({20, 20});
  f.w.simulate_mouse_move({25, 25});  // still inside: nothing new
  f.w.simulate_mouse_move({100, 80});
  EXPECT_EQ(f.hovers, (std::vector<bool>{true, false}));
  f.w.simulate_mouse_move({20, 20});
  f.w.simulate_event(MouseExitEvent{});
  EXPECT_EQ(f.hovers, (std::vector<bool>{true, false, true, false}));

  f.hovers.clear();
  f.w.simulate_mouse_move({20, 70});  // below the button
  EXPECT_TRUE(f.hovers.empty());
  f.top = 50;  // the next frame moves the button under the resting pointer
  f.w.window().request_frame();
  f.w.render();
  EXPECT_EQ(f.hovers, (std::vector<bool>{true}));
  f.top = 10;
  f.w.window().request_frame();
  f.w.render();
  EXPECT_EQ(f.hovers, (std::vector<bool>{true, false}));
}

TEST(PointerState, ActiveWhileThePressIsHeldAndUpOutside) {
  Fixture f;
  EXPECT_FLOAT_EQ(f.button_top(), 10);
  f.w.simulate_mouse_down({20, 20});
  f.w.run_until_drawn();
  EXPECT_FLOAT_EQ(f.button_top(), 11.5f);
  // Held while the pointer wanders off; released outside.
  f.w.simulate_mouse_move({150, 80}, MouseButton::Left);
  f.w.run_until_drawn();
  EXPECT_FLOAT_EQ(f.button_top(), 11.5f);
  f.w.simulate_mouse_up({150, 80});
  f.w.run_until_drawn();
  EXPECT_FLOAT_EQ(f.button_top(), 10);
  EXPECT_EQ(f.ups_outside, 1);

  f.w.simulate_click({20, 20});
  f.w.run_until_drawn();
  EXPECT_EQ(f.ups_outside, 1) << "a release over the element is not outside";
  // A press that starts elsewhere does not activate it.
  f.w.simulate_mouse_down({150, 80});
  f.w.run_until_drawn();
  EXPECT_FLOAT_EQ(f.button_top(), 10);
}

}  // namespace
}  // namespace gui
