// On-screen windows of the Qt desktop under a private X server, looked at with xdotool: showing without
// activating leaves the focus where it was, bounds and the minimum size as the server reads them, a panel
// on the second of two displays, and the display under a moved pointer.
//
// Run twice: on Xvfb, and with --offscreen-two-screens on Qt's offscreen platform configured with two
// screens, which stands in for two monitors where the X server cannot split its screen (xrandr
// --setmonitor); the tests that need the X server skip there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "gui/application.hpp"
#include "gui/desktop.hpp"
#include "gui/elements.hpp"
#include "gui/windows.hpp"
#include "test_peers/xvfb.hpp"

namespace {

test_peers::Xvfb* x_server = nullptr;
gui::Application* application = nullptr;

gui::RootBuilder plain_root() {
  return [](gui::Window&, gui::App&) { return gui::into_any(gui::div().size_full()); };
}

QWindow* qt_window(gui::Window& w) {
  return dynamic_cast<QWindow*>(w.platform());
}

std::string x_id(gui::Window& w) {
  return std::to_string(qt_window(w)->winId());
}

// Lets Qt and the X server catch up until the condition holds; false after ten seconds.
template <class F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QGuiApplication::sync();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A few turns of Qt's events and round trips to the server, for what should not happen to have its chance.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QGuiApplication::sync();
  }
}

std::string focused() {
  std::string id = x_server->xdotool({"getwindowfocus"});
  while (!id.empty() && id.back() == '\n')
    id.pop_back();
  return id;
}

test_peers::WindowGeometry geometry(gui::Window& w) {
  return test_peers::parse_window_geometry(x_server->xdotool({"getwindowgeometry", x_id(w)}));
}

struct Closer {
  gui::Window* w;
  ~Closer() {
    if (w) application->close_window(*w);
  }
};

#define NEEDS_X() \
  if (!x_server) GTEST_SKIP() << "needs the X server (the Xvfb run)"

TEST(WindowsOnXvfb, ShowingWithoutActivatingKeepsTheFocus) {
  NEEDS_X();
  gui::Window* a = gui::open_window(*application, {"focus-a", {{40, 40}, {300, 200}}}, plain_root());
  ASSERT_NE(a, nullptr);
  Closer close_a{a};
  ASSERT_TRUE(eventually([&] { return qt_window(*a)->isExposed(); }));
  a->activate();
  ASSERT_TRUE(eventually([&] { return focused() == x_id(*a); })) << "the first window takes the focus";

  gui::WindowOptions banner{"focus-banner", {{400, 300}, {200, 100}}};
  banner.show_without_activating = true;
  gui::Window* b = gui::open_window(*application, banner, plain_root());
  ASSERT_NE(b, nullptr);
  Closer close_b{b};
  ASSERT_TRUE(eventually([&] { return qt_window(*b)->isExposed(); }));
  settle();
  EXPECT_EQ(focused(), x_id(*a)) << "shown in front, the focus left where it was";
  // Nor does it accept the focus afterwards.
  b->activate();
  settle();
  EXPECT_EQ(focused(), x_id(*a));

  // An ordinary window asked to does take it.
  gui::Window* c = gui::open_window(*application, {"focus-c", {{700, 40}, {300, 200}}}, plain_root());
  Closer close_c{c};
  ASSERT_TRUE(eventually([&] { return qt_window(*c)->isExposed(); }));
  c->activate();
  EXPECT_TRUE(eventually([&] { return focused() == x_id(*c); }));
}

