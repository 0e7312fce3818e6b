// Input dispatch of a window: hit testing, pointer listeners, the focus path, keystrokes and actions,
// drags, cursors and deferred layers.
#include <algorithm>
#include <cmath>

#include "gui/window.hpp"

namespace gui {

void FocusHandle::focus(Window& window) const {
  window.focus(*this);
}
bool FocusHandle::is_focused(const Window& window) const {
  // A handle with an empty id_ is never focused, not even while the window has no focus.
  return id_ && window.focused() == id();
}
// True for the focused element itself as well as for its ancestors, since the focus path ends with
// the focused id.
bool FocusHandle::contains_focused(const Window& window) const {
  if (!id_) return false;
  const auto path = window.focus_path();
  return std::find(path.begin(), path.end(), id()) != path.end();
}

HitboxId Window::insert_hitbox(const Bounds& bounds, bool occlude) {
  const HitboxId id = next_hitbox_++;
  // The box is clipped to the current hit mask, so the part cut away by a clipping ancestor does
  // not react to the pointer. It joins the frame being built, not the one on screen.
  next_->hitboxes.push_back({id, bounds.intersect(hit_mask_), occlude});
  return id;
}

// Walks the boxes from last inserted to first, so the result lists the topmost box first. With A,
// B (occluding) and C inserted in that order under the point, the result is C, B: the occluding
// box itself is included, and A is not.
std::vector<HitboxId> Window::hit_test(const FrameData& f, Point p) const {
  std::vector<HitboxId> out;
  for (auto it = f.hitboxes.rbegin(); it != f.hitboxes.rend(); ++it) {
    if (!it->bounds.contains(p)) continue;
    out.push_back(it->id);
    // An occluding box hides everything drawn below it.
    if (it->occludes) break;
  }
  return out;
}

bool Window::is_hovered(HitboxId id) const {
  // While a frame is being built its own hover list answers; between frames it is that of the
  // frame on screen. Id 0 stands for no box and is never hovered.
  const auto& h = in_frame_ ? next_->hovered : rendered_->hovered;
  return id != 0 && std::find(h.begin(), h.end(), id) != h.end();
}

std::optional<Bounds> Window::hitbox_bounds(HitboxId id) const {
  // The frame under construction is asked first, so a box inserted in both frames reports its
  // newer bounds.
  for (const auto* f : {next_.get(), rendered_.get()})
    for (const auto& h : f->hitboxes)
      if (h.id == id) return h.bounds;
  return std::nullopt;
}

HitboxId Window::group_hitbox(const std::string& name) const {
  auto it = groups_.find(name);
  // The innermost open group of that name wins, being the last on its stack; 0 means there is
  // none.
  return it == groups_.end() || it->second.empty() ? 0 : it->second.back();
}

void Window::on_mouse_event(MouseListener fn) {
  next_->mouse.push_back(std::move(fn));
}

// Nodes form a tree stored as a flat list, linked by parent index, with SIZE_MAX marking a root.
// The node stays open on the stack until pop_dispatch_node, and actions and key listeners
// registered meanwhile attach to the innermost open node; with none open they are dropped.
void Window::push_dispatch_node(const KeyContext* context, const FocusHandle* focus) {
  DispatchNode n;
  n.parent = node_stack_.empty() ? SIZE_MAX : node_stack_.back();
  if (context) n.context = *context;
  if (focus) n.focus = focus->id();
  next_->nodes.push_back(std::move(n));
  node_stack_.push_back(next_->nodes.size() - 1);
}

void Window::pop_dispatch_node() {
  if (!node_stack_.empty()) node_stack_.pop_back();
}

void Window::on_action(std::type_index type, ActionListener fn) {
  if (node_stack_.empty()) return;
  next_->nodes[node_stack_.back()].actions.emplace_back(type, std::move(fn));
}

void Window::on_key_event(KeyListener fn) {
  if (node_stack_.empty()) return;
  next_->nodes[node_stack_.back()].keys.push_back(std::move(fn));
}

void Window::set_cursor_style(CursorStyle style, HitboxId over) {
  next_->cursors.push_back({style, over});
}

void Window::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  next_->input_handlers.emplace_back(focus.id(), std::move(handler));
}

