#include "corvenzo/ui/field.hpp"

#include <chrono>

#include "corvenzo/theme/theme.hpp"
#include "gui/window.hpp"

namespace corvenzo::ui::field {

gui::Div toggle(std::string id, bool on, ToggleHandler handler, gui::App& app) {
  const auto& t = app.global<theme::Theme>();
  // The track's inner width (38 less a 1-point border and 2 points of padding on each side) less the knob.
  constexpr float kTravel = 16;
  gui::ElementId knob_key(id + "-knob-" + (on ? "true" : "false"));
  auto knob = gui::div()
                  .id("knob")
                  .w(16)
                  .h(16)
                  .rounded(9999)
                  .bg(gui::solid(gui::white()))
                  .shadow({gui::BoxShadow{{0, 0, 0, 0.2f}, {0, 1}, 2, 0, false}});
  return gui::div()
      .id(gui::ElementId(id))
      .w(38)
      .h(22)
      .p(2)
      .rounded(9999)
      .flex_shrink(0)
      .flex_row()
      .border(1)
      .cursor_pointer()
      .bg(gui::solid(on ? t.accent : t.fill))
      .border_color(on ? t.accent : t.border_strong)
      .child(gui::with_animation(
          std::move(knob), std::move(knob_key),
          gui::Animation(std::chrono::milliseconds(170)).with_easing(gui::ease_out_cubic).ignore_still_mode(),
          [on](gui::Div k, float d) { return std::move(k).m_l(kTravel * (on ? d : 1 - d)); }))
      .on_click([on, handler = std::move(handler)](const gui::ClickEvent&, gui::Window& window, gui::App& a) {
        window.stop_propagation();
        if (handler) handler(!on, window, a);
      });
}

}  // namespace corvenzo::ui::field
