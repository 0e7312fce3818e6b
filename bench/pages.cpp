// The home page and the outbox page over the 100k-message synthetic archive, at 1440x900 at scale 2:
//  - the home page's own read (today's arrivals and the first five awaiting a reply) as the page runs it,
//    started on a new revision, run on the background executor and applied on the main thread by the
//    virtual dispatcher on this thread, against the same two archive calls made directly, alternating;
//  - a frame of the home page, and a frame of an outbox of 50 rows with the undo pill counting over it, each
//    against a plain QPainter routine painting the same visible primitives, alternating.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/outbox/app.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/detail.hpp"
#include "corvenzo/views/home/home.hpp"
#include "corvenzo/views/outbox/outbox.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "support/archive_gen.hpp"
#include "support/desktop_archive.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using namespace std::chrono_literals;
using test_support::must;
namespace fs = std::filesystem;

// Sizes are in logical units, and the coordinates in Plain are laid out in the same units.
// Changing the height also changes how many rows the plain routines paint, because their loops
// stop at kHeight.
constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
// This is far more than fits: rows are 93 high from y 144, so the plain loop paints nine of them,
// the last starting at 888, and stops at 981.
constexpr size_t kOutboxRows = 50;
// The synthetic messages are dated from 2020-09-13 over 130 million seconds; this is a little before the
// last.
constexpr int64_t kArchiveNow = 1'729'900'000;

// Member order matters. The App comes first because the dispatcher is installed into it, and
// members are destroyed in reverse, so the window, the direct store and the mail entity go before
// the folder holding their database and before the App itself.
struct Fixture {
  gui::App app;
  // This initialiser runs before the constructor body, so work queued while MailApp is created
  // already lands on this dispatcher and waits for run_until_parked.
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-pages"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  // A second connection to the same database file, so the direct calls do not go through the
  // application's own store handle.
  std::optional<mail_core::store::MailStore> direct;
  // Both the page's frame and the plain routines paint into this one image, so each side of a pair
  // writes to the same size and format.
  QImage target = bench_support::frame_target(kWidth, kHeight, kScale);

  Fixture() {
    mail_platform::Preferences prefs;
    const auto paths = bench_support::prepare_desktop_archive(app, dir.path(), prefs);
    // The synthetic archive has no writing-style profile: the notice stays dismissed, as after a first look.
    prefs.dismissedNotices = {"home.hideAIBanner"};
    must(prefs.save(paths.preferences_path));
    // The archive has to be prepared first, because that step supplies the path opened here and
    // again for MailApp below.
    direct.emplace(must(mail_core::store::MailStore::open(paths.database_path)));
    app::MailApp::Overrides o;
    // The servers are not reached: the base transport answers every call with its refusal.
    o.transport = std::make_shared<transport::DesktopTransport>();
    // The archive's newest day, so that today's arrivals and the week awaiting a reply hold mail.
    o.clock = std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(kArchiveNow));
    mail =
        app::MailApp::create(app, must(mail_core::store::MailStore::open(paths.database_path)), paths, prefs,
                             /*demo=*/false, o);
    // Startup work is drained before a window exists, so it cannot spill into a later measured
    // frame.
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    // The root holds only the detail view and the optional pill, so no sidebar is part of the
    // measured frame. The lambda captures this, so the Fixture must stay at one address; the
    // static in fixture() sees to that.
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        auto root = gui::div()
                        .relative()
                        .size_full()
                        .flex_col()
                        .font_family("Google Sans Flex")
                        .font_weight(380)
                        .text_size(14)
                        .line_height(1.252f)
                        .text_color(t.text)
                        .bg(gui::solid(t.surface))
                        .child(views::detail(m, w, c));
        // The pill is an extra child only when undo_pill returns one; setup_outbox supplies the
        // undo it counts down.
        if (auto pill = views::outbox::undo_pill(m, false, w, c))
          root = std::move(root).child(std::move(*pill));
        return gui::into_any(std::move(root));
      });
    });
    // The page is chosen explicitly, so the measurements do not depend on which screen MailApp
    // opens with.
    select({app::Selection::Home{}});
  }
  // Changes the page and lets it settle. A frame may start work whose result only appears in a
  // later frame, so drawing and draining alternate three times before anything is timed.
  void select(app::Selection s) {
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) { m.select(std::move(s), c); });
    for (int i = 0; i < 3; ++i) {
      frame();
      dispatcher->run_until_parked();
    }
  }
  // Asks for a frame and draws it at once, without draining the dispatcher, so background work is
  // not counted. The painter is local and ends on return, which frees the image for the plain
  // routine: Qt allows one active painter per image.
  void frame() {
    window->window().request_frame();
    QPainter p(&target);
    window->window().draw(p);
  }
  const app::MailApp& m() { return mail.read(app); }
};

