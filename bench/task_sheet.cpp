// Frame cost of the task sheet.
//
// A stored task open in its sheet over the main window at 1440x900 at scale 2, with the priority explanation
// expanded: one keystroke in the title field up to its frame, which puts the task together and assesses it
// again, against a plain QPainter routine painting the same visible primitives (the dimmed window, the card,
// the property rows, chips, notes, the score, the five factor rows with their bars and the footer), the two
// measured in alternating rounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/tasks/sheet.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::tasks::TaskItem;
namespace tasks = views::tasks;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
constexpr int64_t kNow = 1'790'000'000;

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-task-sheet"};
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(kNow));
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

  Fixture() {
    gui::set_still_mode(true);
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path, clock));
    TaskItem t =
        TaskItem::new_at("Confermare il preventivo per Rossi", "Tu", clock->now().plus_seconds(-90'000));
    t.id = "t";
    t.priority = mail_core::tasks::TaskPriority::high;
    t.dueDate = clock->now().plus_seconds(20 * 3600);
    t.labels = {"preventivo", "cliente", "progetto alfa"};
    t.estimatedMinutes = 15;
    t.sourceMessageId = "m1";
    t.sourceSubject = "Preventivo rinnovo sito";
    t.notes = "Allegare il listino aggiornato.";
    test_support::must(store.save_task(t));
    app::MailApp::Overrides o;
    o.clock = clock;
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root_view(mail);
    window->render();
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      // The start page draws nothing here yet, so the frame holds the sheet over the window alone, as the
      // yardstick paints it.
      views::open_sheet(m, app::Sheet{app::Sheet::TaskDetail{"t"}}, &window->window(), c);
      m.tasks_view.why_open = true;
    });
    dispatcher->run_until_parked();
    window->render();
    window->render();
    if (!window->window().input_handler()) {
      std::fprintf(stderr, "the title field has no focus\n");
      std::exit(1);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// A character typed into the title as the platform hands it to the focused field, or erased again, the
// change event that asks for a frame, and the frame.
void keystroke(Fixture& f, bool erase) {
  auto handler = f.window->window().input_handler();
  {
    gui::App::DispatchGuard guard(f.app);
    const size_t len = f.mail.read(f.app).tasks_view.title_input.read(f.app).text->size();
    if (erase)
      handler->replace_text_in_range(gui::Utf16Range{len - 1, len}, "");
    else
      handler->replace_text_in_range(std::nullopt, "a");
  }
  f.dispatcher->run_until_parked();
  QPainter p(&target_image());
  f.window->window().draw(p);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QImage card_shadow, calendar, plus, chevron;
  QFont title, label, value, small, button, factor;

  Plain() {
    card_shadow =
        bench_support::blurred_shadow({560, 760}, 18, 30, qc(t.shadow.multiply_alpha(0.18f)), kScale);
    calendar = bench_support::plain_symbol("calendar", 14, qc(t.text), kScale);
    plus = bench_support::plain_symbol("plus", 14, qc(t.text), kScale);
    chevron = bench_support::plain_symbol("chevron.down", 10, qc(t.text_muted), kScale);
    title = bench_support::plain_font(21, 560);
    label = bench_support::plain_font(13, 400);
    value = bench_support::plain_font(14, 480);
    small = bench_support::plain_font(12, 400);
    button = bench_support::plain_font(14, 480);
    factor = bench_support::plain_font(13, 480);
  }
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const QString& s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, s);
    p.setPen(Qt::NoPen);
  }
  void paint(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), qc(t.shadow.multiply_alpha(0.25f)));
    const float x = (kWidth - 560) / 2, y = 70;
    p.drawImage(QPointF(x - 30, y - 30 + 10), card_shadow);
    bench_support::plain_rounded(p, QRectF(x, y, 560, 760), 18, qc(t.surface), qc(t.border));
    bench_support::plain_rounded(p, QRectF(x + 24, y + 16, 470, 36), 10, qc(t.surface), qc(t.accent), 2);
    text(p, title, qc(t.text), QRectF(x + 36, y + 16, 440, 36), "Confermare il preventivo per Rossi");
    text(p, small, qc(t.text_muted), QRectF(x + 24, y + 56, 400, 16), "Creato da te · 20 set 2026, 15:13");
    const char* labels[] = {"Stato", "Priorità", "Scadenza", "Tempo stimato", "Etichette", "Email"};
    const char* values[] = {"Da fare", "Alta", "Domani, 12:13", "15 min", "", "Preventivo rinnovo sito"};
    float ry = y + 90;
    for (int i = 0; i < 6; ++i) {
      text(p, label, qc(t.text_muted), QRectF(x + 24, ry, 110, 36), labels[i]);
      if (i == 4) {
        for (int c = 0; c < 3; ++c) {
          bench_support::plain_rounded(p, QRectF(x + 134 + c * 110, ry + 4, 104, 28), 14, qc(t.surface),
                                       qc(t.border));
          p.setBrush(qc(t.accent));
          p.drawEllipse(QRectF(x + 144 + c * 110, ry + 15, 6, 6));
          text(p, label, qc(t.text), QRectF(x + 156 + c * 110, ry, 80, 36), "Preventivo");
        }
      } else {
        p.drawImage(QPointF(x + 134, ry + 11), calendar);
        text(p, value, qc(t.text), QRectF(x + 154, ry, 200, 36), values[i]);
        p.drawImage(QPointF(x + 260, ry + 13), chevron);
      }
      ry += i == 4 ? 72 : 36;
    }
    text(p, label, qc(t.text), QRectF(x + 36, ry + 10, 400, 40), "Allegare il listino aggiornato.");
    ry += 70;
    text(p, label, qc(t.text_muted), QRectF(x + 24, ry, 120, 20), "Priorità calcolata");
    text(p, value, qc(t.warning), QRectF(x + 150, ry, 40, 20), "51");
    text(p, small, qc(t.warning), QRectF(x + 200, ry, 60, 20), "Alta");
    text(p, button, qc(t.text), QRectF(x + 460, ry, 80, 20), "Nascondi");
    ry += 34;
    bench_support::plain_rounded(p, QRectF(x + 24, ry, 512, 290), 16, qc(t.surface_alt), std::nullopt);
    const char* factors[] = {"Urgenza", "Importanza", "Relazione", "Attesa", "Rapidità"};
    for (int i = 0; i < 5; ++i) {
      const float fy = ry + 12 + i * 42;
      text(p, factor, qc(t.text), QRectF(x + 36, fy, 170, 18), factors[i]);
      text(p, small, qc(t.text_muted), QRectF(x + 36, fy + 18, 170, 16), "peso 30%");
      bench_support::plain_rounded(p, QRectF(x + 218, fy + 14, 262, 4), 2, qc(t.border), std::nullopt);
      bench_support::plain_rounded(p, QRectF(x + 218, fy + 14, 262 * 0.6, 4), 2, qc(t.accent), std::nullopt);
      text(p, small, qc(t.text), QRectF(x + 492, fy + 8, 32, 16), "+22");
    }
    text(p, small, qc(t.text), QRectF(x + 36, ry + 226, 400, 16),
         "Scade domani   Priorità alta   Etichetta Preventivo");
    text(p, small, qc(t.text_muted), QRectF(x + 36, ry + 248, 480, 32),
         "Il punteggio si ricalcola da solo: sale avvicinandosi alla scadenza.");
    ry += 310;
    p.fillRect(QRectF(x, ry, 560, 1), qc(t.border));
    bench_support::plain_rounded(p, QRectF(x + 24, ry + 18, 70, 32), 8, qc(t.danger_soft), std::nullopt);
    text(p, label, qc(t.danger), QRectF(x + 36, ry + 18, 60, 32), "Elimina");
    bench_support::plain_rounded(p, QRectF(x + 380, ry + 16, 82, 38), 10, qc(t.surface), qc(t.border));
    text(p, button, qc(t.text), QRectF(x + 396, ry + 16, 70, 38), "Annulla");
    bench_support::plain_rounded(p, QRectF(x + 470, ry + 16, 66, 38), 10, qc(t.primary), std::nullopt);
    text(p, button, qc(t.on_primary), QRectF(x + 486, ry + 16, 50, 38), "Salva");
  }
};

void BM_Keystroke_TaskSheetTitle(benchmark::State& state) {
  Fixture& f = fixture();
  bool erase = false;
  for (auto _ : state) {
    keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_TaskSheetTitle)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_TaskSheet(benchmark::State& state) {
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter_TaskSheet)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture& f = fixture();
  Plain plain;
  bool erase = false;
  const auto [typed, yardstick] = bench_support::paired_median_ms(
      [&] {
        keystroke(f, erase);
        erase = !erase;
      },
      [&] { plain.paint(target_image()); }, 15, 6);
  std::printf(
      "\nsummary (1440x900 at scale 2, explanation open; medians, drawing thread's CPU time, wall time in "
      "brackets)\n");
  std::printf("  title keystroke to frame:             %.2f ms (%.2f)\n", typed.thread, typed.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", typed.thread / yardstick.thread,
              typed.wall / yardstick.wall);
  std::printf("  the title reads \"%s\"\n",
              f.mail.read(f.app).tasks_view.title_input.read(f.app).text->c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
