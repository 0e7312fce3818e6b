/*
 * Lays out and paints an editable text field, and builds the element tree that feeds mouse events
 * to it. On each frame prepaint calls measure_field, which shapes the text line by line, places
 * the caret and the selection and settles the sideways scroll. prepaint then stores the lines,
 * bounds, scroll and shaping cache in the TextInput, and paint draws from the same geometry, so
 * prepaint has to run before paint. The mouse methods turn points into byte offsets against that
 * stored layout. Lines that an edit left alone are taken from the previous frame's cache instead
 * of being shaped again.
 */
#include "corvenzo/input/text_element.hpp"

#include <algorithm>
#include <string>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/elements.hpp"

namespace corvenzo::input {

namespace {

// The light appearance's blue-accent values, for a window drawn before any theme is installed.
constexpr uint32_t kFallbackMuted = 0x80868F;
constexpr uint32_t kFallbackAccent = 0x0D44E8;
// "•" in UTF-8: every character of a masked field is drawn as these three bytes.
constexpr std::string_view kBullet = "\xE2\x80\xA2";

// The number of characters before a byte offset, times the bullet's length: the same place among bullets.
size_t bullet_offset(std::string_view text, size_t byte) {
  // For "aé" and byte 3 the loop decodes two characters, one of one byte and one of two, so the
  // result is 6. A byte offset past the end counts the characters of the whole text.
  size_t chars = 0;
  for (size_t pos = 0; pos < byte && pos < text.size(); ++chars)
    base::unicode::decode_next(text, pos);
  return chars * kBullet.size();
}

// The colour is set before the two line styles because both copy r.color: the underline and
// strikethrough of a link come out in the accent colour too. A link is underlined even when its u
// mark is off.
gui::TextRun styled_run(const gui::TextRun& base, size_t len, const rich::Attrs& a, gui::Hsla accent) {
  gui::TextRun r = base;
  r.len = len;
  if (a.b) r.font.weight = 700;
  if (a.i) r.font.style = gui::FontStyle::Italic;
  if (a.a) r.color = accent;
  if (a.u || a.a) r.underline = gui::Underline{1, r.color};
  if (a.s) r.strikethrough = gui::Underline{1, r.color};
  return r;
}

// Walks a field's runs line by line, in order, so that a long body is sliced in one pass.
class RunCursor {
 public:
  explicit RunCursor(const rich::Runs& runs) : items_(runs.items()) {}
  // Runs for [start, end), or none when that stretch carries no mark or link.
  bool line(size_t start, size_t end, const gui::TextRun& base, gui::Hsla accent,
            std::vector<gui::TextRun>& out) {
    // Drops runs that end at or before this line. The position is kept between calls, so lines
    // have to be asked for in ascending order; lines in between may be left out, as measure_field
    // does for those it reuses.
    while (k_ < items_.size() && k_start_ + items_[k_].len <= start)
      k_start_ += items_[k_++].len;
    bool marked = false;
    size_t covered = start;
    // Walks with local copies, since a run that reaches past this line must still be current for
    // the next one. With runs of 4 plain and 6 bold bytes, the line [2, 8) gets 2 plain bytes and
    // 4 bold ones.
    for (size_t j = k_, js = k_start_; j < items_.size() && js < end; js += items_[j++].len) {
      const size_t a = std::max(js, start), b = std::min(js + items_[j].len, end);
      if (a >= b) continue;
      marked = marked || !items_[j].attrs.is_plain();
      out.push_back(styled_run(base, b - a, items_[j].attrs, accent));
      covered = b;
    }
    // Text beyond the last run takes the base style, so that the lengths in out still add up to
    // the length of the line.
    if (covered < end) {
      gui::TextRun rest = base;
      rest.len = end - covered;
      out.push_back(rest);
    }
    // When this is false, out has been filled all the same; the caller clears it and uses one base
    // run for the line.
    return marked;
  }