TEST(WindowsOnXvfb, BoundsAndTheMinimumAsTheServerReadsThem) {
  NEEDS_X();
  gui::WindowOptions o{"placed", {{100, 120}, {400, 300}}, {320, 240}};
  gui::Window* w = gui::open_window(*application, o, plain_root());
  ASSERT_NE(w, nullptr);
  Closer close{w};
  ASSERT_TRUE(eventually([&] { return qt_window(*w)->isExposed(); }));
  struct Case {
    gui::Bounds asked;
    test_peers::WindowGeometry read;
  };
  for (const Case& c : std::vector<Case>{{{{100, 120}, {400, 300}}, {100, 120, 400, 300}},
                                         {{{200, 150}, {500, 350}}, {200, 150, 500, 350}},
                                         {{{210, 160}, {100, 100}}, {210, 160, 320, 240}},
                                         {{{30, 40}, {640, 200}}, {30, 40, 640, 240}}}) {
    w->set_bounds(c.asked);
    EXPECT_TRUE(eventually([&] { return geometry(*w) == c.read; }))
        << "asked " << c.asked.size.width << "x" << c.asked.size.height << ", read "
        << x_server->xdotool({"getwindowgeometry", x_id(*w)});
    const gui::Bounds b = w->bounds();
    EXPECT_EQ(b.size.width, static_cast<float>(c.read.width));
    EXPECT_EQ(b.size.height, static_cast<float>(c.read.height));
  }
}

