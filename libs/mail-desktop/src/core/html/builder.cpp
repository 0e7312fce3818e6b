// Elements to blocks: which tags become what, when an element is dropped, how margins collapse through
// boxes and how list items are numbered.

#include <algorithm>
#include <array>
#include <limits>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/gumbo_tree.hpp"
#include "scan.hpp"

namespace corvenzo::html {
namespace {

bool in_list(std::string_view tag, std::initializer_list<std::string_view> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool ignored_name(std::string_view tag) {
  static constexpr std::array<std::string_view, 28> kIgnored = {
      "script", "style", "head",  "title",    "meta", "link",  "noscript", "template", "iframe",   "object",
      "embed",  "video", "audio", "canvas",   "svg",  "math",  "input",    "select",   "textarea", "option",
      "map",    "area",  "base",  "colgroup", "col",  "frame", "frameset", "applet"};
  return std::find(kIgnored.begin(), kIgnored.end(), tag) != kIgnored.end();
}

bool block_name(std::string_view tag) {
  static constexpr std::array<std::string_view, 43> kBlocks = {
      "p",      "div",   "h1",      "h2",      "h3",      "h4",      "h5",         "h6",      "blockquote",
      "pre",    "li",    "dl",      "dt",      "dd",      "center",  "section",    "article", "header",
      "footer", "main",  "nav",     "aside",   "address", "figure",  "figcaption", "form",    "fieldset",
      "legend", "body",  "html",    "details", "summary", "tr",      "td",         "th",      "tbody",
      "thead",  "tfoot", "caption", "hgroup",  "xmp",     "listing", "plaintext"};
  return std::find(kBlocks.begin(), kBlocks.end(), tag) != kBlocks.end();
}

enum class TagKind : uint8_t { Other, Ignored, Block };

TagKind kind_of_name(std::string_view tag) {
  return ignored_name(tag) ? TagKind::Ignored : block_name(tag) ? TagKind::Block : TagKind::Other;
}

// Every element asks this, so gumbo's known tags are looked up once for all documents; only a tag gumbo
// does not know is compared by name. `tag` is the element's name as element_tag gives it.
TagKind tag_kind(const GumboNode* node, std::string_view tag) {
  static const std::array<TagKind, GUMBO_TAG_LAST> kKinds = [] {
    std::array<TagKind, GUMBO_TAG_LAST> kinds{};
    for (int t = 0; t < GUMBO_TAG_LAST; ++t)
      kinds[static_cast<size_t>(t)] = kind_of_name(gumbo_normalized_tagname(static_cast<GumboTag>(t)));
    return kinds;
  }();
  const GumboTag t = node->v.element.tag;
  if (t != GUMBO_TAG_UNKNOWN && t >= 0 && t < GUMBO_TAG_LAST) return kKinds[static_cast<size_t>(t)];
  return kind_of_name(tag);
}

// A collapsed box hides its content only when overflow is hidden too; otherwise the content still
// shows outside it.
bool hides(const Css& css) {
  return css.display == Display::None || css.invisible || (css.collapsed && css.overflow_hidden);
}

bool has_attribute(const GumboNode* node, const char* name) {
  return gumbo_get_attribute(&node->v.element.attributes, name) != nullptr;
}

std::optional<std::string_view> attribute(const GumboNode* node, const char* name) {
  if (const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name))
    return std::string_view(a->value);
  return std::nullopt;
}

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT;
}

// An optional sign, then digits only; nothing on overflow.
std::optional<int64_t> parse_i64(std::string_view s) {
  s = scan::trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // 2^63 does not fit a positive int64, so the minimum is returned directly instead of being
  // negated.
  if (negative)
    return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// unset stands in only for a margin that was not given. Auto gives 0 here, as the alignment code
// reads it separately, and negative margins are cut to 0.
float declared_margin(const std::optional<Margin>& m, float unset) {
  if (!m) return unset;
  if (m->kind == Margin::Kind::Auto) return 0;
  return std::max(0.f, m->px);
}

bool is_auto(const std::optional<Margin>& m) {
  return m && m->kind == Margin::Kind::Auto;
}

// Pixels are taken as they are, other kinds as a factor: 1.5 at size 16 is 24. The result is not
// less than the text size, so a factor of 0.8 gives 16.
float clamped_line_height(const LineHeight& lh, float size) {
  const float v = lh.kind == LineHeight::Kind::Px ? lh.value : lh.value * size;
  return std::max(v, size);
}

}  // namespace

// Letters and Roman numerals follow the case of type; another type, or one that is not a single
// character, gives decimal. Only decimal can show zero and negative numbers, as the other forms
// start at 1.
std::string list_number(int64_t n, std::string_view type) {
  const char t = type.size() == 1 ? type[0] : '1';
  if (t == 'a' || t == 'A') {
    std::string out;
    uint64_t v = static_cast<uint64_t>(std::max<int64_t>(n, 1));
    const char base = t == 'a' ? 'a' : 'A';
    uint64_t k;
    // Letters have no zero digit, hence v - 1 in each round. For 28, k is 27, which gives b and
    // leaves v = 1; k is then 0, which gives a, so the result is ab. A k above 25 means that
    // another letter is due.
    do {
      k = v - 1;
      out.insert(out.begin(), static_cast<char>(base + k % 26));
      v = k / 26;
    } while (k > 25);
    return out;
  }
  if (t == 'i' || t == 'I') {
    static constexpr std::array<std::pair<int, std::string_view>, 13> kRoman = {{{1000, "m"},
                                                                                 {900, "cm"},
                                                                                 {500, "d"},
                                                                                 {400, "cd"},
                                                                                 {100, "c"},
                                                                                 {90, "xc"},
                                                                                 {50, "l"},
                                                                                 {40, "xl"},
                                                                                 {10, "x"},
                                                                                 {9, "ix"},
                                                                                 {5, "v"},
                                                                                 {4, "iv"},
                                                                                 {1, "i"}}};
    // Larger numbers are shown as 3999, the last one the table can write with at most three m.
    int v = static_cast<int>(std::clamp<int64_t>(n, 1, 3999));
    std::string out;
    // Relies on the table's descending order and on its pairs such as cm: 1994 takes m, cm, xc and
    // iv.
    for (const auto& [value, digits] : kRoman)
      while (v >= value) {
        out.append(digits);
        v -= value;
      }
    if (t == 'I')
      for (char& c : out)
        c = static_cast<char>(c - 32);
    return out;
  }
  return std::to_string(n);
}

// True for a table, a float row, or an image whose width is relative or at least 120 pixels, also
// when nested in boxes. An image without a width does not count.
bool complex(const Block& block) {
  if (block.table() || block.float_row()) return true;
  if (const BoxBlock* b = block.boxed())
    return std::any_of(b->children.begin(), b->children.end(),
                       [](const Spaced& s) { return complex(s.block); });
  if (const Para* p = block.para()) {
    for (const Inline& in : p->inlines) {
      if (const HtmlImage* img = in.image()) {
        if (img->width && (!img->width->is_px() || img->width->value >= 120)) return true;
      } else if (const BoxBlock* b = in.boxed()) {
        if (std::any_of(b->children.begin(), b->children.end(),
                        [](const Spaced& s) { return complex(s.block); }))
          return true;
      }
    }
  }
  return false;
}

Css Builder::css(const GumboNode* node, std::string_view tag, float parent_size) const {
  return element_css(*declarations, GumboElementView(node), tag, parent_size);
}

TextStyle Builder::inherit(const GumboNode* node, std::string_view tag, const Css& c,
                           const TextStyle& parent) {
  return html::inherit(links, GumboElementView(node), tag, c, parent);
}

// Starts the walk at depth 0 with a default style. element and the methods it calls add to flow in
// document order, and finish hands over the result. A null root skips the walk.
std::vector<Spaced> build_blocks(Builder& builder, const GumboNode* root) {
  const TextStyle style;
  Flow flow(style);
  if (root) builder.element(root, style, flow, 0);
  return std::move(flow).finish();
}

// Sorts one element into a kind and adds its result to flow. children calls back here for nested
// elements, so the two recurse through the tree. The checks that drop an element come first, so
// nothing below an ignored or hidden one is visited.
void Builder::element(const GumboNode* node, const TextStyle& parent, Flow& flow, size_t depth) {
  if (!is_element(node)) return;
  // Bounds the recursion, and with it the stack, for deeply nested input. The subtree is dropped
  // and too_deep records that this happened.
  if (depth > kMaxElementDepth) {
    too_deep = true;
    return;
  }
  std::string buf;
  const std::string_view tag = element_tag(node, buf);
  const TagKind tag_class = tag_kind(node, tag);
  if (tag_class == TagKind::Ignored || has_attribute(node, "hidden")) return;
  const Css c = css(node, tag, parent.size);
  if (hides(c)) return;

  if (tag == "br") {
    // The break takes the parent's run style; its own css counts only for hiding it.
    flow.para.newline(RunStyle::of(parent));
    return;
  }
  if (tag == "img") {
    if (auto img = image(node, c, parent.link)) flow.para.push_inline(Inline{std::move(*img)});
    return;
  }
  // The tag fixes the kind for roots, lists, tables and rules, whatever their display. For the
  // rest display decides and the tag only supplies the default: a div with display inline is
  // Inline, and a span with display block is Block.
  enum class Kind { Root, List, Table, Rule, Block, Inline, InlineBox } kind;
  if (tag == "html" || tag == "body") {
    kind = Kind::Root;
  } else if (in_list(tag, {"ul", "ol", "dir", "menu"})) {
    kind = Kind::List;
  } else if (tag == "table") {
    kind = Kind::Table;
  } else if (tag == "hr") {
    kind = Kind::Rule;
  } else if (tag_class == TagKind::Block) {
    kind = c.display == Display::Inline        ? Kind::Inline
           : c.display == Display::InlineBlock ? Kind::InlineBox
                                               : Kind::Block;
  } else {
    kind = c.display == Display::Block         ? Kind::Block
           : c.display == Display::InlineBlock ? Kind::InlineBox
                                               : Kind::Inline;
  }

  TextStyle child = inherit(node, tag, c, parent);
  switch (kind) {
    case Kind::Root:
      // The colour is set before the children are visited, so a colour on body replaces one on
      // html.
      if (c.background && c.background->kind == Background::Kind::Color)
        page_background = c.background->color;
      flow.flush();
      flow.set_defaults(child);
      children(node, child, flow, depth);
      return;
    case Kind::List:
      list(node, tag, c, parent, child, flow, depth);
      return;
    case Kind::Table: {
      auto t = std::make_unique<TableBlock>(table(node, c, parent.block_align, child, depth));
      // Margins, like padding and edges, run top 0, right 1, bottom 2, left 3.
      flow.push(Block{std::move(t)}, declared_margin(c.margin[0], 0), declared_margin(c.margin[2], 0));
      return;
    }
    case Kind::Rule: {
      Rule r;
      // The first coloured edge wins, then the background, then the text colour.
      for (const Edge& e : c.edges())
        if (e.color) {
          r.color = e.color;
          break;
        }
      if (!r.color && c.background && c.background->kind == Background::Kind::Color)
        r.color = c.background->color;
      if (!r.color) r.color = c.color;
      // A rule without its own margins gets half the parent's size above and below, 8 at size 16.
      flow.push(Block{r}, declared_margin(c.margin[0], parent.size / 2),
                declared_margin(c.margin[2], parent.size / 2));
      return;
    }
    case Kind::Block:
      block(node, tag, c, parent, child, flow, depth);
      return;
    case Kind::Inline: {
      const bool colored = c.background && c.background->kind == Background::Kind::Color;
      const bool padded =
          std::any_of(c.padding.begin(), c.padding.end(), [](const auto& p) { return p && *p > 0; });
      // A highlight belongs to the text run and has no room for padding, so an element with both a
      // colour and padding becomes an inline box. The others go on in the current line.
      if (!(colored && padded)) {
        // A background that is not a colour clears the highlight; with no background at all, child
        // keeps the one it came with.
        if (c.background) {
          if (colored)
            child.highlight = c.background->color;
          else
            child.highlight.reset();
        }
        children(node, child, flow, depth);
        return;
      }
      break;  // an inline box
    }
    case Kind::InlineBox:
      break;
  }

  // The box carries its background itself, so the highlight does not go on to its text as well.
  child.highlight.reset();
  auto box = std::make_unique<BoxBlock>(boxed(node, tag, c, parent.block_align, child, depth));
  box->inline_box = !box->width;
  // Replaces the alignment that boxed chose: without an auto left margin an inline box has none,
  // rather than the parent's.
  if (is_auto(c.margin[3]))
    box->align = is_auto(c.margin[1]) ? HAlign::Center : HAlign::Right;
  else
    box->align.reset();
  // The outer margins of the content become padding, so they stay inside the box; padding 4 and
  // margin 16 give 20.
  if (!box->children.empty()) {
    box->padding[0] += box->children.front().margin_top;
    box->children.front().margin_top = 0;
    box->padding[2] += box->children.back().margin_bottom;
    box->children.back().margin_bottom = 0;
  }
  flow.para.push_inline(Inline{std::move(box)});
}

void Builder::children(const GumboNode* node, const TextStyle& style, Flow& flow, size_t depth) {
  const GumboVector& kids = node->v.element.children;
  // Text set below size 2 is dropped, but elements are still visited, as they may set a larger
  // size again.
  const bool drop_text = style.size < 2;
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    switch (k->type) {
      case GUMBO_NODE_ELEMENT:
        element(k, style, flow, depth + 1);
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (!drop_text)
          flow.para.push_text(k->v.text.text, RunStyle::of(style), style.pre, style.transform, style.size);
        break;
      default:
        break;
    }
  }
}

