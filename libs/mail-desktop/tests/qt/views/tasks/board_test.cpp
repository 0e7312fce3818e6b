// The tasks board through the layer's dispatch on a real archive: the label filter's title, the due texts in
// Rome, the priority context read once per revision, dragging cards between columns (placeholder, preview,
// highlight, what is stored, the landing motion), a refused save, the card menu with its actions, and the
// board order kept between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/sheets.hpp"
#include "drawn_texts.hpp"
#include "tasks_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace tasks = views::tasks;

// Takes a point in window coordinates and cuts off its fraction. Points and image pixels coincide
// only at scale 1, so a test that uses this must mount at that scale.
QRgb pixel(const QImage& img, gui::Point p) {
  return img.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
}

// Goes through the tables in Italian first, then switches the language in the running app and
// reads the titles again, so that a text kept from the first language would show up.
TEST_F(BoardTest, FilterTitleAndDueTextsInRome) {
  mount();
  // The four cases of the title: no selection, one label of a known kind shown under the kind's
  // translated name, one unknown label shown with its words capitalised and its double space kept
  // in both languages, and a count from two labels on.
  const struct {
    std::set<std::string> selected;
    const char* it;
    const char* en;
  } titles[] = {{{}, "Tutte le etichette", "All labels"},
                {{"pagamento"}, "Fattura/Pagamento", "Invoice/Payment"},
                {{"progetto  alfa"}, "Progetto  Alfa", "Progetto  Alfa"},
                {{"cliente", "progetto"}, "2 etichette", "2 labels"}};
  for (const auto& c : titles)
    EXPECT_EQ(tasks::filter_title(c.selected, cx), c.it);
  // kNow is 16:13 in Rome on Monday 21 September.
  const base::UtcInstant now = base::UtcInstant::from_unix(kNow);
  // Days are calendar days in Rome, not spans of 24 hours. Eight hours after 16:13 is 00:13 on the
  // 22nd, so it reads "Domani", although in UTC it is still the 21st. Twenty hours back is Sunday
  // at 20:13, "Ieri". A minute ago is past due but still "Oggi". From two days ahead on, or
  // further back than yesterday, the date itself is shown.
  const struct {
    int64_t due_in;
    const char* text;
  } dues[] = {{30 * 3600, "Domani"}, {8 * 3600, "Domani"}, {50 * 3600, "23 set"},
              {-60, "Oggi"},         {-20 * 3600, "Ieri"}, {-5 * 86'400, "16 set"}};
  for (const auto& d : dues)
    EXPECT_EQ(tasks::due_text(now.plus_seconds(d.due_in), cx), d.text) << d.due_in;
  with([](MailApp& a, MailApp::Cx& c) { a.update_prefs([](auto& p) { p.language = "en"; }, c); });
  settle();
  for (const auto& c : titles)
    EXPECT_EQ(tasks::filter_title(c.selected, cx), c.en);
  EXPECT_EQ(tasks::due_text(now.plus_seconds(30 * 3600), cx), "Tomorrow");
  EXPECT_EQ(tasks::due_text(now.plus_seconds(50 * 3600), cx), "Sep 23");
}

// The counts of sent messages are kept per revision, while the context's time is taken anew at
// each call. The test counts the reads on the app's own connection and makes changes to the
// archive through seed.
TEST_F(BoardTest, ThePriorityContextIsReadOncePerRevisionAndAFailedReadScoresWithoutContacts) {
  auto account = add_account("Lavoro");
  auto sent = add_folder(account, models::FolderRole::sent, "Sent");
  // Three messages to one contact on three different days. The address is written in mixed case,
  // and the context below must count it under its lower-case form.
  for (int i = 0; i < 3; ++i) {
    models::NewMessage n;
    n.accountId = account.id;
    n.folderId = sent.id;
    n.folderRole = sent.role;
    n.uid = 100 + i;
    n.subject = "Inviata";
    n.from = {std::nullopt, "io@example.com"};
    n.to = {{std::nullopt, "Cliente@Example.com"}};
    n.date = base::UtcInstant::from_unix(kNow - 86'400 * (i + 1));
    test_support::must(seed->save_messages({models::MailMessage::create(std::move(n))}));
  }
  add_task("t1", "Rispondere al cliente");
  // Mounting draws the first frame, which does the first read. The trace is installed only
  // afterwards, so the counter starts from a filled cache.
  mount();
  int reads = 0;
  test_support::must(mail_core::store::with_db(*m().store, [&](mail_core::sqlite::Connection& c) {
    // Every read starts with the writing-style profile's setting; a failing query never reaches the trace.
    c.trace_statements(
        [&](std::string_view sql) { reads += sql.find("FROM setting") != std::string_view::npos; });
    return base::Result<void>{};
  }));
  // Requesting a frame makes the board draw again although nothing changed, which is the case in
  // which the cache must spare the read.
  for (int frame = 0; frame < 4; ++frame) {
    w().request_frame();
    draw();
  }
  with([](MailApp& a, MailApp::Cx&) {
    const auto context = tasks::priority_context(a);
    EXPECT_EQ(context.sent_counts, (std::map<std::string, int64_t>{{"cliente@example.com", 3}}));
  });
  EXPECT_EQ(reads, 0) << "read before the trace, at the first frame, and cached since";
  // Time moves but the revision does not: the context has to give the new time without reading the
  // archive again.
  clock->advance(90);
  with([&](MailApp& a, MailApp::Cx&) {
    EXPECT_EQ(tasks::priority_context(a).now, base::UtcInstant::from_unix(kNow + 90)) << "the current time";
  });

  // A read that fails: the message table renamed away.
  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& c) {
    return c.exec("ALTER TABLE message RENAME TO hidden");
  }));
  // Renaming a table does not touch the revision, so it is raised by hand. Without this the kept
  // counts would still be served and the failing read would never be tried.
  with([](MailApp& a, MailApp::Cx&) { ++a.revision; });
  for (int frame = 0; frame < 3; ++frame) {
    w().request_frame();
    draw();
  }
  // The empty outcome of a failed read is kept too. If failures were not cached, the three frames
  // would make three reads.
  EXPECT_EQ(reads, 1) << "one read for the new revision";
  with([](MailApp& a, MailApp::Cx&) { EXPECT_TRUE(tasks::priority_context(a).sent_counts.empty()); });
  EXPECT_FALSE(m().toast) << "no message";
  EXPECT_TRUE(find("task-card-t1")) << "the card is scored all the same";

  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& c) {
    return c.exec("ALTER TABLE hidden RENAME TO message");
  }));
  // The table is back, yet the counts stay empty: a failure is not retried until the revision
  // changes, and the next step raises it.
  with([](MailApp& a, MailApp::Cx&) {
    EXPECT_TRUE(tasks::priority_context(a).sent_counts.empty()) << "same revision";
  });
  with([](MailApp& a, MailApp::Cx&) { ++a.revision; });
  draw();
  EXPECT_EQ(reads, 2);
  with([](MailApp& a, MailApp::Cx&) { EXPECT_EQ(tasks::priority_context(a).sent_counts.size(), 1u); });
}

