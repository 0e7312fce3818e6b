/*
 * Builds the support page and hands the user's message to the support address. support() draws
 * everything from MailApp and the flags in its settings_view; the click handlers reach MailApp
 * again through on_app and change those flags, which alters what the next render shows. The
 * technical details come from services::diagnostics at the moment of the click, both for the
 * message and for the clipboard. The message goes to the app's own composer or, with no account
 * configured, to a mailto address opened outside it.
 */
#include "corvenzo/views/settings/support.hpp"

#include <sys/utsname.h>

#include <fstream>

#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/services/language.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/updater/stage.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/settings/product.hpp"
#include "corvenzo/views/settings/value_row.hpp"
#include "views/settings/brand_mark.hpp"

namespace corvenzo::views::settings::product {

namespace {

using app::MailApp;
using Cx = MailApp::Cx;
using i18n::tr;
using i18n::trf;
using namespace components;

// Identifies this copy button in settings_view.copied. The click handler and the comparison in
// support() must use the same key, or the button would not show that it has copied.
constexpr std::string_view kDiagnosticsKey = "support-diagnostics";
// clang-format off
constexpr std::string_view kBodyTemplate = i18n::source("Buongiorno,\n\n[descrivi qui il problema]\n\n\n— Informazioni tecniche —\n%@");
// The text promises the user that the details hold neither passwords nor email, so anything added
// to services::diagnostics has to respect that.
constexpr std::string_view kDiagnosticsDescription = i18n::source("Vengono aggiunte da sole quando scrivi al supporto. Non contengono password né email.");
// clang-format on

ui::button::Button button(std::string_view id, std::string label, ui::button::Variant variant,
                          ui::button::Size size) {
  ui::button::Button b(gui::ElementId(std::string(id)), std::move(label));
  b.variant = variant;
  b.size = size;
  return b;
}

// Wraps a function on MailApp as a click handler. The handler outlives the render that creates it,
// so it keeps a weak handle and its own copy of f, and not the cx reference, which is valid only
// during the call.
template <class F>
ui::button::ClickHandler on_app(const Cx& cx, F f) {
  return [weak = cx.weak_entity(), f](const gui::ClickEvent&, gui::Window&, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) { f(m, c); });
  };
}

// The card with the two ways to get in touch. Only the write button needs MailApp, so it goes
// through on_app; the site button works with the bare App it is given.
gui::Div help_card(gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  auto write = button("support-write", tr(cx.app, "Scrivi al supporto"), ui::button::Variant::Primary,
                      ui::button::Size::Medium);
  write.leading_icon = "envelope";
  auto write_button =
      std::move(write)
          .on_click(on_app(cx,
                           [](MailApp& m, Cx& c) {
                             // The details are collected on the click and not at render time, so
                             // the message describes the state in which the user asks for help.
                             // They replace the single %@ at the end of the template.
                             const std::string body =
                                 trf(c.app, kBodyTemplate, {services::diagnostics(m.diagnostics_input())});
                             write_to_support(m, tr(c.app, "Assistenza Corvenzo"), body, c);
                           }))
          .render(window, cx.app);
  auto site = button("support-site", tr(cx.app, "Sito Corvenzo"), ui::button::Variant::Secondary,
                     ui::button::Size::Medium)
                  .on_click([](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                    a.open_url(std::string(updater::site_url()));
                  })
                  .render(window, cx.app);
  return ui::surfaces::card_with(cx.app, 24, 16)
      .flex_col()
      .items_center()
      .gap(12)
      .child(ui::button::icon_tile("questionmark.bubble", std::nullopt, 40, cx.app))
      .child(gui::div()
                 .flex_col()
                 .items_center()
                 .gap(3)
                 .child(gui::div().text_size(15).font_weight(480).child(tr(cx.app, "Serve aiuto?")))
                 .child(gui::div()
                            .text_size(13)
                            .text_color(t.text_secondary)
                            .child(tr(cx.app, "Scrivici: ti risponde il team di Corvenzo."))))
      .child(gui::div().flex_row().gap(8).child(std::move(write_button)).child(std::move(site)));
}

