#pragma once
// The install button and the quit hook, on the UI layer: staging (or the demo's simulation) runs on a
// thread of its own while a waiting task redraws, and its outcome lands in MailApp's UpdateState.
//
//   button(updater::action_label(app, cx.app)).on_click([](MailApp& m, auto& c) { updater::install(m, c); });
//   updater::quit_subscription(app, cx);   // once, when MailApp is created

#include <chrono>
#include <string>

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::updater {

inline constexpr std::chrono::milliseconds kStagingRedraw{120};

// By the state of the installation: nothing while downloading; with an update ready, the install script
// and the application's quit (in the demo only a toast); idle with an offer, the staging, or the release's
// page (the web site when it names none) when there is no package or the program stands in no bundle.
void install(app::MailApp& app, app::MailApp::Cx& cx);

// "Installa", "Scaricamento… 42%", "Verifica…" once every byte has arrived, "Riavvia ora".
std::string action_label(const app::MailApp& app, gui::App& cx);

// When the application quits outside the demo, an update that is ready is installed without reopening.
void quit_subscription(app::MailApp& app, app::MailApp::Cx& cx);

}  // namespace corvenzo::updater