// The board's order is kept between frames; whatever changed since it was made, the next frame shows what a
// fresh filter, assessment and sort give.
TEST_F(BoardTest, TheKeptBoardOrderIsMadeAgainWhenItsDataFilterSortZoneOrMinuteChange) {
  TaskItem due = add_task("a", "Rispondere al cliente", TaskStatus::todo, {"cliente"});
  due.dueDate = base::UtcInstant::from_unix(kNow + 20 * 3600);
  test_support::must(seed->save_task(due));
  add_task("b", "Ordinare la carta", TaskStatus::todo, {"ordine"});
  add_task("c", "Chiamare Bianchi", TaskStatus::doing, {"cliente", "urgente"});
  mount();
  using Order = std::vector<std::pair<std::string, int64_t>>;
  // The reference result, worked out without the cache: filter by labels, assess and sort by
  // priority, then apply the chosen sort. Ids are paired with scores, so a stale score is caught
  // even when the sequence is still right.
  const auto fresh = [](MailApp& a) {
    auto pairs = mail_core::tasks::TaskPrioritizer::sorted(
        tasks::filter_by_labels(a.data().tasks, a.tasks_view.selected_labels), tasks::priority_context(a));
    tasks::order_by(pairs, a.tasks_view.sort);
    Order out;
    for (const auto& [t, assessment] : pairs)
      out.emplace_back(t.id, assessment.score);
    return out;
  };
  const auto kept = [](MailApp& a) {
    Order out;
    for (const auto& [t, assessment] : tasks::board_order(a)->pairs)
      out.emplace_back(t.id, assessment.score);
    return out;
  };
  // Held until the test ends, so the pointer comparison after the extra frames is with a live
  // object.
  std::shared_ptr<const tasks::BoardOrder> first;
  with([&](MailApp& a, MailApp::Cx&) {
    first = tasks::board_order(a);
    EXPECT_EQ(kept(a), fresh(a));
    EXPECT_EQ(first->columns[0].size(), 2u);
    EXPECT_EQ(first->labels, tasks::labels_in_order(a.data().tasks));
  });
  for (int frame = 0; frame < 3; ++frame) {
    w().request_frame();
    draw();
  }
  with([&](MailApp& a, MailApp::Cx&) { EXPECT_EQ(tasks::board_order(a), first) << "kept across frames"; });

  // The changes add up, each one starting from the state the previous ones left. The label filter
  // of the first step stays on, so "b", which lacks "cliente", is in none of the lists of drawn
  // cards. Reordering the steps means working out those lists again.
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> cards;  // drawn afterwards
  } changes[] = {
      {"label filter",
       [this] {
         with([](MailApp& a, MailApp::Cx& c) {
           a.tasks_view.selected_labels = {"cliente"};
           c.notify();
         });
       },
       {"a", "c"}},
      {"sort",
       [this] {
         with([](MailApp& a, MailApp::Cx& c) {
           a.tasks_view.sort = tasks::TaskSort::Recent;
           c.notify();
         });
       },
       {"a", "c"}},
      {"a task stored and reloaded",
       [this] {
         add_task("d", "Pagare il fornitore", TaskStatus::waiting, {"cliente", "fornitore"});
         reload();
       },
       {"a", "c", "d"}},
      {"a task moved",
       [this] { with([](MailApp& a, MailApp::Cx& c) { a.move_task("a", TaskStatus::done, c); }); },
       {"a", "c", "d"}},
      {"the clock's next minute", [this] { clock->advance(45); }, {"a", "c", "d"}},
      {"the local zone",
       [] { base::set_local_zone(test_support::ok(base::LocalZone::named("Asia/Tokyo"))); },
       {"a", "c", "d"}},
  };
  for (const auto& c : changes) {
    // Keeping the old order alive matters: if it were freed, a new one could be allocated at the
    // same address, and the pointers would compare equal although the order had been made again.
    std::shared_ptr<const tasks::BoardOrder> before;
    with([&](MailApp& a, MailApp::Cx&) { before = tasks::board_order(a); });
    c.change();
    // Zone and clock changes do not notify the view, so a frame is requested explicitly for each
    // change.
    w().request_frame();
    draw();
    with([&](MailApp& a, MailApp::Cx&) {
      EXPECT_NE(tasks::board_order(a), before) << c.what;
      EXPECT_EQ(kept(a), fresh(a)) << c.what;
      EXPECT_EQ(tasks::board_order(a)->labels, tasks::labels_in_order(a.data().tasks)) << c.what;
    });
    for (const char* id : {"a", "b", "c", "d"})
      EXPECT_EQ(find(std::string("task-card-") + id).has_value(),
                std::find(c.cards.begin(), c.cards.end(), id) != c.cards.end())
          << c.what << ": " << id;
  }
  with([&](MailApp& a, MailApp::Cx&) {
    EXPECT_EQ(tasks::board_order(a)->columns[static_cast<size_t>(TaskStatus::done)].front()->first.id, "a");
  });
  // Within the minute, the same order.
  std::shared_ptr<const tasks::BoardOrder> last;
  with([&](MailApp& a, MailApp::Cx&) { last = tasks::board_order(a); });
  // Five seconds after the step to the next minute, still inside that minute, so the same pointer
  // is expected.
  clock->advance(5);
  w().request_frame();
  draw();
  with([&](MailApp& a, MailApp::Cx&) { EXPECT_EQ(tasks::board_order(a), last); });
}

