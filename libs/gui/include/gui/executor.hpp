#pragma once
// Executors and time.
//
// Everything the framework schedules goes through a Dispatcher: tasks for the main thread, timers, work for
// background threads with a priority, and the clock that animations and click counting read. The real one
// runs on Qt's event loop and a small thread pool; tests install testing::VirtualDispatcher, whose time
// moves only when the test advances it and which runs due timers, tasks and background work in order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace gui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = std::chrono::nanoseconds;

enum class Priority : unsigned char { High, Medium, Low };

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual Instant now() const = 0;
  // Runs fn on the main thread soon; callable from any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  // Runs fn on the main thread once delay has passed; called on the main thread.
  virtual void post_main_after(Duration delay, std::function<void()> fn) = 0;
  virtual void post_background(Priority priority, std::function<void()> fn) = 0;
};

// A scheduled piece of work that is cancelled when its Task is dropped, unless it was detached.
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      cancel();
      cancelled_ = std::move(o.cancelled_);
    }
    return *this;
  }
  ~Task() { cancel(); }
  void detach() { cancelled_.reset(); }
  void cancel() {
    if (cancelled_) std::exchange(cancelled_, nullptr)->store(true);
  }
  bool is_pending() const { return cancelled_ != nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The real dispatcher: Qt's event loop for the main thread and timers, worker threads for the rest.
// Its destructor stops and joins the workers; queued main-thread work of a destroyed dispatcher is dropped.
std::shared_ptr<Dispatcher> make_qt_dispatcher(unsigned background_threads = 2);

}  // namespace gui
