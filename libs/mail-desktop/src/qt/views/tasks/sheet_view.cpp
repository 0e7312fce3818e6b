// The task sheet drawn from the task as it would be saved: header, property rows with their menus and the
// calendar, notes, the computed priority with its explanation, and the footer.
#include <cmath>

#include "base/unicode.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/tasks/sheet.hpp"

namespace corvenzo::views::tasks {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using mail_core::tasks::TaskPrioritizer;
using mail_core::tasks::TaskPriority;
using ui::dropdown::DropdownItem;

namespace {

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

// `name` goes into element ids and stays the same in each language; `title` is the source text,
// translated by tr when drawn.
struct Choice {
  std::string_view name, title, icon;
};
// The order must follow the values of TaskStatus: render_sheet uses the status as an index here,
// and the menu casts the index back to a status. Moving an entry would show one status and set
// another.
constexpr Choice kStatusChoices[] = {{"Todo", i18n::source("Da fare"), "circle"},
                                     {"Doing", i18n::source("In corso"), "circle.lefthalf.filled"},
                                     {"Waiting", i18n::source("In attesa"), "hourglass"},
                                     {"Done", i18n::source("Fatto"), "checkmark.circle.fill"}};
// Bound to the values of TaskPriority in the same way, by index in both directions.
constexpr Choice kPriorityChoices[] = {{"Low", i18n::source("Bassa"), "arrow.down"},
                                       {"Normal", i18n::source("Normale"), "minus"},
                                       {"High", i18n::source("Alta"), "arrow.up"},
                                       {"Urgent", i18n::source("Urgente"), "exclamationmark.circle"}};
// Minutes offered by the menu. A task may carry another value, such as 45: the button then reads
// "45 min" and no row of the menu is marked.
constexpr int64_t kEstimates[] = {5, 10, 15, 30, 60, 120, 240};

using Weak = gui::WeakEntity<MailApp>;

// A click that runs `fn` on MailApp.
ui::dropdown::ItemClick on_app(Weak weak, std::function<void(MailApp&, gui::Window&, Cx&)> fn) {
  // The handler outlives the drawing, so it holds the weak handle and its own copy of `fn` rather
  // than a reference to MailApp. MailApp is entered only when the click arrives, and `fn` then
  // gets the window and context of that moment.
  return [weak, fn = std::move(fn)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { fn(m, w, c); });
  };
}

// Tier four leaves the switch and shares the muted colour with whatever value has no case of its
// own.
gui::Hsla tier_colour(mail_core::tasks::Tier tier, const theme::Theme& t) {
  switch (tier) {
    case mail_core::tasks::Tier::one:
      return t.danger;
    case mail_core::tasks::Tier::two:
      return t.warning;
    case mail_core::tasks::Tier::three:
      return t.accent;
    case mail_core::tasks::Tier::four:
      break;
  }
  return t.text_muted;
}

// No estimate shows as a dash, the same text as the menu row that clears it. The cast matches the
// %lld of the format.
std::string estimate_text(std::optional<int64_t> minutes, const gui::App& cx) {
  return minutes ? trf(cx, "%lld min", {static_cast<long long>(*minutes)}) : tr(cx, "—");
}

// Shared by the status, priority, due date, estimate and label menus, so that they look alike.
// `width` is passed on to the dropdown and differs per menu, from 180 for estimates to 296 for the
// calendar.
gui::Div menu_dropdown(std::string id, std::string value, std::optional<std::string> icon, float width,
                       ui::dropdown::MenuBuilder menu, gui::Window& window, gui::App& cx) {
  return ui::dropdown::Dropdown::styled(gui::ElementId(std::move(id)), std::move(value), std::move(icon),
                                        ui::button::Variant::Ghost, ui::button::Size::Small, false)
      .width(width)
      .menu(std::move(menu))
      .render(window, cx);
}

// What the calendar shows of the sheet state, copied when the sheet is drawn: its menu is built later, inside
// the same frame, where MailApp is not to be entered again.
struct CalendarView {
  // `month` is the first day of the month on display and `day` the chosen day. They are separate
  // because the arrows move the month without changing the choice.
  base::CivilTime month, day;
  // When false, `day` still holds a value, but the calendar neither highlights it nor shows the
  // time row.
  bool has_due = false;
  // The field itself rather than its text: the time row draws it as a live input and reads the
  // current text for the error.
  gui::Entity<input::TextInput> time_input;
};

// Builds the panel from top to bottom: month header with arrows, weekday initials, day grid, then
// the time and removal rows if there is a due date. It reads the sheet only through `state`;
// changes go back through `weak` in the click handlers.
gui::Div calendar(const CalendarView& state, Weak weak, const ui::dropdown::MenuHandle& handle,
                  gui::Window& window, gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  const std::string lang = home::language(cx);
  const base::CivilTime month = state.month;
  const base::CivilTime today = local_day(home::date_now(cx), base::local_zone());
  std::string month_title = home::month_name(lang, month.month);
  if (!month_title.empty()) {
    // Finds the byte length of the first UTF-8 character from its lead byte, because cutting
    // inside a character would give broken text. "gennaio" starts with 0x67, so one byte is raised
    // to "Gennaio"; a Cyrillic month starting with 0xD1 takes two bytes. The min keeps the cut
    // within the string.
    const size_t first =
        std::min<size_t>(month_title.size(), (static_cast<unsigned char>(month_title[0]) < 0x80)   ? 1
                                             : (static_cast<unsigned char>(month_title[0]) < 0xE0) ? 2
                                                                                                   : 3);
    month_title = base::unicode::to_upper(month_title.substr(0, first)) + month_title.substr(first);
  }
  auto header = gui::div()
                    .flex_row()
                    .items_center()
                    .p_x(8)
                    .p_y(4)
                    .child(gui::div().flex_1().font_weight(560).child(
                        gui::text(month_title + " " + std::to_string(month.year))))
                    .child(ui::button::IconButton{
                        .on_click_handler =
                            on_app(weak, [](MailApp& m, gui::Window&, Cx& c) { move_calendar(m, -1, c); }),
                        .icon = "chevron.left",
                        .id = "task-cal-prev",
                        .side = 26,
                        .icon_size = 12}
                               .render(window, cx))
                    .child(ui::button::IconButton{
                        .on_click_handler =
                            on_app(weak, [](MailApp& m, gui::Window&, Cx& c) { move_calendar(m, +1, c); }),
                        .icon = "chevron.right",
                        .id = "task-cal-next",
                        .side = 26,
                        .icon_size = 12}
                               .render(window, cx));
  // The initials line up with the days only because both use 30 wide cells, a gap of 6 and a
  // padding of 8. A row takes 7 * 30 + 6 * 6 + 2 * 8 = 262, which fits the 296 of the menu. Change
  // these numbers together.
  auto initials = gui::div().flex_row().gap(6).p_x(8);
  for (const auto& i : home::weekday_initials(lang))
    initials.child(
        gui::div().w(30).flex().justify_center().text_size(11).text_color(t.text_muted).child(gui::text(i)));
  auto grid = gui::div().flex_col().gap(2).p_x(8);
  const auto days = calendar_days(month);
  // Draws whole weeks: 35 days give 5 rows and 42 give 6. Days beyond the last multiple of seven
  // would not be drawn.
  for (size_t row = 0; row < days.size() / 7; ++row) {
    auto line = gui::div().flex_row().gap(6);
    for (size_t col = 0; col < 7; ++col) {
      // The days run row by row, so row 2, column 3 is days[17].
      const base::CivilTime& d = days[row * 7 + col];
      // Compares year, month and day one by one, so that a time of day in either value cannot
      // matter. Without a due date no cell is chosen, although state.day is filled.
      const bool chosen =
          state.has_due && d.year == state.day.year && d.month == state.day.month && d.day == state.day.day;
      const bool is_today = d.year == today.year && d.month == today.month && d.day == today.day;
      // The grid also holds days of the neighbouring months; the month number is enough to tell
      // them apart in so short a span.
      const bool in_month = d.month == month.month;
      const gui::Hsla fill = t.surface_alt;
      // The id carries the full date, so day 1 of this month and day 1 of the next, both visible
      // in one grid, stay distinct.
      auto cell = gui::div()
                      .id(gui::ElementId("task-cal-" + iso_day(d)))
                      .size(30)
                      .rounded_full()
                      .flex()
                      .items_center()
                      .justify_center()
                      .text_size(13)
                      .cursor_pointer()
                      .font_weight(chosen || is_today ? 560 : 380)
                      .on_click(on_app(weak, [d](MailApp& m, gui::Window&, Cx& c) { choose_day(m, d, c); }))
                      .child(gui::text(std::to_string(d.day)));
      // The chosen look wins over today: a chosen today gets the filled circle, not the accent
      // text. Chosen cells have no hover fill, which would replace their accent background.
      if (chosen)
        cell = std::move(cell).bg(gui::solid(t.accent)).text_color(t.on_primary);
      else
        cell = std::move(cell)
                   .text_color(is_today   ? t.accent
                               : in_month ? t.text
                                          : t.text_muted.multiply_alpha(0.6f))
                   .hover([fill](gui::Style& s) { s.background = gui::solid(fill); });
      line.child(std::move(cell));
    }
    grid.child(std::move(line));
  }
  auto panel = gui::div()
                   .flex_col()
                   .gap(6)
                   .p_y(4)
                   .child(std::move(header))
                   .child(std::move(initials))
                   .child(std::move(grid));
  // The time and the removal row make sense only with a due date. Picking a day sets has_due, so
  // they appear on the next drawing after the first pick.
  if (state.has_due) {
    panel.child(ui::dropdown::dropdown_divider(cx))
        .child(gui::div()
                   .flex_row()
                   .items_center()
                   .gap(8)
                   .p_x(8)
                   .child(gui::div().flex_1().text_size(13).child(gui::text(tr(cx, "Orario"))))
                   .child(ui::field::input_box(state.time_input, 32, window, cx).w(84)));
    // Uses the same parse_time test as can_save, so this message appears exactly when the time is
    // what keeps the Save button disabled.
    if (!parse_time(*state.time_input.read(cx).text)) panel.child(gui::div().p_x(8).child(time_error(cx)));
    panel.child(ui::dropdown::dropdown_divider(cx))
        .child(handle.item("task-due-remove", tr(cx, "Rimuovi scadenza"))
                   .icon("xmark")
                   .on_click(on_app(weak, [](MailApp& m, gui::Window&, Cx& c) { remove_due(m, c); }))
                   .render(cx));
  }
  return panel;
}

gui::Div factor_row(const mail_core::tasks::Factor& f, const gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  // Both figures are percentages rounded to whole numbers. A weight of 0.25 with a value of 0.8
  // shows "peso 25%" and 0.8 * 0.25 * 100 = 20, so "+20". As each row is rounded by itself, the
  // rows may not add up exactly to a rounded total.
  const long long weight = std::llround(f.weight * 100), points = std::llround(f.value * f.weight * 100);
  // The bar shows the factor's own value, not its weighted points: a value of 0.8 fills 80%
  // whatever the weight. The clamp keeps the bar inside its track and does not touch the points.
  const float share = static_cast<float>(std::clamp(f.value, 0.0, 1.0));
  return gui::div()
      .flex_row()
      .items_center()
      .gap(12)
      .child(gui::div()
                 .w(170)
                 .flex_none()
                 .flex_col()
                 .child(gui::div().text_size(13).font_weight(480).text_color(t.text).child(
                     gui::text(tr(cx, f.name))))
                 .child(gui::div()
                            .text_size(12)
                            .text_color(t.text_muted)
                            .child(gui::text(trf(cx, "peso %lld%%", {weight})))))
      .child(gui::div()
                 .flex_1()
                 .h(4)
                 .rounded_full()
                 .bg(gui::solid(t.border))
                 .child(gui::div().h(4).rounded_full().w(gui::pct(share * 100)).bg(gui::solid(t.accent))))
      .child(gui::div()
                 .w(32)
                 .flex_none()
                 .text_size(12)
                 .text_align(gui::TextAlign::Right)
                 .child(gui::text("+" + std::to_string(points))));
}

// The title reads as plain text until it is edited: the field's frame shows its border only while the field
// has the focus, and otherwise a subtle fill under the pointer.
gui::Div title_frame(const gui::Entity<input::TextInput>& field, gui::Window& window, gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  const gui::Hsla subtle = t.surface_alt;
  auto frame = ui::field::input_frame(field, std::nullopt, window, cx).shadow({});
  // Both branches set only colours, so gaining or losing the focus does not change the frame's
  // size through this code.
  if (field.read(cx).focus_handle.is_focused(window))
    frame = std::move(frame).border_color(t.border_strong);
  else
    frame = std::move(frame).border_color(gui::transparent()).hover([subtle](gui::Style& s) {
      // The colour is captured by value because this runs on a later hover, when the locals of
      // title_frame are gone.
      s.background = gui::solid(subtle);
    });
  // A minimum width of zero lets the field shrink below its text width in the flex row, so a long
  // title cannot push the close button out.
  return std::move(frame).child(gui::div().flex_1().min_w(0).child(gui::view(field)));
}

}  // namespace

