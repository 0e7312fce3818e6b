#include "corvenzo/html/css.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "corvenzo/html/links.hpp"
#include "html/font_parts.hpp"
#include "html/lowered.hpp"
#include "html/scan.hpp"

namespace corvenzo::html {
namespace {

enum class Prop : uint8_t {
  FontSize,
  Font,
  Color,
  Background,
  Display,
  Opacity,
  Visibility,
  Padding,
  PaddingTop,
  PaddingRight,
  PaddingBottom,
  PaddingLeft,
  Margin,
  MarginTop,
  MarginRight,
  MarginBottom,
  MarginLeft,
  Border,
  BorderTop,
  BorderRight,
  BorderBottom,
  BorderLeft,
  BorderWidth,
  BorderStyle,
  BorderColor,
  BorderRadius,
  BorderSpacing,
  BorderCollapse,
  Width,
  MaxWidth,
  Height,
  MaxHeight,
  Overflow,
  TextAlign,
  XAlign,
  XTableAlign,
  VerticalAlign,
  TextDecoration,
  TextTransform,
  FontWeight,
  FontStyle,
  FontFamily,
  LineHeight,
  WhiteSpace,
  ListStyle,
};
constexpr size_t kPropCount = static_cast<size_t>(Prop::ListStyle) + 1;

struct PropName {
  std::string_view name;
  Prop prop;
};

constexpr PropName kProps[] = {
    {"background", Prop::Background},
    {"background-color", Prop::Background},
    {"border", Prop::Border},
    {"border-bottom", Prop::BorderBottom},
    {"border-collapse", Prop::BorderCollapse},
    {"border-color", Prop::BorderColor},
    {"border-left", Prop::BorderLeft},
    {"border-radius", Prop::BorderRadius},
    {"border-right", Prop::BorderRight},
    {"border-spacing", Prop::BorderSpacing},
    {"border-style", Prop::BorderStyle},
    {"border-top", Prop::BorderTop},
    {"border-width", Prop::BorderWidth},
    {"color", Prop::Color},
    {"display", Prop::Display},
    {"font", Prop::Font},
    {"font-family", Prop::FontFamily},
    {"font-size", Prop::FontSize},
    {"font-style", Prop::FontStyle},
    {"font-weight", Prop::FontWeight},
    {"height", Prop::Height},
    {"line-height", Prop::LineHeight},
    {"list-style", Prop::ListStyle},
    {"list-style-type", Prop::ListStyle},
    {"margin", Prop::Margin},
    {"margin-bottom", Prop::MarginBottom},
    {"margin-left", Prop::MarginLeft},
    {"margin-right", Prop::MarginRight},
    {"margin-top", Prop::MarginTop},
    {"max-height", Prop::MaxHeight},
    {"max-width", Prop::MaxWidth},
    {"min-height", Prop::Height},
    {"opacity", Prop::Opacity},
    {"overflow", Prop::Overflow},
    {"overflow-y", Prop::Overflow},
    {"padding", Prop::Padding},
    {"padding-bottom", Prop::PaddingBottom},
    {"padding-left", Prop::PaddingLeft},
    {"padding-right", Prop::PaddingRight},
    {"padding-top", Prop::PaddingTop},
    {"text-align", Prop::TextAlign},
    {"text-decoration", Prop::TextDecoration},
    {"text-decoration-line", Prop::TextDecoration},
    {"text-transform", Prop::TextTransform},
    {"vertical-align", Prop::VerticalAlign},
    {"visibility", Prop::Visibility},
    {"white-space", Prop::WhiteSpace},
    {"width", Prop::Width},
    {"x-align", Prop::XAlign},
    {"x-table-align", Prop::XTableAlign},
};

constexpr size_t kLongestProp = [] {
  size_t n = 0;
  for (const auto& p : kProps) {
    n = std::max(n, p.name.size());
    for (char c : p.name)
      if (!((c >= 'a' && c <= 'z') || c == '-')) throw "property names are lower-case letters and dashes";
  }
  return n;
}();
static_assert(kLongestProp <= 24, "a name is looked up as three words of eight bytes");

// Per name length: which bytes of the three words belong to the name.
struct LengthMasks {
  uint64_t bytes[3];
};
constexpr auto kLengthMasks = [] {
  std::array<LengthMasks, 25> t{};
  for (size_t n = 0; n <= 24; ++n)
    for (size_t k = 0; k < 3; ++k) {
      const size_t in = n > 8 * k ? std::min<size_t>(n - 8 * k, 8) : 0;
      t[n].bytes[k] = in == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * in)) - 1;
    }
  return t;
}();

// A name of up to 24 bytes as three little-endian words, zeros past its end.
struct NameWords {
  uint64_t w[3];
};

