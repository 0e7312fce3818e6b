// The status item as a tray icon: its menu has a section per header and the command's tag on each item;
// a click on the icon asks the application to reopen its main window, as a click on the dock icon does.
#include "corvenzo/menubar/status_item.hpp"

#include <QCoreApplication>
#include <QThread>

#include "gui/desktop.hpp"
#include "gui/widgets/native_menus.hpp"

namespace corvenzo::menubar {

bool status_item_shown(gui::App& cx) {
  return cx.has_global<StatusArea>() && cx.global<StatusArea>().shown;
}

// macOS has a status bar of its own (status_item_mac.mm).
#ifndef __APPLE__
namespace {

struct Slot {
  gui::widgets::StatusItem item;
  // Clicks send through it; `show` replaces it.
  std::shared_ptr<MenuSender> sender = std::make_shared<MenuSender>();
  // The rows of the last `show`: a click's tag maps back to its row, and so to the row's alert.
  std::shared_ptr<std::vector<MenuEntry>> rows = std::make_shared<std::vector<MenuEntry>>();
  // The icon drawn last: a refresh that keeps it draws no new one.
  std::optional<bool> badge;
};

// The main thread's status item; absent while hidden.
std::unique_ptr<Slot>& slot() {
  static std::unique_ptr<Slot> s;
  return s;
}

bool on_main_thread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

namespace mac {

void show(const std::vector<MenuEntry>& entries, bool badge, MenuSender sender, gui::App& cx) {
  if (!on_main_thread()) return;
  auto& s = slot();
  if (!s) {
    s = std::make_unique<Slot>();
    Slot* raw = s.get();
    raw->item.on_choose([raw](int64_t tag) {
      if (auto command = command_of_row(*raw->rows, tag)) raw->sender->send(std::move(*command));
    });
    gui::App* app = &cx;
    raw->item.on_activate([app] { gui::reopen(*app); });
  }
  *s->sender = std::move(sender);
  *s->rows = entries;
  if (s->badge != badge) {
    const auto icon = cx.asset(badge ? "sf/envelope.badge.svg" : "sf/envelope.svg");
    s->item.set_icon_svg(icon ? std::string(*icon) : std::string(), "Corvenzo", false);
    s->badge = badge;
  }
  std::vector<gui::widgets::StatusLine> lines;
  for (const auto& e : entries)
    lines.push_back(
        {e.title, e.command && !e.title.empty() ? std::optional<int64_t>(e.command->tag()) : std::nullopt});
  s->item.set_menu(lines);
  s->item.show();
  cx.set_global(StatusArea{gui::widgets::StatusItem::available()});
}

void hide(gui::App& cx) {
  slot().reset();
  if (status_item_shown(cx)) cx.set_global(StatusArea{false});
}

void hide_window(gui::Window& window) {
  window.hide();
}

}  // namespace mac

// For tests: the live item, or null.
gui::widgets::StatusItem* live_status_item() {
  return slot() ? &slot()->item : nullptr;
}
#endif

}  // namespace corvenzo::menubar