std::shared_ptr<InputHandler> Window::input_handler() const {
  if (!focused_) return nullptr;
  // Handlers come from the last finished frame, so an element that has the focus but was not drawn
  // in it receives no text input.
  for (auto& [id, h] : rendered_->input_handlers)
    if (id == focused_) return h;
  return nullptr;
}

void Window::defer_draw(AnyElement element, Point origin, int priority) {
  // The id and text style stacks are saved with the element because it is laid out and painted
  // later, when its ancestors' stacks are gone. SIZE_MAX means that no dispatch parent is known
  // until place_deferred supplies one.
  deferred_.push_back(
      {std::move(element), origin, priority, id_stack_, text_style_stack(), SIZE_MAX, deferred_serial_++});
}

// Ties the layer to the node open at this moment, so that its keys and actions travel through the
// element that asked for it. The serial identifies the layer because sorting by priority changes
// positions in the list.
void Window::place_deferred(size_t serial) {
  if (node_stack_.empty()) return;
  for (auto& d : deferred_)
    if (d.serial == serial) d.dispatch_parent = node_stack_.back();
}

void Window::prepaint_deferred() {
  // Stable: layers of one priority keep the order they were asked for. Layers deferred by a deferred
  // element are appended and drawn after it.
  std::stable_sort(deferred_.begin(), deferred_.end(),
                   [](const DeferredDraw& a, const DeferredDraw& b) { return a.priority < b.priority; });
  // Indexed, with the size read again on each turn, because prepainting a layer may append more
  // layers. The element is moved out for the same reason: the list may relocate its entries while
  // the element is at work.
  for (size_t i = 0; i < deferred_.size(); ++i) {
    auto saved_ids = std::exchange(id_stack_, deferred_[i].id_stack);
    auto saved_text = text_style_stack();
    set_text_style_stack(deferred_[i].text_styles);
    // A mask far larger than any screen, so that a menu or popup is not cut off by the clip of the
    // element that deferred it.
    const Bounds saved_mask = std::exchange(hit_mask_, Bounds{{-1e7f, -1e7f}, {2e7f, 2e7f}});
    AnyElement el = std::move(deferred_[i].element);
    el.layout_as_root({AvailableSpace::definite(viewport_.width), AvailableSpace::definite(viewport_.height)},
                      *this, app_);
    el.prepaint_at(deferred_[i].origin, *this, app_);
    deferred_[i].element = std::move(el);
    id_stack_ = std::move(saved_ids);
    set_text_style_stack(std::move(saved_text));
    hit_mask_ = saved_mask;
  }
}

void Window::paint_deferred() {
  for (size_t i = 0; i < deferred_.size(); ++i) {
    auto saved_ids = std::exchange(id_stack_, deferred_[i].id_stack);
    auto saved_text = text_style_stack();
    set_text_style_stack(deferred_[i].text_styles);
    auto saved_nodes = node_stack_;
    // Nodes pushed while painting become children of the recorded parent, as if the layer were
    // drawn in place. The whole stack is put back afterwards.
    if (deferred_[i].dispatch_parent != SIZE_MAX) node_stack_ = {deferred_[i].dispatch_parent};
    // Layers are clipped to the viewport only, not to the mask of the element that deferred them.
    const Bounds saved_mask = std::exchange(mask_, Bounds{{0, 0}, viewport_});
    AnyElement el = std::move(deferred_[i].element);
    el.paint(*this, app_);
    deferred_[i].element = std::move(el);
    mask_ = saved_mask;
    node_stack_ = std::move(saved_nodes);
    id_stack_ = std::move(saved_ids);
    set_text_style_stack(std::move(saved_text));
  }
}

