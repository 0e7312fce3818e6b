/*
 * Takes one element through a frame: layout is requested, then it is either prepainted or culled,
 * and a prepainted one is painted. A phase asserts that order in debug builds. In each pass an
 * element's id, if it has one, is on the window's id stack while the element's own code runs, so
 * state asked for inside it is found under the same path every time. What layout noticed about ids
 * and focus in the subtree decides later how it may be culled.
 */
#include "gui/element.hpp"

#include <cassert>
#include <functional>

#include "gui/window.hpp"

namespace gui {

namespace detail {
AnyElement* allocate_children(size_t n) {
  return BlockAllocator<AnyElement>().allocate(n);
}
void release_children(AnyElement* p) {
  BlockAllocator<AnyElement>().deallocate(p, 0);
}
}  // namespace detail

uint64_t ElementId::hash() const {
  // FNV-1a over the kind, name and value: stable across runs, so keyed state never depends on addresses.
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  };
  mix(static_cast<unsigned char>(kind));
  for (char c : name)
    mix(static_cast<unsigned char>(c));
  // A plain name leaves the value out, so two such ids with one text hash alike whatever their
  // values hold. Otherwise all eight bytes go in, lowest first, on any byte order.
  if (kind != Kind::Name)
    for (int i = 0; i < 8; ++i)
      mix(static_cast<unsigned char>(value >> (8 * i)));
  return h;
}

std::string ElementId::to_string() const {
  switch (kind) {
    case Kind::Name:
      return name;
    case Kind::NameIndex:
      return name + "-" + std::to_string(value);
    case Kind::NameHash:
      return name + "#" + std::to_string(value);
  }
  return name;
}

LayoutId AnyElement::request_layout(Window& window, App& app) {
  assert(phase_ == Phase::Built && "element laid out twice");
  phase_ = Phase::LayoutRequested;
  const ElementId* id = element_->element_id();
  // Both counts are read before the element's own id is pushed, so that id counts as inside too.
  const uint64_t ids_before = window.ids_pushed();
  const uint64_t focus_before = window.focus_requests();
  if (id) window.push_id(*id);
  layout_ = element_->request_layout(window, app);
  if (id) window.pop_id();
  ids_inside_ = window.ids_pushed() != ids_before;
  focus_inside_ = window.focus_requests() != focus_before;
  return layout_;
}

void AnyElement::prepaint(Window& window, App& app) {
  assert(phase_ == Phase::LayoutRequested && "element prepainted before its layout or twice");
  phase_ = Phase::Prepainted;
  bounds_ = window.layout_bounds(layout_);
  const ElementId* id = element_->element_id();
  if (id) {
    window.record_bounds(*id, bounds_);
    window.push_id(*id);
  }
  element_->prepaint(bounds_, window, app);
  if (id) window.pop_id();
}

void AnyElement::prepaint_or_cull(const Bounds& visible, Window& window, App& app) {
  // Touching counts: an empty box at the clip's edge (or inside it) may still draw or hold what overflows.
  const Bounds b = window.layout_bounds(layout_);
  // A subtree that asked for focus during layout is prepainted wherever it lies.
  if (focus_inside_ || (b.right() >= visible.left() && b.left() <= visible.right() &&
                        b.bottom() >= visible.top() && b.top() <= visible.bottom()))
    prepaint(window, app);
  else
    cull(window, app);
}

void AnyElement::cull(Window& window, App& app) {
  assert(phase_ == Phase::LayoutRequested && "element culled before its layout or twice");
  phase_ = Phase::Culled;
  // Without ids inside, nothing of the subtree can be asked for afterwards.
  if (!ids_inside_) return;
  bounds_ = window.layout_bounds(layout_);
  const ElementId* id = element_->element_id();
  if (id) {
    window.record_bounds(*id, bounds_);
    window.push_id(*id);
    window.keep_culled_scope();
  }
  element_->cull(bounds_, window, app);
  if (id) window.pop_id();
}

// Leaves the element laid out but not placed: a prepaint has to follow before it can be painted.
Size AnyElement::layout_as_root(AvailableSize available, Window& window, App& app, KnownSize known) {
  request_layout(window, app);
  window.layout_engine().compute_layout(layout_, available, known);
  return window.layout_engine().relative_bounds(layout_).size;
}

void AnyElement::prepaint_at(Point origin, Window& window, App& app) {
  window.with_element_offset(origin, [&] { prepaint(window, app); });
}

void AnyElement::paint(Window& window, App& app) {
  // A parent may call paint on children it culled, so this return comes ahead of the assert.
  if (phase_ == Phase::Culled) return;
  assert(phase_ == Phase::Prepainted && "element painted before its prepaint or twice");
  phase_ = Phase::Painted;
  const ElementId* id = element_->element_id();
  if (id) window.push_id(*id);
  element_->paint(bounds_, window, app);
  if (id) window.pop_id();
}

}  // namespace gui
