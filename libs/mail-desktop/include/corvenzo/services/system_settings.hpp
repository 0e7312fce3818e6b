#pragma once
// The system settings at the notifications pane, for a user who blocked our notifications there: on macOS
// the pane's address through open-URL; on Linux the desktop's own settings program at that pane when one
// is installed, started detached, else nothing.
//
//   services::open_notification_settings(cx);  // false when nothing could be opened

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class App;
}

namespace corvenzo::services {

// The pane's address on macOS.
inline constexpr const char* kNotificationSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.notifications";

// Starts a program (argv[0] a name looked up in PATH) without waiting for it and without keeping it as a
// child; false when it could not start. Tests put their own in place; an empty one restores the system's.
using ProgramLauncher = std::function<bool(const std::vector<std::string>& argv)>;
void set_program_launcher(ProgramLauncher launcher);

// The first of the desktops' settings programs at their notifications pane that `installed` finds (GNOME's,
// then KDE's); none when neither is.
std::optional<std::vector<std::string>> notification_settings_command(
    const std::function<bool(const std::string& program)>& installed);

// Opens the system settings at the notifications pane; false when nothing was opened.
bool open_notification_settings(gui::App& cx);

}  // namespace corvenzo::services
