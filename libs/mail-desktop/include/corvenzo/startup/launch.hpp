#pragma once
// The start callback: icon, globals and menus, then the main window with MailApp as its root, its
// close handler, the mailto handler, the application actions and the demo options around its opening.

#include <optional>

#include "corvenzo/startup/demo_start.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "gui/application.hpp"

namespace corvenzo::startup {

// Registers the embedded fonts with Qt and maps the monospaced family to one this system has; once the
// application exists and before the main window opens (the start registers them while its archive is still
// being made).
void load_fonts();

// Takes the prepared archive over; `prepared.store` is left empty.
gui::Window& open_main_window(gui::Application& cx, Prepared& prepared,
                              const std::optional<DemoSummary>& summary);

}  // namespace corvenzo::startup