constexpr uint64_t rotl(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// A perfect hash over kProps: every name has a slot of its own, so a lookup compares with one entry at most.
// Names are hashed with bit 0x20 set in every byte, which lower-cases letters and leaves the table's names
// (letters and "-", which has the bit already) as they are.
class PropIndex {
 public:
  constexpr PropIndex() {
    for (uint64_t seed = 0x9E3779B97F4A7C15u;; seed += 0x632BE59BD9B4E01Au) {
      if (fill(seed | 1)) return;
    }
  }
  // `words` hold the name's bytes and zeros after them; `case_blind`: ASCII capitals match small letters.
  [[gnu::always_inline]] std::optional<Prop> find(const NameWords& words, size_t n, bool case_blind) const {
    constexpr uint64_t kBits = 0x2020202020202020u;
    const LengthMasks& m = kLengthMasks[n];
    const uint64_t f0 = words.w[0] | (m.bytes[0] & kBits), f1 = words.w[1] | (m.bytes[1] & kBits),
                   f2 = words.w[2] | (m.bytes[2] & kBits);
    const int8_t slot = slots_[hash(f0, f1, f2, n, seed_)];
    if (slot < 0) return std::nullopt;
    const Key& k = keys_[static_cast<size_t>(slot)];
    // Letters compare in either case (where the entry has letters only); every other byte exactly.
    const uint64_t l0 = case_blind ? k.letters[0] : 0, l1 = case_blind ? k.letters[1] : 0,
                   l2 = case_blind ? k.letters[2] : 0;
    if (k.size != n ||
        (((words.w[0] | l0) ^ k.w[0]) | ((words.w[1] | l1) ^ k.w[1]) | ((words.w[2] | l2) ^ k.w[2])))
      return std::nullopt;
    return kProps[static_cast<size_t>(slot)].prop;
  }

 private:
  static constexpr int kSlotBits = 9;
  struct Key {
    uint64_t w[3] = {};
    uint64_t letters[3] = {};  // 0x20 where the name has a letter
    size_t size = 0;
  };

  static constexpr size_t hash(uint64_t f0, uint64_t f1, uint64_t f2, size_t n, uint64_t seed) {
    return static_cast<size_t>(((f0 ^ rotl(f1, 21) ^ rotl(f2, 43)) + n) * seed >> (64 - kSlotBits));
  }

  constexpr bool fill(uint64_t seed) {
    slots_.fill(-1);
    for (size_t i = 0; i < std::size(kProps); ++i) {
      const std::string_view name = kProps[i].name;
      Key& k = keys_[i];
      k = Key{};
      k.size = name.size();
      for (size_t c = 0; c < name.size(); ++c) {
        k.w[c / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(name[c])) << (8 * (c % 8));
        if (name[c] != '-') k.letters[c / 8] |= uint64_t{0x20} << (8 * (c % 8));
      }
      // The table's names have bit 0x20 in every byte: they are their own folded form.
      const size_t slot = hash(k.w[0], k.w[1], k.w[2], k.size, seed);
      if (slots_[slot] >= 0) return false;
      slots_[slot] = static_cast<int8_t>(i);
    }
    seed_ = seed;
    return true;
  }

  std::array<int8_t, size_t{1} << kSlotBits> slots_{};
  std::array<Key, std::size(kProps)> keys_{};
  uint64_t seed_ = 0;
};

// Built by the compiler: a lookup tests no guard.
constexpr PropIndex kPropIndex;

// A name exactly as the table has it, or (`case_blind`) in any case. `readable`: how many bytes from the
// name's start may be read (at least its size); with 24 or more the words are loaded without a length test.
[[gnu::always_inline]] inline std::optional<Prop> find_prop(std::string_view name, bool case_blind,
                                                            size_t readable) {
  const size_t n = name.size();
  if (n > kLongestProp) return std::nullopt;
  NameWords words;
  if (readable >= 24) {
    const LengthMasks& m = kLengthMasks[n];
    for (size_t k = 0; k < 3; ++k) {
      std::memcpy(&words.w[k], name.data() + 8 * k, 8);
      words.w[k] &= m.bytes[k];
    }
  } else {
    words.w[0] = scan::load_bytes(name, 0);
    words.w[1] = n > 8 ? scan::load_bytes(name, 8) : 0;
    words.w[2] = n > 16 ? scan::load_bytes(name, 16) : 0;
  }
  return kPropIndex.find(words, n, case_blind);
}

std::optional<float> px_length(std::string_view v, float em) {
  Length len;
  if (!length_into(v, em, len) || !len.is_px()) return std::nullopt;
  return len.value;
}

bool has_token(std::string_view v, std::string_view wanted) {
  bool found = false;
  scan::for_each_token(v, [&](std::string_view t) {
    found = t == wanted;
    return !found;
  });
  return found;
}

std::optional<std::string_view> first_token(std::string_view v) {
  std::optional<std::string_view> out;
  scan::for_each_token(v, [&](std::string_view t) {
    out = t;
    return false;
  });
  return out;
}

void set_padding(Css& css, size_t side, std::string_view v, float em) {
  if (const auto px = px_length(v, em)) css.padding[side] = std::max(*px, 0.0f);
}

void set_margin(Css& css, size_t side, std::string_view v, float em) {
  if (v == "auto") {
    css.margin[side] = Margin::automatic();
  } else if (const auto px = px_length(v, em)) {
    css.margin[side] = Margin::of_px(*px);
  }
}

// The tokens of a box value, at least one (an empty one when there are none): each is read once, whichever
// sides repeat it.
size_t box_tokens_or_empty(std::string_view v, std::string_view (&tokens)[4]) {
  const size_t n = box_tokens(v, tokens);
  if (n > 0) return n;
  tokens[0] = {};
  return 1;
}

// The cases of `apply` that need room of their own, kept out of it so that the common short cases run
// without saving registers.
[[gnu::noinline]] void set_paddings(Css& css, std::string_view v, float em) {
  std::string_view tokens[4];
  const size_t n = box_tokens_or_empty(v, tokens);
  std::optional<float> px[4];
  for (size_t i = 0; i < n; ++i)
    px[i] = px_length(tokens[i], em);
  for (size_t side = 0; side < 4; ++side)
    if (const auto& p = px[kBoxSides[n - 1][side]]) css.padding[side] = std::max(*p, 0.0f);
}

[[gnu::noinline]] void set_margins(Css& css, std::string_view v, float em) {
  std::string_view tokens[4];
  const size_t n = box_tokens_or_empty(v, tokens);
  std::optional<Margin> margins[4];
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i] == "auto") {
      margins[i] = Margin::automatic();
    } else if (const auto px = px_length(tokens[i], em)) {
      margins[i] = Margin::of_px(*px);
    }
  }
  for (size_t side = 0; side < 4; ++side)
    if (const auto& m = margins[kBoxSides[n - 1][side]]) css.margin[side] = *m;
}

