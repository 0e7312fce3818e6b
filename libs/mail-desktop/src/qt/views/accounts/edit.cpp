// The edit-account sheet: names, icon site, colour, the way to the signature and a new password; saving
// writes the account (and the password, when one was typed) without testing any server.
#include "base/unicode.hpp"
#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "mail_core/secret_string.hpp"

namespace corvenzo::views::accounts {

using app::MailApp;
using app::Sheet;
using i18n::source;
using i18n::tr;
using i18n::trf;
using ui::button::Button;

namespace {

// clang-format off
constexpr std::string_view kIconCallout = source("La favicon viene presa da questo sito. Lascia vuoto per usare il dominio dell'email (%@).");
constexpr std::string_view kDemoPasswords = source("Nella demo le password non vengono salvate. Le altre modifiche restano solo in questa sessione.");
// clang-format on

template <class F>
ui::button::ClickHandler on_app(gui::WeakEntity<MailApp> weak, F f) {
  // Holds MailApp weakly, so a click that arrives after it is gone does nothing.
  return [weak = std::move(weak), f = std::move(f)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, w, c); });
  };
}

// Takes what follows the last "@", so "a@b@c" gives "c". A text without "@" is returned whole.
std::string email_domain(const std::string& email) {
  const auto at = email.rfind('@');
  return at == std::string::npos ? email : email.substr(at + 1);
}

// The id is compared too, because by the time a save ends the sheet may have been opened for
// another account.
bool edit_sheet_open(const MailApp& app, const std::string& id) {
  if (!app.sheet) return false;
  const auto* edit = std::get_if<Sheet::EditAccount>(&app.sheet->value);
  return edit && edit->account_id == id;
}

// The end of a save: the sheet closes on success; a failure is its message while the sheet is open for this
// account, an error toast otherwise.
void finish_save(MailApp& m, const std::string& id, const base::Result<void>& result,
                 const mail_core::models::Account& saved, Cx& c) {
  // Cleared before the result is examined, so the save button works again after a failure as well.
  m.accounts_view.saving_account = false;
  const bool open = edit_sheet_open(m, id);
  if (!result) {
    std::string message = trf(c.app, "Modifiche non salvate: %@", {app::full_error_text(result.error())});
    if (open)
      m.accounts_view.edit_error = std::move(message);
    else
      m.push_toast(std::move(message), true, c);
    c.notify();
    return;
  }
  // Done even if the sheet has been closed in the meantime, since the account was saved all the
  // same.
  m.set_loaded_account(saved);
  if (open) m.sheet.reset();
  c.notify();
}

}  // namespace

// Builds the whole sheet from the drafts in accounts_view, which is where typed text and the
// chosen colour live until save_edit reads them. The click handlers keep the account id and a weak
// handle, never the references passed in, because they run after this function has returned.
gui::AnyElement edit_sheet(MailApp& app, const mail_core::models::Account& account, gui::Window& window,
                           Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const AccountsState& s = app.accounts_view;
  const auto weak = app.handle;
  const std::string id = account.id;
  // Takes untranslated texts and translates them here, so callers pass source strings.
  const auto labeled = [&](std::string_view caption, std::optional<std::string_view> hint, const Field& f) {
    return ui::field::labeled_field(tr(cx.app, caption),
                                    hint ? std::optional<std::string>(tr(cx.app, *hint)) : std::nullopt, f,
                                    window, cx.app)
        .id(field_element_id(f));
  };

  // The column stays usable after each std::move below: child adds to it in place, and it is
  // really moved away only at the return.
  auto column = gui::div().flex_col().gap(16).p(24);
  std::move(column).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .child(ui::identity::account_icon(account, cx.app, 36))
          .child(sheet_title(trf(cx.app, "Modifica %@", {account.email})).flex_1().min_w(0).truncate()));
  std::move(column)
      .child(labeled(source("Nome nell'app"), std::nullopt, s.edit_display_name))
      .child(labeled(source("Nome mittente"), std::nullopt, s.edit_sender_name));

  // The handle is copied so that its focus handle can be captured by the frame's click handler,
  // which puts the cursor in the field wherever the frame is clicked.
  const Field icon_field = s.edit_icon_site;
  Button reload("edit-reload-icon", tr(cx.app, "Ricarica icona"));
  reload.variant = ui::button::Variant::Secondary;
  std::move(column).child(
      gui::div()
          .flex_col()
          .gap(6)
          .child(strong(tr(cx.app, "Sito per l'icona"), t.text))
          .child(gui::div()
                     .flex_row()
                     .items_center()
                     .gap(8)
                     .child(gui::div().flex_1().min_w(0).child(
                         ui::field::input_frame(icon_field, std::nullopt, window, cx.app)
                             .id("edit-icon-domain")
                             .cursor_pointer()
                             .on_click(
                                 [handle = icon_field.read(cx.app).focus_handle](
                                     const gui::ClickEvent&, gui::Window& w, gui::App&) { w.focus(handle); })
                             .child(gui::div().flex_1().min_w(0).child(gui::view(icon_field)))))
                     .child(std::move(reload)
                                .on_click([](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                                  // No account is passed, so this is not limited to the icon of
                                  // the account being edited. A site typed above but not yet saved
                                  // plays no part in it.
                                  favicon::clear_all(a);
                                })
                                .render(window, cx.app)))
          .child(callout(trf(cx.app, kIconCallout, {email_domain(account.email)}), t.text_secondary)));

  std::move(column).child(
      color_picker(tr(cx.app, "Colore"), ColorTarget::edit, kPalette, s.edit_color, weak, cx.app));

  Button signature("edit-signature", tr(cx.app, "Modifica firma…"));
  signature.variant = ui::button::Variant::Secondary;
  std::move(column).child(
      gui::div()
          .flex_row()
          .items_center()
          .gap(12)
          .child(gui::div()
                     .flex_col()
                     .flex_1()
                     .min_w(0)
                     .gap(2)
                     .child(strong(tr(cx.app, "Firma"), t.text))
                     .child(callout(signature_kind_label(account, cx.app), t.text_secondary)))
          .child(std::move(signature)
                     .on_click(on_app(weak,
                                      [id](MailApp& m, gui::Window& w, Cx& c) {
                                        // The sheet is replaced by the one for the signature, and
                                        // the account id is noted so that there is a record of
                                        // which account to return to.
                                        open_sheet(m, Sheet{Sheet::Signature{id}}, &w, c);
                                        m.accounts_view.return_to_account = id;
                                      }))
                     .render(window, cx.app)));

  std::move(column).child(
      labeled(source("Nuova password"), source("Lascia vuoto per non cambiarla."), s.edit_password));
  // In the demo save_edit does not read the password field, and this note tells the user so.
  if (app.demo) std::move(column).child(callout(tr(cx.app, kDemoPasswords), t.text_secondary));
  if (s.edit_error) std::move(column).child(callout(*s.edit_error, t.danger));

  Button cancel("edit-cancel", tr(cx.app, "Annulla"));
  cancel.variant = ui::button::Variant::Secondary;
  Button save("edit-save", tr(cx.app, "Salva"));
  save.variant = ui::button::Variant::Primary;
  // While a save is running the button is disabled and gets no handler. save_edit checks the same
  // flag, so a click from an earlier drawing does not start a second save.
  save.disabled = s.saving_account;
  if (!save.disabled)
    save.on_click_handler = on_app(weak, [id](MailApp& m, gui::Window&, Cx& c) { save_edit(m, id, c); });
  std::move(column).child(
      gui::div()
          .flex_row()
          .justify_end()
          .gap(8)
          .child(std::move(cancel).on_click(close_sheet_click(weak)).render(window, cx.app))
          .child(std::move(save).render(window, cx.app)));
  return gui::into_any(std::move(column));
}

