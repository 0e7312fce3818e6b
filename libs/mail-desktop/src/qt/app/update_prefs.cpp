/*
 * Applies a change to the preferences and carries it through the running application. The change
 * is made in memory, saved, and then installed in the globals and the favicon settings. Texts that
 * views hold are rebuilt only if the language differs, and a reload and a redraw of the windows
 * follow in every case.
 */
#include <utility>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "corvenzo/views/style/page.hpp"
#include "corvenzo/views/tasks/tasks.hpp"
#include "gui/window.hpp"

namespace corvenzo::app {

void MailApp::update_prefs(std::function<void(mail_platform::Preferences&)> change, Cx& cx) {
  // Copied before the change runs, since the change edits prefs in place.
  const std::string language_before = prefs.language;
  change(prefs);
  // A failed save keeps the change in memory; the file keeps its previous content (the save is atomic).
  if (auto saved = prefs.save(paths.preferences_path); !saved)
    push_toast(i18n::tr(cx.app, "Impossibile salvare le preferenze") + ": " + saved.error().message(), true,
               cx);
  // Must come before the language block, whose translations need the newly installed catalogue. A
  // save error above is still reported in the previous language.
  install_globals(cx.app, prefs, system_dark);
  favicon::set_network_allowed(prefs.remoteImages == mail_platform::RemoteImages::always, cx.app);
  if (prefs.language != language_before) {
    auto placeholder = std::make_shared<const std::string>(i18n::tr(cx.app, "Cerca nella posta"));
    search.update(cx.app, [&](input::TextInput& field, input::Cx& fc) {
      field.placeholder = placeholder;
      fc.notify();
    });
    views::settings::on_language_changed(*this, cx);
    views::labels::on_language_changed(*this, cx);
    views::accounts::on_language_changed(*this, cx);
    views::style::on_language_changed(style_view, cx.app);
    views::mailbox::on_language_changed(*this, cx);
    views::tasks::on_language_changed(*this, cx);
    menus::install(cx.app);
  }
  reload(cx);
  for (gui::Window* window : cx.app.windows())
    window->request_frame();
}

}  // namespace corvenzo::app