[[gnu::noinline]] void set_radius(Css& css, std::string_view v, float em) {
  std::string_view tokens[4];
  const size_t n = box_tokens_or_empty(v.substr(0, v.find('/')), tokens);
  float px[4];
  for (size_t i = 0; i < n; ++i)
    px[i] = std::max(px_length(tokens[i], em).value_or(0), 0.0f);
  std::array<float, 4> r;
  for (size_t corner = 0; corner < 4; ++corner)
    r[corner] = px[kBoxSides[n - 1][corner]];
  css.radius = r;
}

[[gnu::noinline]] void set_background(Css& css, std::string_view v) {
  if (v == "transparent" || v == "none") {
    css.background = Background::transparent();
    return;
  }
  std::optional<Rgba> color;
  if (!lowered_color_into(v, color)) {
    scan::for_each_color_aware_token(
        v, [&](std::string_view t) { return t.starts_with("url(") || !lowered_color_into(t, color); });
  }
  if (!color) return;
  css.background = color->a <= 0.01f ? Background::transparent() : Background::of(*color);
}

void set_line_height(Css& css, std::string_view v, float em) {
  if (v == "normal") {
    css.line_height = LineHeight::factor(1.3f);
    return;
  }
  NumberAndUnit split;
  if (!split_number_into(v, split)) return;
  if (split.unit.empty()) {
    css.line_height = LineHeight::factor(scan::clamp(split.number, 0, 100));
  } else if (split.unit == "%") {
    css.line_height = LineHeight::factor(scan::clamp(split.number / 100, 0, 100));
  } else if (const auto px = px_length(v, em)) {
    css.line_height = LineHeight::px(*px);
  }
}

// One declaration of a known property, its value trimmed and lowered; a lowered value lives in the
// scratch text until the list is complete, then `value` points at it.
struct Entry {
  Prop prop;
  uint32_t font = 0;  // a "font": its pieces, read once in the font-size pass
  size_t lowered_at = std::string::npos;
  std::string_view value;
};

// Reused between calls on the same thread, so that styling an element allocates nothing in the common case.
struct Scratch {
  std::vector<Declaration> attributes;
  std::vector<Entry> entries;
  std::vector<FontParts> fonts;
  std::string lowered;
  bool sized = false;  // a "font-size" or "font" among the entries
};