// Built on the first call and shared by the benchmarks and the summary, so the archive is prepared
// once. The first call must come after main has made the QApplication.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The page's read on a new revision, as a reload leaves it: started by the page, run in the background and
// applied on the main thread.
void page_read(Fixture& f) {
  // The increment gives every call a new revision. Without it, repeated calls would ask for a
  // revision the page has already read.
  f.mail.update(f.app, [](app::MailApp& m, app::MailApp::Cx& c) {
    ++m.revision;
    views::home::refresh(m, c);
  });
  // Draining here keeps the background read and its application on the main thread inside the
  // timed call; otherwise only the start of the read would be measured.
  f.dispatcher->run_until_parked();
}

// Takes its clock, its preference for the number of days and its limit of five to match what the
// page asks for, so the difference between the two timings is the page's own overhead.
int64_t direct_read(Fixture& f) {
  const auto& m = f.m();
  // The start of the day comes from the application's fixed clock, not the real one. With a UTC
  // local zone, 1,729,900,000 is 23:46:40, so nearly a whole day of arrivals is counted; another
  // zone gives a shorter or longer span.
  const base::UtcInstant since = views::home::since_midnight(m.now(), base::local_zone());
  const auto count = f.direct->received_count(std::nullopt, since);
  const auto rows = f.direct->awaiting_reply(views::home::awaiting_days(m.prefs.awaitingReplyDays), 5);
  // The sum exists only to make both results used. A failed call adds zero, so 12 arrivals and 5
  // rows give 17, and 5 if the count fails.
  return (count ? *count : 0) + static_cast<int64_t>(rows ? rows->size() : 0);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// Fonts, shadows and symbols are made once with the object, so painting times exclude blurring and
// rasterising. The theme must stay the first member because the initialisers after it read its
// colours.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QFont title = bench_support::plain_font(28, 560), subtitle = bench_support::plain_font(14, 400),
        body = bench_support::plain_font(14, 400), strong = bench_support::plain_font(14, 640),
        caption = bench_support::plain_font(13, 400), value = bench_support::plain_font(26, 480),
        small = bench_support::plain_font(12, 400), button = bench_support::plain_font(13, 480);
  QImage card_shadow =
      bench_support::blurred_shadow({820, 110}, 16, 16, qc(t.shadow.multiply_alpha(0.05f)), kScale);
  QImage list_shadow =
      bench_support::blurred_shadow({820, 400}, 20, 20, qc(t.shadow.multiply_alpha(0.05f)), kScale);
  QImage pill_shadow =
      bench_support::blurred_shadow({320, 40}, 14, 15, qc(t.shadow.multiply_alpha(0.08f)), kScale);
  // The outbox card's own shadow, made once for its full height as a hand-written page would keep it.
  QImage outbox_shadow = bench_support::blurred_shadow({756, kOutboxRows * 93.0f}, 16, 16,
                                                       qc(t.shadow.multiply_alpha(0.05f)), kScale);
  QImage chevron = bench_support::plain_symbol("chevron.right", 11, qc(t.text_muted), kScale);
  QImage plane = bench_support::plain_symbol("paperplane", 16, qc(t.text_secondary), kScale);
  QImage warning = bench_support::plain_symbol("exclamationmark.triangle", 16, qc(t.warning), kScale);
  QImage fill_plane = bench_support::plain_symbol("paperplane.fill", 13, qc(t.accent), kScale);

  // Leaves the painter without a pen, which the drawEllipse calls after it rely on: with the text
  // pen still set, the avatars would get an outline.
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    p.setPen(Qt::NoPen);
  }
  void header(QPainter& p, float x, const char* heading, const char* sub) {
    text(p, title, qc(t.text), QRectF(x, 56, 500, 34), heading);
    text(p, subtitle, qc(t.text_secondary), QRectF(x, 94, 640, 18), sub);
  }

  // Header with its button, the four tiles with dividers, five awaiting rows (avatar, name, date, subject,
  // two preview lines) and the accounts' rows with their badges.
  void home(QImage& target, size_t accounts) {
    // The image still holds the application's last frame, so it is wiped in full first, and that
    // fill is part of the measured cost.
    target.fill(qc(t.surface));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The content column is 820 wide, centred and padded by 32 on each side: x is 310 + 32 = 342,
    // and the inner width 756 ends at 1098.
    const float x = (kWidth - 820) / 2 + 32, w = 756;
    header(p, x, "Oggi", "Lunedì 21 settembre");
    bench_support::plain_rounded(p, QRectF(x + w - 170, 64, 170, 38), 10, qc(t.fill), qc(t.border));
    text(p, button, qc(t.text), QRectF(x + w - 154, 64, 150, 38), "Apri posta in arrivo");
    float y = 144;
    // The shadow image has a margin as wide as its blur, so it starts 16 to the left, and 13 above
    // the card instead of 16, which drops the shadow by 3.
    p.drawImage(QPointF(x - 16, y - 13), card_shadow);
    bench_support::plain_rounded(p, QRectF(x, y, w, 110), 16, qc(t.surface), qc(t.border));
    // Three dividers one unit wide leave 753 for four tiles, or 188.25 each. The second tile
    // starts at 342 + 189.25 = 531.25, with its divider just before it at 530.25.
    const float cell = (w - 3) / 4;
    for (int i = 0; i < 4; ++i) {
      const float cx = x + i * (cell + 1);
      if (i) p.fillRect(QRectF(cx - 1, y + 16, 1, 78), qc(t.border));
      text(p, caption, qc(t.text_secondary), QRectF(cx + 20, y + 20, cell - 40, 16), "Da rispondere");
      text(p, value, qc(t.text), QRectF(cx + 20, y + 42, cell - 40, 30), "128");
      text(p, small, qc(t.text_muted), QRectF(cx + 20, y + 76, cell - 40, 14), "ultimi 7 giorni");
    }
    y += 110 + 32;
    text(p, value, qc(t.text), QRectF(x, y, 400, 24), "In attesa di una tua risposta");
    text(p, caption, qc(t.text_secondary), QRectF(x + w - 70, y, 70, 24), "Vedi tutti");
    y += 36;
    p.drawImage(QPointF(x - 20, y - 17), list_shadow);
    // Five rows of 96 plus 8 of padding above and below make 496, so the card runs from 322 to
    // 818.
    bench_support::plain_rounded(p, QRectF(x, y, w, 5 * 96 + 16), 20, qc(t.surface), qc(t.border));
    for (int i = 0; i < 5; ++i) {
      const float ry = y + 8 + i * 96;
      p.setBrush(qc(t.accent_soft));
      p.drawEllipse(QRectF(x + 20, ry + 12, 28, 28));
      text(p, strong, qc(t.text), QRectF(x + 60, ry + 12, 400, 18), "Giulia Rossi");
      text(p, small, qc(t.accent), QRectF(x + w - 60, ry + 12, 48, 18), "09:30");
      text(p, caption, qc(t.text), QRectF(x + 60, ry + 32, w - 80, 17), "Preventivo per la ristrutturazione");
      text(p, caption, qc(t.text_muted), QRectF(x + 60, ry + 50, w - 80, 17),
           "Ciao, ti mando in allegato il preventivo aggiornato con le modifiche di cui abbiamo parlato");
      text(p, caption, qc(t.text_muted), QRectF(x + 60, ry + 67, w - 80, 17),
           "ieri al telefono. Fammi sapere.");
    }
    y += 5 * 96 + 16 + 32;
    text(p, value, qc(t.text), QRectF(x, y, 400, 24), "Caselle");
    y += 36;
    bench_support::plain_rounded(p, QRectF(x, y, w, accounts * 64.0f + 16), 20, qc(t.surface), qc(t.border));
    // The height test stops at the window's edge, as y is 886 by now: the first row starts at 894
    // and passes, the second at 958 does not. The card above still gets its full height from the
    // account count.
    for (size_t i = 0; i < accounts && y + 8 + i * 64 < kHeight; ++i) {
      const float ry = y + 8 + i * 64;
      p.setBrush(qc(t.accent));
      p.drawEllipse(QRectF(x + 20, ry + 14, 36, 36));
      text(p, body, qc(t.text), QRectF(x + 68, ry + 14, 400, 18), "Anna Lavoro");
      text(p, caption, qc(t.text_muted), QRectF(x + 68, ry + 34, 400, 17), "anna@example.com");
      text(p, caption, qc(t.text_muted), QRectF(x + w - 260, ry + 22, 150, 17), "Aggiornata 5 minuti fa");
      bench_support::plain_rounded(p, QRectF(x + w - 100, ry + 20, 70, 22), 11, qc(t.accent_soft),
                                   std::nullopt);
      text(p, small, qc(t.accent), QRectF(x + w - 92, ry + 20, 60, 22), "12 non lette");
      p.drawImage(QPointF(x + w - 24, ry + 26), chevron);
    }
  }

  // Header, the card and the rows in view (icon tile, subject, recipients, status, three buttons) with
  // their rules, and the pill with its shadow, text and two buttons.
  void outbox(QImage& target) {
    target.fill(qc(t.surface));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const float x = (kWidth - 820) / 2 + 32, w = 756;
    header(p, x, "In uscita",
           "I messaggi che devono ancora partire: programmati, appena inviati o non riusciti.");
    const float y = 144;
    // Same placement as on the home page: back by the margin of 16, then down by 3.
    p.drawImage(QPointF(x - 16, y + 3 - 16), outbox_shadow);
    bench_support::plain_rounded(p, QRectF(x, y, w, kOutboxRows * 93.0f), 16, qc(t.surface), qc(t.border));
    for (size_t i = 0; i < kOutboxRows; ++i) {
      const float ry = y + i * 93.0f;
      // Rows start below the window from here on, so the cost follows the visible rows, not the
      // size of the outbox.
      if (ry > kHeight) break;
      bench_support::plain_rounded(p, QRectF(x + 16, ry + 31, 30, 30), 8, qc(t.fill), std::nullopt);
      p.drawImage(QPointF(x + 23, ry + 38), i % 2 ? plane : warning);
      text(p, strong, qc(t.text), QRectF(x + 58, ry + 16, 400, 18), "Preventivo aggiornato");
      text(p, caption, qc(t.text_secondary), QRectF(x + 58, ry + 36, 400, 17), "A Marco Bianchi");
      text(p, caption, qc(i % 2 ? t.text_secondary : t.warning), QRectF(x + 58, ry + 56, 400, 17),
           "Sta per partire");
      // Buttons are 78 wide at a step of 86, which leaves gaps of 8. They start at 838, 924 and
      // 1010, so the last ends at 1088, ten short of the card's edge; only that one takes the
      // primary colours.
      for (int b = 0; b < 3; ++b) {
        const QRectF r(x + w - 260 + b * 86, ry + 32, 78, 28);
        bench_support::plain_rounded(p, r, 8, qc(b == 2 ? t.primary : t.fill), std::nullopt);
        text(p, button, qc(b == 2 ? t.on_primary : t.text), r.adjusted(10, 0, 0, 0),
             b == 2 ? "Invia ora" : "Elimina");
      }
      // The rule takes the last unit of the 93 that each row occupies, so it never overlaps the
      // next row.
      p.fillRect(QRectF(x, ry + 92, w, 1), qc(t.border));
    }
    // Centred at x 560 and 20 above the bottom edge, at y 840. It is painted after the rows
    // because it lies over them.
    const QRectF pill((kWidth - 320) / 2, kHeight - 20 - 40, 320, 40);
    p.drawImage(QPointF(pill.x() - 15, pill.y() - 4), pill_shadow);
    bench_support::plain_rounded(p, pill, 14, qc(t.surface), qc(t.border));
    p.drawImage(QPointF(pill.x() + 14, pill.y() + 13), fill_plane);
    text(p, caption, qc(t.text), QRectF(pill.x() + 37, pill.y(), 110, 40), "Invio tra 4 s");
    for (int b = 0; b < 2; ++b)
      text(p, button, qc(t.text), QRectF(pill.x() + 160 + b * 76, pill.y(), 70, 40),
           b ? "Invia ora" : "Annulla");
  }
};

