#pragma once
// Blocking work (disk, network, child processes) on a new thread of its own (start_thread, threads.hpp), so
// that the main thread never waits on it. Each call starts one detached thread; there is no pool.
//
//   services::blocking("corvenzo-stage", [path] { return stage(path); })
//       .then(app, [weak](std::optional<Result<Staged>> staged) { ... });   // on the main thread
//
// The handle is the receiving end of a one-shot channel. Awaiting it with `then` hands the work's value to
// the callback on the main thread, or nothing (the cancellation) when the work ended without a value: it
// threw, or its thread could not be started. Dropping the handle without awaiting is allowed: the work goes
// on and its value is discarded when it finishes. The work must not touch UI state.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "corvenzo/services/threads.hpp"
#include "gui/executor.hpp"

namespace gui {
class App;
}

namespace corvenzo::services {

namespace detail {

template <class T>
struct OneShot {
  std::mutex mutex;
  std::optional<T> value;
  bool finished = false;       // the work is over, with or without a value
  bool receiver_gone = false;  // the handle was dropped without being awaited
  std::function<void(std::optional<T>)> callback;
  std::weak_ptr<gui::Dispatcher> dispatcher;
};

template <class T>
void deliver(const std::shared_ptr<OneShot<T>>& state) {
  auto dispatcher = state->dispatcher.lock();
  if (!dispatcher) return;
  dispatcher->post_main([state] {
    std::optional<T> value;
    std::function<void(std::optional<T>)> callback;
    {
      std::lock_guard lock(state->mutex);
      value = std::move(state->value);
      callback = std::move(state->callback);
    }
    if (callback) callback(std::move(value));
  });
}

// The sending side: the first call wins; later ones do nothing.
template <class T>
void finish(const std::shared_ptr<OneShot<T>>& state, std::optional<T> value) {
  {
    std::lock_guard lock(state->mutex);
    if (state->finished) return;
    state->finished = true;
    if (state->receiver_gone) return;  // `value` is discarded here, on the work's thread
    state->value = std::move(value);
    if (!state->callback) return;
  }
  deliver(state);
}

std::shared_ptr<gui::Dispatcher> dispatcher_of(gui::App& app);

}  // namespace detail

template <class T>
class Pending {
 public:
  explicit Pending(std::shared_ptr<detail::OneShot<T>> state) : state_(std::move(state)) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { drop(); }

  // Hands the value, or nothing when the work ended without one, to `fn` on the main thread through
  // `dispatcher`; never calls it before returning. Nothing is delivered once the dispatcher is gone.
  void then(std::shared_ptr<gui::Dispatcher> dispatcher, std::function<void(std::optional<T>)> fn) && {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->callback = std::move(fn);
      state->dispatcher = dispatcher;
      if (!state->finished) return;
    }
    detail::deliver(state);
  }
  void then(gui::App& app, std::function<void(std::optional<T>)> fn) && {
    std::move(*this).then(detail::dispatcher_of(app), std::move(fn));
  }

  // True once the work has ended, with or without a value.
  bool is_finished() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  // True once the work has ended without a value, so that awaiting gives the cancellation.
  bool is_closed() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->finished && !state_->value;
  }

 private:
  void drop() {
    if (!state_) return;
    std::optional<T> discarded;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      discarded = std::move(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneShot<T>> state_;
};

// Starts `work` on a thread of its own and returns at once. When no thread can be started the handle comes
// back closed: the awaiting side gets the cancellation it already handles, and the program goes on.
template <class F>
auto blocking(std::string name, F work, const ThreadStarter& start = start_thread)
    -> Pending<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto state = std::make_shared<detail::OneShot<T>>();
  // Shared so that the body is copyable for std::function, whatever the work holds.
  auto job = std::make_shared<F>(std::move(work));
  bool started = false;
  try {
    started = start(std::move(name), [state, job] {
                std::optional<T> value;
                try {
                  value.emplace((*job)());
                } catch (...) {
                  // An escaping exception ends the work without a value: the receiver sees the cancellation.
                }
                detail::finish(state, std::move(value));
              }).has_value();
  } catch (...) {
    started = false;
  }
  if (!started) detail::finish<T>(state, std::nullopt);
  return Pending<T>(std::move(state));
}

}  // namespace corvenzo::services
