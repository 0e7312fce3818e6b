#pragma once
// The running application: the Qt event loop, on-screen windows, and the start callback.
//
//   gui::Application app(argc, argv);
//   return app.run([](gui::Application& cx) { cx.open_window({"Corvenzo", {{0, 0}, {1200, 800}}}, root); });

#include <functional>
#include <memory>
#include <vector>

#include "gui/window.hpp"

class QGuiApplication;

namespace gui {

class PlatformWindow;

class Application : public App {
 public:
  // Creates the Qt application object unless one exists (a later layer may create a widgets application).
  Application(int& argc, char** argv);
  ~Application() override;

  // Calls on_start once the event loop runs; returns the loop's exit code.
  int run(std::function<void(Application&)> on_start);
  void quit();

  // Opens an on-screen window; it draws a frame only when something it showed changes.
  Window& open_window(WindowOptions options, RootBuilder root);
  void close_window(Window& window);
  // Whether closing the last open window quits (a hidden window is still open).
  void set_quit_when_no_window_left(bool quit) { quit_when_no_window_left_ = quit; }

 private:
  std::unique_ptr<QGuiApplication> owned_qt_;
  std::vector<std::unique_ptr<PlatformWindow>> windows_;
  bool quit_when_no_window_left_ = true;
  friend class PlatformWindow;
  void closed_by_user(PlatformWindow* window);
};

}  // namespace gui
