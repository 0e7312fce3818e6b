#pragma once
// The settings pages about the product itself. The updates page reads the update state of MailApp and
// starts the check and the installation; the support page prepares a message to the support address and
// shows the diagnostics. Neither keeps state of its own beyond the settings state's copied mark and icon
// flag.
//
//   auto body = product::updates(app, window, cx);   // the version card, "Opzioni", the footnote

#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::product {

// Exactly three elements: the version card (with the status block by precedence: a release, an error, no
// feed, a last check), the group "Opzioni" and the footnote.
std::vector<gui::AnyElement> updates(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

// Exactly five elements: the help card, "Contatti", "Informazioni per la diagnosi", "Dati sul Mac" and the
// footer.
std::vector<gui::AnyElement> support(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

// What a clicked mail link to the support address with this subject and body would prefill.
views::composer::ComposeRequest support_request(const std::string& subject, const std::string& body);

// A composer window to the support address with the subject and the body when an account exists (as a
// clicked mail link would open it); otherwise the mail link, handed to the system.
void write_to_support(app::MailApp& app, const std::string& subject, const std::string& body,
                      app::MailApp::Cx& cx);

// The running system as "diag-os" shows it: os-release's PRETTY_NAME on Linux, else the kernel's name and
// release; empty when unknown.
std::string system_version();

}  // namespace corvenzo::views::settings::product
