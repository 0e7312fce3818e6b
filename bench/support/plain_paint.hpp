#pragma once
// The small tools of the desktop's plain QPainter yardsticks, written once: a text face as a hand-written
// page would pick it, a filled and outlined rounded rectangle, and one of the program's icons tinted.

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSvgRenderer>
#include <optional>
#include <string>

#include "corvenzo/assets/assets.hpp"

namespace bench_support {

inline QFont plain_font(float px, int weight) {
  QFont f("DejaVu Sans");
  f.setPixelSize(static_cast<int>(px));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

inline void plain_rounded(QPainter& p, QRectF r, float radius, QColor fill, std::optional<QColor> border,
                          float width = 1) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, fill);
  if (border) {
    p.setPen(QPen(*border, width));
    p.drawPath(path);
    p.setPen(Qt::NoPen);
  }
}

// The program's "sf/<name>.svg" icon, `side` points square at `scale`, in one colour.
inline QImage plain_symbol(const char* name, float side, QColor colour, float scale) {
  corvenzo::Assets assets;
  QImage img(static_cast<int>(side * scale), static_cast<int>(side * scale),
             QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  QSvgRenderer r{QByteArray::fromStdString(*assets.load(std::string("sf/") + name + ".svg"))};
  r.render(&p);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(img.rect(), colour);
  img.setDevicePixelRatio(scale);
  return img;
}

}  // namespace bench_support