gui::Div time_error(const gui::App& cx) {
  return gui::div()
      .text_size(12)
      .text_color(theme_of(cx).danger)
      .child(gui::text(tr(cx, "Orario non valido: usa il formato 18:00.")));
}

// The text on the due date button. It is built from the sheet state and not from the task, so that
// it can show the time exactly as typed.
std::string due_text_of_sheet(const MailApp& app, const gui::App& cx) {
  const TasksState& state = app.tasks_view;
  if (!state.has_due) return tr(cx, "Nessuna");
  const std::string typed = *state.time_input.read(cx).text;
  const auto time = parse_time(typed);
  // A valid time is shown in normal form. Anything else is shown as typed, trimmed, instead of the
  // default time that current_task would put in its place.
  const std::string time_text = time ? format_time(*time) : std::string(base::unicode::trim(typed));
  const base::CivilTime today = local_day(home::date_now(cx), base::local_zone());
  // Subtracts day numbers rather than moments, so neither the time of day nor a 23-hour day at a
  // clock change matters: 31 January to 1 February gives 1, "Domani".
  const int64_t delta =
      base::days_from_civil(state.editor_day.year, state.editor_day.month, state.editor_day.day) -
      base::days_from_civil(today.year, today.month, today.day);
  if (delta == 0) return trf(cx, "Oggi, %@", {time_text});
  if (delta == 1) return trf(cx, "Domani, %@", {time_text});
  // Reached for days after tomorrow and for past days too; yesterday gives -1 and is shown as a
  // date.
  std::string day = home::short_day_text(home::language(cx), state.editor_day);
  // The year is added only when it is not the current one, to keep the usual case short.
  if (state.editor_day.year != today.year) day += " " + std::to_string(state.editor_day.year);
  return day + ", " + time_text;
}

