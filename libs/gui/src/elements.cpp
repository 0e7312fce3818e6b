/*
 * Lays out, hit tests and draws the boxes, texts, images and vector drawings of a frame. A box
 * settles its pressed and drag styles before layout, inserts its hitbox and fixes its scroll
 * offset in prepaint, and in paint registers its listeners against that hitbox and draws itself,
 * then its children. What has to outlast the frame, such as a press or a scroll offset, is kept in
 * the window under the element's id or in a handle the caller holds. Boxes also report which areas
 * they cover opaquely, so that what lies beneath need not be filled there. Texts keep their shaped
 * results between measuring and painting.
 */
#include "gui/elements.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace gui {

AnyElement Div::text_child(std::string s) {
  return AnyElement::make<Text>(std::move(s));
}

namespace {
// Held through a shared pointer: the listener registered by one frame's paint sets it, and the
// next frame's layout reads it.
struct ActiveState {
  bool pressed = false;
};
// The hitbox a drag target or a group had in the last frame: drag styles are applied before this frame's
// hit test.
struct DragTargetState {
  HitboxId hitbox = 0;
};
// The groups enclosing the div being laid out, innermost last, with their last frames' hitboxes. Layout
// runs depth first on the thread that draws, and nests like the tree.
thread_local std::vector<std::pair<const std::string*, HitboxId>> layout_groups;
}  // namespace

// Needs an active drag, as its type is read at once. Styles are written straight into style_, so
// this has to run before the style is handed to the layout engine.
void Div::apply_drag_styles(Window& window) {
  auto& in = *interactive_;
  const std::type_index type = window.active_drag()->type;
  for (const auto& g : in.group_drag_over) {
    if (g.type != type) continue;
    // Searched from the innermost group outwards, and the first one with the name decides. When
    // that one is not under the drag, an outer group of the same name is not asked.
    for (auto it = layout_groups.rbegin(); it != layout_groups.rend(); ++it)
      if (*it->first == g.group) {
        if (window.drag_over_last_hitbox(type, it->second)) g.apply(style_);
        break;
      }
  }
  // The div's own styles come after its group's, as hover does.
  if (!id_ || std::none_of(in.drag_over.begin(), in.drag_over.end(),
                           [&](const Interactivity::DragStyle& d) { return d.type == type; }))
    return;
  // The hitbox is 0 until the div has been prepainted once, and 0 never counts as hovered, so a
  // div gets no drag style of its own in its first frame.
  const HitboxId last =
      window.element_state<DragTargetState>("drag-target", [] { return DragTargetState{}; }).hitbox;
  if (!window.drag_over_last_hitbox(type, last)) return;
  for (const auto& d : in.drag_over)
    if (d.type == type) d.apply(style_);
}

// Pressed and drag styles come first because they may change sizes or the text style that the
// children inherit. The group is pushed after the div's own drag styles are applied, so a div that
// names its own group there is matched against an enclosing one.
LayoutId Div::request_layout(Window& window, App& app) {
  if (interactive_ && interactive_->active && id_) {
    if (window
            .element_state<std::shared_ptr<ActiveState>>("active",
                                                         [] { return std::make_shared<ActiveState>(); })
            ->pressed) {
      interactive_->active(style_);
      // Remembered for paint, which applies the active style again on top of the hover styles.
      interactive_->pressed = true;
    }
  }
  if (interactive_ && window.active_drag()) apply_drag_styles(window);
  if (interactive_ && interactive_->focus) window.note_focus_tracked(interactive_->focus->id());
  // The list only asks for each next child while it lays out the one before: the first is asked for here,
  // while the text style is set up.
  if (!children_.empty()) detail::prefetch_element(children_[0].get());
  // Kept in a member so that prepaint and paint push the text style exactly when layout did. It is
  // worked out after the active and drag styles, which may add text settings.
  pushed_text_ = !style_.text.empty();
  if (pushed_text_) window.push_text_style(style_.text);
  // The children's ids go on one stack shared by the whole tree: nested divs push above and pop back.
  static thread_local std::vector<LayoutId> stack;
  // With 5 ids already there from enclosing divs, start is 5; three children bring the stack to 8,
  // the span covers entries 5 to 7, and the resize takes it back to 5. The start is kept as an
  // index because nested pushes may move the storage.
  const size_t start = stack.size();
  // Only a drag's styles look the groups up.
  const bool grouped = interactive_ && interactive_->group && id_ && window.active_drag();
  // The entry points at the name inside this div's interactivity, so it must be popped before the
  // div can go away. The hitbox is last frame's, since this frame's is inserted only in prepaint.
  if (grouped)
    layout_groups.emplace_back(
        &*interactive_->group,
        window.element_state<DragTargetState>("drag-target", [] { return DragTargetState{}; }).hitbox);
  if (style_.display != Display::None)
    children_.each([&](AnyElement& c) { stack.push_back(c.request_layout(window, app)); });
  if (grouped) layout_groups.pop_back();
  if (pushed_text_) window.pop_text_style();
  // A div that is not displayed still gets a node, without children. Its children stay unlaid,
  // which is why cull, prepaint and paint all return early for it.
  layout_ =
      window.request_layout(style_, std::span<const LayoutId>(stack.data() + start, stack.size() - start));
  stack.resize(start);
  return layout_;
}

