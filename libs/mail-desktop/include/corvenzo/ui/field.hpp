#pragma once
// Form controls of the toolkit: the on/off switch.

#include <functional>
#include <string>

#include "gui/animation.hpp"
#include "gui/elements.hpp"

namespace corvenzo::ui::field {

using ToggleHandler = std::function<void(bool, gui::Window&, gui::App&)>;

// A switch showing `on`; a click calls the handler once with the negation and goes no further. It keeps no
// value: the caller stores the new one and renders again. The knob slides whenever the value changes, in
// still mode too. Reads the installed theme.
gui::Div toggle(std::string id, bool on, ToggleHandler handler, gui::App& app);

}  // namespace corvenzo::ui::field
