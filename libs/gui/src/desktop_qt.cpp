// The desktop of the Qt application: its focus window, minimising for hiding (a Linux desktop has no
// "hide application"), and the primary screen's area.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "gui/application.hpp"
#include "gui/desktop.hpp"

namespace gui {

namespace {

class QtDesktop : public Desktop {
 public:
  explicit QtDesktop(Application& application) : application_(application) {}

  void quit() override { application_.quit(); }
  void hide_app() override {
    for (Window* w : application_.windows())
      if (w->is_visible()) minimize(*w);
  }
  void activate(bool /*ignoring_other_apps*/) override {
    Window* target = active_window();
    for (Window* w : application_.windows())
      if (!target && w->is_visible()) target = w;
    if (target) target->activate();
  }
  Window* active_window() override {
    auto* platform = dynamic_cast<Window::Platform*>(QGuiApplication::focusWindow());
    if (!platform) return nullptr;
    for (Window* w : application_.windows())
      if (w->platform() == platform) return w;
    return nullptr;
  }
  void close_window(Window& window) override { application_.close_window(window); }

 private:
  Application& application_;
};

}  // namespace

std::shared_ptr<Desktop> make_platform_desktop(Application& application) {
  return std::make_shared<QtDesktop>(application);
}

std::optional<Bounds> primary_display_area() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect r = screen->availableGeometry();
  return Bounds{{static_cast<float>(r.x()), static_cast<float>(r.y())},
                {static_cast<float>(r.width()), static_cast<float>(r.height())}};
}

}  // namespace gui