 private:
  const std::vector<rich::Run>& items_;
  // Index of the first run that can still matter, and the byte where it starts. The two must
  // advance together.
  size_t k_ = 0, k_start_ = 0;
};

// The bytes at the start and at the end in which two texts and their runs agree: lines wholly inside them
// shape as they did before.
struct Unchanged {
  // The two stretches do not overlap: their sum is at most the length of the shorter text.
  size_t prefix = 0, suffix = 0;
};

// How many bytes from the start (or from the end) two run lists give the same attributes, wherever their
// runs begin and end: typing inside a run lengthens it without changing the look of the rest.
size_t same_attrs(const std::vector<rich::Run>& x, const std::vector<rich::Run>& y, bool from_end) {
  auto at = [from_end](const std::vector<rich::Run>& v, size_t k) -> const rich::Run& {
    return from_end ? v[v.size() - 1 - k] : v[k];
  };
  size_t i = 0, j = 0, used_x = 0, used_y = 0, bytes = 0;
  // used_x and used_y count the bytes already matched in the current run of each list. Runs of 5
  // plain, 3 bold against 6 plain, 3 bold agree on 5 bytes from the start; from the end they agree
  // on 8, the 3 bold ones and then 5 plain.
  while (i < x.size() && j < y.size()) {
    const rich::Run& a = at(x, i);
    const rich::Run& b = at(y, j);
    // A run that is used up is left behind before attributes are compared, so a finished or
    // zero-length run cannot end the match.
    if (used_x == a.len) {
      ++i, used_x = 0;
      continue;
    }
    if (used_y == b.len) {
      ++j, used_y = 0;
      continue;
    }
    if (!(a.attrs == b.attrs)) break;
    const size_t step = std::min(a.len - used_x, b.len - used_y);
    used_x += step, used_y += step, bytes += step;
  }
  return bytes;
}

Unchanged unchanged(std::string_view a, std::string_view b, const std::optional<rich::Runs>& ra,
                    const std::optional<rich::Runs>& rb) {
  const size_t n = std::min(a.size(), b.size());
  Unchanged u;
  u.prefix = static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin()).first - a.begin());
  // Limits the suffix to what the prefix left over. For "aa" grown to "aaa" the prefix is 2, so no
  // room remains and the suffix is 0; without the limit the same bytes would be counted twice.
  const size_t room = n - u.prefix;
  while (u.suffix < room && a[a.size() - 1 - u.suffix] == b[b.size() - 1 - u.suffix])
    ++u.suffix;
  // Equal bytes with other attributes look different, so both stretches shrink to where the
  // attributes agree as well. measure_field has already dropped the old cache if just one side has
  // runs.
  if (ra && rb) {
    u.prefix = std::min(u.prefix, same_attrs(ra->items(), rb->items(), false));
    u.suffix = std::min(u.suffix, same_attrs(ra->items(), rb->items(), true));
  }
  return u;
}

}  // namespace

// An index equal to the text's length is allowed, as it is the place after the last character.
// Beyond it there is no position, and callers such as TextInput::vertical give up on the empty
// result.
std::optional<gui::Point> ShapedLine::position_for_index(size_t index) const {
  if (index > shaped_->text().size()) return std::nullopt;
  return shaped_->position_for_index(index);
}

// The height is the one that prepaint last stored in the field. When the content grows, prepaint
// stores the new height and notifies, and a later layout picks it up here.
gui::LayoutId TextElement::request_layout(gui::Window& window, gui::App& app) {
  // Kept as a member: the layout reads it after this call, until the frame's layout ends.
  layout_style_ = gui::LayoutStyle{};
  layout_style_.width = gui::pct(100);
  layout_style_.height = gui::pts(field_.read(app).height);
  // As wide as it is let be: the text wraps (or scrolls) within whatever width the field is given.
  return window.request_measured_layout(
      layout_style_, [](gui::KnownSize known, gui::AvailableSize available) {
        // A known width wins, then a definite available one. With neither the element claims no
        // width, as it has no natural width of its own to offer.
        const float width = known.width.value_or(available.width.is_definite() ? available.width.value : 0);
        return gui::Size{width, known.height.value_or(0)};
      });
}

