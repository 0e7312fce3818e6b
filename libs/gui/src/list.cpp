/*
 * Lays out and paints scrolling lists in two forms: one whose rows differ in height, measured on
 * demand and cached, and one whose rows share the first row's height, so that positions come from
 * arithmetic. Relative scrolling and reveal requests are only recorded in shared state; the next
 * prepaint applies them, clamps the position, then renders and places the rows in view. Paint must
 * follow prepaint, since it uses the hitbox and rows left there. Its wheel listener records a new
 * delta and requests a frame, which starts the cycle again.
 */
#include "gui/list.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

struct ListState::Impl {
  size_t count = 0;
  float overdraw = 0;
  // One entry per item, empty until measured. Its size must match count, because rows are indexed
  // without a bounds check.
  std::vector<std::optional<float>> heights;
  // Width the cached heights belong to; -1 matches no real width, so the first layout sets it.
  float measured_width = -1;
  // The row at the view's top edge and how much of it is scrolled off. Anchoring to a row means
  // the heights above it need not be known.
  ScrollTop top;
  float pending_delta = 0;
  std::optional<size_t> reveal;
  std::pair<size_t, size_t> rendered{0, 0};
};

ListState::ListState(size_t item_count, float overdraw) : impl_(std::make_shared<Impl>()) {
  impl_->count = item_count;
  impl_->overdraw = overdraw;
  impl_->heights.assign(item_count, std::nullopt);
}

size_t ListState::item_count() const {
  return impl_->count;
}
float ListState::overdraw() const {
  return impl_->overdraw;
}

void ListState::reset(size_t item_count) {
  impl_->count = item_count;
  impl_->heights.assign(item_count, std::nullopt);
  impl_->top = {};
  impl_->pending_delta = 0;
  impl_->reveal.reset();
}

// Unlike reset, this keeps the anchor while its row still exists, and leaves pending scrolling in
// place.
void ListState::set_item_count(size_t item_count) {
  auto& s = *impl_;
  s.count = item_count;
  s.heights.assign(item_count, std::nullopt);
  if (item_count == 0)
    s.top = {};
  else if (s.top.item_ix >= item_count)
    s.top = {item_count - 1, 0};
}

// Replaces a run of items while keeping the heights measured outside it and, where possible, the
// row at the top of the view.
void ListState::splice(size_t start, size_t old_count, size_t new_count) {
  auto& s = *impl_;
  // Clamp start first: the subtraction on the next line would wrap around if start exceeded the
  // count.
  start = std::min(start, s.count);
  old_count = std::min(old_count, s.count - start);
  s.heights.erase(s.heights.begin() + static_cast<std::ptrdiff_t>(start),
                  s.heights.begin() + static_cast<std::ptrdiff_t>(start + old_count));
  s.heights.insert(s.heights.begin() + static_cast<std::ptrdiff_t>(start), new_count, std::nullopt);
  s.count = s.count - old_count + new_count;
  // The anchor lies behind the replaced run, so it shifts with its item: with the anchor at 10,
  // replacing 3 items at 2 by 5 moves it to 12. Inserting right at the anchor also shifts it,
  // leaving the new rows above the view.
  if (s.top.item_ix >= start + old_count) {
    s.top.item_ix = s.top.item_ix - old_count + new_count;
  } else if (s.top.item_ix >= start) {
    // The anchor's own item was replaced, so its offset means nothing any more.
    s.top.item_ix = start;
    s.top.offset_in_item = 0;
  }
  if (s.count == 0)
    s.top = {};
  else if (s.top.item_ix >= s.count)
    s.top = {s.count - 1, 0};
}

void ListState::remeasure_items(size_t start, size_t count) {
  for (size_t i = start; i < std::min(impl_->count, start + count); ++i)
    impl_->heights[i].reset();
}