[[gnu::always_inline]] inline void apply_case(Prop prop, Css& css, const Entry& e, const Scratch& s,
                                              float em) {
  const std::string_view v = e.value;
  switch (prop) {
    case Prop::FontSize:
      break;  // read before everything else: it sets the em of the other lengths
    case Prop::Font: {
      const FontParts& font = s.fonts[e.font];
      if (font.weight) css.weight = font.weight;
      css.italic = font.italic;
      if (font.family) css.mono = is_mono(*font.family);
      break;
    }
    case Prop::Color:
      lowered_color_into(v, css.color);
      break;
    case Prop::Background:
      set_background(css, v);
      break;
    case Prop::Display:
      if (v == "none") {
        css.display = Display::None;
      } else if (v == "block" || v == "table" || v == "flex" || v == "grid" || v == "list-item" ||
                 v == "table-row" || v == "table-cell") {
        css.display = Display::Block;
      } else if (v == "inline") {
        css.display = Display::Inline;
      } else if (v == "inline-block" || v == "inline-table" || v == "inline-flex") {
        css.display = Display::InlineBlock;
      }
      break;
    case Prop::Opacity: {
      const auto n = scan::decimal(v);
      css.invisible = n && *n <= 0.01f;
      break;
    }
    case Prop::Visibility:
      css.invisible = v == "hidden" || v == "collapse";
      break;
    case Prop::Padding:
      set_paddings(css, v, em);
      break;
    case Prop::PaddingTop:
      set_padding(css, 0, v, em);
      break;
    case Prop::PaddingRight:
      set_padding(css, 1, v, em);
      break;
    case Prop::PaddingBottom:
      set_padding(css, 2, v, em);
      break;
    case Prop::PaddingLeft:
      set_padding(css, 3, v, em);
      break;
    case Prop::Margin:
      set_margins(css, v, em);
      break;
    case Prop::MarginTop:
      set_margin(css, 0, v, em);
      break;
    case Prop::MarginRight:
      set_margin(css, 1, v, em);
      break;
    case Prop::MarginBottom:
      set_margin(css, 2, v, em);
      break;
    case Prop::MarginLeft:
      set_margin(css, 3, v, em);
      break;
    case Prop::Border:
      css.border.fill(edge(v, em));
      break;
    case Prop::BorderTop:
      css.border[0] = edge(v, em);
      break;
    case Prop::BorderRight:
      css.border[1] = edge(v, em);
      break;
    case Prop::BorderBottom:
      css.border[2] = edge(v, em);
      break;
    case Prop::BorderLeft:
      css.border[3] = edge(v, em);
      break;
    case Prop::BorderWidth:
      css.border_width = px_length(box_values(v)[0], em);
      break;
    case Prop::BorderStyle:
      css.border_style = (v == "none" || v == "hidden") ? BorderStyle::NoneOrHidden : BorderStyle::Other;
      break;
    case Prop::BorderColor:
      css.border_color = lowered_color(box_values(v)[0]);
      break;
    case Prop::BorderRadius:
      set_radius(css, v, em);
      break;
    case Prop::BorderSpacing: {
      const auto t = first_token(v);
      css.border_spacing = t ? px_length(*t, em) : std::nullopt;
      break;
    }
    case Prop::BorderCollapse:
      css.border_collapse = v == "collapse";
      break;
    case Prop::Width:
      if (v == "auto") {
        css.width.reset();
      } else if (Length len; length_into(v, em, len)) {
        css.width = len;
      }
      break;
    case Prop::MaxWidth:
      if (Length len; length_into(v, em, len)) {
        css.max_width = len;
      } else {
        css.max_width.reset();
      }
      break;
    case Prop::Height:
      if (const auto px = px_length(v, em)) css.height = px;
      break;
    case Prop::MaxHeight: {
      const auto px = px_length(v, em);
      css.collapsed = px && *px <= 0;
      break;
    }
    case Prop::Overflow:
      css.overflow_hidden = v == "hidden";
      break;
    case Prop::TextAlign:
      if (HAlign a; lowered_align_into(v, a)) css.text_align = a;
      break;
    case Prop::XAlign:
      if (HAlign a; lowered_align_into(v, a)) {
        css.text_align = a;
        css.block_align = a;
      }
      break;
    case Prop::XTableAlign:
      if (HAlign a; lowered_align_into(v, a)) css.block_align = a;
      break;
    case Prop::VerticalAlign:
      if (v == "top" || v == "baseline" || v == "text-top") {
        css.valign = VAlign::Top;
      } else if (v == "middle" || v == "center") {
        css.valign = VAlign::Middle;
      } else if (v == "bottom" || v == "text-bottom") {
        css.valign = VAlign::Bottom;
      }
      break;
    case Prop::TextDecoration:
      css.underline = v.find("underline") != std::string_view::npos;
      css.strike = v.find("line-through") != std::string_view::npos;
      break;
    case Prop::TextTransform:
      css.transform = v == "uppercase"    ? TextTransform::Upper
                      : v == "lowercase"  ? TextTransform::Lower
                      : v == "capitalize" ? TextTransform::Capitalize
                                          : TextTransform::None;
      break;
    case Prop::FontWeight:
      if (uint16_t w = 0; weight_into(v, w)) css.weight = w;
      break;
    case Prop::FontStyle:
      css.italic = v.find("italic") != std::string_view::npos || v.find("oblique") != std::string_view::npos;
      break;
    case Prop::FontFamily:
      css.mono = is_mono(v);
      break;
    case Prop::LineHeight:
      set_line_height(css, v, em);
      break;
    case Prop::WhiteSpace:
      css.pre = v.starts_with("pre") && v != "pre-line";
      css.nowrap = v == "pre" || v == "nowrap";
      break;
    case Prop::ListStyle:
      css.list_none = has_token(v, "none");
      break;
  }
}

// One function per property rather than one switch over all: each saves only the registers its own case
// needs, where the switch made every declaration pay for the largest case.
using ApplyFn = void (*)(Css&, const Entry&, const Scratch&, float);

template <size_t I>
void apply_prop(Css& css, const Entry& e, const Scratch& s, float em) {
  apply_case(static_cast<Prop>(I), css, e, s, em);
}

template <size_t... I>
constexpr std::array<ApplyFn, sizeof...(I)> apply_table(std::index_sequence<I...>) {
  return {&apply_prop<I>...};
}

constexpr auto kApply = apply_table(std::make_index_sequence<kPropCount>{});

// Old HTML's <font size=N>: 1 to 7, or relative to the base size 3 when written with a sign.
std::optional<std::string> font_size_attribute(std::string_view value) {
  std::string_view v = scan::trim(value);
  const bool relative = !v.empty() && (v.front() == '+' || v.front() == '-');
  const bool negative = !v.empty() && v.front() == '-';
  if (relative) v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long n = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Digits beyond the range only push the size further to its bound.
  if (ec == std::errc::result_out_of_range) n = 1000;
  if (negative) n = -n;
  if (relative) n += 3;
  static constexpr int kPx[] = {10, 13, 16, 18, 24, 32, 48};
  const auto size = std::clamp<long long>(n, 1, 7);
  return std::to_string(kPx[size - 1]) + "px";
}

