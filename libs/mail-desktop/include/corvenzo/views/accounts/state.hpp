#pragma once
// The state the three account sheets share, which MailApp keeps for the life of the window: every text
// field of the add, edit and signature sheets, the add sheet's provider choice and flags, and the messages
// the sheets show; plus the operations that route the fields' events, move the focus with Tab, prepare a
// sheet before it opens, choose a provider and connect a new account.
//
//   views::open_sheet(app, app::Sheet{app::Sheet::AddAccount{}}, &window, cx);  // prepares, then opens
//   accounts::select_provider(app, MailProvider::gmail, &window, cx);
//   accounts::connect(app, cx);  // checks locally, then tests the servers and saves in the background

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/views/accounts/paper.hpp"
#include "corvenzo/views/accounts/rules.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"

namespace corvenzo::app {
struct MailApp;
struct Sheet;
}  // namespace corvenzo::app

namespace corvenzo::views::accounts {

using Field = gui::Entity<input::TextInput>;

struct AccountsState {
  std::string add_color{kPalette[0]};
  std::string last_email;
  std::string edit_color{kPalette[0]};
  mail_core::models::AccountSignature editing_signature;
  // Every field with the source text of its placeholder, in creation order.
  std::vector<std::pair<Field, std::string_view>> placeholders;
  std::vector<gui::Subscription> subscriptions;
  std::optional<std::string> return_to_account;
  std::optional<std::string> add_error;
  std::optional<std::string> edit_error;
  std::optional<std::string> signature_status;

  Field provider_search, add_email, add_password, add_sender_name, add_display_name, add_icon_site,
      add_username, add_imap_host, add_imap_port, add_smtp_host, add_smtp_port;
  Field edit_display_name, edit_sender_name, edit_icon_site, edit_password;
  Field signature_text, signature_html;
  Field sig_full_name, sig_role, sig_company, sig_phone, sig_mobile, sig_email, sig_website, sig_address,
      sig_logo_url, sig_note;

  bool servers_shown = false;
  bool connecting = false;
  bool saving_account = false;
  bool show_more_details = false;
  std::optional<MailProvider> chosen_provider;
  // The open sheet's body holds this focus when none of its fields does, so that Tab still reaches the
  // sheet's ring.
  gui::FocusHandle sheet_focus = gui::FocusHandle::create();
  // The scrolled part of the open sheet: Tab reveals the field it moves to.
  gui::ScrollHandle sheet_scroll;
  // The signature sheet's preview and the cards' previews (by account id), parsed when their HTML changed.
  std::shared_ptr<DocumentSlot> signature_preview = std::make_shared<DocumentSlot>();
  std::map<std::string, std::shared_ptr<DocumentSlot>> card_previews;

  // The 27 fields in their order; each field's events reach MailApp (held weakly) through on_input_event.
  static AccountsState create(gui::App& cx, gui::WeakEntity<app::MailApp> app);

  // The signature being edited: `editing_signature` with the text, the HTML and the builder fields as the
  // inputs hold them now (the accent stays the chosen swatch's).
  mail_core::models::AccountSignature current_signature(const gui::App& cx) const;
};

using Cx = gui::Context<app::MailApp>;

// The text of a field, as typed.
std::string text_of(const Field& field, const gui::App& cx);
// The element id of the box that holds a field in a sheet, so that Tab can scroll it into view.
gui::ElementId field_element_id(const Field& field);
// Replaces the whole text of a field.
void set(const Field& field, std::string_view text, gui::App& cx);

void on_input_event(app::MailApp& app, const Field& field, input::InputEvent event, gui::Window* window,
                    Cx& cx);
// Tab (+1) and Shift-Tab (-1) within the open sheet's fields.
void move_focus(app::MailApp& app, int delta, gui::Window& window, Cx& cx);
// The fields Tab walks through in the open sheet, in order.
std::vector<Field> focus_ring(const app::MailApp& app);
void prepare_sheet(app::MailApp& app, const app::Sheet& sheet, gui::Window* window, Cx& cx);
void on_language_changed(app::MailApp& app, Cx& cx);

void select_provider(app::MailApp& app, MailProvider provider, gui::Window* window, Cx& cx);
// The command palette asks first: with the add sheet's picker open, the search takes the focus instead.
bool focus_provider_search(app::MailApp& app, gui::Window& window, Cx& cx);
// Checks the add form and, when it passes, tests the servers and saves the account in the background.
void connect(app::MailApp& app, Cx& cx);

}  // namespace corvenzo::views::accounts
