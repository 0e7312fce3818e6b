// Frame cost of the tasks board.
//
// 1,000 tasks on a real archive (every status, priority, due state, labels and senders), filtered,
// prioritised, sorted, built, laid out and painted at 1440x900 at scale 2, against a plain QPainter routine
// painting the same visible primitives (the page, the four columns and every card in view with its texts,
// dots, bars and icons), the two measured in alternating rounds; and, with a card held over another column,
// one pointer move up to its frame. For context, the first priority context read on the 100,000-message
// archive, which the board then keeps for the data revision.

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

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/tasks/tasks.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"
#include "support/archive_gen.hpp"
#include "support/plain_paint.hpp"
#include "support/yardstick.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace corvenzo;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskPriority;
using mail_core::tasks::TaskStatus;
namespace tasks = views::tasks;

constexpr float kWidth = 1440, kHeight = 900, kScale = 2;
// Also the number the fixture checks for. The "250" in the yardstick's column headings is a
// quarter of it and has to change along with it.
constexpr int kTasks = 1000;
constexpr int64_t kNow = 1'790'000'000;

// All fields follow from the index, so each run gets the same board. The different moduli (3, 4,
// 5, 10, 11, 12) mix the fields, so that cards with and without a date, an estimate or a sender
// come up together.
std::vector<TaskItem> board_tasks() {
  static const char* kLabels[] = {"cliente",   "preventivo", "pagamento", "assistenza", "ordine",
                                  "fornitore", "riunione",   "interno",   "progetto",   "personale"};
  static const char* kSenders[] = {"Mario Rossi <mario@rossi.example>", "ordini@negozio.example",
                                   "Studio Bianchi <segreteria@bianchi.example>; altri@bianchi.example"};
  std::vector<TaskItem> out;
  const base::UtcInstant now = base::UtcInstant::from_unix(kNow);
  for (int i = 0; i < kTasks; ++i) {
    // Each task is a minute older than the one before it.
    TaskItem t = TaskItem::new_at("Attività numero " + std::to_string(i) + " da sbrigare per il cliente",
                                  "Tu", now.plus_seconds(-60 * i));
    t.id = "task-" + std::to_string(i);
    // Status and priority both go by i % 4, so each status gets 250 tasks, and tasks of one status
    // share one priority. The casts rely on both enums having the values 0 to 3.
    t.status = static_cast<TaskStatus>(i % 4);
    t.priority = static_cast<TaskPriority>(i % 4);
    // Every fifth task stays without a due date. The others lie between 30 hours before and 70
    // hours after now in steps of ten: i = 1 gives (1 - 3) * 10 = -20 hours, i = 3 is due right
    // now.
    if (i % 5) t.dueDate = now.plus_seconds((i % 11 - 3) * 36'000);
    t.labels = {kLabels[i % 10]};
    // The second label is four places further in a list of ten, so it cannot equal the first.
    if (i % 3 == 0) t.labels.push_back(kLabels[(i + 4) % 10]);
    // Odd indices alone get an estimate, from 10 to 60 minutes: i = 7 gives 5 * 8 = 40.
    if (i % 2) t.estimatedMinutes = 5 * (i % 12 + 1);
    if (i % 3 != 2) t.sourceFrom = kSenders[i % 3];
    if (t.status == TaskStatus::done) t.completedAt = now.plus_seconds(-3600);
    out.push_back(std::move(t));
  }
  return out;
}

// MailApp on a real archive holding the tasks, on a fixed clock, its window showing the board alone.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(app);
  test_support::TempDir dir{"corvenzo-bench-tasks-board"};
  std::shared_ptr<base::FixedClock> clock =
      std::make_shared<base::FixedClock>(base::UtcInstant::from_unix(kNow));
  gui::Entity<app::MailApp> mail;
  std::optional<gui::testing::TestWindow> window;

  Fixture() {
    gui::set_still_mode(true);
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    // Text needs a family that is present, so the substitutions are made before the first layout.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    app.set_asset_source(std::make_shared<Assets>());
    app.set_clipboard(std::make_shared<gui::MemoryClipboard>());
    const auto paths = mail_platform::AppPaths::in_folder(dir.path());
    mail_platform::Preferences prefs;
    prefs.appearance = mail_platform::Appearance::light;
    test_support::must(prefs.save(paths.preferences_path));
    auto store = test_support::must(mail_core::store::MailStore::open(paths.database_path, clock));
    // Written one by one before the store is moved into MailApp, which then loads them from the
    // archive as it would any others.
    for (const auto& t : board_tasks())
      test_support::must(store.save_task(t));
    app::MailApp::Overrides o;
    o.clock = clock;
    mail = app::MailApp::create(app, std::move(store), paths, prefs, /*demo=*/true, o);
    dispatcher->run_until_parked();
    window.emplace(app, gui::Size{kWidth, kHeight}, kScale);
    // The callback keeps a pointer to this fixture, so the fixture must stay where it is; as a
    // static local in fixture() it does.
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      mail.read(a);
      // tasks::render needs MailApp together with its context, and an update hands over both.
      return mail.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        // The board is shown without the app's own surroundings, so the font, size, line height,
        // text colour and background it would inherit are set on this root.
        return gui::into_any(gui::div()
                                 .size_full()
                                 .flex_col()
                                 .font_family("Google Sans Flex")
                                 .font_weight(380)
                                 .text_size(14)
                                 .line_height(1.252f)
                                 .text_color(t.text)
                                 .bg(gui::solid(t.background))
                                 .child(tasks::render(m, w, c)));
      });
    });
    // The first frame may queue work. That is run and drawn before anything is measured or any
    // card's bounds are read.
    window->render();
    dispatcher->run_until_parked();
    window->render();
    // A board holding another number of tasks would give times that cannot be compared, so the
    // program ends here.
    if (mail.read(app).data().tasks.size() != kTasks) {
      std::fprintf(stderr, "the board holds %zu tasks\n", mail.read(app).data().tasks.size());
      std::exit(1);
    }
  }
};

