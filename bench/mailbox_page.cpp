// The mailbox page in the main window over the 100k-message synthetic archive, at 1440x900 at scale 2, with
// background reads as the program makes them (run by the virtual dispatcher on this thread):
//  - scrolling the 500-row unified inbox 40 points a frame from top to bottom, each frame against a plain
//    QPainter routine painting the same visible primitives at the same scroll position, alternating;
//  - a keystroke in the filter panel's sender field to the end of the frame that shows its new rows, against
//    the same MessageQuery run directly on the archive, alternating; and the page's own frame after it;
//  - a move from the inbox to the sent mailbox: its first frame, and the time until the frame with its rows;
//  - one pointer move of a list-handle drag and the frame it asks for.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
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
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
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
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2, kStep = 40;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-mailbox-page"};
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;
  std::optional<mail_core::store::MailStore> direct;
  QImage target = bench_support::frame_target(kWidth, kHeight, kScale);

  Fixture() {
    mail_platform::Preferences prefs;
    const auto paths = bench_support::prepare_desktop_archive(app, dir.path(), prefs);
    prefs.previewLines = 2;
    must(prefs.save(paths.preferences_path));
    direct.emplace(must(mail_core::store::MailStore::open(paths.database_path)));
    app::MailApp::Overrides o;
    // The servers are not reached: the base transport answers every call with its refusal.
    o.transport = std::make_shared<transport::DesktopTransport>();
    mail =
        app::MailApp::create(app, must(mail_core::store::MailStore::open(paths.database_path)), paths, prefs,
                             /*demo=*/false, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    window->window().set_root_view(mail);
    select(app::Selection::unified_inbox());
    settle_frames();
  }
  void select(app::Selection s) {
    mail.update(app, [&](app::MailApp& m, app::MailApp::Cx& c) { m.select(std::move(s), c); });
  }
  void frame() {
    window->window().request_frame();
    QPainter p(&target);
    window->window().draw(p);
  }
  void settle_frames() {
    for (int i = 0; i < 3; ++i) {
      frame();
      dispatcher->run_until_parked();
    }
    frame();
  }
  const app::MailApp& m() { return mail.read(app); }
  gui::ListState& list() { return const_cast<gui::ListState&>(m().mailbox.list_state); }
  size_t rows() { return m().mailbox.listing->rows.size(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// What a hand-written page would paint of the same frame: the card, the list header (title, count, the
// accounts trigger, two pills and the toggle), the rules, the visible rows (icon circle with initials, name,
// date, subject, two preview lines, the account tag) at the rows' own heights, and the reader column's empty
// state (icon tile, title, text).
struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  QFont title = bench_support::plain_font(19, 560), name = bench_support::plain_font(14, 600),
        body = bench_support::plain_font(13, 400), small = bench_support::plain_font(12, 400);
  std::vector<float> heights;
  float left = 0, width = 380;

  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const char* s) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s));
    p.setPen(Qt::NoPen);
  }
  explicit Plain(Fixture& f) {
    for (size_t i = 0; i < f.rows(); ++i)
      heights.push_back(f.list().item_height(i).value_or(96));
    left = f.window->bounds_of("mailbox-list")->left();
    width = f.window->bounds_of("mailbox-list")->size.width;
  }
  void paint(QImage& target, float scroll) {
    target.fill(qc(t.surface));
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    bench_support::plain_rounded(p, QRectF(left - 1, 8, kWidth - left - 7, kHeight - 16), 18, qc(t.surface),
                                 qc(t.border));
    const float x = left + 16;
    text(p, title, qc(t.text), QRectF(x, 56, 200, 24), "In arrivo");
    text(p, small, qc(t.text_muted), QRectF(left + width - 46, 60, 30, 18), "500");
    bench_support::plain_rounded(p, QRectF(x, 92, 132, 32), 10, qc(t.surface), qc(t.border_strong));
    text(p, body, qc(t.text), QRectF(x + 12, 92, 110, 32), "Tutte le caselle");
    bench_support::plain_rounded(p, QRectF(x + 138, 96, 76, 26), 13, qc(t.surface), qc(t.border));
    text(p, body, qc(t.text_secondary), QRectF(x + 148, 96, 60, 26), "Non lette");
    bench_support::plain_rounded(p, QRectF(x + 220, 96, 84, 26), 13, qc(t.surface), qc(t.border));
    text(p, body, qc(t.text_secondary), QRectF(x + 244, 96, 60, 26), "Allegati");
    bench_support::plain_rounded(p, QRectF(left + width - 48, 96, 32, 26), 12, qc(t.surface), qc(t.border));
    p.fillRect(QRectF(left, 136, width, 1), qc(t.border));
    p.fillRect(QRectF(left + width, 8, 1, kHeight - 16), qc(t.border));
    p.save();
    p.setClipRect(QRectF(left, 137, width, kHeight - 145));
    float y = 137 - scroll;
    for (size_t i = 0; i < heights.size() && y < kHeight; ++i) {
      const float h = heights[i];
      if (y + h >= 137) {
        const float rx = left + 8 + 10, top = y + 10, right = left + width - 8 - 10;
        p.setBrush(qc(t.fill));
        p.drawEllipse(QRectF(rx, top, 28, 28));
        p.setBrush(Qt::NoBrush);
        text(p, small, qc(t.text_secondary), QRectF(rx + 7, top + 7, 16, 14), "MR");
        const float tx = rx + 38;
        text(p, name, qc(t.text), QRectF(tx, top, right - tx - 60, 18), "Marco Rossi");
        text(p, small, qc(t.text_muted), QRectF(right - 50, top, 50, 18), "12 mar");
        text(p, body, qc(t.text), QRectF(tx, top + 20, right - tx, 18),
             "Preventivo per la consegna di marzo");
        text(p, body, qc(t.text_muted), QRectF(tx, top + 40, right - tx, 16),
             "Ti confermo la consegna per giovedì mattina: il corriere");
        text(p, body, qc(t.text_muted), QRectF(tx, top + 56, right - tx, 16),
             "passa tra le nove e le undici…");
        p.setBrush(qc(t.accent));
        p.drawEllipse(QRectF(tx, top + 80, 6, 6));
        p.setBrush(Qt::NoBrush);
        text(p, small, qc(t.text_muted), QRectF(tx + 10, top + 75, 80, 16), "Lavoro");
      }
      y += h + 2;
    }
    p.restore();
    const float cx = (left + width + kWidth) / 2;
    bench_support::plain_rounded(p, QRectF(cx - 20, kHeight / 2 - 60, 40, 40), 10, qc(t.surface),
                                 qc(t.border));
    text(p, name, qc(t.text), QRectF(cx - 110, kHeight / 2 - 8, 220, 20), "Nessun messaggio selezionato");
    text(p, body, qc(t.text_secondary), QRectF(cx - 160, kHeight / 2 + 18, 320, 18),
         "Scegli un messaggio dall'elenco per leggerlo qui.");
  }
};

