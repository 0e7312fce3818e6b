/*
 * Builds the app's buttons and a decorative icon tile as styled elements, with colours read from
 * the global theme at each render. A render sets up the layout of the box first, then the look of
 * its variant, then the reactions to the pointer, and adds icons and label as children. Rendering
 * consumes the button: it is called on an rvalue and moves the click handler into the element.
 * Small helpers for outline, shadow and pressed state keep the different controls alike.
 */
#include "corvenzo/ui/button.hpp"

#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/motion.hpp"
#include "gui/window.hpp"

namespace corvenzo::ui::button {

namespace {

using theme::Theme;

// The translucent outline and soft drop shadow that raise a secondary surface off the page.
gui::Hsla outline(const Theme& t) {
  // White at low alpha in dark mode, because the dark theme's shadow colour is black and would
  // hardly show as an edge on a dark surface.
  return t.dark ? gui::Hsla{0, 0, 1, 0.16f} : t.shadow.multiply_alpha(0.16f);
}
std::vector<gui::BoxShadow> soft_shadow(const Theme& t) {
  return {gui::BoxShadow{t.shadow.multiply_alpha(0.14f), {0, 2}, 6, 0, false}};
}
gui::Hsla ghost_hover(const Theme& t) {
  return t.dark ? gui::Hsla{0, 0, 1, 0.07f} : t.shadow.multiply_alpha(0.06f);
}

// Pressed, the box moves down without moving what is laid out around it.
void pressed(gui::Style& s) {
  // The two insets are equal and opposite, so the box shifts by 1.5 and keeps its height. The
  // boxes that use this are laid out as relative, which makes the insets an offset from their
  // normal place.
  s.inset.top = gui::pts(1.5f);
  s.inset.bottom = gui::pts(-1.5f);
}

}  // namespace

Metrics metrics(Size size) {
  switch (size) {
    case Size::Small:
      return {32, 13, 12, 12};
    case Size::Medium:
      return {38, 14, 16, 14};
    case Size::Large:
      return {44, 15, 20, 14};
  }
  // Reached by a value outside the enum, which gets the medium measures.
  return {38, 14, 16, 14};
}

gui::Div Button::render(gui::Window& window, gui::App& app) && {
  const Theme& t = app.global<Theme>();
  const Metrics m = metrics(size);

  std::optional<motion::Hover> hover;
  gui::Entity<motion::Hover> hover_entity;
  // Hover state is kept just for an enabled button that has a leading icon to animate. In other
  // cases both variables stay empty, which later skips the tracking and picks the still icon.
  if (motion && leading_icon && !disabled) {
    hover_entity = motion::hover_state(window, id);
    hover = hover_entity.read(app);
  }

  gui::Hsla caption;
  switch (variant) {
    case Variant::Primary:
      caption = t.on_primary;
      break;
    case Variant::Secondary:
    case Variant::Ghost:
      caption = accent_label ? t.accent : t.text;
      break;
    case Variant::Danger:
      caption = t.danger;
      break;
  }

  gui::Div box = gui::div()
                     .id(id)
                     .relative()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .h(m.height)
                     .p_x(m.padding_x)
                     .rounded(m.radius)
                     .text_size(m.font_size)
                     .font_weight(480)
                     .text_color(caption)
                     .whitespace_nowrap();
  // The setters are called on an rvalue but change box in place, so their results can be dropped
  // and box is used again below.
  if (align_start)
    std::move(box).justify_start();
  else
    std::move(box).justify_center();
  if (full_width) std::move(box).w_full();
  if (hover_entity) std::move(box).on_hover(motion::track(hover_entity));

  const bool interactive = !disabled;
  switch (variant) {
    case Variant::Primary:
      // A disabled primary button shows its state by a grey fill and no shadow, which is why the
      // fading further down leaves this variant out.
      std::move(box)
          .bg(gui::solid(disabled ? t.disabled_fill : t.primary))
          .shadow(theme::primary_shadows(t, !disabled));
      // The colour is captured by value since the callback runs after this function has returned.
      if (interactive) std::move(box).hover([c = t.primary_strong](gui::Style& s) { s.background = c; });
      break;
    case Variant::Secondary:
      std::move(box)
          .bg(gui::solid(t.dark ? t.surface_alt : t.surface))
          .border(1)
          .border_color(outline(t))
          .shadow(soft_shadow(t));
      if (interactive) std::move(box).hover([c = t.accent](gui::Style& s) { s.text.color = c; });
      break;
    case Variant::Ghost:
      // A ghost button has no background at rest; the hover tint is what shows its shape.
      if (interactive) std::move(box).hover([c = ghost_hover(t)](gui::Style& s) { s.background = c; });
      break;
    case Variant::Danger:
      std::move(box).bg(gui::solid(t.danger_soft));
      if (interactive)
        std::move(box).hover([c = t.danger_soft.multiply_alpha(0.7f)](gui::Style& s) { s.background = c; });
      break;
  }
  if (disabled && variant != Variant::Primary) std::move(box).opacity(0.48f);
  if (interactive) {
    // A disabled button gets no pointer cursor, no press movement and no click handler. Its
    // tooltip is still added below, so it can say why the button is off.
    std::move(box).cursor_pointer().active(pressed);
    if (on_click_handler) std::move(box).on_click(std::move(on_click_handler));
  }
  if (tooltip_text) std::move(box).tooltip(ui::tooltip(*tooltip_text));

  if (leading_icon) {
    Icon icon(*leading_icon, 14);
    if (hover)
      std::move(box).child(motion::gesture_icon(std::move(icon), *hover, app.now()));
    else
      std::move(box).child(icon.render());
  }
  if (label) std::move(box).child(*label);
  // Derived from the caption, so the trailing icon follows the variant and the accent label at
  // about half strength.
  if (trailing_icon)
    std::move(box).child(Icon(*trailing_icon, 10).with_color(caption.multiply_alpha(0.48f)).render());
  return box;
}

// Has no disabled state, so the pointer cursor and the hover tint are set without a condition.
// Without a colour of its own the icon takes the secondary text colour.
gui::Div IconButton::render(gui::App& app) && {
  const Theme& t = app.global<Theme>();
  gui::Div box = gui::div()
                     .id(id)
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .size(side)
                     .rounded(12)
                     .cursor_pointer()
                     .hover([c = ghost_hover(t)](gui::Style& s) { s.background = c; })
                     .child(Icon(icon, icon_size).with_color(color.value_or(t.text_secondary)).render());
  if (tooltip) std::move(box).tooltip(ui::tooltip(*tooltip));
  if (on_click_handler) std::move(box).on_click(std::move(on_click_handler));
  return box;
}

gui::Div SquareButton::render(gui::Window&, gui::App& app) && {
  const Theme& t = app.global<Theme>();
  gui::Div box = gui::div()
                     .id(id)
                     .relative()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .size(38)
                     .rounded(14)
                     .cursor_pointer()
                     .active(pressed);
  // The prominent form is raised and has no hover change, while the plain one turns its text to
  // the accent colour under the pointer. Both share the pressed movement set above.
  if (prominent) {
    std::move(box).bg(gui::solid(t.primary)).text_color(t.on_primary).shadow(theme::primary_shadows(t, true));
  } else {
    std::move(box)
        .bg(gui::solid(t.surface))
        .text_color(t.text)
        .border(1)
        .border_color(outline(t))
        .shadow(soft_shadow(t))
        .hover([c = t.accent](gui::Style& s) { s.text.color = c; });
  }
  std::move(box).child(Icon(icon, 15).render());
  if (tooltip) std::move(box).tooltip(ui::tooltip(*tooltip));
  if (on_click_handler) std::move(box).on_click(std::move(on_click_handler));
  return box;
}

// Corner and icon scale with the side, so a tile keeps its proportions: a side of 40 gives a
// radius of 12 and an icon of 16.8. It has no id and no handlers, and without a tint the icon uses
// the accent colour.
gui::Div icon_tile(std::string_view symbol, std::optional<gui::Hsla> tint, float side, gui::App& app) {
  const Theme& t = app.global<Theme>();
  return gui::div()
      .flex_row()
      .flex_none()
      .items_center()
      .justify_center()
      .size(side)
      .rounded(0.3f * side)
      .bg(gui::solid(t.surface))
      .border(1)
      .border_color(outline(t))
      .shadow(soft_shadow(t))
      .child(Icon(std::string(symbol), 0.42f * side).with_color(tint.value_or(t.accent)).render());
}

}  // namespace corvenzo::ui::button