bool tag_in(std::string_view tag, std::initializer_list<std::string_view> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// What an element's tag gives its text style before its declarations apply.
enum class TagStyle : uint8_t {
  None,
  Link,
  Bold,
  HeaderCell,
  Italic,
  Underline,
  Strike,
  Mono,
  Pre,
  Center,
  Table,
  Cell,
  Quote
};

// Everything the style step makes of a tag name, worked out from the name alone.
struct TagTraits {
  float font_factor = 1;
  float margin_em = 0;
  bool list_margin = false;  // a list's margin, which a list inside a list does not get
  TagStyle style = TagStyle::None;
  bool body_text = false;    // "text" is its colour
  bool font_color = false;   // "color" is its colour
  bool font = false;         // "face" and "size" too
  bool table_align = false;  // "align" places the box, not its text
  bool no_align = false;     // "align" means nothing
  bool width = false;
  bool height = false;
};

TagTraits traits_of_name(std::string_view tag) {
  TagTraits t;
  if (tag == "h1") {
    t.font_factor = 2;
  } else if (tag == "h2") {
    t.font_factor = 1.5f;
  } else if (tag == "h3") {
    t.font_factor = 1.17f;
  } else if (tag == "h5" || tag == "small" || tag == "sub" || tag == "sup") {
    t.font_factor = 0.83f;
  } else if (tag == "h6") {
    t.font_factor = 0.67f;
  } else if (tag == "big") {
    t.font_factor = 1.2f;
  } else if (tag_in(tag, {"tt", "pre", "kbd", "code", "samp"})) {
    t.font_factor = 0.93f;
  }

  if (tag_in(tag, {"p", "dl", "h3", "pre", "xmp", "listing", "figure", "blockquote"})) {
    t.margin_em = 1;
  } else if (tag == "h1") {
    t.margin_em = 0.67f;
  } else if (tag == "h2") {
    t.margin_em = 0.83f;
  } else if (tag == "h4") {
    t.margin_em = 1.33f;
  } else if (tag == "h5") {
    t.margin_em = 1.67f;
  } else if (tag == "h6") {
    t.margin_em = 2.33f;
  } else if (tag_in(tag, {"ul", "ol", "dir", "menu"})) {
    t.list_margin = true;
  }

  if (tag == "a") {
    t.style = TagStyle::Link;
  } else if (tag_in(tag, {"b", "strong", "h1", "h2", "h3", "h4", "h5", "h6", "dt"})) {
    t.style = TagStyle::Bold;
  } else if (tag == "th") {
    t.style = TagStyle::HeaderCell;
  } else if (tag_in(tag, {"i", "em", "var", "dfn", "cite", "address"})) {
    t.style = TagStyle::Italic;
  } else if (tag == "u" || tag == "ins") {
    t.style = TagStyle::Underline;
  } else if (tag_in(tag, {"s", "strike", "del"})) {
    t.style = TagStyle::Strike;
  } else if (tag_in(tag, {"tt", "kbd", "code", "samp"})) {
    t.style = TagStyle::Mono;
  } else if (tag_in(tag, {"pre", "xmp", "listing", "plaintext"})) {
    t.style = TagStyle::Pre;
  } else if (tag == "center") {
    t.style = TagStyle::Center;
  } else if (tag == "table") {
    t.style = TagStyle::Table;
  } else if (tag == "td" || tag == "tr") {
    t.style = TagStyle::Cell;
  } else if (tag == "blockquote") {
    t.style = TagStyle::Quote;
  }

  t.body_text = tag == "body";
  t.font_color = tag == "font" || tag == "basefont";
  t.font = tag == "font";
  t.table_align = tag == "img" || tag == "table";
  t.no_align = tag_in(tag, {"col", "caption", "colgroup"});
  t.width = tag_in(tag, {"td", "th", "hr", "img", "col", "pre", "table"});
  t.height = tag_in(tag, {"td", "th", "tr", "img", "table"});
  return t;
}

// Every element asks this two or three times, so gumbo's known tags are worked out once for all documents
// and found by gumbo's own hash of the name; only a name gumbo does not know is compared with the lists.
const TagTraits& tag_traits(std::string_view tag, TagTraits& buf) {
  static const std::array<TagTraits, GUMBO_TAG_LAST> kTraits = [] {
    std::array<TagTraits, GUMBO_TAG_LAST> all{};
    for (int t = 0; t < GUMBO_TAG_LAST; ++t)
      all[static_cast<size_t>(t)] = traits_of_name(gumbo_normalized_tagname(static_cast<GumboTag>(t)));
    return all;
  }();
  if (!tag.empty() && tag.size() <= 16) {
    const GumboTag t = gumbo_tagn_enum(tag.data(), static_cast<unsigned>(tag.size()));
    // gumbo ignores case; the names here are taken as given.
    if (t >= 0 && t < GUMBO_TAG_LAST && t != GUMBO_TAG_UNKNOWN && tag == gumbo_normalized_tagname(t))
      return kTraits[static_cast<size_t>(t)];
  }
  buf = traits_of_name(tag);
  return buf;
}

// The attributes the style step reads.
enum class Attr : uint8_t { Style, Text, Color, Face, Size, Bgcolor, Valign, Align, Width, Height };
constexpr std::string_view kAttrNames[] = {"style",   "text",   "color", "face",  "size",
                                           "bgcolor", "valign", "align", "width", "height"};

std::optional<Attr> attr_of(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "text") return Attr::Text;
      if (name == "face") return Attr::Face;
      if (name == "size") return Attr::Size;
      break;
    case 5:
      if (name == "style") return Attr::Style;
      if (name == "color") return Attr::Color;
      if (name == "align") return Attr::Align;
      if (name == "width") return Attr::Width;
      break;
    case 6:
      if (name == "valign") return Attr::Valign;
      if (name == "height") return Attr::Height;
      break;
    case 7:
      if (name == "bgcolor") return Attr::Bgcolor;
      break;
  }
  return std::nullopt;
}

