// The desktop program started as a user starts it: `corvenzo --demo` from spawn to the first frame its real
// main paints, on a private X display, against a bare Qt window program's first frame on the same display.
// The two alternate, so that a slower moment of the loaded machine weighs on both alike; the figure is the
// ratio of the medians in the same run.
//
// The program reports its first frame through CORVENZO_FIRST_FRAME_FD; the bare window is a child of this
// binary that paints one fill and reports the same way. Each data folder is fresh, as on a first start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_peers/xvfb.hpp"

namespace {

constexpr int kRuns = 21;
constexpr const char* kBareFlag = "--bare-window-child";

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
  auto* timer = new QTimer(&qt);
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [&] {
    if (!window.painted) return;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
    std::_Exit(0);
  });
  timer->start();
  return qt.exec();
}

std::string self_path() {
  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) std::abort();
  self[len] = '\0';
  return self;
}

struct Run {
  std::string display;
  std::filesystem::path work;
};

// Milliseconds from spawning to the child's byte, the child then stopped and reaped; nothing when it ended
// without painting.
std::optional<double> try_start(const Run& run, bool demo, int index, const char* program) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd_text = std::to_string(fds[1]);
  const std::filesystem::path home = run.work / ("start-" + std::to_string(index));
  std::filesystem::create_directories(home);
  std::vector<std::string> args, env = {
                                     "DISPLAY=" + run.display,
                                     "QT_QPA_PLATFORM=xcb",
                                     "CORVENZO_NO_ACTIVATE=1",
                                     "HOME=" + home.string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(),
                                     "XDG_RUNTIME_DIR=" + run.work.string(),
                                     "TMPDIR=" + home.string(),
                                 };
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  if (demo) {
    args = {program, "--demo"};
    env.push_back("CORVENZO_FIRST_FRAME_FD=" + fd_text);
  } else {
    args = {self_path(), kBareFlag, fd_text};
  }
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) std::abort();
  ::close(fds[1]);
  char byte = 0;
  const ssize_t got = ::read(fds[0], &byte, 1);
  const auto t1 = std::chrono::steady_clock::now();
  ::close(fds[0]);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != 1) {
    std::fprintf(stderr, "the %s child ended without painting (status %d)\n", demo ? "demo" : "bare", status);
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

int g_retries = 0;

// On the loaded machine the X server now and then refuses a connection; such a start is tried again, and
// the summary says how often.
double start_once(const Run& run, bool demo, int index, const char* program = CORVENZO_BIN) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto ms = try_start(run, demo, index, program)) return *ms;
    ++g_retries;
  }
  std::fprintf(stderr, "the %s child failed three starts in a row\n", demo ? "demo" : "bare");
  std::abort();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Figures {
  double demo_ms = 0, bare_ms = 0;
  std::optional<double> earlier_ms;
};
std::optional<Figures> g_figures;

void BM_DemoProgramVersusBareWindow(benchmark::State& state) {
  if (!test_peers::Xvfb::available()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  auto x = test_peers::Xvfb::start({.screen = "1920x1080x24"});
  char dir[] = "/tmp/corvenzo-bench-startup-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  Run run{x->display(), dir};
  // Another build of the program (an earlier one kept aside) started in turn with the two, so that a change
  // is measured against what it replaced in the same run.
  const char* earlier_program = std::getenv("CORVENZO_BENCH_EARLIER_BIN");
  if (earlier_program && !*earlier_program) earlier_program = nullptr;
  for (auto _ : state) {
    std::vector<double> demo, bare, earlier;
    // One of each first, not counted: the files the two load are then in the page cache alike.
    start_once(run, false, 0);
    start_once(run, true, 1);
    if (earlier_program) start_once(run, true, 2, earlier_program);
    for (int i = 0; i < kRuns; ++i) {
      bare.push_back(start_once(run, false, 3 + 3 * i));
      demo.push_back(start_once(run, true, 4 + 3 * i));
      if (earlier_program) earlier.push_back(start_once(run, true, 5 + 3 * i, earlier_program));
    }
    const double d = median(demo), b = median(bare);
    state.SetIterationTime(d / 1000);
    state.counters["demo_ms"] = d;
    state.counters["bare_qt_ms"] = b;
    state.counters["ratio"] = d / b;
    g_figures = Figures{d, b, std::nullopt};
    if (earlier_program) {
      g_figures->earlier_ms = median(earlier);
      state.counters["earlier_ratio"] = *g_figures->earlier_ms / b;
    }
  }
  std::filesystem::remove_all(run.work);
}
BENCHMARK(BM_DemoProgramVersusBareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], kBareFlag) == 0) {
    int child_argc = 1;
    return bare_child(std::atoi(argv[2]), child_argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_figures)
    std::printf(
        "\nsummary\n  start-up on X: corvenzo --demo to its first frame %.1f ms, bare Qt window %.1f ms: "
        "%.2fx, "
        "target 3x (medians of %d starts each, alternating; %d starts tried again)\n",
        g_figures->demo_ms, g_figures->bare_ms, g_figures->demo_ms / g_figures->bare_ms, kRuns, g_retries);
  if (g_figures && g_figures->earlier_ms)
    std::printf("  the earlier program (CORVENZO_BENCH_EARLIER_BIN) in the same run: %.1f ms, %.2fx\n",
                *g_figures->earlier_ms, *g_figures->earlier_ms / g_figures->bare_ms);
  benchmark::Shutdown();
  return 0;
}
