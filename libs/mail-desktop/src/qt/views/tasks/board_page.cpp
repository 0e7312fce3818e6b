// The board page: its header, the label filter and the sort control, the four columns and the card menu.
#include <algorithm>

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/chips.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/tasks/tasks.hpp"

namespace corvenzo::views::tasks {

using app::MailApp;
using i18n::tr;

namespace {

// Does nothing, and asks for no redraw, when no menu is open. Both Escape paths in render() end up
// here, so whichever runs second finds the menu gone and has no effect.
void close_card_menu(MailApp& app, Cx& cx) {
  if (!app.tasks_view.card_menu) return;
  app.tasks_view.card_menu.reset();
  cx.notify();
}

gui::AnyElement new_task_button(gui::Window& window, Cx& cx) {
  ui::button::Button button(gui::ElementId("tasks-new"), tr(cx.app, "Nuovo to-do"));
  button.leading_icon = "plus";
  button.variant = ui::button::Variant::Primary;
  button.size = ui::button::Size::Medium;
  // The click comes after this function has returned, so the handler keeps a weak handle to the
  // app instead of a reference to it.
  button.on_click_handler = [weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { open_sheet(m, app::Sheet{app::Sheet::NewTask{}}, &w, c); });
  };
  return gui::into_any(std::move(button).render(window, cx.app));
}

// An empty selection means no filter: the "all labels" row is then ticked and the trigger loses
// its accent. The label rows come from the board order passed in, in that order.
gui::Div label_filter(MailApp& app, const BoardOrder& order, gui::Window& window, Cx& cx) {
  const std::set<std::string>& selected = app.tasks_view.selected_labels;
  // Copied because the menu is built later, when `order` may no longer be there. The selection is
  // captured by copy as well, so the ticks show it as it stood when this dropdown was rendered.
  std::vector<std::string> labels = order.labels;
  const auto weak = cx.weak_entity();
  return ui::dropdown::Dropdown::styled(gui::ElementId("tasks-labels"), filter_title(selected, cx.app), "tag",
                                        ui::button::Variant::Secondary, ui::button::Size::Small,
                                        /*accent_label=*/!selected.empty())
      .width(240)
      .menu([weak, selected, labels = std::move(labels)](const ui::dropdown::MenuHandle& handle, gui::Window&,
                                                         gui::App& a) {
        std::vector<gui::AnyElement> items;
        items.push_back(
            gui::into_any(handle.item(gui::ElementId("tasks-labels-all"), tr(a, "Tutte le etichette"))
                              .selected(selected.empty())
                              .on_click([weak](const gui::ClickEvent&, gui::Window&, gui::App& b) {
                                weak.update(b, [](MailApp& m, Cx& c) {
                                  m.tasks_view.selected_labels.clear();
                                  c.notify();
                                });
                              })));
        items.push_back(gui::into_any(ui::dropdown::dropdown_divider(a)));
        for (const std::string& label : labels) {
          auto dot = gui::div().flex_none().size(8).rounded_full().bg(gui::solid(label_color(label, a)));
          items.push_back(
              gui::into_any(handle.item(gui::ElementId("tasks-label-" + label), label_title(label, a))
                                .leading(std::move(dot))
                                .selected(selected.contains(label))
                                .on_click([weak, label](const gui::ClickEvent&, gui::Window&, gui::App& b) {
                                  weak.update(b, [&](MailApp& m, Cx& c) {
                                    auto& set = m.tasks_view.selected_labels;
                                    // Toggles the label: erase returns how many entries it
                                    // removed. With {a} selected, clicking a removes 1 and leaves
                                    // the set empty, which is "all labels" again; clicking b
                                    // removes 0, so b is inserted and the set becomes {a, b}.
                                    if (!set.erase(label)) set.insert(label);
                                    c.notify();
                                  });
                                })));
        }
        return items;
      })
      .render(window, cx.app);
}

// A click only stores the chosen sort and asks for a redraw; the next render() then calls
// board_order again.
gui::Div sort_control(MailApp& app, Cx& cx) {
  std::vector<std::pair<TaskSort, std::string>> options;
  for (TaskSort s : kSorts)
    options.emplace_back(s, tr(cx.app, sort_title(s)));
  return gui::div()
      .id("tasks-sort")
      .tooltip(ui::tooltip(tr(cx.app, "Ordina per")))
      .child(ui::chips::segmented<TaskSort>(
          "tasks-sort-segmented", app.tasks_view.sort, std::move(options),
          [weak = cx.weak_entity()](const TaskSort& s, gui::Window&, gui::App& a) {
            weak.update(a, [&](MailApp& m, Cx& c) {
              m.tasks_view.sort = s;
              c.notify();
            });
          },
          cx.app));
}

}  // namespace

