#pragma once
// Entities: state owned by the application, reached through handles, observed and updated on the main thread.
//
//   auto counter = app.new_entity<Counter>(Counter{});
//   counter.update(app, [](Counter& c, Context<Counter>& cx) { ++c.value; cx.notify(); });
//
// `notify` redraws every window whose last frame read the entity; `emit` delivers an event to subscribers.
// Subscriptions end when their `Subscription` is dropped.

#include <cassert>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/executor.hpp"
#include "gui/services.hpp"

namespace gui {

class App;
class Window;
class Action;
class Keymap;
struct KeyBinding;
class Clipboard;
class AssetSource;
class AssetCache;

using EntityId = uint64_t;

// Ends its subscription when destroyed.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  // Keeps the subscription for the application's lifetime.
  void detach() { cancel_ = nullptr; }
  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

namespace detail {
class SharedImages;
struct EntityCellBase {
  EntityId id = 0;
  App* app = nullptr;
  // Set while an update runs (debug builds): an update from inside the entity's own update would hand the
  // inner callback the very state the outer one holds a reference to and is still changing.
  bool updating = false;
  virtual ~EntityCellBase() = default;
};
// Marks the cell as being updated for the length of one update.
class UpdatingScope {
 public:
  explicit UpdatingScope(EntityCellBase& cell) : cell_(cell) { cell_.updating = true; }
  ~UpdatingScope() { cell_.updating = false; }
  UpdatingScope(const UpdatingScope&) = delete;
  UpdatingScope& operator=(const UpdatingScope&) = delete;

 private:
  EntityCellBase& cell_;
};
template <class T>
struct EntityCell : EntityCellBase {
  template <class... A>
  explicit EntityCell(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};

// Handlers keyed by the entity or global they listen to; shared so that a Subscription may outlive the App.
struct HandlerSet : std::enable_shared_from_this<HandlerSet> {
  struct Handler {
    uint64_t serial;
    std::type_index event{typeid(void)};
    std::function<void(App&, const void*)> fn;
  };
  std::unordered_map<uint64_t, std::vector<Handler>> by_key;
  uint64_t next_serial = 1;
  Subscription add(uint64_t key, std::type_index event, std::function<void(App&, const void*)> fn);
  std::vector<std::function<void(App&, const void*)>> matching(uint64_t key, std::type_index event) const;
};
}  // namespace detail

template <class T>
class Context;
template <class T>
class WeakEntity;

template <class T>
class Entity {
 public:
  Entity() = default;
  EntityId id() const { return cell_ ? cell_->id : 0; }
  explicit operator bool() const { return cell_ != nullptr; }
  bool operator==(const Entity& o) const { return cell_ == o.cell_; }

  // Reads the state; a window drawing at the time redraws when the entity notifies.
  const T& read(const App& app) const;
  template <class F>
  decltype(auto) update(App& app, F&& f) const;
  WeakEntity<T> downgrade() const;

 private:
  friend class App;
  friend class WeakEntity<T>;
  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  std::optional<Entity<T>> upgrade() const {
    if (auto c = cell_.lock()) return Entity<T>(std::move(c));
    return std::nullopt;
  }
  // Runs f when the entity is still alive; false when it is gone.
  template <class F>
  bool update(App& app, F&& f) const {
    auto e = upgrade();
    if (!e) return false;
    e->update(app, std::forward<F>(f));
    return true;
  }

 private:
  friend class Entity<T>;
  std::weak_ptr<detail::EntityCell<T>> cell_;
};

// Globals get keys of their own, far above entity ids.
inline constexpr uint64_t kGlobalKeyBase = uint64_t{1} << 62;

class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  template <class T, class... A>
  Entity<T> new_entity(A&&... args) {
    auto cell = std::make_shared<detail::EntityCell<T>>(std::forward<A>(args)...);
    cell->id = next_entity_id_++;
    cell->app = this;
    return Entity<T>(std::move(cell));
  }