// Puts the rows straight into the application's state without saving them to the store. The undo
// names row 1, which is queued and not scheduled.
void setup_outbox(Fixture& f) {
  f.mail.update(f.app, [](app::MailApp& m, app::MailApp::Cx& c) {
    std::vector<mail_core::outbox::OutboxItem> rows;
    for (size_t i = 0; i < kOutboxRows; ++i) {
      mail_core::outbox::OutboxItem item;
      item.id = "bench-outbox-" + std::to_string(i);
      // An archive without accounts leaves the id empty, since front() on an empty vector is
      // undefined.
      item.accountId = m.data().accounts.empty() ? std::string() : m.data().accounts.front().id;
      // An hour or more after the application's fixed clock, one second apart, so no row falls due
      // while frames are measured.
      item.sendAt = base::UtcInstant::from_unix(m.now().seconds + 3600 + static_cast<int64_t>(i));
      // Every fifth row is failed, ten in all, and every third is scheduled, so the frame mixes
      // row kinds. Rows 0, 15, 30 and 45 are both.
      item.status =
          i % 5 == 0 ? mail_core::outbox::OutboxStatus::failed : mail_core::outbox::OutboxStatus::queued;
      item.scheduled = i % 3 == 0;
      item.subject = "Preventivo aggiornato " + std::to_string(i);
      item.recipients = "Marco Bianchi";
      rows.push_back(std::move(item));
    }
    m.outbox.items = std::move(rows);
    // A long window, so the pill counts throughout the measurement.
    m.outbox.undo = corvenzo::outbox::Undo{"bench-outbox-1", c.app.now() + 3600s};
  });
  // Selected only once the rows and the undo are in place, so the settling frames already lay them
  // out.
  f.select({app::Selection::Outbox{}});
}

