#pragma once
// The main window's layout constants and the callbacks views attach to their elements.

#include <cstdint>
#include <functional>

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::app {

inline constexpr float kSidebarMinWidth = 220, kSidebarMaxWidth = 360;
inline constexpr float kDragStripHeight = 36, kSidebarDragStripHeight = 40;
// Where macOS has its window buttons; elsewhere the menu button sits there.
inline constexpr gui::Point kWindowButtons{20, 20};
float sidebar_width(float preference);

// The page fade's key: list pages share one, so moving between them does not replay it.
std::string page_motion_key(const Selection& selection);

// Callbacks for clicks, each an update of MailApp that does nothing once it is gone.
std::function<void(gui::App&)> select_callback(gui::WeakEntity<MailApp> app, Selection selection);
// Opens the sheet through the one open handler (prepare, store, redraw).
std::function<void(const gui::ClickEvent&, gui::Window&, gui::App&)> open_sheet_callback(
    gui::WeakEntity<MailApp> app, Sheet sheet);
std::function<void(gui::App&)> close_toast_callback(gui::WeakEntity<MailApp> app, uint64_t toast_id);

}  // namespace corvenzo::app
