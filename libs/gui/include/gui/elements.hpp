#pragma once
// The element builders: div with a fluent style builder, text, styled text, image, svg icon, canvas, view.
//
//   div().flex().flex_col().gap(8).p(12).rounded(12).bg(rgb(0xFFFFFF))
//       .child(text("Inbox")).when(unread > 0, [&](Div& d) { d.child(badge(unread)); });

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/element.hpp"
#include "gui/style.hpp"
#include "gui/text.hpp"
#include "gui/window.hpp"

namespace gui {

// The fluent style methods shared by every styled element.
template <class Self>
class Styled {
 public:
  Style& style() { return style_; }
  const Style& style() const { return style_; }

  Self&& display(Display d) {
    return set([&] { style_.display = d; });
  }
  Self&& block() { return display(Display::Block); }
  Self&& flex() { return display(Display::Flex); }
  Self&& flex_row() {
    return set([&] {
      style_.display = Display::Flex;
      style_.flex_direction = FlexDirection::Row;
    });
  }
  Self&& flex_col() {
    return set([&] {
      style_.display = Display::Flex;
      style_.flex_direction = FlexDirection::Column;
    });
  }
  Self&& flex_wrap() {
    return set([&] { style_.flex_wrap = FlexWrap::Wrap; });
  }
  Self&& hidden() { return display(Display::None); }

  Self&& w(Length l) {
    return set([&] { style_.width = l; });
  }
  Self&& h(Length l) {
    return set([&] { style_.height = l; });
  }
  Self&& w(float p) { return w(pts(p)); }
  Self&& h(float p) { return h(pts(p)); }
  Self&& size(Length l) {
    return set([&] {
      style_.width = l;
      style_.height = l;
    });
  }
  Self&& size(float p) { return size(pts(p)); }
  Self&& w_full() { return w(full()); }
  Self&& h_full() { return h(full()); }
  Self&& size_full() { return size(full()); }
  Self&& min_w(Length l) {
    return set([&] { style_.min_width = l; });
  }
  Self&& min_h(Length l) {
    return set([&] { style_.min_height = l; });
  }
  Self&& max_w(Length l) {
    return set([&] { style_.max_width = l; });
  }
  Self&& max_h(Length l) {
    return set([&] { style_.max_height = l; });
  }
  Self&& min_w(float p) { return min_w(pts(p)); }
  Self&& min_h(float p) { return min_h(pts(p)); }
  Self&& max_w(float p) { return max_w(pts(p)); }
  Self&& max_h(float p) { return max_h(pts(p)); }
  Self&& aspect_ratio(float r) {
    return set([&] { style_.aspect_ratio = r; });
  }

  Self&& gap(float g) {
    return set([&] { style_.gap = {g, g}; });
  }
  Self&& gap_x(float g) {
    return set([&] { style_.gap.width = g; });
  }
  Self&& gap_y(float g) {
    return set([&] { style_.gap.height = g; });
  }
  Self&& flex_grow(float g = 1) {
    return set([&] { style_.flex_grow = g; });
  }
  Self&& flex_shrink(float s = 1) {
    return set([&] { style_.flex_shrink = s; });
  }
  Self&& flex_shrink_0() { return flex_shrink(0); }
  Self&& flex_basis(Length l) {
    return set([&] { style_.flex_basis = l; });
  }
  // grow 1, shrink 1, basis 0
  Self&& flex_1() {
    return set([&] {
      style_.flex_grow = 1;
      style_.flex_shrink = 1;
      style_.flex_basis = pct(0);
    });
  }
  Self&& flex_none() {
    return set([&] {
      style_.flex_grow = 0;
      style_.flex_shrink = 0;
    });
  }

  Self&& items_start() {
    return set([&] { style_.align_items = Align::Start; });
  }
  Self&& items_end() {
    return set([&] { style_.align_items = Align::End; });
  }
  Self&& items_center() {
    return set([&] { style_.align_items = Align::Center; });
  }
  Self&& items_stretch() {
    return set([&] { style_.align_items = Align::Stretch; });
  }
  Self&& items_baseline() {
    return set([&] { style_.align_items = Align::Baseline; });
  }
  Self&& align_self(Align a) {
    return set([&] { style_.align_self = a; });
  }
  Self&& align_content(AlignContent a) {
    return set([&] { style_.align_content = a; });
  }
  Self&& justify(Justify j) {
    return set([&] { style_.justify_content = j; });
  }
  Self&& justify_start() { return justify(Justify::Start); }
  Self&& justify_end() { return justify(Justify::End); }
  Self&& justify_center() { return justify(Justify::Center); }
  Self&& justify_between() { return justify(Justify::SpaceBetween); }
  Self&& justify_around() { return justify(Justify::SpaceAround); }
  Self&& justify_evenly() { return justify(Justify::SpaceEvenly); }

