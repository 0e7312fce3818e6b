// The sidebar's row shell, its standard row, title, counter and caption.
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/views/sidebar/sidebar.hpp"

namespace corvenzo::views::sidebar {

// Builds the parts that sidebar rows are made of. base_row makes the clickable shell with its
// hover and selection layers, and row_with_dot adds the icon, title, dot, spacer and counter;
// label and account rows start from the shell and fill it themselves. Hover and selection state is
// kept in the window under the row's id, so an id must be unique and stay the same from one frame
// to the next.
gui::Entity<ui::motion::Hover> row_motion(const gui::ElementId& row_id, gui::Window& window) {
  return ui::motion::hover_state(window, row_id);
}

BaseRow base_row(const gui::ElementId& row_id, bool selected, gui::Window& window, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  auto motion = row_motion(row_id, window);
  // Records the selection for this frame and returns a snapshot of the state. Both layers below
  // and the caller's icon use that snapshot, so they animate from the same values.
  const ui::motion::Hover state = ui::motion::update_selection(motion, selected, cx);
  const gui::Instant now = cx.now();

  // The transparent border keeps the content where it would be under the layers' 1-wide border.
  auto row = gui::div()
                 .id(row_id)
                 .flex_row()
                 .items_center()
                 .flex_shrink_0()
                 .gap(12)
                 .p_l(12)
                 .p_r(12)
                 .h(38)
                 .rounded(12)
                 .cursor_pointer()
                 .relative()
                 .border(1)
                 .border_color(gui::transparent());
  // The inset of -1 stretches a layer over the row's own 1-wide border, so the layer's edge lies
  // where that border is.
  auto layer = [] { return gui::div().absolute().inset(-1).rounded(12); };
  // Layers are added before any content, so the icon and title lie over them, and the selection is
  // added after the hover. When a fill has nothing to show, no element is added.
  if (auto fill = ui::motion::hover_fill(state, layer().bg(t.fill), now)) row.child(std::move(*fill));
  if (auto fill = ui::motion::selection_fill(state, selected,
                                             layer().bg(t.surface).border(1).border_color(t.border).shadow(
                                                 {{t.shadow.multiply_alpha(0.06f), {0, 1}, 4, 0, false}}),
                                             now))
    row.child(std::move(*fill));
  std::move(row).on_hover(ui::motion::track(motion));
  return {std::move(row), std::move(motion), state};
}

// Appends in screen order: icon, title, dot, stretching spacer, counter. The dot therefore follows
// the title, while the counter sits at the right edge.
gui::Div row_with_dot(const gui::ElementId& row_id, std::string title, std::optional<std::string_view> icon,
                      uint64_t count, bool selected, std::optional<gui::Hsla> dot, gui::Window& window,
                      gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  BaseRow base = base_row(row_id, selected, window, cx);
  gui::Div row = std::move(base.row).text_color(t.text);
  // Without an icon its 20-wide slot is left out too, so the title moves to the left.
  if (icon)
    row.child(gui::div()
                  .w(20)
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .text_color(selected ? t.accent : t.text_secondary)
                  .child(ui::motion::gesture_icon(ui::Icon(std::string(*icon), 16), base.state, cx.now())));
  row.child(title_text(std::move(title), selected));
  if (dot) row.child(gui::div().size(6).rounded(9999).flex_shrink_0().bg(*dot));
  row.child(gui::div().flex_1());
  // Zero means nothing to report, so callers pass 0 for rows without a counter.
  if (count > 0) row.child(count_text(count, selected, cx));
  return row;
}

// The zero minimum width lets the title become narrower than its text, so a long name is truncated
// instead of pushing the counter out of the row.
gui::Div title_text(std::string text, bool selected) {
  return gui::div()
      .min_w(0)
      .overflow_hidden()
      .truncate()
      .text_size(15)
      .font_weight(selected ? 480 : 380)
      .child(std::move(text));
}

// It does not shrink, so in a narrow sidebar the title gives way and the number stays whole.
gui::Div count_text(uint64_t count, bool selected, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  return gui::div()
      .flex_shrink_0()
      .text_size(13)
      .font_weight(480)
      .text_color(selected ? t.accent : t.text_muted)
      .child(count_label(count));
}

gui::Div group(std::string caption, gui::App& cx) {
  const theme::Theme& t = cx.global<theme::Theme>();
  return gui::div()
      .p_t(12)
      .p_r(12)
      .p_b(2)
      .p_l(12)
      .text_size(13)
      .font_weight(480)
      .text_color(t.text_muted)
      .child(std::move(caption));
}

}  // namespace corvenzo::views::sidebar
