#pragma once
// The layer's menus and status item on Qt Widgets, for desktops without a global menu bar: the application's
// menus open as one popup from a menu button, and the status item is a tray icon with its own menu.
// Needs a QApplication.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/menus.hpp"
#include "gui/window.hpp"

class QMenu;
class QSystemTrayIcon;

namespace gui::widgets {

// A popup with one submenu per menu; each item shows its label and the keys bound to its action, and
// dispatches the action to the window when chosen. Owned by the caller.
std::unique_ptr<QMenu> build_menu_popup(const std::vector<Menu>& menus, Window& window);
// Opens that popup at a point of the window (window coordinates) and returns at once.
void open_menu_popup(Window& window, Point at);

// One line of a status item's menu: a separator, a section header (no tag) or an item with a tag.
struct StatusLine {
  std::string title;  // empty: a separator
  std::optional<int64_t> tag;
};

// A tray icon with a menu. Choosing an item reports its tag; clicking the icon reports an activation.
class StatusItem {
 public:
  StatusItem();
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // An SVG drawn as the icon, with a dot in its top right corner when badged; replaced in place.
  void set_icon_svg(const std::string& svg, const std::string& tooltip, bool badge = false);
  // Rebuilds the whole menu.
  void set_menu(const std::vector<StatusLine>& lines);
  void on_choose(std::function<void(int64_t tag)> fn) { choose_ = std::move(fn); }
  void on_activate(std::function<void()> fn) { activate_ = std::move(fn); }
  void show();

  QSystemTrayIcon& tray() { return *tray_; }
  QMenu* menu() const;
  // Chooses the menu item with the tag, as a click on it does; false when there is none.
  bool choose(int64_t tag);
  // Whether the desktop has a tray that can show the icon.
  static bool available();

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  std::function<void(int64_t)> choose_;
  std::function<void()> activate_;
};

}  // namespace gui::widgets