  Self&& absolute() {
    return set([&] { style_.position = Position::Absolute; });
  }
  Self&& relative() {
    return set([&] { style_.position = Position::Relative; });
  }
  Self&& top(Length l) {
    return set([&] { style_.inset.top = l; });
  }
  Self&& right(Length l) {
    return set([&] { style_.inset.right = l; });
  }
  Self&& bottom(Length l) {
    return set([&] { style_.inset.bottom = l; });
  }
  Self&& left(Length l) {
    return set([&] { style_.inset.left = l; });
  }
  Self&& top(float p) { return top(pts(p)); }
  Self&& right(float p) { return right(pts(p)); }
  Self&& bottom(float p) { return bottom(pts(p)); }
  Self&& left(float p) { return left(pts(p)); }
  Self&& inset(Length l) {
    return set([&] { style_.inset = Edges<Length>::all(l); });
  }
  Self&& inset(float p) { return inset(pts(p)); }

  Self&& p(float v) {
    return set([&] { style_.padding = Edges<Length>::all(pts(v)); });
  }
  Self&& p(Length v) {
    return set([&] { style_.padding = Edges<Length>::all(v); });
  }
  Self&& p_x(float v) {
    return set([&] { style_.padding.left = style_.padding.right = pts(v); });
  }
  Self&& p_y(float v) {
    return set([&] { style_.padding.top = style_.padding.bottom = pts(v); });
  }
  Self&& p_t(float v) {
    return set([&] { style_.padding.top = pts(v); });
  }
  Self&& p_r(float v) {
    return set([&] { style_.padding.right = pts(v); });
  }
  Self&& p_b(float v) {
    return set([&] { style_.padding.bottom = pts(v); });
  }
  Self&& p_l(float v) {
    return set([&] { style_.padding.left = pts(v); });
  }
  Self&& m(float v) {
    return set([&] { style_.margin = Edges<Length>::all(pts(v)); });
  }
  Self&& m(Length v) {
    return set([&] { style_.margin = Edges<Length>::all(v); });
  }
  Self&& m_x(float v) {
    return set([&] { style_.margin.left = style_.margin.right = pts(v); });
  }
  Self&& m_y(float v) {
    return set([&] { style_.margin.top = style_.margin.bottom = pts(v); });
  }
  Self&& m_t(float v) {
    return set([&] { style_.margin.top = pts(v); });
  }
  Self&& m_r(float v) {
    return set([&] { style_.margin.right = pts(v); });
  }
  Self&& m_b(float v) {
    return set([&] { style_.margin.bottom = pts(v); });
  }
  Self&& m_l(float v) {
    return set([&] { style_.margin.left = pts(v); });
  }

  Self&& overflow_hidden() {
    return set([&] { style_.overflow_x = style_.overflow_y = Overflow::Hidden; });
  }
  Self&& overflow_x_hidden() {
    return set([&] { style_.overflow_x = Overflow::Hidden; });
  }
  Self&& overflow_y_hidden() {
    return set([&] { style_.overflow_y = Overflow::Hidden; });
  }
  Self&& overflow_scroll() {
    return set([&] { style_.overflow_x = style_.overflow_y = Overflow::Scroll; });
  }
  Self&& overflow_x_scroll() {
    return set([&] { style_.overflow_x = Overflow::Scroll; });
  }
  Self&& overflow_y_scroll() {
    return set([&] { style_.overflow_y = Overflow::Scroll; });
  }

