#pragma once
// The changelog sheet's content: what changed in each shipped version, read from the embedded changelog at
// every draw, and, when the update check found a newer release, a card that installs it.
//
//   case Changelog: return SheetContent{changelog::render(app, window, cx), kChangelogWidth};

#include "corvenzo/app/mail_app.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::changelog {

gui::AnyElement render(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

}  // namespace corvenzo::views::changelog
