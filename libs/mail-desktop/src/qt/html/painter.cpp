// The block tree of a mail body as elements of the UI framework, made anew every frame: nothing is measured
// or parsed here, every value is read from the finished tree and scaled by the reader's text scale. What no
// frame changes (a text's styled runs in one appearance, an image's painted form) is made once and kept
// with the document.

#include "corvenzo/html/painter.hpp"

#include <algorithm>
#include <array>

#include "corvenzo/html/document.hpp"
#include "corvenzo/html/open_link.hpp"
#include "corvenzo/html/paint_image.hpp"
#include "corvenzo/html/paint_rules.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "gui/elements.hpp"
#include "gui/window.hpp"

namespace corvenzo::html {

// The texts of a document as painted without hover or selection in one theme: a frame shares them instead
// of rebuilding, copying and hashing every run and string. Entries follow the paint order, which the
// immutable tree fixes; each names its fragment, so one that does not match is simply made again.
struct PaintCache {
  std::optional<theme::Theme> theme;
  struct KeptText {
    const TextFrag* frag = nullptr;
    std::shared_ptr<const gui::TextContent> content;
    // A linked text's ranges, shared by the listeners of every frame.
    std::shared_ptr<const std::vector<gui::ByteRange>> ranges;
  };
  std::vector<KeptText> texts;
  DecodedForms images;
};

namespace {

constexpr const char* kBodyFamily = "Google Sans Flex";
constexpr const char* kMonoFamily = "Menlo";
constexpr float kBodyWeight = 380;

gui::Length length_of(Length l, float scale) {
  if (l.unit == Length::Unit::Percent) return gui::pct(std::clamp(l.value, 0.f, 100.f));
  return gui::pts(l.value * scale);
}

class Painter {
 public:
  Painter(std::shared_ptr<const Document> doc, PaintCache& cache, text_selection::Collector& collector,
          gui::Entity<HoverState> hover_state, std::optional<uint32_t> hovered, theme::Theme theme,
          float scale, bool remote, gui::Window& window, gui::App& cx)
      : doc_(*doc),
        kept_(std::move(doc)),
        cache_(cache),
        collector_(collector),
        hover_state_(std::move(hover_state)),
        hovered_(hovered),
        theme_(std::move(theme)),
        scale_(scale),
        remote_(remote),
        window_(window),
        cx_(cx),
        images_{remote_, scale_, theme_, &doc_.links(), &next_id_, &cache_.images} {}

  // Divs are large: each is made in place and styled through references, moved only into its parent.
  // A container whose only block is a paragraph of one text carries the paragraph's text style itself and
  // holds the text directly: the text lays out in the column as it would in the paragraph's own box, which
  // would be the column's only child, stretched across it. `own_style` keeps the paragraph in its box, for a
  // caller that styles the column's text afterwards.
  gui::Div children(const std::vector<Spaced>& blocks, bool own_style = false) {
    gui::Div col = gui::div();
    std::move(col).flex_col();
    const Para* lone = blocks.size() == 1 ? blocks.front().block.para() : nullptr;
    if (lone && lone->inlines.size() == 1) {
      if (const TextFrag* t = lone->inlines.front().text(); t && !own_style) {
        text_style(col, *lone);
        std::move(col).child(text(*t, true));
        return col;
      }
      if (const HtmlImage* img = lone->inlines.front().image()) {
        // As the paragraph of one image is that image's box, the column holds the image alone.
        std::move(col).child(paint_image_element(images_, *img, lone->text_align, window_, cx_));
        return col;
      }
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      gui::Div b = block(blocks[i]);
      // The gap is the block's own top margin, which lays out as a spacer of that height would: it never
      // shrinks and takes no width, and the frame has one element less to build, lay out and drop.
      if (i > 0)
        if (auto gap = block_gap(blocks[i - 1].margin_bottom, blocks[i].margin_top, scale_))
          std::move(b).m_t(*gap);
      std::move(col).child(std::move(b));
    }
    return col;
  }