  Self&& bg(Fill f) {
    return set([&] { style_.background = std::move(f); });
  }
  Self&& border(float w) {
    return set([&] { style_.border_widths = Edges<float>::all(w); });
  }
  Self&& border_t(float w) {
    return set([&] { style_.border_widths.top = w; });
  }
  Self&& border_r(float w) {
    return set([&] { style_.border_widths.right = w; });
  }
  Self&& border_b(float w) {
    return set([&] { style_.border_widths.bottom = w; });
  }
  Self&& border_l(float w) {
    return set([&] { style_.border_widths.left = w; });
  }
  Self&& border_color(Hsla c) {
    return set([&] { style_.border_color = c; });
  }
  Self&& rounded(float r) {
    return set([&] { style_.corner_radii = Corners<float>::all(r); });
  }
  Self&& rounded_full() { return rounded(1e6f); }
  Self&& rounded_tl(float r) {
    return set([&] { style_.corner_radii.top_left = r; });
  }
  Self&& rounded_tr(float r) {
    return set([&] { style_.corner_radii.top_right = r; });
  }
  Self&& rounded_br(float r) {
    return set([&] { style_.corner_radii.bottom_right = r; });
  }
  Self&& rounded_bl(float r) {
    return set([&] { style_.corner_radii.bottom_left = r; });
  }
  Self&& shadow(std::vector<BoxShadow> s) {
    return set([&] { style_.box_shadows = std::move(s); });
  }
  Self&& opacity(float o) {
    return set([&] { style_.opacity = o; });
  }

  Self&& text_color(Hsla c) {
    return set([&] { style_.text.color = c; });
  }
  Self&& text_size(float s) {
    return set([&] { style_.text.font_size = s; });
  }
  Self&& line_height(float lh) {
    return set([&] { style_.text.line_height = lh; });
  }
  Self&& font_weight(float w) {
    return set([&] { style_.text.font_weight = w; });
  }
  Self&& font_family(std::string f) {
    return set([&] { style_.text.decoration.edit().font_family = std::move(f); });
  }
  Self&& italic() {
    return set([&] { style_.text.font_style = FontStyle::Italic; });
  }
  Self&& text_bg(Hsla c) {
    return set([&] { style_.text.decoration.edit().background = c; });
  }
  Self&& underline(Underline u = {}) {
    return set([&] { style_.text.decoration.edit().underline = u; });
  }
  Self&& line_through(Underline u = {}) {
    return set([&] { style_.text.decoration.edit().strikethrough = u; });
  }
  Self&& whitespace_nowrap() {
    return set([&] { style_.text.white_space = WhiteSpace::NoWrap; });
  }
  Self&& text_align(TextAlign a) {
    return set([&] { style_.text.text_align = a; });
  }
  // One line cut with an ellipsis.
  Self&& truncate() {
    return set([&] {
      style_.text.white_space = WhiteSpace::NoWrap;
      style_.text.truncate = true;
      style_.overflow_x = Overflow::Hidden;
    });
  }
  Self&& line_clamp(unsigned lines) {
    return set([&] {
      style_.text.line_clamp = lines;
      style_.overflow_x = Overflow::Hidden;
    });
  }

  // Conditional building: f(self) runs only when the condition holds.
  template <class F>
  Self&& when(bool condition, F&& f) {
    if (condition) f(static_cast<Self&>(*this));
    return self();
  }
  template <class T, class F>
  Self&& when_some(const std::optional<T>& value, F&& f) {
    if (value) f(static_cast<Self&>(*this), *value);
    return self();
  }

 protected:
  Style style_;

 private:
  Self&& self() { return static_cast<Self&&>(*this); }
  template <class F>
  Self&& set(F&& f) {
    f();
    return self();
  }
};

class Text;
class ScrollHandle;
struct ScrollHandleState;

// The box of flex layout: children, style, an optional id (which scopes its children's ids and keeps its
// scroll offset while it is drawn).
class Div : public Element, public Styled<Div> {
 public:
  Div&& id(ElementId id) {
    ElementId* p = detail::BlockAllocator<ElementId>().allocate(1);
    new (p) ElementId(std::move(id));
    id_.reset(p);
    return std::move(*this);
  }
  template <class E>
  Div&& child(E&& e) {
    if constexpr (std::is_same_v<E, std::string>)
      children_.push_back(text_child(std::move(e)));  // a string made for the child is taken, not copied
    else if constexpr (std::is_convertible_v<E, std::string_view> &&
                       !std::is_base_of_v<Element, std::remove_cvref_t<E>>)
      children_.push_back(text_child(std::string(std::string_view(e))));
    else
      children_.push_back(into_any(std::forward<E>(e)));
    return std::move(*this);
  }
  Div&& children(std::vector<AnyElement> c) {
    children_.reserve(children_.size() + c.size());
    for (auto& e : c)
      children_.push_back(std::move(e));
    return std::move(*this);
  }
  size_t child_count() const { return children_.size(); }

