// Cost of a keystroke in a saved filter's sender field while 50 saved filters exist: the field's change, the
// write-back and the store of the whole list, as the window's event loop runs them, against storing the same
// list directly with the archive's own call, in the same run. Then the frame that shows the filter panel
// after it, at 1440x900 at scale 2, against a plain QPainter routine painting the same visible primitives:
// the card, the row captions, the five fields, the three drop-down triggers, the read-state control, the
// pills and the two buttons. Each pair is measured in alternating rounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::filter::MessageFilter;
using mail_core::filter::SavedFilter;

// Builds one app window over a temporary database and times two pairs of work on it. Both Google
// Benchmark rows and the closing summary go through the same lazily built fixture, so edits made
// by one stay visible to the next. The app and the direct path each hold their own store on the
// same database file and their own copy of the list. Work is timed only once the fixture has
// settled and drawn a frame, and both painters draw into one shared image.
constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
constexpr int kSaved = 50;

// Members are destroyed in reverse order, so the window and both stores go before the temporary
// folder and the app they depend on. Keep `app` first and `dir` ahead of whatever opens the
// database.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-filters"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  std::optional<mail_core::store::MailStore> direct;
  std::vector<SavedFilter> list;
  views::mailbox::MailboxSource source;

  Fixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    for (int i = 0; i < kSaved; ++i) {
      MessageFilter f;
      f.from = "fornitore" + std::to_string(i) + ".example";
      f.subject = "fattura";
      list.push_back(SavedFilter::create("Filtro " + std::to_string(i + 1), f));
    }
    // Stored before the app is created, so the ids in `list` are the ones already in the database
    // when the filter is selected below.
    test_support::must(store.set_saved_filters(list));
    // The first store is moved into the app on the next line, so the direct path needs a handle of
    // its own. It opens the same path, which makes both sides write to the same file.
    direct.emplace(test_support::must(mail_core::store::MailStore::open(paths.database_path)));
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/false);
    dispatcher->run_until_parked();
    // Entry 50 / 2 = 25 is the one edited throughout. Names count from 1 and senders from 0, so it
    // is "Filtro 26" with sender number 25, the texts that `Plain` paints.
    source = views::mailbox::MailboxSource::filter(list[kSaved / 2].id);
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(gui::div().size_full().p(16).bg(t.surface).child(
            gui::div().w(560).child(views::mailbox::filter_panel(m, source, w, c))));
      });
    });
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      m.select({app::Selection::Filter{list[kSaved / 2].id}}, c);
      m.mailbox.panel_open = true;
    });
    dispatcher->run_until_parked();
    // Draws once during set-up, so the first timed frame is not the window's first.
    window->render();
  }
};

// Built on the first call rather than at program start, because the app needs the QApplication
// that `main` creates.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// One image serves both painters, so its allocation stays out of the timed frames after the first
// use.
QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

void draw_frame(Fixture& f) {
  QPainter p(&target_image());
  f.window->window().draw(p);
}

// A letter typed, or the text put back, alternately, so that the text stays short.
void keystroke(Fixture& f, bool erase) {
  f.mail.read(f.app).mailbox.inputs[views::mailbox::FilterField::From].update(
      f.app, [&](input::TextInput& t, input::Cx& c) {
        // The range counts bytes and covers the last one: 19 bytes grow to 20 with the letter,
        // then 19 to 20 is cut. This needs text that is not empty and ends in a one-byte
        // character, which the typed "a" guarantees.
        if (erase)
          t.replace_text_in_range(c, input::ByteRange{t.text->size() - 1, t.text->size()}, "");
        else
          t.replace_text_in_range(c, std::nullopt, "a");
      });
  // Runs the work queued by the edit inside the timed call; without it the sample could end before
  // the list is stored.
  f.dispatcher->run_until_parked();
}

