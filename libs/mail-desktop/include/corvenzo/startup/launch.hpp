#pragma once
// The start callback's window: the theme installed, MailApp created as the window's root, and the demo
// options applied while the window is built and once it is open. Until the main window's views exist the
// root draws the theme's background only.

#include <optional>

#include "corvenzo/startup/demo_start.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "gui/application.hpp"

namespace corvenzo::startup {

// Takes the prepared archive over; `prepared.store` is left empty.
gui::Window& open_main_window(gui::Application& cx, Prepared& prepared,
                              const std::optional<DemoSummary>& summary);

}  // namespace corvenzo::startup
