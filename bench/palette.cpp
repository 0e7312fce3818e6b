// The command palette in the main window over the 100k-message synthetic archive, at 1440x900 at scale 2:
//  - a keystroke in its query field (the next prefix of a word of the archive's subjects, so that every
//    keystroke is a new query and searches the archive on the main thread) to the end of the frame that
//    shows its rows, against MailStore::search of the same query with the palette's limit of 7 on a
//    connection of its own, alternating; the same while a background writer holds the archive's lock in
//    50 ms transactions;
//  - the palette's frame with its rows cached, against a plain QPainter routine painting the same visible
//    primitives (the window behind it, the backdrop, the card with its three shadows, the search row, the
//    rows and the footer), in alternating rounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"
#include "mail_core/store/direct_access.hpp"
#include "support/archive_gen.hpp"
#include "support/desktop_archive.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using test_support::must;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-palette"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  std::optional<mail_core::store::MailStore> direct;
  QImage target = bench_support::frame_target(kWidth, kHeight, kScale);
  // The typed queries, in order: each word's prefixes from three letters on.
  std::vector<std::string> queries;
  size_t next = 0;

  Fixture() {
    mail_platform::Preferences prefs;
    const auto paths = bench_support::prepare_desktop_archive(app, dir.path(), prefs);
    prefs.startScreen = mail_platform::StartScreen::home;
    must(prefs.save(paths.preferences_path));
    direct.emplace(must(mail_core::store::MailStore::open(paths.database_path)));
    mail_core::store::MessageQuery q;
    q.limit = 400;
    for (const auto& message : must(direct->messages(q))) {
      std::string_view subject = message.subject;
      const auto word = subject.substr(0, subject.find(' '));
      if (word.size() >= 6 &&
          std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        for (size_t n = 3; n <= word.size(); ++n)
          queries.emplace_back(word.substr(0, n));
      if (queries.size() > 400) break;
    }
    app::MailApp::Overrides o;
    o.transport = std::make_shared<transport::DesktopTransport>();
    mail =
        app::MailApp::create(app, must(mail_core::store::MailStore::open(paths.database_path)), paths, prefs,
                             /*demo=*/false, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root_view(mail);
    mail.update(app,
                [&](app::MailApp& m, app::MailApp::Cx& c) { views::palette::open(m, window->window(), c); });
    for (int i = 0; i < 3; ++i) {
      frame();
      dispatcher->run_until_parked();
    }
  }
  void frame() {
    window->window().request_frame();
    QPainter p(&target);
    window->window().draw(p);
  }
  const std::string& query() { return queries[next % queries.size()]; }
  // One keystroke: the field's text becomes the next query, its event is handled, and the frame is drawn.
  void keystroke() {
    const std::string text = query();
    mail.read(app).palette.input.update(app,
                                        [&](input::TextInput& t, input::Cx& c) { t.set_value(c, text); });
    dispatcher->run_until_parked();
    frame();
  }
  size_t direct_search() {
    return must(direct->search(query(), std::nullopt, views::palette::kMessageLimit)).size();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The frame a hand-written window would paint: the window's background, the sidebar's rows, the content
// card and the search pill behind the dimmed backdrop, then the palette's card with its shadows, the search
// row, two rules, a heading, seven message rows (a circle with initials, the name, the date, the subject),
// the all-results row and the footer.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QFont body = bench_support::plain_font(14, 380), name = bench_support::plain_font(14, 480),
        small = bench_support::plain_font(13, 380), tiny = bench_support::plain_font(12, 380),
        caption = bench_support::plain_font(11, 560), query = bench_support::plain_font(14, 380);
  QImage glass = bench_support::plain_symbol("magnifyingglass", 18, qc(t.text_muted), kScale),
         glass_small = bench_support::plain_symbol("magnifyingglass", 15, qc(t.accent), kScale),
         tray = bench_support::plain_symbol("tray", 16, qc(t.text_secondary), kScale);
  QImage shadows[3];
  static constexpr float kCardH = 60 + 1 + 440 + 1 + 36;

  Plain() {
    const float blurs[3] = {6, 11, 15}, alphas[3] = {0.08f, 0.07f, 0.04f};
    for (int i = 0; i < 3; ++i)
      shadows[i] = bench_support::blurred_shadow({640, kCardH}, 20, blurs[i],
                                                 qc(t.shadow.multiply_alpha(alphas[i])), kScale);
  }
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    p.setPen(Qt::NoPen);
  }
  void paint(QImage& img) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), qc(t.background));
    for (int i = 0; i < 14; ++i) {
      p.drawImage(QPointF(24, 60 + i * 34.f), tray);
      text(p, body, qc(t.text), QRectF(50, 52 + i * 34.f, 180, 30), "In arrivo");
    }
    bench_support::plain_rounded(p, QRectF(268, 8, 1164, 884), 18, qc(t.surface), qc(t.border));
    bench_support::plain_rounded(p, QRectF(700, 10, 300, 32), 12, qc(t.surface), qc(t.border));
    text(p, small, qc(t.text_muted), QRectF(733, 10, 200, 32), "Cerca nella posta");
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(0, 0, 0, 31));
    const float x = (kWidth - 640) / 2, y = 96;
    const float offsets[3] = {3, 11, 26}, blurs[3] = {6, 11, 15};
    for (int i = 0; i < 3; ++i)
      p.drawImage(QPointF(x - blurs[i], y + offsets[i] - blurs[i]), shadows[i]);
    bench_support::plain_rounded(p, QRectF(x, y, 640, kCardH), 20, qc(t.surface),
                                 qc(t.shadow.multiply_alpha(0.14f)));
    p.drawImage(QPointF(x + 20, y + 21), glass);
    text(p, query, qc(t.text), QRectF(x + 50, y, 500, 60), "fattura");
    bench_support::plain_rounded(p, QRectF(x + 592, y + 20, 28, 20), 6, qc(t.surface_alt), qc(t.border));
    text(p, caption, qc(t.text_secondary), QRectF(x + 598, y + 20, 24, 20), "esc");
    p.fillRect(QRectF(x, y + 60, 640, 1), qc(t.border));
    text(p, caption, qc(t.text_muted), QRectF(x + 20, y + 69, 200, 24), "MESSAGGI");
    for (int i = 0; i < 7; ++i) {
      const float ry = y + 95 + i * 50.f;
      if (i == 0)
        bench_support::plain_rounded(p, QRectF(x + 8, ry, 624, 48), 12, qc(t.shadow.multiply_alpha(0.06f)),
                                     std::nullopt);
      QPainterPath circle;
      circle.addEllipse(QRectF(x + 20, ry + 10, 28, 28));
      p.fillPath(circle, qc(t.accent_soft));
      text(p, tiny, qc(t.accent), QRectF(x + 27, ry + 10, 20, 28), "CN");
      text(p, name, qc(t.text), QRectF(x + 60, ry + 6, 400, 18), "Carla Neri");
      text(p, tiny, qc(t.text_muted), QRectF(x + 560, ry + 6, 60, 18), "12 mar");
      text(p, small, qc(t.text_secondary), QRectF(x + 60, ry + 25, 540, 17),
           "Fattura di marzo per lo studio");
    }
    p.drawImage(QPointF(x + 26, y + 95 + 350 + 12), glass_small);
    text(p, name, qc(t.accent), QRectF(x + 60, y + 95 + 350, 500, 40),
         "Mostra tutti i risultati per «fattura»");
    p.fillRect(QRectF(x, y + 60 + 1 + 440, 640, 1), qc(t.border));
    text(p, tiny, qc(t.text_muted), QRectF(x + 20, y + 502, 120, 36), "↑↓ per scegliere");
    text(p, tiny, qc(t.text_muted), QRectF(x + 150, y + 502, 120, 36), "↵ per aprire");
  }
};

