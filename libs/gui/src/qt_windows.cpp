// Windows and displays on Qt. A display's id is derived from its screen's name, which stays the same while
// it is connected (Qt gives screens no number of their own).
#include "qt_windows.hpp"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QVariant>
#include <QWindow>

namespace gui::qt {

namespace {

Bounds to_bounds(const QRect& r) {
  return {{static_cast<float>(r.x()), static_cast<float>(r.y())},
          {static_cast<float>(r.width()), static_cast<float>(r.height())}};
}

QRect to_rect(const Bounds& b) {
  return QRect(static_cast<int>(std::lround(b.origin.x)), static_cast<int>(std::lround(b.origin.y)),
               static_cast<int>(std::lround(b.size.width)), static_cast<int>(std::lround(b.size.height)));
}

// FNV-1a over the name, then over the screen's place among those of the same name; never 0.
DisplayId id_of(const QScreen* screen) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  uint64_t h = 1469598103934665603ULL;
  for (char c : screen->name().toStdString())
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  uint64_t same = 0;
  for (const QScreen* s : screens) {
    if (s == screen) break;
    if (s->name() == screen->name()) ++same;
  }
  h = (h ^ same) * 1099511628211ULL;
  return h ? h : 1;
}

QScreen* screen_of(DisplayId id) {
  for (QScreen* s : QGuiApplication::screens())
    if (id_of(s) == id) return s;
  return nullptr;
}

}  // namespace

std::vector<DisplayInfo> displays() {
  std::vector<DisplayInfo> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* s : QGuiApplication::screens())
    out.push_back({id_of(s), to_bounds(s->geometry()), to_bounds(s->availableGeometry()), s == primary});
  return out;
}

std::optional<DisplayId> display_under_pointer() {
  if (QGuiApplication::screens().isEmpty()) return std::nullopt;
  const QScreen* s = QGuiApplication::screenAt(QCursor::pos());
  return s ? std::optional<DisplayId>(id_of(s)) : std::nullopt;
}

void prepare_window(QWindow& window, const WindowOptions& options) {
  Qt::WindowFlags flags = window.flags();
  if (options.floating_panel) {
    flags |= Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    // Transparent where nothing is drawn: the surface needs an alpha channel before it is created.
    QSurfaceFormat format = window.format();
    format.setAlphaBufferSize(8);
    window.setFormat(format);
  }
  if (options.show_without_activating) {
    // The X11 platform leaves the focus where it is when it maps a window with this property, and the
    // flag keeps the window from taking the focus afterwards.
    window.setProperty("_q_showWithoutActivating", QVariant(true));
    flags |= Qt::WindowDoesNotAcceptFocus;
  }
  window.setFlags(flags);
  if (options.display)
    if (QScreen* s = screen_of(*options.display)) window.setScreen(s);
}

void place_window(QWindow& window, const Bounds& bounds, const WindowOptions& options) {
  const QRect r = to_rect(bounds);
  // A panel is of fixed size: only this call changes it.
  if (options.floating_panel) {
    window.setMinimumSize(r.size());
    window.setMaximumSize(r.size());
  }
  window.setGeometry(r);
}

Bounds window_bounds(const QWindow& window) {
  return to_bounds(window.geometry());
}

void clear_window(QPainter& painter, const QWindow& window, const WindowOptions& options) {
  const QRect all(0, 0, window.width(), window.height());
  if (!options.floating_panel) {
    painter.fillRect(all, Qt::white);
    return;
  }
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(all, Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}  // namespace gui::qt