namespace {

// True for a box whose children would look the same without it. The radius is left out, as without
// a colour or border there is nothing to round.
bool without_effect(const BoxBlock& b) {
  const bool bg = b.background && b.background->kind == Background::Kind::Color;
  const bool padded = std::any_of(b.padding.begin(), b.padding.end(), [](float p) { return p > 0; });
  const bool bordered =
      std::any_of(b.edges.begin(), b.edges.end(), [](const Edge& e) { return e.width > 0; });
  return !bg && !padded && !bordered && !b.width && !b.max_width && b.min_height <= 0 && !b.link &&
         !b.blockquote && !b.inline_box && (!b.align || *b.align == HAlign::Left);
}

}  // namespace

// Adds a block with collapsed margins. A box without effect is dissolved and its children take its
// place, each end keeping the larger margin: a div with 10 above around a paragraph with 16 gives
// 16, not 26.
void Builder::block(const GumboNode* node, std::string_view tag, const Css& c, const TextStyle& parent,
                    const TextStyle& style, Flow& flow, size_t depth) {
  // The children of a dissolved box are appended to flow.blocks directly, so whatever is still
  // open in flow has to go ahead of them.
  flow.flush();
  BoxBlock box = boxed(node, tag, c, parent.block_align, style, depth);
  const float fallback = default_margins(tag, parent.list_depth != 0, style.size);
  float top = declared_margin(c.margin[0], fallback);
  float bottom = declared_margin(c.margin[2], fallback);

  if (without_effect(box)) {
    // An empty box without effect leaves nothing behind, not even its margins.
    if (box.children.empty()) return;
    box.children.front().margin_top = std::max(box.children.front().margin_top, top);
    box.children.back().margin_bottom = std::max(box.children.back().margin_bottom, bottom);
    for (Spaced& s : box.children)
      flow.blocks.push_back(std::move(s));
    return;
  }
  if (!box.children.empty()) {
    // The margin is taken off the child so that it counts once. Without top padding or border it
    // merges with the box's own margin; otherwise it stays inside, so padding 10 and a child
    // margin of 16 give padding 26. The bottom follows the same rule.
    const float first = std::exchange(box.children.front().margin_top, 0.f);
    if (box.padding[0] <= 0 && box.edges[0].width <= 0)
      top = std::max(top, first);
    else
      box.padding[0] += first;
    const float last = std::exchange(box.children.back().margin_bottom, 0.f);
    if (box.padding[2] <= 0 && box.edges[2].width <= 0)
      bottom = std::max(bottom, last);
    else
      box.padding[2] += last;
  }
  flow.push(Block{std::make_unique<BoxBlock>(std::move(box))}, top, bottom);
}

