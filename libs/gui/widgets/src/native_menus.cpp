/*
 * Builds Qt popups from the application's menu descriptions and keeps a tray icon with a menu of
 * tagged rows. A popup is made afresh from the menus each time it opens, and a chosen item goes
 * back to the window as a dispatched action. The status item instead keeps one tray icon and one
 * menu, and its clicks reach the owner through two stored callbacks. Its Qt connections capture
 * the object itself, so they rely on it owning both the icon and the menu.
 */
#include "gui/widgets/native_menus.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QWindow>

namespace gui::widgets {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The key text shown beside an item: the most recent binding of its action, as the keymap writes it.
QString keys_for(const Action& action, App& cx) {
  const auto keys = cx.keymap().bindings_for_action(action.type());
  // An unbound action gives an empty string, on which build_menu_popup leaves out the tab as well.
  return keys.empty() ? QString() : qs(keys.front().to_string());
}

}  // namespace

std::unique_ptr<QMenu> build_menu_popup(const std::vector<Menu>& menus, Window& window) {
  auto popup = std::make_unique<QMenu>();
  App& cx = window.app();
  for (const Menu& m : menus) {
    QMenu* sub = popup->addMenu(qs(m.name));
    sub->setEnabled(!m.disabled);
    for (const MenuItem& item : m.items) {
      if (item.is_separator()) {
        sub->addSeparator();
        continue;
      }
      QString label = qs(item.label);
      // QMenu puts the text after a tab in its shortcut column. It is only text: no shortcut is
      // set on the QAction, so Qt does not handle the keys itself.
      if (const QString keys = keys_for(*item.action, cx); !keys.isEmpty()) label += '\t' + keys;
      QAction* qa = sub->addAction(label);
      // Only a checked item is made checkable, so an unchecked one has no box. This comes before
      // setChecked, which has no effect on an action that is not checkable.
      qa->setCheckable(item.checked);
      qa->setChecked(item.checked);
      // The handler shares ownership of the action, because the menus may be gone when the item is
      // chosen: open_menu_popup passes a temporary. The window is held by plain pointer and must
      // outlive the popup.
      std::shared_ptr<const Action> action = item.action;
      Window* target = &window;
      QObject::connect(qa, &QAction::triggered, [action, target] {
        App::DispatchGuard guard(target->app());
        target->dispatch_action(*action);
      });
    }
  }
  return popup;
}

void open_menu_popup(Window& window, Point at) {
  auto popup = build_menu_popup(menus(window.app()), window);
  // popup() returns while the menu is still open, so the unique_ptr must let go of it here;
  // WA_DeleteOnClose then frees it.
  QMenu* menu = popup.release();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Fractions are dropped: 10.7 becomes 10. The point stays as given unless one of the top-level
  // windows is this window's platform object, which then maps it to the screen.
  QPoint global(static_cast<int>(at.x), static_cast<int>(at.y));
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (auto* p = dynamic_cast<Window::Platform*>(w); p && p == window.platform())
      global = w->mapToGlobal(global);
  menu->popup(global);
}

StatusItem::StatusItem() : tray_(std::make_unique<QSystemTrayIcon>()) {
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Trigger is a plain click; other reasons, such as the request for the
                     // context menu, are ignored. The callback is read at click time, so it can be
                     // set or replaced later.
                     if (reason == QSystemTrayIcon::Trigger && activate_) activate_();
                   });
}

// Members are destroyed in reverse order, the menu before the tray, so the tray is made to drop
// its pointer to the menu first.
StatusItem::~StatusItem() {
  tray_->hide();
  tray_->setContextMenu(nullptr);
}

// An SVG that does not parse leaves the tray with an empty icon, but the tooltip is still set.
void StatusItem::set_icon_svg(const std::string& svg, const std::string& tooltip, bool badge) {
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  QIcon icon;
  if (renderer.isValid())
    for (int size : {16, 22, 32, 44}) {
      QPixmap pixmap(size, size);
      // A new QPixmap has undefined contents, so it is cleared before the SVG is drawn over it.
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      renderer.render(&p);
      if (badge) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        // The dot touches the top and right edges: at size 16 it starts at x 9.6 and is 6.4
        // across.
        p.drawEllipse(QRectF(size * 0.6, 0, size * 0.4, size * 0.4));
      }
      // Painting has to end before the pixmap is shared with the icon.
      p.end();
      icon.addPixmap(pixmap);
    }
  tray_->setIcon(icon);
  tray_->setToolTip(qs(tooltip));
}

void StatusItem::set_menu(const std::vector<StatusLine>& lines) {
  // One menu for the item's life, its rows rebuilt: a tray exported over D-Bus takes its menu off the bus
  // when it is given another one and never puts the new one there.
  if (!menu_) {
    menu_ = std::make_unique<QMenu>();
    tray_->setContextMenu(menu_.get());
  }
  QMenu* menu = menu_.get();
  // Deletes the old rows and their connections. The pointer from menu() stays valid across calls,
  // but pointers to its actions do not.
  menu->clear();
  for (const StatusLine& line : lines) {
    // The title is tested first, so a line without one is a separator even if it has a tag.
    if (line.title.empty()) {
      menu->addSeparator();
    } else if (!line.tag) {
      menu->addSection(qs(line.title));
    } else {
      QAction* qa = menu->addAction(qs(line.title));
      // The tag is stored on the action for choose() to search, and copied into the handler
      // because the lines belong to the caller.
      qa->setData(QVariant::fromValue<qlonglong>(*line.tag));
      const int64_t tag = *line.tag;
      QObject::connect(qa, &QAction::triggered, [this, tag] {
        if (choose_) choose_(tag);
      });
    }
  }
}

void StatusItem::show() {
  tray_->show();
}

QMenu* StatusItem::menu() const {
  return menu_.get();
}

// With duplicate tags the first row wins. The validity test matters for tag 0, since an invalid
// QVariant also converts to 0. The result says that a row was found, even if no callback is set.
bool StatusItem::choose(int64_t tag) {
  if (!menu_) return false;
  for (QAction* qa : menu_->actions())
    if (!qa->isSeparator() && qa->data().isValid() && qa->data().toLongLong() == tag) {
      qa->trigger();
      return true;
    }
  return false;
}

bool StatusItem::available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace gui::widgets