// Makes the same one-letter edit on the fixture's own list, then writes all 50 entries though one
// changed. Erasing must follow a letter added, since `pop_back` on an empty string is undefined.
void direct_store(Fixture& f, bool erase) {
  auto& from = f.list[kSaved / 2].filter.from;
  if (erase)
    from.pop_back();
  else
    from += "a";
  test_support::must(f.direct->set_saved_filters(f.list));
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QFont body = bench_support::plain_font(14, 380), small = bench_support::plain_font(13, 380);

  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    // QPainter keeps its pen between calls, so it is cleared here to keep the text colour from
    // outlining a later shape.
    p.setPen(Qt::NoPen);
  }

  void paint(QImage& img) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), qc(t.surface));
    const float x = 16, w = 560;
    // The height follows from the rows: y starts at 28, six rows take 42 each and four take 38, so
    // the loop ends at 432. The buttons span 436 to 466 and the card ends at 482. Changing a row
    // height means changing 466 too.
    bench_support::plain_rounded(p, QRectF(x, 16, w, 466), 16, qc(t.surface_alt), qc(t.border));
    const char* captions[] = {"Nome",    "Da",       "A",     "Oggetto", "Con le parole", "Senza le parole",
                              "Periodo", "Cerca in", "Stato", "Solo"};
    const char* texts[] = {"Filtro 26", "fornitore25.example", "Destinatari, anche in copia", "fattura",
                           "Nel testo, nell'oggetto o nel mittente"};
    float y = 28;
    for (int i = 0; i < 10; ++i) {
      const float h = i < 6 ? 36 : 32;
      text(p, small, qc(t.text_secondary), QRectF(x + 12, y, 92, h), captions[i]);
      const QRectF cell(x + 112, y, w - 124, h);
      if (i < 6) {
        bench_support::plain_rounded(p, cell, 10, qc(t.surface), qc(t.border_strong));
        // Rows 0, 1 and 3 hold values and use the normal text colour; 2, 4 and 5 show hints and
        // are muted. `texts` has five entries, so row 5 takes its string from the literal.
        text(p, body, qc(i < 5 && i != 2 && i != 4 ? t.text : t.text_muted), cell.adjusted(12, 0, -12, 0),
             i < 5 ? texts[i] : "Esclude i messaggi che le contengono");
      } else if (i < 8) {
        bench_support::plain_rounded(p, QRectF(cell.x(), y, 116, h), 12, qc(t.surface), qc(t.border_strong));
        text(p, small, qc(t.text), QRectF(cell.x() + 34, y, 80, h), i == 6 ? "Sempre" : "Tutta la posta");
      } else if (i == 8) {
        bench_support::plain_rounded(p, QRectF(cell.x(), y, 206, h), 10, qc(t.fill), std::nullopt);
        // The chosen segment sits 3 inside its track on the left, top and bottom, so it is 26 high
        // in a row of 32.
        bench_support::plain_rounded(p, QRectF(cell.x() + 3, y + 3, 56, h - 6), 8, qc(t.surface),
                                     std::nullopt);
        text(p, small, qc(t.text), QRectF(cell.x() + 14, y, 60, h), "Tutte");
        text(p, small, qc(t.text_secondary), QRectF(cell.x() + 72, y, 70, h), "Non lette");
        text(p, small, qc(t.text_secondary), QRectF(cell.x() + 156, y, 50, h), "Lette");
      } else {
        const float pw[] = {138, 88, 130};
        float px = cell.x();
        const char* pills[] = {"Contrassegnati", "Allegati", "Senza risposta"};
        for (int k = 0; k < 3; ++k) {
          bench_support::plain_rounded(p, QRectF(px, y + 4, pw[k], 24), 12, qc(t.surface), qc(t.border));
          text(p, small, qc(t.text_secondary), QRectF(px + 26, y + 4, pw[k] - 30, 24), pills[k]);
          // Pills start at 128, 272 and 366, and the last ends at 496, inside the cell's right
          // edge at 564.
          px += pw[k] + 6;
        }
      }
      y += h + 6;
    }
    text(p, small, qc(t.text), QRectF(x + 24, y + 4, 60, 30), "Azzera");
    text(p, small, qc(t.text), QRectF(x + w - 110, y + 4, 100, 30), "Elimina filtro");
  }
};

void BM_Keystroke_SavedFilter(benchmark::State& state) {
  Fixture& f = fixture();
  // Each run starts by typing, so an erase removes only a letter added in that run. The library
  // may call this function several times, and a run with an odd count leaves one extra letter
  // behind.
  bool erase = false;
  for (auto _ : state) {
    keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_SavedFilter)->Unit(benchmark::kMillisecond);

void BM_DirectStore_SavedFilters(benchmark::State& state) {
  Fixture& f = fixture();
  bool erase = false;
  for (auto _ : state) {
    direct_store(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_DirectStore_SavedFilters)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture& f = fixture();
  Plain plain;
  // Each side has its own flag, kept outside the lambdas so the alternation carries on from one
  // round to the next.
  bool erase = false, erase_direct = false;
  const auto [typed, stored] = bench_support::paired_median_ms(
      [&] {
        keystroke(f, erase);
        erase = !erase;
      },
      [&] {
        direct_store(f, erase_direct);
        erase_direct = !erase_direct;
      },
      15, 7);
  const auto [frame, yardstick] =
      bench_support::paired_median_ms([&] { draw_frame(f); }, [&] { plain.paint(target_image()); }, 15, 7);
  std::printf(
      "\nsummary (%d saved filters, the filter panel of one, 1440x900 at scale 2; medians, drawing thread's "
      "CPU "
      "time, wall time in brackets)\n",
      kSaved);
  std::printf("  keystroke in the sender field, stored:  %.2f ms (%.2f)\n", typed.thread, typed.wall);
  std::printf("  the same list stored directly:          %.2f ms (%.2f)\n", stored.thread, stored.wall);
  std::printf("  ratio:                                  %.2fx (wall %.2fx)\n", typed.thread / stored.thread,
              typed.wall / stored.wall);
  std::printf("  the panel's frame:                      %.2f ms (%.2f)\n", frame.thread, frame.wall);
  std::printf("  plain QPainter, same primitives:        %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  std::printf("  ratio:                                  %.2fx (wall %.2fx)\n",
              frame.thread / yardstick.thread, frame.wall / yardstick.wall);
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment. It must come before QApplication,
  // which picks its platform plugin when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Takes its own measurements, so it prints even when a command-line filter leaves out both
  // registered benchmarks.
  summary();
  benchmark::Shutdown();
  return 0;
}