// Shared by the benchmarks and the summary, so whatever one of them does to the board must be
// undone before the next, as end_drag() does for the drag. First called after main has made the
// QApplication.
Fixture& fixture() {
  static Fixture f;
  return f;
}

QImage& target_image() {
  static QImage img = bench_support::frame_target(kWidth, kHeight, kScale);
  return img;
}

// Every frame is asked for: the board filters, prioritises and sorts the 1,000 tasks each time.
void draw_frame(Fixture& f) {
  // Asks for the whole frame to be built anew. drag_move() leaves this out, so that a move can be
  // drawn over the frame already kept.
  f.window->window().request_frame();
  QPainter p(&target_image());
  f.window->window().draw(p);
}

QColor qc(gui::Hsla c) {
  return c.to_qcolor();
}

// What a card in view shows, read from the board's own layout once, so that the yardstick paints exactly the
// cards the frame does.
struct VisibleCard {
  // In window units, as laid out by the board.
  QRectF rect;
  QString title, sender, due, estimate;
  std::vector<QString> labels;
  std::vector<QColor> dots;
  int lit = 0;
  QString tier;
  bool done = false;
};

// Relies on a frame having been drawn already, since the bounds are those of the last layout. A
// later scroll or change to the tasks makes the list stale, and it has to be read again.
std::vector<VisibleCard> visible_cards(Fixture& f) {
  std::vector<VisibleCard> out;
  const auto& m = f.mail.read(f.app);
  for (const auto& t : m.data().tasks) {
    auto b = f.window->bounds_of(gui::ElementId("task-card-" + t.id));
    // Leaves out cards without bounds, those starting below the window and those ending above y =
    // 190, just over the top of the columns. A card partly in view is kept whole and cut later by
    // the clip in paint().
    if (!b || b->origin.y > kHeight || b->origin.y + b->size.height < 190) continue;
    VisibleCard c;
    c.rect = QRectF(b->origin.x, b->origin.y, b->size.width, b->size.height);
    c.title = QString::fromStdString(t.title);
    for (const auto& l : t.labels) {
      // Labels and dots are filled in step, as paint() reads both with one index.
      c.labels.push_back(QString::fromStdString(tasks::label_title(l, f.app)));
      c.dots.push_back(qc(tasks::label_color(l, f.app)));
    }
    c.done = t.status == TaskStatus::done;
    // A missing date, estimate or sender leaves its string empty, and paint() takes that as the
    // sign to draw neither icon nor text.
    if (t.dueDate) c.due = QString::fromStdString(tasks::due_text(*t.dueDate, f.app));
    if (t.estimatedMinutes) c.estimate = QString::number(*t.estimatedMinutes) + " min";
    if (t.sourceFrom) c.sender = QString::fromStdString(tasks::source_sender(*t.sourceFrom));
    // Not read from the board: each card gets two lit bars and the same word, so the yardstick
    // does the same amount of drawing for each tier it shows.
    c.lit = 2;
    c.tier = "Alta";
    out.push_back(std::move(c));
  }
  return out;
}

