#pragma once
// The status item (a tray icon on Linux, a status-bar item on macOS) with its menu, and hiding a window
// without closing it.

#include <vector>

#include "corvenzo/menubar/menu_command.hpp"
#include "gui/window.hpp"

namespace corvenzo::menubar {

// Whether a status item is shown: only then can a hidden window be brought back from it.
struct StatusArea {
  bool shown = false;
};
bool status_item_shown(gui::App& cx);

namespace mac {

// Creates the item if needed and replaces its icon ("envelope.badge" with the badge, else "envelope") and
// its menu; later clicks send their command through `sender`. Main thread only; elsewhere it does nothing.
void show(const std::vector<MenuEntry>& entries, bool badge, MenuSender sender, gui::App& cx);
// Removes the item, if any; the next show makes a new one.
void hide(gui::App& cx);
// Hides the window without closing it.
void hide_window(gui::Window& window);

}  // namespace mac
}  // namespace corvenzo::menubar

namespace gui::widgets {
class StatusItem;
}
namespace corvenzo::menubar {
// The live tray item, or null while hidden (always null on macOS, whose item is the status bar's).
gui::widgets::StatusItem* live_status_item();
}  // namespace corvenzo::menubar
