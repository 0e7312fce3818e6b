#pragma once
// The tasks board: the page with its label filter and sort, the four status columns, the cards with their
// chips, dragging a card to another column, the card menu, and opening a task's source message. Everything
// runs on the main thread; handlers hold MailApp weakly and do nothing once it is gone.
//
//   page = tasks::render(app, window, cx);            // the tasks selection's page
//   tasks::open_draft(app, proposal, window, cx);     // a model's proposal in a new-task sheet

#include <string>
#include <string_view>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/tasks/board.hpp"
#include "corvenzo/views/tasks/state.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::tasks {

using Cx = app::MailApp::Cx;

// ---- The page

gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);
// The prioritiser's context: read from the archive once per data revision (a failed read gives no contacts,
// without a message, and is tried again at the next revision), always with the current time.
mail_core::tasks::PriorityContext priority_context(app::MailApp& app);
// The board's filtered, assessed and ordered tasks, kept in the state and made again only when the data
// revision, the label filter, the sort, the local zone or the clock's minute changed since.
std::shared_ptr<const BoardOrder> board_order(app::MailApp& app);
// The three translated placeholders again; the time field keeps "18:00".
void on_language_changed(app::MailApp& app, Cx& cx);
// Shows a proposal in a new-task sheet, replacing any open sheet.
void open_draft(app::MailApp& app, mail_core::tasks::TaskItem task, gui::Window& window, Cx& cx);

// ---- Labels

// A known kind's translated title, or the custom text with each piece capitalised.
std::string label_title(std::string_view label, const gui::App& cx);
gui::Hsla label_color(std::string_view label, const gui::App& cx);
// The drop-down's title for the filter set.
std::string filter_title(const std::set<std::string>& selected, const gui::App& cx);
// A prioritiser's reason in the interface language; "Scade il ..." names the task's own due day.
std::string localize_reason(std::string_view reason, const TaskItem& task, const gui::App& cx);

// ---- Columns and cards

// What a drag carries and draws under the pointer: the task and its assessment as the drag started, and the
// card's last measured size. A card's payload holds only the id; the drag's start fills in the rest.
struct DraggedTask {
  mail_core::tasks::TaskItem task;
  std::string id;
  mail_core::tasks::Assessment assessment;
  std::optional<gui::Size> size;
  gui::AnyElement render(gui::Window& window, gui::App& cx) const;
};

gui::AnyElement column(TaskStatus status, const std::vector<const TaskPair*>& pairs, app::MailApp& app,
                       gui::Window& window, Cx& cx);
gui::AnyElement card(const TaskPair& pair, app::MailApp& app, gui::Window& window, Cx& cx);
gui::Div card_body(const TaskItem& task, Tier tier, const gui::App& cx);
gui::Div tier_badge(Tier tier, const gui::App& cx);
gui::Div label_chip(std::string_view label, const gui::App& cx);
gui::Div compact_label(std::string_view icon, std::string text);
// The due chip's text: "Oggi", "Domani", "Ieri" or the short day, in local time.
std::string due_text(base::UtcInstant due, const gui::App& cx);
// The card menu when it names a loaded task; nothing otherwise.
std::optional<gui::AnyElement> context_menu(app::MailApp& app, gui::Window& window, Cx& cx);

// The drop of a dragged task on the column of `status`.
void drop(app::MailApp& app, const DraggedTask& dragged, TaskStatus status, Cx& cx);
// Reads the message and selects its folder with it as the message to open; a toast when it is gone.
void open_message(app::MailApp& app, const std::string& message_id, Cx& cx);

}  // namespace corvenzo::views::tasks
