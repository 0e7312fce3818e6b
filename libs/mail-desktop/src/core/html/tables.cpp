// Tables: rows and cells with their spans, paddings and borders, the content estimates that give cells
// their widths and automatic columns their weights, and the data-table and floated-table decisions.

#include <algorithm>
#include <cmath>

#include "base/unicode.hpp"
#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/gumbo_tree.hpp"
#include "scan.hpp"

namespace corvenzo::html {
namespace {

// Builds a TableBlock from a table element: rows and cells first, then columns, then the table's
// own style. Builder::table() gathers the rows, lays out each cell's content as blocks and
// measures it with the estimate functions, which walk nested blocks in one of three modes. The
// cell widths stored this way are what an enclosing table reads when it measures a nested one. The
// column pass needs the finished cells, and the wrapping and fill decisions need the data-table
// flag to be settled.
constexpr size_t kMaxSpan = 20;
constexpr float kMaxCellWidth = 320;

// Being collapsed isn't enough by itself; the overflow must be hidden too.
bool hides(const Css& css) {
  return css.display == Display::None || css.invisible || (css.collapsed && css.overflow_hidden);
}

// Valid only for element nodes and i below the number of children; neither is checked.
const GumboNode* child_at(const GumboNode* node, unsigned i) {
  return static_cast<const GumboNode*>(node->v.element.children.data[i]);
}

// Trimmed, a trailing "px" removed, a finite decimal number.
std::optional<float> attr_number(const GumboNode* node, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
  if (!a) return std::nullopt;
  std::string_view v = scan::trim(a->value);
  if (v.size() >= 2 && scan::equals_ci(v.substr(v.size() - 2), "px")) v.remove_suffix(2);
  const auto f = scan::decimal(v);
  if (!f || !std::isfinite(*f)) return std::nullopt;
  return f;
}

// Yields 1 to 20. Without the attribute, or with zero or a value that isn't all digits after an
// optional "+", such as "2.5", the span is 1.
size_t colspan(const GumboNode* cell) {
  const GumboAttribute* a = gumbo_get_attribute(&cell->v.element.attributes, "colspan");
  if (!a) return 1;
  std::string_view v = scan::trim(a->value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 1;
  size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 1;
    // Capping at each digit keeps long numbers from overflowing: "99999" goes 9, 99, 999, 1000,
    // 1000 and ends as kMaxSpan.
    n = std::min<size_t>(n * 10 + static_cast<size_t>(c - '0'), 1000);
  }
  return n == 0 ? 1 : std::min(n, kMaxSpan);
}

bool has_positive_width(const std::array<Edge, 4>& edges) {
  return std::any_of(edges.begin(), edges.end(), [](const Edge& e) { return e.width > 0; });
}

void default_border(std::array<Edge, 4>& edges) {
  for (Edge& e : edges)
    e = Edge{std::nullopt, 1};
}

bool is_auto(const std::optional<Margin>& m) {
  return m && m->kind == Margin::Kind::Auto;
}

// A CSS height becomes a minimum, so taller content can still grow the box. Edges, padding and
// alignment are left to the caller.
void box_fields(BoxStyle& s, const Css& c) {
  s.background = c.background;
  if (c.radius) s.radius = *c.radius;
  s.width = c.width;
  s.min_height = c.height.value_or(0);
}

// Characters of the longest line and of the longest word (split at spaces and line feeds).
struct TextMeasure {
  size_t longest_line = 0;
  size_t longest_word = 0;
};

// Counts code points, not bytes. "ab cde" followed by a line feed and "f" gives a longest line of
// 6, the space included, and a longest word of 3.
TextMeasure measure(std::string_view text) {
  TextMeasure m;
  size_t line = 0, word = 0, pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::unicode::decode_next(text, pos);
    if (c == '\n') {
      m.longest_line = std::max(m.longest_line, line);
      m.longest_word = std::max(m.longest_word, word);
      line = word = 0;
      continue;
    }
    ++line;
    if (c == ' ') {
      m.longest_word = std::max(m.longest_word, word);
      word = 0;
    } else {
      ++word;
    }
  }
  // The last line has no line feed after it, so it's counted here.
  m.longest_line = std::max(m.longest_line, line);
  m.longest_word = std::max(m.longest_word, word);
  return m;
}

// Narrow is the width that keeps the longest word whole, Wide the width that keeps the longest
// line whole, and Column a weight for sharing out space among automatic columns.
enum class Estimate { Narrow, Wide, Column };

// Declared ahead because the functions below call it for nested content while it calls them.
float estimate(const std::vector<Spaced>& blocks, Estimate e);

float estimate_inline(const Para& p, const Inline& in, Estimate e) {
  if (const TextFrag* t = in.text()) {
    const TextMeasure m = measure(t->text);
    switch (e) {
      case Estimate::Narrow:
        // A character is taken as 0.6 of the font size, so a word of 10 at size 14 needs 84. With
        // nowrap the whole line counts, as it can't be broken.
        return p.font_size * 0.6f * static_cast<float>(p.nowrap ? m.longest_line : m.longest_word);
      case Estimate::Wide:
        return p.font_size * 0.6f * static_cast<float>(m.longest_line);
      case Estimate::Column:
        // In this mode a character at size 14 weighs 1 and a line counts for at most 50, so a long
        // paragraph doesn't take all the space.
        return static_cast<float>(std::min<size_t>(m.longest_line, 50)) * p.font_size / 14;
    }
  }
  if (const HtmlImage* img = in.image()) {
    const bool px = img->width && img->width->is_px();
    // Pixels are divided by 7 to turn them into character weights; an image without a pixel width
    // counts as 10.
    if (e == Estimate::Column) return px ? img->width->value / 7 : 10;
    return px ? img->width->value : 0;
  }
  if (const BoxBlock* b = in.boxed()) {
    if (e == Estimate::Column) return 2 + estimate(b->children, e);
    return estimate(b->children, e) + b->padding[1] + b->padding[3];
  }
  return 0;
}

// Uses the widths already stored in columns and cells, so nested tables aren't measured again. A
// wrapping row needs only its widest cell, other rows the sum of theirs.
float estimate_table(const TableBlock& t, Estimate e) {
  float best = 0;
  if (e == Estimate::Column) {
    for (const Column& c : t.columns)
      best += c.kind == ColumnKind::Px ? c.value / 7 : c.kind == ColumnKind::Percent ? 10 : c.value;
    return best;
  }
  for (const TableRow& row : t.rows) {
    float sum = 0, widest = 0;
    for (const TableCell& cell : row.cells) {
      const float w = e == Estimate::Narrow ? cell.min_width : cell.preferred_width;
      sum += w;
      widest = std::max(widest, w);
    }
    best = std::max(best, row.wraps ? widest : sum);
  }
  return best;
}

float estimate_block(const Block& b, Estimate e) {
  if (const Para* p = b.para()) {
    float v = 0;
    for (const Inline& in : p->inlines) {
      const float x = estimate_inline(*p, in, e);
      // Column adds up the inlines of a paragraph, the other modes take the largest: 30 and 50
      // give 80 or 50.
      v = e == Estimate::Column ? v + x : std::max(v, x);
    }
    return v;
  }
  if (const BoxBlock* box = b.boxed()) {
    const float content = estimate(box->children, e);
    if (e == Estimate::Column) return content;
    // A pixel width acts as a floor: the box is never estimated narrower than that, but wider
    // content still counts.
    const float own = box->width && box->width->is_px() ? box->width->value : 0;
    return std::max(own, content + box->padding[1] + box->padding[3]);
  }
  if (const ListBlock* l = b.list()) {
    float widest = 0;
    for (const ListItem& item : l->items)
      widest = std::max(widest, estimate(item.blocks, e));
    return (e == Estimate::Column ? 3 : 28) + widest;
  }
  if (const TableBlock* t = b.table()) return estimate_table(*t, e);
  // Floated tables count as the widest one, not as their sum.
  if (const FloatRow* row = b.float_row()) return estimate(row->tables, e);
  if (b.rule()) return e == Estimate::Column ? 1 : 0;
  return 0;
}

// Blocks stand below one another, so the widest decides; an empty list gives 0.
float estimate(const std::vector<Spaced>& blocks, Estimate e) {
  float v = 0;
  for (const Spaced& s : blocks)
    v = std::max(v, estimate_block(s.block, e));
  return v;
}

}  // namespace

