/*
 * Checks timers, entity tasks, background work, easing curves and element animations, nearly all
 * without waiting for real time. The tests on virtual time install a dispatcher into their App
 * first, then queue work, which runs when the clock is advanced or run until parked. The animation
 * tests share a fixture whose root records the progress values it is given, so they render,
 * advance and compare. One test uses the real executor and has to pump Qt's event loop itself.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>

#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, TimersRunAtTheirTimeAndDroppedTasksDoNot) {
  App app;
  auto clock = testing::install_virtual_dispatcher(app);
  std::vector<std::string> log;
  Task t4 = app.timer(4s, [&](App&) { log.push_back("4s"); });
  Task t1 = app.timer(1s, [&](App&) { log.push_back("1s"); });
  Task dropped = app.timer(2s, [&](App&) { log.push_back("dropped"); });
  dropped.cancel();
  // One millisecond short of t4, so only the 1 s timer has run. The next millisecond lands on 4000
  // ms exactly, and a timer due at that instant runs.
  clock->advance(3999ms);
  EXPECT_EQ(log, std::vector<std::string>{"1s"});
  clock->advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"1s", "4s"}));
  // A timer set by a timer runs within the same advance when it falls due.
  app.timer(100ms,
            [&](App& a) {
              log.push_back("a");
              a.timer(100ms, [&](App&) { log.push_back("b"); }).detach();
            })
      .detach();
  // The inner timer falls due at 100 + 100 = 200 ms only if the clock stands at 100 ms while the
  // outer one runs; counted from the end of the advance it would be 350 ms and missed.
  clock->advance(250ms);
  EXPECT_EQ(log.back(), "b");
}

struct Target {
  int hits = 0;
};

TEST(VirtualClock, TaskForAnEntityIsDroppedWhenTheEntityIsGone) {
  App app;
  auto clock = testing::install_virtual_dispatcher(app);
  int ran = 0;
  auto alive = app.new_entity<Target>();
  Task keep;
  {
    // The strong handle ends at the closing brace, before any task has run. Detaching t keeps the
    // end of its own handle from being what stops the task.
    auto gone = app.new_entity<Target>();
    Task t = app.spawn_for(gone.downgrade(), [&](Target&, Context<Target>&) { ++ran; });
    t.detach();
    keep = app.spawn_for(alive.downgrade(), [&](Target& target, Context<Target>&) { ++target.hits; });
  }
  clock->run_until_parked();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(alive.read(app).hits, 1);
}

TEST(VirtualClock, BackgroundWorkByPriorityThenResultOnTheMainThread) {
  App app;
  auto clock = testing::install_virtual_dispatcher(app);
  std::vector<std::string> log;
  // Queued before the high one, so the order in the log shows priority winning over queue order.
  auto low = app.background_spawn<int>(
      Priority::Low, [] { return 1; }, [&](App&, int v) { log.push_back("low " + std::to_string(v)); });
  auto high = app.background_spawn<int>(
      Priority::High, [] { return 2; }, [&](App&, int v) { log.push_back("high " + std::to_string(v)); });
  clock->run_until_parked();
  EXPECT_EQ(log, (std::vector<std::string>{"high 2", "low 1"}));
}

TEST(RealExecutor, BackgroundResultArrivesOnTheEventLoop) {
  App app;
  std::atomic<bool> done{false};
  auto t = app.background_spawn<int>(
      Priority::Medium, [] { return 42; }, [&](App&, int v) { done = v == 42; });
  // Nothing moves this clock by hand, so the limit turns a result that never arrives into a
  // failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(done);
}

TEST(Easings, EndsAndShapes) {
  for (auto* f : {&linear, &ease_out_cubic, &ease_out_quint, &ease_in_out_cubic}) {
    EXPECT_FLOAT_EQ(f(0), 0);
    EXPECT_FLOAT_EQ(f(1), 1);
  }
  EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(ease_out_quint(0.5f), 1 - 1.f / 32);
  EXPECT_FLOAT_EQ(ease_in_out_cubic(0.25f), 0.0625f);
}

struct Animated : ::testing::Test {
  App app;
  std::shared_ptr<testing::VirtualDispatcher> clock = testing::install_virtual_dispatcher(app);
  testing::TestWindow tw{app, {100, 100}};
  std::vector<float> seen;
  std::string key = "fade";
  std::optional<Animation> animation;
  void SetUp() override {
    set_still_mode(false);
    // The root reads key and animation at each build, so a test can change them between two
    // renders.
    tw.window().set_root([this](Window&, App&) {
      return into_any(div().size_full().child(with_animation(
          div().size(10), ElementId(key), animation.value_or(Animation(230ms)), [this](Div d, float t) {
            seen.push_back(t);
            return d.opacity(t);
          })));
    });
  }
  void TearDown() override { set_still_mode(std::nullopt); }
  // Draws frames every 16 ms for as long as the window asks for them.
  int run_frames() {
    // The first render is not counted, only the 16 ms steps after it. The cap ends the loop for an
    // animation that never stops asking.
    int frames = 0;
    tw.render();
    while (tw.window().needs_frame() && frames < 1000) {
      clock->advance(16ms);
      tw.render();
      ++frames;
    }
    return frames;
  }
};

TEST_F(Animated, FramesOnlyWhileRunningThenTheEndState) {
  animation = Animation(230ms).with_easing(ease_out_cubic);
  const int frames = run_frames();
  // 14 steps reach 224 ms, still short of 230; the 15th reaches 240 and draws the end.
  EXPECT_EQ(frames, 15) << "230 ms at 16 ms a frame";
  ASSERT_GE(seen.size(), 3u);
  EXPECT_FLOAT_EQ(seen.front(), 0);
  EXPECT_FLOAT_EQ(seen.back(), 1);
  EXPECT_FLOAT_EQ(seen[1], ease_out_cubic(16.f / 230));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  seen.clear();
  clock->advance(1s);
  tw.render();
  EXPECT_EQ(seen, std::vector<float>{1}) << "finished animations stay at their end";
  EXPECT_FALSE(tw.window().needs_frame());
  // A new key starts over.
  key = "fade-2";
  seen.clear();
  tw.render();
  EXPECT_EQ(seen, std::vector<float>{0});
  EXPECT_TRUE(tw.window().needs_frame());
}

TEST_F(Animated, RepeatingAndCustomCurves) {
  animation = Animation(100ms).repeat().with_easing([](float t) { return t * t; });
  tw.render();
  // 150 ms into a 100 ms cycle wraps to t = 0.5, which the curve squares to 0.25.
  clock->advance(150ms);
  tw.render();
  EXPECT_FLOAT_EQ(seen.back(), 0.25f);
  EXPECT_TRUE(tw.window().needs_frame()) << "a repeating animation keeps asking";
}

TEST_F(Animated, StillModeShowsTheEndAtOnce) {
  set_still_mode(true);
  EXPECT_EQ(run_frames(), 0);
  EXPECT_EQ(seen, std::vector<float>{1});
}

TEST_F(Animated, OneThatIgnoresStillModePlaysAnyway) {
  set_still_mode(true);
  animation = Animation(230ms).ignore_still_mode();
  EXPECT_EQ(run_frames(), 15);
  EXPECT_FLOAT_EQ(seen.front(), 0);
  EXPECT_FLOAT_EQ(seen.back(), 1);
}

}  // namespace
}  // namespace gui
