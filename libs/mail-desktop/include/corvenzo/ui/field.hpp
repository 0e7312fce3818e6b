#pragma once
// Form controls of the toolkit: the box around a text field and its focus ring, the field in its box, a
// captioned field, a block of monospaced text with a copy button, the symbolic form of key bindings, and
// the on/off switch. Builders hold no state; they read the installed theme.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/input/text_input.hpp"
#include "gui/animation.hpp"
#include "gui/elements.hpp"

namespace corvenzo::ui::field {

// The rounded, bordered box of a text field, without children: exactly `height` high when given,
// otherwise at least 36. Focused, it has an accent border and a flat 3-point accent ring.
gui::Div input_frame(const gui::Entity<input::TextInput>& field, std::optional<float> height,
                     gui::Window& window, gui::App& app);
// The frame holding the field itself, which fills it and never widens it.
gui::Div input_box(const gui::Entity<input::TextInput>& field, std::optional<float> height,
                   gui::Window& window, gui::App& app);
// Caption, box and, when given, a hint under it.
gui::Div labeled_field(std::string caption, std::optional<std::string> hint,
                       const gui::Entity<input::TextInput>& field, gui::Window& window, gui::App& app);
// The text in "Menlo" (DejaVu Sans Mono where that is missing) beside a "Copia" button that puts exactly the
// text on the clipboard, as plain text.
gui::Div code_block(gui::ElementId id, std::shared_ptr<const std::string> text, gui::Window& window,
                    gui::App& app);
inline gui::Div code_block(gui::ElementId id, std::string text, gui::Window& window, gui::App& app) {
  return code_block(std::move(id), std::make_shared<const std::string>(std::move(text)), window, app);
}
// "cmd-shift-r" as "⌘⇧R": the command, shift and option modifiers as symbols, the rest upper-cased.
std::string shortcut_label(std::string_view keys);

// Maps the monospaced family the builders and the document painter name onto one this system has (on
// Linux, DejaVu Sans Mono). Called where the application installs its fonts; repeating it is harmless.
void install_font_substitutions();

using ToggleHandler = std::function<void(bool, gui::Window&, gui::App&)>;

// A switch showing `on`; a click calls the handler once with the negation and goes no further. It keeps no
// value: the caller stores the new one and renders again. The knob slides whenever the value changes, in
// still mode too. Reads the installed theme.
gui::Div toggle(std::string id, bool on, ToggleHandler handler, gui::App& app);

}  // namespace corvenzo::ui::field
