/*
 * Keeps one record per App, holding the installed desktop, the quit hooks and the reopen handler,
 * and routes application-wide requests through it. Quitting runs the hooks first and then asks the
 * desktop to quit. Without a desktop, quit still runs its hooks, active_window gives null and
 * close_window does nothing. Calls about a single window go to that window's platform instead, and
 * are dropped when it has none.
 */
#include "gui/desktop.hpp"

#include <algorithm>

namespace gui {

namespace {

struct DesktopServices {
  std::shared_ptr<Desktop> desktop;
  std::vector<std::function<void(App&)>> quit_hooks;
  std::function<void(App&)> reopen;
};

// Made on first use, so that hooks may be added before a desktop is installed.
DesktopServices& services(App& cx) {
  if (!cx.has_global<DesktopServices>()) cx.set_global(DesktopServices{});
  return const_cast<DesktopServices&>(cx.global<DesktopServices>());
}

}  // namespace

void set_desktop(App& cx, std::shared_ptr<Desktop> desktop) {
  services(cx).desktop = std::move(desktop);
}

Desktop* desktop(App& cx) {
  return services(cx).desktop.get();
}

void quit(App& cx) {
  // Copied: a hook may add another.
  auto hooks = services(cx).quit_hooks;
  for (auto& hook : hooks)
    hook(cx);
  if (Desktop* d = desktop(cx)) d->quit();
}

void on_quit(App& cx, std::function<void(App&)> hook) {
  services(cx).quit_hooks.push_back(std::move(hook));
}

void set_reopen_handler(App& cx, std::function<void(App&)> handler) {
  services(cx).reopen = std::move(handler);
}

void reopen(App& cx) {
  // The handler is copied out before the call, so it may install another one while it runs.
  if (auto handler = services(cx).reopen) handler(cx);
}

Window* active_window(App& cx) {
  Desktop* d = desktop(cx);
  return d ? d->active_window() : nullptr;
}

void close_window(App& cx, Window& window) {
  if (Desktop* d = desktop(cx)) d->close_window(window);
}

void minimize(Window& window) {
  if (auto* p = window.platform()) p->minimize();
}

void zoom(Window& window) {
  if (auto* p = window.platform()) p->zoom();
}

void start_window_move(Window& window) {
  if (auto* p = window.platform()) p->start_move();
}

void title_bar_double_click(Window& window) {
  if (auto* p = window.platform()) p->title_bar_double_click();
}

// Each axis is centred by itself: 800 on a display 1920 wide starting at 0 begins at 560. A length
// that fills or exceeds the display starts at its origin, so the top left corner stays on screen.
Bounds centered_bounds(Size size, const Bounds& display) {
  auto axis = [](float origin, float extent, float length) {
    return length >= extent ? origin : origin + (extent - length) / 2;
  };
  return {{axis(display.origin.x, display.size.width, size.width),
           axis(display.origin.y, display.size.height, size.height)},
          size};
}

Window* WindowHandle::get(const App& cx) const {
  if (!window_) return nullptr;
  const auto& windows = cx.windows();
  // The stored pointer is only compared with the open windows, not dereferenced, so a handle may
  // outlive its window.
  return std::find(windows.begin(), windows.end(), window_) != windows.end() ? window_ : nullptr;
}

}  // namespace gui
