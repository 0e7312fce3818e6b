// The sidebar's counter text and the sync control's motion, frame by frame on instants the test chooses.
#include "corvenzo/views/sidebar/motion.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvenzo::views::sidebar {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;

const MotionInstant kStart = MotionInstant{} + 1000s;

TEST(CountLabel, PlainUpTo999ThenCapped) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {999, "999"}, {1000, "999+"}, {123456, "999+"}};
  for (const auto& [count, text] : cases)
    EXPECT_EQ(count_label(count), text) << count;
}

// A synchronisation of `length` run through update: started, then ended. What the settle that follows says.
SyncMotion after_sync(MotionDuration length) {
  SyncMotion m;
  m = m.update(true, kStart, false);
  return m.update(false, kStart + length, false);
}

TEST(SyncMotion, SettlesOnToAWholeTurnAtTheSpinsPace) {
  const struct {
    std::chrono::milliseconds length;
    float from, to;
    microseconds duration;
  } cases[] = {
      // One and a half turns: half a turn to go at 1.8 times the pace.
      {1350ms, 0.5f, 1, 810'000us},
      // Inside the eased first turn: t = 1/3 gives 2/9 - 1/27; the computed 1.32 s is clamped.
      {300ms, 0.185185f, 1, 1'100'000us},
      // 0.8 of the second turn, past 0.7: on to two turns; 1.944 s clamped.
      {1620ms, 0.8f, 2, 1'100'000us},
      // At once: the settle from 0 is the longest, clamped too.
      {0ms, 0, 1, 1'100'000us},
  };
  for (const auto& c : cases) {
    const SyncMotion m = after_sync(c.length);
    EXPECT_FALSE(m.spinning()) << c.length.count();
    EXPECT_NEAR(m.settle_from, c.from, 1e-4) << c.length.count();
    EXPECT_EQ(m.settle_to, c.to) << c.length.count();
    EXPECT_NEAR(duration_cast<microseconds>(m.settle_duration).count(), c.duration.count(), 2)
        << c.length.count();
    EXPECT_EQ(m.settle_started, kStart + c.length);
    EXPECT_TRUE(m.shown) << "shown while it settles";
  }
}

TEST(SyncMotion, ExactlySevenTenthsStillSettlesToOneTurnInTheShortestSettle) {
  const Settle at = settle_for(0.7f);
  EXPECT_EQ(at.to, 1);
  EXPECT_NEAR(duration_cast<microseconds>(at.duration).count(), 486'000, 1);
  EXPECT_EQ(settle_for(0.7001f).to, 2);
  // The shortest settle that occurs: every other stop takes longer.
  for (int i = 0; i < 100; ++i)
    if (i != 70) {
      EXPECT_GT(settle_for(static_cast<float>(i) / 100).duration, at.duration) << i;
    }
}

TEST(SyncMotion, AnglesOfTheFirstTurnAndTheSettle) {
  EXPECT_EQ(eased_first_turn(0), 0);
  EXPECT_EQ(eased_first_turn(1), 1);
  EXPECT_FLOAT_EQ(eased_first_turn(0.5f), 0.375f);
  EXPECT_EQ(settle_angle(0.5f, 1, 0), 0.5f);
  EXPECT_EQ(settle_angle(0.5f, 1, 1), 1);
  EXPECT_FLOAT_EQ(settle_angle(0.8f, 2, 0.5f), 0.8f + 0.75f * 1.2f);
  // A clock that went backwards counts as no time spun.
  EXPECT_EQ(stop_position(-5s), 0);
}

TEST(SyncMotion, ASyncStartingDuringASettleSpinsAgainAtOnce) {
  SyncMotion m = after_sync(1350ms);
  ASSERT_TRUE(m.settling(kStart + 1400ms));
  m = m.update(true, kStart + 1400ms, false);
  EXPECT_EQ(m.spin_started, kStart + 1400ms);
  EXPECT_FALSE(m.settle_started) << "the settle is over";
  EXPECT_TRUE(m.shown);
}

TEST(SyncMotion, HoverShowsLeavingHidesTheSettleKeepsItShown) {
  SyncMotion m;
  m = m.update(false, kStart, false);
  EXPECT_FALSE(m.shown);
  EXPECT_FALSE(m.shown_at || m.hidden_at) << "nothing changed";

  m = m.update(false, kStart + 1s, true);
  EXPECT_TRUE(m.shown);
  EXPECT_EQ(m.shown_at, kStart + 1s);
  EXPECT_TRUE(m.just_shown(kStart + 1s + 279ms));
  EXPECT_FALSE(m.just_shown(kStart + 1s + 280ms));

  m = m.update(false, kStart + 2s, false);
  EXPECT_FALSE(m.shown);
  EXPECT_EQ(m.hidden_at, kStart + 2s);
  EXPECT_TRUE(m.just_hidden(kStart + 2s + 100ms));
  EXPECT_TRUE(m.just_hidden(kStart + 1s)) << "a stamp later than now counts as recent";

  // A sync while not hovered shows it; the pointer away, it stays through the settle, then goes.
  m = m.update(true, kStart + 3s, false);
  EXPECT_TRUE(m.shown);
  EXPECT_EQ(m.shown_at, kStart + 3s);
  m = m.update(false, kStart + 3s + 1350ms, false);
  EXPECT_TRUE(m.shown);
  m = m.update(false, kStart + 3s + 1350ms + 800ms, false);
  EXPECT_TRUE(m.shown) << "0.81 s of settle not over yet";
  m = m.update(false, kStart + 3s + 1350ms + 810ms, false);
  EXPECT_FALSE(m.shown);
  EXPECT_EQ(m.hidden_at, kStart + 3s + 1350ms + 810ms);
}

}  // namespace
}  // namespace corvenzo::views::sidebar
