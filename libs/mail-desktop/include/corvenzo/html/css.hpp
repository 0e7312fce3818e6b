#pragma once
// The CSS subset of mail bodies: declarations, the declared values of one element (`Css`) and the inherited
// text style (`TextStyle`). Everything a mail can say about an element comes from three places, weakest
// first: presentational attributes ("bgcolor", "align", `font` "size", ...), style-sheet rules (already
// matched and ordered by the document), and the element's "style" attribute. What is not listed here is
// ignored without a word.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvenzo/html/values.hpp"

namespace corvenzo::html {

// Name: ASCII lower case, 1 to 64 bytes. Value: trimmed, 1 to 4,096 bytes, "!important" removed.
struct Declaration {
  std::string name;
  std::string value;
  friend bool operator==(const Declaration&, const Declaration&) = default;
};

inline constexpr size_t kMaxDeclarationName = 64;
inline constexpr size_t kMaxDeclarationValue = 4096;
inline constexpr size_t kMaxStyleAttribute = 16384;

// One piece of a declaration block ("color: red"); nothing when it is not a declaration.
std::optional<Declaration> parse_declaration(std::string_view text);

struct LineHeight {
  enum class Kind : uint8_t { Factor, Px };
  Kind kind = Kind::Factor;
  float value = 1.5f;

  static constexpr LineHeight factor(float f) { return {Kind::Factor, f}; }
  static constexpr LineHeight px(float v) { return {Kind::Px, v}; }
  friend bool operator==(const LineHeight&, const LineHeight&) = default;
};

enum class TextTransform : uint8_t { None = 0, Upper = 1, Lower = 2, Capitalize = 3 };
enum class VAlign : uint8_t { Top, Middle, Bottom };
enum class Display : uint8_t { None, Block, Inline, InlineBlock };
enum class BorderStyle : uint8_t { NoneOrHidden, Other };

struct Margin {
  enum class Kind : uint8_t { Px, Auto };
  Kind kind = Kind::Px;
  float px = 0;  // may be negative

  static constexpr Margin of_px(float v) { return {Kind::Px, v}; }
  static constexpr Margin automatic() { return {Kind::Auto, 0}; }
  friend bool operator==(const Margin&, const Margin&) = default;
};

struct Background {
  enum class Kind : uint8_t { Transparent, Color };
  Kind kind = Kind::Transparent;
  Rgba color{0, 0, 0, 0};

  static constexpr Background transparent() { return {}; }
  static constexpr Background of(Rgba c) { return {Kind::Color, c}; }
  friend bool operator==(const Background&, const Background&) = default;
};

// One resolved border side.
struct Edge {
  std::optional<Rgba> color;
  float width = 0;
  friend bool operator==(const Edge&, const Edge&) = default;
};

// The inherited text style; the defaults are the document root's.
struct TextStyle {
  std::optional<Rgba> color;      // none: the painter's text colour
  std::optional<Rgba> highlight;  // background behind an inline element's text
  std::optional<uint32_t> link;   // index into the document's links
  LineHeight line_height = LineHeight::factor(1.5f);
  float size = 14;  // px, 0 to 256
  uint16_t weight = 400;
  bool italic = false, underline = false, strike = false, mono = false;
  bool pre = false;     // spaces and line breaks kept
  bool nowrap = false;  // lines not wrapped
  bool quote = false;   // inside a blockquote
  HAlign text_align = HAlign::Left;
  HAlign block_align = HAlign::Left;  // boxes, tables and images inside the element
  TextTransform transform = TextTransform::None;
  uint8_t list_depth = 0;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// What one element declares. Unset means "not declared": the block builder uses its own default then.
struct Css {
  std::optional<float> font_size;
  std::optional<Rgba> color;
  std::array<std::optional<float>, 4> padding;  // top, right, bottom, left; never negative
  std::optional<float> height;
  std::optional<float> border_width;
  std::optional<Rgba> border_color;
  std::optional<std::array<float, 4>> radius;  // top-left, top-right, bottom-right, bottom-left
  std::optional<float> border_spacing;
  std::optional<Background> background;
  std::array<std::optional<Margin>, 4> margin;  // top, right, bottom, left
  std::optional<Length> width, max_width;
  std::array<std::optional<EdgeDecl>, 4> border;  // top, right, bottom, left
  std::optional<LineHeight> line_height;
  std::optional<uint16_t> weight;
  bool invisible = false;
  bool collapsed = false;
  bool overflow_hidden = false;
  bool list_none = false;
  bool border_collapse = false;
  std::optional<bool> italic, underline, strike, mono, pre, nowrap;
  std::optional<BorderStyle> border_style;
  std::optional<HAlign> text_align, block_align;
  std::optional<VAlign> valign;
  std::optional<Display> display;
  std::optional<TextTransform> transform;

  // The four sides as drawn: top, right, bottom, left.
  std::array<Edge, 4> edges() const;
  friend bool operator==(const Css&, const Css&) = default;
};

// Default top and bottom margin (they are equal) of a tag, in px at the given font size.
float default_margins(std::string_view tag, bool inside_list, float font_size);

class AttributeVisitor {
 public:
  virtual void operator()(std::string_view name, std::string_view value) = 0;

 protected:
  ~AttributeVisitor() = default;
};

// What the style step needs of an element of the parsed tree.
class ElementView {
 public:
  virtual ~ElementView() = default;
  // The attribute's value, or nothing when the element has no such attribute (names in lower case).
  virtual std::optional<std::string_view> attribute(std::string_view name) const = 0;
  // Calls `visit(name, value)` for the element's attributes, first to last, `names` among them; a view that
  // holds its attributes in a list overrides it to pass the whole list in one go. The default visits those of
  // `names` that `attribute` finds.
  virtual void visit_attributes(std::span<const std::string_view> names, AttributeVisitor& visit) const;
  // The element's identity in the parsed tree: the key of the declarations map.
  virtual const void* node() const = 0;
};

// The style-sheet declarations that matched each element, in cascade order.
using DeclarationsMap = std::unordered_map<const void*, std::vector<Declaration>>;

// The element's declared values. `tag` is the lower-case tag name the block builder treats it as.
Css element_css(const DeclarationsMap& declarations, const ElementView& element, std::string_view tag,
                float parent_font_size);

// The element's text style; an `a` with an acceptable "href" appends its target to `links`.
TextStyle inherit(std::vector<std::string>& links, const ElementView& element, std::string_view tag,
                  const Css& css, const TextStyle& parent);

}  // namespace corvenzo::html