  // A scrolling div keeps its scroll position in the handle instead of under its id, so that the view that
  // owns the handle reads it and asks for children to be revealed.
  Div&& track_scroll(const ScrollHandle& handle);

  // --- Interaction. Listeners run against the frame in which the div was drawn. ---
  using MouseDownHandler = std::function<void(const MouseDownEvent&, Window&, App&)>;
  using MouseUpHandler = std::function<void(const MouseUpEvent&, Window&, App&)>;
  using MouseMoveHandler = std::function<void(const MouseMoveEvent&, Window&, App&)>;
  using ScrollHandler = std::function<void(const ScrollWheelEvent&, Window&, App&)>;
  using ClickHandler = std::function<void(const ClickEvent&, Window&, App&)>;

  // Bubble phase, while the pointer is over the div.
  Div&& on_mouse_down(MouseButton button, MouseDownHandler fn);
  Div&& on_mouse_up(MouseButton button, MouseUpHandler fn);
  Div&& on_mouse_move(MouseMoveHandler fn);
  Div&& on_scroll_wheel(ScrollHandler fn);
  // Capture phase, for a press anywhere outside the div (closing a panel).
  Div&& on_mouse_down_out(MouseDownHandler fn);
  // Capture phase, for a release of the button anywhere outside the div.
  Div&& on_mouse_up_out(MouseButton button, MouseUpHandler fn);
  Div&& capture_any_mouse_down(MouseDownHandler fn);
  // Press and release of the left button over the div, without a drag in between. Keep an id on the div
  // so that the press survives a frame drawn in between. The click goes no further unless a handler calls
  // Window::propagate.
  Div&& on_click(ClickHandler fn);
  // Mouse-button events stop here: nothing below the div sees them, and boxes drawn under it are not hovered.
  Div&& occlude();
  Div&& cursor(CursorStyle c);
  Div&& cursor_pointer() { return cursor(CursorStyle::PointingHand); }
  // Paint styles while the pointer is over the div, or over the enclosing div of the named group.
  Div&& hover(std::function<void(Style&)> f);
  // Told true when the pointer enters the div and false when it leaves: by moving, by leaving the window,
  // or by a frame that moves the div under (or away from) a resting pointer. The div needs an id.
  Div&& on_hover(std::function<void(bool, Window&, App&)> fn);
  // Styles applied before layout while the left button pressed on the div is held. The div needs an id.
  Div&& active(std::function<void(Style&)> f);
  Div&& group(std::string name);
  Div&& group_hover(std::string group, std::function<void(Style&)> f);
  // A tooltip shown when the pointer rests over the div; the div needs an id.
  Div&& tooltip(std::function<AnyElement(Window&, App&)> build);

