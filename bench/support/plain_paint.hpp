#pragma once
// The small tools of the desktop's plain QPainter yardsticks, written once: a text face as a hand-written
// page would pick it, texts shaped once, a filled and outlined rounded rectangle, and one of the program's
// icons tinted.

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStaticText>
#include <QSvgRenderer>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "corvenzo/assets/assets.hpp"

namespace bench_support {

inline QFont plain_font(float px, int weight) {
  QFont f("DejaVu Sans");
  f.setPixelSize(static_cast<int>(px));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// Texts shaped once and drawn at every frame, as the program keeps its own shaped texts: a yardstick that
// shaped its labels at every frame would pay for work the program does not do.
class PlainTexts {
 public:
  // `s` with its top left at `at`; `wrap` > 0 wraps it at that width.
  void draw(QPainter& p, const QFont& f, QColor c, QPointF at, const QString& s, float wrap = 0) {
    auto key = std::make_tuple(f.key(), s, wrap);
    auto it = texts_.find(key);
    if (it == texts_.end()) {
      QStaticText text(s);
      text.setTextFormat(Qt::PlainText);
      text.setPerformanceHint(QStaticText::AggressiveCaching);
      if (wrap > 0) text.setTextWidth(wrap);
      text.prepare(p.transform(), f);
      it = texts_.emplace(std::move(key), std::move(text)).first;
    }
    p.setFont(f);
    p.setPen(c);
    p.drawStaticText(at, it->second);
  }

 private:
  std::map<std::tuple<QString, QString, float>, QStaticText> texts_;
};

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
