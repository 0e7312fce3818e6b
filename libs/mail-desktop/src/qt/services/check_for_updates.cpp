/*
 * Asks the release feed for a newer release on a worker thread and writes the answer into the
 * application state. check_for_updates sets update.checking before the thread starts and its
 * continuation clears it, so a request made in between returns without a second fetch. start arms
 * the first tick, and each tick starts a check if one is due and then arms the next tick. A check
 * asked for by hand reports failures and an absent newer release, while an automatic one stores
 * what it finds and stays silent.
 */
#include "corvenzo/services/check_for_updates.hpp"

#include <cstdlib>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/blocking.hpp"

namespace corvenzo::services {

using app::MailApp;

std::string shown_detail(gui::App& cx, const base::Error& error) {
  std::string out;
  for (const auto& message : error.chain()) {
    if (!out.empty()) out += ": ";
    out += i18n::tr(cx, message);
  }
  return out;
}

void check_for_updates(MailApp& app, bool manual, MailApp::Cx& cx) {
  // 1.
  const auto feed = update_feed();
  if (!feed) {
    if (manual) {
      app.update.message =
          i18n::tr(cx.app, "Il server degli aggiornamenti non è ancora configurato in questa versione.");
      cx.notify();
    }
    return;
  }
  // 2-3.
  if (app.demo || app.update.checking) return;
  app.update.checking = true;
  app.update.message.reset();
  cx.notify();
  // 4. The thread gets the address, the channel and the fetch, nothing of the application state.
  const bool beta = app.prefs.updatesChannel == mail_platform::UpdateChannel::beta;
  UpdateFetch fetch = app.update_fetch
                          ? app.update_fetch
                          : UpdateFetch([](const std::string& f, bool b) { return fetch_release(f, b); });
  auto work = [fetch, address = *feed, beta] { return fetch(address, beta); };
  auto pending = app.update_thread ? blocking("corvenzo-update-check", std::move(work), app.update_thread)
                                   : blocking("corvenzo-update-check", std::move(work));
  // 5-6. The state is reached through its weak handle: a late result for a state that is gone is dropped.
  // An entity that is alive was made by this App, which therefore is alive too.
  std::move(pending).then(cx.app, [weak = cx.weak_entity(), manual, owner = &cx.app](
                                      std::optional<base::Result<std::optional<Release>>> outcome) {
    // An outcome without a value becomes an ordinary failure, so the code below has a single
    // failure path and still clears checking.
    if (!outcome) outcome.emplace(base::fail(std::string(i18n::source("controllo interrotto"))));
    weak.update(*owner, [&](MailApp& m, MailApp::Cx& c) {
      m.update.checking = false;
      m.update.last_check = m.now();
      if (*outcome) {
        // Success without a release inside means nothing newer was found; the assignment below
        // then also empties a release stored by an earlier check.
        const bool none = !**outcome;
        m.update.release = std::move(**outcome);
        if (none && manual) m.push_toast(i18n::tr(c.app, "Hai l'ultima versione."), false, c);
      } else if (manual) {
        m.update.message = i18n::trf(c.app, "Controllo aggiornamenti non riuscito: %@",
                                     {shown_detail(c.app, outcome->error())});
      }
      c.notify();
    });
  });
}

}  // namespace corvenzo::services

namespace corvenzo::updater {

using app::MailApp;

namespace {

void tick(gui::WeakEntity<MailApp> weak, gui::App& cx) {
  const bool alive = weak.update(cx, [](MailApp& m, MailApp::Cx& c) {
    // A tick that skips the check still arms the next one, so switching the preference on takes
    // effect at the next tick, without a restart.
    if (m.prefs.updatesAutomatic && !m.update.install.is_ready()) services::check_for_updates(m, false, c);
  });
  if (!alive) return;
  cx.timer(kTickPeriod, [weak](gui::App& app) { tick(weak, app); }).detach();
}

}  // namespace

void start(MailApp& app, MailApp::Cx& cx) {
  const char* offline = std::getenv("CORVENZO_OFFLINE");
  // Only the exact value "1" switches the timer off; "0" or "true" leave it on.
  if ((offline != nullptr && std::string_view(offline) == "1") || app.demo || !services::update_feed())
    return;
  cx.app.timer(kFirstTick, [weak = cx.weak_entity()](gui::App& a) { tick(weak, a); }).detach();
}

}  // namespace corvenzo::updater
