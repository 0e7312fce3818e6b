/*
 * Drives the tasks board end to end: a test calls mount(), seeds or changes tasks through `seed`,
 * calls reload() so MailApp reads them, then sends simulated input and checks either the drawn
 * bounds or the stored rows. Positions come from the drawn elements' ids, so a test has to draw
 * before it can aim. The time zone and still mode are process-wide and are put back when the
 * fixture is destroyed.
 */
#pragma once
// MailApp over a real archive file on the virtual clock in Rome's time zone, its offscreen window showing
// the tasks board alone; tasks are seeded straight into the archive and input goes through the layer's
// dispatch.

#include <QFont>
#include <optional>
#include <string>

#include "../../app/app_fixture.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/tasks/tasks.hpp"
#include "gui/animation.hpp"
#include "mail_core/store/direct_access.hpp"
#include "test_support/result.hpp"

namespace corvenzo::app::testing {

using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskStatus;

class BoardTest : public AppTest {
 protected:
  // Empty until mount() fills it; the helpers that draw, look up or send input dereference it
  // unchecked, so mount() comes first.
  std::optional<gui::testing::TestWindow> window;

  BoardTest() { base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome"))); }
  ~BoardTest() override {
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::utc());
  }

  void mount(gui::Size size = {1440, 900}, float scale = 1, bool still = true) {
    gui::set_still_mode(still);
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    ui::field::install_font_substitutions();
    cx.set_asset_source(std::make_shared<Assets>());
    input::bind_keys(cx);
    corvenzo::menus::bind(cx);
    start();
    settle();
    window.emplace(cx, size, scale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      // Without a MailApp the root is an empty div, so a render at that moment does not touch a
      // missing model.
      if (!app) return gui::into_any(gui::div());
      app.read(a);
      return app.update(a, [&](MailApp& m, MailApp::Cx& c) {
        const theme::Theme& t = a.global<theme::Theme>();
        return gui::into_any(gui::div()
                                 .id("mail-app")
                                 .key_context("MailApp")
                                 .size_full()
                                 .flex_col()
                                 .font_family("Google Sans Flex")
                                 .font_weight(380)
                                 .text_size(14)
                                 .line_height(1.252f)
                                 .text_color(t.text)
                                 .bg(gui::solid(t.background))
                                 .child(views::tasks::render(m, w, c)));
      });
    });
    window->render();
  }
  gui::Window& w() { return window->window(); }
  void draw() {
    settle();
    window->render();
  }
  // Gives nullopt for an id that was not drawn, which lets a test assert absence; bounds() records
  // a test failure instead and carries on with default bounds.
  std::optional<gui::Bounds> find(const std::string& id) { return window->bounds_of(gui::ElementId(id)); }
  gui::Bounds bounds(const std::string& id) {
    auto b = find(id);
    EXPECT_TRUE(b) << id << " was not drawn";
    return b.value_or(gui::Bounds{});
  }
  // Settles but does not call render; use draw() before checking what the click changed on screen.
  void click(const std::string& id) {
    window->simulate_click(bounds(id).center());
    settle();
  }

  TaskItem add_task(std::string id, std::string title, TaskStatus status = TaskStatus::todo,
                    std::vector<std::string> labels = {}) {
    TaskItem t = TaskItem::new_at(std::move(title), "Tu", base::UtcInstant::from_unix(kNow - 3600));
    t.id = std::move(id);
    t.status = status;
    t.labels = std::move(labels);
    // A done task is created at kNow - 3600 and completed at kNow - 600, so completion falls after
    // creation and before the present.
    if (status == TaskStatus::done) t.completedAt = base::UtcInstant::from_unix(kNow - 600);
    test_support::must(seed->save_task(t));
    return t;
  }
  std::optional<TaskItem> stored(const std::string& id) {
    for (auto& t : test_support::must(seed->tasks(true)))
      if (t.id == id) return t;
    return std::nullopt;
  }
  void reload() {
    with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
    draw();
  }
  // Counts the statements that write the task table, on MailApp's own connection.
  std::shared_ptr<int> count_task_writes() {
    // Shared between the trace callback and the test, so the counter stays valid whichever of them
    // lets go first.
    auto writes = std::make_shared<int>(0);
    test_support::must(mail_core::store::with_db(*m().store, [writes](mail_core::sqlite::Connection& c) {
      // Matches the uppercase verb at the start and "task" anywhere in the text; a DELETE is not
      // counted.
      c.trace_statements([writes](std::string_view sql) {
        *writes += sql.find("task") != std::string_view::npos &&
                   (sql.starts_with("INSERT") || sql.starts_with("UPDATE") || sql.starts_with("REPLACE"));
      });
      return base::Result<void>{};
    }));
    return writes;
  }
  // Makes the archive refuse (or accept again) new and changed tasks.
  void refuse_task_writes(bool on) {
    // Triggers belong to the database schema, so creating them through `seed` also stops MailApp's
    // connection, and add_task() too. Deletes still pass. Calls must alternate on and off:
    // creating an existing trigger or dropping a missing one is an SQL error.
    test_support::must(mail_core::store::with_db(*seed, [&](mail_core::sqlite::Connection& conn) {
      return conn.exec(on ? "CREATE TRIGGER refuse_i BEFORE INSERT ON task BEGIN SELECT RAISE(ABORT,'disco "
                            "pieno'); END; CREATE TRIGGER refuse_u BEFORE UPDATE ON task BEGIN SELECT "
                            "RAISE(ABORT,'disco pieno'); END"
                          : "DROP TRIGGER refuse_i; DROP TRIGGER refuse_u");
    }));
  }

  // Presses the card, moves past the drag threshold and on to `to` in steps, drawing after each.
  void drag_card(const std::string& task_id, gui::Point to) {
    const gui::Point from = bounds("task-card-" + task_id).center();
    window->simulate_mouse_move(from);
    window->simulate_mouse_down(from);
    window->simulate_mouse_move(from + gui::Point{12, 12}, gui::MouseButton::Left);
    draw();
    window->simulate_mouse_move(to, gui::MouseButton::Left);
    draw();
    // One more move, a pixel further, reaches the board as it was redrawn with the card already
    // over `to`.
    window->simulate_mouse_move(to + gui::Point{1, 1}, gui::MouseButton::Left);
    draw();
  }
  void release(gui::Point at) {
    window->simulate_mouse_up(at);
    draw();
  }
  // A point 40 above the column's bottom edge, centred across it: a column from y 100 with height
  // 700 gives y 760.
  gui::Point column_point(TaskStatus status) {
    const auto b = bounds("tasks-column-" + std::string(views::tasks::status_name(status)));
    return {b.center().x, b.origin.y + b.size.height - 40};
  }
};

}  // namespace corvenzo::app::testing
