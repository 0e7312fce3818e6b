/*
 * Supplies form pieces: framed text inputs, a code block with a copy button, shortcut labels and
 * an on/off switch. The inputs are layered, with the labelled field wrapping the box and the box
 * filling the frame, so a change to the frame reaches all three. Nothing here stores a value: text
 * belongs to the TextInput entity, and the switch reports the wanted value to its handler and
 * moves when it is rendered again with it.
 */
#include "corvenzo/ui/field.hpp"

#include <chrono>
#include <mutex>

#include <QFont>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "gui/platform.hpp"
#include "gui/window.hpp"

namespace corvenzo::ui::field {

// Draws the frame without the field's own view, so callers can put other children beside the
// input. The entity is read only to learn whether it has focus.
gui::Div input_frame(const gui::Entity<input::TextInput>& field, std::optional<float> height,
                     gui::Window& window, gui::App& app) {
  const auto& t = app.global<theme::Theme>();
  const bool focused = field.read(app).focus_handle.is_focused(window);
  auto frame = gui::div()
                   .flex_row()
                   .items_center()
                   .w_full()
                   .p_l(11)
                   .p_r(11)
                   .rounded(12)
                   .bg(gui::solid(t.surface))
                   .border(1);
  // A given height is fixed; otherwise 36 is just the minimum and the frame grows with its
  // content.
  if (height)
    std::move(frame).h(*height);
  else
    std::move(frame).min_h(36);
  // The focus ring is a shadow with no offset or blur and a spread of 3. It takes no layout space
  // and the border keeps its width, so gaining focus does not shift the content.
  if (focused)
    return std::move(frame)
        .border_color(t.accent.multiply_alpha(0.8f))
        .shadow({gui::BoxShadow{t.accent.multiply_alpha(0.18f), {0, 0}, 0, 3, false}});
  return std::move(frame).border_color(t.border_strong);
}

gui::Div input_box(const gui::Entity<input::TextInput>& field, std::optional<float> height,
                   gui::Window& window, gui::App& app) {
  return input_frame(field, height, window, app).child(gui::div().flex_1().min_w(0).child(gui::view(field)));
}

gui::Div labeled_field(std::string caption, std::optional<std::string> hint,
                       const gui::Entity<input::TextInput>& field, gui::Window& window, gui::App& app) {
  const auto& t = app.global<theme::Theme>();
  auto stack = gui::div()
                   .flex_col()
                   .gap(6)
                   .min_w(0)
                   .child(gui::div().font_weight(480).text_color(t.text).child(gui::text(std::move(caption))))
                   .child(input_box(field, std::nullopt, window, app));
  if (hint)
    std::move(stack).child(
        gui::div().text_size(13).text_color(t.text_secondary).child(gui::text(std::move(*hint))));
  return stack;
}

void install_font_substitutions() {
#ifndef __APPLE__
  // Outside Apple platforms Qt resolves requests for Menlo to this family, so the drawing code can
  // name one font everywhere.
  QFont::insertSubstitution("Menlo", "DejaVu Sans Mono");
#endif
}

gui::Div code_block(gui::ElementId id, std::shared_ptr<const std::string> text, gui::Window& window,
                    gui::App& app) {
  // The substitution has to be in place before the text below asks for Menlo, so the first code
  // block installs it and later ones skip the step.
  static std::once_flag fonts;
  std::call_once(fonts, install_font_substitutions);
  const auto& t = app.global<theme::Theme>();
  button::Button copy(std::move(id), i18n::tr(app, "Copia"));
  copy.leading_icon = "doc.on.doc";
  copy.variant = button::Variant::Secondary;
  copy.size = button::Size::Small;
  // The text is dereferenced here, so it must not be null. The display gets its own copy, while
  // the click handler shares ownership and can still read the string after this call returns.
  std::string shown = *text;
  return gui::div()
      .flex_row()
      .items_start()
      .gap(12)
      .p(12)
      .rounded(12)
      .bg(gui::solid(t.surface_alt))
      .border(1)
      .border_color(t.border)
      .child(gui::div().flex_1().min_w(0).font_family("Menlo").text_size(12).text_color(t.text).child(
          gui::text(std::move(shown))))
      .child(std::move(copy)
                 .on_click([text](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                   a.clipboard().write(gui::ClipboardItem{*text, std::nullopt});
                 })
                 .render(window, app));
}

// Turns a key description into symbols: cmd-shift-k becomes ⌘shift-k, then ⌘⇧k and finally ⌘⇧K.
// Upper-casing comes last because the searches are for lower-case names. A prefix not listed stays
// as text, so ctrl-x gives CTRL-X.
std::string shortcut_label(std::string_view keys) {
  std::string out(keys);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is never scanned again.
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  replace_all("cmd-", "\u2318");
  replace_all("shift-", "\u21E7");
  replace_all("alt-", "\u2325");
  return base::unicode::to_upper(out);
}

gui::Div toggle(std::string id, bool on, ToggleHandler handler, gui::App& app) {
  const auto& t = app.global<theme::Theme>();
  // The track's inner width (38 less a 1-point border and 2 points of padding on each side) less the knob.
  constexpr float kTravel = 16;
  // The key contains the value, so flipping the switch starts a new animation. With d running from
  // 0 to 1 the knob's margin goes from 0 to 16 when on and from 16 to 0 when off; at d 0.25 that
  // is 4 or 12.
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
        // Stopped first so that a clickable row around the switch does not react too. The value
        // reported is the opposite of the one this element was rendered with.
        window.stop_propagation();
        if (handler) handler(!on, window, a);
      });
}

}  // namespace corvenzo::ui::field