// What one element has of them; the first of two equally named attributes counts.
class StyleAttributes final : public AttributeVisitor {
 public:
  void operator()(std::string_view name, std::string_view value) override {
    const auto a = attr_of(name);
    if (!a) return;
    const unsigned bit = 1u << static_cast<unsigned>(*a);
    if (present_ & bit) return;
    present_ |= bit;
    data_[static_cast<size_t>(*a)] = value.data();
    sizes_[static_cast<size_t>(*a)] = value.size();
  }
  std::optional<std::string_view> operator[](Attr a) const {
    if (!(present_ & (1u << static_cast<unsigned>(a)))) return std::nullopt;
    return std::string_view(data_[static_cast<size_t>(a)], sizes_[static_cast<size_t>(a)]);
  }
  // Nothing but a "style" attribute, as for most elements that have any.
  bool style_only() const { return (present_ & ~(1u << static_cast<unsigned>(Attr::Style))) == 0; }

 private:
  // Pointers and sizes apart: a value read back as one 16-byte copy of two 8-byte stores would stall.
  std::array<const char*, std::size(kAttrNames)> data_;
  std::array<size_t, std::size(kAttrNames)> sizes_;
  unsigned present_ = 0;
};

// The declarations the element's presentational attributes stand for, weakest of all.
[[gnu::noinline]] void presentational_declarations(const StyleAttributes& attrs, std::string_view tag,
                                                   std::vector<Declaration>& out) {
  auto add = [&](std::string_view name, std::string_view value) {
    const std::string_view v = scan::trim(value);
    if (v.empty() || v.size() > kMaxDeclarationValue) return;
    out.push_back({std::string(name), std::string(v)});
  };
  TagTraits buf;
  const TagTraits& t = tag_traits(tag, buf);
  if (t.body_text)
    if (auto v = attrs[Attr::Text]) add("color", *v);
  if (t.font_color)
    if (auto v = attrs[Attr::Color]) add("color", *v);
  if (t.font) {
    if (auto v = attrs[Attr::Face]) add("font-family", *v);
    if (auto v = attrs[Attr::Size])
      if (auto px = font_size_attribute(*v)) add("font-size", *px);
  }
  if (auto v = attrs[Attr::Bgcolor]) add("background-color", *v);
  if (auto v = attrs[Attr::Valign]) add("vertical-align", *v);
  if (auto v = attrs[Attr::Align]) {
    if (t.table_align) {
      add("x-table-align", *v);
    } else if (!t.no_align) {
      add("x-align", *v);
    }
  }
  if (auto v = attrs[Attr::Width])
    if (t.width) add("width", attr_len(*v));
  if (auto v = attrs[Attr::Height])
    if (t.height) add("height", attr_len(*v));
}

// Those declarations (into `out`) and the "style" attribute, read in the same pass over the attributes.
[[gnu::always_inline]] inline std::optional<std::string_view> attribute_declarations(
    const ElementView& el, std::string_view tag, std::vector<Declaration>& out) {
  StyleAttributes attrs;
  el.visit_attributes(kAttrNames, attrs);
  if (!attrs.style_only()) presentational_declarations(attrs, tag, out);
  return attrs[Attr::Style];
}

struct RawDeclaration {
  std::string_view name;   // trimmed, case as written
  std::string_view value;  // trimmed, "!important" removed
};

std::optional<RawDeclaration> split_declaration(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = scan::trim(text.substr(0, colon));
  if (name.empty() || name.size() > kMaxDeclarationName) return std::nullopt;
  const std::string_view value = scan::strip_important(text.substr(colon + 1), true);
  if (value.empty() || value.size() > kMaxDeclarationValue) return std::nullopt;
  return RawDeclaration{name, value};
}

struct StyleDeclaration {
  Prop prop;
  std::string_view value;  // trimmed, "!important" removed
};

// Where the first ";" (`kColonToo`: or ":") at or after pos is, or npos: sixteen bytes a step while they
// last, then eight. ":" and ";" differ only in their lowest bit, so one comparison finds either; in the
// eight-byte test only the first set bit is exact, which is the one taken.
template <bool kColonToo>
[[gnu::always_inline]] inline size_t find_stop(std::string_view s, size_t pos) {
#ifdef __SSE2__
  const __m128i semicolons = _mm_set1_epi8(';'), ones = _mm_set1_epi8(1);
  for (; pos + 16 <= s.size(); pos += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
    if constexpr (kColonToo) v = _mm_or_si128(v, ones);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semicolons)));
    if (hits) return pos + static_cast<size_t>(std::countr_zero(hits));
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
  // The zero bytes past the end of a short tail match neither.
  for (; pos < s.size(); pos += 8) {
    uint64_t w = scan::load_bytes(s, pos);
    if constexpr (kColonToo) w |= kOnes;
    w ^= kOnes * ';';
    const uint64_t hits = (w - kOnes) & ~w & kTops;
    if (hits) return pos + static_cast<size_t>(std::countr_zero(hits)) / 8;
  }
  return std::string_view::npos;
}

