#pragma once
// What the application asks of the desktop beyond drawing its windows: quitting, hiding, the active window,
// bringing the application to the front, the reopen request (a click on the dock or tray icon), hooks run
// when it quits, and the window operations of a title bar (minimise, zoom, move, double-click).
//
// The on-screen application installs the desktop of its platform when it runs; tests install their own, so
// that actions which quit or close windows can be checked without a screen.
//
//   gui::on_quit(cx, [](gui::App&) { save_state(); });
//   if (gui::Window* w = gui::active_window(cx)) gui::minimize(*w);

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "gui/window.hpp"
#include "gui/windows.hpp"

namespace gui {

class Application;

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Ends the event loop (the quit hooks have run by then).
  virtual void quit() = 0;
  // Hides every window of the application; where the platform cannot hide an application they are
  // minimised instead.
  virtual void hide_app() = 0;
  // Other applications; platforms without such an operation do nothing.
  virtual void hide_other_apps() {}
  virtual void unhide_other_apps() {}
  // Brings the application's windows to the front, ignoring other applications when asked to.
  virtual void activate(bool ignoring_other_apps) = 0;
  // The window that has the keyboard focus, if it is one of this application's.
  virtual Window* active_window() = 0;
  // Removes the window for good, with its state.
  virtual void close_window(Window& window) = 0;
  // Whether a status item (a tray icon) can be shown now; without one a hidden window has no way back.
  virtual bool has_status_area() const { return false; }
  // Windows and displays (gui/windows.hpp): a desktop that cannot make windows refuses them.
  virtual Window* open_window(WindowOptions /*options*/, RootBuilder /*root*/) { return nullptr; }
  virtual std::vector<DisplayInfo> displays() const { return {}; }
  virtual std::optional<DisplayId> display_under_pointer() const { return std::nullopt; }
};

// The desktop's services as an application global. Without one installed, the calls below do nothing.
void set_desktop(App& cx, std::shared_ptr<Desktop> desktop);
Desktop* desktop(App& cx);

// Runs the quit hooks, in the order added, then quits.
void quit(App& cx);
void on_quit(App& cx, std::function<void(App&)> hook);
// The reopen request (a click on the application's dock or tray icon): runs the handler, if one is set.
void set_reopen_handler(App& cx, std::function<void(App&)> handler);
void reopen(App& cx);

Window* active_window(App& cx);
void close_window(App& cx, Window& window);

// Title-bar operations of a window; a window without a platform (offscreen) ignores them.
void minimize(Window& window);
void zoom(Window& window);
// Starts moving the window with the pointer, as a press on its title bar does.
void start_window_move(Window& window);
// What the platform does on a double-click of a title bar (zoom, unless the user chose otherwise).
void title_bar_double_click(Window& window);

// A rectangle of the size centred on the display area; a size larger than the area keeps its size and
// starts at the area's origin on that axis.
Bounds centered_bounds(Size size, const Bounds& display);
// The usable area of the primary display, or none without a screen.
std::optional<Bounds> primary_display_area();

// A reference to a window that tells whether the window still exists: operations through a handle whose
// window has gone do nothing (the "window not found" case).
class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(Window& window) : window_(&window) {}
  // The window, while it is still registered with the application.
  Window* get(const App& cx) const;
  bool is(const Window& window) const { return window_ == &window; }
  template <class F>
  bool update(App& cx, F&& f) const {
    Window* w = get(cx);
    if (!w) return false;
    std::forward<F>(f)(*w, cx);
    return true;
  }

 private:
  Window* window_ = nullptr;
};

// The Qt desktop of the running application (installed by Application::run).
std::shared_ptr<Desktop> make_platform_desktop(Application& application);

}  // namespace gui
