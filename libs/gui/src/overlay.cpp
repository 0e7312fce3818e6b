#include "gui/overlay.hpp"

#include <algorithm>

namespace gui {

LayoutId Deferred::request_layout(Window& window, App&) {
  // Takes no room: the child is laid out on its own when the rest of the frame is done.
  static const Style style;
  return window.request_layout(style, {});
}

void Deferred::prepaint(const Bounds& bounds, Window& window, App&) {
  index_ = SIZE_MAX;
  if (!child_) return;
  index_ = window.deferred_count();
  window.defer_draw(std::move(child_), bounds.origin, priority_);
}

void Deferred::paint(const Bounds&, Window& window, App&) {
  if (index_ != SIZE_MAX) window.place_deferred(index_);
}

LayoutId Anchored::request_layout(Window& window, App& app) {
  std::vector<LayoutId> ids;
  for (auto& c : children_)
    ids.push_back(c.request_layout(window, app));
  static const Style style;
  return window.request_layout(style, {});
}

Bounds Anchored::place(Size size, Point anchor, Corner corner, std::optional<float> margin, Size viewport) {
  Point o = anchor;
  if (corner == Corner::TopRight || corner == Corner::BottomRight) o.x -= size.width;
  if (corner == Corner::BottomLeft || corner == Corner::BottomRight) o.y -= size.height;
  if (margin) {
    const float m = *margin;
    // Pushed back inside; a box larger than the room left keeps its top-left corner at the margin.
    o.x = std::max(m, std::min(o.x, viewport.width - m - size.width));
    o.y = std::max(m, std::min(o.y, viewport.height - m - size.height));
  }
  return {o, size};
}

void Anchored::prepaint(const Bounds& bounds, Window& window, App& app) {
  // The children are roots of their own: sized by their content, placed here.
  Size size;
  for (auto& c : children_) {
    window.layout_engine().compute_layout(c.layout_id(),
                                          {AvailableSpace::max_content(), AvailableSpace::max_content()}, {});
    const Size s = window.layout_engine().relative_bounds(c.layout_id()).size;
    size.width = std::max(size.width, s.width);
    size.height = std::max(size.height, s.height);
  }
  (void)app;
  const Point anchor = position_.value_or(bounds.origin) + offset_;
  const Bounds placed = place(size, anchor, corner_, margin_, window.viewport_size());
  for (auto& c : children_)
    c.prepaint_at(placed.origin, window, app);
}

void Anchored::paint(const Bounds&, Window& window, App& app) {
  for (auto& c : children_)
    c.paint(window, app);
}

}  // namespace gui
