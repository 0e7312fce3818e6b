/*
 * Routes change notifications, events, deferred work, actions and asset lookups through one
 * application object. Handlers are stored per key and tagged with an event type; plain
 * notifications use void as that type, so they share storage with typed events without mixing.
 * Work deferred during a dispatch waits in a queue until it is flushed, while spawned and timed
 * work goes through the dispatcher and checks that the application still exists before running.
 * The dispatcher and clipboard are created on first use.
 */
#include "gui/entity.hpp"

#include <algorithm>

#include "gui/actions.hpp"
#include "gui/platform.hpp"
#include "gui/window.hpp"

namespace gui {
namespace detail {

Subscription HandlerSet::add(uint64_t key, std::type_index event, std::function<void(App&, const void*)> fn) {
  const uint64_t serial = next_serial++;
  by_key[key].push_back({serial, event, std::move(fn)});
  // The closure holds only a weak reference, so a subscription neither keeps the handler set alive
  // nor touches it once it is gone. Removal goes by serial because one key can hold several
  // handlers for the same event type.
  return Subscription([weak = weak_from_this(), key, serial] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->by_key.find(key);
    if (it == self->by_key.end()) return;
    std::erase_if(it->second, [&](const Handler& h) { return h.serial == serial; });
    if (it->second.empty()) self->by_key.erase(it);
  });
}

std::vector<std::function<void(App&, const void*)>> HandlerSet::matching(uint64_t key,
                                                                         std::type_index event) const {
  std::vector<std::function<void(App&, const void*)>> out;
  auto it = by_key.find(key);
  if (it == by_key.end()) return out;
  for (const auto& h : it->second)
    if (h.event == event) out.push_back(h.fn);
  return out;
}

}  // namespace detail

App::App() : handlers_(std::make_shared<detail::HandlerSet>()), keymap_(std::make_unique<Keymap>()) {}

App::~App() {
  // Expires the weak pointers held by posted callbacks, so one that runs later returns before it
  // uses this object.
  alive_.reset();
  effects_.clear();
  // Subscriptions that outlive the App must not reach into freed handler lists.
  handlers_->by_key.clear();
}

void App::notify(EntityId id) {
  for (Window* w : windows_)
    if (w->depends_on(id)) w->request_frame();
  // Handlers run on a copy: they may subscribe or unsubscribe while being called.
  for (auto& fn : handlers_->matching(id, std::type_index(typeid(void))))
    fn(*this, nullptr);
}

void App::emit_key(uint64_t key, std::type_index type, const void* event) {
  // Iterates over copies, so a handler unsubscribed by an earlier one in this round still runs
  // once more.
  for (auto& fn : handlers_->matching(key, type))
    fn(*this, event);
}

void App::record_read(uint64_t key) const {
  if (drawing_window_) drawing_window_->record_read(key);
}

void App::register_window(Window* w) {
  windows_.push_back(w);
}
void App::unregister_window(Window* w) {
  std::erase(windows_, w);
}

void App::defer(std::function<void(App&)> fn) {
  // At depth zero the function runs before defer returns; otherwise it waits for flush_effects.
  if (dispatch_depth_ > 0) {
    effects_.push_back(std::move(fn));
    return;
  }
  fn(*this);
}

void App::flush_effects() {
  // Work deferred by deferred work runs in the same flush, in order.
  ++dispatch_depth_;
  while (!effects_.empty()) {
    // Moved out and popped before the call, since the function may append to the queue. With A and
    // B queued, if A defers C, the order is A, B, C.
    auto fn = std::move(effects_.front());
    effects_.pop_front();
    fn(*this);
  }
  --dispatch_depth_;
}

Dispatcher& App::dispatcher() {
  if (!dispatcher_) dispatcher_ = make_qt_dispatcher();
  return *dispatcher_;
}

Task App::spawn(std::function<void(App&)> fn) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<bool> alive = alive_;
  dispatcher().post_main([this, cancelled, alive, fn = std::move(fn)] {
    if (cancelled->load() || alive.expired()) return;
    fn(*this);
  });
  return Task(std::move(cancelled));
}

Task App::timer(Duration delay, std::function<void(App&)> fn) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<bool> alive = alive_;
  dispatcher().post_main_after(delay, [this, cancelled, alive, fn = std::move(fn)] {
    if (cancelled->load() || alive.expired()) return;
    fn(*this);
  });
  return Task(std::move(cancelled));
}

void App::bind_keys(std::vector<KeyBinding> bindings) {
  keymap_->add(std::move(bindings));
}

void App::clear_key_bindings() {
  keymap_->clear();
}

bool App::dispatch_global_action(const Action& action) {
  // Copied: a handler may register further handlers.
  auto handlers = global_actions_;
  // Walks backwards so the latest matching entry wins and earlier ones are skipped: with A1, B, A2
  // in the list, an action of type A runs only A2.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if (it->type == action.type()) {
      it->fn(action, *this);
      return true;
    }
  return false;
}

Clipboard& App::clipboard() {
  if (!clipboard_) clipboard_ = make_system_clipboard();
  return *clipboard_;
}

bool App::open_url(const std::string& url) {
  if (url_opener_) return url_opener_(url);
  return open_url_with_system(url);
}

void App::set_asset_source(std::shared_ptr<const AssetSource> source) {
  // The cache takes precedence in both asset lookups, so a loader set earlier is dropped.
  asset_loader_ = nullptr;
  asset_cache_ = std::make_shared<AssetCache>(std::move(source));
}

std::shared_ptr<const std::string_view> App::asset(const std::string& path) const {
  if (asset_cache_) return asset_cache_->view(path);
  auto bytes = load_asset(path);
  if (!bytes) return nullptr;
  struct Loaded {
    std::string bytes;
    std::string_view view;
  };
  auto loaded = std::make_shared<Loaded>();
  loaded->bytes = std::move(*bytes);
  // Taken only after the bytes reach their final heap location; moving a short string afterwards
  // could leave the view dangling.
  loaded->view = loaded->bytes;
  // The aliasing constructor points at the view but shares ownership of the whole struct, so the
  // bytes live as long as the returned pointer.
  return std::shared_ptr<const std::string_view>(loaded, &loaded->view);
}

std::optional<std::string> App::load_asset(const std::string& path) const {
  if (asset_cache_) {
    auto bytes = asset_cache_->view(path);
    if (!bytes) return std::nullopt;
    return std::string(*bytes);
  }
  return asset_loader_ ? asset_loader_(path) : std::nullopt;
}

}  // namespace gui
