/*
 * Turns an icon description into an SVG element and supplies the tooltip bubble. The tooltip
 * function returns a builder rather than an element, so the Tooltip entity is created when the
 * builder is called, and its colours are read from the theme when it renders.
 */
#include "corvenzo/ui/icon.hpp"

#include <numbers>

#include "corvenzo/theme/theme.hpp"

namespace corvenzo::ui {

// The name selects the asset, so checkmark loads sf/checkmark.svg. Without a colour none is set on
// the element.
gui::Svg Icon::render() const {
  gui::Svg svg = gui::svg("sf/" + name + ".svg").size(size);
  if (color) std::move(svg).text_color(*color);
  if (transformation) {
    gui::Transformation t;
    t.scale_x = transformation->scale_x;
    t.scale_y = transformation->scale_y;
    t.offset = transformation->offset;
    // The description holds radians while the element takes degrees: a quarter turn of pi/2
    // becomes 90.
    t.rotation_degrees = transformation->rotation_radians * 180 / std::numbers::pi_v<float>;
    std::move(svg).with_transformation(t);
  }
  return svg;
}

gui::Div Tooltip::render(gui::Window&, gui::Context<Tooltip>& cx) {
  const auto& theme = cx.app.global<theme::Theme>();
  const gui::Hsla border = theme.dark ? gui::Hsla{0, 0, 1, 0.12f} : theme.shadow.multiply_alpha(0.12f);
  std::vector<gui::BoxShadow> shadows = {
      {theme.shadow.multiply_alpha(0.08f), {0, 3}, 6, 0, false},
      {theme.shadow.multiply_alpha(0.07f), {0, 11}, 11, 0, false},
      {theme.shadow.multiply_alpha(0.04f), {0, 26}, 15, 0, false},
  };
  // The outer padding is invisible and sets the bubble 10 down and 8 to the right of the corner
  // where the tooltip is placed.
  return gui::div().p_t(10).p_l(8).child(gui::div()
                                             .id("tooltip-bubble")
                                             .p_y(4)
                                             .p_x(8)
                                             .rounded(8)
                                             .bg(gui::solid(theme.surface))
                                             .border(1)
                                             .border_color(border)
                                             .shadow(std::move(shadows))
                                             .max_w(320)
                                             .font_family("Google Sans Flex")
                                             .text_size(12)
                                             .font_weight(480)
                                             .text_color(theme.text)
                                             .child(text));
}

std::function<gui::AnyElement(gui::Window&, gui::App&)> tooltip(std::string text) {
  // The closure keeps its own text and copies it into a new entity on each call, so it can be
  // called again.
  return [text = std::move(text)](gui::Window&, gui::App& app) {
    return gui::into_any(gui::view(app.new_entity<Tooltip>(Tooltip{text})));
  };
}

}  // namespace corvenzo::ui
