// The desktop program's start in demo mode, from a fresh process to its first painted frame (offscreen),
// against a bare Qt window's first frame in the same run. Each start is a new process of this same binary,
// so both pay the same loading costs; the child tells the parent by one byte on a pipe once its window has
// painted, and the parent times from spawning to that byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvenzo/startup/launch.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "gui/application.hpp"

extern char** environ;

namespace {

constexpr int kRuns = 20;
constexpr const char* kChildFlag = "--first-frame-child";

// ---- The children

void report_and_exit(int fd) {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  std::_Exit(0);
}

// Polls once per loop turn; the frame has been painted when the check first succeeds.
template <class F>
void exit_when(int fd, F painted, QObject* parent) {
  auto* timer = new QTimer(parent);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [fd, painted] {
    if (painted()) report_and_exit(fd);
  });
  timer->start();
}

class BareWindow : public QRasterWindow {
 public:
  bool painted = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, 0, width(), height()), QColor(0xF7, 0xF7, 0xF8));
    painted = true;
  }
};

int bare_child(int fd, int argc, char** argv) {
  QGuiApplication qt(argc, argv);
  BareWindow window;
  window.setTitle("Corvenzo");
  window.resize(1440, 900);
  window.show();
  exit_when(
      fd, [&] { return window.painted; }, &qt);
  return qt.exec();
}

int demo_child(int fd, int argc, char** argv) {
  const std::vector<std::string> args = {"--demo"};
  auto prepared = corvenzo::startup::prepare(args);
  if (!prepared) return 1;
  // As the program does: a widgets application under the UI layer's.
  QApplication qt(argc, argv);
  gui::Application app(argc, argv);
  return app.run([&](gui::Application& cx) {
    gui::Window& window = corvenzo::startup::open_main_window(cx, *prepared, std::nullopt);
    exit_when(
        fd, [&window] { return window.frame_count() > 0; }, nullptr);
  });
}

// ---- The parent

// Milliseconds from spawning a child of the given kind to its first frame.
double start_once(const char* kind) {
  int fds[2];
  // Only the write end goes to the child.
  if (::pipe(fds) != 0) std::abort();
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string fd_text = std::to_string(fds[1]);
  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) std::abort();
  self[len] = '\0';
  std::vector<char*> argv = {self, const_cast<char*>(kChildFlag), const_cast<char*>(kind), fd_text.data(),
                             nullptr};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  ::close(fds[1]);
  char byte = 0;
  ssize_t got = ::read(fds[0], &byte, 1);
  auto t1 = std::chrono::steady_clock::now();
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != 1) {
    std::fprintf(stderr, "the %s child ended without painting (status %d)\n", kind, status);
    std::abort();
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Both kinds alternate, so a slower moment of the machine weighs on both alike.
void BM_DemoStartVersusBareWindow(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> demo;
    std::vector<double> bare;
    for (int i = 0; i < kRuns; ++i) {
      bare.push_back(start_once("bare"));
      demo.push_back(start_once("demo"));
    }
    const double d = median(demo);
    const double b = median(bare);
    state.SetIterationTime(d / 1000);
    state.counters["demo_ms"] = d;
    state.counters["bare_qt_ms"] = b;
    state.counters["ratio"] = d / b;
  }
}
BENCHMARK(BM_DemoStartVersusBareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], kChildFlag) == 0) {
    int fd = std::atoi(argv[3]);
    int child_argc = 1;
    if (std::strcmp(argv[2], "bare") == 0) return bare_child(fd, child_argc, argv);
    return demo_child(fd, child_argc, argv);
  }
  // Offscreen unless the caller chose a platform; nothing is activated or animated.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("CORVENZO_NO_ACTIVATE", "1", 1);
  // Qt wants a private runtime folder; one of the run's own keeps its complaint out of every child's output.
  char runtime[] = "/tmp/corvenzo-bench-runtime-XXXXXX";
  if (!std::getenv("XDG_RUNTIME_DIR") && ::mkdtemp(runtime)) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::strcmp(std::getenv("XDG_RUNTIME_DIR"), runtime) == 0) ::rmdir(runtime);
  return 0;
}