// Gives how far the children are shifted, and stores the range for the wheel listener. It needs
// the computed layout. Content 500 high in a box 200 high gives a maximum of 300, so an offset of
// 350 left from longer content is brought back to 300. Without an id or a tracked handle there is
// nowhere to keep an offset, and the div stays at zero.
Point Div::scroll_offset(const Bounds& bounds, Window& window) {
  const bool sx = style_.overflow_x == Overflow::Scroll, sy = style_.overflow_y == Overflow::Scroll;
  if (interactive_) interactive_->scroll_state = nullptr;
  ScrollHandleState* tracked = interactive_ ? interactive_->scroll_handle.get() : nullptr;
  if ((sx || sy) && (id_ || tracked)) {
    auto& st =
        tracked ? tracked->scroll : window.element_state<ScrollState>("scroll", [] { return ScrollState{}; });
    const Size content = window.layout_engine().content_size(layout_);
    const float max_x = std::max(0.f, content.width - bounds.size.width);
    const float max_y = std::max(0.f, content.height - bounds.size.height);
    st.max = {sx ? max_x : 0, sy ? max_y : 0};
    // Comes after the range is stored and before the clamp, so that an offset set here is brought
    // into range as well.
    if (tracked && tracked->reveal) reveal_tracked(bounds, window, *tracked);
    st.offset.x = sx ? std::clamp(st.offset.x, 0.f, max_x) : 0;
    st.offset.y = sy ? std::clamp(st.offset.y, 0.f, max_y) : 0;
    // Goes through interactivity() because a div with just an id and a scrolling overflow may have
    // no interactivity yet.
    interactivity().scroll_state = &st;
    return st.offset;
  }
  return {};
}

// Passes the cull on to the children at the positions prepaint would have given them. The scroll
// offset is still worked out, so its range follows the content while the div is out of sight.
void Div::cull(const Bounds& bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  const Point scroll = scroll_offset(bounds, window);
  // No wheel listener is registered for a culled div, so the pointer is not kept.
  if (interactive_) interactive_->scroll_state = nullptr;
  window.with_element_offset(bounds.origin - scroll, [&] {
    for (auto& c : children_)
      c.cull(window, app);
  });
}

void Div::prepaint(const Bounds& bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  if (!style_.box_shadows.empty()) window.prefetch_shadows(bounds, style_.corner_radii, style_.box_shadows);
  const Point scroll = scroll_offset(bounds, window);
  if (interactive_) {
    // A scrolling div has its interactivity by now.
    auto& in = *interactive_;
    // Inserted outside the clip set further down: that clip limits the children's hitboxes, while
    // this one is limited by the enclosing boxes alone.
    in.hitbox = window.insert_hitbox(bounds, in.occlude);
    // Asked for before this div pushes its own group below, so a div is not yet inside the group
    // it names itself.
    in.group_hitbox = in.group_hover ? window.group_hitbox(in.group_hover->first) : 0;
    // Kept for the next frame's drag styles, which are applied before its layout.
    if (id_ && (!in.drag_over.empty() || in.group))
      window.element_state<DragTargetState>("drag-target", [] { return DragTargetState{}; }).hitbox =
          in.hitbox;
  }
  const bool grouped = interactive_ && interactive_->group;
  if (grouped) window.push_group(*interactive_->group, interactive_->hitbox);
  if (pushed_text_) window.push_text_style(style_.text);
  auto children = [&] {
    // Children lie relative to the box and move against the scroll: a box at y 100 scrolled by 30
    // places them from y 70.
    window.with_element_offset(bounds.origin - scroll, [&] {
      // Children wholly outside the clip are culled: nothing of them is hit tested, shaped or drawn.
      const Bounds visible = window.hit_mask();
      for (auto& c : children_)
        c.prepaint_or_cull(visible, window, app);
    });
  };
  // What the div clips cannot be hovered either.
  if (style_.overflow_x != Overflow::Visible || style_.overflow_y != Overflow::Visible) {
    // On an axis that does not clip, the box is stretched by 1e5 beyond both edges: the origin
    // moves back by that much and the size grows by twice as much.
    Bounds clip = bounds;
    if (style_.overflow_x == Overflow::Visible) {
      clip.origin.x -= 1e5f;
      clip.size.width += 2e5f;
    }
    if (style_.overflow_y == Overflow::Visible) {
      clip.origin.y -= 1e5f;
      clip.size.height += 2e5f;
    }
    window.with_hit_mask(clip, children);
  } else {
    children();
  }
  if (pushed_text_) window.pop_text_style();
  if (grouped) window.pop_group(*interactive_->group);
}

// The listener is given every mouse event in both phases, hovered or not; the wrappers below do
// the filtering. Listeners add up, and are registered with the window only when the div is
// painted.
Div&& Div::on_mouse_event_raw(RawMouseListener fn) {
  interactivity().mouse.push_back(std::move(fn));
  return std::move(*this);
}

// Heard in the bubble phase and only over the div. The hitbox is passed in at dispatch, as it is
// not known while the div is being built.
Div&& Div::on_mouse_down(MouseButton button, MouseDownHandler fn) {
  return on_mouse_event_raw([button, fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase,
                                                         HitboxId hb, const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<MouseDownEvent>(&in);
    if (e && phase == DispatchPhase::Bubble && e->button == button && w.is_hovered(hb)) fn(*e, w, app);
  });
}

Div&& Div::on_mouse_up(MouseButton button, MouseUpHandler fn) {
  return on_mouse_event_raw([button, fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase,
                                                         HitboxId hb, const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<MouseUpEvent>(&in);
    if (e && phase == DispatchPhase::Bubble && e->button == button && w.is_hovered(hb)) fn(*e, w, app);
  });
}

Div&& Div::on_mouse_move(MouseMoveHandler fn) {
  return on_mouse_event_raw([fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase, HitboxId hb,
                                                 const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<MouseMoveEvent>(&in);
    if (e && phase == DispatchPhase::Bubble && w.is_hovered(hb)) fn(*e, w, app);
  });
}

Div&& Div::on_scroll_wheel(ScrollHandler fn) {
  return on_mouse_event_raw([fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase, HitboxId hb,
                                                 const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<ScrollWheelEvent>(&in);
    if (e && phase == DispatchPhase::Bubble && w.is_hovered(hb)) fn(*e, w, app);
  });
}

// Listens in the capture phase, so that a handler that stops the event while it bubbles cannot
// keep this one from hearing of a press elsewhere. A menu can close this way whatever was pressed.
Div&& Div::on_mouse_down_out(MouseDownHandler fn) {
  return on_mouse_event_raw([fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase, HitboxId hb,
                                                 const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<MouseDownEvent>(&in);
    if (e && phase == DispatchPhase::Capture && !w.is_hovered(hb)) fn(*e, w, app);
  });
}

