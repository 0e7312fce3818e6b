// Frame cost of the writing-style page.
//
// The page with a profile of 300 contacts at 1440x900 at scale 2 (header, status, figures, summary, phrase
// cards and the chips in view), against a plain QPainter routine painting the same visible primitives, the
// two measured in alternating rounds; and, scrolled down to the contact table, one keystroke in the contact
// search up to its frame, which runs the search over all 300 contacts again. `bench_style` measures the
// analysis itself.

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
#include "corvenzo/views/style/page.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::style::ContactStyle;
using mail_core::style::Register;
using mail_core::style::WritingStyleProfile;

// Both the fixture's window and the target image are built from these values in points, so the
// page and the yardstick fill the same 2880 by 1800 device pixels.
constexpr float kWidth = 1440, kHeight = 900, kScale = 2;

// Fixed input, so runs compare: nothing here depends on the clock or on a random source. The list
// lengths matter to the yardstick, which hard-codes six greeting rows and twelve chips in
// Plain::paint; change them together or the two sides no longer paint alike.
WritingStyleProfile profile() {
  WritingStyleProfile p;
  p.analyzedCount = 1500;
  p.analyzedAt = base::UtcInstant::from_unix(1'790'000'000);
  p.language = "it";
  p.averageWords = 96;
  p.medianWords = 74;
  p.averageSentenceWords = 12.5;
  p.exclamationRate = 0.04;
  p.leiShare = 0.31;
  p.overallRegister = Register::mixed;
  p.topGreetings = {{"Ciao", 188}, {"Buongiorno", 64}, {"Gentile", 31},
                    {"Salve", 9},  {"Caro", 6},        {"Ehi", 2}};
  p.topClosings = {{"A presto", 120}, {"Un saluto", 77}, {"Cordiali saluti", 40},
                   {"Grazie", 12},    {"Ciao", 8},       {"Buona giornata", 3}};
  p.signOffName = "Anna";
  // Counts fall from 40 for the first phrase to 29 for the twelfth.
  for (int i = 0; i < 12; ++i)
    p.commonPhrases.push_back({"espressione " + std::to_string(i), static_cast<uint64_t>(40 - i)});
  p.aiSummary = "Scrivi in modo diretto e cordiale: apri quasi sempre con «Ciao» e chiudi con «A presto».";
  for (int i = 0; i < 300; ++i) {
    ContactStyle c;
    c.address = "contatto" + std::to_string(i) + "@example.net";
    // Odd contacts get a name and even ones have just an address, 150 of each, so rows with and
    // without a name both occur.
    if (i % 2) c.name = "Persona " + std::to_string(i);
    c.messageCount = static_cast<uint64_t>(300 - i);
    c.greeting = "Buongiorno";
    c.closing = "Cordiali saluti";
    // Every third contact, starting with the first, is on formal terms: 100 lei against 200 tu.
    c.contactRegister = i % 3 ? Register::tu : Register::lei;
    c.lastSent = p.analyzedAt;
    p.contacts.push_back(std::move(c));
  }
  return p;
}

// MailApp on a real archive holding the profile and one account, its window showing the page alone.
struct Fixture {
  // Declaration order matters. The dispatcher's initializer needs a constructed app, and members
  // are destroyed in reverse, so the window and the mail entity go before the temporary folder,
  // and the app goes last.
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-style-page"};
  gui::Entity<app::MailApp> mail;
  // Optional because the window can be made no earlier than the end of the constructor's setup,
  // once the mail entity its root callback reads exists.
  std::optional<gui::testing::TestWindow> window;

  Fixture() {
    gui::set_still_mode(true);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    // The preferences are written to the folder and also handed to MailApp::create below, so the
    // file and the object in memory agree.
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path));
    auto account = mail_core::models::Account::create(
        "Anna", "anna@example.com", "anna", mail_core::models::MailProvider::custom,
        {"imap.example.com", "smtp.example.com", 993, 465}, "anna", "#336699");
    test_support::must(store.save_account(account));
    // The account and the profile must be saved before the store is moved into MailApp; after that
    // move this local store must not be used.
    test_support::must(store.set_codable_setting("style.profile", profile()));
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    // The callback captures this and runs again on later renders, so the fixture must stay at one
    // address. The static in fixture() ensures that.
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(gui::div()
                                 .size_full()
                                 .flex_col()
                                 .font_family("Google Sans Flex")
                                 .font_weight(380)
                                 .text_size(14)
                                 .line_height(1.252f)
                                 .text_color(t.text)
                                 .bg(gui::solid(t.background))
                                 .child(views::style::render(m, w, c)));
      });
    });
    // Two renders with the dispatcher drained between them: tasks queued by the first one finish
    // here, and the second shows their outcome, so the first timed frame does not pay for start-up
    // work.
    window->render();
    dispatcher->run_until_parked();
    window->render();
  }
};