  gui::Div block(const Spaced& spaced) {
    const Block& b = spaced.block;
    if (const Para* p = b.para()) return para(*p);
    if (const BoxBlock* box = b.boxed()) return boxed(*box, HAlign::Left);
    if (const ListBlock* l = b.list()) return list(*l);
    if (const TableBlock* t = b.table()) return table(*t);
    if (const FloatRow* row = b.float_row()) {
      gui::Div r = gui::div();
      std::move(r).flex_row().flex_wrap().items_start();
      for (const Spaced& t : row->tables)
        std::move(r).child(block(t));
      return r;
    }
    const Rule* rule = b.rule();
    const gui::Hsla colour = rule && rule->color ? border_colour(rule->color, theme_) : theme_.border;
    return gui::div().h(1).flex_shrink_0().w_full().bg(colour);
  }

  void text_style(gui::Div& d, const Para& p) {
    std::move(d).text_size(p.font_size * scale_).line_height(p.line_height * scale_);
    if (p.nowrap) std::move(d).whitespace_nowrap();
    if (p.text_align == HAlign::Center) std::move(d).text_align(gui::TextAlign::Center);
    if (p.text_align == HAlign::Right) std::move(d).text_align(gui::TextAlign::Right);
  }

  gui::Div para(const Para& p) {
    auto styled = [&](gui::Div& d) { text_style(d, p); };
    if (p.inlines.size() == 1) {
      const Inline& only = p.inlines.front();
      if (const TextFrag* t = only.text()) {
        gui::Div d = gui::div();
        styled(d);
        std::move(d).child(text(*t, true));
        return d;
      }
      if (const HtmlImage* img = only.image()) return image(*img, p.text_align);
      return boxed(*only.boxed(), p.text_align);
    }
    const bool has_box = std::ranges::any_of(p.inlines, [](const Inline& i) { return i.boxed() != nullptr; });
    gui::Div row = gui::div();
    std::move(row).flex_row().flex_wrap();
    styled(row);
    if (has_box)
      std::move(row).items_start();
    else
      std::move(row).items_end();
    if (p.text_align == HAlign::Center) std::move(row).justify_center();
    if (p.text_align == HAlign::Right) std::move(row).justify_end();
    for (size_t i = 0; i < p.inlines.size(); ++i) {
      const Inline& item = p.inlines[i];
      if (const TextFrag* t = item.text()) {
        gui::Div cell = gui::div();
        std::move(cell).min_w(0).child(text(*t, i == 0));
        std::move(row).child(std::move(cell));
      } else if (const HtmlImage* img = item.image()) {
        std::move(row).child(image(*img, std::nullopt));
      } else {
        std::move(row).child(boxed(*item.boxed(), std::nullopt));
      }
    }
    return row;
  }

  std::vector<gui::TextRun> runs_of(const TextFrag& frag, bool hover) {
    std::vector<gui::TextRun> runs;
    runs.reserve(frag.runs.size());
    for (const Run& r : frag.runs) {
      gui::TextRun out;
      out.len = r.len;
      out.font.family = r.style.mono ? kMonoFamily : kBodyFamily;
      out.font.weight = painted_weight(r.style.weight).value_or(kBodyWeight);
      if (r.style.italic) out.font.style = gui::FontStyle::Italic;
      out.color = fg(r.style);
      out.background = bg(r.style.highlight);
      if (r.style.underline || (hover && r.style.link && r.style.link == hovered_))
        out.underline = gui::Underline{1, out.color};
      if (r.style.strike) out.strikethrough = gui::Underline{1, out.color};
      runs.push_back(std::move(out));
    }
    return runs;
  }

  const std::shared_ptr<const gui::TextContent>& kept_text(size_t n, const TextFrag& frag) {
    auto& texts = cache_.texts;
    if (n < texts.size() && texts[n].frag == &frag) return texts[n].content;
    if (texts.size() <= n) texts.resize(n + 1);
    texts[n] = {&frag, gui::TextContent::make(frag.text, runs_of(frag, false))};
    return texts[n].content;
  }