// The same for releases, limited to one button.
Div&& Div::on_mouse_up_out(MouseButton button, MouseUpHandler fn) {
  return on_mouse_event_raw([button, fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase,
                                                         HitboxId hb, const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<MouseUpEvent>(&in);
    if (e && phase == DispatchPhase::Capture && e->button == button && !w.is_hovered(hb)) fn(*e, w, app);
  });
}

Div&& Div::on_hover(std::function<void(bool, Window&, App&)> fn) {
  interactivity().on_hover = std::move(fn);
  return std::move(*this);
}

Div&& Div::active(std::function<void(Style&)> f) {
  interactivity().active = std::move(f);
  return std::move(*this);
}

// Hears a press over the div ahead of the bubble handlers, its children's included, and for any
// button.
Div&& Div::capture_any_mouse_down(MouseDownHandler fn) {
  return on_mouse_event_raw([fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase, HitboxId hb,
                                                 const Bounds&, Window& w, App& app) {
    const auto* e = std::get_if<MouseDownEvent>(&in);
    if (e && phase == DispatchPhase::Capture && w.is_hovered(hb)) fn(*e, w, app);
  });
}

// Click handlers add up and run in the order they were added, whereas hover, active, tooltip and
// the like keep only the last one set.
Div&& Div::on_click(ClickHandler fn) {
  interactivity().clicks.push_back(std::move(fn));
  return std::move(*this);
}

Div&& Div::occlude() {
  interactivity().occlude = true;
  return std::move(*this);
}

Div&& Div::cursor(CursorStyle c) {
  interactivity().cursor = c;
  return std::move(*this);
}

Div&& Div::hover(std::function<void(Style&)> f) {
  interactivity().hover = std::move(f);
  return std::move(*this);
}

Div&& Div::group(std::string name) {
  interactivity().group = std::move(name);
  return std::move(*this);
}

Div&& Div::group_hover(std::string group, std::function<void(Style&)> f) {
  interactivity().group_hover = std::make_pair(std::move(group), std::move(f));
  return std::move(*this);
}

Div&& Div::tooltip(std::function<AnyElement(Window&, App&)> build) {
  interactivity().tooltip = std::move(build);
  return std::move(*this);
}

// Put behind a shared pointer so that the listener made at each paint copies a pointer and not the
// function. A null pointer stands for a div that cannot be dragged.
Div&& Div::on_drag_erased(std::function<ActiveDrag(Window&, App&)> begin) {
  interactivity().drag = std::make_shared<const std::function<ActiveDrag(Window&, App&)>>(std::move(begin));
  return std::move(*this);
}

Div&& Div::key_context(KeyContext c) {
  interactivity().key_context = std::move(c);
  return std::move(*this);
}

Div&& Div::track_focus(FocusHandle h) {
  interactivity().focus = std::move(h);
  return std::move(*this);
}

Div&& Div::on_key_down(std::function<void(const KeyDownEvent&, Window&, App&)> fn) {
  interactivity().keys.push_back(
      [fn = std::move(fn)](const KeyDownEvent& e, DispatchPhase phase, Window& w, App& app) {
        if (phase == DispatchPhase::Bubble) fn(e, w, app);
      });
  return std::move(*this);
}

namespace {
// One press of the left button. The click part is set only when there are click handlers and the
// drag part only when the div can be dragged; a release clears both, and so does the start of a
// drag.
struct PressState {
  std::optional<MouseDownEvent> click;
  std::optional<Point> drag_from;
  Point origin;       // the div's, where it was last drawn
  Point grab_offset;  // the press less the div's origin
};
}  // namespace

