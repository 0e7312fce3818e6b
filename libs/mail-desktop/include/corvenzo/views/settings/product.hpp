#pragma once
// The settings pages about the product itself. The updates page reads the update state of MailApp and
// starts the check and the installation; it keeps no state of its own.
//
//   auto body = product::updates(app, window, cx);   // the version card, "Opzioni", the footnote

#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::product {

// Exactly three elements: the version card (with the status block by precedence: a release, an error, no
// feed, a last check), the group "Opzioni" and the footnote.
std::vector<gui::AnyElement> updates(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

}  // namespace corvenzo::views::settings::product
