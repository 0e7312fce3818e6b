// The General page: language, start, synchronisation and the shortcut list.
#include "corvenzo/views/settings/general.hpp"

#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/launch_at_login.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/settings/menu.hpp"
#include "corvenzo/views/settings/rules.hpp"

namespace corvenzo::views::settings::general {

using app::MailApp;
using i18n::source;
using i18n::tr;
using namespace components;

namespace {

// One literal per text, as the catalogue keys it.
// clang-format off
constexpr std::string_view kLanguageHint = source("Menu, pulsanti e testi dell'AI. Le email restano nella lingua in cui sono scritte.");
constexpr std::string_view kLaunchHint = source("L'app parte da sola quando accendi il Mac, così la posta è già aggiornata.");
constexpr std::string_view kMenuBarHint = source("Se chiudi la finestra, Corvenzo resta attiva lassù: continua a ricevere posta, codici e link di accesso.");
constexpr std::string_view kSyncHint = source("Ogni quanto Corvenzo chiede ai server se ci sono messaggi nuovi.");
// change_launch_at_login puts the full error text in place of %@.
constexpr std::string_view kLaunchRefused = source("Non è stato possibile cambiare l'avvio automatico: %@. Sposta Corvenzo nella cartella Applicazioni e riprova.");
// clang-format on

gui::Div language_group(const mp::Preferences& prefs, gui::Window& window, Cx& cx) {
  std::vector<gui::AnyElement> rows;
  // app::change::language(code) returns a change, which the lambda applies to p at once; the other
  // menu rows adapt their changes in the same way. The title and hint are passed as catalogue
  // keys, while the options are translated beforehand.
  rows.push_back(gui::into_any(menu_row<std::string>(
      "pref-language", source("Lingua dell'app"), kLanguageHint, prefs.language, language_options(cx.app),
      false, window, cx,
      [](mp::Preferences& p, std::string code) { app::change::language(std::move(code))(p); })));
  return group(tr(cx.app, "Lingua"), std::nullopt, std::move(rows), cx);
}

// Besides the preferences, this reads launch_error, which change_launch_at_login sets or clears,
// and shows it below the card.
gui::Div start_group(const MailApp& app, const mp::Preferences& prefs, gui::Window& window, Cx& cx) {
  std::vector<gui::AnyElement> rows;
  rows.push_back(
      gui::into_any(row(tr(cx.app, "Apri Corvenzo all'accesso"), tr(cx.app, kLaunchHint), std::nullopt,
                        gui::into_any(switch_(kLaunchAtLogin, prefs.launchAtLogin, false, cx)), cx)));
  rows.push_back(gui::into_any(
      toggle_row(toggles::kMenuBarIcon, kMenuBarHint, std::nullopt, prefs.menuBarIcon, false, cx)));
  const MenuOptions<mp::StartScreen> screens{{mp::StartScreen::home, tr(cx.app, "Home")},
                                             {mp::StartScreen::inbox, tr(cx.app, "In arrivo")},
                                             {mp::StartScreen::tasks, tr(cx.app, "To-do")}};
  rows.push_back(gui::into_any(menu_row<mp::StartScreen>(
      "pref-start-screen", source("All'apertura mostra"), std::nullopt, prefs.startScreen, screens, false,
      window, cx, [](mp::Preferences& p, mp::StartScreen s) { app::change::start_screen(s)(p); })));
  // A null launch_error leaves this unset, and then no note is drawn. The text is copied because
  // the shared string is const.
  std::optional<std::string> footnote;
  if (app.settings_view.launch_error) footnote = *app.settings_view.launch_error;
  return group(tr(cx.app, "Avvio"), std::move(footnote), std::move(rows), cx);
}

// Pairs the automatic interval with a button that syncs at once, so the choice of manual sync
// only, stored as 0, still leaves a way to fetch mail from this page.
gui::Div sync_group(const MailApp& app, const mp::Preferences& prefs, gui::Window& window, Cx& cx) {
  std::vector<gui::AnyElement> rows;
  rows.push_back(gui::into_any(
      menu_row<uint32_t>("pref-sync-minutes", source("Controlla nuova posta"), kSyncHint, prefs.syncMinutes,
                         sync_minute_options(cx.app), false, window, cx,
                         [](mp::Preferences& p, uint32_t m) { app::change::sync_minutes(m)(p); })));

  std::string described = last_sync_text(app, cx.app);
  auto button = ui::button::Button(gui::ElementId("settings-sync-now"), tr(cx.app, "Sincronizza"))
                    .icon("arrow.clockwise")
                    .on_click([weak = cx.weak_entity()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                      weak.update(a, [](MailApp& m, Cx& c) { m.sync_now(c); });
                    });
  // Blocks the button when there is no account to sync and while a sync is running. It must be set
  // before render, which consumes the button.
  button.disabled = app.data().accounts.empty() || app.syncing;
  rows.push_back(gui::into_any(row(tr(cx.app, "Sincronizza adesso"), std::move(described), std::nullopt,
                                   gui::into_any(std::move(button).render(window, cx.app)), cx)));
  return group(tr(cx.app, "Sincronizzazione"), std::nullopt, std::move(rows), cx);
}

// Shows the entries of kShortcuts in their order. Labels are translated, but the keys go to the
// keycap unchanged.
gui::Div shortcut_group(Cx& cx) {
  std::vector<gui::AnyElement> rows;
  for (const auto& [label, keys] : kShortcuts)
    rows.push_back(gui::into_any(row(tr(cx.app, label), std::nullopt, std::nullopt,
                                     gui::into_any(ui::surfaces::keycap(keys, cx.app)), cx)));
  return group(tr(cx.app, "Scorciatoie da tastiera"), std::nullopt, std::move(rows), cx);
}

}  // namespace

// Only the "system" entry is translated. Each other language keeps the name listed in kLanguages,
// so it reads the same whatever language the app is in.
std::vector<std::pair<std::string, std::string>> language_options(const gui::App& cx) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& [code, name] : kLanguages)
    options.emplace_back(std::string(code), code == "system" ? tr(cx, name) : std::string(name));
  return options;
}

