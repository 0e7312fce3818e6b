// The favicon cache on a temporary data folder, with a fake site in place of the network and the test's own
// thread as the main thread.
#include "corvenzo/favicon/favicon.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvenzo/untrusted_media/untrusted_media.hpp"
#include "gui/entity.hpp"
#include "gui/executor.hpp"

namespace corvenzo::favicon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One first-in, first-out queue stands for main-thread, delayed and background work alike;
// whichever thread calls `pump_until` runs it all. Any thread may post.
class PumpDispatcher : public gui::Dispatcher {
 public:
  gui::Instant now() const override { return gui::Clock::now(); }
  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    ready_.notify_all();
  }
  // The delay is dropped: a timer runs as soon as the queue reaches it, so no test waits for real
  // time to pass.
  void post_main_after(gui::Duration, std::function<void()> fn) override { post_main(std::move(fn)); }
  void post_background(gui::Priority, std::function<void()> fn) override { post_main(std::move(fn)); }
  // `done` is checked before each task, so a condition that is already true runs nothing. The
  // deadline ends only the wait on an empty queue; a condition that turns true without a task
  // being posted is not noticed until the next one arrives.
  bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, give_up, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run outside the lock, because a task may post another one and the mutex is not recursive.
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

std::vector<uint8_t> icon() {
  untrusted_media::RgbaImage img{128, 128, std::vector<uint8_t>(128 * 128 * 4, 90)};
  return *untrusted_media::encode_png(img);
}

// Answers every lookup with `answer`; while `hold` is set each lookup waits for a release.
struct FakeSite {
  // Lookups count and wait under this mutex on other threads. Tests set `hold` and `answer`
  // directly only before `start()`; later changes to `hold` go through `set_hold`.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> calls;
  int running = 0;
  int releases = 0;
  bool hold = false;
  std::optional<std::vector<uint8_t>> answer = icon();

  FetchFn fn() {
    return [this](std::string_view d, const std::vector<std::string>&, const Lookup&) {
      std::unique_lock lock(mutex);
      ++calls[std::string(d)];
      ++running;
      changed.notify_all();
      // Releases are credits that stay until used, so `release(1)` works even when it comes before
      // the lookup has reached this wait. A credit is spent only while `hold` is set.
      changed.wait(lock, [this] { return !hold || releases > 0; });
      if (hold) --releases;
      --running;
      return answer;
    };
  }
  void set_hold(bool value) {
    std::lock_guard lock(mutex);
    hold = value;
    changed.notify_all();
  }
  void release(int n) {
    std::lock_guard lock(mutex);
    releases += n;
    changed.notify_all();
  }
  int total() {
    std::lock_guard lock(mutex);
    int n = 0;
    for (auto& [d, c] : calls)
      n += c;
    return n;
  }
  // Waits for exactly `n` lookups inside the site, held ones included. A lookup notifies when it
  // starts, not when it ends, so this suits waiting for starts.
  bool wait_running(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return running == n; });
  }
};