void BM_HomeRead_Page(benchmark::State& state) {
  // Fetched before the loop, so building the archive and the window is not counted in the
  // iterations.
  Fixture& f = fixture();
  for (auto _ : state)
    page_read(f);
}
BENCHMARK(BM_HomeRead_Page)->Unit(benchmark::kMillisecond);

void BM_HomeRead_Direct(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(direct_read(f));
}
BENCHMARK(BM_HomeRead_Direct)->Unit(benchmark::kMillisecond);

// Runs the paired comparisons on the shared fixture. The order matters: the home page is measured
// before setup_outbox, which leaves its rows and its undo behind, and the pill would then be drawn
// over the home page too.
void summary() {
  Fixture& f = fixture();
  const auto [read, direct] =
      bench_support::paired_median_ms([&] { page_read(f); }, [&] { direct_read(f); }, 9, 5);
  // Made outside the timed lambdas, so preparing its fonts and images costs neither side anything.
  Plain plain;
  // The reads above kept changing the revision, so the page is settled again before its frames are
  // timed.
  f.select({app::Selection::Home{}});
  // Read once here, which keeps the lookup out of the plain routine's time.
  const size_t accounts = f.m().data().accounts.size();
  const auto [home, home_plain] =
      bench_support::paired_median_ms([&] { f.frame(); }, [&] { plain.home(f.target, accounts); }, 15, 7);
  setup_outbox(f);
  const auto [outbox, outbox_plain] =
      bench_support::paired_median_ms([&] { f.frame(); }, [&] { plain.outbox(f.target); }, 15, 7);
  std::printf(
      "\nsummary (100k archive; 1440x900 at scale 2; medians, this thread's CPU time, wall in brackets)\n");
  std::printf("  home read as the page runs it:        %.2f ms (%.2f)\n", read.thread, read.wall);
  std::printf("  the same two archive calls directly:  %.2f ms (%.2f)\n", direct.thread, direct.wall);
  // The application's time over the yardstick's, so 3.00 ms against 1.50 ms prints 2.00x, and a
  // value below 1 means the application was faster.
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", read.thread / direct.thread,
              read.wall / direct.wall);
  std::printf("  home page frame:                      %.2f ms (%.2f)\n", home.thread, home.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", home_plain.thread, home_plain.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", home.thread / home_plain.thread,
              home.wall / home_plain.wall);
  std::printf("  outbox of %zu rows with the pill:     %.2f ms (%.2f)\n", kOutboxRows, outbox.thread,
              outbox.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", outbox_plain.thread,
              outbox_plain.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n",
              outbox.thread / outbox_plain.thread, outbox.wall / outbox_plain.wall);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform plugin when constructed. The final 0
  // keeps a value already set in the environment, so the run can still be sent to a real display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  // Qt removes the arguments it recognises first, and the benchmark library then parses what is
  // left.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Called outside the benchmark framework, so it runs whatever filter was given and builds the
  // fixture itself if no benchmark did.
  summary();
  benchmark::Shutdown();
  return 0;
}
