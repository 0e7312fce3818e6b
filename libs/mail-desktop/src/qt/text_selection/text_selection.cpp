/*
 * Lets a reader select text spread over many separately laid out pieces by giving each piece a
 * range in one shared line of byte offsets. While a frame is built, a Collector hands out these
 * ranges and paints the highlight into the text runs; attach then moves the recorded layouts into
 * SelectionState as its segments. Mouse events turn points into offsets against those segments and
 * move anchor and head, and the next frame shows the result. Pieces have to be added and recorded
 * in reading order, before attach, because lookups and select-all rely on rising start offsets.
 */
#include "corvenzo/text_selection/text_selection.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/input/actions.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/overlay.hpp"
#include "gui/platform.hpp"
#include "gui/window.hpp"

namespace corvenzo::text_selection {
namespace {

// Turns a shared offset into one inside a piece of n bytes, pinned to its ends: with start 10 and
// n 5, offset 7 gives 0, 12 gives 2 and 40 gives 5. The comparison comes before the subtraction
// because size_t would wrap below zero.
size_t clamp_local(size_t offset, size_t start, size_t n) {
  return offset <= start ? 0 : std::min(n, offset - start);
}

// The underscore counts as a letter, so a double click takes an identifier such as max_size whole.
bool is_word(char32_t c) {
  return c == U'_' || base::unicode::is_alphanumeric(c);
}

// The last segment starting at or before the offset.
const Segment* segment_at(const std::vector<Segment>& segments, size_t offset) {
  // The loop has no break, so the last match wins, which is right as long as the segments are
  // sorted by start. The result is null for an empty list. It may also end before the offset, so
  // callers compare with end() themselves. The pointer refers into the vector and dies when the
  // segments are replaced.
  const Segment* found = nullptr;
  for (const Segment& s : segments)
    if (s.start <= offset) found = &s;
  return found;
}

}  // namespace

// Gives the selected bytes of one piece, local to its text. For a five-byte text starting at 10
// and a selection from 12 to 30, the result is 2 to 5. Both ends are moved back to a character
// boundary so that no UTF-8 sequence is cut in two.
std::optional<std::pair<size_t, size_t>> Collector::selected_part(std::string_view text, size_t start) const {
  if (!selection_) return std::nullopt;
  const size_t n = text.size();
  const size_t p = base::unicode::floor_boundary(text, clamp_local(selection_->low, start, n));
  const size_t h = base::unicode::floor_boundary(text, clamp_local(selection_->high, start, n));
  // A selection wholly before or after this piece clamps both ends to the same value, so equal
  // ends mean nothing here is selected.
  if (p >= h) return std::nullopt;
  return std::pair{p, h};
}

// Cuts the runs at p and h and gives the part between them the highlight background, keeping every
// other style of the run. One run of length 10 with p 3 and h 7 becomes runs of 3, 4 and 3; the
// lengths still add up to the same text.
std::vector<gui::TextRun> Collector::highlighted(std::span<const gui::TextRun> runs, size_t p,
                                                 size_t h) const {
  std::vector<gui::TextRun> out;
  // Each of the two bounds can fall inside one run at most and adds one cut there, hence two extra
  // places.
  out.reserve(runs.size() + 2);
  size_t at = 0;
  for (const gui::TextRun& run : runs) {
    const size_t a = at, b = at + run.len;
    // The position moves on before the early continue below, so skipped runs still count.
    at = b;
    auto piece = [&](size_t from, size_t to, bool selected) {
      // A run that starts exactly at p or ends exactly at h would otherwise leave an empty run
      // beside the highlighted one.
      if (from >= to) return;
      gui::TextRun r = run;
      r.len = to - from;
      if (selected) r.background = highlight_;
      out.push_back(std::move(r));
    };
    if (b <= p || a >= h) {
      out.push_back(run);
      continue;
    }
    piece(a, std::max(a, p), false);
    piece(std::max(a, p), std::min(b, h), true);
    piece(std::min(b, h), b, false);
  }
  return out;
}

Collector::Added Collector::add(std::string_view text, std::vector<gui::TextRun> runs) {
  const size_t start = next_start_;
  // The extra one leaves a gap between pieces, so the end of one and the start of the next are
  // different offsets. After "ab" at 0 the next piece starts at 3: offset 2 is behind the b, 3 is
  // before the next text. An empty text still takes one offset.
  next_start_ += text.size() + 1;
  const auto part = selected_part(text, start);
  if (!part) return {start, std::move(runs)};
  return {start, highlighted(runs, part->first, part->second)};
}

// Numbers the text exactly as add does, from the same counter, but borrows the runs. An empty
// second value tells the caller that its own runs can be used unchanged, which spares a copy for
// pieces outside the selection.
Collector::Kept Collector::add_kept(std::string_view text, std::span<const gui::TextRun> runs) {
  const size_t start = next_start_;
  next_start_ += text.size() + 1;
  const auto part = selected_part(text, start);
  if (!part) return {start, std::nullopt};
  return {start, highlighted(runs, part->first, part->second)};
}

// The start is the one returned by add or add_kept for the same text, since offsets found through
// the layout are later used as byte positions in this string. Recording doesn't advance the
// counter.
void Collector::record(size_t start, std::shared_ptr<const std::string> text, bool starts_paragraph,
                       gui::TextLayoutHandle layout) {
  segments_.push_back(Segment{std::move(text), std::move(layout), start, starts_paragraph});
}

// Anchor is where the selection began and head is the end that moves, so dragging backwards puts
// head first; the range is sorted here. Equal ends are a bare caret and give no range.
std::optional<OffsetRange> SelectionState::selection() const {
  if (anchor == head) return std::nullopt;
  return OffsetRange{std::min(anchor, head), std::max(anchor, head)};
}

// Finds the offset nearest to a point. Segments level with the point compete by horizontal
// distance; if there are none, the furthest end among those above is taken, so dragging below the
// text selects through to its end. A point above everything gives 0.
size_t SelectionState::hit(gui::Point point) const {
  std::optional<std::pair<size_t, float>> best;  // offset, horizontal distance
  std::optional<size_t> above;
  for (const Segment& s : segments) {
    const auto b = s.layout.bounds();
    // A layout without bounds has no place to compare the point with, so it takes no part.
    if (!b) continue;
    const float left = b->origin.x, top = b->origin.y, width = b->size.width, height = b->size.height;
    if (top <= point.y && point.y < top + height) {
      // Zero inside the segment, otherwise the gap to the nearer side: for left 20 and width 100,
      // x 130 gives 10 and x 5 gives 15.
      const float d = std::max({point.x - (left + width), left - point.x, 0.f});
      if (!best || d < best->second) {
        // A point beyond the side is pulled just inside it before the layout is asked. The inner
        // max keeps the upper bound from falling below left when the width is under 0.5, since
        // std::clamp needs ordered bounds.
        const float x = std::clamp(point.x, left, std::max(left, left + width - 0.5f));
        const size_t index =
            std::min(s.layout.closest_index_for_point({x, point.y}).value_or(0), s.text->size());
        best = {s.start + index, d};
      }
    } else if (point.y >= top + height) {
      above = std::max(above.value_or(0), s.end());
    }
  }
  if (best) return best->first;
  return above.value_or(0);
}

// Grows from the offset in both directions over characters of the same class, word or punctuation.
// In "foo bar" at start 0, offset 5 gives 4 to 7, and so does 7, the end of the text. Offset 3, on
// the space, gives an empty range, because white space joins neither class.
OffsetRange SelectionState::word_at(size_t offset) const {
  const Segment* s = segment_at(segments, offset);
  if (!s || offset > s->end()) return {offset, offset};
  const std::string_view text = *s->text;
  const size_t l = base::unicode::floor_boundary(text, offset - s->start);
  // An empty text has no character to take a class from, and the probe below would look before its
  // start.
  if (text.empty()) return {offset, offset};

  // The class of the character at l, or of the one before it at the end.
  size_t probe = l < text.size() ? l : base::unicode::previous_boundary(text, l);
  // decode_next moves the index it is given, so it works on copies here and in both loops.
  size_t next = probe;
  const char32_t c = base::unicode::decode_next(text, next);
  const bool word = is_word(c);
  auto same = [&](char32_t x) { return !base::unicode::is_white_space(x) && is_word(x) == word; };

  size_t from = l;
  while (from > 0) {
    const size_t prev = base::unicode::previous_boundary(text, from);
    size_t q = prev;
    if (!same(base::unicode::decode_next(text, q))) break;
    from = prev;
  }
  size_t to = l;
  while (to < text.size()) {
    size_t q = to;
    if (!same(base::unicode::decode_next(text, q))) break;
    to = q;
  }
  return {s->start + from, s->start + to};
}

std::string SelectionState::selected_text() const {
  const auto range = selection();
  if (!range) return {};
  std::string out;
  for (const Segment& s : segments) {
    // Having passed this test, the segment starts before the high end, so the subtraction below
    // can't wrap. A segment that ends exactly at the low end gets through and is dropped by the
    // from and to comparison.
    if (s.start >= range->high || s.end() < range->low) continue;
    const std::string_view text = *s.text;
    const size_t n = text.size();
    const size_t from = base::unicode::floor_boundary(text, clamp_local(range->low, s.start, n));
    const size_t to =
        base::unicode::floor_boundary(text, std::min(n, std::min(range->high, s.end()) - s.start));
    if (from >= to) continue;
    // The separator is written before a part and not after it, so the text neither begins nor ends
    // with an added one. "Hello" and "world" become "Hello world", or two lines if the second
    // starts a paragraph.
    if (!out.empty()) out += s.starts_paragraph ? '\n' : ' ';
    out.append(text.substr(from, to - from));
  }
  // No-break spaces would paste as something other than the spaces the reader saw.
  std::string clean;
  clean.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // The no-break space is two bytes in UTF-8; the extra step of i skips the second. At the last
    // byte, compare looks at what is left and finds no match.
    if (out.compare(i, 2, "\xC2\xA0") == 0) {
      clean += ' ';
      ++i;
    } else {
      clean += out[i];
    }
  }
  return clean;
}

