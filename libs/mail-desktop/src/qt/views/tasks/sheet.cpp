// The task sheet's state: preparation, the task as it would be saved, saving, the edits of its controls and
// the events of its four fields.
#include "corvenzo/views/tasks/sheet.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"

namespace corvenzo::views::tasks {

using app::MailApp;
using input::InputEvent;
using input::TextInput;
using mail_core::tasks::TaskPriority;

namespace {

// Returns a copy of the text, so callers may rewrite the field while still holding the old value,
// as the title branch of on_sheet_field_event does.
std::string field_text(const gui::Entity<TextInput>& field, const gui::App& cx) {
  return *field.read(cx).text;
}

void set_field(const gui::Entity<TextInput>& field, std::string value, gui::App& cx) {
  field.update(cx, [&](TextInput& f, input::Cx& fc) { f.set_value(fc, value); });
}

// The Confirm sheet that delete_editor opens counts as not open here, so save_editor and Escape do
// nothing through this check while it shows.
bool task_sheet_open(const MailApp& app) {
  return app.sheet && (std::holds_alternative<app::Sheet::TaskDetail>(app.sheet->value) ||
                       std::holds_alternative<app::Sheet::NewTask>(app.sheet->value));
}

}  // namespace

void prepare_sheet(MailApp& app, const app::Sheet& sheet, gui::Window* window, Cx& cx) {
  TasksState& state = app.tasks_view;
  // 1.
  std::optional<TaskItem> task;
  const auto* detail = std::get_if<app::Sheet::TaskDetail>(&sheet.value);
  if (detail) {
    const auto& tasks = app.data().tasks;
    auto it =
        std::find_if(tasks.begin(), tasks.end(), [&](const TaskItem& t) { return t.id == detail->task_id; });
    // Returning before any state is written leaves the previous editor and fields as they were
    // when the id is no longer in the list.
    if (it == tasks.end()) return;
    task = *it;
  } else {
    // The draft is taken out as it is read, so it fills one new sheet only and the next starts
    // empty.
    task = std::exchange(state.pending_draft, std::nullopt);
    if (!task) task = TaskItem::new_at("", std::string(mail_core::tasks::kCreatedByUser), app.now());
  }
  // 2-3.
  const base::LocalZone zone = base::local_zone();
  // The fields need a day and a time even without a due date; has_due alone decides whether they
  // count.
  const base::UtcInstant due = task->dueDate.value_or(default_due(app.now(), zone));
  // 4.
  state.card_menu.reset();
  state.why_open = false;
  // 5.
  set_field(state.title_input, task->title, cx.app);
  set_field(state.notes_input, task->notes, cx.app);
  set_field(state.custom_label_input, "", cx.app);
  const base::CivilTime local = zone.to_local(due);
  // format_time takes seconds since midnight: 18:30 gives 18 * 3600 + 30 * 60 = 66600. Seconds of
  // the stored moment are dropped.
  set_field(state.time_input, format_time(local.hour * 3600 + local.minute * 60), cx.app);
  // 6.
  state.has_due = task->dueDate.has_value();
  state.prepared_status = task->status;
  state.editor_day = local_day(due, zone);
  state.calendar_month = base::CivilTime{state.editor_day.year, state.editor_day.month, 1};
  state.editing_existing = detail != nullptr;
  // Moved last, because the steps above still read the task.
  state.editor = std::move(task);
  // 7.
  if (window) window->focus(state.title_input.read(cx.app).focus_handle);
  cx.notify();
}

// Works on a copy, so drawing never alters the editor. Text that is no valid time falls back to
// kDefaultDueTime, which keeps the task drawable while can_save refuses it.
std::optional<TaskItem> current_task(const MailApp& app, const gui::App& cx) {
  const TasksState& state = app.tasks_view;
  if (!state.editor) return std::nullopt;
  TaskItem task = *state.editor;
  task.title = std::string(base::unicode::trim(field_text(state.title_input, cx)));
  task.notes = field_text(state.notes_input, cx);
  if (!state.has_due) {
    task.dueDate.reset();
  } else {
    const int64_t time = parse_time(field_text(state.time_input, cx)).value_or(kDefaultDueTime);
    task.dueDate = due_moment(state.editor_day, time, base::local_zone());
  }
  return task;
}

bool can_save(const MailApp& app, const gui::App& cx) {
  const TasksState& state = app.tasks_view;
  if (!state.editor) return false;
  // Time text matters only with a due date; after remove_due, leftover invalid text does not block
  // saving.
  if (state.has_due && !parse_time(field_text(state.time_input, cx))) return false;
  return !base::unicode::trim(field_text(state.title_input, cx)).empty();
}

void save_editor(MailApp& app, Cx& cx) {
  if (!task_sheet_open(app) || !can_save(app, cx.app)) return;
  TaskItem task = *current_task(app, cx.app);
  if (task.status != app.tasks_view.prepared_status) {
    task.updatedAt = app.now();
    if (task.status == TaskStatus::done)
      task.completedAt = task.updatedAt;
    else
      task.completedAt.reset();
  }
  // What was typed stays in the sheet when the archive refuses it; the toast says why.
  if (!app.save_task(std::move(task), cx)) return;
  app.tasks_view.editor.reset();
  app.sheet.reset();
  cx.notify();
}

void add_custom_label(MailApp& app, Cx& cx) {
  TasksState& state = app.tasks_view;
  const std::string typed =
      base::unicode::to_lower(base::unicode::trim(field_text(state.custom_label_input, cx.app)));
  if (!state.editor || typed.empty()) return;
  auto& labels = state.editor->labels;
  if (std::find(labels.begin(), labels.end(), typed) != labels.end()) return;
  const std::string label = stored_label(typed);
  // Checked a second time because stored_label may turn the typed text into a label the task
  // already has.
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  set_field(state.custom_label_input, "", cx.app);
  cx.notify();
}

// The setters below rely on this check when they dereference the editor. Without an editor nothing
// changes and no redraw is asked for.
void edit(MailApp& app, Cx& cx, const std::function<void(TasksState&)>& change) {
  if (!app.tasks_view.editor) return;
  change(app.tasks_view);
  cx.notify();
}

void set_status(MailApp& app, TaskStatus status, Cx& cx) {
  edit(app, cx, [&](TasksState& s) { s.editor->status = status; });
}
void set_priority(MailApp& app, TaskPriority priority, Cx& cx) {
  edit(app, cx, [&](TasksState& s) { s.editor->priority = priority; });
}
void set_estimate(MailApp& app, std::optional<int64_t> minutes, Cx& cx) {
  edit(app, cx, [&](TasksState& s) { s.editor->estimatedMinutes = minutes; });
}
// The day and time text stay in the state; current_task drops the date because has_due is false.
void remove_due(MailApp& app, Cx& cx) {
  edit(app, cx, [](TasksState& s) { s.has_due = false; });
}
// Picking a day also switches the due date on, and moves the calendar when the day belongs to a
// neighbouring month.
void choose_day(MailApp& app, const base::CivilTime& day, Cx& cx) {
  edit(app, cx, [&](TasksState& s) {
    s.has_due = true;
    s.editor_day = base::CivilTime{day.year, day.month, day.day};
    s.calendar_month = base::CivilTime{day.year, day.month, 1};
  });
}
void move_calendar(MailApp& app, int months, Cx& cx) {
  edit(app, cx, [&](TasksState& s) {
    // The shown month stays put when add_months has no result; the chosen day is untouched either
    // way.
    if (auto next = add_months(s.calendar_month, months)) s.calendar_month = *next;
  });
}

void delete_editor(MailApp& app, gui::Window* window, Cx& cx) {
  if (!app.tasks_view.editor) return;
  open_sheet(app,
             app::Sheet{app::Sheet::Confirm{
                 app::Confirmation{app::Confirmation::DeleteTask{app.tasks_view.editor->id}}}},
             window, cx);
}

void on_sheet_field_event(MailApp& app, SheetField field, InputEvent event, Cx& cx) {
  TasksState& state = app.tasks_view;
  if (event == InputEvent::Escape) {
    if (task_sheet_open(app)) close_sheet(app, cx);
    return;
  }
  switch (field) {
    case SheetField::Title:
      if (event != InputEvent::Changed) return;
      if (const std::string text = field_text(state.title_input, cx.app);
          text.find('\n') != std::string::npos) {
        // A line break in the title acts as Enter. It is removed first, since save_editor reads
        // the title back from the field.
        set_field(state.title_input, without_line_breaks(text), cx.app);
        save_editor(app, cx);
      }
      // Redraws on each change, as the Save button depends on the title being non-empty.
      cx.notify();
      return;
    case SheetField::Notes:
      return;
    case SheetField::CustomLabel:
      if (event == InputEvent::Submit)
        add_custom_label(app, cx);
      else if (event == InputEvent::Changed)
        cx.notify();
      return;
    case SheetField::Time:
      if (event == InputEvent::Submit)
        save_editor(app, cx);
      else if (event == InputEvent::Changed)
        cx.notify();
      return;
  }
}

}  // namespace corvenzo::views::tasks