  const std::shared_ptr<const std::vector<gui::ByteRange>>& kept_ranges(size_t n, const TextFrag& frag) {
    kept_text(n, frag);  // the fragment's entry
    auto& kept = cache_.texts[n].ranges;
    if (!kept) {
      auto ranges = std::make_shared<std::vector<gui::ByteRange>>();
      ranges->reserve(frag.links.size());
      for (const LinkRange& l : frag.links)
        ranges->push_back({l.start, l.end});
      kept = std::move(ranges);
    }
    return kept;
  }

  gui::AnyElement text(const TextFrag& frag, bool starts_paragraph) {
    const size_t n = next_text_++;
    // Only the runs of the hovered link and the selected text differ from what the document keeps.
    const bool hovered_here =
        hovered_ && std::ranges::any_of(frag.runs, [&](const Run& r) { return r.style.link == hovered_; });
    size_t start = 0;
    auto make = [&]() -> gui::Text {
      if (hovered_here) {
        auto added = collector_.add(frag.text, runs_of(frag, true));
        start = added.start;
        return gui::styled_text(frag.text, std::move(added.runs));
      }
      const auto& kept = kept_text(n, frag);
      auto added = collector_.add_kept(kept->text, kept->runs);
      start = added.start;
      if (added.runs) return gui::styled_text(frag.text, std::move(*added.runs));
      return gui::Text(kept);
    };
    gui::TextLayoutHandle layout = next_handle();
    gui::Text t = make();
    std::move(t).layout_handle(layout);
    // The segment points into the document's own text, which it keeps alive.
    collector_.record(start, std::shared_ptr<const std::string>(kept_, &frag.text), starts_paragraph,
                      std::move(layout));
    if (frag.links.empty()) return gui::into_any(std::move(t));

    const auto& ranges = kept_ranges(n, frag);
    // The handlers read the fragment's link ranges and targets in the document, which they keep.
    const uint32_t id = next_id_++;
    if (!links_ || links_->used == links_->texts.size())
      links_ = std::make_shared<LinkChunk>(LinkChunk{kept_, hover_state_, {}, 0});
    const LinkedText* here = &(links_->texts[links_->used++] = LinkedText{&frag, id});
    // The click handler keeps the chunk (and through it the document); the hover handler, which the same
    // element holds beside it and hands on with it, reads the chunk through a plain pointer and so fits
    // in the handler's own storage.
    return gui::into_any(gui::interactive_text(gui::ElementId("html-text", id), std::move(t))
                             .on_click(ranges,
                                       [chunk = std::shared_ptr<const LinkChunk>(links_), here](
                                           size_t i, gui::Window& w, gui::App& cx) {
                                         const uint32_t link = here->frag->links[i].link;
                                         const auto& links = chunk->doc->links();
                                         if (link < links.size()) open_link(links[link], w, cx);
                                       })
                             .on_hover([chunk = static_cast<const LinkChunk*>(links_.get()), here](
                                           std::optional<size_t> at, gui::Window&, gui::App& cx) {
                               std::optional<uint32_t> link;
                               if (at)
                                 for (const LinkRange& l : here->frag->links)
                                   if (gui::ByteRange{l.start, l.end}.contains(*at)) link = l.link;
                               chunk->state.update(
                                   cx, [link, id = here->id](HoverState& s, gui::Context<HoverState>& c) {
                                     if (!link && s.text != id) return;
                                     s.text = id;
                                     if (s.link == link) return;
                                     s.link = link;
                                     c.notify();
                                   });
                             }));
  }

