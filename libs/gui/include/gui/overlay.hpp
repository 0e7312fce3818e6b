#pragma once
// Layers above the normal content.
//
// `deferred(el)` draws its element after everything else in the window (higher priorities later, so on
// top), at the place it would have had, and keeps it in the dispatch tree where it was built. `anchored()`
// places its child by a corner at a point (its own place by default) and pushes it back inside the window,
// a margin away from the edges. A drop-down panel is `deferred(anchored().child(panel))`.

#include <optional>

#include "gui/elements.hpp"

namespace gui {

class Deferred : public Element {
 public:
  explicit Deferred(AnyElement child) : child_(std::move(child)) {}
  Deferred&& with_priority(int p) {
    priority_ = p;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;

 private:
  AnyElement child_;
  int priority_ = 0;
  size_t index_ = SIZE_MAX;
};

template <class E>
Deferred deferred(E&& child) {
  return Deferred(into_any(std::forward<E>(child)));
}

enum class Corner : unsigned char { TopLeft, TopRight, BottomLeft, BottomRight };

class Anchored : public Element {
 public:
  Anchored&& anchor(Corner c) {
    corner_ = c;
    return std::move(*this);
  }
  // Window coordinates of the anchor point; without it, the anchored element's own position.
  Anchored&& position(Point p) {
    position_ = p;
    return std::move(*this);
  }
  Anchored&& offset(Point p) {
    offset_ = p;
    return std::move(*this);
  }
  Anchored&& snap_to_window_with_margin(float margin) {
    margin_ = margin;
    return std::move(*this);
  }
  template <class E>
  Anchored&& child(E&& e) {
    children_.push_back(into_any(std::forward<E>(e)));
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;

  // Where a box of this size goes: at the anchor by the corner, then moved inside the viewport margin.
  static Bounds place(Size size, Point anchor, Corner corner, std::optional<float> margin, Size viewport);

 private:
  std::vector<AnyElement> children_;
  Corner corner_ = Corner::TopLeft;
  std::optional<Point> position_;
  Point offset_;
  std::optional<float> margin_;
};

inline Anchored anchored() {
  return Anchored();
}

}  // namespace gui