// A column longer than the window: its cards below the view, laid out but never drawn, are stood in for from
// the next frame on (they are no longer built), at the same scroll height, and drawn where they were when
// scrolled to.
TEST_F(BoardTest, CardsLaidOutBelowTheViewAreStoodInForFromTheNextFrameAndDrawnWhereTheyWereWhenScrolledTo) {
  for (int i = 0; i < 30; ++i)
    add_task("t" + std::to_string(i), "Attività numero " + std::to_string(i) + " da sbrigare per il cliente",
             TaskStatus::todo, {"cliente"});
  mount({1440, 600});
  std::string last;
  // The scroll range of the first frame, when the cards' real heights were laid out. Later frames
  // must reach the same range with cards that are not built.
  gui::Point first_range;
  with([&](MailApp& a, MailApp::Cx&) {
    last = tasks::board_order(a)->columns[0].back()->first.id;
    first_range = a.tasks_view.column_scroll[0].state()->scroll.max;
  });
  // The first frame builds every card: the last one was laid out (and culled) far below the view.
  const auto laid_out = find("task-card-" + last);
  ASSERT_TRUE(laid_out);
  // Makes sure the last card really is far out of view. In a column that nearly fits, the checks
  // below would not show that cards are left out.
  ASSERT_GT(first_range.y, 2000);
  for (int frame = 0; frame < 2; ++frame) {
    w().request_frame();
    draw();
    EXPECT_FALSE(find("task-card-" + last)) << "frame " << frame << ": a card out of view is built again";
    with([&](MailApp& a, MailApp::Cx&) {
      // An estimated height for the missing cards would change the range here and make the
      // scrollbar jump; it has to equal the measured one exactly.
      EXPECT_EQ(a.tasks_view.column_scroll[0].state()->scroll.max, first_range) << "frame " << frame;
    });
  }
  const gui::Bounds list = bounds("tasks-column-scroll-todo");
  // A negative wheel delta moves the content up. The full range is scrolled at once, which brings
  // the offset to its maximum, as checked below.
  window->simulate_scroll(list.center(), {0, -first_range.y});
  draw();
  draw();
  gui::Point offset;
  with([&](MailApp& a, MailApp::Cx&) { offset = a.tasks_view.column_scroll[0].offset(); });
  EXPECT_EQ(offset.y, first_range.y);
  const auto shown = find("task-card-" + last);
  ASSERT_TRUE(shown) << "the last card is drawn once scrolled to";
  // Scrolling by the offset moves a card up by the same amount. With an offset of 2500, a card
  // laid out at 3000 must be drawn at 500.
  EXPECT_NEAR(shown->origin.y, laid_out->origin.y - offset.y, 0.01);
  EXPECT_EQ(shown->size, laid_out->size);
  EXPECT_TRUE(list.contains(shown->center()));

  // New cards, not yet measured, above the view: the cards in view are drawn in that very frame.
  for (int i = 0; i < 12; ++i) {
    TaskItem t = add_task("n" + std::to_string(i), "Nuova attività urgente " + std::to_string(i),
                          TaskStatus::todo, {"cliente"});
    t.priority = mail_core::tasks::TaskPriority::urgent;
    test_support::must(seed->save_task(t));
  }
  reload();
  std::vector<std::string> column;
  with([&](MailApp& a, MailApp::Cx&) {
    for (const auto* p : tasks::board_order(a)->columns[0])
      column.push_back(p->first.id);
  });
  // The 30 old cards and the 12 new ones. The new ones are urgent and sort ahead, so the rows
  // whose heights are still unknown lie above the scrolled view, where a wrong guess would push
  // the visible cards away.
  ASSERT_EQ(column.size(), 42u);
  ASSERT_EQ(column.front()[0], 'n') << "the new cards come first";
  // Starts as an inverted range: if no card overlaps the list, the top stays at 1e9 and the bottom
  // at -1e9, and both checks fail. Otherwise the cards in view must reach from above the list's
  // middle to below it.
  float drawn_top = 1e9f, drawn_bottom = -1e9f;
  for (const auto& id : column)
    if (const auto b = find("task-card-" + id); b && b->bottom() > list.top() && b->top() < list.bottom()) {
      drawn_top = std::min(drawn_top, b->top());
      drawn_bottom = std::max(drawn_bottom, b->bottom());
    }
  EXPECT_LT(drawn_top, list.center().y) << "the column's view is not left empty";
  EXPECT_GT(drawn_bottom, list.center().y);
}