struct CacheTest : ::testing::Test {
  // The process id and the test's name keep tests that run at the same time out of each other's
  // folder.
  fs::path data =
      fs::temp_directory_path() / ("favicon-cache-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<PumpDispatcher> dispatcher = std::make_shared<PumpDispatcher>();
  std::unique_ptr<gui::App> app = std::make_unique<gui::App>();
  FakeSite site;
  // Seconds. The hook in `start()` reads this member at each call, so assigning to it moves the
  // cache's clock.
  int64_t now = 1'800'000'000;

  CacheTest() {
    ::unsetenv("CORVENZO_OFFLINE");
    fs::remove_all(data);
    app->set_dispatcher(dispatcher);
  }
  ~CacheTest() override {
    // A test can end early on a failed ASSERT with lookups still held; the credits let them
    // finish.
    site.release(100);
    fs::remove_all(data);
  }
  // Calling this again with a new `App` over the same folder plays a restart: only what is on disk
  // carries over.
  void start(bool demo = false, bool network = false) {
    init(data, demo, network, *app, Hooks{site.fn(), [this] { return now; }, 20s});
  }
  const Favicons& cache() { return app->global<Favicons>(); }
  // True once no lookup is pending, whether it brought an icon or a miss; at once if none was.
  bool settle() {
    return dispatcher->pump_until([&] { return cache().pending.empty(); });
  }
};

TEST_F(CacheTest, OneEntryPerNormalisedDomainAndOnlyValidOnes) {
  start();
  // Trimming, lower-casing and dropping the final dot turn " Example.COM. " into "example.com";
  // "bad" and "x.test" are left out.
  set_trusted({" Example.COM. ", "bad", "x.test"}, *app);
  EXPECT_EQ(cache().trusted, (std::set<std::string>{"example.com"}));
  // The first draw has no icon to show and starts the lookup; the draws after `settle()` find it
  // under either spelling.
  EXPECT_FALSE(image("EXAMPLE.com.", *app));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(image("example.com", *app));
  EXPECT_TRUE(image("  Example.Com ", *app));
  EXPECT_EQ(site.total(), 1);
  EXPECT_TRUE(fs::exists(data / "Favicons" / "example.com.png"));
  // A subdomain shows its trusted parent's icon; a domain that merely begins with it gets nothing.
  EXPECT_TRUE(image("news.example.com", *app));
  EXPECT_FALSE(image("example.com.evil.org", *app));
  EXPECT_EQ(site.total(), 1);
  EXPECT_FALSE(image("printer.local", *app));
}

TEST_F(CacheTest, StartRemovesWhatAKilledWriterLeft) {
  // The temporary file's name carries its writer's process id. A child that has exited and been
  // reaped gives an id that belongs to no running process, and `_exit` keeps it from running the
  // test program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  fs::create_directories(data / "Favicons");
  const fs::path stale = data / "Favicons" / ("example.com.png.tmp-" + std::to_string(child) + "-0");
  std::ofstream(stale) << "torn";
  std::ofstream(data / "Favicons" / "example.com.png") << "old";
  start();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(data / "Favicons" / "example.com.png"));
}

TEST_F(CacheTest, AFifthLookupWaitsForOneOfFour) {
  site.hold = true;
  start();
  set_trusted({"a.com", "b.com", "c.com", "d.com", "e.com"}, *app);
  for (const char* d : {"a.com", "b.com", "c.com", "d.com", "e.com"})
    EXPECT_FALSE(image(d, *app));
  ASSERT_TRUE(site.wait_running(4));
  EXPECT_EQ(cache().pending.size(), 4u);
  // `pending` holds only lookups under way; the fifth domain waits in `queue`. One release takes
  // `pending` from 4 to 3, and e.com then fills it to 4 again.
  EXPECT_EQ(cache().queue, std::deque<std::string>{"e.com"});
  site.release(1);
  ASSERT_TRUE(dispatcher->pump_until([&] { return cache().queue.empty(); }));
  EXPECT_EQ(cache().pending.size(), 4u);
  EXPECT_TRUE(cache().pending.contains("e.com"));
  site.release(4);
  ASSERT_TRUE(settle());
  EXPECT_EQ(site.total(), 5);
}

