#pragma once
// The settings page: one content of the main window, drawn for the selection Settings with a section. This
// is its frame (the page, the header with its action, the section's body), the direct save of the
// preferences that the instructions field uses, the language hook, and the agent activity read once per
// data revision.
//
//   auto page = settings::render(app, SettingsSection::Reading, window, cx);  // id "settings-Reading"

#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/settings/state.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings {

using Cx = app::MailApp::Cx;

// The content width of every settings page and the gap between its blocks.
inline constexpr float kPageWidth = 824;
inline constexpr float kPageGap = 32;

// The page of `section`: the header (title, description, and the Accounts and Labels sections' buttons),
// then the section's body. Fills the text inputs from the preferences on the window's first settings render.
gui::AnyElement render(app::MailApp& app, app::SettingsSection section, gui::Window& window, Cx& cx);

// The blocks of `section`'s page below its header; empty while the page is not built.
std::vector<gui::AnyElement> section_body(app::MailApp& app, app::SettingsSection section,
                                          gui::Window& window, Cx& cx);

// Writes the preferences as they stand (an error toast when that fails; memory keeps the value) and
// redraws. Neither re-installs the theme nor reloads, unlike MailApp::update_prefs.
void save_prefs(app::MailApp& app, Cx& cx);

// The instructions field's placeholder in the new language; its text stays.
void on_language_changed(app::MailApp& app, Cx& cx);

// The newest agent activity, read from the archive at most once per data revision; a failed read shows as
// none until the next reload.
std::vector<mail_core::models::AgentAuditEntry> audit_log(app::MailApp& app);

}  // namespace corvenzo::views::settings