// Three cards on a board with motion switched on, unlike the still one of the other tests. Motion
// runs on the dispatcher's virtual time, while stored times come from the separate clock, so a
// test moves each on its own.
class BoardDragTest : public BoardTest {
 protected:
  void SetUp() override {
    add_task("a", "Preparare il preventivo per Rossi", TaskStatus::todo, {"preventivo", "cliente"});
    add_task("b", "Chiamare il fornitore");
    add_task("c", "Revisione contratto", TaskStatus::doing);
    mount({1440, 900}, 1, /*still=*/false);
    // A second of virtual time lets motion from mounting end before a test measures a card.
    dispatcher->advance(1s);
    draw();
  }
  gui::Bounds card(const std::string& id) { return bounds("task-card-" + id); }
  // Judges a card by its centre, so the few points of the landing motion do not put it outside its
  // column.
  bool inside(const std::string& id, TaskStatus status) {
    return bounds("tasks-column-" + std::string(tasks::status_name(status))).contains(card(id).center());
  }
};

// Follows one card through a whole drag: lifted and held over another column, dropped, landed,
// then dragged back so that the landing has to play a second time.
TEST_F(BoardDragTest, ADragToAnotherColumnShowsThePlaceholderPreviewAndHighlightAndStoresOnce) {
  // Measured before the lift, because the card is replaced by its placeholder while it is dragged.
  const gui::Bounds before = card("a");
  auto writes = count_task_writes();
  const gui::Point target = column_point(TaskStatus::doing);
  drag_card("a", target);
  ASSERT_TRUE(w().active_drag());
  EXPECT_EQ(m().tasks_view.dragging, "a");
  EXPECT_EQ(card("a").size, before.size) << "the placeholder takes the card's measured size";
  const gui::Point pointer = target + gui::Point{1, 1};
  const auto preview = bounds("tasks-drag-preview");
  EXPECT_EQ(preview.size, before.size) << "the preview as large as the card";
  EXPECT_TRUE(preview.contains(pointer)) << "the preview at the pointer";
  {
    // Once lifted the preview is opaque and paints straight into the frame.
    dispatcher->advance(100ms);
    const DrawnTexts drawn(w());
    // The task's title is looked for in the whole frame. A count of 2 would mean that the
    // placeholder still draws the card's text, 0 that the preview is empty.
    EXPECT_EQ(drawn.count("Preparare il preventivo per Rossi"), 1u)
        << "the preview shows the task, the placeholder "
           "nothing";
    EXPECT_EQ(drawn.count("Preventivo"), 1u) << "with its labels";
  }
  const QImage lit = window->render();
  const theme::Theme& t = cx.global<theme::Theme>();
  const gui::Bounds doing = bounds("tasks-column-doing");
  // The sample lies 6 points in from the right edge and 40 down, where it must hit the column's
  // bare background. A card or heading that reached there would change the colour read.
  EXPECT_EQ(pixel(lit, doing.origin + gui::Point{doing.size.width - 6, 40}), t.accent_soft.to_qcolor().rgb())
      << "the column under the drag takes the accent's soft background";
  const gui::Bounds waiting = bounds("tasks-column-waiting");
  EXPECT_EQ(pixel(lit, waiting.origin + gui::Point{waiting.size.width - 6, 40}),
            t.surface_alt.to_qcolor().rgb());

  // Time passes between the lift and the drop, so updatedAt at kNow + 120 proves that the stamp is
  // taken when the card is dropped.
  clock->advance(120);
  release(pointer);
  EXPECT_EQ(*writes, 1) << "stored once";
  const auto a = stored("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, TaskStatus::doing);
  EXPECT_EQ(a->updatedAt, base::UtcInstant::from_unix(kNow + 120));
  EXPECT_FALSE(a->completedAt);
  EXPECT_FALSE(m().tasks_view.dragging);
  EXPECT_FALSE(find("tasks-drag-preview"));
  EXPECT_TRUE(inside("a", TaskStatus::doing));

  // The landing motion: it starts 6 points above its place and settles once, on the virtual clock.
  const float landing = card("a").origin.y;
  dispatcher->advance(300ms);
  draw();
  const float rest = card("a").origin.y;
  EXPECT_NEAR(rest - landing, 6, 0.5f) << "the first frame after the drop draws it 6 points higher";
  w().request_frame();
  draw();
  EXPECT_EQ(card("a").origin.y, rest) << "played once";
  // The landing is recorded as the card's id with a running number. The number tells a second
  // landing of the same card from the first, so the motion can play again.
  EXPECT_EQ(m().tasks_view.landed, (std::pair<std::string, uint64_t>("a", 1)));

  // Dropped back, it plays again.
  drag_card("a", column_point(TaskStatus::todo));
  release(column_point(TaskStatus::todo) + gui::Point{1, 1});
  EXPECT_EQ(*writes, 2);
  EXPECT_EQ(stored("a")->status, TaskStatus::todo);
  const float again = card("a").origin.y;
  dispatcher->advance(300ms);
  draw();
  EXPECT_NEAR(card("a").origin.y - again, 6, 0.5f);
  EXPECT_EQ(m().tasks_view.landing_count, 2u);
}

// The completion time belongs to the done status: entering that column sets it and leaving clears
// it. The tier mark does the reverse, disappearing in done and coming back afterwards.
TEST_F(BoardDragTest, DoneStampsCompletionDrawsWithoutTierAndMovingOutClearsIt) {
  EXPECT_TRUE(find("task-tier-b"));
  drag_card("b", column_point(TaskStatus::done));
  // Advanced before the release, so the completion time has to be that of the drop, kNow + 30.
  clock->advance(30);
  release(column_point(TaskStatus::done) + gui::Point{1, 1});
  auto b = stored("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, TaskStatus::done);
  EXPECT_EQ(b->completedAt, base::UtcInstant::from_unix(kNow + 30));
  dispatcher->advance(300ms);
  draw();
  EXPECT_TRUE(inside("b", TaskStatus::done));
  EXPECT_FALSE(find("task-tier-b")) << "a done card shows no tier";

  drag_card("b", column_point(TaskStatus::waiting));
  release(column_point(TaskStatus::waiting) + gui::Point{1, 1});
  b = stored("b");
  EXPECT_EQ(b->status, TaskStatus::waiting);
  EXPECT_FALSE(b->completedAt);
  dispatcher->advance(300ms);
  draw();
  EXPECT_TRUE(find("task-tier-b"));
}

// Two ways for a drag to end without a move. In both, the drag state must be cleared, or the card
// would stay a placeholder.
TEST_F(BoardDragTest, TheOwnColumnAndAReleaseOutsideStoreNothing) {
  auto writes = count_task_writes();
  const gui::Bounds before = card("b");
  drag_card("b", column_point(TaskStatus::todo));
  release(column_point(TaskStatus::todo) + gui::Point{1, 1});
  EXPECT_EQ(*writes, 0);
  EXPECT_FALSE(m().tasks_view.dragging);
  EXPECT_FALSE(m().tasks_view.landed) << "no motion";

  // Released over the header: the next frame draws the card again.
  drag_card("b", {700, 20});
  EXPECT_EQ(m().tasks_view.dragging, "b");
  // No column receives this release, so nothing handles a drop. The test requests the next frame
  // itself, since that is where the leftover drag state is cleared.
  window->simulate_mouse_up({701, 21});
  w().request_frame();
  draw();
  EXPECT_FALSE(m().tasks_view.dragging);
  // Compares position as well as size, so the card has to be back exactly where it was.
  EXPECT_EQ(card("b"), before) << "no placeholder";
  EXPECT_EQ(*writes, 0);
  EXPECT_EQ(stored("b")->status, TaskStatus::todo);
}

// The move must not stay on screen when the store refuses it: both the drawn card and the stored
// task keep the old status, and the toast carries the store's own reason.
TEST_F(BoardDragTest, ARefusedSaveShowsTheToastAndTheCardStaysInItsColumn) {
  refuse_task_writes(true);
  drag_card("b", column_point(TaskStatus::doing));
  release(column_point(TaskStatus::doing) + gui::Point{1, 1});
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
  dispatcher->advance(300ms);
  draw();
  EXPECT_TRUE(inside("b", TaskStatus::todo));
  EXPECT_EQ(stored("b")->status, TaskStatus::todo);
}

class CardMenuTest : public BoardTest {
 protected:
  // Sets the menu's state directly, so a test can place it at points where no card lies and name a
  // task that does not exist.
  void open_menu(const std::string& id, gui::Point at) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.tasks_view.card_menu = std::pair(id, at);
      c.notify();
    });
    draw();
  }
};

