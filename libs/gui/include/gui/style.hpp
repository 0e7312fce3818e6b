#pragma once
// What a box looks like and how it is laid out. Styles are plain values rebuilt every frame.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/color.hpp"
#include "gui/geometry.hpp"

namespace gui {

enum class Display : unsigned char { Block, Flex, None };
enum class FlexDirection : unsigned char { Row, Column };
enum class FlexWrap : unsigned char { NoWrap, Wrap };
enum class Align : unsigned char { Auto, Start, End, Center, Stretch, Baseline };
enum class AlignContent : unsigned char {
  Start,
  End,
  Center,
  Stretch,
  SpaceBetween,
  SpaceAround,
  SpaceEvenly
};
enum class Justify : unsigned char { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : unsigned char { Relative, Absolute };
enum class Overflow : unsigned char { Visible, Hidden, Scroll };

// A list that is mostly empty, held out of line: it costs a style one pointer instead of a vector's three,
// and copying an empty one allocates nothing. Reads like a vector.
template <class T>
class CompactList {
 public:
  using value_type = T;
  using iterator = const T*;
  using const_iterator = const T*;
  using size_type = size_t;

  CompactList() = default;
  CompactList(std::vector<T> v)  // NOLINT: a vector is a list
      : items_(v.empty() ? nullptr : std::make_unique<std::vector<T>>(std::move(v))) {}
  CompactList(std::initializer_list<T> l) : CompactList(std::vector<T>(l)) {}
  CompactList(const CompactList& o)
      : items_(o.items_ ? std::make_unique<std::vector<T>>(*o.items_) : nullptr) {}
  CompactList(CompactList&&) noexcept = default;
  CompactList& operator=(const CompactList& o) {
    if (this != &o) items_ = o.items_ ? std::make_unique<std::vector<T>>(*o.items_) : nullptr;
    return *this;
  }
  CompactList& operator=(CompactList&&) noexcept = default;

  bool empty() const { return !items_; }
  size_t size() const { return items_ ? items_->size() : 0; }
  const T* data() const { return items_ ? items_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  const T& front() const { return items_->front(); }
  const T& back() const { return items_->back(); }
  operator std::span<const T>() const { return {data(), size()}; }  // NOLINT: read as a span
  std::vector<T> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::unique_ptr<std::vector<T>> items_;  // null when empty
};

struct ColorStop {
  Hsla color;
  float position = 0;  // 0..1 along the gradient line
};

// A solid colour or a linear gradient at a CSS angle (0 = towards the top, 90 = towards the right).
struct Fill {
  enum class Kind : unsigned char { None, Solid, LinearGradient };
  Kind kind = Kind::None;
  Hsla color;
  float angle_degrees = 180;
  CompactList<ColorStop> stops;

  Fill() = default;
  Fill(Hsla c)
      : kind(c.is_transparent() ? Kind::None : Kind::Solid), color(c) {}  // NOLINT: colours are fills
  bool is_none() const { return kind == Kind::None; }
  bool operator==(const Fill&) const = default;
};

inline Fill solid(Hsla c) {
  return Fill(c);
}
Fill linear_gradient(float angle_degrees, std::vector<ColorStop> stops);

struct BoxShadow {
  Hsla color;
  Point offset;
  float blur_radius = 0;
  float spread_radius = 0;
  bool inset = false;
  bool operator==(const BoxShadow&) const = default;
};

enum class FontStyle : unsigned char { Normal, Italic };

struct Underline {
  float thickness = 1;
  std::optional<Hsla> color;  // none: the text colour
  bool operator==(const Underline&) const = default;
};

enum class WhiteSpace : unsigned char { Normal, NoWrap };
// Where each row of a text sits across the text's box.
enum class TextAlign : unsigned char { Left, Center, Right };

// The inherited text style. Lengths in points; a line height below 4 is a multiple of the font size.
struct TextStyle {
  std::string font_family = "DejaVu Sans";
  float font_size = 14;
  float line_height = 1.3f;
  float font_weight = 400;
  FontStyle font_style = FontStyle::Normal;
  Hsla color = black();
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<Underline> strikethrough;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextAlign text_align = TextAlign::Left;
  bool truncate = false;               // cut with an ellipsis where it does not fit
  std::optional<unsigned> line_clamp;  // at most this many lines, the last one ending in an ellipsis

  float line_height_points() const { return line_height < 4 ? line_height * font_size : line_height; }
  bool operator==(const TextStyle&) const = default;
};

// A value kept on the heap, made on first write: a part of a style that few boxes set costs the others a
// pointer. Copies copy the value.
template <class T>
class Rarely {
 public:
  Rarely() = default;
  Rarely(const Rarely& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Rarely(Rarely&&) noexcept = default;
  Rarely& operator=(const Rarely& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Rarely& operator=(Rarely&&) noexcept = default;
  // Null when never written.
  const T* get() const { return p_.get(); }
  T& edit() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// A partial text style that a box sets for its descendants.
struct TextStyleRefinement {
  std::optional<float> font_size;
  std::optional<float> line_height;
  std::optional<float> font_weight;
  std::optional<Hsla> color;
  std::optional<FontStyle> font_style;
  std::optional<WhiteSpace> white_space;
  std::optional<TextAlign> text_align;
  std::optional<bool> truncate;
  std::optional<unsigned> line_clamp;
  // What few boxes set: another family, a text background, lines through or under the text.
  struct Decoration {
    std::optional<std::string> font_family;
    std::optional<Hsla> background;
    std::optional<Underline> underline;
    std::optional<Underline> strikethrough;
  };
  Rarely<Decoration> decoration;

  bool empty() const;
  void apply_to(TextStyle& style) const;
};

// What the layout reads: plain values only, so that the layout engine can copy it cheaply.
struct LayoutStyle {
  Display display = Display::Block;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Align align_items = Align::Stretch;
  Align align_self = Align::Auto;
  AlignContent align_content = AlignContent::Stretch;
  Justify justify_content = Justify::Start;
  Position position = Position::Relative;
  Edges<Length> inset = {};  // all auto
  Length width, height, min_width, min_height;
  Length max_width, max_height;  // auto = none
  Edges<Length> margin = Edges<Length>::all(pts(0));
  Edges<Length> padding = Edges<Length>::all(pts(0));
  Edges<float> border_widths = {};
  Size gap;  // width = between columns, height = between rows
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  std::optional<float> aspect_ratio;  // width / height
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
};

struct Style : LayoutStyle {
  // Painting.
  Fill background;
  Hsla border_color;
  Corners<float> corner_radii = {};
  CompactList<BoxShadow> box_shadows;
  float opacity = 1;

  TextStyleRefinement text;
};

}  // namespace gui
