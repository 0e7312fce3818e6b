/*
 * Builds small inline elements such as filter pills, label chips, badges and segmented switches.
 * Each function reads colours from the global theme, fills in a div and returns it for the caller
 * to place. The fluent calls change the div in place, which is why optional parts are added in
 * statements whose result is dropped. Selection is passed in and clicks are passed out, so a new
 * choice shows once the caller renders again with it.
 */
#include "corvenzo/ui/chips.hpp"

#include <chrono>

#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/motion.hpp"

namespace corvenzo::ui::chips {

namespace {

using theme::Theme;

gui::Div colour_dot(float side, gui::Hsla colour) {
  return gui::div().size(side).rounded_full().flex_shrink_0().bg(gui::solid(colour));
}

// The zero minimum width lets a flex row shrink this box below the width of its text; without it a
// long name would push its neighbours aside instead of being cut.
gui::Div cut_name(std::string name) {
  return gui::div().min_w(0).truncate().child(std::move(name));
}

}  // namespace

// Consumes the pill: its id, label, leading element and handler are moved out, so one object can
// be rendered once.
gui::Div FilterPill::render(gui::App& app) && {
  const Theme& t = app.global<Theme>();
  gui::Div chip = gui::div()
                      .id(std::move(id))
                      .flex_row()
                      .items_center()
                      .flex_shrink_0()
                      .gap(6)
                      .p_x(10)
                      .h(26)
                      .rounded(12)
                      .border(1)
                      .text_size(13)
                      .font_weight(480)
                      .cursor_pointer()
                      .text_color(is_selected ? t.accent : t.text_secondary)
                      .bg(gui::solid(is_selected ? t.accent_soft : t.surface))
                      .border_color(is_selected ? t.accent_border : t.border);
  // The colour is copied into the capture because the callback runs after t is out of scope. A
  // selected pill gets no hover style, which would replace its accent fill.
  if (!is_selected) std::move(chip).hover([c = t.surface_alt](gui::Style& s) { s.background = c; });
  if (leading_element) std::move(chip).child(std::move(*leading_element));
  if (dot_color) std::move(chip).child(colour_dot(7, *dot_color));
  if (icon_symbol) std::move(chip).child(Icon(*icon_symbol, 11).render());
  std::move(chip).child(gui::div().whitespace_nowrap().child(std::move(label)));
  if (trailing_symbol)
    std::move(chip).child(
        Icon(*trailing_symbol, 9).with_color(is_selected ? t.accent : t.text_muted).render());
  // A count of zero is left out just like an absent one, so the label then stands alone.
  if (count_shown && *count_shown != 0)
    std::move(chip).child(gui::div()
                              .text_color(is_selected ? t.accent.multiply_alpha(0.75f) : t.text_muted)
                              .child(std::to_string(*count_shown)));
  // Without a handler the pill leaves clicks to its ancestors; with one it stops them, so a
  // clickable parent does not react to the same click.
  if (on_click_handler)
    std::move(chip).on_click(
        [handler = std::move(on_click_handler)](const gui::ClickEvent& e, gui::Window& w, gui::App& a) {
          w.stop_propagation();
          handler(e, w, a);
        });
  return chip;
}

// The chip keeps its width in a crowded row but is capped at 160, past which the name is cut while
// the dot stays whole. The tint is the label's own colour, its alpha scaled by 0.22 in dark mode
// and 0.12 in light.
gui::Div label_chip(std::string name, gui::Hsla colour, gui::App& app) {
  const Theme& t = app.global<Theme>();
  return gui::div()
      .flex_row()
      .items_center()
      .flex_shrink_0()
      .gap(4)
      .max_w(160)
      .p_x(6)
      .h(18)
      .rounded(6)
      .bg(gui::solid(colour.multiply_alpha(t.dark ? 0.22f : 0.12f)))
      .text_size(12)
      .font_weight(480)
      .text_color(t.text_secondary)
      .child(colour_dot(6, colour))
      .child(cut_name(std::move(name)));
}

// Unlike a label chip this one may shrink with its row, which then cuts the name.
gui::Div account_tag(std::string name, gui::Hsla colour, gui::App& app) {
  const Theme& t = app.global<Theme>();
  return gui::div()
      .flex_row()
      .items_center()
      .gap(5)
      .min_w(0)
      .text_size(12)
      .text_color(t.text_muted)
      .child(colour_dot(6, colour))
      .child(cut_name(std::move(name)));
}

gui::Div badge(std::string_view text, BadgeTone tone, std::optional<std::string_view> icon, gui::App& app) {
  const Theme& t = app.global<Theme>();
  struct Pair {
    gui::Hsla text, background;
  };
  // Text and background are picked as a pair. This starting pair serves Neutral and would also
  // cover a value that matches no case.
  Pair c{t.text_secondary, t.surface_alt};
  switch (tone) {
    case BadgeTone::Neutral:
      break;
    case BadgeTone::Success:
      c = {t.success, t.success_soft};
      break;
    case BadgeTone::Info:
      c = {t.accent, t.accent_soft};
      break;
    case BadgeTone::Warning:
      c = {t.warning, t.warning_soft};
      break;
    case BadgeTone::Danger:
      c = {t.danger, t.danger_soft};
      break;
    case BadgeTone::Positive:
      c = {t.positive, t.positive_soft};
      break;
  }
  gui::Div box = gui::div()
                     .flex_row()
                     .items_center()
                     .flex_shrink_0()
                     .gap(4)
                     .p_x(7)
                     .h(20)
                     .rounded(6)
                     .bg(gui::solid(c.background))
                     .text_color(c.text)
                     .text_size(12)
                     .font_weight(480)
                     .whitespace_nowrap();
  if (icon) std::move(box).child(Icon(std::string(*icon), 9).render());
  return std::move(box).child(std::string(text));
}

gui::Div segmented_options(std::string_view id, std::optional<size_t> selected,
                           std::vector<std::string> labels,
                           std::function<void(size_t, gui::Window&, gui::App&)> on_select, gui::App& app) {
  const Theme& t = app.global<Theme>();
  // Every option needs the handler, so it is held once behind a shared pointer that each click
  // closure copies.
  auto shared_select =
      std::make_shared<std::function<void(size_t, gui::Window&, gui::App&)>>(std::move(on_select));
  gui::Div root = gui::div()
                      .id(gui::ElementId(std::string(id)))
                      .flex_row()
                      .flex_shrink_0()
                      .gap(2)
                      .p(3)
                      .rounded(12)
                      .bg(gui::solid(t.fill));
  for (size_t i = 0; i < labels.size(); ++i) {
    // An empty optional compares unequal to any index, so no selection, like an index past the
    // last label, leaves all options plain.
    const bool chosen = selected == i;
    std::string option_id = std::string(id) + "-" + std::to_string(i);
    gui::Div option = gui::div()
                          .id(gui::ElementId(option_id))
                          .flex_row()
                          .items_center()
                          .p_x(12)
                          .h(26)
                          .rounded(8)
                          .text_size(13)
                          .font_weight(480)
                          .relative()
                          .cursor_pointer()
                          .text_color(chosen ? t.text : t.text_secondary);
    if (!chosen) std::move(option).hover([c = t.text](gui::Style& s) { s.text.color = c; });
    // The pill is out of the flow and added before the label, whose relative box then paints over
    // it. Its id contains the option's index, so choosing another option creates a pill under a
    // new id and the fade starts afresh.
    if (chosen)
      std::move(option).child(
          motion::fade_in(gui::div()
                              .absolute()
                              .inset(0)
                              .rounded(8)
                              .bg(gui::solid(t.surface))
                              .shadow({{t.shadow.multiply_alpha(0.1f), {0, 1}, 4, 0, false}}),
                          gui::ElementId(option_id + "-pill"), std::chrono::milliseconds(170)));
    std::move(option)
        .child(gui::div().relative().child(std::move(labels[i])))
        .on_click([shared_select, i](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
          // The click is let through to ancestors here, where a filter pill stops it. Clicking the
          // option already chosen calls the handler as well.
          w.propagate();
          if (*shared_select) (*shared_select)(i, w, a);
        });
    std::move(root).child(std::move(option));
  }
  return root;
}

}  // namespace corvenzo::ui::chips