TEST_F(CardMenuTest, TheMenuOpensAtThePointerClampedInsideTheWindow) {
  add_task("a", "Preparare il preventivo");
  mount({1000, 700});
  // A right press on the card opens it where the pointer is.
  const gui::Point press = bounds("task-card-a").center();
  window->simulate_mouse_down(press, gui::MouseButton::Right);
  window->simulate_mouse_up(press, gui::MouseButton::Right);
  draw();
  ASSERT_TRUE(m().tasks_view.card_menu);
  EXPECT_EQ(m().tasks_view.card_menu->first, "a");
  const gui::Bounds at = bounds("dropdown-panel");
  EXPECT_EQ(at.origin, press);
  EXPECT_EQ(at.size.width, 220);
  // The height depends on the menu's entries, so it is measured here and used in the expected
  // corners below.
  const gui::Size size = at.size;
  // The panel keeps 8 points from each window edge. A pointer at x 995 would put the 220 wide
  // panel past the right edge, so it moves to 1000 - 8 - 220 = 772 while y stays 300. At {2, 3}
  // both axes are raised to 8, and the last case is limited on both.
  const struct {
    gui::Point pointer, origin;
  } cases[] = {
      {{995, 300}, {1000 - 8 - size.width, 300}},
      {{400, 695}, {400, 700 - 8 - size.height}},
      {{2, 3}, {8, 8}},
      {{999, 699}, {1000 - 8 - size.width, 700 - 8 - size.height}},
  };
  for (const auto& c : cases) {
    open_menu("a", c.pointer);
    EXPECT_EQ(bounds("dropdown-panel").origin, c.origin) << c.pointer.x << "," << c.pointer.y;
  }
  // Escape closes it.
  open_menu("a", {100, 100});
  // Keystrokes go to the focused element. The menu was opened through its state and not by a
  // press, so the test gives it the focus itself.
  with([&](MailApp& a, MailApp::Cx&) { w().focus(a.tasks_view.menu_focus); });
  draw();
  window->simulate_keystrokes("escape");
  draw();
  EXPECT_FALSE(m().tasks_view.card_menu);
  EXPECT_FALSE(find("dropdown-panel"));
  // A press outside closes it too.
  open_menu("a", {100, 100});
  // The panel starts at x 100 and is 220 wide, so a press at x 900 is well outside it.
  window->simulate_click({900, 40});
  draw();
  EXPECT_FALSE(m().tasks_view.card_menu);
  // A task that is no longer loaded draws nothing.
  open_menu("gone", {100, 100});
  EXPECT_FALSE(find("dropdown-panel"));
}