// The steps depend on their order. A stale drag is cleared before the columns are built, because
// card() draws a placeholder for whatever task `dragging` names, and the card menu is added after
// the columns as the board's last child.
gui::AnyElement render(MailApp& app, gui::Window& window, Cx& cx) {
  TasksState& state = app.tasks_view;
  const theme::Theme& t = cx.app.global<theme::Theme>();
  // 1. A drag released outside every column leaves no placeholder behind.
  if (state.dragging) {
    // drop() clears `dragging` only when a column receives the card. No active drag, or one
    // carrying another payload type, means this one is over, and without the reset its card would
    // stay a placeholder.
    const gui::ActiveDrag* drag = window.active_drag();
    if (!drag || !drag->get<DraggedTask>()) state.dragging.reset();
  }
  // 2-5.
  // Held for the frame: the columns point into it.
  const std::shared_ptr<const BoardOrder> order = board_order(app);

  const auto weak = cx.weak_entity();
  // The board tracks the focus handle that a right click on a card focuses, which is how the key
  // handlers below get Escape while the menu is open.
  auto board =
      gui::div()
          .id("tasks-board")
          .track_focus(state.menu_focus)
          .on_action<app::CloseOverlay>([weak](const app::CloseOverlay&, gui::Window& w, gui::App& a) {
            // Records whether there was a menu to close, read before close_card_menu empties it.
            // It is valid after the update because the update runs its callback before returning.
            bool closed = false;
            weak.update(a, [&](MailApp& m, Cx& c) {
              closed = m.tasks_view.card_menu.has_value();
              close_card_menu(m, c);
            });
            // With no menu open the action is passed on, so that another handler can close its own
            // overlay. An Escape that did close the menu stops here.
            if (!closed) w.propagate();
          })
          .on_key_down([weak](const gui::KeyDownEvent& e, gui::Window&, gui::App& a) {
            if (e.keystroke.key == "escape") weak.update(a, [](MailApp& m, Cx& c) { close_card_menu(m, c); });
          })
          .flex_col()
          .size_full()
          .min_h(0)
          .bg(gui::solid(t.background))
          .p_t(56)
          .p_x(24)
          .p_b(16)
          .gap(24)
          .child(ui::surfaces::page_header(tr(cx.app, "To-do"),
                                           tr(cx.app, "Le azioni nate dalle email, in ordine di importanza."),
                                           new_task_button(window, cx), cx.app))
          .child(gui::div()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .child(label_filter(app, *order, window, cx))
                     .child(gui::div().flex_grow().min_w(16))
                     .child(sort_control(app, cx)));
  // 6. The columns, each with its pairs in board order.
  auto row = gui::div().flex_row().items_stretch().gap(12).flex_grow().flex_shrink().min_h(0).w_full();
  // The status value doubles as the index into `columns`, so the enumerators' values must match
  // the positions of that array.
  for (TaskStatus status : kStatuses)
    row.child(column(status, order->columns[static_cast<size_t>(status)], app, window, cx));
  board.child(std::move(row));
  // Gives nothing when no menu is open or when its task is no longer loaded.
  if (auto menu = context_menu(app, window, cx)) board.child(std::move(*menu));
  return gui::into_any(std::move(board));
}

}  // namespace corvenzo::views::tasks