// The number is the stored interval in minutes. 0 means no automatic check and is listed last, so
// the list is not in numeric order.
std::vector<std::pair<uint32_t, std::string>> sync_minute_options(const gui::App& cx) {
  return {{1, tr(cx, "Ogni minuto")},     {2, tr(cx, "Ogni 2 minuti")},   {5, tr(cx, "Ogni 5 minuti")},
          {15, tr(cx, "Ogni 15 minuti")}, {30, tr(cx, "Ogni 30 minuti")}, {0, tr(cx, "Solo a mano")}};
}

// Without any sync time it returns a text of its own instead of filling the placeholder. Otherwise
// the time is worded relative to now, so the text ages and is right only for the moment it is
// built.
std::string last_sync_text(const MailApp& app, const gui::App& cx) {
  const auto latest = latest_sync(app.data().accounts, app.last_sync);
  if (!latest) return tr(cx, "Mai sincronizzato");
  return i18n::trf(cx, "Ultimo aggiornamento %@", {home::relative_time(*latest, cx)});
}

// Asks the system first and saves the preference only if that succeeds, so a refusal leaves the
// old value in place and the switch goes on showing it. In demo mode the system is not touched and
// only the preference changes.
void change_launch_at_login(MailApp& app, bool on, Cx& cx) {
  if (!app.demo) {
    if (auto changed = services::set_launch_at_login(on); !changed) {
      app.settings_view.launch_error = std::make_shared<const std::string>(
          i18n::trf(cx.app, kLaunchRefused, {app::full_error_text(changed.error())}));
      // This path returns before update_prefs and changes only launch_error, so it has to ask for
      // the redraw that shows the message.
      cx.notify();
      return;
    }
  }
  // Removes the message of an earlier refusal before the new value is saved, so the two do not
  // appear together.
  app.settings_view.launch_error = nullptr;
  app.update_prefs(app::change::launch_at_login(on), cx);
}

// Returns the groups in the order they appear on the page. They are built from the current state
// on each call, and nothing is kept between calls.
std::vector<gui::AnyElement> general(MailApp& app, gui::Window& window, Cx& cx) {
  // A copy, so all groups are built from the same values.
  const mp::Preferences prefs = app.prefs;
  std::vector<gui::AnyElement> blocks;
  blocks.push_back(gui::into_any(language_group(prefs, window, cx)));
  blocks.push_back(gui::into_any(start_group(app, prefs, window, cx)));
  blocks.push_back(gui::into_any(sync_group(app, prefs, window, cx)));
  blocks.push_back(gui::into_any(shortcut_group(cx)));
  return blocks;
}

}  // namespace corvenzo::views::settings::general