// Goes through the menu's entries one after another on three tasks: "m" has a source message, the
// source of "g" has been deleted, and "h" has none.
TEST_F(CardMenuTest, MovesOpeningTheMessageAndDeleting) {
  auto account = add_account("Lavoro");
  auto inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  const auto message = add_message(inbox, 7, 3600);
  auto deleted = add_message(inbox, 8, 3600);
  TaskItem from_mail = add_task("m", "Rispondere a Marco");
  from_mail.sourceMessageId = message.id;
  test_support::must(seed->save_task(from_mail));
  TaskItem from_gone = add_task("g", "Rispondere a Giulia");
  from_gone.sourceMessageId = deleted.id;
  test_support::must(seed->save_task(from_gone));
  add_task("h", "Fatto a mano");
  // Deleted after the task was saved, so "g" keeps the id of a message that is no longer in the
  // archive.
  test_support::must(seed->delete_messages({deleted.id}));
  mount();
  auto writes = count_task_writes();

  // The current status only closes.
  open_menu("h", {300, 300});
  EXPECT_FALSE(find("task-menu-open")) << "no source message, no entry";
  click("task-menu-move-Todo");
  EXPECT_FALSE(m().tasks_view.card_menu);
  EXPECT_EQ(*writes, 0);
  // The four moves.
  for (TaskStatus status : {TaskStatus::doing, TaskStatus::waiting, TaskStatus::done, TaskStatus::todo}) {
    open_menu("h", {300, 300});
    click("task-menu-move-" + std::string(tasks::status_menu_name(status)));
    EXPECT_FALSE(m().tasks_view.card_menu);
    EXPECT_EQ(stored("h")->status, status);
  }
  EXPECT_EQ(*writes, 4);
  EXPECT_FALSE(m().tasks_view.landed) << "no landing motion from the menu";

  // A deleted message: the toast, the menu closed, nothing else.
  const Selection shown = m().selection;
  open_menu("g", {300, 300});
  click("task-menu-open");
  EXPECT_FALSE(m().tasks_view.card_menu);
  EXPECT_EQ(toast_text(), "Messaggio non disponibile");
  EXPECT_TRUE(m().toast->error);
  EXPECT_EQ(m().selection, shown);
  EXPECT_FALSE(m().message_to_open);
  // A present one: its folder selected and handed to the mailbox view.
  with([](MailApp& a, MailApp::Cx&) { a.sheet = Sheet{Sheet::NewTask{}}; });
  open_menu("m", {300, 300});
  click("task-menu-open");
  EXPECT_EQ(m().selection, (Selection{Selection::Folder{inbox.id}}));
  EXPECT_EQ(m().message_to_open, message.id);
  EXPECT_FALSE(m().sheet) << "the open sheet closed";

  // Elimina opens the confirmation and deletes nothing yet.
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Tasks{}}, c); });
  draw();
  open_menu("h", {300, 300});
  click("task-menu-delete");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteTask{"h"}}}}));
  // The entry only asks. The task must still be stored while the confirmation is open.
  EXPECT_TRUE(stored("h"));
  EXPECT_FALSE(m().tasks_view.card_menu);
}