  // Redraws the windows that read the entity and calls its observers.
  void notify(EntityId id);
  template <class T>
  void notify(const Entity<T>& e) {
    notify(e.id());
  }

  // During an input dispatch, events are delivered after it ends: a handler that closes a layer in
  // answer to an event never sees the same keystroke reach the layer below.
  template <class T, class E>
  void emit(const Entity<T>& e, const E& event) {
    if (dispatch_depth_ > 0) {
      auto copy = std::make_shared<E>(event);
      const uint64_t key = e.id();
      effects_.push_back(
          [key, copy](App& app) { app.emit_key(key, std::type_index(typeid(E)), copy.get()); });
      return;
    }
    emit_key(e.id(), std::type_index(typeid(E)), &event);
  }

  template <class E, class T>
  [[nodiscard]] Subscription subscribe(const Entity<T>& e, std::function<void(App&, const E&)> fn) {
    return handlers_->add(e.id(), std::type_index(typeid(E)), [fn = std::move(fn)](App& app, const void* ev) {
      fn(app, *static_cast<const E*>(ev));
    });
  }
  template <class T>
  [[nodiscard]] Subscription observe(const Entity<T>& e, std::function<void(App&)> fn) {
    return handlers_->add(e.id(), std::type_index(typeid(void)),
                          [fn = std::move(fn)](App& app, const void*) { fn(app); });
  }

  // Globals: one value per type. Replacing or updating one redraws the windows that read it.
  template <class G>
  void set_global(G value) {
    auto key = global_key<G>();
    globals_[key] = std::make_shared<G>(std::move(value));
    notify(key);
  }
  template <class G>
  bool has_global() const {
    return globals_.contains(global_key<G>());
  }
  template <class G>
  const G& global() const {
    auto key = global_key<G>();
    record_read(key);
    return *static_cast<const G*>(globals_.at(key).get());
  }
  template <class G>
  const G* try_global() const {
    auto key = global_key<G>();
    record_read(key);
    auto it = globals_.find(key);
    return it == globals_.end() ? nullptr : static_cast<const G*>(it->second.get());
  }
  template <class G, class F>
  void update_global(F&& f) {
    auto key = global_key<G>();
    f(*static_cast<G*>(globals_.at(key).get()), *this);
    notify(key);
  }
  // Runs fn with the global G taken to be value, then puts back what was there (or nothing): what fn
  // builds reads the value, as a preview drawn with other settings does. Nothing is notified and no frame is
  // asked for. fn must not keep a reference to the value, nor set G itself.
  template <class G, class F>
  decltype(auto) with_global_override(G value, F&& fn) {
    const uint64_t key = global_key<G>();
    struct Restore {
      std::unordered_map<uint64_t, std::shared_ptr<void>>& globals;
      uint64_t key;
      std::shared_ptr<void> saved;
      ~Restore() {
        if (saved)
          globals[key] = std::move(saved);
        else
          globals.erase(key);
      }
    } restore{globals_, key, nullptr};
    if (auto it = globals_.find(key); it != globals_.end()) restore.saved = it->second;
    globals_[key] = std::make_shared<G>(std::move(value));
    return std::forward<F>(fn)();
  }
  template <class G>
  [[nodiscard]] Subscription observe_global(std::function<void(App&)> fn) {
    return handlers_->add(global_key<G>(), std::type_index(typeid(void)),
                          [fn = std::move(fn)](App& app, const void*) { fn(app); });
  }

  // The window whose frame is being built, if any; reads during a frame become that window's dependencies.
  Window* drawing_window() const { return drawing_window_; }
  void record_read(uint64_t key) const;

  // Where images and icons come from (an embedded asset table in the application).
  using AssetLoader = std::function<std::optional<std::string>(const std::string& path)>;
  void set_asset_loader(AssetLoader loader) {
    asset_loader_ = std::move(loader);
    asset_cache_.reset();
  }
  // Instead of a loader: a source whose assets are kept once read, without a copy when it lends its bytes.
  void set_asset_source(std::shared_ptr<const AssetSource> source);
  // The asset's bytes (a copy only when a loader or a source that does not lend gives them); null when
  // missing.
  std::shared_ptr<const std::string_view> asset(const std::string& path) const;
  std::optional<std::string> load_asset(const std::string& path) const;