// Reads the field without changing it; what has to be remembered leaves in the returned geometry,
// and prepaint writes it back. Offsets in here count bytes of the displayed string, which is the
// text, the placeholder or a row of bullets, so the caret and the composition are converted first.
FieldGeometry measure_field(const TextInput& t, const gui::Bounds& bounds, gui::Window& window,
                            gui::App& app) {
  FieldGeometry g;
  const auto* th = app.try_global<theme::Theme>();
  const gui::Hsla muted = th ? th->text_muted : gui::rgb(kFallbackMuted);
  const gui::Hsla accent = th ? th->accent : gui::rgb(kFallbackAccent);
  g.accent = accent;
  const float lh = t.line_height;
  const bool empty = t.text->empty();

  std::string bullets;
  // Only a view: it points into the text, the placeholder or `bullets`, so that string has to live
  // until the last line is shaped.
  std::string_view display = *t.text;
  if (empty) {
    display = *t.placeholder;
  } else if (t.masked) {
    const size_t n = base::unicode::scalar_count(*t.text);
    bullets.reserve(n * kBullet.size());
    for (size_t k = 0; k < n; ++k)
      bullets += kBullet;
    display = bullets;
  }
  const size_t head = t.cursor();
  // With an empty field the placeholder is on display, so the caret goes in front of it, whatever
  // the field's own offset says.
  const size_t caret = empty ? 0 : t.masked ? bullet_offset(*t.text, head) : head;
  std::optional<ByteRange> selection;
  // Stays unset for a masked field: its offsets count bytes of the text and would not match the
  // bullets on display.
  if (!empty && !t.masked && !t.selected_range.empty()) selection = t.selected_range;
  std::optional<ByteRange> marked;
  if (!empty && t.marked_range)
    marked = t.masked ? ByteRange{bullet_offset(*t.text, t.marked_range->start),
                                  bullet_offset(*t.text, t.marked_range->end)}
                      : *t.marked_range;

  // The length is 0 here and is filled in wherever the run is copied for a line.
  gui::TextRun base = gui::run_for_style(window.text_style(), 0);
  if (empty) base.color = muted;
  gui::ShapeOptions options;
  options.font_size = t.text_size;
  options.line_height = lh;
  if (t.multiline) options.wrap_width = bounds.size.width;
  std::optional<RunCursor> rich;
  // Run lengths count bytes of the field's own text, so they cannot be laid over a placeholder or
  // bullets.
  if (t.runs && !empty && !t.masked) rich.emplace(*t.runs);

  g.composition = marked;
  // Only the field's own text is kept for reuse: placeholders and bullets are short, and a composition
  // changes the look of its line without changing the text the cache compares.
  const ShapedLinesCache* previous = t.shaped_cache.get();
  const bool cacheable = !empty && !t.masked && !marked;
  // Old lines are of use only if everything that shapes them is the same. A new wrap width arrives
  // through options, and the accent counts because links are drawn in it. When a frame is not
  // cacheable, no new cache is made either, so the frame after a composition shapes its lines
  // afresh.
  if (previous && !(cacheable && previous->base == base && previous->options == options &&
                    previous->accent == accent && previous->runs.has_value() == t.runs.has_value()))
    previous = nullptr;
  Unchanged same;
  if (previous) same = unchanged(*previous->text, display, previous->runs, t.runs);
  std::shared_ptr<ShapedLinesCache> next;
  // The text is shared rather than copied. Its string is const, so this pointer goes on showing
  // the old content when the next frame compares it with the new one.
  if (cacheable) {
    next = std::make_shared<ShapedLinesCache>();
    next->text = t.text;
    next->runs = t.runs;
    next->base = base;
    next->options = options;
    next->accent = accent;
  }
  // The old line that shows exactly what the new line [start, end) shows, if any.
  auto reusable = [&](size_t line_index, size_t start, size_t end) -> std::shared_ptr<const ShapedLine> {
    if (!previous) return nullptr;
    const size_t old_len = previous->text->size();
    const bool has_feed = end < display.size();
    // A line whose feed also lies in the unchanged start has the same lines before it, hence the
    // same index. The last line has no feed to prove where it ended: "ab" agrees wholly with the
    // start of an old "abc", yet that line was longer. So it is reused from here only if nothing
    // changed at all.
    if (has_feed ? end + 1 <= same.prefix : same.prefix == display.size() && old_len == display.size())
      return line_index < previous->lines.size() ? previous->lines[line_index] : nullptr;
    // In the unchanged end, with the line feed before it: the same line, moved by the bytes the edit added.
    const size_t tail = display.size() - same.suffix;
    // The feed before the line must be in the unchanged end too, or the old line might have begun
    // earlier. For "a\nb" changed to "ax\nb" the suffix is 2 and tail is 2; the line "b" starts at
    // 3, and 3 + 3 - 4 gives its old start, 2. The starts ascend, so a binary search finds it.
    if (start > 0 && start - 1 >= tail) {
      const size_t old_start = start + old_len - display.size();
      auto it = std::lower_bound(previous->starts.begin(), previous->starts.end(), old_start);
      if (it != previous->starts.end() && *it == old_start)
        return previous->lines[static_cast<size_t>(it - previous->starts.begin())];
    }
    return nullptr;
  };
  float scroll = t.multiline ? 0 : t.scroll_x;
  std::vector<gui::TextRun> runs;
  float top = bounds.top();
  bool caret_found = false;
  size_t start = 0;
  // Runs at least once, so an empty text still gives one line. A text that ends in a line feed
  // gives an empty last line, on which the caret can stand.
  while (true) {
    const size_t nl = display.find('\n', start);
    const size_t end = nl == std::string_view::npos ? display.size() : nl;
    const std::string_view line = display.substr(start, end - start);
    // Each pass adds exactly one line, so the number of lines so far is this line's index.
    std::shared_ptr<const ShapedLine> kept = reusable(g.lines.size(), start, end);
    std::shared_ptr<const gui::ShapedText> shaped;
    if (kept) {
      shaped = kept->shared();
    } else {
      runs.clear();
      bool single = true;
      // Cuts the line in three around the composition. With [5, 8) marked in a line of 10 bytes
      // that starts at 2, the pieces are 3, 3 and 4 bytes long, and the middle one is underlined.
      // Pieces of no length are left out.
      if (marked && marked->start >= start && marked->end <= end) {
        const size_t a = marked->start - start, b = marked->end - start;
        gui::TextRun composed = base;
        composed.underline = gui::Underline{1, base.color};
        for (auto [len, run] :
             {std::pair{a, &base}, std::pair{b - a, &composed}, std::pair{line.size() - b, &base}})
          if (len > 0) {
            runs.push_back(*run);
            runs.back().len = len;
          }
        single = false;
      } else if (rich) {
        single = !rich->line(start, end, base, accent, runs);
      }
      // Replaces whatever the cursor wrote. An empty line gets a run as well, with length 0.
      if (single) {
        runs.clear();
        runs.push_back(base);
        runs.back().len = line.size();
      }
      shaped = window.text_system().shape(line, runs, options);
    }
    // An empty line still takes up one row.
    const float height = lh * static_cast<float>(std::max<size_t>(1, shaped->rows().size()));
    const float left = bounds.left();

    // An offset that stands on a line feed belongs to the line which that feed ends, because the
    // next line starts one byte later.
    if (!caret_found && caret >= start && caret <= end) {
      caret_found = true;
      const gui::Point pos = shaped->position_for_index(caret - start);
      if (!t.multiline) {
        // Two units stay free at the right so that the caret, 1.5 wide, fits inside. In a field
        // 100 wide usable is 98; a caret at 150 with no scroll yet moves the text by 52.
        const float usable = bounds.size.width - 2;
        const float visible = pos.x - scroll;
        if (visible < 0)
          scroll = pos.x;
        else if (visible > usable)
          scroll = pos.x - usable;
        // Pulls the text back when it has become shorter than the old scroll assumed. The scroll
        // must be settled before the selection below, which is placed with it.
        scroll = std::clamp(scroll, 0.f, std::max(0.f, shaped->width() - usable));
      }
      g.caret = gui::Bounds{{left - scroll + pos.x, top + pos.y + 1}, {1.5f, lh - 2}};
    }
    // A selection that starts right at the line's end counts, since it covers the line feed. With
    // all of "ab\n\ncd" selected, the empty middle line gets cs and ce of 0 and shows a strip 6
    // wide.
    if (selection && selection->start <= end && selection->end > start) {
      const size_t cs = std::max(selection->start, start) - start;
      const size_t ce = std::min(selection->end, end) - start;
      // A selected line feed shows as a little more selection past the line's last character.
      const float extend = selection->end > end ? 6.f : 0.f;
      const gui::Point ps = shaped->position_for_index(cs), pe = shaped->position_for_index(ce);
      const size_t rs = shaped->row_for_index(cs), re = shaped->row_for_index(ce);
      const float x0 = left - scroll;
      // Within one row a single rectangle is enough. Over wrapped rows the first runs to the right
      // edge, those between take the full width, and the last starts at the left.
      if (rs == re) {
        g.selection.push_back({{x0 + ps.x, top + ps.y}, {pe.x + extend - ps.x, lh}});
      } else {
        g.selection.push_back({{x0 + ps.x, top + ps.y}, {bounds.right() - (x0 + ps.x), lh}});
        for (size_t r = rs + 1; r < re; ++r)
          g.selection.push_back({{left, top + lh * static_cast<float>(r)}, {bounds.size.width, lh}});
        g.selection.push_back({{x0, top + pe.y}, {pe.x + extend, lh}});
      }
    }
    // A reused line is passed on as the same object, so the old cache, the new one and the field's
    // layout can share it. The height and positions were read above because `shaped` may be moved
    // away here.
    g.lines.push_back(kept ? std::move(kept) : std::make_shared<const ShapedLine>(std::move(shaped)));
    // Kept in step with the lines, one start for each: `reusable` uses the place of a start as the
    // index of its line.
    if (next) next->starts.push_back(start);
    top += height;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  g.scroll_x = scroll;
  g.content_height = top - bounds.top();
  if (next) {
    next->lines = g.lines;
    g.cache = std::move(next);
  }
  return g;
}

// Measuring only reads the field; the results are then stored in one update. That way the lines,
// bounds and scroll used for mouse hits and for the input method come from the same frame.
void TextElement::prepaint(const gui::Bounds& bounds, gui::Window& window, gui::App& app) {
  const TextInput& t = field_.read(app);
  line_height_ = t.line_height;
  geometry_ = measure_field(t, bounds, window, app);
  const float scroll = geometry_.scroll_x, content = geometry_.content_height;
  field_.update(app, [&](TextInput& f, Cx& cx) {
    f.last_layout.assign(geometry_.lines.begin(), geometry_.lines.end());
    f.last_bounds = bounds;
    f.scroll_x = scroll;
    f.shaped_cache = geometry_.cache;
    // Never less than the field's minimum rows: 3 rows of 20 give 60, and five lines of text raise
    // it to 100. Notifying only on a difference keeps a settled field from asking for a new frame
    // each time it is drawn.
    const float h = std::max(static_cast<float>(f.rows) * f.line_height, content);
    if (h != f.height) {
      f.height = h;
      cx.notify();
    }
  });
}

void TextElement::paint(const gui::Bounds& bounds, gui::Window& window, gui::App& app) {
  const TextInput& t = field_.read(app);
  // The handler gets a weak handle, so being registered with the window does not keep the field
  // alive.
  window.handle_input(t.focus_handle, make_input_handler(app, field_.downgrade()));
  const bool focused = t.focus_handle.is_focused(window);
  // The order of drawing matters: the selection lies under the text and the caret on top. Both are
  // left out while the field has no focus.
  window.with_content_mask(bounds, {}, [&] {
    if (focused)
      for (const auto& r : geometry_.selection)
        window.paint_quad({r, {}, gui::solid(geometry_.accent.multiply_alpha(0.22f)), {}, {}});
    // Only what the mask shows is drawn: a long body in a scrolled page paints a screenful.
    const gui::Bounds& mask = window.content_mask();
    float y = bounds.top();
    const float x = bounds.left() - geometry_.scroll_x;
    for (const auto& line : geometry_.lines) {
      // Must add up to the same heights as in measure_field, or the text would drift away from the
      // caret and the selection.
      const float h = std::max(line_height_, line_height_ * static_cast<float>(line->wrap_count() + 1));
      // Lines run downwards, so nothing after the first one below the mask can show. Lines above
      // it are not painted but still move y on.
      if (y >= mask.bottom()) break;
      if (y + h > mask.top()) window.paint_text(line->shaped(), {x, y});
      y += h;
    }
    if (focused && geometry_.caret)
      window.paint_quad({*geometry_.caret, {}, gui::solid(geometry_.accent), {}, {}});
  });
}

// --- The field's element tree and its mouse ---

gui::Div TextInput::render(gui::Window&, Cx& cx) {
  gui::App& app = cx.app;
  // The mouse and menu listeners below capture this weak handle, so none of them keeps the field
  // alive.
  const gui::WeakEntity<TextInput> weak = cx.weak_entity();
  auto focus_of = [](const gui::WeakEntity<TextInput>& w, gui::Window& window, gui::App& a) {
    if (auto e = w.upgrade()) window.focus(e->read(a).focus_handle);
  };
  auto root = gui::div()
                  .key_context("TextInput")
                  .track_focus(focus_handle)
                  .cursor(gui::CursorStyle::IBeam)
                  .w_full()
                  .text_size(text_size)
                  .line_height(line_height)
                  .when(read_only, [](gui::Div& d) { std::move(d).opacity(0.7f); });
  root = add_action_listeners(app, std::move(root), cx.entity());  // returns a new element
  // Used for a release inside the field and for one outside, so a drag that leaves the field still
  // ends.
  auto end_drag = [weak](gui::App& a) { weak.update(a, [](TextInput& t, Cx&) { t.on_mouse_up(); }); };
  // These calls add to root in place, so their result is dropped and root is used again below.
  std::move(root)
      .on_mouse_down(gui::MouseButton::Left,
                     [weak, focus_of](const gui::MouseDownEvent& e, gui::Window& w, gui::App& a) {
                       focus_of(weak, w, a);
                       weak.update(a, [&](TextInput& t, Cx& c) {
                         t.on_mouse_down(c, e.position, e.click_count, e.modifiers.shift);
                       });
                     })
      .on_mouse_up(gui::MouseButton::Left,
                   [end_drag](const gui::MouseUpEvent&, gui::Window&, gui::App& a) { end_drag(a); })
      .on_mouse_up_out(gui::MouseButton::Left,
                       [end_drag](const gui::MouseUpEvent&, gui::Window&, gui::App& a) { end_drag(a); })
      .on_mouse_move([weak](const gui::MouseMoveEvent& e, gui::Window&, gui::App& a) {
        // Asks first with a plain read, so that moving the mouse without a drag does not update
        // the field.
        auto field = weak.upgrade();
        if (!field || !field->read(a).is_selecting) return;
        field->update(a, [&](TextInput& t, Cx& c) { t.on_mouse_move(c, e.position); });
      })
      .on_mouse_down(gui::MouseButton::Right,
                     [weak, focus_of](const gui::MouseDownEvent& e, gui::Window& w, gui::App& a) {
                       // Keeps the right click from also reaching the elements around the field.
                       // The handler then only records the point; the menu is built further down
                       // once context_menu_at is set.
                       w.stop_propagation();
                       focus_of(weak, w, a);
                       weak.update(a, [&](TextInput& t, Cx& c) { t.on_right_mouse_down(c, e.position); });
                     })
      .child(TextElement(cx.entity()));
  if (!context_menu_at) return root;

  std::vector<gui::AnyElement> items;
  using Op = void (TextInput::*)(Cx&);
  auto item = [&](const char* id, std::string_view label, std::string_view keys, bool enabled, Op op) {
    items.push_back(
        gui::into_any(ui::dropdown::DropdownItem::create(id, i18n::tr(app, label))
                          .trailing(ui::field::shortcut_label(keys))
                          .disabled(!enabled)
                          .on_click([weak, op](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                            weak.update(a, [&](TextInput& t, Cx& c) {
                              // The menu is closed before the operation runs. The notify
                              // afterwards is needed because an operation such as copy does not
                              // notify by itself, and the menu would stay on screen.
                              t.context_menu_at.reset();
                              (t.*op)(c);
                              c.notify();
                            });
                          })));
  };
  // Without a selection, cut and copy are shown but disabled. What the kind of field rules out is
  // not shown at all: cut and copy when masked, cut and paste when read-only.
  const bool has_selection = !selected_range.empty();
  if (!read_only && !masked) item("input-cut", "Taglia", "cmd-x", has_selection, &TextInput::cut);
  if (!masked) item("input-copy", "Copia", "cmd-c", has_selection, &TextInput::copy);
  if (!read_only) {
    const auto clip = app.clipboard().read();
    item("input-paste", "Incolla", "cmd-v", clip && !clip->text.empty(), &TextInput::paste);
  }
  items.push_back(gui::into_any(ui::dropdown::dropdown_divider(app)));
  item("input-select-all", "Seleziona tutto", "cmd-a", !text->empty(), &TextInput::select_all);
  return std::move(root).child(
      ui::dropdown::context_menu(std::move(items), weak, app, context_menu_at->x, context_menu_at->y));
}

void TextInput::on_mouse_down(Cx& cx, gui::Point p, unsigned click_count, bool shift) {
  const size_t at = index_for_mouse_position(p);
  const gui::Instant now = cx.app.now();
  const auto previous = last_click;
  last_click = std::pair{now, at};
  // A double click is either what the platform counted as one, or a second press at the same
  // offset within the interval. `previous` was saved before last_click was overwritten for this
  // comparison.
  const bool word = click_count == 2 ||
                    (previous && now - previous->first < kDoubleClickInterval && previous->second == at);
  if (word && !masked) {
    // Steps one character to the right first, so that a click on a word's first letter finds that
    // word and not the one before. In "foo bar" a click at 4 goes to 5, back to 4, and then
    // selects [4, 7). Returning before is_selecting is set means that no drag starts from here.
    const size_t a = previous_word(std::min(text->size(), next_boundary(at)));
    selected_range = {a, next_word(a)};
    selection_reversed = false;
    typing_attrs.reset();
    cx.notify();
    return;
  }
  is_selecting = true;
  // Snaps to a whole character. With shift the far end of the selection stays and only the caret's
  // end moves.
  const size_t target = valid_offset(at);
  if (shift)
    select_to(target);
  else
    move_to(target);
  typing_attrs.reset();
  cx.notify();
}

void TextInput::on_mouse_move(Cx& cx, gui::Point p) {
  if (!is_selecting) return;
  select_to(valid_offset(index_for_mouse_position(p)));
  cx.notify();
}

// Leaves the selection alone, so that the menu's cut and copy act on what was selected before the
// click.
void TextInput::on_right_mouse_down(Cx& cx, gui::Point p) {
  context_menu_at = p;
  cx.notify();
}

}  // namespace corvenzo::input