// One label and value row. The label column is 110 wide in every row, and the time error in
// render_sheet is indented by the same 110 to sit under the values. The value side wraps, which
// the label chips need.
gui::Div property(std::string label, gui::AnyElement value, const gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  return gui::div()
      .flex_row()
      .items_center()
      .child(gui::div()
                 .w(110)
                 .h(36)
                 .flex_none()
                 .flex()
                 .items_center()
                 .text_size(13)
                 .text_color(t.text_muted)
                 .child(gui::text(std::move(label))))
      .child(gui::div().flex_1().min_w(0).min_h(36).flex().flex_row().flex_wrap().items_center().gap(6).child(
          std::move(value)));
}

// Reads the state, builds the sheet from it and leaves all changes to the click handlers. Those go
// through `weak` to the functions of sheet.cpp, which change TasksState and call notify, and the
// sheet is then drawn again from the new state.
SheetContent render_sheet(MailApp& app, const app::Sheet&, gui::Window& window, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  const auto task = current_task(app, cx.app);
  // Without an editor there is no task to draw. An empty box of the normal width is returned, so
  // the sheet keeps its size.
  if (!task) return {gui::into_any(gui::div().w(kSheetWidth)), kSheetWidth};
  TasksState& state = app.tasks_view;
  const Weak weak = app.handle;
  // Assesses the unsaved task on each drawing, so the score, tier and explanation follow a change
  // of status, priority or date before it is saved.
  const auto assessment = TaskPrioritizer::assess(*task, priority_context(app));

  // 1. Header.
  auto title_column = gui::div().flex_col().flex_1().min_w(0).gap(4).child(
      title_frame(state.title_input, window, cx.app).id("task-title").font_weight(560));
  // A new task has no creation worth showing yet, so the line appears only for an existing one.
  if (state.editing_existing) {
    const std::string date = home::date_time_medium(task->createdAt, cx.app);
    title_column =
        std::move(title_column)
            .child(gui::div()
                       .text_size(12)
                       .text_color(t.text_muted)
                       .child(gui::text(task->createdBy == mail_core::tasks::kCreatedByUser
                                            ? trf(cx.app, "Creato da te · %@", {date})
                                            : trf(cx.app, "Creato da %@ · %@", {task->createdBy, date}))));
  }
  auto header = gui::div()
                    .flex_row()
                    .items_start()
                    .gap(12)
                    .child(std::move(title_column))
                    .child(ui::button::IconButton{.on_click_handler = close_sheet_click(weak),
                                                  .tooltip = tr(cx.app, "Chiudi"),
                                                  .icon = "xmark",
                                                  .id = "task-close",
                                                  .side = 30,
                                                  .icon_size = 14}
                               .render(window, cx.app));

  // 2. Properties.
  const Choice& status = kStatusChoices[static_cast<size_t>(task->status)];
  // The menu is built after this function has moved on, so it captures the current status by value
  // instead of referring to `task`, a local variable.
  auto status_menu = [weak, current = task->status](const ui::dropdown::MenuHandle& h, gui::Window&,
                                                    gui::App& a) {
    std::vector<gui::AnyElement> items;
    // The bound must equal the number of entries in kStatusChoices, since `i` is both the index
    // and the status.
    for (size_t i = 0; i < 4; ++i) {
      const auto s = static_cast<TaskStatus>(i);
      items.push_back(gui::into_any(
          h.item(gui::ElementId("task-status-" + std::string(kStatusChoices[i].name)),
                 tr(a, kStatusChoices[i].title))
              .icon(std::string(kStatusChoices[i].icon))
              .selected(s == current)
              .on_click(on_app(weak, [s](MailApp& m, gui::Window&, Cx& c) { set_status(m, s, c); }))));
    }
    return items;
  };
  const Choice& priority = kPriorityChoices[static_cast<size_t>(task->priority)];
  // Same pattern as the status menu: the current value is copied in, and each row captures its own
  // priority for the click.
  auto priority_menu = [weak, current = task->priority](const ui::dropdown::MenuHandle& h, gui::Window&,
                                                        gui::App& a) {
    std::vector<gui::AnyElement> items;
    // Tied to the four entries of kPriorityChoices; a new priority needs an entry there and a
    // higher bound here.
    for (size_t i = 0; i < 4; ++i) {
      const auto p = static_cast<TaskPriority>(i);
      items.push_back(gui::into_any(
          h.item(gui::ElementId("task-priority-" + std::string(kPriorityChoices[i].name)),
                 tr(a, kPriorityChoices[i].title))
              .icon(std::string(kPriorityChoices[i].icon))
              .selected(p == current)
              .on_click(on_app(weak, [p](MailApp& m, gui::Window&, Cx& c) { set_priority(m, p, c); }))));
    }
    return items;
  };
  // `current` stays optional, so the absence of an estimate can be marked as a choice of its own.
  auto estimate_menu = [weak, current = task->estimatedMinutes](const ui::dropdown::MenuHandle& h,
                                                                gui::Window&, gui::App& a) {
    std::vector<gui::AnyElement> items;
    // The first row clears the estimate. It is marked when there is none, and its id ends in 0,
    // which no entry of kEstimates uses.
    items.push_back(gui::into_any(h.item("task-estimate-0", tr(a, "—"))
                                      .selected(!current)
                                      .on_click(on_app(weak, [](MailApp& m, gui::Window&, Cx& c) {
                                        set_estimate(m, std::nullopt, c);
                                      }))));
    // Comparing an optional with a number is false when it is empty, so no row here is marked for
    // a task without an estimate.
    for (int64_t minutes : kEstimates)
      items.push_back(gui::into_any(h.item(gui::ElementId("task-estimate-" + std::to_string(minutes)),
                                           trf(a, "%lld min", {static_cast<long long>(minutes)}))
                                        .selected(current == minutes)
                                        .on_click(on_app(weak, [minutes](MailApp& m, gui::Window&, Cx& c) {
                                          set_estimate(m, minutes, c);
                                        }))));
    return items;
  };
  // Copies the labels for the check marks and takes the field itself for the input row. The marks
  // therefore show the labels at the time of drawing and change with the next one.
  auto labels_menu = [weak, labels = task->labels, field = state.custom_label_input](
                         const ui::dropdown::MenuHandle&, gui::Window& w, gui::App& a) {
    std::vector<gui::AnyElement> items;
    // Walks the label kinds by number, 0 to 9, so the order of the menu is the order of TaskLabel.
    // A kind added after these needs a higher bound.
    for (size_t i = 0; i < 10; ++i) {
      const auto kind = static_cast<TaskLabel>(i);
      const std::string key(kind_key(kind));
      items.push_back(gui::into_any(
          DropdownItem::create(gui::ElementId("task-label-menu-" + key), tr(a, kind_title(kind)))
              .leading(gui::div().flex_none().size(8).rounded_full().bg(gui::solid(label_color(key, a))))
              .selected(has_kind(labels, kind))
              .on_click(on_app(weak, [kind](MailApp& m, gui::Window&, Cx& c) {
                // Capturing by reference is fine for the inner function because `edit` runs it
                // before returning. The outer one is kept for later and so holds its own copy of
                // `kind`.
                edit(m, c, [&](TasksState& s) { toggle_kind(s.editor->labels, kind); });
              }))));
    }
    items.push_back(gui::into_any(ui::dropdown::dropdown_divider(a)));
    {
      // The last row takes a label of the user's own. The plus button and Enter in the field both
      // end in add_custom_label, so lower-casing and the duplicate check apply to either way.
      items.push_back(
          gui::into_any(gui::div()
                            .flex_row()
                            .items_center()
                            .gap(6)
                            .p_x(8)
                            .p_y(4)
                            .child(ui::field::input_box(field, 32, w, a).flex_1())
                            .child(ui::button::IconButton{
                                .on_click_handler = on_app(
                                    weak, [](MailApp& mm, gui::Window&, Cx& c) { add_custom_label(mm, c); }),
                                .tooltip = tr(a, "Aggiungi"),
                                .icon = "plus",
                                .id = "task-add-label",
                                .side = 30,
                                .icon_size = 13}
                                       .render(w, a))));
    }
    return items;
  };
  // The view is filled here, while `state` is at hand, and handed to the calendar later. The
  // initialisers must keep the order of the CalendarView fields: month, day, has_due, time_input.
  auto calendar_menu =
      [weak, view = CalendarView{state.calendar_month, state.editor_day, state.has_due, state.time_input}](
          const ui::dropdown::MenuHandle& h, gui::Window& w, gui::App& a) {
        std::vector<gui::AnyElement> items;
        items.push_back(gui::into_any(calendar(view, weak, h, w, a)));
        return items;
      };

  // One pill per label of the task, built-in or custom, followed by the menu button, all wrapping
  // within the value column.
  auto chips = gui::div().flex_row().flex_wrap().items_center().gap(6);
  for (const auto& label : task->labels)
    chips.child(ui::chips::FilterPill(gui::ElementId("task-label-" + label), label_title(label, cx.app))
                    .dot(label_color(label, cx.app))
                    .trailing_icon("xmark")
                    .on_click(on_app(weak,
                                     [label](MailApp& m, gui::Window&, Cx& c) {
                                       // The click captures the label text and not its position,
                                       // so it still names the right label if the list has changed
                                       // since the drawing.
                                       edit(m, c,
                                            [&](TasksState& s) { toggle_label(s.editor->labels, label); });
                                     }))
                    .render(cx.app));
  chips.child(
      menu_dropdown("task-labels-add", tr(cx.app, "Aggiungi"), "plus", 280, labels_menu, window, cx.app));

  auto properties =
      gui::div()
          .flex_col()
          .child(property(
              tr(cx.app, "Stato"),
              gui::into_any(menu_dropdown("task-status", tr(cx.app, status.title), std::string(status.icon),
                                          220, status_menu, window, cx.app)),
              cx.app))
          .child(property(
              tr(cx.app, "Priorità"),
              gui::into_any(menu_dropdown("task-priority", tr(cx.app, priority.title),
                                          std::string(priority.icon), 220, priority_menu, window, cx.app)),
              cx.app))
          .child(property(tr(cx.app, "Scadenza"),
                          gui::into_any(menu_dropdown("task-due", due_text_of_sheet(app, cx.app), "calendar",
                                                      296, calendar_menu, window, cx.app)),
                          cx.app));
  // The same message as inside the calendar, repeated here so that the reason for a disabled Save
  // button is visible while the menu is closed.
  if (state.has_due && !parse_time(*state.time_input.read(cx.app).text))
    properties.child(gui::div().p_l(110).child(time_error(cx.app)));
  properties
      .child(
          property(tr(cx.app, "Tempo stimato"),
                   gui::into_any(menu_dropdown("task-estimate", estimate_text(task->estimatedMinutes, cx.app),
                                               "timer", 180, estimate_menu, window, cx.app)),
                   cx.app))
      .child(property(tr(cx.app, "Etichette"), gui::into_any(std::move(chips)), cx.app));
  // Shown only for a task that refers to a message; other tasks get no email row at all.
  if (task->sourceMessageId) {
    ui::button::Button open(gui::ElementId("task-source"), tr(cx.app, "Apri email"));
    open.leading_icon = "envelope";
    open.variant = ui::button::Variant::Ghost;
    open.size = ui::button::Size::Small;
    // The message id is copied into the handler, because `task` ends with this function and the
    // click comes later.
    open.on_click_handler = on_app(
        weak, [id = *task->sourceMessageId](MailApp& m, gui::Window&, Cx& c) { open_message(m, id, c); });
    // A missing subject and an empty one are treated alike: the row shows the generic "Email"
    // instead of a blank.
    const std::string subject =
        task->sourceSubject && !task->sourceSubject->empty() ? *task->sourceSubject : tr(cx.app, "Email");
    properties.child(property(
        tr(cx.app, "Email"),
        gui::into_any(
            gui::div()
                .flex_row()
                .items_center()
                .gap(8)
                .w_full()
                .child(gui::div().flex_1().min_w(0).text_size(13).truncate().child(gui::text(subject)))
                .child(std::move(open).render(window, cx.app))),
        cx.app));
  }

  // 3. Notes.
  const gui::Hsla subtle = t.surface_alt;
  // Like the title, the notes read as plain text at rest. The same subtle fill marks them under
  // the pointer and, through `when`, for as long as the field has the focus.
  auto notes = gui::div()
                   .id("task-notes")
                   .p_y(8)
                   .p_x(12)
                   .rounded(12)
                   .text_color(t.text)
                   .hover([subtle](gui::Style& s) { s.background = gui::solid(subtle); })
                   .when(state.notes_input.read(cx.app).focus_handle.is_focused(window),
                         [subtle](gui::Div& d) { d.bg(gui::solid(subtle)); })
                   .child(gui::view(state.notes_input));

  // 4. The computed priority.
  ui::button::Button why(gui::ElementId("task-why"), tr(cx.app, state.why_open ? "Nascondi" : "Perché?"));
  // Label, arrow and panel all follow why_open. The flag lives in the sheet state, so it survives
  // redraws, and prepare_sheet closes the panel for the next sheet.
  why.leading_icon = state.why_open ? "chevron.up" : "chevron.down";
  why.variant = ui::button::Variant::Ghost;
  why.size = ui::button::Size::Small;
  // Changes the state directly instead of using `edit`, so it has to call notify itself; without
  // that the panel would not open until something else caused a redraw.
  why.on_click_handler = on_app(weak, [](MailApp& m, gui::Window&, Cx& c) {
    m.tasks_view.why_open = !m.tasks_view.why_open;
    c.notify();
  });
  // The flexible empty box before the button takes up the free space, which pushes the button to
  // the right edge.
  auto priority_row = gui::div()
                          .flex_row()
                          .items_center()
                          .gap(8)
                          .child(gui::div()
                                     .text_size(13)
                                     .text_color(t.text_muted)
                                     .child(gui::text(tr(cx.app, "Priorità calcolata"))))
                          .child(gui::div()
                                     .font_weight(560)
                                     .text_color(tier_colour(assessment.tier, t))
                                     .child(gui::text(std::to_string(assessment.score))))
                          .child(gui::div().text_color(t.text_muted).child(gui::text("·")))
                          .child(tier_badge(assessment.tier, cx.app))
                          .child(gui::div().flex_1())
                          .child(std::move(why).render(window, cx.app));

  auto body = gui::div()
                  .flex_col()
                  .p_y(16)
                  .p_x(24)
                  .gap(16)
                  .child(std::move(header))
                  .child(std::move(properties))
                  .child(std::move(notes))
                  .child(std::move(priority_row));
  // 5. The explanation.
  if (state.why_open) {
    // One row per factor of the assessment made above, so the explanation belongs to the very
    // score shown in the row over it.
    auto panel = gui::div().flex_col().gap(10).p(12).rounded(16).bg(gui::solid(t.surface_alt));
    for (const auto& f : assessment.factors)
      panel.child(factor_row(f, cx.app));
    // Without reasons the wrapping row is left out; an empty one would still add a gap of 10 to
    // the column.
    if (!assessment.reasons.empty()) {
      auto reasons = gui::div().flex_row().flex_wrap().gap_x(12).gap_y(4);
      // The reasons are translated with the unsaved task at hand, because the one about the due
      // date prints that task's own date.
      for (const auto& r : assessment.reasons)
        reasons.child(compact_label("arrow.up.right", localize_reason(r, *task, cx.app)).text_size(12));
      panel.child(std::move(reasons));
    }
    // clang-format off
    panel.child(gui::div().text_size(12).text_color(t.text_muted).child(gui::text(tr(cx.app, "Il punteggio si ricalcola da solo: sale avvicinandosi alla scadenza e più a lungo la richiesta resta in attesa. \"In corso\" aggiunge 6 punti, \"In attesa\" lo riduce perché dipende da altri."))));
    // clang-format on
    body.child(std::move(panel));
  }

  // 6. Footer.
  auto footer = gui::div().flex_row().items_center().gap(8).p_y(16).p_x(24);
  // Only an existing task can be deleted. The button goes to delete_editor, which opens a
  // confirmation and does not delete by itself.
  if (state.editing_existing) {
    ui::button::Button del(gui::ElementId("task-delete"), tr(cx.app, "Elimina"));
    del.variant = ui::button::Variant::Danger;
    del.size = ui::button::Size::Small;
    del.on_click_handler = on_app(weak, [](MailApp& m, gui::Window& w, Cx& c) { delete_editor(m, &w, c); });
    footer.child(std::move(del).render(window, cx.app));
  }
  ui::button::Button cancel(gui::ElementId("task-cancel"), tr(cx.app, "Annulla"));
  cancel.variant = ui::button::Variant::Secondary;
  // Same handler as the cross in the header: both leave the sheet without calling save_editor.
  cancel.on_click_handler = close_sheet_click(weak);
  ui::button::Button save(gui::ElementId("task-save"),
                          tr(cx.app, state.editing_existing ? "Salva" : "Crea to-do"));
  save.variant = ui::button::Variant::Primary;
  // save_editor makes the same check again, since Enter in the title or time field reaches it
  // without passing this button.
  save.disabled = !can_save(app, cx.app);
  save.on_click_handler = on_app(weak, [](MailApp& m, gui::Window&, Cx& c) { save_editor(m, c); });
  footer.child(gui::div().flex_1())
      .child(std::move(cancel).render(window, cx.app))
      .child(std::move(save).render(window, cx.app));

  // The divider and footer are outside `body`, so the line spans the full width while body and
  // footer each bring their own padding of 24. The width returned beside the element must match
  // the one set on it.
  return {gui::into_any(gui::div()
                            .flex_col()
                            .w(kSheetWidth)
                            .child(std::move(body))
                            .child(gui::div().h(1).bg(gui::solid(t.border)))
                            .child(std::move(footer))),
          kSheetWidth};
}