  // A frame makes hundreds of texts: their layout handles come in blocks, one allocation for many.
  gui::TextLayoutHandle next_handle() {
    if (spare_handles_.empty())
      spare_handles_ = gui::TextLayoutHandle::make_many(
          std::max<size_t>(64, cache_.texts.size() - std::min(cache_.texts.size(), next_text_)));
    gui::TextLayoutHandle h = std::move(spare_handles_.back());
    spare_handles_.pop_back();
    return h;
  }

  gui::Div image(const HtmlImage& img, std::optional<HAlign> align) {
    return paint_image(images_, img, align, window_, cx_);
  }

  gui::Div boxed(const BoxBlock& box, std::optional<HAlign> align) {
    gui::Div d = children(box.children);
    decorate(d, box);
    if (box.blockquote) std::move(d).border_l(3).border_color(theme_.border_strong).p_l(12 * scale_);
    size_box(d, box, align);
    if (box.link) {
      const uint32_t link = *box.link;
      std::move(d)
          .id(gui::ElementId("html-box", next_id_++))
          .cursor_pointer()
          .on_click([link, doc = kept_](const gui::ClickEvent&, gui::Window& w, gui::App& cx) {
            if (link < doc->links().size()) open_link(doc->links()[link], w, cx);
          });
    }
    return d;
  }

  void decorate(gui::Div& d, const BoxStyle& s) {
    if (s.background && s.background->kind == Background::Kind::Color)
      if (auto c = bg(s.background->color)) std::move(d).bg(*c);
    std::move(d)
        .p_t(s.padding[0] * scale_)
        .p_r(s.padding[1] * scale_)
        .p_b(s.padding[2] * scale_)
        .p_l(s.padding[3] * scale_);
    const auto first = std::ranges::find_if(s.edges, [](const Edge& e) { return e.width > 0; });
    if (first != s.edges.end()) {
      std::move(d)
          .border_t(border_width(s.edges[0].width, scale_))
          .border_r(border_width(s.edges[1].width, scale_))
          .border_b(border_width(s.edges[2].width, scale_))
          .border_l(border_width(s.edges[3].width, scale_))
          .border_color(border_colour(first->color, theme_));
    }
    if (std::ranges::any_of(s.radius, [](float r) { return r > 0; }))
      std::move(d)
          .rounded_tl(s.radius[0] * scale_)
          .rounded_tr(s.radius[1] * scale_)
          .rounded_br(s.radius[2] * scale_)
          .rounded_bl(s.radius[3] * scale_);
    if (s.min_height > 0) std::move(d).min_h(s.min_height * scale_);
  }

  void size_box(gui::Div& d, const BoxStyle& s, std::optional<HAlign> align) {
    const bool px_width = s.width && s.width->unit == Length::Unit::Px;
    const bool px_max = !s.inline_box && s.max_width && s.max_width->unit == Length::Unit::Px;
    if (px_width) {
      // A px maximum beside a px width only ever lowers it; the container's width stays the limit, so
      // a 600 px newsletter table fits a narrower reader.
      const float px = px_max ? std::min(s.width->value, s.max_width->value) : s.width->value;
      std::move(d).w(px * scale_).max_w(gui::pct(100));
    } else if (s.width) {
      std::move(d).w(length_of(*s.width, scale_));
    }
    if (s.inline_box) {
      std::move(d).max_w(gui::pct(100));
    } else if (px_max && !px_width) {
      std::move(d).max_w(s.max_width->value * scale_);
      if (!s.width) std::move(d).w_full();
    } else if (s.max_width && !s.width && align) {
      // A percent maximum leaves the size alone; placing the box must not shrink it to its content.
      std::move(d).w_full();
    }
    if (!align) return;
    const HAlign own = s.align.value_or(HAlign::Left);
    std::optional<HAlign> place;
    if (s.inline_box)
      place = own == HAlign::Left ? *align : own;
    else if (s.width || s.max_width)
      place = own;
    if (place == HAlign::Center) std::move(d).align_self(gui::Align::Center);
    if (place == HAlign::Right) std::move(d).align_self(gui::Align::End);
    if (place == HAlign::Left) std::move(d).align_self(gui::Align::Start);
  }

