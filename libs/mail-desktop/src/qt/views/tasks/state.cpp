// The board's state: its four fields, the language hook, the cached priority context, drafts handed to the
// new-task sheet and the label texts.
#include <memory>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/tasks/sheet.hpp"

namespace corvenzo::views::tasks {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using input::InputEvent;
using input::TextInput;

// Builds the four inputs, then subscribes to each of them. The handlers capture only the weak
// `app` handle and a SheetField, so the subscriptions kept in the returned state hold no owning
// handle to MailApp.
TasksState TasksState::create(gui::App& cx, gui::WeakEntity<MailApp> app) {
  TasksState state;
  TextInput title(tr(cx, kTitlePlaceholder), /*multiline=*/true);
  title.rows = 1;
  title.text_size = 21;
  title.line_height = 28;
  state.title_input = cx.new_entity<TextInput>(std::move(title));
  TextInput notes(tr(cx, kNotesPlaceholder), /*multiline=*/true);
  notes.rows = 2;
  state.notes_input = cx.new_entity<TextInput>(std::move(notes));
  state.custom_label_input =
      cx.new_entity<TextInput>(TextInput(tr(cx, kCustomLabelPlaceholder), /*multiline=*/false));
  // This placeholder is the constant itself and doesn't go through tr(), which is why
  // on_language_changed updates the other three fields and leaves this one alone.
  state.time_input = cx.new_entity<TextInput>(TextInput(std::string(kTimePlaceholder), /*multiline=*/false));
  // The fields also change inside MailApp's own updates (preparing the sheet fills them), so their events
  // reach MailApp as a later main-thread task.
  const std::pair<const gui::Entity<TextInput>*, SheetField> fields[] = {
      {&state.title_input, SheetField::Title},
      {&state.notes_input, SheetField::Notes},
      {&state.custom_label_input, SheetField::CustomLabel},
      {&state.time_input, SheetField::Time}};
  for (const auto& [entity, which] : fields)
    state.subscriptions.push_back(
        cx.subscribe<InputEvent>(*entity, [app, which](gui::App& a, const InputEvent& event) {
          // The task runs after this callback has returned, so it takes its own copy of `event`; a
          // captured reference would dangle by then.
          a.spawn([app, which, event](gui::App& b) {
             app.update(b, [&](MailApp& m, Cx& c) { on_sheet_field_event(m, which, event, c); });
           }).detach();
        }));
  return state;
}

// Placeholders are translated once, when create() runs, so a language switch has to replace them
// here. Only the placeholder changes; text already typed stays, and notify() makes the field show
// the new one.
void on_language_changed(MailApp& app, Cx& cx) {
  const auto set = [&](const gui::Entity<TextInput>& field, std::string_view source) {
    auto placeholder = std::make_shared<const std::string>(tr(cx.app, source));
    field.update(cx.app, [&](TextInput& f, input::Cx& fc) {
      f.placeholder = placeholder;
      fc.notify();
    });
  };
  set(app.tasks_view.title_input, kTitlePlaceholder);
  set(app.tasks_view.notes_input, kNotesPlaceholder);
  set(app.tasks_view.custom_label_input, kCustomLabelPlaceholder);
}

// Reads the archive at most once per app.revision and answers later calls from the cache. Only the
// returned copy gets the current time, so `now` is fresh even when the rest is cached.
mail_core::tasks::PriorityContext priority_context(MailApp& app) {
  TasksState& state = app.tasks_view;
  if (!state.priority_cache || state.priority_revision != app.revision) {
    auto read = app.store->priority_context();
    // An unreadable archive scores with no contacts for this revision and is asked again at the next one.
    state.priority_cache = read ? std::move(*read) : mail_core::tasks::PriorityContext{};
    state.priority_revision = app.revision;
  }
  mail_core::tasks::PriorityContext context = *state.priority_cache;
  context.now = app.now();
  return context;
}

// Rebuilds the order only when the revision, minute, sort, zone or selected labels differ from
// those of the kept one. A new BoardOrder replaces the old instead of changing it, so a caller
// still holding the earlier pointer keeps a consistent snapshot.
std::shared_ptr<const BoardOrder> board_order(MailApp& app) {
  TasksState& state = app.tasks_view;
  const base::LocalZone zone = base::local_zone();
  const base::UtcInstant now = app.now();
  const int64_t millis = now.unix_millis();
  // Division truncates toward zero, so a negative remainder takes one more off to round down:
  // 61,000 ms gives minute 1, and -1 ms gives 0 - 1 = -1 rather than sharing minute 0.
  const int64_t minute = millis / 60'000 - (millis % 60'000 < 0 ? 1 : 0);
  const auto& kept = state.board_order;
  if (kept && kept->revision == app.revision && kept->minute == minute && kept->sort == state.sort &&
      kept->zone == zone.name() && kept->selected_labels == state.selected_labels)
    return kept;
  auto order = std::make_shared<BoardOrder>();
  order->revision = app.revision;
  order->selected_labels = state.selected_labels;
  order->sort = state.sort;
  order->zone = zone.name();
  order->minute = minute;
  const auto& tasks = app.data().tasks;
  order->pairs = mail_core::tasks::TaskPrioritizer::sorted(filter_by_labels(tasks, state.selected_labels),
                                                           priority_context(app), zone);
  order_by(order->pairs, state.sort);
  // The columns hold pointers into order->pairs, so they are filled only after the last sort;
  // reordering or resizing pairs later would leave them wrong or dangling. The status value is the
  // column index.
  for (const auto& p : order->pairs)
    order->columns[static_cast<size_t>(p.first.status)].push_back(&p);
  // Taken from all tasks, not the filtered ones, so labels outside the current selection are still
  // listed.
  order->labels = labels_in_order(tasks);
  state.board_order = order;
  return order;
}

// The draft is stored before open_sheet runs, so it is already in the state while the sheet opens.
void open_draft(MailApp& app, mail_core::tasks::TaskItem task, gui::Window& window, Cx& cx) {
  app.tasks_view.pending_draft = std::move(task);
  open_sheet(app, app::Sheet{app::Sheet::NewTask{}}, &window, cx);
}

// A label with a known kind gets that kind's translated title; others show their own text,
// capitalized.
std::string label_title(std::string_view label, const gui::App& cx) {
  const LabelLook look = label_look(label);
  return look.kind ? tr(cx, kind_title(*look.kind)) : capitalize_pieces(label);
}

// Falls back to the theme's muted text color when the label's look has no usable hex color.
gui::Hsla label_color(std::string_view label, const gui::App& cx) {
  return theme::hex_or(label_look(label).color, cx.global<theme::Theme>().text_muted);
}

// No selection means no filter, so it reads as all labels; one label shows its own title, and two
// or more show only their count.
std::string filter_title(const std::set<std::string>& selected, const gui::App& cx) {
  if (selected.empty()) return tr(cx, "Tutte le etichette");
  if (selected.size() == 1) return label_title(*selected.begin(), cx);
  return trf(cx, "%lld etichette", {static_cast<long long>(selected.size())});
}

}  // namespace corvenzo::views::tasks
