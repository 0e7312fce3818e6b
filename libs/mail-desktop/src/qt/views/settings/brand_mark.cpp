/*
 * Renders the embedded SVG mark once into a 224 by 224 premultiplied image and gives each caller
 * the same shared, read-only pixels; if the resource is absent, the image stays fully transparent
 * rather than null.
 */
#include "views/settings/brand_mark.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include "corvenzo/embedded/embedded.hpp"

namespace corvenzo::views::settings::product {

std::shared_ptr<const QImage> brand_mark() {
  static const std::shared_ptr<const QImage> image = [] {
    auto out = std::make_shared<QImage>(224, 224, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so this must come before painting.
    out->fill(Qt::transparent);
    if (auto bytes = embedded::embedded("brand/mark.svg")) {
      QSvgRenderer renderer(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
      QPainter painter(out.get());
      renderer.render(&painter);
    }
    return std::shared_ptr<const QImage>(std::move(out));
  }();
  return image;
}

}  // namespace corvenzo::views::settings::product
