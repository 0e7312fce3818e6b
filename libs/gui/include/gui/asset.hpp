#pragma once
// Asynchronous assets: outputs that take time to make (a fetched image), loaded once per source and cached.
//
// An asset type A names its source and output and how a load starts:
//
//   struct RemoteImage {
//     using Source = RemoteSource;                 // hashable (std::hash) and comparable
//     using Output = std::optional<Image>;
//     static PendingLoad<Output> load(const Source& source, App& app);
//   };
//
// A load returns at once with the receiving end of a one-shot completion; whoever does the work fulfils
// the sending end from any thread. The value is delivered on the main thread, stored under (A, source) and
// the windows that asked are redrawn. Removing the asset drops the stored output or the pending load; the
// sender can tell that nobody waits any more.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/entity.hpp"
#include "gui/window.hpp"

namespace gui {

namespace detail {
template <class T>
struct CompletionState {
  std::mutex mutex;
  std::optional<T> value;  // none after finishing: cancelled
  bool finished = false;
  bool receiver = true;
  std::function<void()> wake;  // called once, outside the lock, on the finishing thread
};
}  // namespace detail

// The sending end. Dropping it without a value completes the load as cancelled.
template <class T>
class CompletionSender {
 public:
  explicit CompletionSender(std::shared_ptr<detail::CompletionState<T>> state) : state_(std::move(state)) {}
  CompletionSender(CompletionSender&&) noexcept = default;
  CompletionSender& operator=(CompletionSender&& o) noexcept {
    if (this != &o) {
      finish(std::nullopt);
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~CompletionSender() { finish(std::nullopt); }
  // False once the receiving end is gone (the asset was removed): the work can be skipped.
  bool has_receiver() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver;
  }
  void send(T value) { finish(std::move(value)); }

 private:
  void finish(std::optional<T> value) {
    if (!state_) return;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->finished) {
        state_->finished = true;
        state_->value = std::move(value);
        wake = std::move(state_->wake);
      }
    }
    state_.reset();
    if (wake) wake();
  }
  std::shared_ptr<detail::CompletionState<T>> state_;
};

// The receiving end, kept by the asset cache while the load runs.
template <class T>
class PendingLoad {
 public:
  explicit PendingLoad(std::shared_ptr<detail::CompletionState<T>> state) : state_(std::move(state)) {}
  PendingLoad(PendingLoad&&) noexcept = default;
  PendingLoad& operator=(PendingLoad&&) noexcept = default;
  ~PendingLoad() { drop(); }
  // A load that has its value already.
  static PendingLoad ready(T value) {
    auto st = std::make_shared<detail::CompletionState<T>>();
    st->finished = true;
    st->value = std::move(value);
    return PendingLoad(std::move(st));
  }
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }
  // Whether it finished, and with what (none: cancelled).
  std::optional<std::optional<T>> poll() {
    std::lock_guard lock(state_->mutex);
    if (!state_->finished) return std::nullopt;
    return std::move(state_->value);
  }
  // Called once when it finishes (at once when it already has); from the finishing thread.
  void on_finish(std::function<void()> fn) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->finished) {
        state_->wake = std::move(fn);
        return;
      }
    }
    fn();
  }

 private:
  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    state_->wake = nullptr;
  }
  std::shared_ptr<detail::CompletionState<T>> state_;
};

template <class T>
std::pair<CompletionSender<T>, PendingLoad<T>> completion() {
  auto st = std::make_shared<detail::CompletionState<T>>();
  return {CompletionSender<T>(st), PendingLoad<T>(st)};
}

template <class A>
struct AssetStore {
  using Source = typename A::Source;
  using Output = typename A::Output;
  struct Entry {
    std::optional<Output> output;
    std::unique_ptr<PendingLoad<Output>> pending;
    std::vector<Window*> waiting;
    uint64_t serial = 0;
  };
  std::unordered_map<Source, Entry> entries;
  uint64_t next_serial = 1;
  size_t loads = 0;

  static std::shared_ptr<AssetStore> of(App& app) {
    auto& slot = app.asset_stores_[std::type_index(typeid(A))];
    if (!slot) slot = std::make_shared<AssetStore>();
    return std::static_pointer_cast<AssetStore>(slot);
  }

  // Main thread: the finished load's value becomes the output; whoever asked draws again.
  void deliver(App& app, const Source& source, uint64_t serial) {
    auto it = entries.find(source);
    if (it == entries.end() || it->second.serial != serial || !it->second.pending) return;
    Entry& e = it->second;
    auto value = e.pending->poll();
    if (!value) return;
    // A cancelled load leaves the output as the type's empty value.
    e.output = value->has_value() ? std::move(**value) : Output{};
    e.pending.reset();
    const auto& live = app.windows();
    for (Window* w : std::exchange(e.waiting, {}))
      if (std::find(live.begin(), live.end(), w) != live.end()) w->request_frame();
  }
};

template <class A>
std::optional<typename A::Output> App::use_asset(const typename A::Source& source, Window* requester) {
  auto store = AssetStore<A>::of(*this);
  auto [it, inserted] = store->entries.try_emplace(source);
  auto& e = it->second;
  if (e.output) return e.output;
  if (requester && std::find(e.waiting.begin(), e.waiting.end(), requester) == e.waiting.end())
    e.waiting.push_back(requester);
  if (!inserted) return std::nullopt;
  e.serial = store->next_serial++;
  ++store->loads;
  e.pending = std::make_unique<PendingLoad<typename A::Output>>(A::load(source, *this));
  const uint64_t serial = e.serial;
  // A load that finished inside A::load needs no round trip.
  if (e.pending->finished()) {
    store->deliver(*this, source, serial);
    return it->second.output;
  }
  std::weak_ptr<AssetStore<A>> weak_store = store;
  std::weak_ptr<Dispatcher> weak_disp = dispatcher_ptr();
  std::weak_ptr<bool> alive = alive_;
  App* self = this;
  e.pending->on_finish([weak_store, weak_disp, alive, source, serial, self] {
    if (auto d = weak_disp.lock())
      d->post_main([weak_store, alive, source, serial, self] {
        if (alive.expired()) return;
        if (auto s = weak_store.lock()) s->deliver(*self, source, serial);
      });
  });
  return std::nullopt;
}

template <class A>
void App::remove_asset(const typename A::Source& source) {
  auto store = AssetStore<A>::of(*this);
  store->entries.erase(source);
}

// How many loads of A were started (each distinct source once while it stays cached).
template <class A>
size_t asset_loads(App& app) {
  return AssetStore<A>::of(app)->loads;
}

}  // namespace gui