void SelectionState::select_all() {
  anchor = 0;
  head = segments.empty() ? 0 : segments.back().end();
}

namespace {

using State = gui::Entity<SelectionState>;
using Weak = gui::WeakEntity<SelectionState>;
using Cx = gui::Context<SelectionState>;

// Does nothing once the state is gone, and an empty selection leaves the clipboard as it was.
void copy(const Weak& weak, gui::App& app) {
  auto state = weak.upgrade();
  if (!state) return;
  std::string text = state->read(app).selected_text();
  if (!text.empty()) app.clipboard().write(gui::ClipboardItem{std::move(text), std::nullopt});
}

// Asks for no frame itself; both callers do so afterwards, one of them through close_menu.
void select_all(const Weak& weak, gui::App& app) {
  weak.update(app, [](SelectionState& s, Cx&) { s.select_all(); });
}

void close_menu(const Weak& weak, gui::Window& window, gui::App& app) {
  weak.update(app, [](SelectionState& s, Cx& cx) {
    s.context_menu_at.reset();
    cx.notify();
  });
  window.request_frame();
}

// One press places the caret, two take the word and three or more the whole segment. Shift moves
// the head of an existing selection and keeps its anchor; with nothing selected it acts as a plain
// press.
void press_left(SelectionState& s, size_t at, unsigned click_count, bool shift) {
  if (click_count == 2) {
    const OffsetRange word = s.word_at(at);
    s.anchor = word.low;
    s.head = word.high;
  } else if (click_count >= 3) {
    const Segment* seg = segment_at(s.segments, at);
    if (seg && at <= seg->end()) {
      s.anchor = seg->start;
      s.head = seg->end();
    } else {
      s.anchor = s.head = at;
    }
  } else if (shift && s.selection()) {
    s.head = at;
  } else {
    s.anchor = s.head = at;
  }
  // Dragging starts from a single press, so a small movement after a double click doesn't pull the
  // head away from the end of the word.
  s.dragging = click_count < 2;
}

// The mouse over the whole selectable area. The open context menu hides the area under it from hit tests,
// so a press on an item never starts a selection that would empty what the item is about to copy; a press
// outside the menu has closed it in the capture phase, before these run.
void area_mouse(const Weak& weak, gui::HitboxId area, const gui::FocusHandle& focus,
                const gui::PlatformInput& input, gui::DispatchPhase phase, gui::Window& w, gui::App& app) {
  if (phase != gui::DispatchPhase::Bubble) return;
  auto state = weak.upgrade();
  if (!state) return;
  if (const auto* down = std::get_if<gui::MouseDownEvent>(&input)) {
    // Hovering is tested for presses alone. Moves and releases are handled wherever the pointer
    // is, so a drag can leave the area and still extend or end.
    if (!w.is_hovered(area)) return;
    if (down->button == gui::MouseButton::Left) {
      state->update(app, [&](SelectionState& s, Cx&) {
        press_left(s, s.hit(down->position), down->click_count, down->modifiers.shift);
      });
    } else if (down->button == gui::MouseButton::Right) {
      state->update(app, [&](SelectionState& s, Cx&) {
        // Anchor and head stay as they are, so the menu can copy what was selected before the
        // right press.
        s.dragging = false;
        s.context_menu_at = down->position;
      });
    } else {
      return;
    }
    // The Copy and SelectAll actions are attached to the element that tracks this handle, so a
    // press here directs the shortcuts to this text.
    w.focus(focus);
    w.request_frame();
  } else if (const auto* move = std::get_if<gui::MouseMoveEvent>(&input)) {
    if (move->pressed_button != gui::MouseButton::Left) return;
    const bool moved = state->update(app, [&](SelectionState& s, Cx&) {
      if (!s.dragging) return false;
      const size_t head = s.hit(move->position);
      // exchange returns the old head, so a frame is requested when the offset has changed and not
      // for every movement within one character.
      return std::exchange(s.head, head) != head;
    });
    if (moved) w.request_frame();
  } else if (const auto* up = std::get_if<gui::MouseUpEvent>(&input)) {
    if (up->button == gui::MouseButton::Left)
      state->update(app, [](SelectionState& s, Cx&) { s.dragging = false; });
  }
}

gui::Canvas mouse_layer(const Weak& weak, const gui::FocusHandle& focus) {
  // The first callback stores the hitbox id and the second reads it, so they share one heap value.
  // The mouse handler then keeps a plain copy of the id.
  auto area = std::make_shared<gui::HitboxId>(0);
  return gui::canvas(
             [area](const gui::Bounds& b, gui::Window& w, gui::App&) { *area = w.insert_hitbox(b); },
             [area, weak, focus](const gui::Bounds&, gui::Window& w, gui::App&) {
               const gui::HitboxId hb = *area;
               w.set_cursor_style(gui::CursorStyle::IBeam, hb);
               w.on_mouse_event(
                   [weak, hb, focus](const gui::PlatformInput& in, gui::DispatchPhase phase, gui::Window& win,
                                     gui::App& app) { area_mouse(weak, hb, focus, in, phase, win, app); });
             })
      .absolute()
      .top(0)
      .left(0)
      .size_full();
}

gui::Deferred menu(const Weak& weak, bool has_selection, gui::Point at, gui::App& app) {
  namespace dd = ui::dropdown;
  std::vector<gui::AnyElement> items;
  items.push_back(gui::into_any(dd::DropdownItem::create("selection-copy", i18n::tr(app, "Copia"))
                                    .icon("doc.on.doc")
                                    .trailing(ui::field::shortcut_label("cmd-c"))
                                    .disabled(!has_selection)
                                    .on_click([weak](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                                      copy(weak, a);
                                      close_menu(weak, w, a);
                                    })));
  items.push_back(gui::into_any(dd::DropdownItem::create("selection-all", i18n::tr(app, "Seleziona tutto"))
                                    .icon("text.alignleft")
                                    .trailing(ui::field::shortcut_label("cmd-a"))
                                    .on_click([weak](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                                      select_all(weak, a);
                                      close_menu(weak, w, a);
                                    })));
  return dd::context_menu(
      std::move(items), [weak](gui::Window& w, gui::App& a) { close_menu(weak, w, a); }, app, at.x, at.y);
}

}  // namespace

