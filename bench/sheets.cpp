// Frame cost of a sheet over a page: the label sheet open over the labels page of the settings, which lists
// 40 labels, in the main window at 1440x900 at scale 2. A character typed into the sheet's name field (or
// erased again, alternately, so that the text stays short), its change event and the frame that shows it, as
// the window's event loop runs them, against a plain QPainter routine painting the same visible primitives:
// the page's header and the rows on screen, the dimmed backdrop, the card with its three shadows, and the
// sheet's tile, captions, fields, swatches and buttons. The two are measured in alternating rounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "gui/animation.hpp"
#include "gui/testing.hpp"
#include "mail_core/labels.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;

// Times one name-field edit through to its painted frame and sets it against hand-written painting
// of a similar picture. Both sides draw into one shared image. A single Fixture, built on first
// use, holds the app, its window and the open sheet, so edits made by one measurement are still
// there for the next. Plain prepares its icons, shadows and fonts in its constructor and only
// paints when timed. The registered benchmarks run first, then summary() measures the pair again
// in alternation and prints the ratio.
constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
constexpr int kLabels = 40;

// Members are destroyed in reverse order, so the window goes first, then the mail entity and the
// temporary folder holding its database, and the app last. Keep app at the top: the dispatcher,
// the entity and the window are all created from it.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-sheets"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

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
    // Colours repeat after eight labels, and every third label from the first gets a description
    // (i = 0, 3, ... 39, so 14 of the 40). Plain::paint uses the same i % 3 test to choose between
    // description and placeholder text, so the two must change together.
    for (int i = 0; i < kLabels; ++i) {
      auto label = mail_core::labels::MailLabel::create("Etichetta " + std::to_string(i + 1),
                                                        std::string(mail_core::labels::kPalette[i % 8]));
      label.sortOrder = i;
      if (i % 3 == 0) label.description = "Fatture e ricevute dei fornitori";
      test_support::must(store.save_label(label));
    }
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true);
    dispatcher->run_until_parked();
    // The window has to exist before the sheet is opened, because open_new takes a pointer to it.
    // The work queued by selecting the page and opening the sheet is then run before the first
    // render, so that setup stays out of the timed loops.
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root_view(mail);
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      m.select({app::Selection::Settings{app::SettingsSection::Labels}}, c);
      views::labels::open_new(m, {}, &window->window(), c);
    });
    dispatcher->run_until_parked();
    window->render();
  }
};

Fixture& fixture() {
  // A function-local static is built on the first call, which comes after main has created the
  // QApplication that fonts and windows need. The benchmark library may call a benchmark function
  // several times, and this way the 40 labels are stored only once.
  static Fixture f;
  return f;
}

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

void draw_frame(Fixture& f) {
  // The painter lives only for this call, as the one in Plain::paint does. Qt allows one active
  // painter per image, so it must have ended before the other side paints the same target.
  QPainter p(&target_image());
  f.window->window().draw(p);
}

// Erasing replaces the whole text, from byte 0 to its size, and not just the last letter. A run
// that stops right after typing leaves an "a" behind; the next run starts by typing again, and its
// first erase still empties the field, so the text cannot grow from run to run.
void edit(Fixture& f, bool erase) {
  f.mail.read(f.app).labels_view.name_input.update(f.app, [&](input::TextInput& t, input::Cx& c) {
    if (erase)
      t.replace_text_in_range(c, input::ByteRange{0, t.text->size()}, "");
    else
      t.replace_text_in_range(c, std::nullopt, "a");
  });
}