  // Pressing the div and moving the pointer a few points drags the payload; elements that registered for
  // its type get the moves, restyle themselves while it is over them and may take it where it is released.
  // The start hook runs once, as the drag starts, on the drag's own copy of the payload (which it may
  // complete), and returns the preview drawn under the pointer (see ActiveDrag); without one nothing is.
  template <class T>
  Div&& on_drag(T payload,
                std::function<DragPreview(std::type_identity_t<T>&, Window&, App&)> start = nullptr) {
    return on_drag_erased([value = std::make_shared<const T>(std::move(payload)), start = std::move(start)](
                              Window& w, App& app) {
      ActiveDrag drag;
      drag.type = std::type_index(typeid(T));
      if (!start) {
        drag.payload = value;
        return drag;
      }
      auto copy = std::make_shared<T>(*value);
      drag.preview = start(*copy, w, app);
      drag.payload = std::move(copy);
      return drag;
    });
  }
  // Styles applied before layout (so that they may resize the div or show what it hides) while a T is
  // dragged over the div. The div needs an id: the pointer is tested against where it was last drawn.
  template <class T>
  Div&& drag_over(std::function<void(Style&)> f) {
    interactivity().drag_over.push_back({std::type_index(typeid(T)), {}, std::move(f)});
    return std::move(*this);
  }
  // The same while a T is dragged over the enclosing div of the named group, which needs an id.
  template <class T>
  Div&& group_drag_over(std::string group, std::function<void(Style&)> f) {
    interactivity().group_drag_over.push_back({std::type_index(typeid(T)), std::move(group), std::move(f)});
    return std::move(*this);
  }
  template <class T>
  struct DragMoveEvent {
    MouseMoveEvent event;
    Bounds bounds;  // of the div that registered
    const T& payload;
  };
  // Every pointer move while a T is dragged, wherever the pointer is.
  template <class T>
  Div&& on_drag_move(std::function<void(const DragMoveEvent<T>&, Window&, App&)> fn) {
    return on_mouse_event_raw([fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase, HitboxId,
                                                   const Bounds& b, Window& w, App& app) {
      if (phase != DispatchPhase::Bubble) return;
      const auto* m = std::get_if<MouseMoveEvent>(&in);
      const ActiveDrag* drag = w.active_drag();
      if (!m || !drag) return;
      if (const T* p = drag->get<T>()) fn(DragMoveEvent<T>{*m, b, *p}, w, app);
    });
  }
  // A T dropped over the div.
  template <class T>
  Div&& on_drop(std::function<void(const T&, Window&, App&)> fn) {
    interactivity().drop_types.push_back(std::type_index(typeid(T)));
    return on_mouse_event_raw([fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase, HitboxId hb,
                                                   const Bounds&, Window& w, App& app) {
      if (phase != DispatchPhase::Bubble || !std::holds_alternative<MouseUpEvent>(in) || !w.is_hovered(hb))
        return;
      if (const ActiveDrag* drag = w.active_drag())
        if (const T* p = drag->get<T>()) {
          fn(*p, w, app);
          w.stop_propagation();
        }
    });
  }

  // Keyboard: the div's key context, the focus handle it tracks, its action and key handlers.
  Div&& key_context(KeyContext c);
  Div&& track_focus(FocusHandle h);
  template <class A>
  Div&& on_action(std::function<void(const A&, Window&, App&)> fn) {
    interactivity().actions.push_back(
        {std::type_index(typeid(A)),
         [fn = std::move(fn)](const Action& a, DispatchPhase phase, Window& w, App& app) {
           if (phase == DispatchPhase::Bubble) fn(static_cast<const A&>(a), w, app);
         }});
    return std::move(*this);
  }
  template <class A>
  Div&& capture_action(std::function<void(const A&, Window&, App&)> fn) {
    interactivity().actions.push_back(
        {std::type_index(typeid(A)),
         [fn = std::move(fn)](const Action& a, DispatchPhase phase, Window& w, App& app) {
           if (phase == DispatchPhase::Capture) fn(static_cast<const A&>(a), w, app);
         }});
    return std::move(*this);
  }
  Div&& on_key_down(std::function<void(const KeyDownEvent&, Window&, App&)> fn);

  using RawMouseListener =
      std::function<void(const PlatformInput&, DispatchPhase, HitboxId, const Bounds&, Window&, App&)>;
  // Any pointer event in both phases, with the div's hitbox and bounds.
  Div&& on_mouse_event_raw(RawMouseListener fn);

  const ElementId* element_id() const override { return id_.get(); }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;
  void cull(const Bounds& bounds, Window& window, App& app) override;
  void opaque_areas(const Bounds& bounds, std::vector<Bounds>& out) const override;

  // The scroll offset kept under this div's id (points the content is moved up and left).
  struct ScrollState {
    Point offset;
    Point max;  // the largest offsets at the last layout
  };