// Built on the first call and shared by the benchmarks and the summary. Scroll position, focus and
// search text therefore carry over from one to the next, which is why the measurements that depend
// on them set the position first.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// One image for both painters, allocated once, so no timed frame includes the allocation. Its old
// content stays until the next painter covers it.
QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// The painter is opened and closed within the call, so its start and its final flush count as part
// of the frame, just as in Plain::paint.
void draw_frame(Fixture& f) {
  QPainter p(&target_image());
  f.window->window().draw(p);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The page's visible primitives painted straight onto the image: the header, the status line, the figures
// card with its dividers, the summary card, the two phrase cards with their bars and the chips card, each
// card with its shadow. Geometry is the layout's arithmetic, as a hand-written page would compute it.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  // Blurring happens once, in the constructor; painting a card's shadow is then a single image
  // draw. Each image fits one card size, so a changed card width or height needs a new one.
  QImage card_shadow_wide, card_shadow_half, card_shadow_chips;
  QFont title, subtitle, body, caption, value, small, button;

  // The pen is switched off again at the end, so a shape filled after a text gets no outline in
  // the text's colour.
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const QString& s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, s);
    p.setPen(Qt::NoPen);
  }
  // The shadow goes down first and the card covers its middle. Its image starts 16 points left of
  // the card and 13 above it: 16 for the soft margin, less the 3 points the shadow is dropped.
  void card(QPainter& p, const QImage& shadow, QRectF r) {
    p.drawImage(QPointF(r.x() - 16, r.y() + 3 - 16), shadow);
    bench_support::plain_rounded(p, r, 16, qc(t.surface), qc(t.border));
  }

  Plain() {
    const auto shadow = [&](float w, float h) {
      return bench_support::blurred_shadow({w, h}, 16, 16, qc(t.shadow.multiply_alpha(0.05f)), kScale);
    };
    card_shadow_wide = shadow(836, 106);
    // 410 is the width of one of two cards side by side, (836 - 16) / 2, the value paint()
    // computes as half.
    card_shadow_half = shadow(410, 330);
    card_shadow_chips = shadow(836, 150);
    title = bench_support::plain_font(28, 560);
    subtitle = bench_support::plain_font(14, 400);
    body = bench_support::plain_font(14, 400);
    caption = bench_support::plain_font(13, 400);
    value = bench_support::plain_font(26, 480);
    small = bench_support::plain_font(12, 400);
    button = bench_support::plain_font(13, 480);
  }

  void paint(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A 900-point column centred in the window starts at (1440 - 900) / 2 = 270; 32 points of
    // padding on either side give x = 302 and a width of 836.
    const float x = (kWidth - 900) / 2 + 32, w = 836;
    // Header, button and status line.
    text(p, title, qc(t.text), QRectF(x, 56, 500, 34), "Stile di scrittura");
    text(p, subtitle, qc(t.text_secondary), QRectF(x, 94, 640, 18),
         "Saluti, chiusure e registro (tu o Lei) imparati dalle email inviate. L'analisi resta sul Mac.");
    bench_support::plain_rounded(p, QRectF(x + w - 130, 64, 130, 36), 10, qc(t.primary), std::nullopt);
    text(p, button, qc(t.on_primary), QRectF(x + w - 114, 64, 110, 36), "Aggiorna analisi");
    text(p, caption, qc(t.text_muted), QRectF(x, 124, 400, 16), "Ultima analisi 3 ore fa su 1500 email");
    // Figures.
    float y = 164;
    card(p, card_shadow_wide, QRectF(x, y, w, 106));
    // Three one-point dividers leave (836 - 3) / 4 = 208.25 points per cell. Cells start 209.25
    // apart, so the second begins at 511.25 with its divider just before it, at 510.25.
    const float cell = (w - 3) / 4;
    for (int i = 0; i < 4; ++i) {
      const float cx = x + i * (cell + 1);
      // The first cell has the card's own border on its left and needs no divider.
      if (i) p.fillRect(QRectF(cx - 1, y, 1, 106), qc(t.border));
      text(p, caption, qc(t.text_secondary), QRectF(cx + 16, y + 16, cell - 32, 16), "Email analizzate");
      text(p, value, qc(t.text), QRectF(cx + 16, y + 38, cell - 32, 30), "1500");
      text(p, small, qc(t.text_muted), QRectF(cx + 16, y + 74, cell - 32, 14), "dalle cartelle Inviata");
    }
    // Summary.
    y += 106 + 24;
    text(p, title, qc(t.text), QRectF(x, y, 300, 20), "In breve");
    text(p, caption, qc(t.text_muted), QRectF(x + w - 140, y, 140, 16), "Firmi come «Anna»");
    y += 32;
    card(p, card_shadow_wide, QRectF(x, y, w, 54));
    bench_support::plain_rounded(p, QRectF(x + 16, y + 16, 2, 21), 1, qc(t.accent), std::nullopt);
    text(p, body, qc(t.text), QRectF(x + 30, y + 16, w - 46, 21),
         "Scrivi in modo diretto e cordiale: apri quasi sempre con «Ciao» e chiudi con «A presto».");
    // Greetings and closings.
    y += 54 + 24;
    const float half = (w - 16) / 2;
    for (int c = 0; c < 2; ++c) {
      // The cards start at 302 and 728, that is 410 for the card plus the 16-point gap.
      const float cx = x + c * (half + 16);
      card(p, card_shadow_half, QRectF(cx, y, half, 330));
      text(p, title, qc(t.text), QRectF(cx + 24, y + 24, 200, 20), "Come apri");
      text(p, caption, qc(t.text_muted), QRectF(cx + 24, y + 44, 300, 16), "Saluti iniziali più usati");
      float ey = y + 76;
      for (int i = 0; i < 6; ++i) {
        text(p, body, qc(t.text), QRectF(cx + 24, ey, half - 100, 18), "Buongiorno");
        text(p, caption, qc(t.text_secondary), QRectF(cx + half - 56, ey, 32, 18), "64");
        // Bars shrink by a sixth per row: from 362 points (410 less 24 of padding on both sides)
        // to about 60 in the sixth. As half is a float, the division by 6 keeps its fraction.
        bench_support::plain_rounded(p, QRectF(cx + 24, ey + 22, (half - 48) * (6 - i) / 6, 4), 2,
                                     qc(t.accent.multiply_alpha(0.8f)), std::nullopt);
        ey += 38;
      }
    }
    // The chips card, partly in view.
    y += 330 + 24;
    card(p, card_shadow_chips, QRectF(x, y, w, 150));
    text(p, title, qc(t.text), QRectF(x + 24, y + 24, 300, 20), "Espressioni ricorrenti");
    text(p, caption, qc(t.text_muted), QRectF(x + 24, y + 44, 300, 16), "Frasi che usi spesso");
    float chip_x = x + 24, chip_y = y + 76;
    for (int i = 0; i < 12; ++i) {
      // Wraps before a chip would pass the card's inner right edge at 1114. Starting at 326 in
      // steps of 150, the fifth chip ends its step at 1076 and fits, while a sixth would reach
      // 1226. The twelve chips thus form rows of five, five and two, the last row starting at 898,
      // two points above the window's bottom.
      if (chip_x + 150 > x + w - 24) {
        chip_x = x + 24;
        chip_y += 32;
      }
      bench_support::plain_rounded(p, QRectF(chip_x, chip_y, 144, 26), 12, qc(t.fill), std::nullopt);
      text(p, caption, qc(t.text), QRectF(chip_x + 10, chip_y, 100, 26), "«espressione 1»");
      text(p, caption, qc(t.text_muted), QRectF(chip_x + 116, chip_y, 20, 26), "40");
      chip_x += 150;
    }
  }
};