// Turns a reason text from the assessment into the user's language. classify_reason splits it into
// a kind and its variable part, and the kind decides what fills the translated pattern.
std::string localize_reason(std::string_view reason, const TaskItem& task, const gui::App& cx) {
  const ReasonText r = classify_reason(reason, task.dueDate.has_value());
  switch (r.kind) {
    // These four kinds differ only in their pattern; each fills it with one number, cast to match
    // a %lld.
    case ReasonText::Kind::Overdue:
    case ReasonText::Kind::Contact:
    case ReasonText::Kind::Waiting:
    case ReasonText::Kind::Quick:
      return trf(cx, r.source(), {static_cast<long long>(r.number)});
    // The date is taken from the task and formatted in local time. This needs a due date, which is
    // why classify_reason is told whether there is one: it must not return this kind without it.
    case ReasonText::Kind::DueOn:
      return trf(cx, r.source(), {home::short_day(base::local_zone().to_local(*task.dueDate), cx)});
    // The label inside the sentence is translated first and then placed into the translated
    // pattern.
    case ReasonText::Kind::Label:
      return trf(cx, r.source(), {tr(cx, r.rest)});
    case ReasonText::Kind::Plain:
      break;
  }
  // Plain reasons have no variable part to fill in, so the whole text is looked up as it is.
  return tr(cx, r.rest);
}

}  // namespace corvenzo::views::tasks
