/*
 * Runs a real Application and its event loop to count the frames a window draws, then closes the
 * window. Nested timers drive the test: the first reads the idle count and notifies, the second
 * reads the new count, tries the close and quits. The checks follow once run has returned.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "gui/application.hpp"
#include "gui/elements.hpp"

namespace gui {
namespace {

struct Counter {
  int value = 0;
};

TEST(Application, DrawsOnRequestAndStaysIdleOtherwise) {
  int argc = 1;
  char name[] = "gui_tests";
  char* argv[] = {name, nullptr};
  Application app(argc, argv);
  auto counter = app.new_entity<Counter>();
  Window* window = nullptr;
  uint64_t idle_frames = 0, after_notify = 0;
  bool hidden_instead_of_closed = false;
  const int code = app.run([&](Application& cx) {
    window = &cx.open_window({"test", {{0, 0}, {320, 200}}, {200, 100}}, [counter](Window&, App& a) {
      return into_any(div().size_full().child(text("count " + std::to_string(counter.read(a).value))));
    });
    // The wait lets the opening frames finish before they are counted.
    QTimer::singleShot(300, [&] {
      idle_frames = window->stats().frames;
      counter.update(cx, [](Counter& c, Context<Counter>& ccx) {
        ++c.value;
        ccx.notify();
        ccx.notify();  // two notifications, one frame
      });
      QTimer::singleShot(300, [&] {
        after_notify = window->stats().frames;
        // A close that the handler refuses leaves the window hidden instead of gone.
        window->should_close = [](Window& w, App&) {
          w.hide();
          return false;
        };
        // Closing the Qt window itself takes the path on which should_close is asked.
        QGuiApplication::topLevelWindows().front()->close();
        hidden_instead_of_closed = !window->is_visible();
        cx.quit();
      });
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_GE(idle_frames, 1u);
  EXPECT_LE(idle_frames, 2u) << "an idle window does not keep drawing";
  EXPECT_EQ(after_notify, idle_frames + 1);
  EXPECT_TRUE(hidden_instead_of_closed);
  // The refused window still exists as a top-level window.
  EXPECT_EQ(QGuiApplication::topLevelWindows().size(), 1);
}

}  // namespace
}  // namespace gui
