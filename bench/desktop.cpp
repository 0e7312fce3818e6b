// The desktop program's demo window, in two halves.
//
// Start-up: from a fresh process to its first painted frame (offscreen), against a bare Qt window's first
// frame in the same run. Each start is a new process of this same binary, so both pay the same loading
// costs; the child tells the parent by one byte on a pipe once its window has painted, and the parent times
// from spawning to that byte.
//
// Frame: the demo window with a toast at 1440x900, scale 2, in this process: the application state
// notified, then the frame built, laid out and painted. Against it, a plain QPainter routine painting the
// same primitives at the same places (the card, the menu icon, the toast with its icons and text; shadows
// from blurred images made once and the text shaped once, as any hand-written painter would keep them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRasterWindow>
#include <QStaticText>
#include <QSvgRenderer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/startup/launch.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/application.hpp"
#include "gui/testing.hpp"
#include "support/yardstick.hpp"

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
  app.set_asset_source(std::make_shared<corvenzo::Assets>());
  return app.run([&](gui::Application& cx) {
    gui::Window& window = corvenzo::startup::open_main_window(cx, *prepared, std::nullopt);
    exit_when(
        fd, [&window] { return window.stats().frames > 0; }, nullptr);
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

struct StartFigures {
  double demo_ms = 0, bare_ms = 0;
};
std::optional<StartFigures> g_start;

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
    g_start = StartFigures{d, b};
  }
}
BENCHMARK(BM_DemoStartVersusBareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The frame

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// The six static faces, as the program loads them.
void load_fonts() {
  static const bool loaded = [] {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"})
      if (auto bytes = corvenzo::embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf"))
        // A face that does not load falls back to the system's, which the frames then measure.
        (void)gui::load_font_from_bytes(*bytes);
    corvenzo::ui::field::install_font_substitutions();
    return true;
  }();
  (void)loaded;
}

// The demo archive and preferences as the program prepares them, the application state over them with a
// toast shown, in one offscreen window.
struct Demo {
  gui::App cx;
  gui::testing::TestWindow window{cx, {kWidth, kHeight}, kScale};
  gui::Entity<corvenzo::app::MailApp> app;

  Demo() {
    load_fonts();
    cx.set_asset_source(std::make_shared<corvenzo::Assets>());
    auto prepared = corvenzo::startup::prepare(std::vector<std::string>{"--demo"});
    if (!prepared) {
      std::fprintf(stderr, "demo start-up failed: %s\n", prepared.error().message().c_str());
      std::abort();
    }
    corvenzo::app::install_globals(cx, prepared->preferences, false);
    app = corvenzo::app::MailApp::create(cx, std::move(*prepared->store), prepared->paths,
                                         prepared->preferences, true);
    app.update(cx, [](corvenzo::app::MailApp& m, corvenzo::app::MailApp::Cx& c) {
      m.push_toast("Archiviati: 2", false, c);
    });
    window.window().set_root_view(app);
    frame();
  }

  // The state changed: MailApp notified, then the frame built, laid out and painted.
  void frame() {
    app.update(cx, [](corvenzo::app::MailApp&, corvenzo::app::MailApp::Cx& c) { c.notify(); });
    QPainter p(&target_image());
    window.window().draw(p);
  }
  gui::Bounds bounds(const char* id) const {
    auto b = window.bounds_of(id);
    if (!b) {
      std::fprintf(stderr, "the demo frame has no element \"%s\"\n", id);
      std::abort();
    }
    return *b;
  }
};

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// A tinted icon at its drawn size, rendered once.
QImage icon_image(const std::string& name, float side, QColor colour) {
  const int px = static_cast<int>(side * kScale);
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  QSvgRenderer r{QByteArray::fromStdString(*corvenzo::Assets().load("sf/" + name + ".svg"))};
  r.render(&p);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(img.rect(), colour);
  p.end();
  img.setDevicePixelRatio(kScale);
  return img;
}

// The same frame, painted straight onto the image with QPainter, at the places the demo frame laid out.
struct Plain {
  corvenzo::theme::Theme t;
  QColor background;
  QRectF card, pill, menu_icon, toast_icon, close_button, close_icon, text;
  QImage card_shadow, pill_shadows[3], menu, check, close;
  QFont font;
  // Shaped at the first paint and kept, as the frame keeps its shaped texts from frame to frame.
  QStaticText message{QStringLiteral("Archiviati: 2")};
  QPointF message_at;

  explicit Plain(const Demo& demo)
      : t(demo.cx.global<corvenzo::theme::Theme>()),
        background(qc(demo.app.read(demo.cx).selection.is_list() ? t.surface : t.background)) {
    auto rect = [](gui::Bounds b) { return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height); };
    auto centred = [](QRectF box, float side) {
      return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    };
    card = rect(demo.bounds("content"));
    pill = rect(demo.bounds("toast"));
    menu_icon = centred(rect(demo.bounds("menu-button")), 14);
    close_button = rect(demo.bounds("toast-close"));
    close_icon = centred(close_button, 11);
    toast_icon = QRectF(pill.left() + 1 + 14, pill.center().y() - 7, 14, 14);
    text = QRectF(toast_icon.right() + 10, pill.top(), close_button.left() - 10 - (toast_icon.right() + 10),
                  pill.height());
    card_shadow =
        bench_support::blurred_shadow(card.size(), 18, 16, qc(t.shadow.multiply_alpha(0.06f)), kScale);
    const float alphas[3] = {0.08f, 0.07f, 0.04f}, blurs[3] = {6, 11, 15};
    for (int i = 0; i < 3; ++i)
      pill_shadows[i] = bench_support::blurred_shadow(pill.size(), 14, blurs[i],
                                                      qc(t.shadow.multiply_alpha(alphas[i])), kScale);
    menu = icon_image("line.3.horizontal", 14, qc(t.text_secondary));
    check = icon_image("checkmark.circle.fill", 14, qc(t.success));
    close = icon_image("xmark", 11, qc(t.text_secondary));
    font = QFont("Google Sans Flex");
    font.setPixelSize(13);
    font.setWeight(static_cast<QFont::Weight>(380));
    message.setTextFormat(Qt::PlainText);
    message_at = QPointF(text.left(), text.center().y() - QFontMetricsF(font).height() / 2);
  }

  static void rounded(QPainter& p, QRectF r, float radius, QColor fill, QColor border) {
    QPainterPath path;
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
    p.setPen(Qt::NoPen);
  }
  static void stamp(QPainter& p, const QImage& shadow, QRectF box, float dy, float blur) {
    const float pad = std::ceil(blur * kScale) / kScale;
    p.drawImage(QPointF(box.left() - pad, box.top() + dy - pad), shadow);
  }

  void paint(QImage& target) {
    target.fill(background);
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    stamp(p, card_shadow, card, 2, 16);
    rounded(p, card, 18, qc(t.surface), qc(t.border));
    p.drawImage(menu_icon, menu);
    const float dys[3] = {3, 11, 26}, blurs[3] = {6, 11, 15};
    for (int i = 0; i < 3; ++i)
      stamp(p, pill_shadows[i], pill, dys[i], blurs[i]);
    rounded(p, pill, 14, qc(t.surface), qc(t.border));
    p.drawImage(toast_icon, check);
    p.setPen(qc(t.text));
    p.setFont(font);
    p.drawStaticText(message_at, message);
    p.setPen(Qt::NoPen);
    p.drawImage(close_icon, close);
  }
};

// Kept to the end of the process: the application state goes with the process, after Qt's application.
Demo& demo() {
  static Demo* d = new Demo;
  return *d;
}

void BM_Frame_DemoWindowAfterNotify(benchmark::State& state) {
  Demo& d = demo();
  for (auto _ : state)
    d.frame();
}
BENCHMARK(BM_Frame_DemoWindowAfterNotify)->Unit(benchmark::kMillisecond);

void BM_Frame_PlainQPainter(benchmark::State& state) {
  Plain plain(demo());
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_Frame_PlainQPainter)->Unit(benchmark::kMillisecond);

void summary() {
  std::printf("\nsummary\n");
  if (g_start)
    std::printf(
        "  start-up: demo to first frame %.1f ms, bare Qt window %.1f ms: %.2fx (median of %d starts each)\n",
        g_start->demo_ms, g_start->bare_ms, g_start->demo_ms / g_start->bare_ms, kRuns);
  Demo& d = demo();
  Plain plain(d);
  d.frame();
  plain.paint(target_image());
  const bench_support::Medians w = bench_support::median_ms([&] { d.frame(); }, 101);
  const bench_support::Medians p = bench_support::median_ms([&] { plain.paint(target_image()); }, 101);
  // Where the frame's time goes: the phases' wall time, mean of 31 frames.
  const auto phases = gui::testing::mean_frame_timings(d.window.window(), 31, [&] { d.frame(); });
  std::printf(
      "  frame: demo window after a notify, 1440x900 at scale 2: %.2f ms CPU, plain QPainter %.2f ms: %.2fx, "
      "target 1.5x (medians of 101; drawing thread %.2f / %.2f ms = %.2fx; wall %.2f / %.2f ms = %.2fx; "
      "phases' mean wall: build %.2f, layout %.2f, paint %.2f ms)\n",
      w.process, p.process, w.process / p.process, w.thread, p.thread, w.thread / p.thread, w.wall, p.wall,
      w.wall / p.wall, phases.build, phases.layout + phases.prepaint, phases.paint);
}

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
  // The frame half draws in this process; the start-up half's children make their own.
  // A widgets application, as the program makes: reloads refresh the status item, a Qt Widgets menu.
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  if (std::strcmp(std::getenv("XDG_RUNTIME_DIR"), runtime) == 0) ::rmdir(runtime);
  return 0;
}