void ListState::remeasure() {
  remeasure_items(0, impl_->count);
}
void ListState::scroll_by(float dy) {
  impl_->pending_delta += dy;
}
// Drops any pending delta so that it cannot move the new position. The index is checked only at
// the next layout.
void ListState::scroll_to(ScrollTop top) {
  impl_->top = top;
  impl_->pending_delta = 0;
}
void ListState::scroll_to_reveal_item(size_t ix) {
  impl_->reveal = ix;
}
ListState::ScrollTop ListState::logical_scroll_top() const {
  return impl_->top;
}
// Empty both for an index out of range and for a row not yet measured.
std::optional<float> ListState::item_height(size_t ix) const {
  return ix < impl_->count ? impl_->heights[ix] : std::nullopt;
}
std::pair<size_t, size_t> ListState::rendered_range() const {
  return impl_->rendered;
}

LayoutId List::request_layout(Window& window, App&) {
  return window.request_layout(style_, {});
}

// Returns the cached height, or renders and lays out the row at the list's width with free height.
// The element is kept in measured_ so that take_row need not render it again in the same pass.
// Needs ix below count and measured_width already set.
float List::measure(size_t ix, Window& window, App& app) {
  auto& s = *state_.impl();
  if (s.heights[ix]) return *s.heights[ix];
  AnyElement row = render_(ix, window, app);
  const Size z =
      row.layout_as_root({AvailableSpace::definite(s.measured_width), AvailableSpace::max_content()}, window,
                         app, {s.measured_width, std::nullopt});
  s.heights[ix] = z.height;
  measured_[ix] = std::move(row);
  return z.height;
}

// Hands over the row built by measure, or renders it anew when its height was cached in an earlier
// pass. Either way the height is set on return, which the caller relies on.
AnyElement List::take_row(size_t ix, Window& window, App& app) {
  auto& s = *state_.impl();
  if (auto it = measured_.find(ix); it != measured_.end()) {
    AnyElement row = std::move(it->second);
    measured_.erase(it);
    return row;
  }
  AnyElement row = render_(ix, window, app);
  const Size z =
      row.layout_as_root({AvailableSpace::definite(s.measured_width), AvailableSpace::max_content()}, window,
                         app, {s.measured_width, std::nullopt});
  s.heights[ix] = z.height;
  return row;
}

void List::prepaint(const Bounds& bounds, Window& window, App& app) {
  hitbox_ = window.insert_hitbox(bounds);
  // Rows scrolled out of the list cannot be hovered.
  window.with_hit_mask(bounds, [&] { prepaint_rows(bounds, window, app); });
}