// Lists the provider of each account in account order, without merging repeats: two accounts with
// the same provider name it twice.
std::string accounts_text(const MailApp& app, gui::App& cx) {
  std::string out;
  for (const auto& account : app.data().accounts) {
    // The separator goes in only once something has been written, which avoids a leading comma.
    if (!out.empty()) out += ", ";
    out += mail_core::models::provider_name(account.provider);
  }
  return out.empty() ? tr(cx, "Nessuna") : out;
}

}  // namespace

// Looks for a readable system name in /etc/os-release and falls back to uname. If the file can't
// be opened the loop doesn't run at all, and if uname fails too the result is an empty string.
std::string system_version() {
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // "PRETTY_NAME=" is 12 characters long, so the value starts at index 12.
    std::string value = line.substr(12);
    // Strips one pair of matching quotes: "Name 1" in quotes, 8 characters, becomes the 6 in
    // between. The size check keeps a lone quote character from being taken as both ends of a
    // pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // An empty value doesn't end the search: later lines are still read, and then the uname
    // fallback applies.
    if (!value.empty()) return value;
  }
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  // Joins the kernel name and its release with a space, for example "Linux 6.1.0".
  return std::string(name.sysname) + " " + name.release;
}

// Goes through the same mailto address that write_to_support opens when there is no account, so
// recipient, subject and body are built in one way for both routes.
composer::ComposeRequest support_request(const std::string& subject, const std::string& body) {
  return composer::ComposeRequest::from_mailto(support_mailto(support_email(), subject, body));
}

// The composer needs an account to send from. With none configured the message is passed on as a
// mailto address, for whichever program the system has set for it.
void write_to_support(MailApp& app, const std::string& subject, const std::string& body, Cx& cx) {
  if (app.data().accounts.empty()) {
    cx.app.open_url(support_mailto(support_email(), subject, body));
    return;
  }
  // A failure is the composer's own toast.
  (void)composer::open_window(app, support_request(subject, body), cx);
}

