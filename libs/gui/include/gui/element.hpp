#pragma once
// Elements: one-frame descriptions of what to show, laid out and painted in three phases.
//
// request_layout asks the layout engine for a node (children first), prepaint receives the laid-out bounds
// and prepares what paint needs (and may lay out further subtrees, as virtual lists do), paint draws.
// Any type derived from Element takes part, inside this layer or outside it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
  // After prepaint: adds to `out` parts of `bounds` that paint will cover with opaque colour, so that
  // nothing painted beneath shows there and a box beneath need not fill them. Nothing where unsure.
  virtual void opaque_areas(const Bounds& bounds, std::vector<Bounds>& out) const {}
};

namespace detail {
// Elements are made by the thousand for one frame and dropped together: they are placed one after another in
// per-thread blocks that go back to be filled again once everything in them is gone. Null when the
// element is too large for a block (or the thread is ending): it then goes on the heap.
void* allocate_element(size_t size, size_t align);
// From any thread.
void release_element(void* p);

// Storage for what lives and dies with a frame's elements (their child lists), in the same blocks.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}  // NOLINT: rebinding
  // Each allocation starts with whether it is in a block or on the heap.
  static constexpr size_t kHeader = alignof(std::max_align_t);
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T) + kHeader;
    void* p = allocate_element(bytes, kHeader);
    const bool pooled = p != nullptr;
    if (!p) p = ::operator new(bytes);
    new (p) bool(pooled);
    return reinterpret_cast<T*>(static_cast<char*>(p) + kHeader);
  }
  void deallocate(T* t, size_t) {
    char* p = reinterpret_cast<char*>(t) - kHeader;
    if (*std::launder(reinterpret_cast<bool*>(p)))
      release_element(p);
    else
      ::operator delete(p);
  }
  friend bool operator==(const BlockAllocator&, const BlockAllocator&) { return true; }
};
}  // namespace detail

class AnyElement;

// An owned element of any type, with the bookkeeping of its phases.
class AnyElement {
 public:
  AnyElement() = default;
  explicit AnyElement(std::unique_ptr<Element> e) : element_(e.release()) {}
  template <class E>
  requires(std::derived_from<std::remove_cvref_t<E>, Element> &&
           !std::is_same_v<std::remove_cvref_t<E>, AnyElement>)
      AnyElement(E&& e) {  // NOLINT: builders convert to elements where a child is expected
    construct<std::remove_cvref_t<E>>(std::move(e));
  }
  // An element made in place, without a temporary to move from.
  template <class T, class... Args>
  static AnyElement make(Args&&... args) {
    AnyElement a;
    a.construct<T>(std::forward<Args>(args)...);
    return a;
  }
  AnyElement(AnyElement&& o) noexcept
      : element_(std::exchange(o.element_, nullptr)),
        layout_(o.layout_),
        phase_(o.phase_),
        ids_inside_(o.ids_inside_),
        focus_inside_(o.focus_inside_),
        pooled_(o.pooled_),
        bounds_(o.bounds_) {}
  AnyElement& operator=(AnyElement&& o) noexcept {
    if (this != &o) {
      reset();
      element_ = std::exchange(o.element_, nullptr);
      pooled_ = o.pooled_;
      layout_ = o.layout_;
      phase_ = o.phase_;
      ids_inside_ = o.ids_inside_;
      focus_inside_ = o.focus_inside_;
      bounds_ = o.bounds_;
    }
    return *this;
  }
  ~AnyElement() { reset(); }