// `find_stop<false>`, also telling whether an ASCII capital lies before the ";" (or the end): the value's
// bytes are loaded anyway, and most values have none, so they need no test of their own.
[[gnu::always_inline]] inline size_t find_value_end(std::string_view s, size_t pos, bool& capitals) {
  unsigned caps = 0;
#ifdef __SSE2__
  const __m128i semicolons = _mm_set1_epi8(';'), below = _mm_set1_epi8('A' - 1),
                above = _mm_set1_epi8('Z' + 1);
  for (; pos + 16 <= s.size(); pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semicolons)));
    // Bytes from 0x80 up are negative here: never capitals.
    const auto upper = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above))));
    if (hits) {
      capitals = (caps | (upper & ((hits & -hits) - 1))) != 0;
      return pos + static_cast<size_t>(std::countr_zero(hits));
    }
    caps |= upper;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
  uint64_t upper = 0;
  for (; pos < s.size(); pos += 8) {
    const uint64_t bytes = scan::load_bytes(s, pos);
    const uint64_t w = bytes ^ (kOnes * ';');
    const uint64_t hits = (w - kOnes) & ~w & kTops;
    // The lowest hit is exact; the capitals below it belong to the value.
    if (hits) {
      capitals = (caps | upper | (scan::upper_bytes(bytes) & ((hits & -hits) - 1))) != 0;
      return pos + static_cast<size_t>(std::countr_zero(hits)) / 8;
    }
    upper |= scan::upper_bytes(bytes);
  }
  capitals = (caps | upper) != 0;
  return std::string_view::npos;
}

// A declaration of a "style" attribute that names a known property (in any case): what `split_declaration`
// accepts, with the property looked up before the value is trimmed, as most unknown ones are vendor
// properties that need no more work. Inlined into the style loop: the calls cost as much as the work.
[[gnu::always_inline]] inline std::optional<StyleDeclaration> style_declaration(std::string_view before_colon,
                                                                                std::string_view after_colon,
                                                                                const char* text_end) {
  // The usual single space after ";" and ":" skipped first, without a loop, lets the trimming see printable
  // ends and stop. The name's piece is followed by its ":", so its first byte can be read even when empty.
  std::string_view before = before_colon;
  before.remove_prefix(before.data()[0] == ' ');
  if (!before.empty() && before[0] == ' ') before = scan::skip_spaces(before);
  const std::string_view name = scan::trim(before);
  if (name.empty() || name.size() > kMaxDeclarationName) return std::nullopt;
  const auto prop = find_prop(name, true, static_cast<size_t>(text_end - name.data()));
  if (!prop) return std::nullopt;
  std::string_view after = after_colon;
  if (!after.empty()) {
    after.remove_prefix(after[0] == ' ');
    if (!after.empty() && after[0] == ' ') after = scan::skip_spaces(after);
  }
  const std::string_view value = scan::strip_important(after, true);
  if (value.empty() || value.size() > kMaxDeclarationValue) return std::nullopt;
  return StyleDeclaration{*prop, value};
}

// `value` is trimmed already.
// `capitals`: whether the value may have ASCII capitals (false when the whole text it comes from has none).
[[gnu::always_inline]] inline void add_entry(Scratch& s, Prop prop, std::string_view value,
                                             bool capitals = true) {
  s.sized |= prop == Prop::FontSize || prop == Prop::Font;
  if (!capitals || !scan::has_ascii_upper(value)) {
    s.entries.push_back({prop, 0, std::string::npos, value});
    return;
  }
  const size_t at = s.lowered.size();
  s.lowered.resize(at + value.size());
  scan::lower_into(value, s.lowered.data() + at);
  s.entries.push_back({prop, 0, at, value});  // repointed at the lowered copy once the text stops growing
}

// A declaration of the attributes or the rules: its name in lower case already.
void add_declaration(Scratch& s, const Declaration& d) {
  if (const auto prop = find_prop(d.name, false, d.name.size())) add_entry(s, *prop, scan::trim(d.value));
}

}  // namespace

void ElementView::visit_attributes(std::span<const std::string_view> names, AttributeVisitor& visit) const {
  for (const std::string_view name : names)
    if (const auto value = attribute(name)) visit(name, *value);
}

std::optional<Declaration> parse_declaration(std::string_view text) {
  const auto raw = split_declaration(text);
  if (!raw) return std::nullopt;
  return Declaration{scan::lower(raw->name), std::string(raw->value)};
}

