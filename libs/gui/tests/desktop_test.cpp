// The desktop's services: quit hooks, the reopen handler, window handles, centred bounds, and quitting when
// the last open window closes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "gui/application.hpp"
#include "gui/desktop.hpp"
#include "gui/elements.hpp"
#include "gui/testing.hpp"

namespace gui {
namespace {

// Checks quitting, reopening, window handles and centring with a desktop that logs calls instead
// of acting on the platform. The first test installs this recorder and lets hooks and handler
// write to the same log, so one comparison proves their order. The last test runs a real event
// loop instead: windows are closed through Qt, a zero timer looks at what is left, and the loop's
// exit code tells a proper quit from a timeout.
struct RecordingDesktop : Desktop {
  std::vector<std::string> calls;
  Window* active = nullptr;
  void quit() override { calls.push_back("quit"); }
  void hide_app() override { calls.push_back("hide_app"); }
  void activate(bool ignoring) override { calls.push_back(ignoring ? "activate ignoring" : "activate"); }
  Window* active_window() override { return active; }
  void close_window(Window&) override { calls.push_back("close_window"); }
};

TEST(Desktop, QuitRunsTheHooksInOrderThenQuitsAndReopenRunsItsHandler) {
  App cx;
  quit(cx);  // nothing installed: nothing happens
  auto desktop = std::make_shared<RecordingDesktop>();
  set_desktop(cx, desktop);
  on_quit(cx, [&](App&) { desktop->calls.push_back("hook 1"); });
  on_quit(cx, [&](App&) { desktop->calls.push_back("hook 2"); });
  // No handler is set yet, so this call must leave no trace: the log below holds a single
  // "reopen", from the second call.
  reopen(cx);
  set_reopen_handler(cx, [&](App&) { desktop->calls.push_back("reopen"); });
  reopen(cx);
  quit(cx);
  EXPECT_EQ(desktop->calls, (std::vector<std::string>{"reopen", "hook 1", "hook 2", "quit"}));
}

TEST(Desktop, AHandleFindsItsWindowOnlyWhileItExists) {
  App cx;
  WindowHandle empty;
  EXPECT_EQ(empty.get(cx), nullptr);
  auto window = std::make_unique<testing::TestWindow>(cx, Size{100, 100});
  WindowHandle handle(window->window());
  EXPECT_EQ(handle.get(cx), &window->window());
  int ran = 0;
  EXPECT_TRUE(handle.update(cx, [&](Window&, App&) { ++ran; }));
  // Destroys the window while the handle lives on. The update after it must return false without
  // running its callback, which is why ran stays at 1.
  window.reset();
  EXPECT_FALSE(handle.update(cx, [&](Window&, App&) { ++ran; }));
  EXPECT_EQ(ran, 1);
  // Offscreen windows have no title bar: the operations are ignored.
  testing::TestWindow offscreen(cx, {10, 10});
  minimize(offscreen.window());
  zoom(offscreen.window());
  title_bar_double_click(offscreen.window());
  start_window_move(offscreen.window());
}

TEST(Desktop, CentredBoundsOnTheDisplayArea) {
  struct Case {
    Size size;
    Bounds display;
    Point origin;
  } cases[] = {
      {{1440, 900}, {{0, 0}, {1920, 1080}}, {240, 90}},
      {{1440, 900}, {{1920, 24}, {2560, 1416}}, {2480, 282}},
      {{1440, 900}, {{0, 0}, {1280, 800}}, {0, 0}},  // larger than the area: from its origin
      {{1440, 900}, {{0, 0}, {1440, 900}}, {0, 0}},
  };
  // The origin is the area's own plus half the spare room: 1920 + (2560 - 1440) / 2 = 2480 and 24
  // + (1416 - 900) / 2 = 282. In the third case half the spare width would be -80, yet 0 is
  // expected, and the size is not shrunk.
  for (const auto& c : cases) {
    const Bounds b = centered_bounds(c.size, c.display);
    EXPECT_EQ(b.origin, c.origin) << c.display.origin.x << "," << c.display.size.width;
    EXPECT_EQ(b.size, c.size);
  }
}

TEST(Application, QuitsWhenTheLastOpenWindowClosesAndAHiddenOneStillCounts) {
  int argc = 1;
  char name[] = "gui_tests";
  char* argv[] = {name, nullptr};
  Application app(argc, argv);
  bool running_after_first = false, hook_ran = false;
  size_t open_after_first = 0;
  auto root = [](Window&, App&) { return into_any(div().size_full()); };
  QTimer guard;  // a failure to quit must not hang the test
  const int code = app.run([&](Application& cx) {
    on_quit(cx, [&](App&) { hook_ran = true; });
    Window& hidden = cx.open_window({"hidden", {{0, 0}, {200, 100}}, {}}, root);
    Window& second = cx.open_window({"second", {{0, 0}, {200, 100}}, {}}, root);
    // Returning false refuses the close, so this window is hidden but stays open and keeps the
    // application running once the second is gone.
    hidden.should_close = [](Window& w, App&) {
      w.hide();
      return false;
    };
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->title() == "hidden") w->close();
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->title() == "second") w->close();
    // Once the loop has handled the closes: a quit by then would never reach this.
    QTimer::singleShot(0, [&] {
      running_after_first = true;
      open_after_first = cx.windows().size();
      // Without the veto the close below goes through, and the last open window goes with it.
      hidden.should_close = nullptr;
      WindowHandle h(hidden);
      EXPECT_FALSE(WindowHandle(second).get(cx)) << "a closed window is gone";
      // A failure here leaves just this callback, skipping the close; the guard then ends the
      // loop.
      ASSERT_TRUE(h.get(cx));
      close_window(cx, hidden);
    });
    // Exit code 3 makes a timeout after 5000 ms fail the check for 0 below.
    QObject::connect(&guard, &QTimer::timeout, [&] { QCoreApplication::exit(3); });
    guard.start(5000);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(running_after_first);
  EXPECT_EQ(open_after_first, 1u);
  EXPECT_TRUE(hook_ran);
}

}  // namespace
}  // namespace gui
