#pragma once
// The widgets every settings page is built from: rows, groups of rows in a card, small texts (group title,
// footnote, numbered steps, status line, bold-marked text), a wrapper that disables a control, and the
// switches that write a preference or a setting when clicked. Each call builds a fresh element for this
// frame and keeps nothing; handlers hold MailApp weakly and do nothing once it is gone.
//
// Texts: a source text handed as std::string_view is translated here; a std::string is shown as given.
//
//   group(title, std::nullopt,
//         {into_any(toggle_row(toggles::kMenuBarIcon, std::nullopt, "menubar.rectangle", on, false, cx))},
//         cx);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::settings::components {

using Cx = app::MailApp::Cx;
using SharedText = std::shared_ptr<const std::string>;

// A row is at least this high with a description, and this high without.
inline constexpr float kRowHeightWithDescription = 56;
inline constexpr float kRowHeight = 46;
inline constexpr float kDisabledOpacity = 0.45f;

// ---- Rows and groups

// Icon tile, title with its optional description, and the trailing control at the right end.
gui::Div row(std::string title, std::optional<std::string> description, std::optional<std::string_view> icon,
             std::optional<gui::AnyElement> trailing, Cx& cx);
// The same with any element (an account icon) in the icon tile's place.
gui::Div row_with_leading(std::optional<gui::AnyElement> leading, std::string title,
                          std::optional<std::string> description, std::optional<gui::AnyElement> trailing,
                          Cx& cx);
// Rows stacked in a rounded card with inset dividers between them, under an optional title and over an
// optional footnote.
gui::Div group(std::optional<std::string> title, std::optional<std::string> footnote,
               std::vector<gui::AnyElement> rows, Cx& cx);
// One body in the card, no dividers; the title is required.
gui::Div group_block(std::string title, std::optional<std::string> footnote, gui::AnyElement body, Cx& cx);
gui::Div group_title(std::string title, Cx& cx);

// ---- Texts

gui::Div footnote(std::string_view icon, std::string text, Cx& cx);
// Numbered from 1; a done step shows a check mark instead of its number. Texts may carry "**" bold marks.
gui::Div steps(std::vector<std::pair<std::string, bool>> items, Cx& cx);
// Icon and wrapping text, all in `colour`.
gui::Div status_line(std::string_view icon, std::string text, gui::Hsla colour);
gui::Div status_line(std::string_view icon, const SharedText& text, gui::Hsla colour);
// The text without its "**" markers, the marked spans at weight 560, in the surrounding text style.
gui::AnyElement markdown_bold(std::string_view text);

// ---- Disabled controls

// Disabled: the control at 0.45 opacity under a transparent layer that takes every pointer event, so it
// can be neither clicked nor hovered; the texts around it keep their opacity. Otherwise the control itself.
gui::Div disabled_wrap(gui::Div element, bool disabled);
gui::AnyElement disabled_wrap(gui::AnyElement element, bool disabled);

// ---- Links

// A row that opens another page when clicked: its element id, its title (a source text), its icon, where.
struct LinkRow {
  std::string_view id;
  std::string_view title;
  std::string_view icon;
  app::Selection (*destination)();
};
namespace links {
inline constexpr LinkRow kAiLinkStyle{"ai-link-style", i18n::source("Stile di scrittura"), "text.quote",
                                      [] { return app::Selection{app::Selection::Style{}}; }};
inline constexpr LinkRow kLinkSignatures{
    "link-signatures", i18n::source("Firme"), "signature",
    [] { return app::Selection{app::Selection::Settings{app::SettingsSection::Signatures}}; }};
inline constexpr LinkRow kLinkStyle{"link-style", i18n::source("Stile di scrittura"), "text.quote",
                                    [] { return app::Selection{app::Selection::Style{}}; }};
}  // namespace links
// The row with a chevron, a pointing hand and the hover background; a click selects the destination.
gui::Div link_row(const LinkRow& link, std::optional<std::string_view> description, Cx& cx);

// ---- Switches

// A switch whose click does something beyond one preference (a system login item, the agent policy): its
// element id and what a click does with the new state, inside an update of MailApp.
struct SwitchBinding {
  std::string_view id;
  void (*action)(app::MailApp& app, bool on, Cx& cx);
};
gui::Div switch_(const SwitchBinding& binding, bool on, bool disabled, Cx& cx);

// A switch row bound to one preference: its element id, its title (a source text) and the field.
struct PrefToggle {
  std::string_view id;
  std::string_view title;
  bool mail_platform::Preferences::*field;
};
namespace toggles {
using P = mail_platform::Preferences;
inline constexpr PrefToggle kMenuBarIcon{"pref-menu-bar-icon", i18n::source("Icona nella barra dei menu"),
                                         &P::menuBarIcon};
inline constexpr PrefToggle kNotifyNewMail{
    "notify-new-mail", i18n::source("Avvisami quando arriva un messaggio"), &P::notificationsEnabled};
inline constexpr PrefToggle kNotifySound{"notify-sound", i18n::source("Suono"), &P::notifySound};
inline constexpr PrefToggle kNotifyPreview{"notify-preview", i18n::source("Mostra mittente e oggetto"),
                                           &P::notifyPreview};
inline constexpr PrefToggle kNotifyAccessBanner{
    "notify-access-banner", i18n::source("Mostra codici di verifica e link di accesso"), &P::accessBanner};
inline constexpr PrefToggle kNotifyDockBadge{"notify-dock-badge",
                                             i18n::source("Numero di non lette sull'icona"), &P::dockBadge};
inline constexpr PrefToggle kSenderIcons{"pref-sender-icons", i18n::source("Icone dei mittenti"),
                                         &P::showSenderIcons};
inline constexpr PrefToggle kCheckSubject{"pref-check-subject", i18n::source("Avvisa se manca l'oggetto"),
                                          &P::checkSubject};
inline constexpr PrefToggle kCheckAttachments{
    "pref-check-attachments", i18n::source("Avvisa se manca l'allegato"), &P::checkAttachments};
inline constexpr PrefToggle kQuoteOriginal{
    "pref-quote-original", i18n::source("Cita il messaggio originale nelle risposte"), &P::quoteOriginal};
inline constexpr PrefToggle kAiEnabled{"ai-enabled", i18n::source("Usa le funzioni AI"), &P::aiEnabled};
inline constexpr PrefToggle kAiSummaries{"ai-summaries", i18n::source("Riassunti"), &P::aiSummaries};
inline constexpr PrefToggle kAiUseStyle{"ai-use-style", i18n::source("Imita il mio stile"), &P::aiUseStyle};
inline constexpr PrefToggle kUpdateAuto{"update-auto", i18n::source("Controlla automaticamente"),
                                        &P::updatesAutomatic};
inline constexpr PrefToggle kLabelsAuto{"labels-auto", i18n::source("Cataloga la posta nuova"),
                                        &P::labelsAutoCatalogue};
}  // namespace toggles
// The row with the switch as its control; a click stores the new state through MailApp::update_prefs.
// The description is a source text.
gui::Div toggle_row(const PrefToggle& toggle, std::optional<std::string_view> description,
                    std::optional<std::string_view> icon, bool on, bool disabled, Cx& cx);

// A switch that applies `setter(key, new state)` through MailApp::update_prefs (one switch per account).
using KeyedChange = app::PrefChange (*)(std::string key, bool on);
gui::Div pref_switch(std::string_view id, bool on, bool disabled, std::string key, KeyedChange setter,
                     Cx& cx);

}  // namespace corvenzo::views::settings::components
