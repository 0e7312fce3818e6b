// The Notifications page: the system permission card, the new-mail switches and test, sign-in codes, the
// per-account switches and the dock badge.
#include <algorithm>

#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/system_settings.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/identity.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/settings/general.hpp"

namespace corvenzo::views::settings::general {

using app::MailApp;
using i18n::source;
using i18n::tr;
using services::NotificationPermission;
using namespace components;

namespace {

// One literal per text, as the catalogue keys it.
// clang-format off
constexpr std::string_view kDeniedBody = source("Le hai bloccate per Corvenzo. Riattivale in Impostazioni di Sistema › Notifiche › Corvenzo.");
// Shown for a permission that is neither Allowed nor Denied, next to the button that asks for it;
// kDeniedBody covers the refused case.
constexpr std::string_view kAskBody = source("macOS deve darti il permesso prima che Corvenzo possa avvisarti.");
constexpr std::string_view kNewMailHint = source("Solo per la posta in arrivo, non per quella che invii.");
constexpr std::string_view kPreviewHint = source("Se lo disattivi, la notifica dice solo quanti messaggi sono arrivati.");
constexpr std::string_view kTestHint = source("Manda un avviso di esempio per controllare che arrivi.");
constexpr std::string_view kAccessHint = source("Funziona anche se stai usando un'altra app: il codice non va digitato a mano.");
constexpr std::string_view kAccessRowHint = source("Quando arriva un codice (OTP, Stripe, banca…) o un link per accedere, compare un riquadro al centro dello schermo: un clic copia il codice o apre il link.");
constexpr std::string_view kAccountsHint = source("Le caselle spente continuano a sincronizzarsi, ma senza avvisi.");
constexpr std::string_view kDockHint = source("Il pallino rosso sull'icona di Corvenzo nel Dock.");
// clang-format on

ui::button::Button small_button(std::string_view id, std::string label, ui::button::Variant variant) {
  auto b = ui::button::Button(gui::ElementId(std::string(id)), std::move(label));
  b.variant = variant;
  b.size = ui::button::Size::Small;
  return b;
}

// The `enabled` argument is the same value as prefs.notificationsEnabled and governs what hangs on
// the first switch. With it off, the sound and preview switches still show their stored values but
// are disabled, so a stored notifySound of true reads as on and comes back unchanged when
// notifications are enabled again.
gui::Div new_mail_group(const mp::Preferences& prefs, bool enabled, gui::Window& window, Cx& cx) {
  std::vector<gui::AnyElement> rows;
  // This row passes false where the ones below pass !enabled: it is the switch that turns the
  // others back on, so it must stay usable while notifications are off.
  rows.push_back(gui::into_any(toggle_row(toggles::kNotifyNewMail, kNewMailHint, std::nullopt,
                                          prefs.notificationsEnabled, false, cx)));
  rows.push_back(gui::into_any(
      toggle_row(toggles::kNotifySound, std::nullopt, std::nullopt, prefs.notifySound, !enabled, cx)));
  rows.push_back(gui::into_any(
      toggle_row(toggles::kNotifyPreview, kPreviewHint, std::nullopt, prefs.notifyPreview, !enabled, cx)));
  auto test = small_button("notify-test", tr(cx.app, "Invia prova"), ui::button::Variant::Secondary)
                  .icon("bell")
                  .on_click([](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                    services::send_test_notification(a);
                  });
  // The button is rendered first and then wrapped, so here the disabled look and behaviour come
  // from disabled_wrap, not from the button's own disabled field.
  rows.push_back(
      gui::into_any(row(tr(cx.app, "Notifica di prova"), tr(cx.app, kTestHint), std::nullopt,
                        gui::into_any(disabled_wrap(std::move(test).render(window, cx.app), !enabled)), cx)));
  return group(tr(cx.app, "Nuova posta"), std::nullopt, std::move(rows), cx);
}

// Builds one row per account. The preferences store the muted accounts, not the notified ones, so
// an account whose id is missing from the list counts as on, and an empty list means every switch
// is on.
gui::Div accounts_group(const MailApp& app, const mp::Preferences& prefs, bool enabled, Cx& cx) {
  std::vector<gui::AnyElement> rows;
  for (const auto& account : app.data().accounts) {
    const auto& muted = prefs.notifyMutedAccounts;
    // Absence from the list means on: with accounts "a" and "b" and a muted list holding only "b",
    // the find for "a" reaches end() and gives true, the one for "b" stops earlier and gives
    // false.
    const bool on = std::find(muted.begin(), muted.end(), account.id) == muted.end();
    // The account id is part of the switch's element id, which keeps the rows of this loop
    // distinct. The callback captures nothing and receives the id as an argument, so it holds no
    // reference to the loop's account after the render.
    rows.push_back(gui::into_any(row_with_leading(
        gui::into_any(ui::identity::account_icon(account, cx.app, 28)), account.displayName, account.email,
        gui::into_any(pref_switch(
            "notify-account-" + account.id, on, !enabled, account.id,
            [](std::string id, bool value) {
              return app::change::account_notifications(std::move(id), value);
            },
            cx)),
        cx)));
  }
  return group(tr(cx.app, "Caselle"), tr(cx.app, kAccountsHint), std::move(rows), cx);
}

}  // namespace

// Returns no card when the permission is Allowed. A refusal leads to System Settings, because
// macOS doesn't show its permission prompt again once the user has refused; whatever else remains
// gets the button that raises the prompt.
std::optional<gui::AnyElement> permission_notice(NotificationPermission permission, gui::Window& window,
                                                 Cx& cx) {
  if (permission == NotificationPermission::Allowed) return std::nullopt;
  std::vector<gui::AnyElement> actions;
  if (permission == NotificationPermission::Denied) {
    actions.push_back(
        gui::into_any(small_button("notify-open-settings", tr(cx.app, "Apri Impostazioni di Sistema"),
                                   ui::button::Variant::Secondary)
                          .on_click([](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                            (void)services::open_notification_settings(a);
                          })
                          .render(window, cx.app)));
    return gui::into_any(
        ui::surfaces::notice("notify-permission", "bell.slash", tr(cx.app, "Notifiche disattivate in macOS"),
                             tr(cx.app, kDeniedBody), std::move(actions), std::nullopt, cx.app));
  }
  // Reached only when the permission is neither Allowed nor Denied, as both cases have returned
  // above.
  actions.push_back(gui::into_any(
      small_button("notify-allow", tr(cx.app, "Consenti notifiche"), ui::button::Variant::Primary)
          .on_click([](const gui::ClickEvent&, gui::Window&, gui::App& a) {
            services::request_notification_permission(a);
          })
          .render(window, cx.app)));
  return gui::into_any(ui::surfaces::notice("notify-permission", "bell.badge",
                                            tr(cx.app, "Consenti le notifiche"), tr(cx.app, kAskBody),
                                            std::move(actions), std::nullopt, cx.app));
}

// Builds the page from top to bottom as a list of blocks; the push order is the order on screen.
// The system permission affects only the card at the top: the switches follow the stored
// preference, so they can read as on while macOS still blocks the notifications.
std::vector<gui::AnyElement> notifications(MailApp& app, gui::Window& window, Cx& cx) {
  const mp::Preferences prefs = app.prefs;
  const bool enabled = prefs.notificationsEnabled;
  std::vector<gui::AnyElement> blocks;
  // The permission is read again at each call, so a render after the user has granted it no longer
  // adds the card.
  if (auto card = permission_notice(services::notification_permission(cx.app), window, cx))
    blocks.push_back(std::move(*card));
  blocks.push_back(gui::into_any(new_mail_group(prefs, enabled, window, cx)));

  std::vector<gui::AnyElement> access;
  // Passes false for disabled, so the access banner can be switched whether or not new-mail
  // notifications are on.
  access.push_back(gui::into_any(
      toggle_row(toggles::kNotifyAccessBanner, kAccessRowHint, std::nullopt, prefs.accessBanner, false, cx)));
  blocks.push_back(gui::into_any(
      group(tr(cx.app, "Codici e link di accesso"), tr(cx.app, kAccessHint), std::move(access), cx)));

  // With a single account the per-account switch would only double the main one, so the group
  // needs at least two.
  if (app.data().accounts.size() >= 2)
    blocks.push_back(gui::into_any(accounts_group(app, prefs, enabled, cx)));

  std::vector<gui::AnyElement> dock;
  // The badge is also independent of notificationsEnabled and stays switchable when notifications
  // are off.
  dock.push_back(gui::into_any(
      toggle_row(toggles::kNotifyDockBadge, kDockHint, std::nullopt, prefs.dockBadge, false, cx)));
  blocks.push_back(gui::into_any(group(tr(cx.app, "Dock"), std::nullopt, std::move(dock), cx)));
  return blocks;
}

}  // namespace corvenzo::views::settings::general
