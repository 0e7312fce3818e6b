#pragma once
// Elements: one-frame descriptions of what to show, laid out and painted in three phases.
//
// request_layout asks the layout engine for a node (children first), prepaint receives the laid-out bounds
// and prepares what paint needs (and may lay out further subtrees, as virtual lists do), paint draws.
// Any type derived from Element takes part, inside this layer or outside it.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "gui/geometry.hpp"
#include "gui/layout.hpp"

namespace gui {

class App;
class Window;

// An element's name: a static name, a name with an index, or a name with a 64-bit hash of a value.
struct ElementId {
  enum class Kind : unsigned char { Name, NameIndex, NameHash };
  Kind kind = Kind::Name;
  std::string name;
  uint64_t value = 0;

  ElementId() = default;
  ElementId(const char* n) : name(n) {}             // NOLINT: names are ids
  ElementId(std::string n) : name(std::move(n)) {}  // NOLINT
  ElementId(std::string n, uint64_t index) : kind(Kind::NameIndex), name(std::move(n)), value(index) {}
  static ElementId hashed(std::string n, uint64_t hash) {
    ElementId id(std::move(n));
    id.kind = Kind::NameHash;
    id.value = hash;
    return id;
  }
  uint64_t hash() const;
  std::string to_string() const;
  bool operator==(const ElementId&) const = default;
};

class Element {
 public:
  virtual ~Element() = default;
  // An element with an id scopes the ids and state of everything inside it.
  virtual const ElementId* element_id() const { return nullptr; }
  virtual LayoutId request_layout(Window& window, App& app) = 0;
  virtual void prepaint(const Bounds& bounds, Window& window, App& app) = 0;
  virtual void paint(const Bounds& bounds, Window& window, App& app) = 0;
  // In place of prepaint and paint when the element lies wholly outside the clip: no hitboxes, no shaping,
  // no drawing. An element with children passes it on, so that their bounds stay known.
  virtual void cull(const Bounds& bounds, Window& window, App& app) {}
};

// An owned element of any type, with the bookkeeping of its phases.
class AnyElement {
 public:
  AnyElement() = default;
  explicit AnyElement(std::unique_ptr<Element> e) : element_(std::move(e)) {}
  template <class E>
  requires(std::derived_from<std::remove_cvref_t<E>, Element> &&
           !std::is_same_v<std::remove_cvref_t<E>, AnyElement>)
      AnyElement(E&& e)  // NOLINT: builders convert to elements where a child is expected
      : element_(std::make_unique<std::remove_cvref_t<E>>(std::move(e))) {}

  explicit operator bool() const { return element_ != nullptr; }
  Element* get() const { return element_.get(); }

  LayoutId request_layout(Window& window, App& app);
  // Bounds come from the layout, placed at the window's current element offset.
  void prepaint(Window& window, App& app);
  // Prepaint when the element's bounds meet `visible`, cull otherwise.
  void prepaint_or_cull(const Bounds& visible, Window& window, App& app);
  // Skips prepaint and paint: the element's id keeps its bounds and state as if it had been drawn.
  void cull(Window& window, App& app);
  bool culled() const { return phase_ == Phase::Culled; }
  // Lays this element out on its own (a list row, an overlay), at the imposed size where given.
  Size layout_as_root(AvailableSize available, Window& window, App& app, KnownSize known = {});
  void prepaint_at(Point origin, Window& window, App& app);
  void paint(Window& window, App& app);
  const Bounds& bounds() const { return bounds_; }
  LayoutId layout_id() const { return layout_; }

 private:
  // How far through its frame the element is; the phases run once each, in this order (checked in debug
  // builds: prepaint reads the bounds of the layout, paint what prepaint prepared).
  enum class Phase : unsigned char { Built, LayoutRequested, Prepainted, Painted, Culled };
  std::unique_ptr<Element> element_;
  LayoutId layout_ = UINT32_MAX;
  Phase phase_ = Phase::Built;
  // Some element of the subtree (this one included) has an id: culling must visit it.
  bool ids_inside_ = true;
  // The focused element is in the subtree: it is never culled, so that keys and the input method reach it.
  bool focus_inside_ = false;
  Bounds bounds_;
};

// Turns anything element-like into an AnyElement.
template <class E>
AnyElement into_any(E&& e) {
  if constexpr (std::is_same_v<std::remove_cvref_t<E>, AnyElement>)
    return std::move(e);
  else
    return AnyElement(std::forward<E>(e));
}

}  // namespace gui