  void register_window(Window* w);
  void unregister_window(Window* w);
  const std::vector<Window*>& windows() const { return windows_; }

  // --- Effects ---
  // Runs fn after the current input dispatch (at once when none is under way).
  void defer(std::function<void(App&)> fn);
  // Held while input is dispatched; deferred work and events run when the outermost guard ends.
  class DispatchGuard {
   public:
    explicit DispatchGuard(App& app) : app_(app) { ++app_.dispatch_depth_; }
    ~DispatchGuard() {
      if (--app_.dispatch_depth_ == 0) app_.flush_effects();
    }
    DispatchGuard(const DispatchGuard&) = delete;
    DispatchGuard& operator=(const DispatchGuard&) = delete;

   private:
    App& app_;
  };
  bool is_dispatching() const { return dispatch_depth_ > 0; }

  // --- Asynchronous assets (gui/asset.hpp) ---
  // A's output for the source when its load has finished; otherwise starts the load (once per source) and
  // redraws the requesting window when it finishes.
  template <class A>
  std::optional<typename A::Output> use_asset(const typename A::Source& source, Window* requester = nullptr);
  // Drops the finished output or the pending load (whose sender then sees no receiver).
  template <class A>
  void remove_asset(const typename A::Source& source);

  // --- Executors and time ---
  Dispatcher& dispatcher();
  void set_dispatcher(std::shared_ptr<Dispatcher> d) { dispatcher_ = std::move(d); }
  Instant now() { return dispatcher().now(); }
  // For threads that post to the main thread: it expires with the dispatcher.
  std::weak_ptr<Dispatcher> weak_dispatcher() { return dispatcher_ptr(); }
  // Runs fn on the main thread later; dropping the task cancels it.
  [[nodiscard]] Task spawn(std::function<void(App&)> fn);
  // Runs fn with the entity on the main thread later; nothing runs when the entity is gone by then.
  template <class T, class F>
  [[nodiscard]] Task spawn_for(WeakEntity<T> target, F fn) {
    return spawn(
        [target = std::move(target), fn = std::move(fn)](App& app) mutable { target.update(app, fn); });
  }
  // Runs fn on the main thread once delay has passed.
  [[nodiscard]] Task timer(Duration delay, std::function<void(App&)> fn);
  // Runs work on a background thread, then done with its result on the main thread.
  template <class R>
  [[nodiscard]] Task background_spawn(Priority priority, std::function<R()> work,
                                      std::function<void(App&, R)> done) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<bool> alive = alive_;
    auto disp = dispatcher_ptr();
    disp->post_background(priority, [cancelled, alive, work = std::move(work), done = std::move(done),
                                     weak_disp = std::weak_ptr<Dispatcher>(disp), self = this]() mutable {
      if (cancelled->load()) return;
      auto result = std::make_shared<R>(work());
      if (auto d = weak_disp.lock())
        d->post_main([cancelled, alive, result, done = std::move(done), self] {
          if (cancelled->load() || alive.expired()) return;
          done(*self, std::move(*result));
        });
    });
    return Task(std::move(cancelled));
  }

  // --- Actions and key bindings ---
  Keymap& keymap() { return *keymap_; }
  void bind_keys(std::vector<KeyBinding> bindings);
  void clear_key_bindings();
  // Application-level handlers, offered an action that no element of a window handled.
  template <class A>
  void on_action(std::function<void(const A&, App&)> fn) {
    global_actions_.push_back({std::type_index(typeid(A)), [fn = std::move(fn)](const Action& a, App& app) {
                                 fn(static_cast<const A&>(a), app);
                               }});
  }
  // True when an application-level handler took the action.
  bool dispatch_global_action(const Action& action);

