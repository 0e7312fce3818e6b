#pragma once
// What the account sheets and the Accounts settings page draw: the sheet frame that picks the open account
// sheet's body and width, the add-account sheet (provider picker, then the form), the small pieces every
// account sheet uses, and the Accounts page with its rows and its "Aggiungi casella" buttons.
//
//   auto content = accounts::render_sheet(app, *app.sheet, window, cx);  // body and width for the frame
//   page.child(accounts::accounts_settings(app, window, cx));

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/accounts/state.hpp"
#include "corvenzo/views/sheets.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::accounts {

inline constexpr float kAddSheetWidth = 600;
inline constexpr float kEditSheetWidth = 480;
inline constexpr float kSignatureSheetWidth = 980;
inline constexpr float kMissingAccountWidth = 420;
inline constexpr float kMaxBodyHeight = 640;

// The height the add and signature bodies fill: 0.9 of the window less the card's border, at most 640.
float body_height(float window_height);

// The open account sheet's body in the key context "Sheet" (Tab and Shift-Tab walk its fields), with the
// width the frame gives the card.
SheetContent render_sheet(app::MailApp& app, const app::Sheet& sheet, gui::Window& window, Cx& cx);

// The add-account sheet: the provider picker while no provider is chosen, the account form after; exactly
// `height` high, its middle part scrolling.
gui::AnyElement add_sheet(app::MailApp& app, float height, gui::Window& window, Cx& cx);

// The edit-account sheet's body for a loaded account.
gui::AnyElement edit_sheet(app::MailApp& app, const mail_core::models::Account& account, gui::Window& window,
                           Cx& cx);
// Saves the edit sheet's names, icon site, colour and, when one was typed, the new password; no connection is
// tested. The saved copy takes the loaded account's place at once.
void save_edit(app::MailApp& app, const std::string& account_id, Cx& cx);

// Which colour a swatch click sets.
enum class ColorTarget { add = 0, edit = 1, signature_accent = 2 };

gui::Div sheet_title(std::string text);
gui::Div strong(std::string text, gui::Hsla color);
gui::Div callout(std::string text, gui::Hsla color);
gui::Div error_label(std::string text, unsigned lines, float text_size, gui::App& cx);
// The label and one swatch per palette entry; the current colour (in any letter case) carries a ring.
gui::Div color_picker(std::string label, ColorTarget target, std::span<const std::string_view> palette,
                      std::string_view current, gui::WeakEntity<app::MailApp> app, gui::App& cx);
// What the edit and signature sheets show for an account that is no longer loaded.
gui::Div missing_account(gui::App& cx);

// The body of the Accounts settings section.
gui::AnyElement accounts_settings(app::MailApp& app, gui::Window& window, Cx& cx);
// The "Aggiungi casella" button of the section's header.
gui::AnyElement accounts_header_action(gui::Window& window, Cx& cx);
// A button without icon that opens the add sheet, with the given element id.
gui::AnyElement add_account_button(std::string id, gui::Window& window, Cx& cx);

// The provider's label on the page and in the picker (a source text; "WEB.DE" is the brand as written).
std::string_view provider_label(MailProvider provider);
// The third line of an account's row: "Sincronizzazione in corso…" while any synchronisation runs, else the
// stored error, else when it was last updated, else that it waits for its first synchronisation.
std::string account_state_text(const app::MailApp& app, const mail_core::models::Account& account,
                               const gui::App& cx);
// The label of the effective signature's kind; "HTML" is not translated.
std::string signature_kind_label(const mail_core::models::Account& account, const gui::App& cx);

}  // namespace corvenzo::views::accounts
