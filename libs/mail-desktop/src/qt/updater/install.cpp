/*
 * Drives an app update through the states Idle, Downloading and Ready, all held in MailApp's
 * update state. install acts on the current state: it starts staging on a worker thread, or
 * launches what is staged and quits. await_staging brings the worker's result back and sets the
 * next state, while action_label turns the same state into the button text. A staged update that
 * is still waiting when the application quits is launched by the hook from quit_subscription.
 */
#include "corvenzo/updater/install.hpp"

#include <memory>
#include <utility>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/blocking.hpp"
#include "corvenzo/services/check_for_updates.hpp"
#include "corvenzo/updater/stage.hpp"
#include "gui/desktop.hpp"

namespace corvenzo::updater {

using app::MailApp;

namespace {

using Outcome = base::Result<Staged>;

// Each timer fires once and arms the next, so the chain ends by itself when the work is done or
// MailApp no longer exists.
void redraw_while_waiting(gui::WeakEntity<MailApp> weak, std::shared_ptr<bool> done, gui::App& cx) {
  cx.timer(kStagingRedraw, [weak, done](gui::App& a) {
      if (*done) return;
      const bool alive = weak.update(a, [](MailApp&, MailApp::Cx& c) { c.notify(); });
      if (alive) redraw_while_waiting(weak, done, a);
    }).detach();
}

// The button label reads the progress counter when drawn, so the waiting task only redraws.
void await_staging(services::Pending<Outcome> pending, MailApp::Cx& cx) {
  // Shared between the timer chain and the completion callback, since both outlive this call.
  auto done = std::make_shared<bool>(false);
  redraw_while_waiting(cx.weak_entity(), done, cx.app);
  std::move(pending).then(
      cx.app, [weak = cx.weak_entity(), done, owner = &cx.app](std::optional<Outcome> outcome) {
        *done = true;
        // A missing outcome is turned into an ordinary failure. Otherwise the state would stay
        // Downloading, and install returns at once in that state, so no further attempt would be
        // possible.
        if (!outcome) outcome.emplace(base::fail(std::string(i18n::source("installazione interrotta"))));
        weak.update(*owner, [&](MailApp& m, MailApp::Cx& c) {
          if (*outcome) {
            // The version is copied first because the next statement moves the staged data out of
            // the outcome.
            const std::string version = (*outcome)->version;
            m.update.install.state = Install::Ready{std::move(**outcome)};
            m.push_toast(
                i18n::trf(c.app, "Corvenzo %@ è pronto: riavvia per completare l'aggiornamento.", {version}),
                false, c);
          } else {
            // Going back to Idle lets the next press of the button start over.
            m.update.install.state = Install::Idle{};
            m.update.message = i18n::trf(c.app, "Aggiornamento non riuscito: %@",
                                         {services::shown_detail(c.app, outcome->error())});
          }
          c.notify();
        });
      });
}

template <class F>
services::Pending<Outcome> on_own_thread(const MailApp& app, F work) {
  return app.update_thread ? services::blocking("corvenzo-update-stage", std::move(work), app.update_thread)
                           : services::blocking("corvenzo-update-stage", std::move(work));
}

// Uses the launcher set on the app if there is one, and the real launch otherwise.
base::Result<void> start_script(const MailApp& app, const Staged& staged, bool relaunch) {
  return app.update_launch ? app.update_launch(staged, relaunch) : launch(staged, relaunch);
}

}  // namespace

// One entry point for every press of the button. A press during a download is ignored, a press
// with a staged update launches it, and a press in any other state starts staging, provided a
// release is known.
void install(MailApp& app, MailApp::Cx& cx) {
  auto& state = app.update;
  if (std::holds_alternative<Install::Downloading>(state.install.state)) return;

  if (auto* ready = std::get_if<Install::Ready>(&state.install.state)) {
    if (app.demo) {
      app.push_toast(i18n::tr(cx.app, "Nella demo l'aggiornamento non viene installato."), false, cx);
      return;
    }
    Staged staged = std::move(ready->staged);
    // The state leaves Ready before the script starts, so the quit hook cannot launch the same
    // update a second time. If the launch fails, the staged data is put back and the next press
    // can retry without a new download.
    state.install.state = Install::Idle{};
    if (auto launched = start_script(app, staged, true); !launched) {
      state.install.state = Install::Ready{std::move(staged)};
      app.push_toast(i18n::trf(cx.app, "Aggiornamento non riuscito: %@",
                               {services::shown_detail(cx.app, launched.error())}),
                     true, cx);
      cx.notify();
      return;
    }
    // After this update returns: the quit hooks reach MailApp again, and find nothing left to launch.
    cx.app.spawn([](gui::App& a) { gui::quit(a); }).detach();
    return;
  }

  if (!state.release) return;
  const services::Release release = *state.release;
  // 1.
  const std::string page = release.url ? *release.url : std::string(site_url());
  // 2.
  if (app.demo) {
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    // The total is a number of steps instead of bytes, so the label computes its percentage
    // exactly as for a real download.
    state.install.state = Install::Downloading{progress, static_cast<uint64_t>(kSimulatedSteps)};
    cx.notify();
    Sleeper sleep = app.update_sleep ? app.update_sleep : Sleeper(sleep_for);
    await_staging(on_own_thread(app,
                                [version = release.version, progress, sleep]() -> Outcome {
                                  return simulate(version, *progress, sleep);
                                }),
                  cx);
    return;
  }
  // 3-4. A program here never stands in a ".app" folder, so outside macOS this ends at the page.
  const auto executable = app.update_executable ? app.update_executable : running_executable();
  const auto bundle = executable ? bundle_of(*executable) : std::nullopt;
  base::Result<Target> target = base::fail(std::string(i18n::source("percorso dell'app non valido")));
  if (bundle) target = target_for(*bundle, "/Applications", writable);
  // 5.
  if (!release.macos || !bundle) {
    cx.app.open_url(page);
    return;
  }
  // 6.
  if (!target) {
    // The bundle was found but cannot be replaced where it stands. Unlike the case above, the
    // reason is shown along with opening the page.
    state.message = services::shown_detail(cx.app, target.error());
    cx.app.open_url(page);
    cx.notify();
    return;
  }
  // 7.
  state.message.reset();
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  // Set before the work is started, so a further press is already ignored and the label has a
  // counter to read. The counter is shared by this state and the worker, and lives until both have
  // let go of it.
  state.install.state = Install::Downloading{progress, release.macos->size};
  cx.notify();
  // The worker receives copies and the shared counter, but no reference to MailApp, whose state is
  // changed only in the completion callback.
  await_staging(on_own_thread(app,
                              [payload = *release.macos, version = release.version, where = *target,
                               progress]() -> Outcome { return stage(payload, version, where, *progress); }),
                cx);
}

std::string action_label(const MailApp& app, gui::App& cx) {
  const auto& install = app.update.install.state;
  if (std::holds_alternative<Install::Ready>(install)) return i18n::tr(cx, "Riavvia ora");
  if (const auto* downloading = std::get_if<Install::Downloading>(&install)) {
    // Relaxed order is enough because the number is only displayed; the staged result itself
    // arrives through the Pending. When download_percent yields no figure, the label changes to
    // the verifying text.
    const uint64_t done = downloading->progress ? downloading->progress->load(std::memory_order_relaxed) : 0;
    if (const auto percent = download_percent(done, downloading->total))
      return i18n::trf(cx, "Scaricamento… %@", {std::to_string(*percent) + "%"});
    return i18n::tr(cx, "Verifica…");
  }
  return i18n::tr(cx, "Installa");
}

// Relaunch is false here because the user is quitting; the restart from install passes true.
void quit_subscription(MailApp& /*app*/, MailApp::Cx& cx) {
  gui::on_quit(cx.app, [weak = cx.weak_entity()](gui::App& a) {
    weak.update(a, [](MailApp& m, MailApp::Cx&) {
      if (m.demo) return;
      // Taking the state out leaves Idle behind, so a repeated call finds nothing to launch. After
      // a restart through install it is already Idle.
      Install taken{std::exchange(m.update.install.state, Install::Idle{})};
      // The application is going: a failure has nowhere to be shown.
      if (auto* ready = std::get_if<Install::Ready>(&taken.state))
        (void)start_script(m, ready->staged, false);
    });
  });
}

}  // namespace corvenzo::updater
