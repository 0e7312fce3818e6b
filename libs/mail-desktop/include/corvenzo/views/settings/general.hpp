#pragma once
// The settings pages of the application itself: General (language, start, synchronisation, shortcuts),
// Appearance (theme cards, accent swatches, a preview of sample widgets) and Notifications (the system
// permission card and the switches of new mail, sign-in codes, accounts and the dock badge). Each page is
// drawn from a copy of the preferences and writes every change through MailApp::update_prefs.
//
//   auto blocks = general::appearance(app, window, cx);  // "Tema", "Colore principale", "Anteprima"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::general {

using Cx = app::MailApp::Cx;
namespace mp = mail_platform;

// ---- General

// The interface languages in menu order: the stored code and the name, shown as written in every language
// but the first, which is a source text.
struct LanguageChoice {
  std::string_view code;
  std::string_view name;
};
inline constexpr std::array<LanguageChoice, 10> kLanguages = {{
    {"system", i18n::source("Come il sistema")},
    {"it", "Italiano"},
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"pt-BR", "Português (Brasil)"},
    {"nl", "Nederlands"},
    {"ja", "日本語"},
    {"zh-Hans", "简体中文"},
}};

// The shortcut list: the label (a source text) and the keys as written.
struct Shortcut {
  std::string_view label;
  std::string_view keys;
};
inline constexpr std::array<Shortcut, 11> kShortcuts = {{
    {i18n::source("Nuovo messaggio"), "⌘N"},
    {i18n::source("Cerca nella posta"), "⌘K"},
    {i18n::source("Sincronizza ora"), "⇧⌘R"},
    {i18n::source("Home"), "⌘0"},
    {i18n::source("In arrivo (tutte le caselle)"), "⌘1"},
    {i18n::source("Da rispondere"), "⌘2"},
    {i18n::source("Inviata"), "⌘3"},
    {i18n::source("Rispondi al messaggio aperto"), "⌘R"},
    {i18n::source("Messaggio precedente o successivo"), "↑ ↓"},
    {i18n::source("Invia il messaggio"), "⌘↩"},
    {i18n::source("Impostazioni"), "⌘,"},
}};

// The switch "pref-launch-at-login": outside demo mode the system's login item first; a refusal keeps the
// preference and shows its message under "Avvio", a success (and any change in demo mode) clears it and
// stores the new state.
void change_launch_at_login(app::MailApp& app, bool on, Cx& cx);
inline constexpr components::SwitchBinding kLaunchAtLogin{"pref-launch-at-login", &change_launch_at_login};

// The language menu's choices: "Come il sistema" translated, the names as written.
std::vector<std::pair<std::string, std::string>> language_options(const gui::App& cx);
std::vector<std::pair<uint32_t, std::string>> sync_minute_options(const gui::App& cx);
// "Ultimo aggiornamento …" with the relative time of the latest synchronisation of the accounts and of the
// application, else "Mai sincronizzato".
std::string last_sync_text(const app::MailApp& app, const gui::App& cx);

// "Lingua", "Avvio", "Sincronizzazione", "Scorciatoie da tastiera".
std::vector<gui::AnyElement> general(app::MailApp& app, gui::Window& window, Cx& cx);

// ---- Appearance

struct AppearanceChoice {
  mp::Appearance value;
  std::string_view label;  // a source text; also the element id after "theme-", untranslated
};
inline constexpr std::array<AppearanceChoice, 3> kAppearances = {{
    {mp::Appearance::system, i18n::source("Sistema")},
    {mp::Appearance::light, i18n::source("Chiaro")},
    {mp::Appearance::dark, i18n::source("Scuro")},
}};
struct AccentChoice {
  mp::Accent value;
  std::string_view label;  // a source text; also the element id after "accent-", untranslated
};
inline constexpr std::array<AccentChoice, 6> kAccents = {{
    {mp::Accent::blue, i18n::source("Azzurro")},
    {mp::Accent::indigo, i18n::source("Indaco")},
    {mp::Accent::violet, i18n::source("Viola")},
    {mp::Accent::teal, i18n::source("Verde acqua")},
    {mp::Accent::orange, i18n::source("Arancio")},
    {mp::Accent::graphite, i18n::source("Grafite")},
}};

// The theme card's picture and one miniature window of it; the preview frame is this high.
inline constexpr float kPreviewHeight = 104;
// The miniatures' corners inside the frame.
inline constexpr float kMockRadius = 15;

// "Tema", "Colore principale", "Anteprima".
std::vector<gui::AnyElement> appearance(app::MailApp& app, gui::Window& window, Cx& cx);
// One miniature filling the card, or for system the light one left and the dark one right.
gui::Div theme_preview(mp::Appearance appearance, mp::Accent accent);
// A tiny main window in fixed neutral colours for the mode, its button in the accent of that mode.
gui::Div theme_mock(bool dark, mp::Accent accent);

// ---- Notifications

// The permission card, "Nuova posta", "Codici e link di accesso", "Caselle" with two accounts or more,
// "Dock".
std::vector<gui::AnyElement> notifications(app::MailApp& app, gui::Window& window, Cx& cx);
// The card "notify-permission" for a permission that is not allowed: the denied one opens the system
// settings, the other asks for the permission. None when allowed.
std::optional<gui::AnyElement> permission_notice(services::NotificationPermission permission,
                                                 gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::settings::general