// Validates the drafts and builds a complete updated account from the loaded one, so fields that
// the sheet does not offer keep their values. The demo then writes to the store directly, while
// otherwise a job does the work. Both paths end in finish_save, which clears the saving flag.
void save_edit(MailApp& app, const std::string& account_id, Cx& cx) {
  AccountsState& s = app.accounts_view;
  // 1.
  const auto* loaded = app.account(account_id);
  // Checked before anything is changed, so a second call during a save leaves the password field
  // and the error message as they are.
  if (!loaded || s.saving_account) return;
  // 2-3.
  const std::string display(base::unicode::trim(text_of(s.edit_display_name, cx.app)));
  const std::string sender(base::unicode::trim(text_of(s.edit_sender_name, cx.app)));
  const std::string site(base::unicode::trim(text_of(s.edit_icon_site, cx.app)));
  mail_core::models::Account updated = *loaded;
  // Names are trimmed first, so one made only of spaces counts as empty and is replaced by the
  // email address. The sender name follows the same rule.
  updated.displayName = display.empty() ? updated.email : display;
  updated.senderName = sender.empty() ? updated.email : sender;
  updated.colorHex = s.edit_color;
  // An empty site is stored as no value, which stands for the domain of the email address, as the
  // text under the field explains.
  updated.iconDomain = site.empty() ? std::nullopt : std::optional<std::string>(site);
  // 4.
  if (!sender_headers_valid(updated)) {
    // Returning here, before the password field is emptied and the flag is set, keeps everything
    // the user has typed.
    s.edit_error = tr(cx.app, "Il nome mittente contiene caratteri non validi.");
    cx.notify();
    return;
  }
  // 5.
  std::string typed = app.demo ? std::string() : text_of(s.edit_password, cx.app);
  set(s.edit_password, "", cx.app);
  // The password field has already been emptied at this point, so after a failed save a new
  // password has to be typed again. The password itself was taken untrimmed, since spaces may
  // belong to it.
  s.saving_account = true;
  s.edit_error.reset();
  cx.notify();
  // 6.
  if (app.demo) {
    auto saved = app.store->save_account(updated);
    // Runs whether or not the store accepted the change; finish_save then reports the result.
    app.reload(cx);
    finish_save(app, account_id, saved, updated, cx);
    return;
  }
  // 7. The job owns the only copy of the new password; none is passed when the field was left empty.
  std::shared_ptr<std::optional<mail_core::SecretString>> password =
      std::make_shared<std::optional<mail_core::SecretString>>();
  // An empty optional tells update_account that no new password was given.
  if (!typed.empty()) password->emplace(std::move(typed));
  app.run_job<bool>(
      tr(cx.app, "Salvataggio in corso…"),
      [updated, password](const app::StoreHandle& store,
                          const app::TransportHandle& transport) -> base::Result<bool> {
        // The result is kept first and examined only after the password has been wiped and
        // dropped, so a returned failure clears it just as a success does.
        auto result = transport->update_account(store, updated, *password);
        if (*password) (*password)->wipe();
        password->reset();
        if (!result) return base::fail(result.error());
        return true;
      },
      // 8.
      [account_id, updated](MailApp& m, base::Result<bool> result, Cx& c) {
        // Starts out as success and takes over the error if there is one. The job's bool carries
        // no information, because it is true whenever the job succeeds.
        base::Result<void> outcome;
        if (!result) outcome = base::fail(result.error());
        finish_save(m, account_id, outcome, updated, c);
      },
      cx);
}

}  // namespace corvenzo::views::accounts