struct Plain {
  theme::Theme t = theme::Theme::create(false, 0);
  std::vector<VisibleCard> cards;
  QImage card_shadow, calendar, clock, envelope, tag, plus;
  QFont title, subtitle, body, small, column, count, button;

  explicit Plain(std::vector<VisibleCard> visible) : cards(std::move(visible)) {
    // One shadow image serves all cards, because the columns are equally wide. With no card in
    // view 300 stands in, so that the image still has a size.
    const float w = cards.empty() ? 300 : static_cast<float>(cards.front().rect.width());
    card_shadow = bench_support::blurred_shadow({w, 110}, 10, 4, qc(t.shadow.multiply_alpha(0.04f)), kScale);
    // Icons are rendered here once, each in the single colour it is used in, so painting a frame
    // merely copies them.
    calendar = bench_support::plain_symbol("calendar", 9, qc(t.text_muted), kScale);
    clock = bench_support::plain_symbol("clock", 9, qc(t.text_muted), kScale);
    envelope = bench_support::plain_symbol("envelope", 9, qc(t.text_muted), kScale);
    tag = bench_support::plain_symbol("tag", 14, qc(t.text), kScale);
    plus = bench_support::plain_symbol("plus", 14, qc(t.on_primary), kScale);
    title = bench_support::plain_font(28, 560);
    subtitle = bench_support::plain_font(14, 400);
    body = bench_support::plain_font(14, 480);
    small = bench_support::plain_font(12, 400);
    column = bench_support::plain_font(15, 560);
    count = bench_support::plain_font(13, 400);
    button = bench_support::plain_font(13, 480);
  }
  void text(QPainter& p, const QFont& f, QColor c, QRectF r, const QString& s,
            int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(f);
    p.setPen(c);
    // The string is laid out at every call, with nothing kept from the frame before.
    p.drawText(r, flags, s);
    // Clearing the pen here keeps the label dots free of an outline. The heading is drawn first in
    // a frame, so the pen is already off when the first shape follows.
    p.setPen(Qt::NoPen);
  }