  explicit operator bool() const { return element_ != nullptr; }
  Element* get() const { return element_; }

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
  template <class T, class... Args>
  void construct(Args&&... args) {
    if (void* p = detail::allocate_element(sizeof(T), alignof(T))) {
      // Given back when the constructor throws, as the heap's would be.
      struct Undo {
        void* p;
        ~Undo() {
          if (p) detail::release_element(p);
        }
      } undo{p};
      element_ = new (p) T(std::forward<Args>(args)...);
      undo.p = nullptr;
      pooled_ = true;
    } else {
      element_ = new T(std::forward<Args>(args)...);
    }
  }
  void reset() {
    if (!element_) return;
    if (pooled_) {
      element_->~Element();
      detail::release_element(element_);
    } else {
      delete element_;
    }
    element_ = nullptr;
  }
  Element* element_ = nullptr;
  LayoutId layout_ = UINT32_MAX;
  Phase phase_ = Phase::Built;
  // Some element of the subtree (this one included) has an id: culling must visit it.
  bool ids_inside_ = true;
  // The focused element is in the subtree: it is never culled, so that keys and the input method reach it.
  bool focus_inside_ = false;
  bool pooled_ = false;  // placed by detail::allocate_element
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

namespace detail {
// The lines of an element that its phases and its destructor read (a div's run to about 640 bytes; past a
// smaller element's end lie the elements placed after it).
inline void prefetch_element(const Element* e) {
  const char* p = reinterpret_cast<const char*>(e);
  for (int line = 0; line < 10; ++line)
    __builtin_prefetch(p + 64 * line);
}
}  // namespace detail

// An element's children. Most boxes hold one child: it is kept in the list itself, and a list only takes
// room in a block once a second child comes. A frame's elements are too many to stay in the cache between
// building, laying out and dropping them: walking a list asks for the next child's memory while the
// current one is handled.
class ChildList {
 public:
  ChildList() noexcept : one_() {}
  ChildList(ChildList&& o) noexcept;
  ChildList& operator=(ChildList&& o) noexcept;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;
  ~ChildList();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  AnyElement* data() { return cap_ == 1 ? &one_ : more_; }
  const AnyElement* data() const { return cap_ == 1 ? &one_ : more_; }
  AnyElement* begin() { return data(); }
  AnyElement* end() { return data() + size_; }
  const AnyElement* begin() const { return data(); }
  const AnyElement* end() const { return data() + size_; }
  AnyElement& operator[](size_t i) { return data()[i]; }
  const AnyElement& operator[](size_t i) const { return data()[i]; }
  void reserve(size_t n);
  void push_back(AnyElement&& e);
  // f(child) for each child in order.
  template <class F>
  void each(F&& f);

 private:
  void clear();
  union {
    AnyElement one_;    // cap_ == 1
    AnyElement* more_;  // cap_ > 1: in a block, or on the heap
  };
  uint32_t size_ = 0, cap_ = 1;
};

namespace detail {
// Room for n children, in a block when it fits (each allocation starts with whether it is in one).
AnyElement* allocate_children(size_t n);
void release_children(AnyElement* p);
}  // namespace detail

inline ChildList::ChildList(ChildList&& o) noexcept : size_(o.size_), cap_(o.cap_) {
  if (cap_ == 1) {
    new (&one_) AnyElement(std::move(o.one_));
    o.one_.~AnyElement();
  } else {
    more_ = o.more_;
  }
  o.cap_ = 1;
  o.size_ = 0;
  new (&o.one_) AnyElement();
}

inline ChildList& ChildList::operator=(ChildList&& o) noexcept {
  if (this != &o) {
    this->~ChildList();
    new (this) ChildList(std::move(o));
  }
  return *this;
}

inline void ChildList::clear() {
  AnyElement* d = data();
  const size_t n = size_;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n) detail::prefetch_element(d[i + 1].get());
    d[i].~AnyElement();
  }
  if (cap_ > 1) detail::release_children(more_);
  size_ = 0;
}

inline ChildList::~ChildList() {
  if (cap_ == 1) {
    one_.~AnyElement();
    return;
  }
  clear();
}

inline void ChildList::reserve(size_t n) {
  if (n <= cap_) return;
  AnyElement* fresh = detail::allocate_children(n);
  if (cap_ == 1) {
    if (size_) new (fresh) AnyElement(std::move(one_));
    one_.~AnyElement();
  } else {
    for (size_t i = 0; i < size_; ++i) {
      new (fresh + i) AnyElement(std::move(more_[i]));
      more_[i].~AnyElement();
    }
    detail::release_children(more_);
  }
  more_ = fresh;
  cap_ = static_cast<uint32_t>(n);
}

inline void ChildList::push_back(AnyElement&& e) {
  if (size_ == 0 && cap_ == 1) {
    one_ = std::move(e);
    size_ = 1;
    return;
  }
  if (size_ == cap_) reserve(cap_ < 4 ? 4 : 2 * size_t{cap_});
  new (more_ + size_) AnyElement(std::move(e));
  ++size_;
}

template <class F>
void ChildList::each(F&& f) {
  AnyElement* d = data();
  const size_t n = size_;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n) detail::prefetch_element(d[i + 1].get());
    f(d[i]);
  }
}

}  // namespace gui
