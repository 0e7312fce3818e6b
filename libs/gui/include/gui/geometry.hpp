/*
 * Plain value types whose operations return new values and leave their operands unchanged. Bounds
 * stores only an origin and a size and derives its edges on demand, so moving the origin moves the
 * whole box. Length pairs a number with a kind, and the kind must be checked before the number
 * means anything.
 */
#pragma once
// Points, sizes, rectangles, edges and corners in logical points (device pixels = points x scale).

#include <algorithm>
#include <cmath>
#include <limits>

namespace gui {

struct Point {
  float x = 0, y = 0;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  bool operator==(const Point&) const = default;
};

struct Size {
  float width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Bounds {
  Point origin;
  Size size;
  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  // Half-open: the left and top edges are inside, the right and bottom ones are not, so a point on
  // the edge shared by two neighbours belongs to one of them.
  bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
  bool intersects(const Bounds& o) const {
    return left() < o.right() && o.left() < right() && top() < o.bottom() && o.top() < bottom();
  }
  // Disjoint boxes give a zero size, not a negative one: x ranges 0..10 and 20..30 yield l = 20, r
  // = 10, width 0.
  Bounds intersect(const Bounds& o) const {
    float l = std::max(left(), o.left()), t = std::max(top(), o.top());
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
  }
  // A negative d grows the box. The size is not clamped: width 10 with d = 6 becomes -2.
  Bounds inset(float d) const {
    return {{origin.x + d, origin.y + d}, {size.width - 2 * d, size.height - 2 * d}};
  }
  bool operator==(const Bounds&) const = default;
};

template <class T>
struct Edges {
  T top{}, right{}, bottom{}, left{};
  static Edges all(T v) { return {v, v, v, v}; }
  bool operator==(const Edges&) const = default;
};

template <class T>
struct Corners {
  T top_left{}, top_right{}, bottom_right{}, bottom_left{};
  static Corners all(T v) { return {v, v, v, v}; }
  bool operator==(const Corners&) const = default;
};

// A length as styles give it: automatic, absolute points, or a fraction of the containing box.
struct Length {
  enum class Kind : unsigned char { Auto, Points, Percent };
  Kind kind = Kind::Auto;
  float value = 0;  // points, or a fraction (0.5 = 50 %)
  bool is_auto() const { return kind == Kind::Auto; }
  // Compares value even for Auto, so automatic lengths are equal only if their values match too.
  bool operator==(const Length&) const = default;
};

inline constexpr Length auto_length() {
  return {};
}
inline constexpr Length pts(float v) {
  return {Length::Kind::Points, v};
}
// Percent of the containing box: pct(50) is half of it.
inline constexpr Length pct(float percent) {
  return {Length::Kind::Percent, percent / 100.f};
}
inline constexpr Length full() {
  return pct(100);
}

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

}  // namespace gui