// The fixture is fetched before the loop, so building it is not timed. It is registered ahead of
// the keystroke benchmark, which leaves the page scrolled down.
void BM_Frame_StylePage(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_StylePage)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_StylePage(benchmark::State& state) {
  // Made outside the loop, so shadows and fonts are ready before timing, as the page's own
  // resources are after the fixture's renders.
  Plain plain;
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter_StylePage)->Unit(benchmark::kMillisecond);

// A character typed into the contact search as the platform hands it to the focused field (or the text erased
// again, so that it stays at most one letter long), the change event that asks for a frame, and the frame,
// which searches all 300 contacts again.
void keystroke(Fixture& f, bool erase) {
  // Needs a focused field that has been painted: the handler is dereferenced without a check, and
  // focus_search must have run first.
  auto handler = f.window->window().input_handler();
  {
    // The guard covers just the text change. Its scope closes before the dispatcher runs below.
    gui::App::DispatchGuard guard(f.app);
    // Erasing replaces the field's whole text, whatever its length. The end of the range is a byte
    // count used as a UTF-16 length; the two are equal because the benchmark types nothing but the
    // ASCII letter a.
    if (erase)
      handler->replace_text_in_range(
          gui::Utf16Range{0, f.mail.read(f.app).style_view.search.read(f.app).text->size()}, "");
    else
      handler->replace_text_in_range(std::nullopt, "a");
  }
  // Handles what the change event queued before drawing; without it the frame would be painted
  // before that work had run.
  f.dispatcher->run_until_parked();
  draw_frame(f);
}

