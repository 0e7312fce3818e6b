// Frame cost of the message list's rows.
//
// 500 rows of a listing from the 100k-message synthetic archive (snippets in two preview lines, labels on
// 30 % of the messages, account tags over three accounts, 20 of the user's own drafts among them, so rows of
// several heights) in a virtual list at 1440x900 at scale 2, scrolled 40 points per frame from the top to the
// bottom. Each frame's build, layout, prepaint and paint are timed, and, alternating frame by frame in the
// same run, a plain QPainter routine painting the same visible primitives at the same scroll position.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/mailbox/rows.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "gui/animation.hpp"
#include "gui/list.hpp"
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
using namespace mail_core::models;
using test_support::must;
namespace fs = std::filesystem;

// Drives the message list through its whole length and sets the time of each frame against a
// hand-written painting of comparable rows. A single shared fixture prepares the archive, the app,
// the window and the listing, and must first be asked for after the QApplication exists. From then
// on each step scrolls the list, draws it into one shared image, paints the yardstick over the
// same image and stores both times at the same position of a Run. The registered benchmark times
// one such pass, while the summary joins three passes and prints medians, the 95th percentile and
// the worst frame.
constexpr float kWidth = 1440, kHeight = 900, kScale = 2, kStep = 40;
// kRows counts the drafts too: 500 - 20 = 480 messages are kept from the inbox.
constexpr size_t kRows = 500, kDrafts = 20;

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-message-rows"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

  Fixture() {
    mail_platform::Preferences prefs;
    const auto paths = bench_support::prepare_desktop_archive(app, dir.path(), prefs);
    // Changed both in the saved file and in the object handed to MailApp::create, so the two agree
    // on the row height.
    prefs.previewLines = 2;
    must(prefs.save(paths.preferences_path));
    auto store = must(mail_core::store::MailStore::open(paths.database_path));
    // Six labels, each on 5 % of the messages.
    mail_core::store::MessageQuery all;
    // As large as the archive itself, so that the labels are spread over its full length.
    all.limit = 100'000;
    const auto messages = must(store.messages(all));
    std::vector<mail_core::labels::MailLabel> labels;
    for (size_t i = 0; i < 6; ++i) {
      auto l = mail_core::labels::MailLabel::create("Etichetta " + std::to_string(i),
                                                    mail_core::labels::MailLabel::next_color(labels));
      must(store.save_label(l));
      labels.push_back(l);
      std::vector<MailMessage> some;
      // Label i takes messages i, i + 20, i + 40 and so on, one in twenty. The starts 0 to 5
      // differ, so no message gets two labels and together they reach 6 x 5 = 30 %.
      for (size_t k = i; k < messages.size(); k += 20)
        some.push_back(messages[k]);
      must(store.set_label(some, l.id, true, mail_core::labels::LabelSource::user));
    }
    // The store moves into the app here, so the labels have to be written before this line.
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    // The inbox listing of all accounts, then 480 of its messages with 20 own drafts placed among them.
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      // The refresh takes the window, which is why the window is created first. The listing it
      // asks for is dereferenced in the next update, so the dispatcher has to run in between.
      views::mailbox::refresh(m, views::mailbox::MailboxSource::mailbox(0), window->window(), c);
    });
    dispatcher->run_until_parked();
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) {
      const auto& listed = *m.mailbox.listing;
      std::vector<MailMessage> kept;
      std::vector<std::vector<std::string>> kept_labels;
      // Stops at 480 messages, or earlier if the inbox holds fewer. Messages and labels are
      // copied, because the listing they come from is the one about to be replaced.
      for (size_t i = 0; i < listed.messages.size() && kept.size() < kRows - kDrafts; ++i) {
        kept.push_back(*listed.messages[i]);
        // The label vector may be shorter than the message vector; an empty entry keeps the two
        // aligned by index.
        kept_labels.push_back(i < listed.labels.size() ? listed.labels[i] : std::vector<std::string>{});
      }
      const auto accounts = m.data().accounts;
      std::vector<AgentDraft> drafts;
      for (size_t i = 0; i < kDrafts; ++i) {
        AgentDraft d;
        d.id = "own-" + std::to_string(i);
        d.accountId = accounts.at(i % accounts.size()).id;
        d.to = "Destinatario " + std::to_string(i) + " <persona" + std::to_string(i) + "@example.com>";
        d.subject = "Bozza " + std::to_string(i);
        d.body = "Testo della bozza " + std::to_string(i) + ", da rileggere prima di mandarla.";
        d.agentName = std::string(app::kOwnDraftAgent);
        // Each draft borrows the date of a kept message: draft 0 that of message 3, draft 1 that
        // of message 27, draft 19 that of message 459. With a shorter inbox the index is held at
        // the last message. The dates must be read before `kept` is moved away below.
        d.createdAt = kept.at(std::min(kept.size() - 1, i * 24 + 3)).date;
        drafts.push_back(std::move(d));
      }
      views::mailbox::apply_listing(
          m, views::mailbox::Listing::from(std::move(kept), std::move(kept_labels), std::move(drafts)),
          false);
      c.notify();
    });
    // This closure and the row callback inside it hold `this`, so the fixture must never change
    // its address; it lives as a function static.
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx&) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(
            gui::div()
                .size_full()
                .flex_col()
                .font_family("Google Sans Flex")
                .font_weight(380)
                .text_size(14)
                .line_height(1.252f)
                .text_color(t.text)
                .bg(gui::solid(t.surface))
                .child(gui::list(m.mailbox.list_state, [this](size_t ix, gui::Window& lw, gui::App& la) {
                         // The list asks for rows by index, and each request goes through
                         // list_row, so building the rows is part of the measured frame.
                         return mail.update(la, [&](app::MailApp& s, app::MailApp::Cx& c) {
                           return views::mailbox::list_row(s, ix, lw, c);
                         });
                       }).size_full()));
      });
    });
    // Each round draws a frame and then runs the work it left with the dispatcher, so that this
    // start-up work does not fall into the timed frames.
    for (int i = 0; i < 3; ++i) {
      window->render();
      dispatcher->run_until_parked();
    }
  }
  size_t rows() { return mail.read(app).mailbox.listing->rows.size(); }
  // read() gives const access, while scrolling has to change the state. Going this way bypasses
  // mail.update, and draw_frame asks for the new frame itself.
  gui::ListState& list() { return const_cast<gui::ListState&>(mail.read(app).mailbox.list_state); }
};

