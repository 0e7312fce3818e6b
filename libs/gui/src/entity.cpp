#include "gui/entity.hpp"

#include <algorithm>

#include "gui/window.hpp"

namespace gui {
namespace detail {

Subscription HandlerSet::add(uint64_t key, std::type_index event, std::function<void(App&, const void*)> fn) {
  const uint64_t serial = next_serial++;
  by_key[key].push_back({serial, event, std::move(fn)});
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

App::App() : handlers_(std::make_shared<detail::HandlerSet>()) {}

App::~App() {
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

}  // namespace gui
