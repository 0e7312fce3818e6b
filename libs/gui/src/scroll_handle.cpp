// A scrolling div's shared scroll position and the reveal of a descendant by id.
#include <algorithm>

#include "gui/elements.hpp"
#include "gui/window.hpp"

namespace gui {

Div&& Div::track_scroll(const ScrollHandle& handle) {
  interactivity().scroll_handle = handle.state();
  return std::move(*this);
}

namespace {

// The bounds of the descendant with the id, relative to `origin` (where the box holding `children` has its
// top-left corner): searched through the boxes of divs, which place their children where their layout
// says. Boxes that scroll themselves are taken at their unscrolled place.
std::optional<Bounds> find_box(const ChildList& children, const ElementId& id, Point origin,
                               const LayoutEngine& layout) {
  for (const AnyElement& child : children) {
    if (child.layout_id() == UINT32_MAX) continue;  // under a hidden box: never laid out
    Bounds b = layout.relative_bounds(child.layout_id());
    b.origin = b.origin + origin;
    const Element* e = child.get();
    if (const ElementId* own = e->element_id(); own && *own == id) return b;
    if (const auto* d = dynamic_cast<const Div*>(e))
      if (auto found = d->find_child_box(id, b.origin, layout)) return found;
  }
  return std::nullopt;
}

// The least move of a view [offset, offset + view) that shows [start, start + length), its start first.
float reveal_on_axis(float offset, float view, float start, float length) {
  if (start < offset) return start;
  if (start + length > offset + view) return std::min(start, start + length - view);
  return offset;
}

}  // namespace

std::optional<Bounds> Div::find_child_box(const ElementId& id, Point origin,
                                          const LayoutEngine& layout) const {
  if (style_.display == Display::None) return std::nullopt;
  return find_box(children_, id, origin, layout);
}

void Div::reveal_tracked(const Bounds& bounds, Window& window, ScrollHandleState& handle) {
  const ElementId id = std::move(*handle.reveal);
  handle.reveal.reset();
  const auto box = find_child_box(id, {0, 0}, window.layout_engine());
  if (!box) return;
  ScrollState& st = handle.scroll;
  if (style_.overflow_x == Overflow::Scroll)
    st.offset.x = reveal_on_axis(st.offset.x, bounds.size.width, box->origin.x, box->size.width);
  if (style_.overflow_y == Overflow::Scroll)
    st.offset.y = reveal_on_axis(st.offset.y, bounds.size.height, box->origin.y, box->size.height);
}

}  // namespace gui