 private:
  struct Interactivity {
    std::vector<RawMouseListener> mouse;
    std::vector<std::pair<std::type_index, ActionListener>> actions;
    std::vector<KeyListener> keys;
    std::optional<KeyContext> key_context;
    std::optional<FocusHandle> focus;
    std::optional<CursorStyle> cursor;
    std::function<void(Style&)> hover;
    std::optional<std::string> group;
    std::optional<std::pair<std::string, std::function<void(Style&)>>> group_hover;
    // Makes the drag once the pointer has moved far enough.
    std::shared_ptr<const std::function<ActiveDrag(Window&, App&)>> drag;
    struct DragStyle {
      std::type_index type;
      std::string group;  // group_drag_over only
      std::function<void(Style&)> apply;
    };
    std::vector<DragStyle> drag_over, group_drag_over;
    std::vector<std::type_index> drop_types;
    std::vector<ClickHandler> clicks;
    std::function<AnyElement(Window&, App&)> tooltip;
    std::function<void(bool, Window&, App&)> on_hover;
    std::function<void(Style&)> active;
    bool pressed = false;  // active styles applied at this frame's layout
    bool occlude = false;
    // Of this frame's prepaint (a scrolling div gets these too).
    HitboxId hitbox = 0, group_hitbox = 0;
    ScrollState* scroll_state = nullptr;
    std::shared_ptr<ScrollHandleState> scroll_handle;
  };
  // Applies the handle's pending reveal to its offset (content already laid out).
  void reveal_tracked(const Bounds& bounds, Window& window, ScrollHandleState& handle);

 public:
  // Where the descendant with the id was laid out in this frame, relative to origin (this div's corner);
  // searched through divs only.
  std::optional<Bounds> find_child_box(const ElementId& id, Point origin, const LayoutEngine& layout) const;

 private:
  // The children's origin: the div's, moved by its scroll offset.
  Point scroll_offset(const Bounds& bounds, Window& window);
  Interactivity& interactivity() {
    if (!interactive_) interactive_ = std::make_unique<Interactivity>();
    return *interactive_;
  }
  Div&& on_drag_erased(std::function<ActiveDrag(Window&, App&)> begin);
  // Before layout: the styles of the drag over the div or its group, from where they were last drawn.
  void apply_drag_styles(Window& window);
  void paint_listeners(const Bounds& bounds, Window& window, App& app);
  // In order, each over those before it; under a clip (`mask`) only those that reach it.
  void paint_children(Window& window, App& app, const Bounds* mask);
  std::unique_ptr<Interactivity> interactive_;
  static AnyElement text_child(std::string s);
  // Beside the frame's elements rather than in every div: most have none.
  struct IdDeleter {
    void operator()(ElementId* p) const {
      p->~ElementId();
      detail::BlockAllocator<ElementId>().deallocate(p, 1);
    }
  };
  std::unique_ptr<ElementId, IdDeleter> id_;
  ChildList children_;
  LayoutId layout_ = 0;
  bool pushed_text_ = false;
};

inline Div div() {
  return Div();
}

struct ScrollHandleState {
  Div::ScrollState scroll;
  std::optional<ElementId> reveal;
};

// The scroll position of a div that tracks it, shared by reference.
class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<ScrollHandleState>()) {}
  Point offset() const { return state_->scroll.offset; }
  // At the div's next frame, scrolls it the least that shows the descendant with this id whole (its top
  // and left edges first when it is larger than the div). Forgotten when that frame has no such descendant
  // among the div's own boxes and theirs. The caller asks for the frame.
  void scroll_to_reveal(ElementId child) { state_->reveal = std::move(child); }
  const std::shared_ptr<ScrollHandleState>& state() const { return state_; }

 private:
  std::shared_ptr<ScrollHandleState> state_;
};

// Where a text element was laid out and how it was shaped, shared between the element and whoever needs
// it after the frame (a selection, a hit test). Filled at each prepaint of the element holding it.
class TextLayoutHandle {
 public:
  TextLayoutHandle() : state_(std::make_shared<State>()) {}
  // Handles for as many texts, made with one allocation: a caller that builds hundreds of texts a frame
  // takes them from here. Each has a state of its own, as if made alone.
  static std::vector<TextLayoutHandle> make_many(size_t n);
  // Window bounds of the text; none before its first prepaint.
  std::optional<Bounds> bounds() const;
  std::shared_ptr<const ShapedText> shaped() const { return state_->shaped; }
  // The byte offset closest to a window point (points outside snap to the nearest row and its ends).
  std::optional<size_t> closest_index_for_point(Point window_point) const;
  // The byte offset of the character under a window point, none outside the text.
  std::optional<size_t> index_for_point(Point window_point) const;
  // Window position of the caret before the character at a byte offset.
  std::optional<Point> position_for_index(size_t byte) const;