  gui::Div list(const ListBlock& l) {
    RunStyle marker_style;
    marker_style.color = l.marker_color;
    const gui::Hsla marker = text_colour(marker_style, theme_);
    gui::Div col = gui::div();
    std::move(col).flex_col();
    for (const ListItem& item : l.items) {
      gui::Div row = gui::div();
      std::move(row).flex_row();
      if (l.has_markers)
        std::move(row).child(gui::div()
                                 .w(28 * scale_)
                                 .flex_shrink_0()
                                 .p_r(8 * scale_)
                                 .flex_row()
                                 .justify_end()
                                 .text_size(l.marker_size * scale_)
                                 .line_height(l.marker_line_height * scale_)
                                 .text_color(marker)
                                 .child(item.marker.value_or(std::string())));
      std::move(row).child(
          children(item.blocks).flex_basis(gui::pts(0)).min_w(0).flex_grow(1).flex_shrink(1));
      std::move(col).child(std::move(row));
    }
    return col;
  }

  gui::Div table(const TableBlock& t) {
    const float spacing = t.cellspacing * scale_;
    const bool has_auto =
        std::ranges::any_of(t.columns, [](const Column& c) { return c.kind == ColumnKind::Auto; });
    gui::Div grid = gui::div();
    std::move(grid).flex_col().gap(spacing).p(spacing);
    // The grid of a table of fixed width has a width of its own, which a row stretches to.
    const bool fixed = t.style.width && t.style.width->unit == Length::Unit::Px;
    for (const TableRow& row : t.rows) {
      float preferred = 0;
      for (const TableCell& c : row.cells)
        preferred += c.preferred_width;
      const std::optional<gui::Hsla> row_bg = bg(row.background);
      if (fixed && row.cells.size() == 1 && !row_bg && row.min_height <= 0) {
        // A lone cell that grows by a factor of at least 1 fills its row exactly, as it is stretched across
        // the grid: without a background or a height the row adds nothing, and the cell takes its place.
        const CellFlex f = flex_of(t, row, row.cells.front(), has_auto, preferred);
        if (f.grows && f.grow >= 1) {
          std::move(grid).child(cell(row.cells.front(), f, false));
          continue;
        }
      }
      if (t.rows.size() == 1 && !row_bg && row.min_height <= 0 && t.style.min_height <= 0) {
        // The one row of a table without heights is as wide as the grid and as high as its cells: the grid
        // is the row itself, its padding around the cells.
        std::move(grid).flex_row();
        if (row.wraps) std::move(grid).flex_wrap();
        for (const TableCell& c : row.cells)
          std::move(grid).child(cell(c, flex_of(t, row, c, has_auto, preferred), true));
        continue;
      }
      gui::Div r = gui::div();
      std::move(r).flex_row().gap(spacing);
      if (row.wraps) std::move(r).flex_wrap();
      if (row_bg) std::move(r).bg(*row_bg);
      if (row.min_height > 0) std::move(r).min_h(row.min_height * scale_);
      for (const TableCell& c : row.cells)
        std::move(r).child(cell(c, flex_of(t, row, c, has_auto, preferred), true));
      std::move(grid).child(std::move(r));
    }
    const BoxStyle& st = t.style;
    auto finish = [&](gui::Div& d) {
      if (t.floated) std::move(d).flex_shrink_0();
      size_box(d, st, HAlign::Left);
    };
    // Without padding or border of its own the table's box is the grid's: one element is both.
    if (std::ranges::all_of(st.padding, [](float p) { return p == 0; }) &&
        std::ranges::none_of(st.edges, [](const Edge& e) { return e.width > 0; })) {
      decorate(grid, st);
      std::move(grid).p(spacing);
      finish(grid);
      return grid;
    }
    gui::Div d = gui::div();
    std::move(d).flex_col();
    decorate(d, st);
    std::move(d).child(std::move(grid));
    finish(d);
    return d;
  }

