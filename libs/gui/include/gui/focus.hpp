#pragma once
// Focus handles: the identity of an element that can hold the keyboard focus. A view keeps its handle and
// tracks it on an element (`div().track_focus(handle)`); the window knows which handle has the focus and
// the path of tracked elements and key contexts from the root down to it.

#include <atomic>
#include <cstdint>
#include <memory>

namespace gui {

class Window;
using FocusId = uint64_t;

class FocusHandle {
 public:
  FocusHandle() = default;
  static FocusHandle create() {
    static std::atomic<FocusId> next{1};
    FocusHandle h;
    h.id_ = std::make_shared<const FocusId>(next++);
    return h;
  }
  FocusId id() const { return id_ ? *id_ : 0; }
  explicit operator bool() const { return id_ != nullptr; }
  bool operator==(const FocusHandle& o) const { return id() == o.id(); }

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;
  // The focus is on this handle's element or inside it.
  bool contains_focused(const Window& window) const;

 private:
  std::shared_ptr<const FocusId> id_;
};

}  // namespace gui
