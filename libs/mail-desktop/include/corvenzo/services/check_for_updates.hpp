#pragma once
// The update check and its daily schedule, on the UI layer: the fetch runs on a thread of its own
// (services::blocking) and its outcome lands in MailApp's UpdateState on the main thread.
//
//   services::check_for_updates(app, /*manual=*/true, cx);   // the menu's "Controlla aggiornamenti…"
//   updater::start(app, cx);                                 // once, when MailApp is created

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/services/updates.hpp"

namespace corvenzo::services {

// Without a feed a manual check says so and an automatic one does nothing; in demo mode and while a check
// runs nothing happens. Otherwise the check runs and its outcome replaces the offer (success) or, for a
// manual check, fills the message (failure); the end time is noted either way.
void check_for_updates(app::MailApp& app, bool manual, app::MailApp::Cx& cx);

// A failure as the update messages show it: each message of the chain in the interface language, joined by
// ": ".
std::string shown_detail(gui::App& cx, const base::Error& error);

}  // namespace corvenzo::services

namespace corvenzo::updater {

inline constexpr std::chrono::seconds kFirstTick{8};
inline constexpr std::chrono::seconds kTickPeriod{86'400};

// The automatic schedule: 8 s after start, then every 86,400 s, an automatic check when updatesAutomatic
// is on and no update is ready to install. None in demo mode, with CORVENZO_OFFLINE=1, or without a feed;
// it ends when MailApp goes.
void start(app::MailApp& app, app::MailApp::Cx& cx);

}  // namespace corvenzo::updater