  // How a cell takes its share of its row, in points.
  struct CellFlex {
    enum class Basis : uint8_t { Natural, Points, Percent } basis = Basis::Natural;
    bool max_full = false;  // at most the row's width
    bool grows = false;     // a grow factor is set (0 included)
    float basis_value = 0, grow = 0, min_w = 0;
  };

  CellFlex flex_of(const TableBlock& t, const TableRow& row, const TableCell& cell, bool has_auto,
                   float preferred) const {
    float px = 0, pct = 0, autos = 0;
    bool all_px = cell.column < t.columns.size();
    for (size_t c = cell.column; c < std::min(cell.column + cell.span, t.columns.size()); ++c) {
      const Column& col = t.columns[c];
      if (col.kind == ColumnKind::Px) px += col.value;
      if (col.kind == ColumnKind::Percent) pct += col.value;
      if (col.kind == ColumnKind::Auto) autos += col.value;
      all_px = all_px && col.kind == ColumnKind::Px;
    }
    enum class Kind { Px, Percent, Auto } kind = Kind::Auto;
    float v = 1;
    if (all_px) {
      kind = Kind::Px;
      v = px;
    } else if (pct > 0 && autos == 0 && cell.column < t.columns.size()) {
      kind = Kind::Percent;
      v = pct;
    } else if (cell.column < t.columns.size()) {
      v = std::max(autos, 1.f);
    }

    CellFlex f;
    auto set = [&](CellFlex::Basis basis, float value, float grow) {
      f.basis = basis;
      f.basis_value = value;
      f.grows = true;
      f.grow = grow;
      return f;
    };
    using B = CellFlex::Basis;
    if (row.wraps) {
      const float floor = kind == Kind::Px ? std::min(v, 180.f) : 180.f;
      f.min_w = std::max(cell.min_width, floor) * scale_;
      f.max_full = true;
      switch (kind) {
        case Kind::Px:
          return set(B::Points, v * scale_, v / 100);
        case Kind::Percent:
          return set(B::Percent, v, v * 0.0625f);
        case Kind::Auto: {
          const float basis =
              t.fill && preferred <= 640 ? std::max(cell.preferred_width * scale_, f.min_w) : 0.f;
          return set(B::Points, basis, v / 7);
        }
      }
    }
    f.min_w = cell.min_width * scale_;
    if (t.data_table || t.style.width) {
      switch (kind) {
        case Kind::Px:
          return set(B::Points, v * scale_, has_auto ? 0 : v);
        case Kind::Percent:
          return set(B::Percent, v, has_auto ? 0 : v);
        case Kind::Auto:
          return set(B::Points, 0, v);
      }
    }
    if (kind == Kind::Px) return set(B::Points, v * scale_, 0);
    return f;
  }

  // The cell's box; `in_row` is false for a cell that stands in the grid in place of its row.
  gui::Div cell(const TableCell& cell, const CellFlex& f, bool in_row) {
    gui::Div d = children(cell.blocks);
    std::move(d).flex_shrink(1);
    decorate(d, cell.style);
    if (cell.valign == VAlign::Middle) std::move(d).justify_center();
    if (cell.valign == VAlign::Bottom) std::move(d).justify_end();
    std::move(d).min_w(f.min_w);
    if (f.max_full) std::move(d).max_w(gui::pct(100));
    if (!in_row) return d;
    if (f.basis == CellFlex::Basis::Points) std::move(d).flex_basis(gui::pts(f.basis_value));
    if (f.basis == CellFlex::Basis::Percent) std::move(d).flex_basis(gui::pct(f.basis_value));
    if (f.grows) std::move(d).flex_grow(f.grow);
    return d;
  }

