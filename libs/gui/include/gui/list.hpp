#pragma once
// Virtual lists: only the rows in view (plus an overdraw margin) are built, laid out and painted.
//
// `list` takes rows of any height over a shared ListState that remembers measured heights and keeps its
// scroll position as an anchor (a row and an offset into it), so rows re-measured or replaced above or
// below the view do not move what the user is looking at. `uniform_list` takes rows of one height.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/elements.hpp"

namespace gui {

class ListState {
 public:
  struct ScrollTop {
    size_t item_ix = 0;
    float offset_in_item = 0;
    bool operator==(const ScrollTop&) const = default;
  };

  explicit ListState(size_t item_count = 0, float overdraw = 0);

  size_t item_count() const;
  float overdraw() const;
  // Forgets every height and scrolls to the top.
  void reset(size_t item_count);
  // Takes a new row count as a new set of rows (every height is measured again), keeping the anchor's row
  // and its offset into it; an anchor past the new end goes to the top of the last row, and the next frame
  // pulls a view scrolled past the end back as always.
  void set_item_count(size_t item_count);
  // Replaces rows [start, start + old_count) with new_count rows of unknown height; the anchor row keeps its
  // place (it moves with the rows after the range, or to the range's start when it was inside it).
  void splice(size_t start, size_t old_count, size_t new_count);
  // The rows' heights are measured again at the next frame; the anchor stays.
  void remeasure_items(size_t start, size_t count);
  void remeasure();
  void scroll_by(float delta_y);
  void scroll_to(ScrollTop top);
  // Scrolls the least so that the row is fully in view.
  void scroll_to_reveal_item(size_t ix);
  ScrollTop logical_scroll_top() const;
  std::optional<float> item_height(size_t ix) const;
  // Rows built in the last frame, [first, last).
  std::pair<size_t, size_t> rendered_range() const;

  struct Impl;
  std::shared_ptr<Impl> impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

using RenderListItem = std::function<AnyElement(size_t ix, Window&, App&)>;

class List : public Element, public Styled<List> {
 public:
  List(ListState state, RenderListItem render) : state_(std::move(state)), render_(std::move(render)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;

 private:
  void prepaint_rows(const Bounds& bounds, Window& window, App& app);
  float measure(size_t ix, Window& window, App& app);
  // A row built and laid out at the list's width; one measured earlier in the frame is reused.
  AnyElement take_row(size_t ix, Window& window, App& app);
  ListState state_;
  RenderListItem render_;
  std::vector<AnyElement> rows_;
  std::unordered_map<size_t, AnyElement> measured_;
  HitboxId hitbox_ = 0;
};

inline List list(ListState state, RenderListItem render) {
  return List(std::move(state), std::move(render));
}

// The scroll position of a uniform list, shareable with the view that owns the list.
class UniformListScrollHandle {
 public:
  UniformListScrollHandle();
  void scroll_to_item(size_t ix);
  void scroll_by(float delta_y);
  float offset() const;
  float item_height() const;
  struct Impl {
    float offset = 0;
    float pending_delta = 0;
    std::optional<size_t> reveal;
    float item_height = 0;
  };
  std::shared_ptr<Impl> impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

using RenderItemRange = std::function<std::vector<AnyElement>(size_t begin, size_t end, Window&, App&)>;

class UniformList : public Element, public Styled<UniformList> {
 public:
  UniformList(ElementId id, size_t count, RenderItemRange render)
      : id_(std::move(id)), count_(count), render_(std::move(render)) {}
  UniformList&& track_scroll(UniformListScrollHandle handle) {
    handle_ = std::move(handle);
    return std::move(*this);
  }
  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;

 private:
  void prepaint_rows(const Bounds& bounds, Window& window, App& app);
  ElementId id_;
  size_t count_;
  RenderItemRange render_;
  std::optional<UniformListScrollHandle> handle_;
  std::vector<AnyElement> rows_;
  HitboxId hitbox_ = 0;
};

inline UniformList uniform_list(ElementId id, size_t count, RenderItemRange render) {
  return UniformList(std::move(id), count, std::move(render));
}

}  // namespace gui
