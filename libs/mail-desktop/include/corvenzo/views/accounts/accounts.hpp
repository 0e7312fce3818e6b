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

// The Signatures settings section: one card per loaded account, or the empty state without accounts.
gui::AnyElement signatures_settings(app::MailApp& app, gui::Window& window, Cx& cx);
// One account's card: name, kind badge, the button that opens the sheet, the signature on white paper and,
// unless there is none, the replies switch.
gui::AnyElement signature_card(app::MailApp& app, const mail_core::models::Account& account,
                               gui::Window& window, Cx& cx);
// The signature sheet, exactly `height` high: the header, the kind tabs with their editor beside the live
// preview (the two taking what is left), and the footer with the replies switch, the status line and the
// buttons.
gui::AnyElement signature_sheet(app::MailApp& app, const mail_core::models::Account& account,
                                gui::Window& window, Cx& cx, float height);
// Flips the replies flag of an account's signature: the card changes at once, the save follows.
void set_include_in_replies(app::MailApp& app, const std::string& account_id, bool value, Cx& cx);
// Stores the signature as the sheet holds it, with its plain form as the older signature text.
void save_signature(app::MailApp& app, const std::string& account_id, Cx& cx);
// Back to the edit sheet it was opened from, when that account is still loaded; else closed.
void close_signature(app::MailApp& app, Cx& cx);

// Who started a save, which decides where its outcome is shown.
enum class SaveOrigin { edit_account, signature, replies };
// Writes the account in the background (no new password). A success puts the saved copy in place of the
// loaded account at once, so a save started before the reload lands keeps it; failures show "Modifiche non
// salvate: …" in the starter's sheet while it is open for the account, else as an error toast. Reloads.
void persist_account(app::MailApp& app, std::string progress, mail_core::models::Account account,
                     SaveOrigin origin, Cx& cx);

// A bordered input that scrolls, at least 160 high, with a strip under the text ("<id>-end") whose press
// puts the caret into the input.
gui::Div editor_box(std::string id, const Field& input, bool monospaced, gui::Window& window, gui::App& cx);
// The builder form of the signature sheet.
gui::Div signature_builder(app::MailApp& app, gui::Window& window, Cx& cx);
// "Incolla": the clipboard's text replaces the HTML input; a clipboard without text changes nothing.
void paste_signature_html(app::MailApp& app, gui::Window& window, Cx& cx);
// "Importa file…": one file of at most 1 MiB, read in the background, becomes the HTML input unless the
// sheet or the HTML changed meanwhile.
void import_signature_file(app::MailApp& app, Cx& cx);
// The demo start-up's tab: "none", "text", "html" (filled from the builder when empty), "details" (the
// builder with its details open) or anything else for the builder.
void demo_signature_tab(app::MailApp& app, std::string_view name, Cx& cx);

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