// Registers this frame's listeners with the window, so the hitbox from prepaint must be set. The
// closures take copies or shared pointers and never the div itself, since events arrive after the
// frame's elements may be gone. Features that have to remember something between frames need an
// id.
void Div::paint_listeners(const Bounds& bounds, Window& window, App&) {
  if (!interactive_) return;
  const HitboxId hb = interactive_->hitbox;
  auto& in = *interactive_;
  for (auto& l : in.mouse)
    window.on_mouse_event([l, hb, bounds](const PlatformInput& e, DispatchPhase p, Window& w, App& a) {
      l(e, p, hb, bounds, w, a);
    });
  if (in.cursor) window.set_cursor_style(*in.cursor, hb);
  for (const std::type_index& t : in.drop_types)
    window.register_drop_target(t, hb);
  if (in.on_hover && id_) {
    // The same tracker serves frame after frame, while its hitbox and handler are renewed because
    // both belong to a single frame.
    auto& tracker = window.element_state<std::shared_ptr<Window::HoverTracker>>(
        "hover", [] { return std::make_shared<Window::HoverTracker>(); });
    tracker->hitbox = hb;
    tracker->fn = in.on_hover;
    window.track_hover(tracker);
  }
  if (in.active && id_) {
    auto st = window.element_state<std::shared_ptr<ActiveState>>(
        "active", [] { return std::make_shared<ActiveState>(); });
    window.on_mouse_event([st, hb](const PlatformInput& e, DispatchPhase p, Window& w, App&) {
      if (const auto* d = std::get_if<MouseDownEvent>(&e)) {
        if (p == DispatchPhase::Bubble && d->button == MouseButton::Left && w.is_hovered(hb) &&
            !st->pressed) {
          st->pressed = true;
          // The pressed style is applied in request_layout, so another frame has to be laid out
          // before it shows.
          w.request_frame();
        }
      } else if (const auto* u = std::get_if<MouseUpEvent>(&e)) {
        // Wherever the button is released.
        if (p == DispatchPhase::Capture && u->button == MouseButton::Left && st->pressed) {
          st->pressed = false;
          w.request_frame();
        }
      }
    });
  }
  if (in.tooltip && id_) {
    // Read while the div's own id is on the stack, which makes it this div's and not its parent's.
    const uint64_t owner = window.current_global_id();
    auto build = in.tooltip;
    window.on_mouse_event([owner, build, hb](const PlatformInput& e, DispatchPhase p, Window& w, App&) {
      if (p != DispatchPhase::Bubble) return;
      if (const auto* m = std::get_if<MouseMoveEvent>(&e)) {
        // Moving with a button held counts as leaving, so no tooltip appears during a drag or a
        // selection.
        if (w.is_hovered(hb) && !m->pressed_button)
          w.hover_tooltip(owner, build, m->position);
        else
          w.hide_tooltip(owner);
      } else if (std::holds_alternative<MouseDownEvent>(e) || std::holds_alternative<MouseExitEvent>(e) ||
                 std::holds_alternative<ScrollWheelEvent>(e)) {
        w.hide_tooltip(owner);
      }
    });
  }
  if (!in.clicks.empty() || in.drag) {
    // Kept under the div's id when it has one, so that a frame drawn between press and release keeps it.
    std::shared_ptr<PressState> st;
    if (id_)
      st = window.element_state<std::shared_ptr<PressState>>("press",
                                                             [] { return std::make_shared<PressState>(); });
    else
      st = std::make_shared<PressState>();
    auto clicks = in.clicks;
    auto drag = in.drag;
    // Presses are dispatched against the last frame drawn, this one.
    st->origin = bounds.origin;
    // A press arms the click and the drag, a move far enough turns it into a drag, and a release
    // over the div turns it into a click. Each outcome uses the press up, so one press never gives
    // both.
    window.on_mouse_event([st, hb, clicks, drag](const PlatformInput& e, DispatchPhase p, Window& w, App& a) {
      if (p != DispatchPhase::Bubble) return;
      if (const auto* d = std::get_if<MouseDownEvent>(&e)) {
        if (d->button != MouseButton::Left) return;
        // Cleared before the hover test, so that a press elsewhere also wipes out one whose
        // release was never heard.
        st->click.reset();
        st->drag_from.reset();
        if (!w.is_hovered(hb)) return;
        if (!clicks.empty()) st->click = *d;
        if (drag) {
          st->drag_from = d->position;
          // A press at (110, 60) on a div drawn at (100, 50) gives (10, 10). The preview is drawn
          // at the pointer less this offset, so it stays under the pointer where it was grabbed.
          st->grab_offset = d->position - st->origin;
        }
      } else if (const auto* m = std::get_if<MouseMoveEvent>(&e)) {
        // The distance must exceed 3: a move by (3, 0) does not start a drag, one by (3, 1), about
        // 3.16, does. The button is checked on the move itself, so a release that went unheard
        // does not leave a drag waiting to start.
        if (drag && st->drag_from && m->pressed_button == MouseButton::Left && !w.active_drag() &&
            std::hypot(m->position.x - st->drag_from->x, m->position.y - st->drag_from->y) > 3) {
          const Point from = *st->drag_from;
          st->drag_from.reset();
          st->click.reset();
          // Once: the press is used up before the hook runs.
          ActiveDrag ad = (*drag)(w, a);
          // Set after the hook has run, so the start and the grab offset come from the press
          // whatever the hook put there.
          ad.start = from;
          ad.grab_offset = st->grab_offset;
          w.start_drag(std::move(ad));
        }
      } else if (const auto* u = std::get_if<MouseUpEvent>(&e)) {
        if (u->button != MouseButton::Left) return;
        // Taken out first, so the press is spent even when the release lands outside the div. A
        // release that ends a drag is no click either.
        auto down = std::exchange(st->click, std::nullopt);
        st->drag_from.reset();
        if (down && w.is_hovered(hb) && !w.active_drag()) {
          ClickEvent ce{*down, *u};
          // Stopped before the handlers run, so that one of them may let the click go on.
          w.stop_propagation();
          for (auto& c : clicks)
            c(ce, w, a);
        }
      }
    });
  }
  if (ScrollState* ss = in.scroll_state) {
    const bool sx = style_.overflow_x == Overflow::Scroll, sy = style_.overflow_y == Overflow::Scroll;
    // The listener holds a pointer to the stored scroll state, not a copy, so what the wheel
    // changes here is what the next frame's scroll_offset reads.
    window.on_mouse_event([ss, hb, sx, sy](const PlatformInput& e, DispatchPhase p, Window& w, App&) {
      const auto* s = std::get_if<ScrollWheelEvent>(&e);
      if (!s || p != DispatchPhase::Bubble || !w.is_hovered(hb)) return;
      Point off = ss->offset;
      // The delta is subtracted: from offset 0 with a maximum of 300, a delta of -40 scrolls to
      // 40, while +40 stays at 0 and leaves the event to others.
      if (sx) off.x = std::clamp(off.x - s->delta.x, 0.f, ss->max.x);
      if (sy) off.y = std::clamp(off.y - s->delta.y, 0.f, ss->max.y);
      // At the end of its range the wheel passes on to an enclosing scroller.
      if (off == ss->offset) return;
      ss->offset = off;
      w.request_frame();
      w.stop_propagation();
    });
  }
}

namespace {
void unrounded_parts(const Bounds& b, const Corners<float>& r, std::vector<Bounds>& out);
}  // namespace