TEST_F(CacheTest, MissesLastSevenDaysAcrossRestarts) {
  site.answer.reset();
  start();
  set_trusted({"gone.org"}, *app);
  EXPECT_FALSE(image("gone.org", *app));
  ASSERT_TRUE(settle());
  EXPECT_EQ(cache().misses.at("gone.org"), now);
  EXPECT_FALSE(image("gone.org", *app));
  EXPECT_EQ(site.total(), 1);
  // Seven days are 7 x 86'400 = 604'800 seconds. One second less and the stored miss still holds,
  // so the total stays 1; at exactly 604'800 the site is asked again and it becomes 2.
  for (int64_t later : {int64_t{604'799}, int64_t{604'800}}) {
    SCOPED_TRACE(later);
    app = std::make_unique<gui::App>();
    app->set_dispatcher(dispatcher);
    const int64_t t0 = 1'800'000'000;
    now = t0 + later;
    start();
    set_trusted({"gone.org"}, *app);
    EXPECT_FALSE(image("gone.org", *app));
    ASSERT_TRUE(settle());
    EXPECT_EQ(site.total(), later < 604'800 ? 1 : 2);
  }
  now = 1'800'000'000;
  // A miss from the future is dropped at start, and a file that is not all integers counts as empty.
  std::ofstream(data / "Favicons" / "misses.json") << R"({"gone.org":1900000000,"b.org":1799999999})";
  app = std::make_unique<gui::App>();
  app->set_dispatcher(dispatcher);
  start();
  // b.org's miss is one second older than the clock and stays; gone.org's lies 100'000'000 seconds
  // ahead.
  EXPECT_EQ(cache().misses, (Misses{{"b.org", 1'799'999'999}}));
  std::ofstream(data / "Favicons" / "misses.json") << R"({"b.org":1799999999,"c.org":true})";
  app = std::make_unique<gui::App>();
  app->set_dispatcher(dispatcher);
  start();
  EXPECT_TRUE(cache().misses.empty());
}

TEST_F(CacheTest, OfflineAndDemoShowCachedFilesButLookNothingUp) {
  fs::create_directories(data / "Favicons");
  std::vector<uint8_t> png = icon();
  std::ofstream(data / "Favicons" / "cached.com.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Mode 0 is the demo, mode 1 sets the variable to "1", and mode 2 sets it to "yes", which does
  // not count as offline. Mode 2 comes last because its lookup adds to the shared total and stores
  // an icon for other.com.
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    app = std::make_unique<gui::App>();
    app->set_dispatcher(dispatcher);
    if (mode == 1) ::setenv("CORVENZO_OFFLINE", "1", 1);
    if (mode == 2) ::setenv("CORVENZO_OFFLINE", "yes", 1);
    start(/*demo=*/mode == 0, /*network=*/true);
    EXPECT_TRUE(image("cached.com", *app));
    EXPECT_FALSE(image("other.com", *app));
    ASSERT_TRUE(settle());
    EXPECT_EQ(site.total(), mode == 2 ? 1 : 0);
    ::unsetenv("CORVENZO_OFFLINE");
  }
  // Bytes that are no PNG show the initials.
  std::ofstream(data / "Favicons" / "broken.com.png") << "not a png";
  EXPECT_FALSE(image("broken.com", *app));
}

TEST_F(CacheTest, AskCancelsUntrustedLookupsWithoutAMissOrAFile) {
  site.hold = true;
  start(/*demo=*/false, /*network=*/true);
  set_trusted({"friend.com"}, *app);
  EXPECT_FALSE(image("stranger.org", *app));
  EXPECT_FALSE(image("friend.com", *app));
  ASSERT_TRUE(site.wait_running(2));
  // Both lookups are already inside the site, so both still get an icon; only the trusted domain's
  // may be kept.
  set_network_allowed(false, *app);
  site.release(2);
  ASSERT_TRUE(settle());
  // A miss would keep stranger.org from being looked up for seven days although the site never
  // failed to answer.
  EXPECT_TRUE(cache().misses.empty());
  EXPECT_FALSE(fs::exists(data / "Favicons" / "stranger.org.png"));
  EXPECT_TRUE(fs::exists(data / "Favicons" / "friend.com.png"));
  EXPECT_FALSE(image("stranger.org", *app));
  EXPECT_EQ(site.total(), 2);
}

TEST_F(CacheTest, ClearAllDuringALookup) {
  site.hold = true;
  start();
  set_trusted({"a.com", "b.com"}, *app);
  EXPECT_FALSE(image("a.com", *app));
  site.release(1);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(image("a.com", *app));
  EXPECT_FALSE(image("b.com", *app));
  ASSERT_TRUE(site.wait_running(1));
  // a.com is stored and b.com is still being looked up: the first file must go, and the late
  // answer must not write a new one.
  clear_all(*app);
  site.release(1);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::is_empty(data / "Favicons"));
  // The next draws look both up again.
  site.set_hold(false);
  EXPECT_FALSE(image("a.com", *app));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(image("a.com", *app));
  // a.com, b.com, then a.com again after the clearing.
  EXPECT_EQ(site.total(), 3);
}

}  // namespace
}  // namespace corvenzo::favicon
