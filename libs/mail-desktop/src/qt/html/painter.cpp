// The block tree of a mail body as elements of the UI framework, made anew every frame: nothing is measured
// or parsed here, every value is read from the finished tree and scaled by the reader's text scale. What no
// frame changes (a text's styled runs in one appearance, an image's painted form, the boxes and their
// styles in one appearance and at one scale) is made once and kept with the document.

#include "corvenzo/html/painter.hpp"

#include <algorithm>
#include <array>
#include <memory_resource>
#include <unordered_map>

#include "corvenzo/html/document.hpp"
#include "corvenzo/html/open_link.hpp"
#include "corvenzo/html/paint_image.hpp"
#include "corvenzo/html/paint_rules.hpp"
#include "corvenzo/text_selection/text_selection.hpp"
#include "gui/elements.hpp"
#include "gui/window.hpp"

namespace corvenzo::html {

// What a document's frames share. The texts as painted without hover or selection in one theme: a frame
// shares them instead of rebuilding, copying and hashing every run and string. Entries follow the paint
// order, which the immutable tree fixes; each names its fragment, so one that does not match is simply made
// again.
// The kept texts of one appearance lie one after another in paint order, where a frame that builds, lays
// out and drops them reads them as a stream instead of from everywhere in the heap. Each text holds the
// arena, which goes when the last of them does.
struct KeptArena {
  std::pmr::monotonic_buffer_resource memory{64 * 1024};
};
template <class T>
struct ArenaAllocator {
  using value_type = T;
  std::shared_ptr<KeptArena> arena;
  explicit ArenaAllocator(std::shared_ptr<KeptArena> a) : arena(std::move(a)) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& o) : arena(o.arena) {}  // NOLINT: rebinding
  T* allocate(size_t n) { return static_cast<T*>(arena->memory.allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) {}
  template <class U>
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator<U>& b) {
    return a.arena == b.arena;
  }
};

struct PaintCache {
  std::optional<theme::Theme> theme;
  std::shared_ptr<KeptArena> arena = std::make_shared<KeptArena>();
  struct KeptText {
    const TextFrag* frag = nullptr;
    std::shared_ptr<const gui::TextContent> content;
    // A linked text's ranges, shared by the listeners of every frame.
    std::shared_ptr<const std::vector<gui::ByteRange>> ranges{};
  };
  std::vector<KeptText> texts;
  DecodedForms images;

  // The frame's elements as made from the tree in one appearance and at one scale, in the order they are
  // finished (every box after its children), with the styles of its boxes. A later frame makes the same
  // elements from it without walking the tree: texts and images are made from their parts as ever, since
  // hover, selection and arriving images change them.
  struct Plan {
    enum class Kind : uint8_t { Box, Marker, Text, Image, LoneImage };
    static constexpr uint32_t kNoLink = UINT32_MAX;
    struct Op {
      const void* what = nullptr;  // the TextFrag or HtmlImage; a marker's text (none: empty)
      uint32_t style = 0;          // a box's or marker's, into `styles`
      uint32_t count = 0;          // a box's children: the elements made last
      uint32_t link = kNoLink;     // the link a box opens
      float gap = 0;               // an image's top margin, when `flag`
      Kind kind = Kind::Box;
      bool flag = false;    // a text starts its paragraph; an image has a gap
      bool linked = false;  // a text has links
      std::optional<HAlign> align;
    };
    float scale = 0;
    bool ready = false;
    std::vector<gui::Style> styles;
    std::vector<Op> ops;
    uint32_t page_style = 0, page_count = 0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;  // while recording
  };
  std::optional<Plan> plan;
  // The elements a replay has made and not yet put into their box, kept for the next frame's room.
  std::vector<gui::AnyElement> made;
};

