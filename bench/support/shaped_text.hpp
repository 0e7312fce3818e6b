#pragma once
// Texts of the plain QPainter yardsticks, shaped at their first paint and kept: the layer's painters keep
// their shaped text from frame to frame, so a yardstick that shaped every text again on every frame would
// measure QPainter's text layout instead of drawing.
//
//   bench_support::ShapedTexts texts;
//   texts.draw(p, QRectF(x, y, w, 18), Qt::AlignLeft | Qt::AlignVCenter, name, /*elide to*/ w);

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QStaticText>
#include <QString>

namespace bench_support {

class ShapedTexts {
 public:
  // `text` in the painter's font, placed in `box` by `flags` (horizontal: left, centre, right; vertical:
  // top, centre; Qt::TextWordWrap wraps it to the box's width); elided on the right to `elide_width` when
  // it is positive.
  void draw(QPainter& p, const QRectF& box, int flags, const QString& text, qreal elide_width = 0) {
    const QFont& font = p.font();
    const bool wrap = flags & Qt::TextWordWrap;
    const QString key = font.key() + QChar(0x1f) + QString::number(elide_width) + QChar(0x1f) +
                        QString::number(wrap ? box.width() : -1) + QChar(0x1f) + text;
    auto it = kept_.find(key);
    if (it == kept_.end()) {
      const QString shown =
          elide_width > 0 ? QFontMetricsF(font).elidedText(text, Qt::ElideRight, elide_width) : text;
      QStaticText shaped(shown);
      shaped.setTextFormat(Qt::PlainText);
      shaped.setPerformanceHint(QStaticText::AggressiveCaching);
      if (wrap) shaped.setTextWidth(box.width());
      shaped.prepare(p.transform(), font);
      it = kept_.insert(key, shaped);
    }
    const QSizeF size = it->size();
    qreal x = box.left();
    if (flags & Qt::AlignHCenter) x = box.center().x() - size.width() / 2;
    if (flags & Qt::AlignRight) x = box.right() - size.width();
    qreal y = box.top();
    if (flags & Qt::AlignVCenter) y = box.center().y() - size.height() / 2;
    p.drawStaticText(QPointF(x, y), *it);
  }

 private:
  QHash<QString, QStaticText> kept_;
};

}  // namespace bench_support
