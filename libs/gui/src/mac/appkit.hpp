#pragma once
// What the Qt side of the layer asks of AppKit on macOS. Implemented by the .mm files beside this header,
// which are compiled only there; the callers reach them under `#ifdef __APPLE__`.
//
// Qt may run on another platform plugin on a Mac too (offscreen, for the tests): then there is no AppKit
// window, menu bar or status bar behind the Qt objects, and everything here does nothing.

class QWindow;

namespace gui {

class App;
struct WindowOptions;

namespace mac {

// Qt draws through its Cocoa platform, so its windows are AppKit windows.
bool appkit_available();

void hide_application();
void hide_other_applications();
void unhide_all_applications();
void activate_application(bool ignoring_other_apps);

// The menu bar as the presenter of the application's menus, the dock click as the reopen request, and
// the system's quit request (the dock menu, logging out) as the application's quit. Called once the
// application has finished launching: AppKit and Qt install their own handlers while it launches.
void install_application_hooks(App& app);
// When the application object goes: nothing reaches it afterwards.
void remove_application_hooks();

// The title bar the options ask for; before the window is first shown. Sets the window's geometry again,
// since the content then covers the title bar too.
void style_window(QWindow& window, const WindowOptions& options);
// Puts the window buttons back where the options place them: AppKit lays its title bar out again on a
// resize, a title change, leaving full screen and other occasions.
void place_window_buttons(QWindow& window, const WindowOptions& options);
// A window that was ordered out (hidden without Qt knowing) comes back on screen.
void order_front(QWindow& window);
// What a floating panel or a window shown without activating asks of AppKit beyond Qt's flags: staying up
// while the application is inactive, above other windows on every space, and leaving the key focus alone.
// Before the window is first shown.
void style_panel(QWindow& window, const WindowOptions& options);

}  // namespace mac
}  // namespace gui