namespace {

constexpr const char* kBodyFamily = "Google Sans Flex";
constexpr const char* kMonoFamily = "Menlo";
constexpr float kBodyWeight = 380;

gui::Length length_of(Length l, float scale) {
  if (l.unit == Length::Unit::Percent) return gui::pct(std::clamp(l.value, 0.f, 100.f));
  return gui::pts(l.value * scale);
}

// The two functions below name every field of a style: one added to it must be added to them.
static_assert(sizeof(gui::LayoutStyle) == 204 && sizeof(gui::Style) == 360,
              "a style field the plan's comparison and copy do not know");

// Whether two finished box styles are the same; styles with shadows or rarely set text parts never count
// as the same as another, which only costs the plan an entry.
bool same_style(const gui::Style& a, const gui::Style& b) {
  const gui::LayoutStyle& x = a;
  const gui::LayoutStyle& y = b;
  const bool layout =
      x.display == y.display && x.flex_direction == y.flex_direction && x.flex_wrap == y.flex_wrap &&
      x.align_items == y.align_items && x.align_self == y.align_self && x.align_content == y.align_content &&
      x.justify_content == y.justify_content && x.position == y.position && x.inset == y.inset &&
      x.width == y.width && x.height == y.height && x.min_width == y.min_width &&
      x.min_height == y.min_height && x.max_width == y.max_width && x.max_height == y.max_height &&
      x.margin == y.margin && x.padding == y.padding && x.border_widths == y.border_widths &&
      x.gap == y.gap && x.flex_grow == y.flex_grow && x.flex_shrink == y.flex_shrink &&
      x.flex_basis == y.flex_basis && x.aspect_ratio == y.aspect_ratio && x.overflow_x == y.overflow_x &&
      x.overflow_y == y.overflow_y;
  if (!layout) return false;
  if (a.background.kind != b.background.kind || a.background.color != b.background.color ||
      a.background.angle_degrees != b.background.angle_degrees || !a.background.stops.empty() ||
      !b.background.stops.empty())
    return false;
  if (a.border_color != b.border_color || a.corner_radii != b.corner_radii || !a.box_shadows.empty() ||
      !b.box_shadows.empty() || a.opacity != b.opacity)
    return false;
  const gui::TextStyleRefinement &t = a.text, &u = b.text;
  return t.font_size == u.font_size && t.line_height == u.line_height && t.font_weight == u.font_weight &&
         t.color == u.color && t.font_style == u.font_style && t.white_space == u.white_space &&
         t.text_align == u.text_align && t.truncate == u.truncate && t.line_clamp == u.line_clamp &&
         !t.decoration.get() && !u.decoration.get();
}

// `to` is a fresh box's default style: only what differs from it is copied, the layout part as one block.
void copy_style(const gui::Style& from, gui::Style& to) {
  static_cast<gui::LayoutStyle&>(to) = from;
  const gui::Fill none;
  if (from.background.kind != none.kind || from.background.color != none.color ||
      from.background.angle_degrees != none.angle_degrees || !from.background.stops.empty())
    to.background = from.background;
  to.border_color = from.border_color;
  to.corner_radii = from.corner_radii;
  if (!from.box_shadows.empty()) to.box_shadows = from.box_shadows;
  to.opacity = from.opacity;
  if (!from.text.empty()) to.text = from.text;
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

  // The paragraph of one text a block is, if it is one.
  static const Para* text_para(const Spaced& s) {
    const Para* p = s.block.para();
    return p && p->inlines.size() == 1 && p->inlines.front().text() ? p : nullptr;
  }
  // The image a block is the paragraph of, if it is one.
  static const HtmlImage* image_para(const Spaced& s) {
    const Para* p = s.block.para();
    return p && p->inlines.size() == 1 ? p->inlines.front().image() : nullptr;
  }
  static bool same_text_style(const Para& a, const Para& b) {
    return a.font_size == b.font_size && a.line_height == b.line_height && a.nowrap == b.nowrap &&
           a.text_align == b.text_align;
  }

  // Paragraphs of one text each, in one text style and evenly spaced, lay out as their texts do in a
  // column of that style with their spacing as its gap: each paragraph's box would only hold its text,
  // stretched across the column. So such a run of paragraphs is one column of texts, and a container that
  // holds nothing else is that column itself. `own_style` keeps the container's text style for a caller
  // that styles it afterwards.
  gui::Div children(const std::vector<Spaced>& blocks, bool own_style = false) {
    gui::Div col = gui::div();
    std::move(col).flex_col();
    if (const HtmlImage* img = blocks.size() == 1 ? image_para(blocks.front()) : nullptr) {
      // As the paragraph of one image is that image's box, the column holds the image alone.
      const HAlign align = blocks.front().block.para()->text_align;
      record(PaintCache::Plan::Kind::LoneImage, img, false, align);
      std::move(col).child(paint_image_element(images_, *img, align, window_, cx_));
      return col;
    }
    if (!own_style && blocks.size() >= 2 && adopt(col, blocks)) return col;
    for (size_t i = 0; i < blocks.size();) {
      // The gap is the block's own top margin, which lays out as a spacer of that height would: it never
      // shrinks and takes no width, and the frame has one element less to build, lay out and drop.
      std::optional<float> gap;
      if (i > 0) gap = block_gap(blocks[i - 1].margin_bottom, blocks[i].margin_top, scale_);
      size_t end = i + 1;
      std::optional<float> between;
      const Para* first = text_para(blocks[i]);
      if (first) {
        for (; end < blocks.size(); ++end) {
          const Para* next = text_para(blocks[end]);
          if (!next || !same_text_style(*first, *next)) break;
          const auto g = block_gap(blocks[end - 1].margin_bottom, blocks[end].margin_top, scale_);
          if (end > i + 1 && g != between) break;
          between = g;
        }
      }
      if (first && (end - i >= 2 || (blocks.size() == 1 && !own_style))) {
        const bool whole = i == 0 && end == blocks.size() && !own_style;
        gui::Div texts;
        gui::Div& into = whole ? col : texts;
        if (!whole) std::move(texts).flex_col();
        text_style(into, *first);
        if (between) std::move(into).gap(*between);
        for (size_t k = i; k < end; ++k)
          std::move(into).child(text(*blocks[k].block.para()->inlines.front().text(), true));
        if (whole) return col;
        if (gap) std::move(texts).m_t(*gap);
        add(col, std::move(texts));
        i = end;
        continue;
      }
      gui::Div b = block(blocks[i]);
      if (gap) std::move(b).m_t(*gap);
      // An image's box is made anew each frame: its gap goes with it.
      if (rec_ && gap && image_para(blocks[i])) {
        rec_->ops.back().flag = true;
        rec_->ops.back().gap = *gap;
      }
      put(col, std::move(b), blocks[i]);
      ++i;
    }
    return col;
  }

  // Evenly spaced blocks are the column's items with their spacing as its gap. Then the paragraphs of one
  // text in the style of the first of them, when that style sets only size and line height, are texts of
  // the column, which takes the style: every other block sets the size and line height of its own texts
  // and inherits the rest from above the column as before.
  bool adopt(gui::Div& col, const std::vector<Spaced>& blocks) {
    std::optional<float> between;
    for (size_t i = 1; i < blocks.size(); ++i) {
      const auto g = block_gap(blocks[i - 1].margin_bottom, blocks[i].margin_top, scale_);
      if (i > 1 && g != between) return false;
      between = g;
    }
    const Para* style = nullptr;
    for (const Spaced& b : blocks)
      if (const Para* p = text_para(b); p && !style) style = p;
    if (!style || style->nowrap || style->text_align != HAlign::Left) return false;
    text_style(col, *style);
    if (between) std::move(col).gap(*between);
    for (const Spaced& b : blocks) {
      if (const Para* p = text_para(b); p && same_text_style(*p, *style)) {
        std::move(col).child(text(*p->inlines.front().text(), true));
        continue;
      }
      put(col, block(b), b);
    }
    return true;
  }

  // Puts a block's box into the column: the paragraph of one image is that image's box, made anew each frame
  // and so not recorded as a box of the plan.
  void put(gui::Div& col, gui::Div&& box, const Spaced& spaced) {
    if (image_para(spaced))
      std::move(col).child(std::move(box));
    else
      add(col, std::move(box));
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
        add(r, block(t));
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
        add(row, std::move(cell));
      } else if (const HtmlImage* img = item.image()) {
        std::move(row).child(image(*img, std::nullopt));
      } else {
        add(row, boxed(*item.boxed(), std::nullopt));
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
    // Made as ever, then placed after the texts kept before it.
    const auto made = gui::TextContent::make(frag.text, runs_of(frag, false));
    texts[n] = {
        &frag, std::allocate_shared<gui::TextContent>(ArenaAllocator<gui::TextContent>(cache_.arena), *made)};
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

  // `linked`: the fragment has links. A frame made from the plan reads nothing of the fragment itself
  // unless its text is hovered: its parts are kept.
  gui::AnyElement text(const TextFrag& frag, bool starts_paragraph) {
    return text(frag, starts_paragraph, !frag.links.empty());
  }
  gui::AnyElement text(const TextFrag& frag, bool starts_paragraph, bool linked) {
    record(PaintCache::Plan::Kind::Text, &frag, starts_paragraph, std::nullopt);
    if (rec_) rec_->ops.back().linked = linked;
    const size_t n = next_text_++;
    // Only the runs of the hovered link and the selected text differ from what the document keeps.
    const bool hovered_here =
        hovered_ && std::ranges::any_of(frag.runs, [&](const Run& r) { return r.style.link == hovered_; });
    // Made where it stays, as a linked text's interactive element is, instead of moved there; the text of
    // a linked one is made beside it and moved into it.
    std::optional<gui::Text> local;
    gui::AnyElement made;
    auto place = [&](auto&& from) -> gui::Text& {
      if (linked) return local.emplace(std::forward<decltype(from)>(from));
      made = gui::AnyElement::make<gui::Text>(std::forward<decltype(from)>(from));
      return static_cast<gui::Text&>(*made.get());
    };
    auto styled = [&](std::vector<gui::TextRun> runs) -> gui::Text& {
      gui::Text& t = place(frag.text);
      std::move(t).runs(std::move(runs));
      return t;
    };
    size_t start = 0;
    gui::Text* placed = nullptr;
    if (hovered_here) {
      auto added = collector_.add(frag.text, runs_of(frag, true));
      start = added.start;
      placed = &styled(std::move(added.runs));
    } else {
      const auto& kept = kept_text(n, frag);
      auto added = collector_.add_kept(kept->text, kept->runs);
      start = added.start;
      placed = added.runs ? &styled(std::move(*added.runs)) : &place(kept);
    }
    gui::Text& t = *placed;
    gui::TextLayoutHandle layout = next_handle();
    std::move(t).layout_handle(layout);
    // The segment points into the document's own text, which it keeps alive.
    collector_.record(start, std::shared_ptr<const std::string>(kept_, &frag.text), starts_paragraph,
                      std::move(layout));
    if (!linked) return made;

    const auto& ranges = kept_ranges(n, frag);
    // The handlers read the fragment's link ranges and targets in the document, which they keep.
    const uint32_t id = next_id_++;
    if (!links_ || links_->used == links_->texts.size())
      links_ = std::make_shared<LinkChunk>(LinkChunk{kept_, hover_state_, {}, 0});
    const LinkedText* here = &(links_->texts[links_->used++] = LinkedText{&frag, id});
    gui::AnyElement interactive =
        gui::AnyElement::make<gui::InteractiveText>(gui::ElementId("html-text", id), std::move(t));
    // The click handler keeps the chunk (and through it the document); the hover handler, which the same
    // element holds beside it and hands on with it, reads the chunk through a plain pointer and so fits
    // in the handler's own storage.
    std::move(static_cast<gui::InteractiveText&>(*interactive.get()))
        .on_click(
            ranges,
            [chunk = std::shared_ptr<const LinkChunk>(links_), here](size_t i, gui::Window& w, gui::App& cx) {
              const uint32_t link = here->frag->links[i].link;
              const auto& links = chunk->doc->links();
              if (link < links.size()) open_link(links[link], w, cx);
            })
        .on_hover([chunk = static_cast<const LinkChunk*>(links_.get()), here](std::optional<size_t> at,
                                                                              gui::Window&, gui::App& cx) {
          std::optional<uint32_t> link;
          if (at)
            for (const LinkRange& l : here->frag->links)
              if (gui::ByteRange{l.start, l.end}.contains(*at)) link = l.link;
          chunk->state.update(cx, [link, id = here->id](HoverState& s, gui::Context<HoverState>& c) {
            if (!link && s.text != id) return;
            s.text = id;
            if (s.link == link) return;
            s.link = link;
            c.notify();
          });
        });
    return interactive;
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
    record(PaintCache::Plan::Kind::Image, &img, false, align);
    return paint_image(images_, img, align, window_, cx_);
  }

  gui::Div boxed(const BoxBlock& box, std::optional<HAlign> align) {
    gui::Div d = children(box.children);
    decorate(d, box);
    if (box.blockquote) std::move(d).border_l(3).border_color(theme_.border_strong).p_l(12 * scale_);
    size_box(d, box, align);
    if (box.link) {
      if (rec_) box_links_.emplace_back(next_id_, *box.link);
      link_box(d, *box.link);
    }
    return d;
  }

  void link_box(gui::Div& d, uint32_t link) {
    std::move(d)
        .id(gui::ElementId("html-box", next_id_++))
        .cursor_pointer()
        .on_click([link, doc = kept_](const gui::ClickEvent&, gui::Window& w, gui::App& cx) {
          if (link < doc->links().size()) open_link(doc->links()[link], w, cx);
        });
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
      if (l.has_markers) {
        gui::Div m = gui::div();
        std::move(m)
            .w(28 * scale_)
            .flex_shrink_0()
            .p_r(8 * scale_)
            .flex_row()
            .justify_end()
            .text_size(l.marker_size * scale_)
            .line_height(l.marker_line_height * scale_)
            .text_color(marker);
        if (rec_) {
          record(PaintCache::Plan::Kind::Marker, item.marker ? &*item.marker : nullptr, false, std::nullopt);
          rec_->ops.back().style = intern(m.style());
        }
        std::move(row).child(std::move(m).child(item.marker.value_or(std::string())));
      }
      add(row, children(item.blocks).flex_basis(gui::pts(0)).min_w(0).flex_grow(1).flex_shrink(1));
      add(col, std::move(row));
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
          add(grid, cell(row.cells.front(), f, false));
          continue;
        }
      }
      if (t.rows.size() == 1 && !row_bg && row.min_height <= 0 && t.style.min_height <= 0) {
        // The one row of a table without heights is as wide as the grid and as high as its cells: the grid
        // is the row itself, its padding around the cells.
        std::move(grid).flex_row();
        if (row.wraps) std::move(grid).flex_wrap();
        for (const TableCell& c : row.cells)
          add(grid, cell(c, flex_of(t, row, c, has_auto, preferred), true));
        continue;
      }
      gui::Div r = gui::div();
      std::move(r).flex_row().gap(spacing);
      if (row.wraps) std::move(r).flex_wrap();
      if (row_bg) std::move(r).bg(*row_bg);
      if (row.min_height > 0) std::move(r).min_h(row.min_height * scale_);
      for (const TableCell& c : row.cells)
        add(r, cell(c, flex_of(t, row, c, has_auto, preferred), true));
      add(grid, std::move(r));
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
    add(d, std::move(grid));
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

  // Records the frame's elements into `plan` while they are made from the tree.
  void record_into(PaintCache::Plan& plan) { rec_ = &plan; }

  // The page's column made from the plan, styled as `children` left it.
  gui::Div replay(const PaintCache::Plan& plan) {
    using Kind = PaintCache::Plan::Kind;
    auto& made = cache_.made;
    made.clear();
    auto take = [&](gui::Div& d, uint32_t count) {
      const size_t from = made.size() - count;
      for (size_t k = from; k < made.size(); ++k)
        std::move(d).child(std::move(made[k]));
      made.resize(from);
    };
    for (const PaintCache::Plan::Op& op : plan.ops) {
      switch (op.kind) {
        case Kind::Text:
          // The kept texts lie apart, each with its count of holders before it: the one a few texts on is
          // asked for while this one is made.
          if (const size_t ahead = next_text_ + 4; ahead < cache_.texts.size())
            if (const gui::TextContent* c = cache_.texts[ahead].content.get()) {
              __builtin_prefetch(reinterpret_cast<const char*>(c) - 16);
              __builtin_prefetch(c);
            }
          made.push_back(text(*static_cast<const TextFrag*>(op.what), op.flag, op.linked));
          break;
        case Kind::Image: {
          gui::Div b = image(*static_cast<const HtmlImage*>(op.what), op.align);
          if (op.flag) std::move(b).m_t(op.gap);
          made.push_back(gui::into_any(std::move(b)));
          break;
        }
        case Kind::LoneImage:
          made.push_back(
              paint_image_element(images_, *static_cast<const HtmlImage*>(op.what), op.align, window_, cx_));
          break;
        case Kind::Marker: {
          gui::AnyElement a = gui::AnyElement::make<gui::Div>();
          auto& d = static_cast<gui::Div&>(*a.get());
          copy_style(plan.styles[op.style], d.style());
          const auto* marker = static_cast<const std::string*>(op.what);
          std::move(d).child(marker ? *marker : std::string());
          made.push_back(std::move(a));
          break;
        }
        case Kind::Box: {
          // Made where it stays, styled by copying its finished style.
          gui::AnyElement a = gui::AnyElement::make<gui::Div>();
          auto& d = static_cast<gui::Div&>(*a.get());
          copy_style(plan.styles[op.style], d.style());
          take(d, op.count);
          if (op.link != PaintCache::Plan::kNoLink) link_box(d, op.link);
          made.push_back(std::move(a));
          break;
        }
      }
    }
    gui::Div page = gui::div();
    page.style() = plan.styles[plan.page_style];
    take(page, plan.page_count);
    return page;
  }

  // The page's column as `children` made it: the plan is complete.
  void finish_recording(const gui::Div& page) {
    if (!rec_) return;
    rec_->page_style = intern(page.style());
    rec_->page_count = static_cast<uint32_t>(page.child_count());
    rec_->by_hash.clear();
    rec_->ops.shrink_to_fit();
    rec_->styles.shrink_to_fit();
    rec_->ready = true;
    rec_ = nullptr;
  }

 private:
  void record(PaintCache::Plan::Kind kind, const void* what, bool flag, std::optional<HAlign> align) {
    if (!rec_) return;
    PaintCache::Plan::Op op;
    op.kind = kind;
    op.what = what;
    op.flag = flag;
    op.align = align;
    rec_->ops.push_back(op);
  }

  uint32_t intern(const gui::Style& style) {
    // Styles that differ only in paint share a bucket and are told apart by the comparison.
    auto& same = rec_->by_hash[gui::LayoutEngine::style_key(style)];
    for (uint32_t i : same)
      if (same_style(rec_->styles[i], style)) return i;
    rec_->styles.push_back(style);
    same.push_back(static_cast<uint32_t>(rec_->styles.size() - 1));
    return same.back();
  }

  // Puts a finished box into its parent, recording it with its children, which were recorded before it.
  void add(gui::Div& parent, gui::Div&& child) {
    if (rec_) {
      PaintCache::Plan::Op op;
      op.kind = PaintCache::Plan::Kind::Box;
      op.style = intern(child.style());
      op.count = static_cast<uint32_t>(child.child_count());
      if (const gui::ElementId* id = child.element_id())
        for (const auto& [n, link] : box_links_)
          if (id->kind == gui::ElementId::Kind::NameIndex && id->value == n && id->name == "html-box")
            op.link = link;
      rec_->ops.push_back(op);
    }
    std::move(parent).child(std::move(child));
  }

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
  PaintCache::Plan* rec_ = nullptr;
  // While recording: the element numbers of linked boxes and the links they open.
  std::vector<std::pair<uint32_t, uint32_t>> box_links_;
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
    cache->arena = std::make_shared<KeptArena>();
    cache->plan.reset();
  }
  if (cache->plan && (cache->plan->scale != scale || !cache->plan->ready)) cache->plan.reset();
  collector.reserve(cache->texts.size());
  Painter painter(std::make_shared<const Document>(*this), *cache, collector, hover, hovered, theme, scale,
                  remote_images, window, cx);

  // The first frame in an appearance and at a scale walks the tree and keeps what it made as the plan of
  // the frames after it.
  gui::Div page = [&] {
    if (cache->plan) return painter.replay(*cache->plan);
    cache->plan.emplace();
    cache->plan->scale = scale;
    painter.record_into(*cache->plan);
    gui::Div made = painter.children(blocks(), true);
    painter.finish_recording(made);
    return made;
  }();
  std::move(page)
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