// Hover styles are laid over style_ for the length of this call and taken off at the end. They
// come after layout and so cannot move the box or its children. The dispatch node stays open while
// the children paint, so that theirs nest within it.
void Div::paint(const Bounds& bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  std::optional<Style> saved;
  if (interactive_) {
    auto& in = *interactive_;
    const bool hovered = in.hover && window.is_hovered(in.hitbox);
    const bool group_hovered = in.group_hover && window.is_hovered(in.group_hitbox);
    if (hovered || group_hovered) {
      // The style is copied only when a hover applies, which spares the other divs the cost. The
      // group's style goes first so that the div's own can override it.
      saved = style_;
      if (group_hovered) in.group_hover->second(style_);
      if (hovered) in.hover(style_);
      // Pressed beats hovered, as it comes later.
      if (in.pressed) in.active(style_);
    }
  }
  // Worked out once, since the push here and the pop at the end must agree.
  const bool node = interactive_ && (interactive_->key_context || interactive_->focus ||
                                     !interactive_->actions.empty() || !interactive_->keys.empty());
  if (node) {
    window.push_dispatch_node(interactive_->key_context ? &*interactive_->key_context : nullptr,
                              interactive_->focus ? &*interactive_->focus : nullptr);
    for (auto& [t, fn] : interactive_->actions)
      window.on_action(t, fn);
    for (auto& fn : interactive_->keys)
      window.on_key_event(fn);
  }
  paint_listeners(bounds, window, app);
  auto body = [&] {
    if (!style_.box_shadows.empty())
      window.paint_shadows(bounds, style_.corner_radii, style_.box_shadows,
                           [&](std::vector<Bounds>& covered) { opaque_areas(bounds, covered); });
    const bool clips = style_.overflow_x != Overflow::Visible || style_.overflow_y != Overflow::Visible;
    const auto& bw = style_.border_widths;
    // The inside of the borders. A box 10 wide with borders of 6 on each side would come out at
    // -2, so the size stops at 0.
    Bounds inner{{bounds.origin.x + bw.left, bounds.origin.y + bw.top},
                 {std::max(0.f, bounds.size.width - bw.left - bw.right),
                  std::max(0.f, bounds.size.height - bw.top - bw.bottom)}};
    const Quad quad{bounds, style_.corner_radii, style_.background, style_.border_widths,
                    style_.border_color};
    // A window-sized background is most of a frame's pixels, and opaque rows or panels over it repaint
    // most of them: a plain box leaves to its children what they cover.
    if (children_.empty()) {
      window.paint_quad(quad);
    } else {
      window.paint_quad(quad, [&](std::vector<Bounds>& covered) {
        // Entries before this index are not this callback's, and are left as they are.
        const size_t first = covered.size();
        for (const auto& c : children_)
          if (c && !c.culled()) c.get()->opaque_areas(c.bounds(), covered);
        if (!clips) return;
        // Children are painted inside the box's own clip, which leaves out its rounded corners when it
        // clips on both axes.
        const bool rounded = style_.overflow_x != Overflow::Visible &&
                             style_.overflow_y != Overflow::Visible &&
                             !(style_.corner_radii == Corners<float>{});
        if (!rounded) {
          // A child's overflow beyond the clip is not painted, so counting it as covered would
          // leave a gap in the background.
          for (size_t i = first; i < covered.size(); ++i)
            covered[i] = covered[i].intersect(inner);
          return;
        }
        std::vector<Bounds> clip;
        unrounded_parts(inner, style_.corner_radii, clip);
        std::vector<Bounds> children(covered.begin() + static_cast<std::ptrdiff_t>(first), covered.end());
        covered.resize(first);
        // The clip is up to two crossing boxes, so one child may give two entries that overlap.
        for (const Bounds& c : children)
          for (const Bounds& k : clip) {
            const Bounds both = c.intersect(k);
            if (both.size.width > 0 && both.size.height > 0) covered.push_back(both);
          }
      });
    }
    if (pushed_text_) window.push_text_style(style_.text);
    if (clips) {
      // Clip on one axis only: stretch the mask far along the other.
      if (style_.overflow_x == Overflow::Visible) {
        inner.origin.x -= 1e5f;
        inner.size.width += 2e5f;
      }
      if (style_.overflow_y == Overflow::Visible) {
        inner.origin.y -= 1e5f;
        inner.size.height += 2e5f;
      }
      // Rounded corners apply only when both axes clip; with one axis stretched, the corners would
      // lie far from the box.
      Corners<float> r = style_.corner_radii;
      if (style_.overflow_x == Overflow::Visible || style_.overflow_y == Overflow::Visible) r = {};
      // The mask is read inside the call, when it is already narrowed to this box.
      window.with_content_mask(inner, r, [&] { paint_children(window, app, &window.content_mask()); });
    } else {
      paint_children(window, app, nullptr);
    }
    if (pushed_text_) window.pop_text_style();
  };
  window.with_opacity(style_.opacity, body);
  if (node) window.pop_dispatch_node();
  // Opaque-area searches and anything else that reads the style later see it without the hover.
  if (saved) style_ = std::move(*saved);
}

namespace {

// Strict, so boxes that only share an edge do not overlap: for spans 0 to 10 and 10 to 20, the
// smaller right end is 10 and the larger left end is 10.
bool overlap(const Bounds& a, const Bounds& b) {
  return std::min(a.right(), b.right()) > std::max(a.left(), b.left()) &&
         std::min(a.bottom(), b.bottom()) > std::max(a.top(), b.top());
}

Bounds union_of(const Bounds& a, const Bounds& b) {
  const float l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
  return {{l, t}, {std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t}};
}

}  // namespace

// Where a later child's opaque parts lie over an earlier one (a sheet over the page beneath it), the earlier
// one's pixels there are never seen: the window is told while it paints, and its fills, shadows and texts
// leave them alone. Children side by side, as flex lays them out, never overlap and cost one pass.
void Div::paint_children(Window& window, App& app, const Bounds* mask) {
  // A null mask means that the div does not clip, and then every child is painted.
  auto painted = [&](const AnyElement& c) { return !mask || c.bounds().intersects(*mask); };
  auto shown = [&](const AnyElement& c) { return c && !c.culled() && painted(c); };
  bool overlaps = false;
  if (children_.size() > 1 && !window.fills_covered_pixels()) {
    // Each child is tested against the box around all earlier ones, which is quick but may report
    // too much. Children at 0 to 10, 20 to 30 and then 12 to 18 count as overlapping though no two
    // do; the loop below tests real pairs and then adds nothing.
    std::optional<Bounds> before;
    for (const auto& c : children_) {
      if (!shown(c)) continue;
      if (before && overlap(*before, c.bounds())) {
        overlaps = true;
        break;
      }
      before = before ? union_of(*before, c.bounds()) : c.bounds();
    }
  }
  if (!overlaps) {
    // Culled children may get here too; their paint returns at once.
    for (auto& c : children_)
      if (painted(c)) c.paint(window, app);
    return;
  }
  std::vector<Bounds> covered;
  for (size_t i = 0; i < children_.size(); ++i) {
    AnyElement& c = children_[i];
    if (!painted(c)) continue;
    // Occluders are added for one child and dropped after it is painted. Were they kept, the later
    // children would be hidden by their own areas. Those that enclosing divs added before the mark
    // stay in force.
    const size_t mark = window.occluder_mark();
    if (shown(c))
      for (size_t j = i + 1; j < children_.size(); ++j) {
        const AnyElement& later = children_[j];
        if (!shown(later) || !overlap(later.bounds(), c.bounds())) continue;
        covered.clear();
        later.get()->opaque_areas(later.bounds(), covered);
        for (const Bounds& b : covered)
          window.add_occluder(b);
      }
    c.paint(window, app);
    window.drop_occluders(mark);
  }
}