// The page at its top, where the yardstick paints it.
void scroll_to_top(Fixture& f) {
  // A positive distance scrolls up. 5000 far exceeds the 700 points focus_search scrolls down, so
  // the page gets back to its top from there.
  f.window->simulate_scroll({kWidth / 2, kHeight / 2}, {0, 5000});
  f.window->render();
}

// The user scrolls down to the contacts and clicks into the search; the field is painted, so it takes text.
void focus_search(Fixture& f) {
  scroll_to_top(f);
  // Starting from the top makes these 700 points end at the same place on each call, whatever was
  // scrolled before.
  f.window->simulate_scroll({kWidth / 2, kHeight / 2}, {0, -700});
  f.window->render();
  f.window->window().focus(f.mail.read(f.app).style_view.search.read(f.app).focus_handle);
  // Focus alone is not enough: the field has to be painted while focused before the window has an
  // input handler, which the next check relies on.
  f.window->render();
  // Stops the program with a message here, because keystroke() would otherwise go on to use a null
  // handler.
  if (!f.window->window().input_handler()) {
    std::fprintf(stderr, "the contact search is not in view\n");
    std::exit(1);
  }
}

void BM_Keystroke_ContactSearch(benchmark::State& state) {
  Fixture& f = fixture();
  focus_search(f);
  // Typing and erasing alternate, starting with typing, so the reported time is an average over
  // both kinds of keystroke.
  bool erase = false;
  for (auto _ : state) {
    keystroke(f, erase);
    erase = !erase;
  }
}
BENCHMARK(BM_Keystroke_ContactSearch)->Unit(benchmark::kMillisecond);

void summary() {
  Fixture& f = fixture();
  // The keystroke benchmark leaves the page scrolled to the contacts, where it would show other
  // content than the yardstick paints.
  scroll_to_top(f);
  Plain plain;
  const auto [page, yardstick] =
      bench_support::paired_median_ms([&] { draw_frame(f); }, [&] { plain.paint(target_image()); }, 15, 7);
  focus_search(f);
  bool erase = false;
  const bench_support::Medians typed = bench_support::median_ms(
      [&] {
        keystroke(f, erase);
        erase = !erase;
      },
      41);
  // The flag starts at false, so an odd number of calls ends on an insertion and leaves text in
  // the field; an empty string here would show that typing did not reach it.
  const std::string text = *f.mail.read(f.app).style_view.search.read(f.app).text;
  std::printf("\nsummary (1440x900 at scale 2; medians, drawing thread's CPU time, wall time in brackets)\n");
  std::printf("  style page frame:                     %.2f ms (%.2f)\n", page.thread, page.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  // Above 1 the page costs more than the hand-painted version; 2.00x would mean twice the time.
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", page.thread / yardstick.thread,
              page.wall / yardstick.wall);
  std::printf("  search keystroke to frame:            %.2f ms (%.2f)\n", typed.thread, typed.wall);
  std::printf("    the field holds \"%s\" after an odd count of keystrokes\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already set in the environment. Qt reads the variable
  // while QApplication is constructed, so this must come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Runs after the registered benchmarks whatever filter was given, and builds the fixture itself
  // if none of them did.
  summary();
  benchmark::Shutdown();
  return 0;
}
