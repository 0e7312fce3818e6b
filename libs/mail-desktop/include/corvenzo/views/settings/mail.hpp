#pragma once
// The settings pages of reading and writing mail: pure forms over the preferences, every control drawn from
// a copy taken at the start of the render and every choice written through MailApp::update_prefs with a
// setter for its own keys.
//
//   auto blocks = mail::reading(app, window, cx);  // "Messaggi", "Elenco messaggi", "Da rispondere"

#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/settings/menu.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::mail {

using Cx = app::MailApp::Cx;

// The zoom step a stored message zoom shows as: the nearest, a tie keeping the smaller.
size_t zoom_index(float factor);

// The menus' choices in their order, labels translated.
components::MenuOptions<int32_t> mark_read_options(const gui::App& cx);
components::MenuOptions<mail_platform::RemoteImages> remote_image_options(const gui::App& cx);
components::MenuOptions<size_t> zoom_options(const gui::App& cx);
components::MenuOptions<uint8_t> preview_line_options(const gui::App& cx);
components::MenuOptions<uint32_t> awaiting_day_options(const gui::App& cx);
components::MenuOptions<uint32_t> undo_send_options(const gui::App& cx);
// The empty text for "La prima casella", then each account's id and name in list order.
components::MenuOptions<std::string> send_from_options(
    const std::vector<mail_core::models::Account>& accounts, const gui::App& cx);

// "Messaggi", "Elenco messaggi", "Da rispondere".
std::vector<gui::AnyElement> reading(app::MailApp& app, gui::Window& window, Cx& cx);
// "Nuovi messaggi" ("Invia da" only with two accounts or more), "Prima dell'invio", "Collegati".
std::vector<gui::AnyElement> composing(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::settings::mail