Css element_css(const DeclarationsMap& declarations, const ElementView& element, std::string_view tag,
                float parent_font_size) {
  thread_local Scratch scratch;
  Scratch& s = scratch;
  s.attributes.clear();
  s.entries.clear();
  s.fonts.clear();
  s.lowered.clear();
  s.sized = false;

  // Cascade order: attributes, then the rules, then the "style" attribute.
  const auto style = attribute_declarations(element, tag, s.attributes);
  for (const auto& d : s.attributes)
    add_declaration(s, d);
  if (!declarations.empty())
    if (const auto it = declarations.find(element.node()); it != declarations.end())
      for (const auto& d : it->second)
        add_declaration(s, d);
  if (style && style->size() <= kMaxStyleAttribute) {
    // One pass: the name runs to the first ":" or ";" (found many bytes at a time), the value from there to
    // the next ";". A ";" before any ":" ends a declaration without a name.
    const std::string_view text = *style;
    size_t pos = 0;
    while (true) {
      const size_t stop = find_stop<true>(text, pos);
      if (stop == std::string_view::npos) break;
      if (text[stop] == ';') {
        pos = stop + 1;
        continue;
      }
      bool capitals;
      const size_t semi = find_value_end(text, stop + 1, capitals);
      const size_t end = semi == std::string_view::npos ? text.size() : semi;
      // Both pieces lie inside the text: no bounds to check.
      const char* at = text.data();
      if (const auto d = style_declaration(std::string_view(at + pos, stop - pos),
                                           std::string_view(at + stop + 1, end - stop - 1), at + text.size()))
        add_entry(s, d->prop, d->value, capitals);
      if (semi == std::string_view::npos) break;
      pos = semi + 1;
    }
  }
  // Copied from a constant: cheaper than clearing the object member by member.
  static const Css kUndeclared;
  Css css = kUndeclared;
  // Without a lowered value or a font size, the entries need no first pass.
  if (s.sized || !s.lowered.empty())
    for (Entry& e : s.entries) {
      if (e.lowered_at != std::string::npos)
        e.value = std::string_view(s.lowered).substr(e.lowered_at, e.value.size());
      float px = 0;
      bool sized = false;
      if (e.prop == Prop::FontSize) {
        sized = lowered_font_size(e.value, parent_font_size, px);
      } else if (e.prop == Prop::Font) {
        e.font = static_cast<uint32_t>(s.fonts.size());
        const FontParts& font = s.fonts.emplace_back(font_parts(e.value));
        if (font.size) sized = lowered_font_size(*font.size, parent_font_size, px);
      }
      if (sized) css.font_size = px;
    }
  const float em = css.font_size.value_or(parent_font_size);
  for (const Entry& e : s.entries)
    kApply[static_cast<size_t>(e.prop)](css, e, s, em);
  return css;
}

std::array<Edge, 4> Css::edges() const {
  std::array<Edge, 4> out;
  for (size_t i = 0; i < 4; ++i) {
    const auto& side = border[i];
    Edge& e = out[i];
    e.color = side && side->color ? side->color : border_color;
    if (border_style == BorderStyle::NoneOrHidden) {
      e.width = 0;
    } else if (border_width) {
      if (side) {
        e.width = side->width > 0 ? *border_width : 0;
      } else {
        e.width = border_style == BorderStyle::Other ? *border_width : 0;
      }
    } else {
      e.width = side ? side->width : (border_style == BorderStyle::Other ? 3 : 0);
    }
  }
  return out;
}

float default_margins(std::string_view tag, bool inside_list, float font_size) {
  TagTraits buf;
  const TagTraits& t = tag_traits(tag, buf);
  const float em = t.list_margin ? (inside_list ? 0 : 1) : t.margin_em;
  return em * font_size;
}

TextStyle inherit(std::vector<std::string>& links, const ElementView& element, std::string_view tag,
                  const Css& css, const TextStyle& parent) {
  TextStyle s = parent;
  TagTraits buf;
  const TagTraits& t = tag_traits(tag, buf);
  s.size = scan::clamp(css.font_size ? *css.font_size : parent.size * t.font_factor, 0, 256);

  switch (t.style) {
    case TagStyle::Link:
      if (const auto href = element.attribute("href"))
        if (auto target = link_target(*href)) {
          links.push_back(std::move(*target));
          s.link = static_cast<uint32_t>(links.size() - 1);
          s.underline = true;
          s.color.reset();
        }
      break;
    case TagStyle::Bold:
      s.weight = 700;
      break;
    case TagStyle::HeaderCell:
      s.weight = 700;
      s.text_align = HAlign::Center;
      s.block_align = HAlign::Left;
      break;
    case TagStyle::Italic:
      s.italic = true;
      break;
    case TagStyle::Underline:
      s.underline = true;
      break;
    case TagStyle::Strike:
      s.strike = true;
      break;
    case TagStyle::Mono:
      s.mono = true;
      break;
    case TagStyle::Pre:
      s.mono = true;
      s.pre = true;
      break;
    case TagStyle::Center:
      s.text_align = HAlign::Center;
      s.block_align = HAlign::Center;
      break;
    case TagStyle::Table:
      s.text_align = HAlign::Left;
      s.block_align = HAlign::Left;
      break;
    case TagStyle::Cell:
      s.block_align = HAlign::Left;
      break;
    case TagStyle::Quote:
      s.quote = true;
      s.color.reset();
      break;
    case TagStyle::None:
      break;
  }

  if (css.weight) s.weight = *css.weight;
  if (css.italic) s.italic = *css.italic;
  if (css.underline) s.underline = *css.underline;
  if (css.strike) s.strike = *css.strike;
  if (css.color) s.color = css.color;
  if (css.text_align) s.text_align = *css.text_align;
  if (css.block_align && t.style != TagStyle::Table) s.block_align = *css.block_align;
  if (css.line_height) s.line_height = *css.line_height;
  if (css.mono) s.mono = *css.mono;
  if (css.pre) s.pre = *css.pre;
  if (css.nowrap) s.nowrap = *css.nowrap;
  if (css.transform) s.transform = *css.transform;
  return s;
}

}  // namespace corvenzo::html