// Builds the box but leaves its margins to the callers, which treat them differently. The children
// go into a flow of their own, so their text does not run into the surrounding paragraph.
BoxBlock Builder::boxed(const GumboNode* node, std::string_view tag, const Css& c, HAlign default_align,
                        const TextStyle& style, size_t depth) {
  BoxBlock box;
  {
    Flow inner(style);
    children(node, style, inner, depth);
    box.children = std::move(inner).finish();
  }
  box.edges = c.edges();
  // Only a blockquote without borders gets the flag; one that sets its own keeps them and is
  // treated as an ordinary box.
  if (tag == "blockquote" &&
      std::all_of(box.edges.begin(), box.edges.end(), [](const Edge& e) { return e.width <= 0; })) {
    box.edges = {};
    box.blockquote = true;
  }
  box.background = c.background;
  if (c.radius) box.radius = *c.radius;
  for (size_t i = 0; i < 4; ++i)
    box.padding[i] = c.padding[i].value_or(0);
  box.width = c.width;
  box.max_width = c.max_width;
  box.min_height = c.height.value_or(0);
  // An auto left margin pushes the box to the right, and auto on both sides centres it.
  if (is_auto(c.margin[3]))
    box.align = is_auto(c.margin[1]) ? HAlign::Center : HAlign::Right;
  else
    box.align = default_align;
  // Boxes nested in an anchor can have a link in their style too, but only the anchor's own box
  // becomes a link.
  if (tag == "a") box.link = style.link;
  return box;
}

