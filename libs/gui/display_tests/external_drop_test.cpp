// Files dragged from another program onto an on-screen window, over a private X display: the drag source of
// the test peers starts a real drag (XDND) of two files and a web page, xdotool moves the pointer, and the
// window's element that takes ExternalPaths gets the files. Skipped where Xvfb or xdotool is missing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>

#include "gui/application.hpp"
#include "gui/elements.hpp"
#include "test_peers/xvfb.hpp"

namespace gui {
namespace {

// Runs the event loop until `done`, woken by the events themselves; false when the deadline passes first.
bool wait_until(const std::function<bool()>& done) {
  QDeadlineTimer deadline(30000);
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class ExternalDrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_peers::Xvfb::available()) return;
    // No window manager: windows go where they ask to, and the drag source finds the window under the
    // pointer itself.
    x_ = test_peers::Xvfb::start({.screen = "1280x800x24"}).release();
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "gui_display_tests";
    static char* argv[] = {name, nullptr};
    app_ = new Application(argc, argv);
    app_->set_quit_when_no_window_left(false);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    if (!app_) GTEST_SKIP() << "needs Xvfb and xdotool";
    dir_ = std::filesystem::temp_directory_path() / ("gui-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* name : {"first notes.txt", "second.pdf"}) {
      files_.push_back(dir_ / name);
      std::FILE* f = std::fopen(files_.back().c_str(), "w");
      ASSERT_TRUE(f);
      std::fclose(f);
    }
    // The window takes dropped files anywhere in it: its top-left corner at (400, 0) on the screen.
    window_ = &app_->open_window(WindowOptions{"drop target", {{400, 0}, {400, 300}}}, [this](Window&, App&) {
      return into_any(div()
                          .id("target")
                          .size_full()
                          .bg(rgb(0xEEEEEE))
                          .on_drop<ExternalPaths>(
                              [this](const ExternalPaths& p, Window&, App&) { drops_.push_back(p); }));
    });
    ASSERT_TRUE(wait_until([&] { return window_->stats().frames > 0; })) << "the window never drew";
    // The source: 200x200 at the screen's corner, dragging the two files and a web page.
    source_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    source_.start(DRAG_SOURCE_PEER, {"0,0", QString::fromStdString(files_[0].string()),
                                     "https://example.org/page", QString::fromStdString(files_[1].string())});
    ASSERT_TRUE(wait_until([&] { return said("ready"); })) << "the drag source never showed";
  }
  void TearDown() override {
    if (source_.state() != QProcess::NotRunning) {
      source_.terminate();
      source_.waitForFinished(5000);
    }
    if (window_) app_->close_window(*window_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Whether the source has written this line.
  bool said(const std::string& line) {
    out_ += source_.readAllStandardOutput().toStdString();
    return out_.find(line + "\n") != std::string::npos;
  }
  // One xdotool command, run while this process goes on answering the display.
  void xdotool(const QStringList& args) {
    QProcess p;
    p.start("/usr/bin/xdotool", args);
    ASSERT_TRUE(wait_until([&] { return p.state() == QProcess::NotRunning; }));
    ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString();
  }
  // Presses in the source and drags into the window, until the window answers that it takes the files.
  void drag_into_window() {
    xdotool({"mousemove", "100", "100"});
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(wait_until([&] { return said("dragging"); }));
    xdotool({"mousemove", "300", "120"});
    xdotool({"mousemove", "600", "150"});
    ASSERT_TRUE(wait_until([&] { return window_->active_drag() && window_->over_drop_target(); }))
        << "the window never saw the files over it";
    const ExternalPaths* paths = window_->active_drag()->get<ExternalPaths>();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->paths, files_) << "the files while they are over it";
  }

  static test_peers::Xvfb* x_;
  static Application* app_;
  std::filesystem::path dir_;
  std::vector<std::filesystem::path> files_;
  Window* window_ = nullptr;
  QProcess source_;
  std::string out_;
  std::vector<ExternalPaths> drops_;
};
test_peers::Xvfb* ExternalDrop::x_ = nullptr;
Application* ExternalDrop::app_ = nullptr;

TEST_F(ExternalDrop, TwoFilesAndAWebPageDropBothPathsInOrder) {
  ASSERT_NO_FATAL_FAILURE(drag_into_window());
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(wait_until([&] { return !drops_.empty() && said("dropped"); })) << out_;
  ASSERT_EQ(drops_.size(), 1u);
  EXPECT_EQ(drops_[0].paths, files_) << "the web page is not a file";
  EXPECT_FALSE(window_->active_drag());
}

TEST_F(ExternalDrop, LeavingTheWindowBeforeTheReleaseDropsNothing) {
  ASSERT_NO_FATAL_FAILURE(drag_into_window());
  xdotool({"mousemove", "1000", "600"});
  ASSERT_TRUE(wait_until([&] { return !window_->active_drag(); })) << "the drag never left";
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(wait_until([&] { return said("ignored"); })) << out_;
  EXPECT_TRUE(drops_.empty());
}

}  // namespace
}  // namespace gui

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