void keystroke(Fixture& f, bool erase) {
  edit(f, erase);
  // Runs what the edit queued, such as its change event, before drawing. Without this the
  // handlers' cost would fall outside the keystroke and the frame could show the state before it.
  f.dispatcher->run_until_parked();
  draw_frame(f);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The visible primitives painted straight onto the image, at the positions the layout's arithmetic gives
// them, as a hand-written window would.
struct Plain {
  // The theme is initialised ahead of the constructor body, which takes the colours for the icons
  // and shadows from it.
  theme::Theme t = theme::Theme::create(false, 0);
  QImage tag, tray, pencil, trash, plus, card_shadow[3], content_shadow;
  QFont title, body, small, heading, sheet_title;

  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    // Puts back the no-pen state that paint() sets at its start, so that shapes drawn after a text
    // do not pick up an outline in the text's colour.
    p.setPen(Qt::NoPen);
  }

  Plain() {
    tag = bench_support::plain_symbol("tag", 15, qc(t.accent), kScale);
    tray = bench_support::plain_symbol("tray", 14, qc(t.text_secondary), kScale);
    pencil = bench_support::plain_symbol("pencil", 14, qc(t.text_secondary), kScale);
    trash = bench_support::plain_symbol("trash", 14, qc(t.text_secondary), kScale);
    plus = bench_support::plain_symbol("plus", 14, qc(t.on_primary), kScale);
    // The card's size, 460 by 470, is written again in paint(), as are the blur radii 6, 11 and
    // 15. A change here needs the same change there, or the shadows no longer line up with the
    // card.
    const float sheet_h = 470;
    card_shadow[0] =
        bench_support::blurred_shadow({460, sheet_h}, 20, 6, qc(t.shadow.multiply_alpha(0.08f)), kScale);
    card_shadow[1] =
        bench_support::blurred_shadow({460, sheet_h}, 20, 11, qc(t.shadow.multiply_alpha(0.07f)), kScale);
    card_shadow[2] =
        bench_support::blurred_shadow({460, sheet_h}, 20, 15, qc(t.shadow.multiply_alpha(0.04f)), kScale);
    content_shadow =
        bench_support::blurred_shadow({1164, 884}, 18, 16, qc(t.shadow.multiply_alpha(0.06f)), kScale);
    title = bench_support::plain_font(14, 480);
    body = bench_support::plain_font(14, 380);
    small = bench_support::plain_font(13, 380);
    heading = bench_support::plain_font(28, 600);
    sheet_title = bench_support::plain_font(19, 560);
  }

  void paint(QImage& img) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), qc(t.background));
    // The content card and the page header.
    const float cx = 268, cw = 1164;
    p.drawImage(QPointF(cx - 16, 8 + 2 - 16), content_shadow);
    bench_support::plain_rounded(p, QRectF(cx, 8, cw, 884), 18, qc(t.surface), qc(t.border));
    // Centres the 824-wide column in the card: 268 + (1164 - 824) / 2 = 438, so it ends at 1262.
    // The header button and the row icons are placed back from that right edge.
    const float px = cx + (cw - 824) / 2;
    text(p, heading, qc(t.text), QRectF(px, 60, 500, 36), "Etichette");
    text(p, small, qc(t.text_secondary), QRectF(px, 100, 700, 18),
         "Dividi la posta per argomento. L'AI locale o Claude e ChatGPT possono catalogarla per te.");
    bench_support::plain_rounded(p, QRectF(px + 824 - 160, 74, 160, 38), 14, qc(t.primary), std::nullopt);
    p.drawImage(QPointF(px + 824 - 144, 86), plus);
    text(p, title, qc(t.on_primary), QRectF(px + 824 - 124, 74, 110, 38), "Nuova etichetta");
    text(p, small, qc(t.text_secondary), QRectF(px + 4, 152, 300, 16), "Le tue etichette");
    // The rows on screen, in their card.
    bench_support::plain_rounded(p, QRectF(px, 176, 824, kHeight - 176), 16, qc(t.surface), qc(t.border));
    // Stops at the bottom of the window and not at the number of labels: rows are 57 apart from y
    // = 176, so i runs from 0 to 12 and the 13th row, at y = 860, is cut off by the image's edge.
    // All 40 rows would reach down to 2456.
    for (int i = 0; i * 57 + 176 < kHeight; ++i) {
      const float y = 176 + i * 57.f;
      // The first row needs no line above it. The others start 16 in from the left and run to the
      // card's right edge, since 16 + 808 = 824.
      if (i > 0) p.fillRect(QRectF(px + 16, y, 808, 1), qc(t.border));
      p.drawImage(QPointF(px + 23, y + 20), tag);
      text(p, title, qc(t.text), QRectF(px + 58, y + 12, 400, 16), "Etichetta 12");
      text(p, small, qc(t.text_secondary), QRectF(px + 58, y + 30, 400, 14),
           i % 3 == 0 ? "Fatture e ricevute dei fornitori" : "Nessuna descrizione");
      p.drawImage(QPointF(px + 824 - 92, y + 21), tray);
      p.drawImage(QPointF(px + 824 - 66, y + 21), pencil);
      p.drawImage(QPointF(px + 824 - 40, y + 21), trash);
    }
    // The backdrop and the card.
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(0, 0, 0, 56));
    // Centres the card at x = 490, y = 215. Order matters from here on: the backdrop already
    // covers the finished page, and the card and its shadows go on top so that they are not
    // dimmed.
    const float sx = (kWidth - 460) / 2, sy = (kHeight - 470) / 2;
    // Each shadow image is wider than the card by its blur on every side, so it starts that much
    // further left and up, then moves down by its offset. The first lands at (490 - 6, 215 + 3 -
    // 6) = (484, 212).
    const float offsets[3] = {3, 11, 26}, blurs[3] = {6, 11, 15};
    for (int i = 0; i < 3; ++i)
      p.drawImage(QPointF(sx - blurs[i], sy + offsets[i] - blurs[i]), card_shadow[i]);
    bench_support::plain_rounded(p, QRectF(sx, sy, 460, 470), 20, qc(t.surface),
                                 qc(t.shadow.multiply_alpha(0.14f)));
    // With 24 of padding on both sides, the inner width is 460 - 48 = 412, the width used for the
    // fields and notes below.
    const float ix = sx + 24;
    bench_support::plain_rounded(p, QRectF(ix, sy + 24, 36, 36), 10, qc(t.accent_soft), std::nullopt);
    p.drawImage(QPointF(ix + 10, sy + 34), tag);
    text(p, sheet_title, qc(t.text), QRectF(ix + 48, sy + 24, 300, 36), "Nuova etichetta");
    text(p, title, qc(t.text), QRectF(ix, sy + 76, 200, 18), "Nome");
    bench_support::plain_rounded(p, QRectF(ix, sy + 100, 412, 36), 10, qc(t.surface), qc(t.accent));
    // The focus ring around the name field is 3 larger on each side: 412 + 6 = 418 wide and 36 + 6
    // = 42 high.
    bench_support::plain_rounded(p, QRectF(ix - 3, sy + 97, 418, 42), 12, Qt::transparent, qc(t.ring), 3);
    text(p, body, qc(t.text), QRectF(ix + 12, sy + 100, 380, 36), "a");
    text(p, title, qc(t.text), QRectF(ix, sy + 152, 200, 18), "Cosa contiene");
    bench_support::plain_rounded(p, QRectF(ix, sy + 176, 412, 44), 10, qc(t.surface), qc(t.border));
    text(p, body, qc(t.text_muted), QRectF(ix + 12, sy + 180, 380, 20),
         "es. Fatture e ricevute dei fornitori, @fornitore.example");
    text(p, small, qc(t.text_secondary), QRectF(ix, sy + 226, 412, 16),
         "Facoltativo. Aiuta l'AI locale e gli assistenti a capire quali email vanno");
    text(p, small, qc(t.text_secondary), QRectF(ix, sy + 242, 412, 16),
         "qui; puoi scrivere anche indirizzi o @domini.");
    text(p, title, qc(t.text), QRectF(ix, sy + 272, 200, 18), "Colore");
    for (int i = 0; i < 8; ++i) {
      // Swatches are 22 wide at a pitch of 30, which leaves gaps of 8. The ring around the first
      // reaches 3 beyond it, plus half of its 2-wide pen, so it stays clear of the second.
      const QRectF swatch(ix + 3 + i * 30.f, sy + 299, 22, 22);
      QPainterPath circle;
      circle.addEllipse(swatch);
      p.fillPath(circle, qc(theme::hex_or(mail_core::labels::kPalette[i], t.text_muted)));
      if (i == 0) {
        p.setPen(QPen(qc(t.text), 2));
        p.drawEllipse(swatch.adjusted(-3, -3, 3, 3));
        p.setPen(Qt::NoPen);
      }
    }
    // The buttons are laid out from the card's right edge: 24 of padding, the 120-wide create
    // button, a gap of 8, then this 90-wide one. That puts it at x = 708 to 798 and the other at
    // 806 to 926.
    bench_support::plain_rounded(p, QRectF(sx + 460 - 24 - 120 - 8 - 90, sy + 408, 90, 38), 14, qc(t.surface),
                                 qc(t.border));
    text(p, title, qc(t.text), QRectF(sx + 460 - 24 - 120 - 8 - 74, sy + 408, 70, 38), "Annulla");
    bench_support::plain_rounded(p, QRectF(sx + 460 - 24 - 120, sy + 408, 120, 38), 14, qc(t.primary),
                                 std::nullopt);
    text(p, title, qc(t.on_primary), QRectF(sx + 460 - 24 - 104, sy + 408, 100, 38), "Crea etichetta");
  }
};