// A card's tooltip is made when it shows, from the board's order of that moment: resting on a card shows its
// score and reasons as drawn, and a change stored meanwhile shows in the next tooltip.
TEST_F(BoardTest, ACardsTooltipShowsTheScoreAndReasonsOfTheBoardAsItIsWhenShown) {
  TaskItem t = add_task("a", "Rinnovo contratto");
  t.priority = mail_core::tasks::TaskPriority::urgent;
  t.dueDate = base::UtcInstant::from_unix(kNow + 3600);
  test_support::must(seed->save_task(t));
  mount();
  // Moves the pointer onto the card, lets the tooltip delay pass in virtual time and returns the
  // texts of the whole frame, one per line. The draw before the delay lets the window take in the
  // hover, and the one after it draws the tooltip.
  const auto tooltip = [&] {
    window->simulate_mouse_move(bounds("task-card-a").center());
    draw();
    dispatcher->advance(gui::Window::kTooltipDelay);
    draw();
    std::string all;
    const DrawnTexts drawn(w());
    for (const auto& text : drawn.all())
      all += text + "\n";
    return all;
  };
  // Returns -1 if the task is not on the board. No tooltip shows that score, so the comparison
  // would then fail instead of passing by chance.
  const auto score = [&] {
    int64_t out = -1;
    with([&](MailApp& a, MailApp::Cx&) {
      for (const auto& [task, assessment] : tasks::board_order(a)->pairs)
        if (task.id == "a") out = assessment.score;
    });
    return out;
  };
  std::string shown = tooltip();
  EXPECT_NE(shown.find("Punteggio " + std::to_string(score()) + "/100"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Scade oggi"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Priorità urgente"), std::string::npos) << shown;

  // The pointer has to leave the card first. If it stayed, the second call would not start a new
  // hover, and the old tooltip could be read again.
  window->simulate_mouse_move({4, 4});
  draw();
  // Urgency and due date are the two reasons seen in the first tooltip. Both are removed, so
  // finding either one again means the tooltip was built from old data.
  t.priority = mail_core::tasks::TaskPriority::low;
  t.dueDate.reset();
  test_support::must(seed->save_task(t));
  reload();
  shown = tooltip();
  EXPECT_EQ(shown.find("Priorità urgente"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Scade oggi"), std::string::npos) << shown;
}

// Labels are grouped by kind for display, but the filter compares the stored text, so two
// spellings of one kind remain separate entries.
TEST_F(BoardTest, TheLabelMenuListsEveryLoadedLabelAndFiltersByExactBytes) {
  add_task("a", "Uno", TaskStatus::todo, {"pagamento", "Zeta"});
  add_task("b", "Due", TaskStatus::doing, {"cliente", "assistenza"});
  add_task("c", "Tre", TaskStatus::todo, {"Cliente"});
  add_task("d", "Quattro");
  mount();
  click("tasks-labels-button");
  draw();
  // The ids are listed in the expected order, each with its vertical position. The pairs are
  // sorted only if the positions go down the menu in that same order.
  std::vector<std::pair<float, std::string>> rows;
  // "Cliente" is the client kind too, so it sorts with "cliente", by its bytes first.
  for (const char* id : {"tasks-labels-all", "tasks-label-Cliente", "tasks-label-cliente",
                         "tasks-label-pagamento", "tasks-label-assistenza", "tasks-label-Zeta"})
    rows.emplace_back(bounds(id).origin.y, id);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << "the label order";
  click("tasks-label-cliente");
  draw();
  EXPECT_EQ(m().tasks_view.selected_labels, (std::set<std::string>{"cliente"}));
  EXPECT_TRUE(find("task-card-b"));
  EXPECT_FALSE(find("task-card-c")) << "\"Cliente\" is other bytes";
  EXPECT_FALSE(find("task-card-d")) << "no labels, no match";
  EXPECT_FALSE(find("task-card-a"));
  // The title shows the kind's display name, which happens to look like the other label. What is
  // selected is still the lower-case "cliente".
  EXPECT_EQ(tasks::filter_title(m().tasks_view.selected_labels, cx), "Cliente");
  click("tasks-labels-button");
  draw();
  click("tasks-labels-all");
  draw();
  EXPECT_TRUE(m().tasks_view.selected_labels.empty());
  // Clearing the selection brings back the task without labels, which no selected label could
  // match.
  EXPECT_TRUE(find("task-card-d"));
}

}  // namespace
}  // namespace corvenzo::app::testing