void BM_Keystroke_Palette(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ++f.next;
    f.keystroke();
  }
}
BENCHMARK(BM_Keystroke_Palette)->Unit(benchmark::kMillisecond);

void BM_DirectSearch(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    ++f.next;
    benchmark::DoNotOptimize(f.direct_search());
  }
}
BENCHMARK(BM_DirectSearch)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_Palette(benchmark::State& state) {
  Plain plain;
  QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  for (auto _ : state)
    plain.paint(img);
}
BENCHMARK(BM_PlainQPainter_Palette)->Unit(benchmark::kMillisecond);

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

struct Typing {
  std::vector<double> keystroke, search, over;
};

// Every query typed once, each keystroke followed by the direct search of the same query.
Typing type_all(Fixture& f) {
  Typing out;
  for (f.next = 0; f.next < f.queries.size(); ++f.next) {
    auto t0 = Clock::now();
    f.keystroke();
    out.keystroke.push_back(ms_since(t0));
    t0 = Clock::now();
    benchmark::DoNotOptimize(f.direct_search());
    out.search.push_back(ms_since(t0));
    out.over.push_back(out.keystroke.back() - out.search.back());
  }
  return out;
}

void report(const char* title, const Typing& t) {
  const size_t above =
      static_cast<size_t>(std::count_if(t.over.begin(), t.over.end(), [](double d) { return d > 8; }));
  std::printf("  %s (%zu keystrokes)\n", title, t.keystroke.size());
  std::printf("    keystroke to frame, p95:               %.2f ms\n", p95(t.keystroke));
  std::printf("    MailStore::search (limit 7), p95:      %.2f ms\n", p95(t.search));
  std::printf("    keystroke minus search, p95:           %.2f ms; above 8 ms: %zu\n", p95(t.over), above);
}

void summary() {
  Fixture& f = fixture();
  std::printf("\nsummary (command palette over the home page, 100k messages, 1440x900 at scale 2)\n");
  report("typing", type_all(f));

  // A writer on the application's own archive handle, holding its lock in 50 ms transactions.
  std::atomic<bool> stop{false};
  auto store = f.mail.read(f.app).store;
  std::thread writer([&] {
    while (!stop) {
      (void)mail_core::store::in_transaction(
          *store, [](mail_core::sqlite::Connection& conn) -> base::Result<void> {
            if (auto r = conn.exec("UPDATE message SET isSeen=isSeen WHERE rowid=1"); !r) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return {};
          });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  report("typing while a writer holds the lock in 50 ms transactions", type_all(f));
  stop = true;
  writer.join();

  Plain plain;
  QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  f.next = 0;
  f.keystroke();
  const auto [frame, yardstick] =
      bench_support::paired_median_ms([&] { f.frame(); }, [&] { plain.paint(img); }, 15, 7);
  std::printf("  the palette's frame, rows cached:         %.2f ms (%.2f)\n", frame.thread, frame.wall);
  std::printf("  plain QPainter, same primitives:          %.2f ms (%.2f)\n", yardstick.thread,
              yardstick.wall);
  std::printf("  ratio:                                    %.2fx (wall %.2fx)\n",
              frame.thread / yardstick.thread, frame.wall / yardstick.wall);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
