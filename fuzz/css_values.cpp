// The CSS readers on arbitrary text: the input is a style attribute. Its declarations go through the
// declaration parser, every value through every value reader, and the whole text through the declared
// style and text style of elements of two tags (the first byte picks the tags, the parent's font size and
// which presentational attributes the element also carries). Nothing may crash, and every number must be
// finite and within its bound.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/html/css.hpp"
#include "corvenzo/html/links.hpp"
#include "corvenzo/html/values.hpp"

namespace {

using namespace corvenzo::html;

void check(bool ok) {
  if (!ok) std::abort();
}

// Both ends are allowed. NaN and the infinities fail whatever the bounds are.
void check_number(float v, float lo, float hi) {
  check(std::isfinite(v) && v >= lo && v <= hi);
}
// An absent colour passes, since a reader may refuse its text; the same goes for the lengths
// below.
void check_color(const std::optional<Rgba>& c) {
  if (!c) return;
  for (float ch : {c->r, c->g, c->b, c->a})
    check_number(ch, 0, 1);
}
void check_length(const std::optional<Length>& l) {
  if (l) check_number(l->value, -100000, 100000);
}

// A minimal element backed by a list, where the first entry with a matching name wins. The views
// it returns point into `attrs`, so the list must not change while they are in use. `node` returns
// the object's own address, which is the key in the rules map, so the element must stay where it
// is once that map is built.
class FuzzElement : public ElementView {
 public:
  std::vector<std::pair<std::string, std::string>> attrs;
  std::optional<std::string_view> attribute(std::string_view name) const override {
    for (const auto& [k, v] : attrs)
      if (k == name) return std::string_view(v);
    return std::nullopt;
  }
  const void* node() const override { return this; }
};

// Gives one text to every value reader, whichever property it came from. `em` is the font size for
// relative units.
void check_values(std::string_view v, float em) {
  if (const auto s = split_number(v)) check(std::isfinite(s->number));
  check_length(length(v, em));
  // The bound grows with large parents: for 252 px it is 252 * 1.2 = 302.4, for anything up to
  // about 213 px it stays 256.
  if (const auto fs = font_size(v, em)) check_number(*fs, 0, std::max(256.0f, em * 1.2f));
  if (const auto w = weight(v)) check(*w >= 1 && *w <= 1000);
  const FontShorthand font = font_shorthand(v);
  if (font.weight) check(*font.weight >= 1 && *font.weight <= 1000);
  check_color(parse_color(v));
  check_color(hex_color(v));
  (void)box_values(v);
  for (std::string_view t : color_aware_tokens(v))
    check(!t.empty());
  const EdgeDecl e = edge(v, em);
  check_number(e.width, 0, 100000);
  check_color(e.color);
  (void)HAlign::parse(v);
  (void)is_mono(v);
  (void)attr_len(v);
  if (const auto target = link_target(v)) {
    // Unsigned, so that the bytes of non-ASCII characters count as 0x80 and above and not as
    // negative numbers below 0x20.
    for (unsigned char c : *target)
      check(c >= 0x20 && c != 0x7F);
  }
}

// Checks the style after all declarations and attributes have been combined. Margins may be
// negative, while padding and radii may not.
void check_css(const Css& css, float em_bound) {
  if (css.font_size) check_number(*css.font_size, 0, em_bound);
  check_color(css.color);
  check_color(css.border_color);
  for (const auto& p : css.padding)
    if (p) check_number(*p, 0, 100000);
  for (const auto& m : css.margin)
    if (m) check_number(m->px, -100000, 100000);
  if (css.height) check_number(*css.height, -100000, 100000);
  if (css.border_width) check_number(*css.border_width, -100000, 100000);
  if (css.border_spacing) check_number(*css.border_spacing, -100000, 100000);
  if (css.radius)
    for (float r : *css.radius)
      check_number(r, 0, 100000);
  if (css.background) check_color(css.background->color);
  check_length(css.width);
  check_length(css.max_width);
  for (const auto& b : css.border)
    if (b) {
      check_number(b->width, 0, 100000);
      check_color(b->color);
    }
  // These get a negative lower bound, unlike `border` above, because `border_width` may itself be
  // negative.
  for (const Edge& e : css.edges()) {
    check_number(e.width, -100000, 100000);
    check_color(e.color);
  }
  if (css.line_height) {
    // A factor multiplies the font size and is held to 100; the other kind gets the wide bound of
    // lengths.
    if (css.line_height->kind == LineHeight::Kind::Factor) {
      check_number(css.line_height->value, 0, 100);
    } else {
      check_number(css.line_height->value, -100000, 100000);
    }
  }
  if (css.weight) check(*css.weight >= 1 && *css.weight <= 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Empty input has no first byte to read, so it runs with all choices at zero.
  const uint8_t knobs = size > 0 ? data[0] : 0;
  const float parent = static_cast<float>(knobs % 64) * 4;  // 0 to 252 px, the range of inherited sizes

  std::vector<Declaration> declared;
  std::string_view rest = input;
  while (true) {
    // Cuts at every semicolon, even inside quotes or brackets. With none left, `substr` takes the
    // whole rest, and the loop ends only after that last piece has been parsed.
    const size_t semi = rest.find(';');
    if (auto d = parse_declaration(rest.substr(0, semi))) {
      check(!d->name.empty() && d->name.size() <= kMaxDeclarationName);
      check(!d->value.empty() && d->value.size() <= kMaxDeclarationValue);
      for (char c : d->name)
        check(!(c >= 'A' && c <= 'Z'));
      // Has to come before the move into `declared`, which empties `d`.
      check_values(d->value, parent);
      declared.push_back(std::move(*d));
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  // Here the text is not cut at semicolons, so the value readers also meet those, and names and
  // colons as well.
  check_values(input.substr(0, 512), parent);

  FuzzElement el;
  el.attrs.emplace_back("style", std::string(input));
  // The same text also stands in for the presentational attributes that the first byte selects.
  static constexpr const char* kAttrs[] = {"size",   "bgcolor", "align", "width",
                                           "height", "color",   "href",  "text"};
  // Bit `i` adds attribute `i`: a first byte of 5 has bits 0 and 2 set and adds "size" and
  // "align".
  for (int i = 0; i < 8; ++i)
    if (knobs & (1u << i)) el.attrs.emplace_back(kAttrs[i], std::string(input.substr(0, 64)));
  DeclarationsMap rules{{el.node(), declared}};

  std::vector<std::string> links;
  TextStyle parent_style;
  parent_style.size = parent;
  static constexpr std::string_view kTags[] = {"div", "font", "td", "table", "a", "body", "h1", "pre"};
  // The low three bits pick the first tag and the next three the second: a first byte of 10 gives
  // "td", then "font". The same six bits set the parent size, so tags and size vary together.
  for (std::string_view tag : {kTags[knobs % 8], kTags[(knobs / 8) % 8]}) {
    const Css css = element_css(rules, el, tag, parent);
    check_css(css, std::max(256.0f, parent * 1.2f));
    // `links` is shared by both tags, and a style refers to its link by index, which must lie
    // inside the list as it stands after the call.
    const TextStyle style = inherit(links, el, tag, css, parent_style);
    // Stricter than the check on `css`: a declared size may reach 302.4, but the inherited result
    // must be back within 256.
    check_number(style.size, 0, 256);
    if (style.link) check(*style.link < links.size());
    check(default_margins(tag, knobs & 1, style.size) >= 0);
  }
  return 0;
}
