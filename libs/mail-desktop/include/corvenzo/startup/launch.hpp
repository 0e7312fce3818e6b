#pragma once
// The start callback: icon, globals and menus, then the main window with MailApp as its root, its
// close handler, the mailto handler, the application actions and the demo options around its opening.

#include <functional>
#include <optional>

#include "corvenzo/startup/demo_start.hpp"
#include "corvenzo/startup/prepare.hpp"
#include "gui/application.hpp"

namespace corvenzo::startup {

// Registers the embedded fonts with Qt and maps the monospaced family to one this system has; once the
// application exists and before the main window opens (the start registers them while its archive is still
// being made).
void load_fonts();

// Shapes a sample in each text style the opening views draw with, one style at a time, until `stop` says
// so: Qt then has those styles' font engines, the glyph metrics of common letters and the shaper's plans
// when the first frame lays its texts out. Meant for the time the start waits for its archive anyway; what
// is left undone is done by the first frame, as without it. After load_fonts.
void warm_text_styles(const std::function<bool()>& stop);

// Takes the prepared archive over; `prepared.store` is left empty.
gui::Window& open_main_window(gui::Application& cx, Prepared& prepared,
                              const std::optional<DemoSummary>& summary);

}  // namespace corvenzo::startup