void BM_Keystroke_LabelSheet(benchmark::State& state) {
  // Fetched before the loop, where timing starts, so that building the fixture on first use is not
  // counted.
  Fixture& f = fixture();
  bool erase = false;
  for (auto _ : state) {
    keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_LabelSheet)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_LabelSheet(benchmark::State& state) {
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter_LabelSheet)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture& f = fixture();
  Plain plain;
  bool erase = false;
  // The erase flag carries on across the rounds, so typing and erasing keep alternating however
  // the calls are grouped.
  const auto [typed, yardstick] = bench_support::paired_median_ms(
      [&] {
        keystroke(f, erase);
        erase = !erase;
      },
      [&] { plain.paint(target_image()); }, 15, 7);
  // Redraws with no edit before it; the difference from the keystroke figure shows roughly what
  // the edit and its event handling add.
  const bench_support::Medians frame = bench_support::median_ms([&] { draw_frame(f); }, 41);
  std::printf(
      "\nsummary (label sheet over the labels page, %d labels, 1440x900 at scale 2; medians, drawing "
      "thread's CPU time, wall time in brackets)\n",
      kLabels);
  std::printf("  keystroke in the name field to frame:  %.2f ms (%.2f)\n", typed.thread, typed.wall);
  std::printf("  the frame alone:                       %.2f ms (%.2f)\n", frame.thread, frame.wall);
  std::printf("  plain QPainter, same primitives:       %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  std::printf("  ratio:                                 %.2fx (wall %.2fx)\n",
              typed.thread / yardstick.thread, typed.wall / yardstick.wall);
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument, 0, keeps a platform already set in the environment. This must come before
  // the QApplication, which picks its platform plugin when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Runs whatever benchmark filter was given, and builds the fixture itself if no benchmark has
  // done so.
  summary();
  benchmark::Shutdown();
  return 0;
}
