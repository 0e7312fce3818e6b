#pragma once
// The task sheet: preparing it for a stored or a new task, putting the task together from the working copy
// and the fields, saving, the edits its controls make, and drawing it with its property menus, calendar and
// priority explanation. Main thread only; handlers hold MailApp weakly.
//
//   views::open_sheet(app, app::Sheet{app::Sheet::TaskDetail{id}}, &window, cx);  // runs prepare_sheet
//   if (tasks::can_save(app, cx.app)) tasks::save_editor(app, cx);

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/tasks/sheet_logic.hpp"
#include "corvenzo/views/tasks/tasks.hpp"

namespace corvenzo::views::tasks {

inline constexpr float kSheetWidth = 560;

std::optional<TaskItem> current_task(const app::MailApp& app, const gui::App& cx);
bool can_save(const app::MailApp& app, const gui::App& cx);
// Stores the task when the open sheet is a task sheet and it may be saved; the sheet closes once the archive
// took it and stays open as it was, with the error toast, when it did not.
void save_editor(app::MailApp& app, Cx& cx);
void add_custom_label(app::MailApp& app, Cx& cx);
// Applies a change to the sheet state and redraws, only while there is a working copy.
void edit(app::MailApp& app, Cx& cx, const std::function<void(TasksState&)>& change);
void set_status(app::MailApp& app, TaskStatus status, Cx& cx);
void set_priority(app::MailApp& app, mail_core::tasks::TaskPriority priority, Cx& cx);
void set_estimate(app::MailApp& app, std::optional<int64_t> minutes, Cx& cx);
void remove_due(app::MailApp& app, Cx& cx);
void choose_day(app::MailApp& app, const base::CivilTime& day, Cx& cx);
void move_calendar(app::MailApp& app, int months, Cx& cx);
// Replaces the sheet by the confirmation that deletes the working copy's task.
void delete_editor(app::MailApp& app, gui::Window* window, Cx& cx);
// What a field's event does.
void on_sheet_field_event(app::MailApp& app, SheetField field, input::InputEvent event, Cx& cx);

// ---- Drawing

gui::Div time_error(const gui::App& cx);
// The "Scadenza" drop-down's text: "Nessuna", "Oggi, 18:00", "Domani, 9:00", "3 mar, 18:00", "3 mar 2027,
// ...".
std::string due_text_of_sheet(const app::MailApp& app, const gui::App& cx);
gui::Div property(std::string label, gui::AnyElement value, const gui::App& cx);

}  // namespace corvenzo::views::tasks
