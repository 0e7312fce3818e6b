#pragma once
// The status item's part of the sign-in alert service, as far as the main window needs it now: the command
// channel, the status item's fixed entries, the commands' handling and bringing the main window back. The
// sign-in codes and links join the entries when their alerts exist.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/menubar/menu_command.hpp"
#include "gui/desktop.hpp"

namespace corvenzo::access {

// The main window, as an application global, for what brings it back.
struct MainWindow {
  gui::WindowHandle window;
};
void set_main_window(gui::App& cx, gui::WindowHandle window);
// The reopen request: shows the main window and brings it to the front.
void show_main_window(gui::App& cx);

// Outside the demo, wires the status item's commands to `menu_command` on the main thread, opens the
// watchers' channel with its notice task and starts the watchers; in every mode shows or hides the status
// item. A second call only refreshes the item.
void start(app::MailApp& app, app::MailApp::Cx& cx);
// One watcher per account of the list: new accounts get a thread, removed ones have theirs stopped.
// Nothing before `start`.
void sync_watchers(app::MailApp& app);
// How long a notice waits before its inbox is refreshed.
inline constexpr std::chrono::milliseconds kNoticeDelay{400};
// The status item lists the alerts of this last stretch of time, newest first.
inline constexpr int64_t kMenuWindowSeconds = 900;
// The entries of the status item's menu: the recent codes and links under their header, then the fixed
// commands.
std::vector<menubar::MenuEntry> menu_entries(const app::MailApp& app, gui::App& cx);
void refresh_menu_bar(app::MailApp& app, gui::App& cx);
void menu_command(app::MailApp& app, const menubar::MenuCommand& command, app::MailApp::Cx& cx);

// Newly arrived messages: each is handed on once per run. The newest four unread ones of the last
// 15 minutes are scanned for sign-in codes and links (their bodies downloaded when missing) and shown as
// alerts, oldest first; the rest go to the new-mail notification.
void process_arrivals(app::MailApp& app, std::vector<mail_core::models::MailMessage> arrivals,
                      app::MailApp::Cx& cx);
// A watcher's notice for an account: synchronises its first inbox in the background, then reloads and
// hands on what arrived. Notices while that account's refresh runs collapse into one refresh after it;
// errors end the refresh silently.
void inbox_changed(app::MailApp& app, const std::string& account_id, app::MailApp::Cx& cx);
// Keeps the alert at the front of the recent ones (at most five, one per message), refreshes the status
// item and shows the alert in the banner window.
void show_alert(app::MailApp& app, AccessAlert alert, app::MailApp::Cx& cx);

// The demo's sample alerts "access-code", "access-link" and "access-both", built at `now`; none for any
// other name.
std::optional<AccessAlert> demo_alert(std::string_view name, base::UtcInstant now);

// Only unread messages younger than this are scanned, at most kScannedArrivals of them.
inline constexpr int64_t kScanWindowSeconds = 900;
inline constexpr size_t kScannedArrivals = 4;

}  // namespace corvenzo::access