// Turns the li children into items with bullets or numbers. Each item is laid out in its own flow,
// and the finished list goes to flow as one block.
void Builder::list(const GumboNode* node, std::string_view tag, const Css& c, const TextStyle& parent,
                   const TextStyle& style, Flow& flow, size_t depth) {
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (!is_element(k) || k->v.element.tag != GUMBO_TAG_LI) continue;
    // The first li decides. If it is shown inline, as in a navigation bar, the list becomes a
    // plain block without markers, and the tag div gives it the default margins of a div.
    const Css first = css(k, "li", style.size);
    if (first.display == Display::Inline || first.display == Display::InlineBlock) {
      block(node, "div", c, parent, style, flow, depth);
      return;
    }
    break;
  }
  flow.flush();

  const bool ordered = tag == "ol";
  const std::string_view type = attribute(node, "type").value_or("1");
  int64_t counter = 1;
  // A start that is not a number leaves the count at 1.
  if (const auto start = attribute(node, "start"))
    if (const auto v = parse_i64(*start)) counter = *v;
  TextStyle item_style = style;
  // Items see a depth one higher than the list itself, and the count stops at 255.
  if (item_style.list_depth < 255) ++item_style.list_depth;

  std::vector<ListItem> items;
  std::string buf;
  for (unsigned i = 0; i < kids.length; ++i) {
    const auto* k = static_cast<const GumboNode*>(kids.data[i]);
    if (!is_element(k)) continue;
    const std::string_view child_tag = element_tag(k, buf);
    if (tag_kind(k, child_tag) == TagKind::Ignored) continue;
    if (child_tag == "li") {
      // An li does not pass through element, so the depth limit has to be tested here as well.
      if (depth + 1 > kMaxElementDepth) {
        too_deep = true;
        continue;
      }
      const Css li = css(k, "li", item_style.size);
      // Comes before the counting, so a hidden item takes no number: with the second of three
      // hidden, the third is 2.
      if (hides(li)) continue;
      const TextStyle li_style = inherit(k, "li", li, item_style);
      ListItem item;
      {
        Flow inner(li_style);
        children(k, li_style, inner, depth + 1);
        item.blocks = std::move(inner).finish();
      }
      // Without its outermost margins an item has space only between its blocks, not before the
      // first or after the last.
      if (!item.blocks.empty()) {
        item.blocks.front().margin_top = 0;
        item.blocks.back().margin_bottom = 0;
      }
      int64_t number = counter;
      // A value renumbers this item and those after it: 5 is followed by 6. One that is not a
      // number is ignored.
      if (const auto value = attribute(k, "value"))
        if (const auto v = parse_i64(*value)) number = *v;
      // Items without a marker, whether the list or the item turns it off, are still counted.
      if (!c.list_none && !li.list_none) {
        if (ordered) {
          item.marker = list_number(number, type) + ".";
        } else {
          // Goes by the depth of the list, not of its items: a dot at the top level, a ring at the
          // second and a square from the third on.
          item.marker = style.list_depth == 0 ? "\u2022" : style.list_depth == 1 ? "\u25E6" : "\u25AA";
        }
      }
      // Stays at the largest value instead of overflowing.
      counter = number == std::numeric_limits<int64_t>::max() ? number : number + 1;
      items.push_back(std::move(item));
    } else {
      // Content placed directly in the list, such as a nested list outside an li, joins the item
      // before it. With no item yet, one without a marker is made to hold it.
      Flow inner(item_style);
      element(k, item_style, inner, depth + 1);
      std::vector<Spaced> blocks = std::move(inner).finish();
      if (blocks.empty()) continue;
      if (items.empty()) items.emplace_back();
      for (Spaced& s : blocks)
        items.back().blocks.push_back(std::move(s));
    }
  }
  // A list without items adds no block, so its margins leave no gap.
  if (items.empty()) return;

  flow.flush();
  ListBlock l;
  // Has to be worked out before items is moved from.
  l.has_markers =
      std::any_of(items.begin(), items.end(), [](const ListItem& it) { return it.marker.has_value(); });
  l.items = std::move(items);
  l.marker_color = style.color;
  // Text of size 48 gets a marker of 32, and the line height is worked out from that limited size.
  l.marker_size = std::clamp(style.size, 10.f, 32.f);
  l.marker_line_height = clamped_line_height(style.line_height, l.marker_size);
  const float fallback = default_margins(tag, parent.list_depth != 0, style.size);
  flow.push(Block{std::move(l)}, declared_margin(c.margin[0], fallback),
            declared_margin(c.margin[2], fallback));
}

}  // namespace corvenzo::html