void Window::update_hover_and_cursor() {
  CursorStyle c = CursorStyle::Arrow;
  // The last request over a hovered box is the topmost.
  for (auto it = rendered_->cursors.rbegin(); it != rendered_->cursors.rend(); ++it)
    if (is_hovered(it->over)) {
      c = it->style;
      break;
    }
  if (active_drag_ && c == CursorStyle::Arrow) c = CursorStyle::Arrow;
  // The platform is told only when the style differs from the last one reported, so plain pointer
  // moves cost no calls.
  if (c != cursor_) {
    cursor_ = c;
    if (on_cursor_change) on_cursor_change(c);
  }
}

bool Window::dispatch_event(PlatformInput event) {
  App::DispatchGuard guard(app_);
  // Keep the frame whose listeners run: a listener may draw a new one.
  auto frame = rendered_;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseExitEvent>) {
          // Far outside every hitbox, even the wide mask of deferred layers, so the hit test below
          // finds nothing and all hovering ends.
          mouse_position_ = {-1e9f, -1e9f};
        } else if constexpr (!std::is_same_v<E, KeyDownEvent>) {
          mouse_position_ = e.position;
          modifiers_ = e.modifiers;
        }
        if constexpr (std::is_same_v<E, MouseDownEvent>) {
          const Instant now = app_.now();
          // A press continues a series when it has the same button and is close enough in time
          // and, on each axis, in place to the press before it, not to the first of the series.
          // Three quick presses on one spot count 1, 2, 3; a different button starts again at 1.
          if (last_press_ && last_press_->button == e.button &&
              now - last_press_->at <= kMultiClickInterval &&
              std::abs(last_press_->position.x - e.position.x) <= kMultiClickDistance &&
              std::abs(last_press_->position.y - e.position.y) <= kMultiClickDistance)
            e.click_count = last_press_->count + 1;
          else
            e.click_count = 1;
          last_press_ = LastPress{e.button, e.position, now, e.click_count};
        }
        if constexpr (std::is_same_v<E, MouseUpEvent>) {
          // The release carries the count of its press, so a listener for releases can tell a
          // double click too.
          if (last_press_ && last_press_->button == e.button) e.click_count = last_press_->count;
        }
      },
      event);
  if (std::holds_alternative<KeyDownEvent>(event))
    return dispatch_keystroke(std::get<KeyDownEvent>(event).keystroke);

  // Hover follows the pointer at once; a change redraws so that hover styles and cursors follow.
  auto hovered = hit_test(*frame, mouse_position_);
  if (hovered != frame->hovered) {
    // Stored in the frame before the cursor and the trackers are updated, as they read the hover
    // state from there.
    frame->hovered = std::move(hovered);
    request_frame();
  }
  update_hover_and_cursor();
  update_hover_trackers();
  // The preview follows the pointer; only its place changed, unless a listener or the hover asks for more.
  if (active_drag_ && active_drag_->preview && std::holds_alternative<MouseMoveEvent>(event))
    request_preview_frame();

  // Listeners run in the order they were registered for the capture phase, then in reverse for the
  // bubble phase, so what was painted last bubbles first. Clearing propagate_ ends both loops, and
  // a stop during capture also skips the whole bubble phase.
  propagate_ = true;
  for (size_t i = 0; i < frame->mouse.size() && propagate_; ++i)
    frame->mouse[i](event, DispatchPhase::Capture, *this, app_);
  for (size_t i = frame->mouse.size(); i-- > 0 && propagate_;)
    frame->mouse[i](event, DispatchPhase::Bubble, *this, app_);
  const bool stopped = !propagate_;
  // The drag ends only after the listeners have run, so those that handle a drop still find it
  // active.
  if (std::holds_alternative<MouseUpEvent>(event) && active_drag_) cancel_drag();
  return stopped;
}