TEST(WindowsOnXvfb, APanelOnTheSecondOfTwoDisplays) {
  const std::vector<gui::DisplayInfo> displays = gui::displays(*application);
  if (displays.size() < 2) GTEST_SKIP() << "one display here: the offscreen run has two";
  const gui::DisplayInfo& second = displays[1];
  EXPECT_TRUE(displays[0].primary);
  EXPECT_FALSE(second.primary);
  gui::WindowOptions o{"panel", {{second.bounds.origin.x + 100, second.bounds.origin.y + 80}, {368, 118}}};
  o.floating_panel = o.show_without_activating = true;
  o.display = second.id;
  gui::Window* w = gui::open_window(*application, o, plain_root());
  ASSERT_NE(w, nullptr);
  Closer close{w};
  QWindow* q = qt_window(*w);
  ASSERT_TRUE(eventually([&] { return q->isVisible(); }));
  EXPECT_EQ(q->screen()->geometry().x(), static_cast<int>(second.bounds.origin.x));
  EXPECT_EQ(w->bounds(), o.bounds);
  EXPECT_TRUE(q->flags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(q->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(q->minimumSize(), q->maximumSize()) << "a panel keeps its size";
  if (x_server) {
    EXPECT_TRUE(eventually([&] {
      return geometry(*w) == test_peers::WindowGeometry{static_cast<int>(o.bounds.origin.x),
                                                        static_cast<int>(o.bounds.origin.y), 368, 118};
    }));
  }
}

struct Shade {
  uint32_t colour = 0x3366CC;
};

// Counts the paint events Qt delivers to a window (what an expose from the server becomes).
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

QColor centre_pixel(gui::Window& w) {
  QWindow* q = qt_window(w);
  const QImage shot = q->screen()->grabWindow(q->winId()).toImage();
  if (shot.isNull()) return {};
  return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

// An expose of a window whose tree and size have not changed since its last frame shows that frame again
// without building the tree; one that comes after a change draws the new state.
TEST(WindowsOnXvfb, AnExposeWithNothingChangedShowsTheKeptFrame) {
  auto shade = application->new_entity<Shade>();
  int builds = 0;
  gui::Window* w = gui::open_window(
      *application, {"kept", {{60, 60}, {240, 160}}}, [shade, &builds](gui::Window&, gui::App& a) {
        ++builds;
        return gui::into_any(gui::div().size_full().bg(gui::rgb(shade.read(a).colour)));
      });
  ASSERT_NE(w, nullptr);
  Closer close{w};
  QWindow* q = qt_window(*w);
  PaintCounter counter;
  q->installEventFilter(&counter);
  const QColor blue(0x33, 0x66, 0xCC), red(0xCC, 0x33, 0x22);
  ASSERT_TRUE(
      eventually([&] { return q->isExposed() && w->stats().frames >= 1 && centre_pixel(*w) == blue; }));
  settle();
  const int built = builds;
  const uint64_t frames = w->stats().frames;

  // Qt turns an expose into a paint event: the same as the server's, delivered here at once.
  int paints = counter.paints;
  QPaintEvent expose(QRect(QPoint(0, 0), q->size()));
  QCoreApplication::sendEvent(q, &expose);
  settle();
  EXPECT_GT(counter.paints, paints);
  EXPECT_EQ(builds, built) << "nothing changed: the tree is not built again";
  EXPECT_EQ(w->stats().frames, frames);
  EXPECT_EQ(centre_pixel(*w), blue);

  if (x_server) {
    // A window over it and gone again: the server asks for the uncovered pixels, which come from the kept
    // frame.
    paints = counter.paints;
    gui::Window* cover = gui::open_window(*application, {"cover", {{40, 40}, {280, 200}}}, plain_root());
    ASSERT_NE(cover, nullptr);
    ASSERT_TRUE(eventually([&] { return qt_window(*cover)->isExposed() && cover->stats().frames >= 1; }));
    settle();
    application->close_window(*cover);
    EXPECT_TRUE(eventually([&] { return counter.paints > paints && centre_pixel(*w) == blue; }))
        << "the uncovered window shows its frame again (" << counter.paints - paints << " paints)";
    EXPECT_EQ(builds, built);
    EXPECT_EQ(w->stats().frames, frames);
  }

  // A change, then an expose before the frame it asked for: the expose draws the new state.
  shade.update(*application, [](Shade& s, gui::Context<Shade>& cx) {
    s.colour = 0xCC3322;
    cx.notify();
  });
  QPaintEvent after_change(QRect(QPoint(0, 0), q->size()));
  QCoreApplication::sendEvent(q, &after_change);
  EXPECT_EQ(builds, built + 1);
  EXPECT_TRUE(eventually([&] { return centre_pixel(*w) == red; }));
  settle();
  EXPECT_EQ(builds, built + 1) << "the frame the change asked for was that one";
  q->removeEventFilter(&counter);
}

TEST(WindowsOnXvfb, TheDisplayUnderAMovedPointer) {
  const std::vector<gui::DisplayInfo> displays = gui::displays(*application);
  ASSERT_FALSE(displays.empty());
  for (const gui::DisplayInfo& d : displays) {
    const int px = static_cast<int>(d.bounds.origin.x + d.bounds.size.width / 2);
    const int py = static_cast<int>(d.bounds.origin.y + d.bounds.size.height / 3);
    if (x_server)
      x_server->xdotool({"mousemove", std::to_string(px), std::to_string(py)});
    else
      QCursor::setPos(px, py);
    EXPECT_TRUE(eventually([&] { return gui::display_under_pointer(*application) == d.id; }))
        << "pointer at " << px << "," << py;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool offscreen = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--offscreen-two-screens") offscreen = true;
  std::unique_ptr<test_peers::Xvfb> x;
  std::filesystem::path config;
  if (offscreen) {
    config =
        std::filesystem::temp_directory_path() / ("gui-two-screens-" + std::to_string(::getpid()) + ".json");
    std::ofstream(config) << R"({"screens": [
      {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1},
      {"name": "right", "x": 1920, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
  } else if (test_peers::Xvfb::available()) {
    x = test_peers::Xvfb::start({.screen = "2944x1200x24"});
    // Two monitors side by side where the server lets its screen be split.
    x->add_monitor("left", "1920/508x1200/318+0+0", "screen");
    x->add_monitor("right", "1024/271x768/203+1920+0");
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    x_server = x.get();
  } else {
    std::printf("Xvfb and xdotool are needed; skipped\n");
    return 0;
  }
  gui::Application app(argc, argv);
  gui::set_desktop(app, gui::make_platform_desktop(app));
  app.set_quit_when_no_window_left(false);
  application = &app;
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (!config.empty()) std::filesystem::remove(config);
  return status;
}