float narrow_estimate(const std::vector<Spaced>& blocks) {
  return estimate(blocks, Estimate::Narrow);
}
float wide_estimate(const std::vector<Spaced>& blocks) {
  return estimate(blocks, Estimate::Wide);
}
float column_estimate(const std::vector<Spaced>& blocks) {
  return estimate(blocks, Estimate::Column);
}

TableBlock Builder::table(const GumboNode* node, const Css& c, HAlign inherited_align, const TextStyle& style,
                          size_t depth) {
  TableBlock t;
  const float cellpadding = std::clamp(attr_number(node, "cellpadding").value_or(1), 0.f, 100'000.f);
  const auto cellspacing_attr = attr_number(node, "cellspacing");
  // Only whether the border is positive matters; its size isn't used.
  const bool border = std::clamp(attr_number(node, "border").value_or(0), 0.f, 100'000.f) > 0;

  // The rows with the style around them and their depth.
  struct RowRef {
    const GumboNode* node;
    // Points at the table's style or at one in section_styles, so those must stay in place while
    // the rows are processed.
    const TextStyle* around;
    size_t depth;
  };
  std::vector<RowRef> rows;
  // Held through unique_ptr so that the addresses stored in rows stay valid when this vector
  // grows.
  std::vector<std::unique_ptr<TextStyle>> section_styles;
  std::string buf;
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    const GumboNode* k = child_at(node, i);
    if (k->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = k->v.element.tag;
    if (tag == GUMBO_TAG_TR) {
      rows.push_back({k, &style, depth + 1});
    } else if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT) {
      const std::string_view name = gumbo_normalized_tagname(tag);
      const Css sc = css(k, name, style.size);
      // A hidden section drops all its rows.
      if (hides(sc)) continue;
      section_styles.push_back(std::make_unique<TextStyle>(inherit(k, name, sc, style)));
      for (unsigned j = 0; j < k->v.element.children.length; ++j) {
        const GumboNode* r = child_at(k, j);
        if (r->type == GUMBO_NODE_ELEMENT && r->v.element.tag == GUMBO_TAG_TR)
          rows.push_back({r, section_styles.back().get(), depth + 2});
      }
    }
  }

  // Cells keep their declared widths for the column pass.
  struct CellWidth {
    std::optional<Length> width;
  };
  // Runs parallel to t.rows and their cells; an entry must be added or skipped in both together,
  // or the column pass would read the wrong width.
  std::vector<std::vector<CellWidth>> widths;
  for (const RowRef& ref : rows) {
    // Rows beyond the depth limit are left out and the builder is told through too_deep.
    if (ref.depth > kMaxElementDepth) {
      too_deep = true;
      continue;
    }
    const Css rc = css(ref.node, "tr", ref.around->size);
    if (hides(rc)) continue;
    const TextStyle row_style = inherit(ref.node, "tr", rc, *ref.around);
    TableRow row;
    std::vector<CellWidth> row_widths;
    size_t column = 0;
    const GumboVector& cells = ref.node->v.element.children;
    for (unsigned j = 0; j < cells.length; ++j) {
      const GumboNode* k = child_at(ref.node, j);
      if (k->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = k->v.element.tag;
      if (tag != GUMBO_TAG_TD && tag != GUMBO_TAG_TH) continue;
      const std::string_view name = tag == GUMBO_TAG_TD ? "td" : "th";
      const size_t span = colspan(k);
      // Set before the hidden check, so a hidden header cell in a visible row still makes this a
      // data table.
      if (tag == GUMBO_TAG_TH) t.data_table = true;
      const Css cc = css(k, name, row_style.size);
      if (hides(cc) || ref.depth + 1 > kMaxElementDepth) {
        too_deep = too_deep || !hides(cc);
        // A skipped cell still takes up its columns: after a hidden cell with span 2 the next one
        // starts at column 2.
        column += span;
        continue;
      }
      TextStyle cell_style = inherit(k, name, cc, row_style);
      // The row's alignment applies only if the cell has none of its own.
      if (!cc.block_align && rc.block_align) cell_style.block_align = *rc.block_align;
      TableCell cell;
      {
        Flow inner(cell_style);
        children(k, cell_style, inner, ref.depth + 1);
        cell.blocks = std::move(inner).finish();
      }
      cell.style.edges = cc.edges();
      if (border && !has_positive_width(cell.style.edges)) default_border(cell.style.edges);
      for (size_t s = 0; s < 4; ++s)
        cell.style.padding[s] = cc.padding[s].value_or(cellpadding);
      // The margins at the top and bottom of the content move into the padding and are zeroed, so
      // they aren't counted twice. With a padding of 1 and a first margin of 16 the top padding
      // becomes 17.
      if (!cell.blocks.empty()) {
        cell.style.padding[0] += std::exchange(cell.blocks.front().margin_top, 0.f);
        cell.style.padding[2] += std::exchange(cell.blocks.back().margin_bottom, 0.f);
      }
      cell.valign = cc.valign ? *cc.valign : rc.valign ? *rc.valign : VAlign::Middle;
      const float sides = cell.style.padding[1] + cell.style.padding[3];
      // Both widths include the side padding and are capped together with it at kMaxCellWidth.
      cell.min_width = std::min(sides + narrow_estimate(cell.blocks), kMaxCellWidth);
      cell.preferred_width = std::min(sides + wide_estimate(cell.blocks), kMaxCellWidth);
      box_fields(cell.style, cc);
      cell.column = column;
      cell.span = span;
      column += span;
      row.cells.push_back(std::move(cell));
      row_widths.push_back({cc.width});
    }
    // A row without visible cells stays only if it has a height, as a spacer.
    if (row.cells.empty() && !rc.height) continue;
    if (rc.background && rc.background->kind == Background::Kind::Color)
      row.background = rc.background->color;
    row.min_height = rc.height.value_or(0);
    t.rows.push_back(std::move(row));
    widths.push_back(std::move(row_widths));
  }

  size_t ncols = 0;
  for (const TableRow& row : t.rows)
    for (const TableCell& cell : row.cells)
      ncols = std::max(ncols, cell.column + cell.span);
  std::vector<std::optional<Column>> declared(ncols);
  std::vector<float> weights(ncols, 1.f);
  for (size_t r = 0; r < t.rows.size(); ++r)
    for (size_t i = 0; i < t.rows[r].cells.size(); ++i) {
      const TableCell& cell = t.rows[r].cells[i];
      const auto& w = widths[r][i].width;
      // The first cell of span 1 with a declared width, going from the top row down, decides the
      // column. Wider cells don't count, as their width can't be assigned to one column.
      if (cell.span == 1 && !declared[cell.column] && w)
        declared[cell.column] = Column{w->is_px() ? ColumnKind::Px : ColumnKind::Percent, w->value};
      // The weight is split evenly over the span: side padding of 14 and a content weight of 20 at
      // span 2 give (2 + 20) / 2 = 11 for each column. A column keeps the largest weight among its
      // cells.
      const float weight =
          ((cell.style.padding[1] + cell.style.padding[3]) / 7 + column_estimate(cell.blocks)) /
          static_cast<float>(cell.span);
      for (size_t col = cell.column; col < cell.column + cell.span; ++col)
        weights[col] = std::max(weights[col], weight);
    }
  t.columns.reserve(ncols);
  // Automatic columns get a weight between 1 and 60, so none vanishes and none crowds out the
  // rest.
  for (size_t col = 0; col < ncols; ++col)
    t.columns.push_back(declared[col] ? *declared[col]
                                      : Column{ColumnKind::Auto, std::clamp(weights[col], 1.f, 60.f)});

  // Has to come before the wrapping and fill decisions, which both read the flag.
  if (border) t.data_table = true;
  // Only layout tables wrap, and only rows with several cells of which at least one holds a
  // complex block.
  if (!t.data_table)
    for (TableRow& row : t.rows)
      if (row.cells.size() > 1)
        row.wraps = std::any_of(row.cells.begin(), row.cells.end(), [](const TableCell& cell) {
          return std::any_of(cell.blocks.begin(), cell.blocks.end(),
                             [](const Spaced& s) { return complex(s.block); });
        });

  t.style.edges = c.edges();
  if (border && !has_positive_width(t.style.edges)) default_border(t.style.edges);
  box_fields(t.style, c);
  for (size_t s = 0; s < 4; ++s)
    t.style.padding[s] = c.padding[s].value_or(0);
  t.style.max_width = c.max_width;
  // A layout table without a declared width is marked to fill; a data table isn't.
  t.fill = !c.width && !t.data_table;

  // An explicit alignment wins. Otherwise automatic margins on both sides centre the table, and
  // one on the left alone pushes it to the right.
  if (c.block_align)
    t.style.align = *c.block_align;
  else if (is_auto(c.margin[3]))
    t.style.align = is_auto(c.margin[1]) ? HAlign::Center : HAlign::Right;
  else
    t.style.align = inherited_align;

  // The attribute wins over CSS, even with collapsed borders; with neither given the spacing is 0
  // when collapsed and 2 otherwise.
  if (cellspacing_attr)
    t.cellspacing = std::clamp(*cellspacing_attr, 0.f, 100'000.f);
  else if (c.border_spacing)
    t.cellspacing = *c.border_spacing;
  else
    t.cellspacing = c.border_collapse ? 0 : 2;

  // Alignment from CSS alone isn't enough: the align attribute must be present and the width given
  // in pixels.
  t.floated = c.block_align && (*c.block_align == HAlign::Left || *c.block_align == HAlign::Right) &&
              gumbo_get_attribute(&node->v.element.attributes, "align") && c.width && c.width->is_px();
  return t;
}

}  // namespace corvenzo::html