namespace {

// The parts of a box's inside that its clip leaves whole: the corners' squares are left out.
void unrounded_parts(const Bounds& b, const Corners<float>& r, std::vector<Bounds>& out) {
  // Gives up to two boxes that cross. For a box of 100 by 60 with corners of 8 they are 84 by 60,
  // starting 8 in from the left, and 100 by 44, starting 8 down. Each side uses the larger of its
  // two corners, so uneven corners lose a little more than they need to.
  const float left = std::max(r.top_left, r.bottom_left), right = std::max(r.top_right, r.bottom_right);
  const float top = std::max(r.top_left, r.top_right), bottom = std::max(r.bottom_left, r.bottom_right);
  const float w = b.size.width, h = b.size.height;
  // When the corners take up the whole width or height, that box is left out instead of getting a
  // negative size. Without rounded corners this first box is everything and the second is not
  // needed.
  if (left + right < w) out.push_back({{b.origin.x + left, b.origin.y}, {w - left - right, h}});
  if ((left > 0 || right > 0 || top > 0 || bottom > 0) && top + bottom < h)
    out.push_back({{b.origin.x, b.origin.y + top}, {w, h - top - bottom}});
}

// How many boxes without an opaque fill a search for covering children goes down through: pages wrap their
// cards in a few columns and rows, and a deeper search costs more than what it could leave unfilled.
constexpr int kTransparentDepth = 8;
// How deep the search is at the moment on this thread. It is raised and lowered around the
// recursion in opaque_areas, so it is back at 0 when the outermost call returns.
thread_local int transparent_depth = 0;

}  // namespace

