// The desktop of the Qt application: its focus window, minimising for hiding (a Linux desktop has no
// "hide application"; macOS has its own, and hides and shows the other applications too), and the primary
// screen's area.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "gui/application.hpp"
#include "gui/desktop.hpp"
#include "qt_windows.hpp"

#ifdef __APPLE__
#include "mac/appkit.hpp"
#endif

namespace gui {

namespace {

class QtDesktop : public Desktop {
 public:
  explicit QtDesktop(Application& application) : application_(application) {}

  void quit() override { application_.quit(); }
  void hide_app() override {
    // Windows already out of sight are passed over, so that hiding does not turn them into
    // minimised ones.
    for (Window* w : application_.windows())
      if (w->is_visible()) minimize(*w);
  }
  // Prefers the window that has the focus, and otherwise takes the first visible one in the
  // application's list. With none visible, nothing happens.
  void activate(bool /*ignoring_other_apps*/) override {
    Window* target = active_window();
    for (Window* w : application_.windows())
      if (!target && w->is_visible()) target = w;
    if (target) target->activate();
  }
  Window* active_window() override {
    // A cross-cast: the focus window is a QWindow, and only a window that also implements
    // Window::Platform yields a pointer. No focus window gives null as well.
    auto* platform = dynamic_cast<Window::Platform*>(QGuiApplication::focusWindow());
    if (!platform) return nullptr;
    // The platform pointer is matched against the application's own windows, which also turns it
    // back into the Window that callers use.
    for (Window* w : application_.windows())
      if (w->platform() == platform) return w;
    return nullptr;
  }
  void close_window(Window& window) override { application_.close_window(window); }
  Window* open_window(WindowOptions options, RootBuilder root) override {
    // Without a screen there is nowhere to show a window.
    if (!QGuiApplication::primaryScreen()) return nullptr;
    // The application keeps ownership; the pointer is good until close_window drops the window.
    return &application_.open_window(std::move(options), std::move(root));
  }
  std::vector<DisplayInfo> displays() const override { return qt::displays(); }
  std::optional<DisplayId> display_under_pointer() const override { return qt::display_under_pointer(); }

 private:
  Application& application_;
};

#ifdef __APPLE__
class MacDesktop : public QtDesktop {
 public:
  using QtDesktop::QtDesktop;
  void hide_app() override { mac::hide_application(); }
  void hide_other_apps() override { mac::hide_other_applications(); }
  void unhide_other_apps() override { mac::unhide_all_applications(); }
  // The application comes forward first, then the base class picks the window to receive the
  // focus.
  void activate(bool ignoring_other_apps) override {
    mac::activate_application(ignoring_other_apps);
    QtDesktop::activate(ignoring_other_apps);
  }
};
using PlatformDesktop = MacDesktop;
#else
using PlatformDesktop = QtDesktop;
#endif

}  // namespace

std::shared_ptr<Desktop> make_platform_desktop(Application& application) {
  return std::make_shared<PlatformDesktop>(application);
}

std::optional<Bounds> primary_display_area() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  // The available geometry leaves out what the system reserves, such as a dock or panels, so its
  // origin need not be the screen's corner.
  const QRect r = screen->availableGeometry();
  return Bounds{{static_cast<float>(r.x()), static_cast<float>(r.y())},
                {static_cast<float>(r.width()), static_cast<float>(r.height())}};
}

}  // namespace gui
