#include "corvenzo/startup/main.hpp"

#include <fcntl.h>
#include <unistd.h>

#ifndef __APPLE__
#include <fontconfig/fontconfig.h>
#endif

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/startup/demo_start.hpp"
#include "corvenzo/startup/launch.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "gui/application.hpp"
#include "gui/desktop.hpp"
#include "gui/elements.hpp"

namespace corvenzo {

namespace {

int failed(const base::Error& error) {
  std::string text = base::render_failure(error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return 1;
}

// SIGINT and SIGTERM reach the run loop through a pipe, so the loop ends in order rather than mid-frame.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// A pipe whose ends close on exec and never block.
bool open_signal_pipe(int fds[2]) {
#ifdef __APPLE__
  // macOS has no pipe2. No other thread runs yet that could start a program between the calls.
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i)
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[i], F_SETFL, O_NONBLOCK) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      fds[0] = fds[1] = -1;
      return false;
    }
  return true;
#else
  return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#endif
}

// Taken first thing, so that a signal during start-up is held until the loop can act on it.
void catch_quit_signals() {
  if (!open_signal_pipe(g_signal_pipe)) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void quit_on_signals(gui::Application& app, QObject* parent) {
  if (g_signal_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [&app] {
    char buffer[16];
    while (::read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    // The quit hooks run as for any other quit: open composers keep what was typed in them.
    gui::quit(app);
  });
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// For the start-up benchmark: with CORVENZO_FIRST_FRAME_FD set, one byte goes to that descriptor once the
// main window has painted its first frame, so that a run can be timed from spawn to what the user sees.
void report_first_frame(const gui::Window& window, QObject* parent) {
  const char* text = std::getenv("CORVENZO_FIRST_FRAME_FD");
  if (!text || !*text) return;
  const int fd = std::atoi(text);
  auto* timer = new QTimer(parent);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [fd, timer, &window] {
    if (window.stats().frames == 0) return;
    timer->stop();
    char byte = 1;
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
    ::close(fd);
  });
  timer->start();
}

}  // namespace

int main(int argc, char** argv) {
  catch_quit_signals();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  if (auto r = startup::check_text(args); !r) return failed(r.error());
  if (startup::help_requested(args)) {
    std::string text = std::string(startup::kUsage) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // The demo builds its archive in memory (the schema, then the sample mail) while Qt connects to the
  // display and loads its plugins: the window needs the archive only once it opens. Qt's application sets
  // the locale from the environment; it is set here first, so that it does not change under that thread.
  // A message fixture is a file the preparation reads: its faults are told before Qt starts (and speaks).
  // The sample mail is dated in the local time zone, which the thread asks for once the schema is made: the
  // zone database (the names of some hundreds of zone files) is read meanwhile on a thread of its own.
  std::optional<base::Result<startup::Prepared>> prepared, built_beside;
  std::atomic<bool> built = false;
  std::jthread building, reading_zone;
  if (auto options = startup::StartupOptions::parse(args);
      options && options->demo && !options->summary && !options->html_fixture) {
    std::setlocale(LC_ALL, "");
    reading_zone = std::jthread([] { (void)base::local_zone(); });
    building = std::jthread([&] {
      built_beside.emplace(startup::prepare(args));
      built.store(true, std::memory_order_release);
    });
  } else {
    prepared.emplace(startup::prepare(args));
    if (!*prepared) return failed(prepared->error());
    if ((*prepared)->handed_over) return 0;
  }
  if (auto r = startup::check_display(environment_variable); !r) {
    // As without the thread: a failed preparation is told before a missing display.
    if (building.joinable()) {
      building.join();
      if (!*built_beside) return failed(built_beside->error());
    }
    return failed(r.error());
  }
  // Start-up waits for the local model here, before any window.
  std::optional<startup::DemoSummary> summary;
  if (prepared && (*prepared)->options.summary)
    summary = startup::demo_summary((*prepared)->options, *(*prepared)->store, (*prepared)->preferences,
                                    (*prepared)->paths);

  // Qt reads the system's font configuration (a few hundred files) at its first text, on the way to the
  // first frame; read here on a thread of its own while Qt starts, it is ready by then (fontconfig keeps one
  // configuration for every thread).
  std::jthread reading_fonts;
#ifndef __APPLE__
  reading_fonts = std::jthread([] { FcInit(); });
#endif

  // A widgets application: the menus and the status-bar item need it.
  QApplication qt(argc, argv);
  gui::Application app(argc, argv);
  // Every icon, image and font element of the views loads through the assets carried in the program.
  app.set_asset_source(std::make_shared<Assets>());
  // The fonts are registered while the demo's archive may still be in the making; the font configuration
  // is read by then.
  if (reading_fonts.joinable()) reading_fonts.join();
  startup::load_fonts();
  // The first frame's texts are shaped in fonts Qt has yet to load: while the archive is still in the
  // making, the thread that would wait for it loads them, and stops once the archive is there.
  if (building.joinable()) startup::warm_text_styles([&] { return built.load(std::memory_order_acquire); });
  if (building.joinable()) {
    building.join();
    if (!*built_beside) return failed(built_beside->error());
    prepared.emplace(std::move(*built_beside));
  }
  startup::Prepared& ready = **prepared;
  quit_on_signals(app, &qt);
  gui::Window* main_window = nullptr;
  app.run([&](gui::Application& cx) {
    main_window = &startup::open_main_window(cx, ready, summary);
    report_first_frame(*main_window, &qt);
    // Served only from here on: a second start that is answered finds the window and the state behind it
    // (the outbox's recovery included) already there.
    if (ready.lock && ready.lock->listen_fd() >= 0) {
      auto* notifier = new QSocketNotifier(ready.lock->listen_fd(), QSocketNotifier::Read, &qt);
      QObject::connect(notifier, &QSocketNotifier::activated, [&] {
        if (ready.lock->serve_one() && main_window) {
          main_window->show();
          main_window->activate();
        }
      });
    }
  });
  return 0;
}

}  // namespace corvenzo
