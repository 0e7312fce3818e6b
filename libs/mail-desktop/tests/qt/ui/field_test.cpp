/*
 * Checks the toggle switch: how its knob moves over time, what a click reports and which theme
 * colours it takes. The fixture draws one toggle inside a clickable row and passes its own flag as
 * the value. A click only calls back with the wanted value, so a test has to set the flag and ask
 * for a frame before the switch shows it.
 */
#include "corvenzo/ui/field.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "corvenzo/theme/theme.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::field {
namespace {

using std::chrono::milliseconds;

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w{app, {200, 100}};
  bool on = false;
  std::vector<bool> calls;
  int row_clicks = 0;
  Fixture() {
    app.set_global(theme::Theme::create(false, 0));
    w.window().set_root([this](gui::Window&, gui::App& a) {
      return gui::into_any(
          gui::div()
              .id("row")
              .size_full()
              .on_click([this](auto&, auto&, auto&) { ++row_clicks; })
              .child(toggle(
                  "notify-allow", on, [this](bool v, gui::Window&, gui::App&) { calls.push_back(v); }, a)));
    });
  }
  // Distance of the knob from the left end of its travel, 0 for off and 16 for on, or -1 when it
  // was not drawn. The flag is a plain member that notifies nobody, hence the requested frame.
  float knob_offset() {
    w.window().request_frame();
    w.render();
    auto track = w.bounds_of("notify-allow");
    auto knob = w.bounds_of("knob");
    EXPECT_TRUE(track && knob);
    if (!track || !knob) return -1;
    return knob->origin.x - track->origin.x - 3;  // border and padding
  }
  // The still mode is set outside the app, so it is put back here to keep it from reaching later
  // tests.
  ~Fixture() { gui::set_still_mode(std::nullopt); }
};

TEST(Toggle, KnobSlidesAlongItsTravel) {
  for (bool still : {false, true}) {
    gui::set_still_mode(still);
    Fixture f;
    EXPECT_FLOAT_EQ(f.knob_offset(), 16);  // first shown off: slides in from the other end
    f.clock->advance(milliseconds(170));
    EXPECT_FLOAT_EQ(f.knob_offset(), 0);
    f.on = true;
    EXPECT_FLOAT_EQ(f.knob_offset(), 0);
    f.clock->advance(milliseconds(85));
    // Half of the 170 ms covers 14 of the 16 points, where a steady speed would give 8. It fits a
    // cubic ease-out: 16 * (1 - 0.5^3) = 14. Still mode must give the same path.
    EXPECT_NEAR(f.knob_offset(), 14, 1e-3) << still;
    f.clock->advance(milliseconds(85));
    EXPECT_FLOAT_EQ(f.knob_offset(), 16);
    f.clock->advance(milliseconds(500));
    EXPECT_FLOAT_EQ(f.knob_offset(), 16);  // an unchanged value does not restart it
    auto track = f.w.bounds_of("notify-allow");
    EXPECT_EQ(track->size, (gui::Size{38, 22}));
  }
}

TEST(Toggle, ClickCallsOnceWithTheNegationAndStops) {
  Fixture f;
  f.w.render();
  f.w.simulate_click({10, 10});
  EXPECT_EQ(f.calls, (std::vector<bool>{true}));
  EXPECT_EQ(f.row_clicks, 0);
  f.on = true;
  f.w.window().request_frame();
  f.w.render();
  f.w.simulate_click({10, 10});
  EXPECT_EQ(f.calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.row_clicks, 0);
  f.w.simulate_click({150, 80});  // beside the switch: the row's own
  EXPECT_EQ(f.row_clicks, 1);
  EXPECT_EQ(f.calls.size(), 2u);
}

TEST(Toggle, Colours) {
  gui::App app;
  app.set_global(theme::Theme::create(true, 2));
  const auto& t = app.global<theme::Theme>();
  const gui::Div on = toggle("t", true, {}, app), off = toggle("t", false, {}, app);
  EXPECT_EQ(on.style().background.color, t.accent);
  EXPECT_EQ(on.style().border_color, t.accent);
  EXPECT_EQ(off.style().background.color, t.fill);
  EXPECT_EQ(off.style().border_color, t.border_strong);
}

}  // namespace
}  // namespace corvenzo::ui::field
