/*
 * Parses a small document through `Document::parse_in_background` on the real Qt dispatcher and
 * checks which threads do the work. A wrapping dispatcher notes the thread of each background
 * task, while the test runs the Qt event loop by hand until the result arrives. The recorded ids
 * are then compared with the test's own thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "corvenzo/html/document.hpp"
#include "gui/entity.hpp"
#include "gui/executor.hpp"

namespace corvenzo::html {
namespace {

// The real executors, noting the threads that background work runs on.
class WatchedDispatcher : public gui::Dispatcher {
 public:
  gui::Instant now() const override { return inner_->now(); }
  void post_main(std::function<void()> fn) override { inner_->post_main(std::move(fn)); }
  void post_main_after(gui::Duration d, std::function<void()> fn) override {
    inner_->post_main_after(d, std::move(fn));
  }
  void post_background(gui::Priority p, std::function<void()> fn) override {
    // The id is taken inside the posted task, since the thread that posts is not the one that runs
    // it. The lock is released before `fn` so that parsing never holds it.
    inner_->post_background(p, [this, fn = std::move(fn)] {
      {
        std::lock_guard lock(mutex_);
        background_threads_.push_back(std::this_thread::get_id());
      }
      fn();
    });
  }
  // Returns a copy, so the caller can read it without the lock while workers go on recording.
  std::vector<std::thread::id> background_threads() {
    std::lock_guard lock(mutex_);
    return background_threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> background_threads_;
  // Last, so its workers are joined before what they record into goes.
  std::shared_ptr<gui::Dispatcher> inner_ = gui::make_qt_dispatcher();
};

TEST(DocumentInBackground, ParsesOffTheMainThreadAndDeliversOnIt) {
  gui::App app;
  auto dispatcher = std::make_shared<WatchedDispatcher>();
  app.set_dispatcher(dispatcher);
  const auto main_thread = std::this_thread::get_id();
  const std::string html = "<style>p{color:#00ff00}</style><p>hello</p>";
  std::optional<Document> got;
  std::thread::id delivered_on;
  auto task = Document::parse_in_background(app, html, {}, [&](gui::App&, Document d) {
    delivered_on = std::this_thread::get_id();
    got = std::move(d);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Delivery is posted to this thread's event loop, which nothing else runs here; without
  // `processEvents` the callback would never be called. The deadline turns a lost delivery into a
  // failure instead of a hang.
  while (!got && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(got);
  EXPECT_EQ(delivered_on, main_thread);
  const auto threads = dispatcher->background_threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], main_thread);
  EXPECT_EQ(got->hash(), hash_of(html));
  // The style element makes no block of its own, so the paragraph is the only one.
  ASSERT_EQ(got->blocks().size(), 1u);
  EXPECT_EQ(got->blocks()[0].block.para()->inlines[0].text()->text, "hello");
}

}  // namespace
}  // namespace corvenzo::html
