#pragma once
// What the other settings pages need of the agent access settings: the setter behind the labels page's
// "Gestire le etichette" switch.

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::views::settings::ai {

// Stores the loaded agent access policy again with `allow_labels` changed and every other field as it was
// (the setting "agent.policy", which the tool server reads), then reloads; an error toast when the store
// fails.
void set_policy(app::MailApp& app, bool allow_labels, app::MailApp::Cx& cx);

}  // namespace corvenzo::views::settings::ai