 private:
  // A mail paints thousands of runs and boxes in a handful of colours: each is adapted once per frame.
  template <class T>
  struct Seen {
    std::array<std::pair<Rgba, T>, 8> entries;
    size_t size = 0, next = 0;
    template <class F>
    T get(const Rgba& c, F&& make) {
      for (size_t i = 0; i < size; ++i)
        if (entries[i].first == c) return entries[i].second;
      const T made = make();
      entries[next] = {c, made};
      next = (next + 1) % entries.size();
      size = std::max(size, next == 0 ? entries.size() : next);
      return made;
    }
  };
  gui::Hsla fg(const RunStyle& style) {
    // An uncoloured run takes a theme colour as it is; a coloured one depends on nothing but its colour.
    if (!style.color) return text_colour(style, theme_);
    return fg_seen_.get(*style.color, [&] { return text_colour(style, theme_); });
  }
  std::optional<gui::Hsla> bg(const std::optional<Rgba>& colour) {
    if (!colour) return std::nullopt;
    return bg_seen_.get(*colour, [&] { return background_colour(colour, theme_); });
  }

  const Document& doc_;
  // The handlers and the selection's segments hold the document, never copies of its links or texts.
  std::shared_ptr<const Document> kept_;
  PaintCache& cache_;
  size_t next_text_ = 0;
  text_selection::Collector& collector_;
  gui::Entity<HoverState> hover_state_;
  std::optional<uint32_t> hovered_;
  theme::Theme theme_;
  float scale_;
  bool remote_;
  gui::Window& window_;
  gui::App& cx_;
  uint32_t next_id_ = 0;
  ImagePainter images_;
  std::vector<gui::TextLayoutHandle> spare_handles_;
  // What the link handlers of a run of linked texts read, made once for many of them.
  struct LinkedText {
    const TextFrag* frag = nullptr;
    uint32_t id = 0;
  };
  struct LinkChunk {
    std::shared_ptr<const Document> doc;
    gui::Entity<HoverState> state;
    std::array<LinkedText, 64> texts;
    size_t used = 0;
  };
  std::shared_ptr<LinkChunk> links_;
  Seen<gui::Hsla> fg_seen_;
  Seen<std::optional<gui::Hsla>> bg_seen_;
};

}  // namespace

gui::AnyElement Document::render(bool remote_images, gui::Window& window, gui::App& cx,
                                 float text_scale) const {
  track_remote_assets(cx);
  const theme::Theme theme = cx.global<theme::Theme>();
  auto hover = window.use_keyed_state<HoverState>(hover_key(hash()), [] { return HoverState{}; });
  const std::optional<uint32_t> hovered = hover.read(cx).link;
  const float scale = clamp_text_scale(text_scale);
  auto selection = window.use_keyed_state<text_selection::SelectionState>(
      selection_key(hash()), [] { return text_selection::SelectionState{}; });
  text_selection::Collector collector(selection.read(cx).selection(), selection_colour(theme));
  auto& cache = inner().paint_cache;
  if (!cache) cache = std::make_shared<PaintCache>();
  if (cache->theme != theme) {
    cache->theme = theme;
    cache->texts.clear();
  }
  collector.reserve(cache->texts.size());
  Painter painter(std::make_shared<const Document>(*this), *cache, collector, hover, hovered, theme, scale,
                  remote_images, window, cx);

  gui::Div page = painter.children(blocks(), true)
                      .id(gui::ElementId::hashed("html-doc", hash()))
                      .w_full()
                      .p_t(20 * scale)
                      .p_x(24 * scale)
                      .p_b(32 * scale)
                      .font_family(kBodyFamily)
                      .font_weight(kBodyWeight)
                      .text_size(14 * scale)
                      .line_height(21 * scale)
                      .text_color(theme.text);
  if (auto bg = background_colour(page_background(), theme)) std::move(page).bg(*bg);
  // Hit tests of the next events read this frame's segments.
  return gui::into_any(text_selection::attach(std::move(page), selection, std::move(collector), cx));
}

}  // namespace corvenzo::html