Fixture& fixture() {
  // Built on the first call and kept, so the benchmark and the summary share one archive and one
  // window.
  static Fixture f;
  return f;
}

QImage& target_image() {
  // Both painters draw into this image, so they fill the same number of pixels. It is created by
  // the untimed frame at the start of the first pass.
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

void draw_frame(Fixture& f) {
  // Requested explicitly before each draw, since the scroll position is changed without notifying
  // the app. The painter ends with this function, which frees the image for the yardstick's own
  // painter.
  f.window->window().request_frame();
  QPainter p(&target_image());
  f.window->window().draw(p);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// The rows' visible primitives painted straight onto the image at the list's scroll position: per row the
// icon circle with its initials, the name, the date, the subject, two preview lines, the account tag with its
// dot and the label chips. Heights are the rows' own (as measured by the list), as a hand-written list would
// keep them.
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QFont name, subject, preview, small;
  std::vector<float> heights;
  std::vector<bool> labelled;

  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    // Leaves no pen behind, so that the circles and dots painted after a text get no outline.
    p.setPen(Qt::NoPen);
  }
  explicit Plain(Fixture& f) {
    name = bench_support::plain_font(14, 600);
    subject = bench_support::plain_font(14, 400);
    preview = bench_support::plain_font(13, 400);
    small = bench_support::plain_font(12, 400);
    const auto& listing = *f.mail.read(f.app).mailbox.listing;
    for (size_t i = 0; i < listing.rows.size(); ++i) {
      // Heights are read once, outside the timed frames. A row the list has no height for counts
      // as 96 points.
      heights.push_back(f.list().item_height(i).value_or(96));
      const auto ref = listing.rows[i];
      // Drafts take up rows as well, so a message's labels are found by ref.index and not by the
      // row number i. A draft, or a message past the end of the labels, counts as unlabelled.
      labelled.push_back(ref.kind == views::mailbox::RowRef::Kind::Message &&
                         ref.index < listing.labels.size() && !listing.labels[ref.index].empty());
    }
  }
  void paint(QImage& target, float scroll) {
    target.fill(qc(t.surface));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    float y = -scroll;
    // Walks down from the first row and stops below the window. At scroll 200 with rows of 96
    // points, row 0 ends at -104 and row 1 at -6, so both are skipped; row 2 starts at -4 and is
    // painted.
    for (size_t i = 0; i < heights.size() && y < kHeight; ++i) {
      const float h = heights[i];
      if (y + h >= 0) {
        // The left edge is 18 and the right edge 1440 - 18 = 1422. Text starts 38 points further
        // in, at 56, which leaves 1366 points for the subject and the preview lines.
        const float x = 8 + 10, top = y + 10, right = kWidth - 8 - 10;
        p.setBrush(qc(t.fill));
        p.drawEllipse(QRectF(x, top, 28, 28));
        p.setBrush(Qt::NoBrush);
        text(p, small, qc(t.text_secondary), QRectF(x + 7, top + 7, 16, 14), "MR");
        const float tx = x + 38;
        text(p, name, qc(t.text), QRectF(tx, top, 400, 18), "Marco Rossi");
        text(p, small, qc(t.text_muted), QRectF(right - 60, top, 60, 18), "12 mar");
        text(p, subject, qc(t.text), QRectF(tx, top + 20, right - tx, 18),
             "Preventivo per la consegna di marzo");
        text(p, preview, qc(t.text_secondary), QRectF(tx, top + 40, right - tx, 16),
             "Ti confermo la consegna per giovedì mattina: il corriere passa tra le nove e le undici");
        text(p, preview, qc(t.text_secondary), QRectF(tx, top + 56, right - tx, 16),
             "e se serve posso anticipare il ritiro di un giorno.");
        p.setBrush(qc(t.accent));
        p.drawEllipse(QRectF(tx, top + 80, 6, 6));
        p.setBrush(Qt::NoBrush);
        text(p, small, qc(t.text_muted), QRectF(tx + 10, top + 75, 80, 16), "Lavoro");
        // The chip is what varies from row to row; the other texts and shapes are the same for
        // each painted row.
        if (labelled[i]) {
          QPainterPath chip;
          chip.addRoundedRect(QRectF(tx + 70, top + 74, 90, 18), 6, 6);
          p.fillPath(chip, qc(t.accent_soft));
          text(p, small, qc(t.text), QRectF(tx + 80, top + 75, 76, 16), "Etichetta 1");
        }
      }
      // Rows stand 2 points apart, and skipped rows must advance y too.
      y += h + 2;
    }
  }
};