  void paint(QImage& target) {
    target.fill(qc(t.background));
    QPainter p(&target);
    // The painter starts afresh with each frame, so its hints are set each time.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Header, the new-task button, the filter and the sort control.
    text(p, title, qc(t.text), QRectF(24, 56, 500, 34), "To-do");
    text(p, subtitle, qc(t.text_secondary), QRectF(24, 94, 640, 18),
         "Le azioni nate dalle email, in ordine di importanza.");
    // Controls at the right are placed from the window's right edge: 1440 - 24 - 140 = 1276,
    // ending at the same margin of 24 that the columns keep.
    bench_support::plain_rounded(p, QRectF(kWidth - 24 - 140, 62, 140, 38), 10, qc(t.primary), std::nullopt);
    p.drawImage(QPointF(kWidth - 150, 74), plus);
    text(p, button, qc(t.on_primary), QRectF(kWidth - 130, 62, 110, 38), "Nuovo to-do");
    bench_support::plain_rounded(p, QRectF(24, 136, 166, 32), 8, qc(t.surface), qc(t.border));
    p.drawImage(QPointF(36, 145), tag);
    text(p, button, qc(t.text), QRectF(58, 136, 120, 32), "Tutte le etichette");
    bench_support::plain_rounded(p, QRectF(kWidth - 24 - 228, 136, 228, 32), 9, qc(t.fill), std::nullopt);
    // The raised segment lies under the first of the three sort names, the selected order. It is
    // drawn after the track and before the names.
    bench_support::plain_rounded(p, QRectF(kWidth - 24 - 226, 138, 70, 28), 7, qc(t.surface), std::nullopt);
    const char* sorts[] = {"Priorità", "Scadenza", "Recenti"};
    // The names are 74 apart in cells 70 wide, so they start at 1196, 1270 and 1344.
    for (int i = 0; i < 3; ++i)
      text(p, button, qc(t.text), QRectF(kWidth - 24 - 220 + 74 * i, 136, 70, 32), sorts[i]);
    // The columns.
    const float col_w = (kWidth - 48 - 36) / 4;
    const char* names[] = {"Da fare", "In corso", "In attesa", "Fatto"};
    for (int i = 0; i < 4; ++i) {
      const float x = 24 + i * (col_w + 12);
      bench_support::plain_rounded(p, QRectF(x, 192, col_w, kHeight - 192 - 16), 16, qc(t.surface_alt),
                                   qc(t.border.multiply_alpha(0.6f)));
      text(p, column, qc(t.text), QRectF(x + 12, 202, 100, 20), names[i]);
      text(p, count, qc(t.text_muted), QRectF(x + 90, 202, 40, 20), "250");
    }
    // The cards in view, clipped to their columns' lists.
    p.setClipRect(QRectF(0, 234, kWidth, kHeight - 234 - 24));
    for (const auto& c : cards) {
      // Back by the blur of 4 on both axes, and down by the shadow's drop of 1.
      p.drawImage(QPointF(c.rect.x() - 4, c.rect.y() + 1 - 4), card_shadow);
      bench_support::plain_rounded(p, c.rect, 10, qc(t.surface), qc(t.border));
      // Set after the shadow and the box, so a finished card fades in its contents alone. It is
      // put back to 1 at the end of the pass, or the cards after it would fade as well.
      if (c.done) p.setOpacity(0.7);
      const float x = static_cast<float>(c.rect.x()) + 12, w = static_cast<float>(c.rect.width()) - 24;
      // The text runs down from here in fixed steps: the title 12 below the card's top, the labels
      // at 54, the tier and dates at 76 and the sender at 98.
      float y = static_cast<float>(c.rect.y()) + 12;
      text(p, body, qc(c.done ? t.text_muted : t.text), QRectF(x, y, w, 36), c.title,
           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
      y += 42;
      float lx = x;
      // Labels sit on a fixed pitch of 120 and are not measured: a dot 6 wide, then up to 110 for
      // the text from 10 onwards.
      for (size_t i = 0; i < c.labels.size(); ++i) {
        p.setBrush(c.dots[i]);
        p.drawEllipse(QRectF(lx, y + 5, 6, 6));
        text(p, small, qc(t.text), QRectF(lx + 10, y, 110, 16), c.labels[i]);
        lx += 120;
      }
      y += 22;
      // A running position: each part moves it on only if it is drawn, so on a finished card,
      // which has no tier, the date starts at the left edge.
      float mx = x;
      if (!c.done) {
        for (int b = 0; b < 3; ++b) {
          // Heights of 4, 6.5 and 9, each taken off the same base line at y + 12, so the bars grow
          // upwards.
          const float h = b == 0 ? 4 : b == 1 ? 6.5f : 9;
          bench_support::plain_rounded(p, QRectF(mx + b * 4, y + 12 - h, 2.5, h), 0.5,
                                       qc(b < c.lit ? t.warning : t.border_strong), std::nullopt);
        }
        text(p, small, qc(t.warning), QRectF(mx + 16, y, 40, 16), c.tier);
        mx += 64;
      }
      if (!c.due.isEmpty()) {
        p.drawImage(QPointF(mx, y + 3), calendar);
        text(p, small, qc(t.text_muted), QRectF(mx + 12, y, 60, 16), c.due);
        mx += 74;
      }
      if (!c.estimate.isEmpty()) {
        p.drawImage(QPointF(mx, y + 3), clock);
        text(p, small, qc(t.text_muted), QRectF(mx + 12, y, 60, 16), c.estimate);
      }
      y += 22;
      if (!c.sender.isEmpty()) {
        p.drawImage(QPointF(x, y + 3), envelope);
        text(p, small, qc(t.text_muted), QRectF(x + 13, y, w - 13, 16), c.sender);
      }
      p.setOpacity(1);
    }
  }
};

// A card of the first column pressed and carried over the third; each move goes a little to and fro there.
void start_drag(Fixture& f) {
  // The first card in view in the first column (the column's order is the board's, not the ids').
  std::optional<gui::Bounds> card;
  // Bounds of the last drawn frame; empty if the column was not drawn, in which case no card
  // matches below.
  const auto todo = f.window->bounds_of(gui::ElementId("tasks-column-todo"));
  for (const auto& t : f.mail.read(f.app).data().tasks) {
    const auto b = f.window->bounds_of(gui::ElementId("task-card-" + t.id));
    // The centre has to lie inside the first column and at least 60 above the window's lower edge,
    // so that the press lands on a part of the card that is in view. The search follows the order
    // of the data and stops at the first match.
    if (b && todo && todo->contains(b->center()) && b->center().y < kHeight - 60) {
      card = b;
      break;
    }
  }
  const auto waiting = f.window->bounds_of(gui::ElementId("tasks-column-waiting"));
  if (!card || !waiting) {
    std::fprintf(stderr, "the first card or the waiting column is not drawn\n");
    std::exit(1);
  }
  // Each step against a frame drawn after the one before, as the window draws between events.
  const gui::Point from = card->center();
  // The pointer is moved over the card before the press, so the hover is settled by then.
  f.window->simulate_mouse_move(from);
  f.window->render();
  f.window->simulate_mouse_down(from);
  f.window->render();
  // A short move of about 17 units with the button held turns the press into a drag; the long way
  // to the other column comes after it as a step of its own.
  f.window->simulate_mouse_move(from + gui::Point{12, 12}, gui::MouseButton::Left);
  f.dispatcher->run_until_parked();
  f.window->render();
  f.window->simulate_mouse_move(waiting->center(), gui::MouseButton::Left);
  f.dispatcher->run_until_parked();
  f.window->render();
  // Without a drag, drag_move() would time plain pointer moves under the wrong name.
  if (!f.window->window().active_drag()) {
    std::fprintf(stderr, "no drag under way\n");
    std::exit(1);
  }
}

// The move goes to the window itself, against the frame drawn by the step before, and its one frame is drawn
// here (the test window's own move would draw it first, and the step would count two frames).
void drag_move(Fixture& f, bool back) {
  // Read without a test because start_drag() has already made sure the column is drawn; call that
  // first.
  const auto waiting = *f.window->bounds_of(gui::ElementId("tasks-column-waiting"));
  // The two targets are 7 and 5 units apart. The drag begins at the centre, so a first call with
  // back = false really moves the pointer, and alternating calls keep it moving.
  f.window->window().dispatch_event(gui::MouseMoveEvent{
      waiting.center() + gui::Point{back ? 0.f : 7.f, back ? 0.f : 5.f}, gui::MouseButton::Left, {}});
  f.dispatcher->run_until_parked();
  // Drawing without a pending frame could cost next to nothing and would make the median look
  // good, so that case ends the program.
  if (!f.window->window().needs_frame()) {
    std::fprintf(stderr, "the move asked for no frame\n");
    std::exit(1);
  }
  QPainter p(&target_image());
  f.window->window().draw(p);
}

void end_drag(Fixture& f) {
  // Let go at 720, 20, well above the columns, which begin at y = 192. The drop is thus not over a
  // column, and the board is left as it was for the next measurement.
  f.window->simulate_mouse_up({kWidth / 2, 20});
  f.window->render();
}

void BM_Frame_TasksBoard(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    draw_frame(f);
}
BENCHMARK(BM_Frame_TasksBoard)->Unit(benchmark::kMillisecond);

void BM_PlainQPainter_TasksBoard(benchmark::State& state) {
  Fixture& f = fixture();
  // The cards are read and the images made before the loop; only the painting is timed.
  Plain plain(visible_cards(f));
  for (auto _ : state)
    plain.paint(target_image());
}
BENCHMARK(BM_PlainQPainter_TasksBoard)->Unit(benchmark::kMillisecond);

void BM_DragMove_TasksBoard(benchmark::State& state) {
  Fixture& f = fixture();
  // The library may call this function several times to settle on an iteration count, so each call
  // starts and ends its own drag, both outside the timed loop.
  start_drag(f);
  bool back = false;
  for (auto _ : state) {
    drag_move(f, back);
    back = !back;
  }
  end_drag(f);
}
BENCHMARK(BM_DragMove_TasksBoard)->Unit(benchmark::kMillisecond);

// The first read of the priority context on the large archive: what the board pays once per data revision.
double first_priority_context_ms() {
  test_support::TempDir dir{"corvenzo-bench-tasks-context"};
  const std::string path = dir.file("mail.sqlite");
  // The store is opened on a copy in a temporary folder, which leaves the generated archive
  // untouched for other runs.
  std::filesystem::copy_file(bench_support::ensure_archive(100'000), path,
                             std::filesystem::copy_options::overwrite_existing);
  auto store = test_support::must(mail_core::store::MailStore::open(path));
  // The clock starts after the copy and the opening, and stops before the result is tested or
  // printed, so it covers the one read alone. It is a single sample, since a second read would no
  // longer be the first.
  const auto a = std::chrono::steady_clock::now();
  auto context = store.priority_context();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
  if (!context) {
    std::fprintf(stderr, "the priority context did not read\n");
    std::exit(1);
  }
  std::printf("  priority context on 100,000 messages: %zu contacts\n", context->sent_counts.size());
  return ms;
}

void summary() {
  Fixture& f = fixture();
  // One fresh frame, so that visible_cards() reads the bounds of the board as it now stands, after
  // the registered benchmarks.
  draw_frame(f);
  Plain plain(visible_cards(f));
  const auto [board, yardstick] =
      bench_support::paired_median_ms([&] { draw_frame(f); }, [&] { plain.paint(target_image()); }, 15, 5);
  // Where the board's frame goes: the phases' wall time, mean of 31 frames.
  const auto phases = gui::testing::mean_frame_timings(f.window->window(), 31, [&] { draw_frame(f); });
  // The plain board frames are measured before this point, since a held card would change what
  // they draw.
  start_drag(f);
  bool back = false;
  // The counters run on from the window's creation, so a copy is taken before and after the moves
  // and the difference printed.
  const gui::Window::Stats before_moves = f.window->window().stats();
  const bench_support::Medians moved = bench_support::median_ms(
      [&] {
        drag_move(f, back);
        back = !back;
      },
      31);
  // Taken before the next block, whose forced whole frames would otherwise count among the moves.
  const gui::Window::Stats after_moves = f.window->window().stats();
  // The same moves drawn whole, as when something besides the preview changed (a hover, a notify).
  const bench_support::Medians moved_whole = bench_support::median_ms(
      [&] {
        // Asked for ahead of the move, so the kept frame cannot be reused. The same position flag
        // carries on from the block above, so the pointer still changes place at each step.
        f.window->window().request_frame();
        drag_move(f, back);
        back = !back;
      },
      31);
  end_drag(f);
  std::printf(
      "\nsummary (1440x900 at scale 2, %d tasks, %zu cards in view; medians, drawing thread's CPU time, "
      "wall time in brackets)\n",
      kTasks, plain.cards.size());
  std::printf("  board frame:                          %.2f ms (%.2f)\n", board.thread, board.wall);
  std::printf("  plain QPainter, same primitives:      %.2f ms (%.2f)\n", yardstick.thread, yardstick.wall);
  std::printf("  ratio:                                %.2fx (wall %.2fx)\n", board.thread / yardstick.thread,
              board.wall / yardstick.wall);
  std::printf(
      "  board frame's phases (mean wall):     build %.2f, layout %.2f, prepaint %.2f, paint %.2f, "
      "teardown %.2f ms\n",
      phases.build, phases.layout, phases.prepaint, phases.paint, phases.teardown);
  // The first count is of frames in which just the preview was drawn anew. If it falls short of
  // the second, some moves were drawn whole and the median mixes both kinds.
  std::printf(
      "  pointer move during a drag to frame:  %.2f ms (%.2f), %llu of %llu frames over the kept one\n",
      moved.thread, moved.wall,
      static_cast<unsigned long long>(after_moves.preview_only_frames - before_moves.preview_only_frames),
      static_cast<unsigned long long>(after_moves.frames - before_moves.frames));
  std::printf("  the same move drawn whole:            %.2f ms (%.2f)\n", moved_whole.thread,
              moved_whole.wall);
  // Left until the end, as it works on an archive of its own and has no part in the board's
  // figures. It prints its count of contacts before the time follows here.
  const double context = first_priority_context_ms();
  std::printf("  first priority context read:          %.2f ms (once per data revision)\n", context);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the QApplication reads it; a value given from outside is kept.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Called while the QApplication is still alive, as the window and the fonts it uses depend on
  // it.
  summary();
  benchmark::Shutdown();
  return 0;
}