void List::prepaint_rows(const Bounds& bounds, Window& window, App& app) {
  auto& s = *state_.impl();
  rows_.clear();
  measured_.clear();
  s.rendered = {0, 0};
  if (s.count == 0) {
    s.top = {};
    return;
  }
  const float width = bounds.size.width, height = bounds.size.height;
  // Row heights can depend on the width, so a new width invalidates them all.
  if (s.measured_width != width) {
    s.heights.assign(s.count, std::nullopt);
    s.measured_width = width;
  }
  if (s.top.item_ix >= s.count) s.top = {s.count - 1, 0};

  // Pending scrolling, walked row by row from the anchor.
  if (s.pending_delta != 0) {
    float off = s.top.offset_in_item + s.pending_delta;
    size_t ix = s.top.item_ix;
    s.pending_delta = 0;
    // Going down, whole rows are consumed: offset 10 plus delta 100 over rows of 40 gives 110, 70,
    // 30, two rows further. The last row is never stepped past; any excess offset is corrected
    // below.
    while (off > 0 && ix + 1 < s.count && off >= measure(ix, window, app)) {
      off -= measure(ix, window, app);
      ++ix;
    }
    // Going up, rows are added until the offset is no longer negative: -40 plus a row of 60 leaves
    // 20. At row 0 a remainder is cut to zero.
    while (off < 0 && ix > 0) {
      --ix;
      off += measure(ix, window, app);
    }
    s.top = {ix, std::max(0.f, off)};
  }
  if (s.reveal) {
    const size_t r = std::min(*s.reveal, s.count - 1);
    s.reveal.reset();
    // A row above the view, or cut off at its top, is aligned with the top edge.
    if (r < s.top.item_ix || (r == s.top.item_ix && s.top.offset_in_item > 0)) {
      s.top = {r, 0};
    } else {
      float bottom = -s.top.offset_in_item;
      for (size_t i = s.top.item_ix; i <= r; ++i)
        bottom += measure(i, window, app);
      if (bottom > height) {
        // Anchor so that the row's bottom meets the view's bottom.
        float need = height;
        size_t ix = r;
        // Walks up from the row until the view is filled. For a height of 100 and rows of 40, need
        // goes 100, 60, 20, so the anchor is two rows above with offset 20.
        for (;;) {
          const float h = measure(ix, window, app);
          if (h >= need || ix == 0) {
            s.top = {ix, std::max(0.f, h - need)};
            break;
          }
          need -= h;
          --ix;
        }
      }
    }
  }

  // Scrolled past the end: pull the anchor back so the last row ends at the bottom.
  {
    float y = -s.top.offset_in_item;
    size_t ix = s.top.item_ix;
    while (ix < s.count && y < height)
      y += measure(ix++, window, app);
    // A short list already at its very start is left alone, as nothing above could fill the gap.
    if (ix == s.count && y < height && (s.top.item_ix > 0 || s.top.offset_in_item > 0)) {
      float need = height - y;  // room to fill above
      float off = s.top.offset_in_item;
      size_t top = s.top.item_ix;
      // Uses up the anchor's own offset before pulling in rows above. With need 30 and offset 10,
      // 20 remain, and a row of 40 above gives offset 20.
      if (off >= need) {
        off -= need;
        need = 0;
      } else {
        need -= off;
        off = 0;
      }
      while (need > 0 && top > 0) {
        --top;
        const float h = measure(top, window, app);
        if (h >= need) {
          off = h - need;
          need = 0;
        } else
          need -= h;
      }
      s.top = {top, off};
    }
  }

  // Rows above the anchor within the overdraw, then from the anchor down to the bottom plus the overdraw.
  std::vector<std::pair<size_t, float>> above;
  {
    // Measures upwards because a row's position above the anchor depends on its height. The rows
    // are gathered nearest first, hence the reverse walk below that keeps rows_ in list order.
    float y = -s.top.offset_in_item;
    size_t ix = s.top.item_ix;
    while (ix > 0 && y > -s.overdraw) {
      --ix;
      y -= measure(ix, window, app);
      above.emplace_back(ix, y);
    }
  }
  size_t first = s.top.item_ix;
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    AnyElement row = take_row(it->first, window, app);
    row.prepaint_at({bounds.origin.x, bounds.origin.y + it->second}, window, app);
    rows_.push_back(std::move(row));
    first = std::min(first, it->first);
  }
  float y = -s.top.offset_in_item;
  size_t ix = s.top.item_ix;
  while (ix < s.count && y < height + s.overdraw) {
    AnyElement row = take_row(ix, window, app);
    const float h = *s.heights[ix];
    row.prepaint_at({bounds.origin.x, bounds.origin.y + y}, window, app);
    rows_.push_back(std::move(row));
    y += h;
    ++ix;
  }
  // Half-open range that includes the overdraw rows, not just those in view.
  s.rendered = {first, ix};
  // Elements measured but not placed are dropped; their heights stay cached.
  measured_.clear();
}

namespace {
// The wheel over a list scrolls it; the list clamps at its next layout.
template <class Scroll>
MouseListener wheel_listener(HitboxId hb, Scroll scroll) {
  // Ignores events without vertical movement, leaving them to other listeners. The sign flips
  // because a positive delta here moves towards the end of the list.
  return [hb, scroll](const PlatformInput& e, DispatchPhase p, Window& w, App&) mutable {
    const auto* s = std::get_if<ScrollWheelEvent>(&e);
    if (!s || p != DispatchPhase::Bubble || !w.is_hovered(hb) || s->delta.y == 0) return;
    scroll(-s->delta.y);
    // The scroll call only records the delta, so a new frame is needed for it to take effect.
    w.request_frame();
    w.stop_propagation();
  };
}
}  // namespace