struct Run {
  // One entry per frame in each vector, with the same index meaning the same frame.
  std::vector<double> total, build, layout, prepaint, paint, yardstick;
  size_t frames = 0;
};

// From the top to the bottom, 40 points a frame; the yardstick's frame follows each of the list's.
Run scroll_through(Fixture& f, Plain& plain) {
  Run r;
  // The previous pass left the list at the bottom. The frame drawn after the jump is not timed, so
  // its cost stays out of the results.
  f.list().scroll_to({0, 0});
  draw_frame(f);
  float scroll = 0;
  // No row has the index SIZE_MAX, so the first comparison cannot end the loop.
  gui::ListState::ScrollTop last{SIZE_MAX, 0};
  for (;;) {
    f.list().scroll_by(kStep);
    scroll += kStep;
    bench_support::Samples one, plain_one;
    auto frame = [&] { draw_frame(f); };
    auto yard = [&] { plain.paint(target_image(), scroll); };
    one.time(frame);
    plain_one.time(yard);
    // Still the list's frame, because the yardstick paints without going through the window.
    const auto timings = f.window->window().stats().last_frame;
    r.total.push_back(one.wall.front());
    r.build.push_back(timings.build);
    r.layout.push_back(timings.layout);
    r.prepaint.push_back(timings.prepaint);
    r.paint.push_back(timings.paint);
    r.yardstick.push_back(plain_one.wall.front());
    ++r.frames;
    const auto top = f.list().logical_scroll_top();
    // The bottom is reached when a further step no longer moves the top; that last frame is
    // already recorded. With rows 98 points apart, (500 x 98 - 900) / 40 gives about 1,203 steps,
    // far below the limit that keeps the loop finite.
    if (top == last || r.frames > 5000) break;
    last = top;
  }
  return r;
}

double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's frames keep their order. An even count gives the upper of
  // the two middle values: 1, 2, 3, 4 yields 3. An empty vector yields 0.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ScrollThrough_MessageRows(benchmark::State& state) {
  Fixture& f = fixture();
  Plain plain(f);
  // One iteration is a full pass, yardstick frames included, so the time reported here is not a
  // frame time; the summary gives those.
  for (auto _ : state) {
    auto r = scroll_through(f, plain);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScrollThrough_MessageRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void summary() {
  Fixture& f = fixture();
  Plain plain(f);
  Run all;
  // Three passes, so that a burst of load on the machine weighs on a third of the frames at most.
  for (int pass = 0; pass < 3; ++pass) {
    Run r = scroll_through(f, plain);
    // Appends the six series through member pointers; a series added to Run must be listed here to
    // reach the summary.
    for (std::vector<double> Run::*v :
         {&Run::total, &Run::build, &Run::layout, &Run::prepaint, &Run::paint, &Run::yardstick})
      (all.*v).insert((all.*v).end(), (r.*v).begin(), (r.*v).end());
    all.frames += r.frames;
  }
  // Never empty, since each pass records at least one frame before it can stop.
  const double worst = *std::max_element(all.total.begin(), all.total.end());
  std::printf("\nsummary (%zu rows, 1440x900 at scale 2, %zu frames of 40 pt; wall time per frame, ms)\n",
              f.rows(), all.frames);
  // Each median is taken on its own, so the four phases need not add up to the frame's median.
  std::printf(
      "  list frame median:                    %.2f (build %.2f, layout %.2f, prepaint %.2f, paint %.2f)\n",
      median(all.total), median(all.build), median(all.layout), median(all.prepaint), median(all.paint));
  std::printf("  plain QPainter, same primitives:      %.2f\n", median(all.yardstick));
  std::printf("  ratio of medians:                     %.2fx\n", median(all.total) / median(all.yardstick));
  std::printf("  list frame p95:                       %.2f\n", bench_support::percentile(all.total, 0.95));
  std::printf("  list frame worst:                     %.2f\n", worst);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform when constructed. The final 0
  // keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Runs after the registered benchmarks whatever filter was given, and builds the fixture itself
  // if none of them ran.
  summary();
  benchmark::Shutdown();
  return 0;
}