 private:
  friend class Text;
  struct State {
    Bounds bounds;
    std::shared_ptr<const ShapedText> shaped;
  };
  explicit TextLayoutHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A text and its runs as a caller keeps them from frame to frame, hashed once: a text element made of it
// copies and hashes neither. Runs cover the text in order (none: the inherited style).
struct TextContent {
  std::string text;
  std::vector<TextRun> runs;
  uint64_t text_hash = 0;
  uint64_t runs_hash = 0;
  static std::shared_ptr<const TextContent> make(std::string text, std::vector<TextRun> runs);
};

// Text in the inherited style, optionally with runs over byte ranges that override parts of it.
class Text : public Element {
 public:
  explicit Text(std::string s) { shared_.text = std::move(s); }
  explicit Text(std::shared_ptr<const TextContent> content) { shared_.content = std::move(content); }
  // Runs cover the text in order; their lengths must add up to the text's byte length.
  Text&& runs(std::vector<TextRun> runs) {
    shared_.many = std::move(runs);
    return std::move(*this);
  }
  Text&& layout_handle(TextLayoutHandle handle) {
    handle_ = std::move(handle);
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;
  const ShapedText* shaped() const { return shaped_ ? shaped_->get() : nullptr; }
  std::shared_ptr<const ShapedText> shaped_ptr() const { return shaped_ ? *shaped_ : nullptr; }

 private:
  // What the layout's measure reads, kept in the element itself: the node is measured only during the
  // frame, while the element lives (and stays where it is, owned by its AnyElement).
  struct Shared {
    std::string text;
    // Kept by the caller across frames; then `text` and `many` stay empty.
    std::shared_ptr<const TextContent> content;
    uint64_t text_hash = 0;
    // Plain text has the window's run of its style; styled text its own runs.
    const Window::StyleRun* single = nullptr;
    std::vector<TextRun> many;
    std::string_view view() const { return content ? std::string_view(content->text) : text; }
    const std::vector<TextRun>& own_runs() const { return content ? content->runs : many; }
    std::span<const TextRun> runs() const {
      const auto& own = own_runs();
      return own.empty() ? std::span<const TextRun>(&single->run, 1) : std::span<const TextRun>(own);
    }
    // What of the inherited style shaping reads beyond the runs.
    struct Metrics {
      float font_size = 14;
      float line_height = 0;  // points
      WhiteSpace white_space = WhiteSpace::Normal;
      bool truncate = false;
      std::optional<unsigned> line_clamp;
      TextAlign text_align = TextAlign::Left;
    } style;
    Window* window = nullptr;
    mutable std::shared_ptr<const ShapedText> natural;
    // The last wrapped shape: measuring asks the same width several times, and prepaint once more.
    mutable std::optional<float> wrapped_width;
    mutable std::shared_ptr<const ShapedText> wrapped;

    ShapeOptions options_for(std::optional<float> width) const;
    // Unwrapped text that fits is shaped once and serves both as its own measure and as the final layout.
    // The result is one of the two kept above.
    const std::shared_ptr<const ShapedText>& shape(std::optional<float> width) const;
    // Everything the measure reads.
    uint64_t content_key() const;
  };
  Shared shared_;
  // Set by prepaint: the shape of shared_ it paints.
  const std::shared_ptr<const ShapedText>* shaped_ = nullptr;
  std::optional<TextLayoutHandle> handle_;
};

// A half-open range of byte offsets.
struct ByteRange {
  size_t start = 0, end = 0;
  bool contains(size_t i) const { return i >= start && i < end; }
  bool operator==(const ByteRange&) const = default;
};

// Text that answers the pointer: clickable byte ranges (a press and a release inside the same range call
// back with that range's index) and a hover callback with the byte offset under the pointer (none outside
// the text), told when it changes.
class InteractiveText : public Element {
 public:
  InteractiveText(ElementId id, Text text) : id_(std::move(id)), text_(std::move(text)) {}
  InteractiveText&& on_click(std::vector<ByteRange> ranges, std::function<void(size_t, Window&, App&)> fn) {
    return on_click(std::make_shared<const std::vector<ByteRange>>(std::move(ranges)), std::move(fn));
  }
  // Ranges a caller keeps from frame to frame, shared instead of copied.
  InteractiveText&& on_click(std::shared_ptr<const std::vector<ByteRange>> ranges,
                             std::function<void(size_t, Window&, App&)> fn) {
    ranges_ = std::move(ranges);
    click_ = std::move(fn);
    return std::move(*this);
  }
  InteractiveText&& on_hover(std::function<void(std::optional<size_t>, Window&, App&)> fn) {
    hover_ = std::move(fn);
    return std::move(*this);
  }
  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(Window& window, App& app) override { return text_.request_layout(window, app); }
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;

