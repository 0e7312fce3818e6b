#include "gui/executor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

namespace gui {
namespace {

// The background workers' state lives apart from the dispatcher and each worker holds it: the last owner of
// the dispatcher may be a task running on a worker, and that worker must still find its queues once the
// dispatcher is gone.
struct WorkerPool {
  explicit WorkerPool(unsigned threads) : thread_count(threads == 0 ? 1 : threads) {}
  unsigned thread_count;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queues[3];
  std::vector<std::thread> workers;
  bool stopping = false;

  bool has_work() const {
    for (const auto& q : queues)
      if (!q.empty()) return true;
    return false;
  }

  static void work(const std::shared_ptr<WorkerPool>& pool) {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(pool->mutex);
        pool->cv.wait(lock, [&] { return pool->stopping || pool->has_work(); });
        if (pool->stopping) return;
        for (auto& q : pool->queues)
          if (!q.empty()) {
            fn = std::move(q.front());
            q.pop_front();
            break;
          }
      }
      fn();
    }
  }
};

class QtDispatcher : public Dispatcher {
 public:
  explicit QtDispatcher(unsigned threads) : pool_(std::make_shared<WorkerPool>(threads)) {
    context_ = std::make_unique<QObject>();
  }
  ~QtDispatcher() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(pool_->mutex);
      pool_->stopping = true;
      workers.swap(pool_->workers);
    }
    pool_->cv.notify_all();
    for (auto& t : workers) {
      // A worker whose task dropped the last owner cannot wait for itself; it ends on its own.
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else {
        t.join();
      }
    }
    // Destroying the context object drops main-thread work still queued for it.
    context_.reset();
  }

  Instant now() const override { return Clock::now(); }

  void post_main(std::function<void()> fn) override {
    QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
  }

  void post_main_after(Duration delay, std::function<void()> fn) override {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    QTimer::singleShot(std::chrono::milliseconds(ms < 0 ? 0 : ms), context_.get(), std::move(fn));
  }

  void post_background(Priority priority, std::function<void()> fn) override {
    {
      std::lock_guard lock(pool_->mutex);
      if (pool_->stopping) return;
      pool_->queues[static_cast<size_t>(priority)].push_back(std::move(fn));
      if (pool_->workers.size() < pool_->thread_count)
        pool_->workers.emplace_back([pool = pool_] { WorkerPool::work(pool); });
    }
    pool_->cv.notify_one();
  }

 private:
  std::shared_ptr<WorkerPool> pool_;
  std::unique_ptr<QObject> context_;
};

}  // namespace

std::shared_ptr<Dispatcher> make_qt_dispatcher(unsigned background_threads) {
  return std::make_shared<QtDispatcher>(background_threads);
}

}  // namespace gui
