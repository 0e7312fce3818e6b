/*
 * Ties background mail watchers and the menu bar to the app's state on the main thread. Watchers
 * send account ids through one channel, whose waker posts to the main thread; there the ids are
 * taken one at a time and passed on after a delay. Menu clicks come through a second channel and
 * are drained into the command handler. Both paths hold the app weakly, so work that arrives late
 * finds nothing to update. Watchers start only once the arrivals sender is in place, which fixes
 * the order of the steps at start.
 */
#include "corvenzo/access/access.hpp"
#include "corvenzo/views/composer/open_window.hpp"

#include <algorithm>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/menubar/status_item.hpp"
#include "gui/platform.hpp"

namespace corvenzo::access {

using app::MailApp;
using menubar::MenuCommand;

// Showing the main window does nothing until this has stored its handle.
void set_main_window(gui::App& cx, gui::WindowHandle window) {
  cx.set_global(MainWindow{window});
}

void show_main_window(gui::App& cx) {
  if (!cx.has_global<MainWindow>()) return;
  cx.global<MainWindow>().window.update(cx, [](gui::Window& w, gui::App&) {
    w.show();
    w.activate();
  });
}

namespace {

// The arrival notice task: one notice at a time, each 400 ms after it is taken, in arrival order.
struct NoticeTask {
  // Weak because the channel's waker owns this task: a strong pointer here would close a cycle and
  // keep the channel alive after its senders are gone.
  std::weak_ptr<services::Channel<std::string>> channel;
  gui::WeakEntity<MailApp> weak;
  // True from the first wake-up until the queue is found empty or the app is gone. It stops
  // wake-ups that come meanwhile from starting a second chain of timers.
  bool running = false;
};

// Takes one id, waits, hands it on, then calls itself for the next: two ids queued together are
// handled about 400 ms and 800 ms after the first is taken. An empty or vanished channel ends the
// chain, and a later wake-up starts it again.
void next_notice(gui::App& cx, const std::shared_ptr<NoticeTask>& task) {
  auto channel = task->channel.lock();
  auto account_id = channel ? channel->try_receive() : std::nullopt;
  if (!account_id) {
    task->running = false;
    return;
  }
  cx.timer(gui::Duration(kNoticeDelay), [task, account_id = std::move(*account_id)](gui::App& a) {
      const bool alive =
          task->weak.update(a, [&](MailApp& m, MailApp::Cx& c) { inbox_changed(m, account_id, c); });
      if (!alive) {
        // Nothing receives any more: the watchers' sends fail from now on.
        if (auto ch = task->channel.lock()) ch->close();
        task->running = false;
        return;
      }
      next_notice(a, task);
    }).detach();
}

// The alert a menu row names: the one of its message wherever it now stands in `recent`, none once it has
// gone; a row without a message (a bare tag) names its position.
const AccessAlert* alert_of(const std::vector<AccessAlert>& recent, uint64_t index,
                            const std::string& message_id) {
  // With an id the index is ignored: if a newer alert has pushed the message from position 0 to 1,
  // a click on the old row still reaches it.
  if (message_id.empty()) return index < recent.size() ? &recent[index] : nullptr;
  for (const auto& alert : recent)
    if (alert.message_id == message_id) return &alert;
  return nullptr;
}

}  // namespace

// A repeated call refreshes the menu but keeps the existing channels, as each is made only while
// its field is empty. Demo mode gets a menu without a sender and no watchers.
void start(MailApp& app, MailApp::Cx& cx) {
  if (app.demo) {
    refresh_menu_bar(app, cx.app);
    return;
  }
  if (!app.access.menu_sender) {
    auto channel = std::make_shared<menubar::MenuChannel>();
    // Commands are carried out after the click handler returns, in click order, on the main thread.
    gui::App* owner = &cx.app;
    // The channel owns its waker, so a strong capture would keep the channel alive for good.
    std::weak_ptr<menubar::MenuChannel> weak_channel = channel;
    channel->set_waker([owner, weak_channel, weak = cx.weak_entity()] {
      owner
          ->spawn([weak_channel, weak](gui::App& a) {
            auto ch = weak_channel.lock();
            if (!ch) return;
            // One wake-up drains the whole queue; a later one whose command is already taken finds
            // nothing and ends.
            while (auto command = ch->try_receive())
              weak.update(a, [&](MailApp& m, MailApp::Cx& c) { menu_command(m, *command, c); });
          })
          .detach();
    });
    app.access.menu_sender = menubar::MenuSender{std::move(channel)};
  }
  refresh_menu_bar(app, cx.app);
  if (app.access.arrivals) return;
  auto channel = std::make_shared<services::Channel<std::string>>();
  auto task = std::make_shared<NoticeTask>(NoticeTask{channel, cx.weak_entity()});
  // Watchers send from their own threads: the wake-up goes through the dispatcher, which may post from any.
  gui::App* owner = &cx.app;
  channel->set_waker([owner, task, dispatcher = cx.app.weak_dispatcher()] {
    auto d = dispatcher.lock();
    if (!d) return;
    // The flag is tested inside the posted call and not in the waker, so only the main thread
    // touches it and it needs no lock.
    d->post_main([owner, task] {
      if (task->running) return;
      task->running = true;
      next_notice(*owner, task);
    });
  });
  // Must be set before the call to sync_watchers below, which returns at once without a sender.
  app.access.arrivals = services::Sender<std::string>{std::move(channel)};
  // The watchers are detached: quitting tells each of them to stop, whether or not the state goes first.
  gui::on_quit(cx.app, [weak = cx.weak_entity()](gui::App& a) {
    weak.update(a, [](MailApp& m, MailApp::Cx&) {
      for (auto& [account, stop] : m.access.watchers)
        stop->store(true);
    });
  });
  sync_watchers(app);
}

// Brings the watchers in line with the accounts: with accounts A and B and watchers for B and C, C
// is told to stop and dropped, B is left alone and A is started.
void sync_watchers(MailApp& app) {
  auto& state = app.access;
  if (!state.arrivals) return;
  const auto& accounts = app.data().accounts;
  std::erase_if(state.watchers, [&](const auto& entry) {
    const bool wanted = std::any_of(accounts.begin(), accounts.end(),
                                    [&](const mail_core::models::Account& a) { return a.id == entry.first; });
    // Raised before the entry goes, because the map is how this side reaches the flag.
    if (!wanted) entry.second->store(true);
    return !wanted;
  });
  for (const auto& account : accounts) {
    if (state.watchers.contains(account.id)) continue;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    state.watchers.emplace(account.id, stop);
    // A thread that cannot start keeps its entry: the account gets none until it leaves and comes back.
    (void)state.start_watcher(account.id, stop, app.transport, app.store, *state.arrivals);
  }
}

std::vector<menubar::MenuEntry> menu_entries(const MailApp& app, gui::App& cx) {
  using i18n::tr;
  std::vector<menubar::MenuEntry> rows;
  const base::UtcInstant since = app.now().plus_seconds(-kMenuWindowSeconds);
  const auto& recent = app.access.recent;
  // The index stored in a command is the position in `recent`, not in the menu, so skipped alerts
  // still count.
  for (size_t i = 0; i < recent.size(); ++i) {
    const AccessAlert& alert = recent[i];
    if (!(alert.at > since)) continue;
    if (rows.empty()) rows.push_back({std::nullopt, tr(cx, "Codici e link di accesso")});
    // An alert with both a code and a link gets the code row only.
    if (alert.info.code_text) {
      rows.push_back({MenuCommand{MenuCommand::CopyCode{i, alert.message_id}},
                      tr(cx, "Copia") + " " + *alert.info.code_text + " \u00b7 " + alert.sender});
    } else if (alert.info.link) {
      rows.push_back(
          {MenuCommand{MenuCommand::OpenLink{i, alert.message_id}},
           tr(cx, "Apri") + " " + alert.info.link_host().value_or(alert.sender) + " \u00b7 " + alert.sender});
    }
  }
  if (!rows.empty()) rows.push_back({std::nullopt, ""});
  std::vector<menubar::MenuEntry> fixed = {
      {MenuCommand{MenuCommand::OpenMain{}}, tr(cx, "Apri Corvenzo")},
      {MenuCommand{MenuCommand::NewMessage{}}, tr(cx, "Nuovo messaggio")},
      {MenuCommand{MenuCommand::SyncMail{}}, tr(cx, "Sincronizza ora")},
      {std::nullopt, ""},
      {MenuCommand{MenuCommand::ShowSettings{}}, tr(cx, "Impostazioni…")},
      {MenuCommand{MenuCommand::QuitApp{}}, tr(cx, "Esci da Corvenzo")},
  };
  rows.insert(rows.end(), std::make_move_iterator(fixed.begin()), std::make_move_iterator(fixed.end()));
  return rows;
}

void refresh_menu_bar(MailApp& app, gui::App& cx) {
  if (!app.prefs.menuBarIcon) {
    menubar::mac::hide(cx);
    return;
  }
  menubar::mac::show(menu_entries(app, cx), app.data().total_unread != 0,
                     app.access.menu_sender.value_or(menubar::MenuSender{}), cx);
}

void menu_command(MailApp& app, const MenuCommand& command, MailApp::Cx& cx) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, MenuCommand::OpenMain>) {
          show_main_window(cx.app);
        } else if constexpr (std::is_same_v<C, MenuCommand::NewMessage>) {
          (void)views::composer::open_window(app, {}, cx);
        } else if constexpr (std::is_same_v<C, MenuCommand::SyncMail>) {
          app.sync_now(cx);
        } else if constexpr (std::is_same_v<C, MenuCommand::ShowSettings>) {
          app.select({app::Selection::Settings{app::SettingsSection::General}}, cx);
          show_main_window(cx.app);
        } else if constexpr (std::is_same_v<C, MenuCommand::QuitApp>) {
          gui::quit(cx.app);
        } else if constexpr (std::is_same_v<C, MenuCommand::CopyCode>) {
          // The clipboard gets `code`, while the row shows `code_text`: the demo alert reads 736
          // 205 and copies 736205.
          if (const AccessAlert* alert = alert_of(app.access.recent, c.index, c.message_id);
              alert && alert->info.code)
            cx.app.clipboard().write(gui::ClipboardItem{*alert->info.code, std::nullopt});
        } else if constexpr (std::is_same_v<C, MenuCommand::OpenLink>) {
          if (const AccessAlert* alert = alert_of(app.access.recent, c.index, c.message_id);
              alert && alert->info.link)
            cx.app.open_url(*alert->info.link);
        }
      },
      command.value);
}

}  // namespace corvenzo::access
