#include "corvenzo/access/access.hpp"
#include "corvenzo/views/composer/open_window.hpp"

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/menubar/status_item.hpp"

namespace corvenzo::access {

using app::MailApp;
using menubar::MenuCommand;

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

void start(MailApp& app, MailApp::Cx& cx) {
  if (!app.demo && !app.access.menu_sender) {
    auto channel = std::make_shared<menubar::MenuChannel>();
    // Commands are carried out after the click handler returns, in click order, on the main thread.
    gui::App* owner = &cx.app;
    std::weak_ptr<menubar::MenuChannel> weak_channel = channel;
    channel->set_waker([owner, weak_channel, weak = cx.weak_entity()] {
      owner
          ->spawn([weak_channel, weak](gui::App& a) {
            auto ch = weak_channel.lock();
            if (!ch) return;
            while (auto command = ch->try_receive())
              weak.update(a, [&](MailApp& m, MailApp::Cx& c) { menu_command(m, *command, c); });
          })
          .detach();
    });
    app.access.menu_sender = menubar::MenuSender{std::move(channel)};
  }
  refresh_menu_bar(app, cx.app);
}

std::vector<menubar::MenuEntry> menu_entries(const MailApp& app, gui::App& cx) {
  using i18n::tr;
  return {
      {MenuCommand{MenuCommand::OpenMain{}}, tr(cx, "Apri Corvenzo")},
      {MenuCommand{MenuCommand::NewMessage{}}, tr(cx, "Nuovo messaggio")},
      {MenuCommand{MenuCommand::SyncMail{}}, tr(cx, "Sincronizza ora")},
      {std::nullopt, ""},
      {MenuCommand{MenuCommand::ShowSettings{}}, tr(cx, "Impostazioni…")},
      {MenuCommand{MenuCommand::QuitApp{}}, tr(cx, "Esci da Corvenzo")},
  };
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
        }
        // Codes and links: no recent sign-in alerts are kept yet, so every index is beyond them.
      },
      command.value);
}

}  // namespace corvenzo::access
