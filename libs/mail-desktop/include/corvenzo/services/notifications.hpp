#pragma once
// New-mail notifications, the notification permission and the launcher (dock) badge. Every notification
// goes through the UI layer's system notification; the permission is what the platform last said: on
// macOS the notification centre's authorisation, on Linux whether a notification server is there or can be
// started (there is no prompt, so a request only reads it again).
//
//   services::notify_new_mail(app, arrivals, cx);   // one notification for a burst of new messages
//   services::set_badge(unread, cx);                // the count on the launcher icon, 0 removes it

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/services.hpp"
#include "mail_core/models/message.hpp"

namespace gui {
class App;
}
namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::services {

// The desktop file's name: the desktop finds the program's name and icon under it, and links its
// notifications and launcher count to it.
inline constexpr const char* kDesktopEntry = "it.belvanti.corvenzo";
// Whom notifications and the launcher count name: "Corvenzo", with the desktop entry as entry and icon.
gui::ApplicationIdentity application_identity();

enum class NotificationPermission { Undetermined, Allowed, Denied };

// The last known permission: 255 not read yet, 0 not determined, 1 allowed, 2 denied. Written from the
// platform's answer, read on the main thread; nothing else depends on it.
extern std::atomic<uint8_t> PERMISSION;
// When a re-read of the permission last started, in milliseconds since the Unix epoch; main thread only.
extern std::atomic<int64_t> LAST_QUERY;
// Notifications posted so far; the value before each post is part of its identifier.
extern std::atomic<uint64_t> COUNTER;

// The clock of the permission's re-reads and of the identifiers, in milliseconds since the Unix epoch:
// the system's, or a test's.
using MillisecondClock = std::function<int64_t()>;
void set_millisecond_clock(MillisecondClock clock);

// One notification for the messages just arrived, in their order: none when notifications are off, in demo
// mode, when all of them belong to muted accounts, or when the permission is known to be denied; the beep
// follows a posted one when notifySound is on.
void notify_new_mail(const app::MailApp& app, const std::vector<mail_core::models::MailMessage>& messages,
                     gui::App& cx);
// Posts one notification with the identifier "new-mail-<ms>-<counter>".
void show_notification(std::string title, std::string body, gui::App& cx);
void send_test_notification(gui::App& cx);
// The last known permission, after starting a re-read when the last one began more than 2,000 ms ago.
NotificationPermission notification_permission(gui::App& cx);
// Asks for the permission, then re-reads it every 500 ms, at most 120 times, until it changes; then redraws.
void request_notification_permission(gui::App& cx);
// The count on the launcher icon: none for 0, the number up to 999, "999+" above.
void set_badge(uint64_t count, gui::App& cx);
std::optional<std::string> badge_label(uint64_t count);

// The platform's side of the above; on Linux through the UI layer's services.
namespace mac {
bool in_bundle();
void refresh_authorization(gui::App& cx);
void request_authorization(gui::App& cx);
void set_badge(std::optional<std::string> label, gui::App& cx);
}  // namespace mac

}  // namespace corvenzo::services
