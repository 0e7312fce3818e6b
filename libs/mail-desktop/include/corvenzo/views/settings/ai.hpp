#pragma once
// Agent access and the Assistants page: every change of the access policy goes through one save path (on
// the UI thread in the demo, otherwise on a background thread with the card locked meanwhile); the page
// shows the assistant applications' link status, the access card, the permissions, the visible accounts,
// the terminal commands and the access log.
//
//   ai::set_policy(app, ai::PolicyChange::for_minutes(15), cx);   // "15 minuti"
//   ai::toggle_account(app, account_id, cx);                       // an account chip

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/settings/access.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::ai {

// The loaded policy with `change` made, saved whole. Dropped while a save runs.
void set_policy(app::MailApp& app, const PolicyChange& change, app::MailApp::Cx& cx);
// The switches' instances (the labels page's agent switch uses the labels one).
void allow_drafts(app::MailApp& app, bool allow, app::MailApp::Cx& cx);
void allow_tasks(app::MailApp& app, bool allow, app::MailApp::Cx& cx);
void allow_labels(app::MailApp& app, bool allow, app::MailApp::Cx& cx);
// The account added to or taken out of the visible set, saved; dropped while a save runs.
void toggle_account(app::MailApp& app, std::string_view account_id, app::MailApp::Cx& cx);

// A badge of the rules as drawn: the text translated, with `time` for its "%@".
gui::Div badge_element(const Badge& badge, const std::optional<std::string>& time, gui::App& cx);

// The access card with its status badge and the five preset buttons (also on the agents page).
gui::AnyElement access_card(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

// The Assistants page's blocks; the first display starts a check.
std::vector<gui::AnyElement> assistants(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);
// One assistant application's row: logo, name and badge, description, error and notice, buttons.
gui::AnyElement app_row(app::MailApp& app, size_t index, gui::Window& window, app::MailApp::Cx& cx);
// Reads both applications' configuration in the background (the demo touches no file); none while busy.
void refresh_connectors(app::MailApp& app, app::MailApp::Cx& cx);
// Links or updates (`link`) or unlinks the application in the background, then checks again; none in the
// demo or while busy.
void configure_connector(app::MailApp& app, size_t index, bool link, app::MailApp::Cx& cx);

}  // namespace corvenzo::views::settings::ai