void List::paint(const Bounds& bounds, Window& window, App& app) {
  // Captures the state by value, so the listener does not refer back to this element.
  window.on_mouse_event(wheel_listener(hitbox_, [state = state_](float dy) mutable { state.scroll_by(dy); }));
  window.with_content_mask(bounds, style_.corner_radii, [&] {
    for (auto& r : rows_)
      if (r.bounds().intersects(window.content_mask())) r.paint(window, app);
  });
}

UniformListScrollHandle::UniformListScrollHandle() : impl_(std::make_shared<Impl>()) {}
void UniformListScrollHandle::scroll_to_item(size_t ix) {
  impl_->reveal = ix;
}
void UniformListScrollHandle::scroll_by(float dy) {
  impl_->pending_delta += dy;
}
// The position as of the last layout; a delta still pending is not included.
float UniformListScrollHandle::offset() const {
  return impl_->offset;
}
float UniformListScrollHandle::item_height() const {
  return impl_->item_height;
}

LayoutId UniformList::request_layout(Window& window, App&) {
  return window.request_layout(style_, {});
}

void UniformList::prepaint(const Bounds& bounds, Window& window, App& app) {
  hitbox_ = window.insert_hitbox(bounds);
  window.with_hit_mask(bounds, [&] { prepaint_rows(bounds, window, app); });
}

void UniformList::prepaint_rows(const Bounds& bounds, Window& window, App& app) {
  rows_.clear();
  // Without a handle of the caller's, the scroll position is kept under the list's id.
  if (!handle_)
    handle_ = window.element_state<UniformListScrollHandle>("uniform-list-scroll",
                                                            [] { return UniformListScrollHandle(); });
  auto& h = *handle_->impl();
  if (count_ == 0) {
    h.offset = 0;
    return;
  }
  const float width = bounds.size.width, height = bounds.size.height;
  {
    // Row 0 is rendered on each pass just to learn the common height. An empty result keeps the
    // previous one.
    auto probe = render_(0, 1, window, app);
    if (!probe.empty())
      h.item_height = probe[0]
                          .layout_as_root({AvailableSpace::definite(width), AvailableSpace::max_content()},
                                          window, app, {width, std::nullopt})
                          .height;
  }
  const float ih = h.item_height;
  // Also protects the divisions by the row height below.
  if (ih <= 0) return;
  h.offset += h.pending_delta;
  h.pending_delta = 0;
  // Moves only as far as needed, after the delta: with rows of 20, a view of 100 and offset 0,
  // revealing row 7 gives 160 - 100 = 60. A row fully in view changes nothing.
  if (h.reveal) {
    const float top = static_cast<float>(std::min(*h.reveal, count_ - 1)) * ih;
    if (top < h.offset)
      h.offset = top;
    else if (top + ih > h.offset + height)
      h.offset = top + ih - height;
    h.reveal.reset();
  }
  // The inner max keeps the upper bound from going negative when the content is shorter than the
  // view, as clamp requires ordered bounds.
  h.offset = std::clamp(h.offset, 0.f, std::max(0.f, static_cast<float>(count_) * ih - height));
  // Rounding down here and up for the end includes partly visible rows: offset 50, height 100 and
  // rows of 20 give rows 2 to 7.
  const size_t begin = static_cast<size_t>(std::floor(h.offset / ih));
  const size_t end =
      std::min(count_, static_cast<size_t>(std::ceil((h.offset + height) / ih)) + (begin == 0 ? 0 : 0));
  auto rows = render_(begin, std::max(begin, end), window, app);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows fill the list's width; their height is the first row's.
    rows[i].layout_as_root({AvailableSpace::definite(width), AvailableSpace::definite(ih)}, window, app,
                           {width, ih});
    rows[i].prepaint_at({bounds.origin.x, bounds.origin.y + static_cast<float>(begin + i) * ih - h.offset},
                        window, app);
    rows_.push_back(std::move(rows[i]));
  }
}

void UniformList::paint(const Bounds& bounds, Window& window, App& app) {
  if (handle_)
    window.on_mouse_event(wheel_listener(hitbox_, [h = *handle_](float dy) mutable { h.scroll_by(dy); }));
  window.with_content_mask(bounds, style_.corner_radii, [&] {
    for (auto& r : rows_)
      r.paint(window, app);
  });
}

}  // namespace gui