struct Run {
  std::vector<double> page, yardstick, build, layout, prepaint, paint;
};

// From the top to the bottom, 40 points a frame; the yardstick's frame follows each of the page's.
Run scroll_through(Fixture& f, Plain& plain) {
  Run r;
  f.list().scroll_to({0, 0});
  f.frame();
  QImage plain_target = bench_support::frame_target(kWidth, kHeight, kScale);
  float scroll = 0;
  gui::ListState::ScrollTop last{SIZE_MAX, 0};
  for (size_t frames = 0; frames < 5000; ++frames) {
    f.list().scroll_by(kStep);
    scroll += kStep;
    auto t0 = Clock::now();
    f.frame();
    r.page.push_back(ms_since(t0));
    const auto timings = f.window->window().stats().last_frame;
    r.build.push_back(timings.build);
    r.layout.push_back(timings.layout);
    r.prepaint.push_back(timings.prepaint);
    r.paint.push_back(timings.paint);
    t0 = Clock::now();
    plain.paint(plain_target, scroll);
    r.yardstick.push_back(ms_since(t0));
    const auto top = f.list().logical_scroll_top();
    if (top == last) break;
    last = top;
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double p95(const std::vector<double>& v) {
  return bench_support::percentile(v, 0.95);
}
double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void BM_ScrollThrough_MailboxPage(benchmark::State& state) {
  Fixture& f = fixture();
  Plain plain(f);
  for (auto _ : state) {
    auto r = scroll_through(f, plain);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScrollThrough_MailboxPage)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- A keystroke in the sender field

struct Keystrokes {
  std::vector<double> to_rows, query, own_frame;
  size_t rows_a = 0, rows_b = 0, direct_a = 0, direct_b = 0;
  std::string from_a, from_b;
};

mail_core::store::MessageQuery inbox_query(const std::string& from) {
  mail_core::store::MessageQuery q;
  q.folder_role = FolderRole::inbox;
  q.filter.from = from;
  q.limit = views::mailbox::kListingLimit;
  return q;
}

Keystrokes keystrokes(Fixture& f, int rounds) {
  Keystrokes k;
  f.mail.update(f.app, [&](app::MailApp& m, app::MailApp::Cx& c) {
    m.mailbox.panel_open = true;
    c.notify();
  });
  const auto field = f.m().mailbox.inputs[views::mailbox::FilterField::From];
  field.update(f.app, [](input::TextInput& t, input::Cx& c) { t.set_value(c, "ma"); });
  f.dispatcher->run_until_parked();
  f.settle_frames();
  for (int i = 0; i < rounds; ++i) {
    const bool erase = i % 2 == 1;
    // The field's change, its event reaching the filter as the next main-thread task, the frame that starts
    // the read, the read landing, and the frame with its rows.
    auto t0 = Clock::now();
    field.update(f.app, [&](input::TextInput& t, input::Cx& c) {
      if (erase)
        t.replace_text_in_range(c, input::ByteRange{t.text->size() - 1, t.text->size()}, "");
      else
        t.replace_text_in_range(c, std::nullopt, "r");
    });
    f.dispatcher->run_until_parked();
    f.frame();
    // A read that landed before that frame was drawn shows its rows in it, and nothing asks for another.
    f.dispatcher->run_until_parked();
    if (f.window->window().needs_frame()) f.frame();
    k.to_rows.push_back(ms_since(t0));
    (erase ? k.rows_a : k.rows_b) = f.rows();
    (erase ? k.from_a : k.from_b) = f.m().mailbox.filter.from;
    t0 = Clock::now();
    f.frame();
    k.own_frame.push_back(ms_since(t0));
    // The same query straight on the archive.
    t0 = Clock::now();
    auto rows = must(f.direct->messages(inbox_query(erase ? "ma" : "mar")));
    k.query.push_back(ms_since(t0));
    (erase ? k.direct_a : k.direct_b) = rows.size();
  }
  f.mail.update(f.app, [&](app::MailApp& m, app::MailApp::Cx& c) {
    m.mailbox.panel_open = false;
    m.mailbox.filter = {};
    c.notify();
  });
  field.update(f.app, [](input::TextInput& t, input::Cx& c) { t.set_value(c, ""); });
  f.dispatcher->run_until_parked();
  f.settle_frames();
  return k;
}

// ---- Inbox to Sent

struct Moves {
  std::vector<double> first_frame, to_rows;
};

Moves inbox_to_sent(Fixture& f, int rounds) {
  Moves mv;
  const app::Selection sent{app::Selection::Mailbox{{app::MailboxView::Unified{FolderRole::sent}}}};
  for (int i = 0; i < rounds; ++i) {
    f.select(app::Selection::unified_inbox());
    f.settle_frames();
    auto t0 = Clock::now();
    f.select(sent);
    f.frame();
    mv.first_frame.push_back(ms_since(t0));
    f.dispatcher->run_until_parked();
    f.frame();
    mv.to_rows.push_back(ms_since(t0));
  }
  f.select(app::Selection::unified_inbox());
  f.settle_frames();
  return mv;
}

// ---- A handle drag's move

std::vector<double> drag_moves(Fixture& f, int moves) {
  std::vector<double> out;
  const auto handle = *f.window->bounds_of("list-resize");
  const gui::Point start = handle.center();
  f.window->simulate_mouse_down(start);
  f.window->simulate_mouse_move({start.x + 4, start.y}, gui::MouseButton::Left);
  for (int i = 0; i < moves; ++i) {
    const float x = start.x + static_cast<float>((i % 60) - 30) * 2;
    // The move goes to the window itself and its one frame is drawn here (the test window's own move would
    // draw it first, and the step would count two frames).
    auto t0 = Clock::now();
    f.window->window().dispatch_event(gui::MouseMoveEvent{{x, start.y}, gui::MouseButton::Left, {}});
    f.frame();
    out.push_back(ms_since(t0));
  }
  f.window->simulate_mouse_up(start);
  f.frame();
  return out;
}

void summary() {
  Fixture& f = fixture();
  Plain plain(f);
  Run all;
  // Three passes, so that a burst of load on the machine weighs on a third of the frames at most.
  for (int pass = 0; pass < 3; ++pass) {
    Run r = scroll_through(f, plain);
    all.page.insert(all.page.end(), r.page.begin(), r.page.end());
    for (std::vector<double> Run::*v :
         {&Run::yardstick, &Run::build, &Run::layout, &Run::prepaint, &Run::paint})
      (all.*v).insert((all.*v).end(), (r.*v).begin(), (r.*v).end());
  }
  const Keystrokes k = keystrokes(f, 40);
  const Moves mv = inbox_to_sent(f, 20);
  const auto drags = drag_moves(f, 240);

  std::printf("\nsummary (1440x900 at scale 2, 100k-message archive, %zu inbox rows; wall time, ms)\n",
              f.rows());
  std::printf("scrolling, %zu frames of 40 pt:\n", all.page.size());
  std::printf(
      "  page frame median %.2f (build %.2f, layout %.2f, prepaint %.2f, paint %.2f), p95 %.2f, worst %.2f\n",
      median(all.page), median(all.build), median(all.layout), median(all.prepaint), median(all.paint),
      p95(all.page), worst(all.page));
  std::printf("  plain QPainter, same primitives: median %.2f, p95 %.2f\n", median(all.yardstick),
              p95(all.yardstick));
  std::printf("  ratio of medians %.2fx, of p95 %.2fx\n", median(all.page) / median(all.yardstick),
              p95(all.page) / p95(all.yardstick));
  std::printf(
      "keystroke in the sender field to the frame with its rows (\"%s\" %zu rows, \"%s\" %zu; directly %zu, "
      "%zu), "
      "%zu rounds:\n",
      k.from_b.c_str(), k.rows_b, k.from_a.c_str(), k.rows_a, k.direct_b, k.direct_a, k.to_rows.size());
  std::printf("  to rows median %.2f, p95 %.2f; the same MessageQuery directly median %.2f, p95 %.2f\n",
              median(k.to_rows), p95(k.to_rows), median(k.query), p95(k.query));
  std::printf("  above the query: median %.2f, p95 %.2f; the page's own frame median %.2f, p95 %.2f\n",
              median(k.to_rows) - median(k.query), p95(k.to_rows) - p95(k.query), median(k.own_frame),
              p95(k.own_frame));
  std::printf("inbox to sent, %zu rounds:\n", mv.first_frame.size());
  std::printf("  first frame median %.2f, p95 %.2f, worst %.2f; rows median %.2f, p95 %.2f\n",
              median(mv.first_frame), p95(mv.first_frame), worst(mv.first_frame), median(mv.to_rows),
              p95(mv.to_rows));
  std::printf("list handle drag, %zu moves: move and frame median %.2f, p95 %.2f, worst %.2f\n", drags.size(),
              median(drags), p95(drags), worst(drags));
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