// Assembles the blocks in the order they appear: help card, contacts, diagnosis, data on this Mac
// and the closing line with version and maker. Elements are moved into their rows, so each can be
// used only once.
std::vector<gui::AnyElement> support(MailApp& app, gui::Window& window, Cx& cx) {
  const auto& t = cx.app.global<theme::Theme>();
  std::vector<gui::AnyElement> out;
  out.push_back(gui::into_any(help_card(window, cx)));

  std::vector<gui::AnyElement> contacts;
  contacts.push_back(gui::into_any(
      value_row("support-email", tr(cx.app, "Email"), std::string(support_email()), true, app, cx)));
  contacts.push_back(gui::into_any(
      value_row("support-site-value", tr(cx.app, "Sito"), site_text(updater::site_url()), false, app, cx)));
  out.push_back(gui::into_any(group(tr(cx.app, "Contatti"), std::nullopt, std::move(contacts), cx)));

  // The state holds a key and not a plain flag, so a copy made under another key doesn't mark this
  // button as done. The same test chooses both the label and the icon.
  const bool copied = app.settings_view.copied && *app.settings_view.copied == kDiagnosticsKey;
  auto copy = button("support-copy", tr(cx.app, copied ? "Copiato" : "Copia"), ui::button::Variant::Secondary,
                     ui::button::Size::Small);
  copy.leading_icon = copied ? "checkmark" : "doc.on.doc";
  auto copy_button = std::move(copy)
                         .on_click(on_app(cx,
                                          [](MailApp& m, Cx& c) {
                                            // Collects the diagnostics again on the click, so the
                                            // clipboard gets current values even if the page was
                                            // drawn some time ago.
                                            c.app.clipboard().write(gui::ClipboardItem{
                                                services::diagnostics(m.diagnostics_input()), std::nullopt});
                                            mark_copied(m, kDiagnosticsKey, c);
                                          }))
                         .render(window, cx.app);
  std::vector<gui::AnyElement> diagnosis;
  diagnosis.push_back(gui::into_any(
      value_row("diag-version", tr(cx.app, "Versione"), std::string(services::kAppVersion), false, app, cx)));
  diagnosis.push_back(gui::into_any(value_row("diag-os", "macOS", system_version(), false, app, cx)));
  diagnosis.push_back(gui::into_any(
      value_row("diag-accounts", tr(cx.app, "Caselle"), accounts_text(app, cx.app), false, app, cx)));
  diagnosis.push_back(gui::into_any(
      value_row("diag-ai", tr(cx.app, "AI locale"), tr(cx.app, "Non disponibile"), false, app, cx)));
  diagnosis.push_back(gui::into_any(
      row(tr(cx.app, "Copia tutto"), std::nullopt, std::nullopt, gui::into_any(std::move(copy_button)), cx)));
  // The group has no description slot: the note stands under its card.
  out.push_back(gui::into_any(group(tr(cx.app, "Informazioni per la diagnosi"),
                                    tr(cx.app, kDiagnosticsDescription), std::move(diagnosis), cx)));

  // A size of 0 leaves the description unset, so the row appears without a text about occupied
  // space.
  const uint64_t size = archive_size(app.paths.database_path);
  std::optional<std::string> size_description;
  if (size > 0)
    size_description = trf(cx.app, "Occupa %@. Contiene la copia locale dei messaggi.",
                           {size_text(size, services::resolve_language(app.prefs.language))});
  // Only points to the database in the file manager; the handler reads the path from MailApp when
  // clicked.
  auto reveal = button("support-reveal", tr(cx.app, "Mostra nel Finder"), ui::button::Variant::Secondary,
                       ui::button::Size::Small)
                    .on_click(on_app(cx, [](MailApp& m, Cx& c) { c.app.reveal_path(m.paths.database_path); }))
                    .render(window, cx.app);
  // Once the icons are cleared the button changes its label and is disabled. Nothing in this
  // function lowers the flag, so leaving and re-entering the page doesn't by itself make the
  // button usable again.
  const bool cleared = app.settings_view.icons_cleared;
  auto clear = button("support-clear-icons", tr(cx.app, cleared ? "Svuotata" : "Svuota"),
                      ui::button::Variant::Secondary, ui::button::Size::Small);
  clear.disabled = cleared;
  auto clear_button = std::move(clear)
                          .on_click(on_app(cx,
                                           [](MailApp& m, Cx& c) {
                                             // Clears the icons first and then records it; without
                                             // the notify the button would keep its old label
                                             // until something else caused a redraw.
                                             favicon::clear_all(c.app);
                                             m.settings_view.icons_cleared = true;
                                             c.notify();
                                           }))
                          .render(window, cx.app);
  std::vector<gui::AnyElement> data;
  data.push_back(gui::into_any(row(tr(cx.app, "Archivio della posta"), std::move(size_description),
                                   std::nullopt, gui::into_any(std::move(reveal)), cx)));
  data.push_back(
      gui::into_any(row(tr(cx.app, "Icone dei siti"),
                        tr(cx.app, "Se un'icona è sbagliata o vecchia, svuotale: si riscaricano da sole."),
                        std::nullopt, gui::into_any(std::move(clear_button)), cx)));
  out.push_back(gui::into_any(group(tr(cx.app, "Dati sul Mac"), std::nullopt, std::move(data), cx)));

  out.push_back(
      gui::into_any(gui::div()
                        .flex_row()
                        .items_center()
                        .gap(8)
                        .text_size(12)
                        .text_color(t.text_muted)
                        .child(gui::div().flex_none().size(18).child(
                            gui::img(brand_mark()).size_full().object_fit(gui::ObjectFit::Contain)))
                        .child(trf(cx.app, "Corvenzo %@ · un'app di %@",
                                   {std::string(services::kAppVersion), std::string(maker_name())}))));
  return out;
}

}  // namespace corvenzo::views::settings::product