 private:
  ElementId id_;
  Text text_;
  std::shared_ptr<const std::vector<ByteRange>> ranges_;
  std::function<void(size_t, Window&, App&)> click_;
  std::function<void(std::optional<size_t>, Window&, App&)> hover_;
  HitboxId hitbox_ = 0;
};

inline InteractiveText interactive_text(ElementId id, Text text) {
  return InteractiveText(std::move(id), std::move(text));
}

inline Text text(std::string s) {
  return Text(std::move(s));
}
inline Text styled_text(std::string s, std::vector<TextRun> runs) {
  Text t(std::move(s));
  t.runs(std::move(runs));
  return t;
}

// A bitmap, fitted into its box.
class Img : public Element, public Styled<Img> {
 public:
  explicit Img(std::shared_ptr<const QImage> image) : image_(std::move(image)) {}
  Img&& object_fit(ObjectFit f) {
    fit_ = f;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds&, Window&, App&) override {}
  void paint(const Bounds& bounds, Window& window, App& app) override;

 private:
  std::shared_ptr<const QImage> image_;
  ObjectFit fit_ = ObjectFit::Contain;
};

inline Img img(std::shared_ptr<const QImage> image) {
  return Img(std::move(image));
}

// An SVG asset drawn as a mask in the text colour (set with text_color), with an optional pose.
class Svg : public Element, public Styled<Svg> {
 public:
  explicit Svg(std::string path) : path_(std::move(path)) {}
  Svg&& with_transformation(Transformation t) {
    transform_ = t;
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds& bounds, Window& window, App& app) override;
  void paint(const Bounds& bounds, Window& window, App& app) override;

 private:
  std::string path_;
  Transformation transform_;
  Hsla color_;
};

inline Svg svg(std::string path) {
  return Svg(std::move(path));
}

// A box whose prepaint and paint are the caller's functions.
class Canvas : public Element, public Styled<Canvas> {
 public:
  using Prepaint = std::function<void(const Bounds&, Window&, App&)>;
  using Paint = std::function<void(const Bounds&, Window&, App&)>;
  Canvas(Prepaint prepaint, Paint paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}
  LayoutId request_layout(Window& window, App& app) override { return window.request_layout(style_, {}); }
  void prepaint(const Bounds& b, Window& w, App& a) override {
    if (prepaint_) prepaint_(b, w, a);
  }
  void paint(const Bounds& b, Window& w, App& a) override {
    if (paint_) paint_(b, w, a);
  }

 private:
  Prepaint prepaint_;
  Paint paint_;
};

inline Canvas canvas(Canvas::Prepaint prepaint, Canvas::Paint paint) {
  return Canvas(std::move(prepaint), std::move(paint));
}

// A view (an entity with a render method) as a child; the window redraws when the entity notifies.
template <class V>
class View : public Element {
 public:
  explicit View(Entity<V> e) : entity_(std::move(e)), id_("view", entity_.id()) {}
  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(Window& window, App& app) override {
    entity_.read(app);
    inner_ = entity_.update(app, [&](V& v, Context<V>& cx) { return into_any(v.render(window, cx)); });
    return inner_.request_layout(window, app);
  }
  void prepaint(const Bounds&, Window& window, App& app) override { inner_.prepaint(window, app); }
  void paint(const Bounds&, Window& window, App& app) override { inner_.paint(window, app); }
  void cull(const Bounds&, Window& window, App& app) override { inner_.cull(window, app); }

 private:
  Entity<V> entity_;
  ElementId id_;
  AnyElement inner_;
};

template <class V>
View<V> view(Entity<V> e) {
  return View<V>(std::move(e));
}

}  // namespace gui