// Appends boxes that are certain to be painted opaque and leaves the caller's entries alone.
// Reporting too little costs some needless filling; reporting too much would leave pixels
// unpainted, so every doubtful case returns nothing.
void Div::opaque_areas(const Bounds& bounds, std::vector<Bounds>& out) const {
  // Hover styles are applied at paint and may change the background; a layer's opacity lets what lies
  // beneath show.
  if (style_.display == Display::None || style_.opacity < 1 ||
      (interactive_ && (interactive_->hover || interactive_->group_hover)))
    return;
  const Fill& f = style_.background;
  // Only a solid colour without transparency is taken as covering; other fills fall through to
  // what the children cover.
  if (f.kind == Fill::Kind::Solid && f.color.a >= 1) {
    unrounded_parts(bounds, style_.corner_radii, out);
    return;
  }
  // Otherwise its children, painted over it, cover what they cover (a card inside the columns that centre
  // it), within its clip where it clips.
  if (children_.empty() || transparent_depth >= kTransparentDepth) return;
  ++transparent_depth;
  // Marks where the children's entries start, so that the clip below cuts those and not the
  // caller's.
  const size_t first = out.size();
  for (const auto& c : children_)
    if (c && !c.culled()) c.get()->opaque_areas(c.bounds(), out);
  --transparent_depth;
  if (out.size() == first) return;
  if (style_.overflow_x == Overflow::Visible && style_.overflow_y == Overflow::Visible) return;
  const auto& bw = style_.border_widths;
  Bounds inner{{bounds.origin.x + bw.left, bounds.origin.y + bw.top},
               {std::max(0.f, bounds.size.width - bw.left - bw.right),
                std::max(0.f, bounds.size.height - bw.top - bw.bottom)}};
  // As paint clips: on one axis only, the mask stretched far along the other; rounded only on both.
  Corners<float> radii = style_.corner_radii;
  if (style_.overflow_x == Overflow::Visible) {
    inner.origin.x -= 1e5f;
    inner.size.width += 2e5f;
    radii = {};
  }
  if (style_.overflow_y == Overflow::Visible) {
    inner.origin.y -= 1e5f;
    inner.size.height += 2e5f;
    radii = {};
  }
  std::vector<Bounds> clip;
  unrounded_parts(inner, radii, clip);
  // The children's boxes are moved aside and put back as their overlaps with the clip, with the
  // empty ones dropped.
  std::vector<Bounds> children(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  out.resize(first);
  for (const Bounds& c : children)
    for (const Bounds& k : clip) {
      const Bounds both = c.intersect(k);
      if (both.size.width > 0 && both.size.height > 0) out.push_back(both);
    }
}

// Hashes are taken before the moves, which leave the arguments without their contents. A content
// shared between frames is therefore hashed just once.
std::shared_ptr<const TextContent> TextContent::make(std::string text, std::vector<TextRun> runs) {
  auto c = std::make_shared<TextContent>();
  c->text_hash = TextSystem::hash_text(text);
  c->runs_hash = TextSystem::hash_runs(runs);
  c->text = std::move(text);
  c->runs = std::move(runs);
  return c;
}

// Without a width the text is shaped unbounded: no wrapping, truncation or alignment.
ShapeOptions Text::Shared::options_for(std::optional<float> width) const {
  ShapeOptions o;
  o.font_size = style.font_size;
  o.line_height = style.line_height;
  const bool wraps = style.white_space == WhiteSpace::Normal;
  if (wraps && width) o.wrap_width = *width;
  if (style.truncate && width) {
    o.truncate = true;
    o.truncate_width = *width;
    // Truncation replaces the wrap width, so the two limits never apply together.
    o.wrap_width.reset();
  }
  if (wraps && style.line_clamp) o.line_clamp = style.line_clamp;
  if (width && style.text_align != TextAlign::Left) {
    o.align = style.text_align;
    o.align_width = *width;
  }
  return o;
}

// Keeps two results: the unbounded one, and one for the last width that needed its own. The
// reference returned is to the member itself, so a later call with another width changes what it
// refers to.
const std::shared_ptr<const ShapedText>& Text::Shared::shape(std::optional<float> width) const {
  auto& ts = window->text_system();
  if (!natural) natural = ts.shape(view(), text_hash, runs(), options_for(std::nullopt));
  // A single row 80 wide fits a width of 100 and is returned as it is. Aligned text is shaped for
  // the width even when it fits, because its rows shift with the width.
  const bool aligned = style.text_align != TextAlign::Left;
  if (!width || (!aligned && natural->width() <= *width + 0.01f && natural->rows().size() == 1))
    return natural;
  if (wrapped && wrapped_width == *width) return wrapped;
  // Wrapping at the measured width must reproduce the measured rows: give it a hair of slack. Rows are
  // aligned across the width itself.
  ShapeOptions options = options_for(*width + 0.01f);
  if (options.align_width) options.align_width = *width;
  wrapped = ts.shape(view(), text_hash, runs(), options);
  wrapped_width = *width;
  return wrapped;
}

// Covers everything that options_for and the shaping read except the width, so that texts with
// equal keys measure alike.
uint64_t Text::Shared::content_key() const {
  uint64_t h = text_hash;
  auto add = [&h](uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
  };
  if (content && !content->runs.empty())
    add(content->runs_hash);
  else
    add(many.empty() ? single->hash : TextSystem::hash_runs(many));
  add(TextSystem::hash_float(style.font_size));
  add(TextSystem::hash_float(style.line_height));
  // Packs the small settings into one word: white space from bit 0, truncation at bit 8, the line
  // clamp from bit 16 and alignment from bit 48. No clamp and a clamp of 0 give the same key.
  add(static_cast<uint64_t>(style.white_space) | static_cast<uint64_t>(style.truncate) << 8 |
      static_cast<uint64_t>(style.line_clamp.value_or(0)) << 16 |
      static_cast<uint64_t>(style.text_align) << 48);
  // Zero is never returned.
  return h ? h : 1;
}

// The inherited style is copied, because the measure runs later, when the window's text style is
// no longer this text's.
LayoutId Text::request_layout(Window& window, App&) {
  shared_.text_hash = shared_.content ? shared_.content->text_hash : TextSystem::hash_text(shared_.text);
  const TextStyle& inherited = window.text_style();
  shared_.style = {inherited.font_size, inherited.line_height_points(), inherited.white_space,
                   inherited.truncate,  inherited.line_clamp,           inherited.text_align};
  shared_.window = &window;
  // With no runs of its own the text takes the window's current one, which shape and content_key
  // then depend on.
  if (shared_.own_runs().empty()) shared_.single = &window.style_run();
  // Texts share one default style, so its key is computed a single time.
  static const Style style;
  static const uint64_t style_key = LayoutEngine::style_key(style);
  // The measure holds a plain pointer into this element, which must stay where it is until the
  // layout has been computed.
  const Shared* shared = &shared_;
  return window.request_measured_layout(
      style,
      [shared](KnownSize known, AvailableSize avail) -> Size {
        // A known width wins, then a definite available one; minimum content wraps as tightly as
        // it can at 0, and maximum content leaves the width unset and gets the unbounded shape.
        std::optional<float> width = known.width;
        if (!width) {
          if (avail.width.is_definite())
            width = avail.width.value;
          else if (avail.width.kind == AvailableSpace::Kind::MinContent)
            width = 0.f;
        }
        if (avail.width.kind == AvailableSpace::Kind::MinContent && shared->style.truncate) {
          // A truncating text can shrink to its ellipsis.
          const auto& shaped = shared->shape(0.f);
          return {known.width.value_or(shaped->width()), known.height.value_or(shaped->height())};
        }
        const auto& shaped = shared->shape(width);
        return {known.width.value_or(shaped->width()), known.height.value_or(shaped->height())};
      },
      shared_.content_key(), style_key);
}

void Text::prepaint(const Bounds& bounds, Window&, App&) {
  // Often the width that was measured last, in which case the stored shape is returned without
  // shaping again.
  shaped_ = &shared_.shape(bounds.size.width);
  if (handle_) {
    handle_->state_->bounds = bounds;
    // The handle shares ownership of the shape, so it can answer after this element is gone.
    handle_->state_->shaped = *shaped_;
  }
}

std::vector<TextLayoutHandle> TextLayoutHandle::make_many(size_t n) {
  std::vector<TextLayoutHandle> handles;
  if (n == 0) return handles;
  // One block holds every state; each handle shares its ownership and points at its own entry.
  const auto block = std::make_shared<State[]>(n);
  handles.reserve(n);
  for (size_t i = 0; i < n; ++i)
    handles.push_back(TextLayoutHandle(std::shared_ptr<State>(block, &block[i])));
  return handles;
}

// Empty until a text with this handle has been prepainted; afterwards it holds the bounds of the
// latest prepaint.
std::optional<Bounds> TextLayoutHandle::bounds() const {
  if (!state_->shaped) return std::nullopt;
  return state_->bounds;
}

std::optional<size_t> TextLayoutHandle::closest_index_for_point(Point p) const {
  if (!state_->shaped) return std::nullopt;
  // Points come in window coordinates and the shape counts from its own origin, so the text's
  // origin is taken off first; position_for_index adds it back.
  return state_->shaped->closest_index_for_position(p - state_->bounds.origin);
}

std::optional<size_t> TextLayoutHandle::index_for_point(Point p) const {
  if (!state_->shaped) return std::nullopt;
  return state_->shaped->index_for_position(p - state_->bounds.origin);
}

std::optional<Point> TextLayoutHandle::position_for_index(size_t byte) const {
  if (!state_->shaped) return std::nullopt;
  return state_->shaped->position_for_index(byte) + state_->bounds.origin;
}

namespace {
struct InteractiveTextState {
  std::optional<size_t> pressed;  // the range the left button went down in
  std::optional<size_t> hovered;  // the byte offset last told
};
}  // namespace

void InteractiveText::prepaint(const Bounds& bounds, Window& window, App& app) {
  text_.prepaint(bounds, window, app);
  hitbox_ = window.insert_hitbox(bounds);
}

// The text is painted first, then one listener handles both hover and clicks on ranges. Its state
// is kept by id in the window, so that a frame drawn between press and release does not lose the
// press.
void InteractiveText::paint(const Bounds& bounds, Window& window, App& app) {
  text_.paint(bounds, window, app);
  auto st = window.element_state<std::shared_ptr<InteractiveTextState>>(
      "interactive-text", [] { return std::make_shared<InteractiveTextState>(); });
  const HitboxId hb = hitbox_;
  const Point origin = bounds.origin;
  auto layout = text_.shaped_ptr();
  // An element is painted once per frame: the listener takes the ranges and handlers instead of copies.
  window.on_mouse_event(
      [st, hb, origin, layout = std::move(layout), ranges = std::move(ranges_), click = std::move(click_),
       hover = std::move(hover_)](const PlatformInput& e, DispatchPhase phase, Window& w, App& a) {
        if (phase != DispatchPhase::Bubble || !layout) return;
        auto index_at = [&](Point p) -> std::optional<size_t> {
          // Without this test a text covered by something else would still answer for points
          // within it.
          if (!w.is_hovered(hb)) return std::nullopt;
          return layout->index_for_position(p - origin);
        };
        // Where ranges overlap, the first in the list wins.
        auto range_at = [&](Point p) -> std::optional<size_t> {
          if (auto i = index_at(p); i && ranges)
            for (size_t r = 0; r < ranges->size(); ++r)
              if ((*ranges)[r].contains(*i)) return r;
          return std::nullopt;
        };
        if (const auto* m = std::get_if<MouseMoveEvent>(&e)) {
          const auto i = index_at(m->position);
          // Told only when the offset changes: moves over bytes 4, 4 and 5 give two calls. Leaving
          // the text gives one call with no offset.
          if (hover && i != st->hovered) {
            st->hovered = i;
            hover(i, w, a);
          }
        } else if (std::holds_alternative<MouseExitEvent>(e)) {
          if (hover && st->hovered) {
            st->hovered.reset();
            hover(std::nullopt, w, a);
          }
        } else if (const auto* d = std::get_if<MouseDownEvent>(&e)) {
          // A press outside every range stores nothing, which also clears an earlier press.
          if (d->button == MouseButton::Left) st->pressed = click ? range_at(d->position) : std::nullopt;
        } else if (const auto* u = std::get_if<MouseUpEvent>(&e)) {
          if (u->button != MouseButton::Left) return;
          const auto down = std::exchange(st->pressed, std::nullopt);
          // The release must fall in the range that was pressed, though not on the same character;
          // pressing one link and releasing on another does nothing.
          if (down && click && range_at(u->position) == down) {
            click(*down, w, a);
            w.stop_propagation();
          }
        }
      });
}

void Text::paint(const Bounds& bounds, Window& window, App&) {
  if (shaped_ && *shaped_) window.paint_text(**shaped_, bounds.origin);
}

LayoutId Img::request_layout(Window& window, App&) {
  // The measure runs only during the frame, while the element (and so the image it holds) lives; a plain
  // pointer keeps the measure within the function's own storage instead of a copy of the shared handle.
  const QImage* image = image_.get();
  // The measure reads only the image's pixel size and ratio.
  uint64_t key = 0x696d67ULL;
  if (image && !image->isNull())
    key = static_cast<uint64_t>(image->width()) << 40 ^ static_cast<uint64_t>(image->height()) << 16 ^
          static_cast<uint64_t>(image->devicePixelRatio() * 64);
  return window.request_measured_layout(
      style_,
      [image](KnownSize known, AvailableSize) -> Size {
        if (!image || image->isNull()) return {known.width.value_or(0), known.height.value_or(0)};
        const float dpr = static_cast<float>(image->devicePixelRatio());
        const float iw = static_cast<float>(image->width()) / dpr,
                    ih = static_cast<float>(image->height()) / dpr;
        // One known side sets the other by the image's proportions. That same image measures 100
        // by 50, so a known width of 60 gives a height of 30. A side of zero gives 0 instead of a
        // division by zero.
        if (known.width && !known.height) return {*known.width, iw > 0 ? *known.width * ih / iw : 0};
        if (known.height && !known.width) return {ih > 0 ? *known.height * iw / ih : 0, *known.height};
        return {known.width.value_or(iw), known.height.value_or(ih)};
      },
      key);
}

void Img::paint(const Bounds& bounds, Window& window, App&) {
  auto body = [&] {
    if (image_) window.paint_image(bounds, *image_, style_.corner_radii, fit_);
  };
  window.with_opacity(style_.opacity, body);
}

LayoutId Svg::request_layout(Window& window, App&) {
  // Settled during layout, while the inherited text style is in place, and kept for prepaint and
  // paint.
  color_ = style_.text.color.value_or(window.text_style().color);
  return window.request_layout(style_, {});
}

void Svg::prepaint(const Bounds& bounds, Window& window, App&) {
  // Asks ahead for the drawing with the same bounds, path and colour that paint uses. Opacity is
  // folded into the colour here instead of being applied as a layer, so both places have to work
  // it out alike.
  window.prefetch_svg(bounds, path_, color_.multiply_alpha(std::clamp(style_.opacity, 0.f, 1.f)));
}

void Svg::paint(const Bounds& bounds, Window& window, App&) {
  window.paint_svg(bounds, path_, color_.multiply_alpha(std::clamp(style_.opacity, 0.f, 1.f)), transform_);
}

}  // namespace gui
