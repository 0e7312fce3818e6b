// The inbox watcher's loop on a scripted transport, with a virtual monotonic clock and counted sleeps.

#include "corvenzo/access/watcher.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvenzo::access {
namespace {

using namespace std::chrono_literals;

// Each watch lasts the next scripted length on the virtual clock, then fails; past the script it returns
// without error. Every sleep moves the clock one second and is counted against the watch before it.
struct ScriptedWatch : transport::DesktopTransport {
  // The script: one length for each watch that is to fail.
  std::vector<std::chrono::nanoseconds> lengths;
  // Counts the failed watches and is also the index of the next length; the final watch without
  // error is not counted.
  size_t watches = 0;
  int changes_per_watch = 0;
  std::chrono::steady_clock::time_point clock{};
  std::vector<uint64_t> pauses;  // the sleeps after each failed watch
  // Runs after the sleep has been counted, so a test that reads pauses.back() sees the current
  // sleep included.
  std::function<void()> on_sleep;

  base::Result<void> watch_inbox(const transport::Store&, const std::string& account_id,
                                 const std::shared_ptr<std::atomic<bool>>&,
                                 const std::function<void()>& on_change) override {
    EXPECT_EQ(account_id, "uno");
    // The changes are reported before the script is looked at, so even a watch that ends without
    // error sends its notices.
    for (int i = 0; i < changes_per_watch; ++i)
      on_change();
    if (watches == lengths.size()) return {};
    clock += lengths[watches++];
    // Opens the counter for the pause after this failure. It stays 0 when the loop ends without
    // sleeping.
    pauses.push_back(0);
    return base::fail(base::Error("connessione chiusa"));
  }
  WatcherTiming timing() {
    // Both functions work on this object, so it has to outlive the loop. One sleep is one second,
    // which makes the number of sleeps equal to the pause in seconds.
    return {[this] { return clock; },
            [this] {
              ++pauses.back();
              clock += 1s;
              if (on_sleep) on_sleep();
            }};
  }
};

class WatcherLoop : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedWatch> transport = std::make_shared<ScriptedWatch>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<services::Channel<std::string>> channel =
      std::make_shared<services::Channel<std::string>>();

  // Runs the loop on the test's own thread and returns when it ends, so each script must lead to
  // an end: by running out, by the stop flag or by a closed channel.
  void run() {
    watch_loop("uno", stop, transport, nullptr, services::Sender<std::string>{channel}, transport->timing());
  }
};

TEST_F(WatcherLoop, PausesGrowFromTenToFiveMinutesAndALongWatchPausesFiveSeconds) {
  struct Case {
    std::string what;
    std::vector<std::chrono::nanoseconds> lengths;
    std::vector<uint64_t> pauses;
  };
  // Quick failures double the pause from 10 s: 160 would become 320 and is cut to 300. Only a
  // watch longer than 60 s gives 5 s, and the next quick failure then starts at 10 again.
  const std::vector<Case> cases = {
      {"quick failures", std::vector<std::chrono::nanoseconds>(8, 1s), {10, 20, 40, 80, 160, 300, 300, 300}},
      {"61 s", {61s}, {5}},
      {"exactly 60 s is quick", {60s}, {10}},
      {"just over 60 s", {60s + 1ns}, {5}},
      {"a long watch starts the doubling again", {1s, 1s, 1s, 61s, 1s}, {10, 20, 40, 5, 10}},
  };
  for (const auto& c : cases) {
    // A fresh transport for each case, since the counts and the position in the script would
    // otherwise carry over.
    transport = std::make_shared<ScriptedWatch>();
    transport->lengths = c.lengths;
    run();
    EXPECT_EQ(transport->pauses, c.pauses) << c.what;
    EXPECT_EQ(transport->watches, c.lengths.size()) << c.what;
  }
}

TEST_F(WatcherLoop, AnUnmeasurableWatchCountsAsQuick) {
  // The second argument is the previous counter: 5 doubles to 10, and 300 stays at the cap. A long
  // watch sets the counter back to 5, whatever it was.
  EXPECT_EQ(pause_after(std::nullopt, 5).seconds, 10u);
  EXPECT_EQ(pause_after(std::nullopt, 300).seconds, 300u);
  EXPECT_EQ(pause_after(61s, 300).counter, 5u);
}

TEST_F(WatcherLoop, AStopDuringTheLongestPauseEndsWithinOneSleep) {
  transport->lengths = std::vector<std::chrono::nanoseconds>(7, 1s);
  // The sixth quick failure is the first with a 300 s pause (10, 20, 40, 80, 160, 300). Stopping
  // at its third sleep has to leave the count at 3 and the seventh watch unstarted.
  transport->on_sleep = [&] {
    if (transport->watches == 6 && transport->pauses.back() == 3) stop->store(true);
  };
  run();
  EXPECT_EQ(transport->watches, 6u);
  EXPECT_EQ(transport->pauses.back(), 3u);
}

TEST_F(WatcherLoop, ChangesReachTheChannelAndAClosedChannelEndsTheLoopAtTheNextFailure) {
  transport->lengths = {1s, 1s, 1s};
  transport->changes_per_watch = 2;
  int wakes = 0;
  channel->set_waker([&] { ++wakes; });
  // Closes at the tenth and last sleep of the first pause. The second watch therefore still
  // starts, its two notices are refused, and the loop ends at its failure.
  transport->on_sleep = [&] {
    if (transport->pauses.back() == 10) channel->close();
  };
  run();
  EXPECT_EQ(wakes, 2) << "the notices of the second watch fail quietly";
  EXPECT_EQ(transport->watches, 2u);
  EXPECT_EQ(transport->pauses, (std::vector<uint64_t>{10, 0})) << "no pause after the second failure";
  EXPECT_FALSE(channel->try_receive());
}

TEST_F(WatcherLoop, ASetFlagStartsNoWatchAndAWatchWithoutErrorEndsTheLoop) {
  stop->store(true);
  run();
  EXPECT_EQ(transport->watches, 0u);
  EXPECT_TRUE(transport->pauses.empty());
  stop->store(false);
  // The script is empty, so the one watch reports a change and returns without error: exactly one
  // notice arrives and no second watch follows.
  transport->changes_per_watch = 1;
  run();
  EXPECT_EQ(channel->try_receive(), "uno");
  EXPECT_FALSE(channel->try_receive());
}

TEST(Channel, SendsFailOnceClosedAndAnEmptySenderIsClosed) {
  auto channel = std::make_shared<services::Channel<int>>();
  services::Sender<int> sender{channel};
  EXPECT_TRUE(sender.send(1));
  EXPECT_FALSE(sender.closed());
  channel->close();
  EXPECT_FALSE(sender.send(2));
  EXPECT_FALSE(channel->try_receive()) << "closing drops what waits";
  // A sender built without a channel behaves like one whose channel was closed, so callers need no
  // separate check for it.
  EXPECT_TRUE(services::Sender<int>{}.closed());
  EXPECT_FALSE(services::Sender<int>{}.send(3));
}

}  // namespace
}  // namespace corvenzo::access