// Gives node indices from the root down to the focused node. If node 3 has the focus, its parent
// is 1 and the parent of 1 is 0, the walk collects 3, 1, 0 and the reversal gives 0, 1, 3.
std::vector<size_t> Window::dispatch_path(const FrameData& f) const {
  std::vector<size_t> path;
  if (f.nodes.empty()) return path;
  // Without a focus drawn in the frame, actions go to the root element (the first node under the window's).
  size_t at = f.nodes.size() > 1 && f.nodes[1].parent == 0 ? 1 : 0;
  if (focused_)
    for (size_t i = 0; i < f.nodes.size(); ++i)
      if (f.nodes[i].focus == focused_) {
        at = i;
        break;
      }
  for (size_t n = at; n != SIZE_MAX; n = f.nodes[n].parent)
    path.push_back(n);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<FocusId> Window::focus_path() const {
  std::vector<FocusId> out;
  if (!focused_) return out;
  const auto& f = in_frame_ ? *next_ : *rendered_;
  for (size_t n : dispatch_path(f))
    if (f.nodes[n].focus) out.push_back(f.nodes[n].focus);
  // If the focused element is not in the frame, the dispatch path led to a fallback node instead;
  // its ids are discarded so that no unrelated ancestor counts as containing the focus.
  if (out.empty() || out.back() != focused_) return {focused_};
  return out;
}

std::vector<KeyContext> Window::context_stack() const {
  std::vector<KeyContext> out;
  for (size_t n : dispatch_path(*rendered_))
    if (!rendered_->nodes[n].context.empty()) out.push_back(rendered_->nodes[n].context);
  return out;
}

// Runs the capture handlers from the root down, then the bubble handlers from the focus up, and
// finally the application's global handlers. The path must have been computed from the same frame,
// since it holds indices into its nodes. Returns true as soon as something has handled the action.
bool Window::dispatch_action_on(const Action& action, const FrameData& f, const std::vector<size_t>& path) {
  propagate_ = true;
  const std::type_index type = action.type();
  for (size_t n : path)
    for (auto& [t, fn] : f.nodes[n].actions)
      if (t == type) {
        fn(action, DispatchPhase::Capture, *this, app_);
        if (!propagate_) return true;
      }
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    for (auto& [t, fn] : f.nodes[*it].actions)
      if (t == type) {
        // Bubble handlers consume the action by default; one that wants the next handler to see it
        // must set propagate_ again. Capture handlers work the other way round and let it pass
        // unless they clear the flag.
        propagate_ = false;
        fn(action, DispatchPhase::Bubble, *this, app_);
        if (!propagate_) return true;
      }
  return app_.dispatch_global_action(action);
}

bool Window::dispatch_action(const Action& action) {
  App::DispatchGuard guard(app_);
  auto frame = rendered_;
  return dispatch_action_on(action, *frame, dispatch_path(*frame));
}

// Capture listeners see the key before any binding, and bubble listeners only when no binding's
// action was handled. A false result tells the caller that the key is free for other use, such as
// typing its character.
bool Window::dispatch_keystroke(const Keystroke& keystroke) {
  App::DispatchGuard guard(app_);
  auto frame = rendered_;
  const auto path = dispatch_path(*frame);
  modifiers_ = keystroke.modifiers;
  const KeyDownEvent ev{keystroke, false};
  propagate_ = true;
  for (size_t n : path)
    for (auto& fn : frame->nodes[n].keys) {
      fn(ev, DispatchPhase::Capture, *this, app_);
      if (!propagate_) return true;
    }
  std::vector<KeyContext> contexts;
  // One entry for each node of the path, empty contexts included, unlike context_stack, which
  // leaves those out.
  for (size_t n : path)
    contexts.push_back(frame->nodes[n].context);
  // The best binding first; one whose action nobody handles gives way to the next.
  for (const KeyBinding* b : app_.keymap().bindings_for(keystroke, contexts))
    if (dispatch_action_on(*b->action, *frame, path)) return true;
  // Set anew because the handlers of the bindings tried above may have changed it.
  propagate_ = true;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    for (auto& fn : frame->nodes[*it].keys) {
      fn(ev, DispatchPhase::Bubble, *this, app_);
      if (!propagate_) return true;
    }
  return false;
}

namespace {
// The composition in the field losing the focus ends as typed: the platform commits its pre-edit (to the
// field, which still has the focus), and whatever is still marked afterwards becomes plain text.
void commit_composition(Window& w) {
  auto h = w.input_handler();
  if (!h || !h->marked_text_range()) return;
  if (w.on_input_method_commit) w.on_input_method_commit();
  if (h->marked_text_range()) h->unmark_text();
}
}  // namespace

void Window::focus(const FocusHandle& handle) {
  if (handle.id() == focused_) return;
  // Must come before focused_ changes: the input handler is looked up by the focused id, and the
  // composition belongs to the field being left. The old path is likewise taken while it can still
  // be computed.
  commit_composition(*this);
  const auto before = focus_path();
  focused_ = handle.id();
  notify_focus_change(before);
  update_input_method(true);
}

void Window::blur() {
  if (!focused_) return;
  commit_composition(*this);
  const auto before = focus_path();
  focused_ = 0;
  notify_focus_change(before);
  update_input_method(true);
}

// Compares the paths before and after the change, so an ancestor present in both hears nothing.
// Going from {1, 2} to {1, 3} fires focus-out for 2 and focus-in for 3. Both paths hold ancestors,
// so a listener on a container fires when the focus enters or leaves it as a whole.
void Window::notify_focus_change(const std::vector<FocusId>& before) {
  request_frame();
  const auto after = focus_path();
  auto listeners = focus_listeners_;
  auto fire = [&](FocusId id, bool in) {
    for (const auto& l : *listeners)
      if (l.focus == id && l.in == in) {
        // Copied into the deferred call, which therefore no longer depends on the listener's
        // entry: ending the subscription before it runs does not stop it.
        auto fn = l.fn;
        app_.defer([this, fn](App& app) { fn(*this, app); });
      }
  };
  for (FocusId id : before)
    if (std::find(after.begin(), after.end(), id) == after.end()) fire(id, false);
  for (FocusId id : after)
    if (std::find(before.begin(), before.end(), id) == before.end()) fire(id, true);
}

Subscription Window::on_focus_in(const FocusHandle& handle, std::function<void(Window&, App&)> fn) {
  const uint64_t serial = next_focus_serial_++;
  focus_listeners_->push_back({serial, handle.id(), true, std::move(fn)});
  // The subscription holds the list weakly, so ending it after the window has gone does nothing.
  // The serial picks out this one entry even when several listeners share a handle.
  return Subscription([weak = std::weak_ptr(focus_listeners_), serial] {
    if (auto l = weak.lock()) std::erase_if(*l, [&](const FocusListener& x) { return x.serial == serial; });
  });
}

Subscription Window::on_focus_out(const FocusHandle& handle, std::function<void(Window&, App&)> fn) {
  const uint64_t serial = next_focus_serial_++;
  focus_listeners_->push_back({serial, handle.id(), false, std::move(fn)});
  return Subscription([weak = std::weak_ptr(focus_listeners_), serial] {
    if (auto l = weak.lock()) std::erase_if(*l, [&](const FocusListener& x) { return x.serial == serial; });
  });
}

void Window::hover_tooltip(uint64_t owner, TooltipBuilder build, Point at) {
  // The same owner hovering again renews the builder but leaves the running delay alone. The
  // position follows the pointer until the tooltip shows, then stays put.
  if (tooltip_ && tooltip_->owner == owner) {
    tooltip_->build = std::move(build);
    if (!tooltip_->visible) tooltip_->at = at;
    return;
  }
  tooltip_.emplace();
  tooltip_->owner = owner;
  tooltip_->build = std::move(build);
  tooltip_->at = at;
  tooltip_->timer = app_.timer(kTooltipDelay, [this, owner](App&) {
    // The tooltip may have been hidden or taken over by another owner during the delay; this call
    // then has nothing to show.
    if (!tooltip_ || tooltip_->owner != owner) return;
    tooltip_->visible = true;
    request_frame();
  });
}

void Window::hide_tooltip(uint64_t owner) {
  // Only the current owner can hide the tooltip, so an element left late does not remove its
  // successor's. A frame is requested only if the tooltip was actually on screen.
  if (!tooltip_ || tooltip_->owner != owner) return;
  if (tooltip_->visible) request_frame();
  tooltip_.reset();
}

void Window::start_drag(ActiveDrag drag) {
  active_drag_ = std::move(drag);
  request_frame();
}

void Window::cancel_drag() {
  active_drag_.reset();
  request_frame();
}

}  // namespace gui
