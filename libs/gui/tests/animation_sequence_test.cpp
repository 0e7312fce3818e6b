// Animations played in turn under one id: which part plays and its progress, frames only while one runs,
// and a last part that repeats.
#include <gtest/gtest.h>

#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

using namespace std::chrono_literals;

// Runs the sequence on a virtual clock and records the part and progress handed to the callback at
// each call.
struct Sequence : ::testing::Test {
  App app;
  std::shared_ptr<testing::VirtualDispatcher> clock = testing::install_virtual_dispatcher(app);
  testing::TestWindow tw{app, {100, 100}};
  std::vector<Animation> parts;
  std::vector<std::pair<size_t, float>> seen;
  void SetUp() override {
    set_still_mode(false);
    // The root reads parts at each render, so a test can fill it in after SetUp has installed the
    // root.
    tw.window().set_root([this](Window&, App&) {
      return into_any(div().size_full().child(
          with_animations(div().size(10), "ring", parts, [this](Div d, size_t part, float t) {
            seen.emplace_back(part, t);
            return d.opacity(t);
          })));
    });
  }
  // Lifts the override, so the forced setting does not carry over into other tests.
  void TearDown() override { set_still_mode(std::nullopt); }
  // The duration is added to the clock, so calls accumulate: at(50ms) twice stands at 100 ms.
  std::pair<size_t, float> at(Duration since_start) {
    clock->advance(since_start);
    tw.render();
    return seen.back();
  }
};

TEST_F(Sequence, PartsPlayInTurnThenTheLastOneStaysAtItsEnd) {
  parts = {Animation(100ms), Animation(200ms).with_easing([](float t) { return t * t; })};
  // This first render starts the sequence at time zero; the steps below count from it.
  tw.render();
  EXPECT_EQ(seen.back(), (std::pair<size_t, float>{0, 0}));
  struct Case {
    Duration step;
    size_t part;
    float t;
    bool asks_for_frames;
  };
  // The steps reach 50, 100, 200, 300 and 1300 ms. At 100 ms the first part is over and the second
  // stands at 0; at 200 ms the second is halfway, which its easing squares to 0.25. From 300 ms on
  // it rests at 1 and asks for no frames.
  for (const Case& c : std::vector<Case>{{50ms, 0, 0.5f, true},
                                         {50ms, 1, 0, true},
                                         {100ms, 1, 0.25f, true},
                                         {100ms, 1, 1, false},
                                         {1s, 1, 1, false}}) {
    const auto [part, t] = at(c.step);
    EXPECT_EQ(part, c.part);
    EXPECT_FLOAT_EQ(t, c.t);
    EXPECT_EQ(tw.window().needs_frame(), c.asks_for_frames);
  }
}

TEST_F(Sequence, OnlyTheLastPartRepeats) {
  parts = {Animation(100ms).repeat(), Animation(200ms).repeat()};
  tw.render();
  // 150 ms is 50 ms into the second part, 50 / 200 = 0.25, although the first part was also told
  // to repeat.
  EXPECT_EQ(at(150ms), (std::pair<size_t, float>{1, 0.25f})) << "the first part played once";
  // At 350 ms the second part has run 250 ms, which is 50 ms into its second round and so 0.25
  // again.
  EXPECT_EQ(at(200ms), (std::pair<size_t, float>{1, 0.25f})) << "the last part goes round";
  EXPECT_TRUE(tw.window().needs_frame());
}

TEST_F(Sequence, StillModeDrawsTheEnd) {
  set_still_mode(true);
  parts = {Animation(100ms), Animation(200ms)};
  tw.render();
  // Comparing the whole list shows that the callback ran once, with the last part at its end, and
  // that the first part was not drawn.
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, float>>{{1, 1}}));
  EXPECT_FALSE(tw.window().needs_frame());
}

}  // namespace
}  // namespace gui