  // --- Platform services ---
  Clipboard& clipboard();
  void set_clipboard(std::shared_ptr<Clipboard> c) { clipboard_ = std::move(c); }
  using UrlOpener = std::function<bool(const std::string& url)>;
  void set_url_opener(UrlOpener f) { url_opener_ = std::move(f); }
  // Opens the URL with the system's handler; false when nothing could open it.
  bool open_url(const std::string& url);

  // --- System services (gui/services.hpp) ---
  // Answers reach the main thread after the dispatch that asked has ended, and never once the App is gone.
  SystemServices& system_services();
  void set_system_services(std::shared_ptr<SystemServices> s) { system_services_ = std::move(s); }
  void prompt_for_paths(const PathPromptOptions& options, std::function<void(App&, PathsAnswer)> answer);
  void prompt_for_new_path(const std::string& folder, const std::string& name,
                           std::function<void(App&, NewPathAnswer)> answer);
  // Selects the path in the file manager, else opens its folder through open_url.
  void reveal_path(const std::string& path);
  void show_notification(const SystemNotification& notification);
  void has_notification_server(std::function<void(App&, bool)> answer);
  void set_launcher_count(uint64_t count);
  void beep();

 private:
  friend class Window;
  std::shared_ptr<Dispatcher> dispatcher_ptr() {
    dispatcher();
    return dispatcher_;
  }
  void flush_effects();
  template <class G>
  static uint64_t global_key() {
    static const uint64_t key = kGlobalKeyBase + next_global_key_++;
    return key;
  }
  void emit_key(uint64_t key, std::type_index type, const void* event);

  inline static uint64_t next_global_key_ = 0;
  EntityId next_entity_id_ = 1;
  std::shared_ptr<detail::HandlerSet> handlers_;
  std::unordered_map<uint64_t, std::shared_ptr<void>> globals_;
  std::vector<Window*> windows_;
  Window* drawing_window_ = nullptr;
  AssetLoader asset_loader_;
  std::shared_ptr<AssetCache> asset_cache_;
  // What windows draw alike, made once for all of them: a window opened again finds its icons and shadow
  // masks already made.
  std::shared_ptr<detail::SharedImages> shared_images_;

  int dispatch_depth_ = 0;
  std::deque<std::function<void(App&)>> effects_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Keymap> keymap_;
  struct GlobalAction {
    std::type_index type;
    std::function<void(const Action&, App&)> fn;
  };
  std::vector<GlobalAction> global_actions_;
  std::shared_ptr<Clipboard> clipboard_;
  UrlOpener url_opener_;
  std::shared_ptr<SystemServices> system_services_;
  // Expires when the App is destroyed: work queued for later checks it before touching the App.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // One store per asset type, made on first use.
  std::unordered_map<std::type_index, std::shared_ptr<void>> asset_stores_;
  template <class A>
  friend struct AssetStore;
};

// What an entity's update callback receives: the application plus operations on that entity.
template <class T>
class Context {
 public:
  Context(App& owner, Entity<T> entity) : app(owner), entity_(std::move(entity)) {}
  App& app;
  void notify() { app.notify(entity_.id()); }
  template <class E>
  void emit(const E& event) {
    app.emit(entity_, event);
  }
  const Entity<T>& entity() const { return entity_; }
  WeakEntity<T> weak_entity() const { return entity_.downgrade(); }

 private:
  Entity<T> entity_;
};

template <class T>
const T& Entity<T>::read(const App& app) const {
  app.record_read(cell_->id);
  return cell_->value;
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  Context<T> cx(app, *this);
  // Holding the handle keeps the state alive through the callback, even if the callback drops others.
  auto keep = cell_;
#ifndef NDEBUG
  assert(!keep->updating && "entity updated from inside its own update");
  detail::UpdatingScope updating(*keep);
#endif
  return f(keep->value, cx);
}

template <class T>
WeakEntity<T> Entity<T>::downgrade() const {
  WeakEntity<T> w;
  w.cell_ = cell_;
  return w;
}

}  // namespace gui
