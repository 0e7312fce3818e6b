// The Accounts settings page: one row per account with its state, its sync button and its "Gestisci" menu,
// the empty state, and the buttons that open the add sheet.
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/accounts/accounts.hpp"
#include "corvenzo/views/home/dates.hpp"

namespace corvenzo::views::accounts {

using app::MailApp;
using app::Sheet;
using i18n::source;
using i18n::tr;
using i18n::trf;
using mail_core::models::SignatureKind;

namespace {

// clang-format off
constexpr std::string_view kFootnote = source("Rimuovere una casella cancella solo la copia sul Mac: sul server non viene toccato nulla.");
// clang-format on

gui::Div state_line(const MailApp& app, const mail_core::models::Account& account, const theme::Theme& t,
                    gui::App& cx) {
  // The text is built before the branches, which repeat the test order of account_state_text, so
  // that the look always fits the words. With a sync running and an old error kept, both pick the
  // running state: neutral text, muted colour. A change of order in one place must be made in the
  // other.
  std::string text = account_state_text(app, account, cx);
  // Moves the text out, so it may run at most once in a call; every path below calls it once or,
  // for an error, not at all.
  const auto muted = [&] {
    return gui::div().text_size(12).text_color(t.text_muted).truncate().child(std::move(text));
  };
  if (app.syncing) return muted();
  // An error that is present but empty counts as no error here, as it does in account_state_text;
  // otherwise the row would show a warning icon beside ordinary text.
  if (account.lastError && !account.lastError->empty()) return error_label(std::move(text), 2, 12, cx);
  // The green dot needs a finished sync and no pending error; an account that has never synced
  // falls through to the plain muted line.
  if (account.lastSyncAt)
    return gui::div()
        .flex_row()
        .items_center()
        .gap(5)
        .min_w(0)
        .child(gui::div().flex_none().size(6).rounded_full().bg(gui::solid(t.success)))
        .child(muted());
  return muted();
}

// Builds the button and hands it a callback that makes the items. The callback keeps a weak handle
// and a copy of the id, not the account reference, because the account list may change between
// this draw and the moment a menu entry is clicked.
gui::AnyElement manage_menu(const MailApp& app, const mail_core::models::Account& account,
                            gui::Window& window, Cx& cx) {
  const auto weak = app.handle;
  const std::string id = account.id;
  return gui::into_any(
      ui::dropdown::Dropdown::styled(gui::ElementId("account-manage-" + id), tr(cx.app, "Gestisci"),
                                     std::nullopt, ui::button::Variant::Secondary, ui::button::Size::Small,
                                     false)
          .width(240)
          .align_right()
          .menu([weak, id](const ui::dropdown::MenuHandle& handle, gui::Window&, gui::App& a) {
            std::vector<gui::AnyElement> items;
            // The app or the account may be gone by the time the menu is filled; both cases give
            // an empty menu instead of reading a dead entry.
            auto entity = weak.upgrade();
            if (!entity) return items;
            const auto* shown = entity->read(a).account(id);
            if (!shown) return items;
            // Turns a sheet value into a click handler. The handler owns its copy of the sheet and
            // goes through the weak handle, so it holds no reference to this callback's locals,
            // which end when the items are returned.
            const auto open = [weak](Sheet sheet) {
              return [weak, sheet = std::move(sheet)](const gui::ClickEvent&, gui::Window& w, gui::App& x) {
                weak.update(x, [&](MailApp& m, Cx& c) { open_sheet(m, sheet, &w, c); });
              };
            };
            items.push_back(gui::into_any(handle.item("edit", tr(a, "Modifica"))
                                              .icon("pencil")
                                              .subtitle(tr(a, "Nome, colore, icona, password"))
                                              .on_click(open(Sheet{Sheet::EditAccount{id}}))));
            // The subtitle is read from the account just looked up, so it follows a signature
            // changed since the row was drawn.
            items.push_back(gui::into_any(handle.item("signature", tr(a, "Firma"))
                                              .icon("signature")
                                              .subtitle(signature_kind_label(*shown, a))
                                              .on_click(open(Sheet{Sheet::Signature{id}}))));
            items.push_back(gui::into_any(
                handle.item("inbox", tr(a, "Apri posta in arrivo"))
                    .icon("tray")
                    .on_click([weak, id](const gui::ClickEvent&, gui::Window&, gui::App& x) {
                      weak.update(x, [&](MailApp& m, Cx& c) { m.select({app::Selection::Account{id}}, c); });
                    })));
            // Nothing is removed by this click: it opens a confirmation sheet that carries the
            // account id.
            items.push_back(gui::into_any(handle.item("remove", tr(a, "Rimuovi casella…"))
                                              .icon("trash")
                                              .on_click(open(Sheet{Sheet::Confirm{app::Confirmation{
                                                  app::Confirmation::RemoveAccount{id}}}}))));
            return items;
          })
          .render(window, cx.app));
}

// Reads the account only while the row is being built. The sync handler captures no account data
// and manage_menu copies the id, so no closure depends on the reference after the return.
gui::Div account_row(const MailApp& app, const mail_core::models::Account& account, gui::Window& window,
                     Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const auto weak = app.handle;
  // The account id is part of the element id, which keeps the buttons of different rows apart.
  ui::button::SquareButton sync{.id = gui::ElementId("account-sync-" + account.id),
                                .icon = "arrow.clockwise",
                                .tooltip = tr(cx.app, "Sincronizza questa casella"),
                                .on_click_handler = {}};
  // While a sync runs the handler stays empty, so this button cannot call sync_now again. The flag
  // belongs to the whole app, hence every row loses its handler and drops to half opacity
  // together.
  if (!app.syncing)
    sync.on_click_handler = [weak](const gui::ClickEvent&, gui::Window&, gui::App& a) {
      weak.update(a, [](MailApp& m, Cx& c) { m.sync_now(c); });
    };
  return gui::div()
      .flex_row()
      .items_center()
      .gap(12)
      .p_y(14)
      .p_x(16)
      .child(ui::identity::account_icon(account, cx.app, 36))
      .child(gui::div()
                 .flex_col()
                 .flex_1()
                 .min_w(0)
                 .gap(3)
                 .child(gui::div()
                            .flex_row()
                            .items_baseline()
                            .gap(6)
                            .min_w(0)
                            .child(strong(account.displayName, t.text).flex_shrink().min_w(0).truncate())
                            .child(gui::div()
                                       .flex_none()
                                       .text_size(12)
                                       .text_color(t.text_muted)
                                       .child(tr(cx.app, provider_label(account.provider)))))
                 .child(callout(account.email, t.text_secondary).truncate())
                 .child(state_line(app, account, t, cx.app)))
      .child(gui::div()
                 .flex_none()
                 .opacity(app.syncing ? 0.5f : 1.f)
                 .child(std::move(sync).render(window, cx.app)))
      .child(gui::div().flex_none().child(manage_menu(app, account, window, cx)));
}

}  // namespace

// Picks one state by priority: running sync, then error, then time of the last sync, then never
// synced. An account with an empty error string and a sync time therefore reads "Aggiornata …".
// The error is returned as stored, without translation.
std::string account_state_text(const MailApp& app, const mail_core::models::Account& account,
                               const gui::App& cx) {
  if (app.syncing) return tr(cx, "Sincronizzazione in corso…");
  if (account.lastError && !account.lastError->empty()) return *account.lastError;
  if (account.lastSyncAt) return trf(cx, "Aggiornata %@", {home::relative_time(*account.lastSyncAt, cx)});
  return tr(cx, "In attesa della prima sincronizzazione");
}

// Returns the preset's name untranslated and as a view that owns no text; account_row passes it
// through tr before drawing it.
std::string_view provider_label(MailProvider provider) {
  return preset(provider).name;
}

std::string signature_kind_label(const mail_core::models::Account& account, const gui::App& cx) {
  // There is no default case, so a compiler with switch warnings can point out a newly added kind.
  // A value outside the listed ones reaches the empty string at the end.
  switch (account.effective_signature().kind) {
    case SignatureKind::none:
      return tr(cx, "Nessuna");
    case SignatureKind::text:
      return tr(cx, "Testo");
    case SignatureKind::html:
      return "HTML";
    case SignatureKind::builder:
      return tr(cx, "Costruttore");
  }
  return {};
}

gui::AnyElement accounts_settings(MailApp& app, gui::Window& window, Cx& cx) {
  const theme::Theme& t = cx.app.global<theme::Theme>();
  const auto& accounts = app.data().accounts;
  // With no accounts the function returns here, so neither the list card nor the footnote about
  // removal is drawn.
  if (accounts.empty()) {
    std::vector<gui::AnyElement> actions;
    actions.push_back(add_account_button("accounts-empty-add", window, cx));
    return gui::into_any(ui::surfaces::card_with(cx.app, 0, 16)
                             .id("accounts-empty")
                             .h(260)
                             .flex_col()
                             .child(ui::surfaces::empty_state(
                                 "tray", tr(cx.app, "Nessuna casella"),
                                 tr(cx.app, "Collega Gmail, iCloud, Yahoo, Aruba o qualsiasi casella IMAP."),
                                 std::move(actions), cx.app)));
  }
  auto card = ui::surfaces::card_with(cx.app, 0, 16).id("accounts-list").flex_col().overflow_hidden();
  // The calls on std::move(card) discard their result: the loop relies on child changing the card
  // in place, and the card is really given away only in the final return.
  for (size_t i = 0; i < accounts.size(); ++i) {
    // Dividers go between rows, never above the first: three accounts give two, with the indices 1
    // and 2 in their ids. The left margin of 16 equals the row's side padding, so the line starts
    // where the icon does.
    if (i > 0)
      std::move(card).child(gui::div()
                                .id(gui::ElementId("accounts-divider-" + std::to_string(i)))
                                .h(1)
                                .m_l(16)
                                .bg(gui::solid(t.border)));
    std::move(card).child(account_row(app, accounts[i], window, cx));
  }
  return gui::into_any(gui::div()
                           .flex_col()
                           .gap(8)
                           .child(std::move(card))
                           .child(callout(tr(cx.app, kFootnote), t.text_muted).p_x(4)));
}

// Receives no MailApp, so the weak handle comes from the context instead of app.handle.
gui::AnyElement accounts_header_action(gui::Window& window, Cx& cx) {
  auto b = ui::button::Button("settings-add-account", tr(cx.app, "Aggiungi casella")).icon("plus");
  b.variant = ui::button::Variant::Primary;
  return gui::into_any(std::move(b)
                           .on_click(open_sheet_click(cx.weak_entity(), Sheet{Sheet::AddAccount{}}))
                           .render(window, cx.app));
}

// The caller supplies the element id, so the button can appear in more than one place without two
// elements sharing an id.
gui::AnyElement add_account_button(std::string id, gui::Window& window, Cx& cx) {
  auto b = ui::button::Button(gui::ElementId(std::move(id)), tr(cx.app, "Aggiungi casella"));
  b.variant = ui::button::Variant::Primary;
  return gui::into_any(std::move(b)
                           .on_click(open_sheet_click(cx.weak_entity(), Sheet{Sheet::AddAccount{}}))
                           .render(window, cx.app));
}

}  // namespace corvenzo::views::accounts