// Call this after the frame's last add and record, since the collector is emptied here. Anchor and
// head outlive the frame as plain offsets, so they keep pointing at the same words as long as the
// text before them keeps its length and order.
gui::Div attach(gui::Div element, const State& state, Collector&& collector, gui::App& app) {
  // No notify: the segments are new in every frame, and a notify from inside a frame would ask for the next
  // one, for ever. Events read them only after this frame has been painted.
  const gui::FocusHandle focus = state.update(app, [&](SelectionState& s, Cx&) {
    s.segments = std::move(collector).take_segments();
    // Created once and then kept, so focus survives the rebuilding of the element in each frame.
    if (!s.focus_handle) s.focus_handle = gui::FocusHandle::create();
    return *s.focus_handle;
  });
  const SelectionState& s = state.read(app);
  const Weak weak = state.downgrade();
  gui::Div out = std::move(element)
                     .track_focus(focus)
                     .key_context("SelectableText")
                     .on_action<input::text_input::Copy>(
                         [weak](const input::text_input::Copy&, gui::Window&, gui::App& a) { copy(weak, a); })
                     .on_action<input::text_input::SelectAll>(
                         [weak](const input::text_input::SelectAll&, gui::Window& w, gui::App& a) {
                           select_all(weak, a);
                           w.request_frame();
                         })
                     .child(mouse_layer(weak, focus));
  if (s.context_menu_at) std::move(out).child(menu(weak, s.selection().has_value(), *s.context_menu_at, app));
  return out;
}

}  // namespace corvenzo::text_selection
