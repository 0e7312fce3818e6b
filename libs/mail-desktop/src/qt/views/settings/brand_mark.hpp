#pragma once
// The brand mark in its own colours, shared by the product pages.

#include <QImage>
#include <memory>

namespace corvenzo::views::settings::product {

// Rendered once, large enough for a scale of 4 (an svg element would draw it as a mask).
std::shared_ptr<const QImage> brand_mark();

}  // namespace corvenzo::views::settings::product
