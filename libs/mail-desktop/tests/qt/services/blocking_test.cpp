/*
 * Checks that blocking work runs on a thread of its own and that its result comes back through a
 * dispatcher on the main thread. The dispatcher here only queues what is posted, and the test's
 * thread runs it inside pump_until, so each test decides when a callback may run. A result arrives
 * as a filled optional, while work that throws or a thread that can't start gives an empty one.
 * Promises hold the worker back or report its progress, which fixes the order of events without
 * sleeping.
 */
#include "corvenzo/services/blocking.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui/entity.hpp"

namespace {

namespace services = corvenzo::services;
using namespace std::chrono_literals;

// The test's own thread is the main thread: it runs what is posted to it when it pumps.
class PumpDispatcher : public gui::Dispatcher {
 public:
  gui::Instant now() const override { return gui::Clock::now(); }
  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    ready_.notify_all();
  }
  // Delay and priority are ignored: timers and background tasks also go to the one queue and run
  // on the test's thread.
  void post_main_after(gui::Duration, std::function<void()> fn) override { post_main(std::move(fn)); }
  void post_background(gui::Priority, std::function<void()> fn) override { post_main(std::move(fn)); }

  // Runs posted tasks until `done` holds; false when it still does not after a generous bound (a hang).
  bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The bound covers the wait for a task, not a task that is already running.
        if (!ready_.wait_until(lock, give_up, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs after the lock is released, because a task may post another one and the mutex can't
      // be locked twice by the same thread.
      task();
    }
    return true;
  }
  size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

TEST(Blocking, ValueReachesTheMainThread) {
  auto dispatcher = std::make_shared<PumpDispatcher>();
  const auto main_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  // The outer optional tells whether the callback ran, the inner one is what it was given: empty
  // would mean that the work was cancelled.
  std::optional<std::optional<std::string>> got;
  std::thread::id callback_thread;
  services::blocking("corvenzo-test", [&] {
    work_thread = std::this_thread::get_id();
    return std::string("staged");
  }).then(dispatcher, [&](std::optional<std::string> value) {
    callback_thread = std::this_thread::get_id();
    got = std::move(value);
  });
  ASSERT_TRUE(dispatcher->pump_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, std::optional<std::string>("staged"));
  EXPECT_EQ(callback_thread, main_thread);
  EXPECT_NE(work_thread, main_thread);
}

TEST(Blocking, AwaitedThroughTheApplicationsDispatcher) {
  auto dispatcher = std::make_shared<PumpDispatcher>();
  gui::App app;
  app.set_dispatcher(dispatcher);
  std::optional<int> got;
  services::blocking("corvenzo-test", [] { return 42; }).then(app, [&](std::optional<int> v) {
    // An empty result becomes -1, so a cancellation fails the comparison at once instead of
    // keeping the pump waiting for 20 s.
    got = v.value_or(-1);
  });
  ASSERT_TRUE(dispatcher->pump_until([&] { return got.has_value(); }));
  EXPECT_EQ(got, 42);
}

TEST(Blocking, AwaitingAfterTheWorkEndedStillDeliversOnTheMainThread) {
  auto dispatcher = std::make_shared<PumpDispatcher>();
  std::promise<void> finished;
  auto pending = services::blocking("corvenzo-test", [&] {
    finished.set_value();
    return 7;
  });
  finished.get_future().wait();
  // Wait for the hand-over itself, so that the value is there before anyone awaits it.
  while (!pending.is_finished())
    std::this_thread::yield();
  // Finished and closed are different: a value is waiting in the handle, so it can still be
  // awaited.
  EXPECT_FALSE(pending.is_closed());
  std::optional<int> got;
  bool called = false;
  std::move(pending).then(dispatcher, [&](std::optional<int> v) {
    called = true;
    got = v;
  });
  EXPECT_FALSE(called);  // never within then itself
  ASSERT_TRUE(dispatcher->pump_until([&] { return called; }));
  EXPECT_EQ(got, 7);
}

TEST(Blocking, DroppedHandleDiscardsTheValue) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> value_destroyed;
  std::atomic<bool> work_ran{false};
  {
    auto pending = services::blocking("corvenzo-test", [&, released] {
      released.wait();
      work_ran = true;
      // The deleter reports the moment the value is destroyed, which is the only trace left of a
      // result nobody receives.
      return std::shared_ptr<int>(new int(1), [&](int* p) {
        delete p;
        value_destroyed.set_value();
      });
    });
  }  // dropped before the work ends
  // The work is let go only after the handle is gone, so the drop surely comes first.
  release.set_value();
  // The work goes on; its value is destroyed when it finishes.
  ASSERT_EQ(value_destroyed.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(work_ran);
}

TEST(Blocking, ThrowingWorkIsTheCancellation) {
  auto dispatcher = std::make_shared<PumpDispatcher>();
  bool called = false;
  // Starts with a value, so an empty optional at the end must have been delivered by the callback.
  std::optional<int> got = 0;
  services::blocking("corvenzo-test", []() -> int {
    throw std::runtime_error("disk on fire");
  }).then(dispatcher, [&](std::optional<int> v) {
    called = true;
    got = v;
  });
  ASSERT_TRUE(dispatcher->pump_until([&] { return called; }));
  EXPECT_EQ(got, std::nullopt);
}

TEST(Blocking, ThreadThatCannotStartClosesTheHandle) {
  auto dispatcher = std::make_shared<PumpDispatcher>();
  bool work_ran = false;
  // A starter can fail in two ways, by returning an error or by throwing std::system_error as
  // std::thread does. Both must end the same.
  const services::ThreadStarter refuses = [](std::string, std::function<void()>) -> base::Result<void> {
    return base::fail("no threads left");
  };
  const services::ThreadStarter throws = [](std::string, std::function<void()>) -> base::Result<void> {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  for (const auto* starter : {&refuses, &throws}) {
    auto pending = services::blocking(
        "corvenzo-test",
        [&] {
          work_ran = true;
          return 1;
        },
        *starter);
    // Closed as soon as blocking returns: no worker exists that could close it later.
    EXPECT_TRUE(pending.is_closed());
    bool called = false;
    std::optional<int> got = 0;
    std::move(pending).then(dispatcher, [&](std::optional<int> v) {
      called = true;
      got = v;
    });
    ASSERT_TRUE(dispatcher->pump_until([&] { return called; }));
    EXPECT_EQ(got, std::nullopt);
  }
  EXPECT_FALSE(work_ran);
}

TEST(Blocking, NothingIsDeliveredOnceTheDispatcherIsGone) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> finished;
  bool called = false;
  {
    // The end of this block drops the test's reference to the dispatcher while the work is still
    // waiting for `release`.
    auto dispatcher = std::make_shared<PumpDispatcher>();
    services::blocking("corvenzo-test", [released, &finished] {
      released.wait();
      // The value's destructor tells the test the hand-over is over.
      struct Signal {
        std::promise<void>* promise;
        ~Signal() {
          if (promise) promise->set_value();
        }
        explicit Signal(std::promise<void>* to_set) : promise(to_set) {}
        // The moved-from object gives up the promise, so only the last owner signals. Setting the
        // same promise twice would throw.
        Signal(Signal&& o) noexcept : promise(std::exchange(o.promise, nullptr)) {}
      };
      return std::make_shared<Signal>(&finished);
    }).then(dispatcher, [&](auto) { called = true; });
  }
  release.set_value();
  // This wait also keeps `finished` alive until the worker has used it.
  ASSERT_EQ(finished.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(called);
}

}  // namespace
