#pragma once
// A window: builds its element tree from the state each frame, lays it out, prepaints and paints it, and
// keeps the per-id state of the elements it drew. It draws into any QPainter, so the same code serves the
// on-screen window and offscreen rendering.

#include <algorithm>
#include <array>
#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QImage>
#include <QPainter>

#include "gui/actions.hpp"
#include "gui/appearance.hpp"
#include "gui/drag.hpp"
#include "gui/element.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "gui/platform.hpp"
#include "gui/style.hpp"
#include "gui/text.hpp"

namespace gui {

// A display (monitor) of the desktop, for as long as it stays connected.
using DisplayId = uint64_t;

struct WindowOptions {
  std::string title;
  Bounds bounds{{0, 0}, {800, 600}};
  Size min_size{0, 0};
  // macOS: the content is drawn under a transparent title bar, and the window buttons (close, minimise,
  // zoom) start at `window_buttons` (the close button's top-left corner, in window points) when given.
  // Elsewhere the window keeps the desktop's own title bar and both are ignored.
  bool transparent_titlebar = false;
  std::optional<Point> window_buttons = std::nullopt;
  // Shown in front without taking the keyboard focus, and refusing it afterwards (a banner over the work).
  bool show_without_activating = false;
  // The display the window opens on; `bounds` stay desktop coordinates. None: the platform chooses.
  std::optional<DisplayId> display = std::nullopt;
  // A floating panel: no frame, above the other windows, kept out of the task bar, fixed in size (only
  // set_bounds changes it) and transparent where the content leaves it so.
  bool floating_panel = false;
};

struct Quad {
  Bounds bounds;
  Corners<float> corner_radii;
  Fill background;
  Edges<float> border_widths;
  Hsla border_color;
};

// How an icon is posed: scaled and rotated about its centre, then moved.
struct Transformation {
  float rotation_degrees = 0;
  float scale_x = 1, scale_y = 1;
  Point offset;
  bool is_identity() const {
    return rotation_degrees == 0 && scale_x == 1 && scale_y == 1 && offset == Point{};
  }
};

enum class ObjectFit : unsigned char { Fill, Contain, Cover };

using RootBuilder = std::function<AnyElement(Window&, App&)>;

// A rectangle that takes part in hit testing during one frame; 0 is no hitbox.
using HitboxId = uint64_t;

using MouseListener = std::function<void(const PlatformInput&, DispatchPhase, Window&, App&)>;
using ActionListener = std::function<void(const Action&, DispatchPhase, Window&, App&)>;
using KeyListener = std::function<void(const KeyDownEvent&, DispatchPhase, Window&, App&)>;

namespace detail {
class RasterJob;
// Open addressing over 64-bit keys for what a frame records per element: once grown to a frame's size it
// allocates no more, and clearing visits only what was filled.
template <class V>
class FrameMap {
 public:
  V& operator[](uint64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    Slot& s = slots_[probe(key)];
    if (!s.used) {
      s = {key, V{}, true};
      filled_.push_back(static_cast<uint32_t>(&s - slots_.data()));
      ++size_;
    }
    return s.value;
  }
  const V* find(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[probe(key)];
    return s.used ? &s.value : nullptr;
  }
  bool contains(uint64_t key) const { return find(key) != nullptr; }
  bool empty() const { return size_ == 0; }
  void clear() {
    for (uint32_t i : filled_)
      slots_[i].used = false;
    filled_.clear();
    size_ = 0;
  }
  void swap(FrameMap& o) {
    slots_.swap(o.slots_);
    filled_.swap(o.filled_);
    std::swap(size_, o.size_);
  }
  // Every entry into `o`, over what it held under the same keys.
  void copy_into(FrameMap& o) const {
    for (uint32_t i : filled_)
      o[slots_[i].key] = slots_[i].value;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    V value{};
    bool used = false;
  };
  size_t probe(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t i = (key ^ (key >> 29)) * 0x9e3779b97f4a7c15ULL >> 7 & mask;
    while (slots_[i].used && slots_[i].key != key)
      i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    filled_.clear();
    size_ = 0;
    for (const Slot& s : old)
      if (s.used) (*this)[s.key] = s.value;
  }
  std::vector<Slot> slots_;
  std::vector<uint32_t> filled_;
  size_t size_ = 0;
};
}  // namespace detail

class Window {
 public:
  Window(App& app, WindowOptions options);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() const { return app_; }
  const WindowOptions& options() const { return options_; }

  void set_root(RootBuilder root);
  // The root is a view: an entity with `AnyElement render(Window&, Context<V>&)`.
  template <class V>
  void set_root_view(Entity<V> view) {
    set_root([view](Window& w, App& app) {
      view.read(app);
      return view.update(app, [&](V& v, Context<V>& cx) { return into_any(v.render(w, cx)); });
    });
  }

  Size viewport_size() const { return viewport_; }
  void set_viewport_size(Size s);
  float scale_factor() const { return scale_; }
  void set_scale_factor(float s);

  // Frames are drawn only on request: a notify of something the last frame read, a resize, or this call.
  void request_frame();
  bool needs_frame() const { return dirty_; }
  // The platform window's hook to schedule a paint.
  std::function<void()> on_request_frame;

  // Asked when the user closes the on-screen window; false keeps it open (it may hide itself instead).
  std::function<bool(Window&, App&)> should_close;
  // What the on-screen window does on request; an offscreen window has none of these and ignores them.
  struct Platform {
    virtual ~Platform() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void activate() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual bool is_visible() const = 0;
    virtual void minimize() {}
    virtual void zoom() {}
    virtual void start_move() {}
    virtual void title_bar_double_click() { zoom(); }
    // Where the window is on the desktop; none when the platform cannot tell.
    virtual std::optional<Bounds> bounds() const { return std::nullopt; }
    virtual void set_bounds(const Bounds&) {}
    virtual void set_opacity(float) {}
  };
  void set_platform(Platform* p) { platform_ = p; }
  Platform* platform() const { return platform_; }
  void show() {
    if (platform_) platform_->show();
  }
  void hide() {
    if (platform_) platform_->hide();
  }
  void activate() {
    if (platform_) platform_->activate();
  }
  void set_title(const std::string& title) {
    options_.title = title;
    if (platform_) platform_->set_title(title);
  }
  bool is_visible() const { return platform_ && platform_->is_visible(); }
  // Where the window is on the desktop, in points with y growing downwards (an offscreen window keeps what
  // it was given, and its content follows the size). A size below the options' minimum is raised to it.
  Bounds bounds() const;
  void set_bounds(Bounds bounds);
  // The whole window's opacity, from 0 to 1.
  float opacity() const { return opacity_; }
  void set_opacity(float opacity);

  // The system's light or dark appearance, from the system's source unless another was set; a change
  // redraws the window and tells the observers.
  Appearance appearance();
  [[nodiscard]] Subscription observe_appearance(std::function<void(Appearance, Window&, App&)> fn);
  void set_appearance_source(std::shared_ptr<AppearanceSource> source);
  // Opens the system's character palette (emoji and symbols). Only macOS has one that an application can
  // open; elsewhere this does nothing and returns false.
  bool show_character_palette();

  // One frame into the painter, whose device is viewport x scale pixels. The background, when given, is
  // filled into the painter once the frame is laid out, just before its paint.
  void draw(QPainter& painter, const std::function<void(QPainter&)>& background = {});
  // One frame into a new image (device pixel ratio = scale).
  QImage render_image(std::optional<Hsla> clear = std::nullopt);
  // Where a frame's time went, in milliseconds: building the tree, layout, prepaint, paint, and dropping the
  // tree afterwards.
  struct FrameTimings {
    double build = 0, layout = 0, prepaint = 0, paint = 0, teardown = 0;
  };
  // What benchmarks and cost tests read of the window's work.
  struct Stats {
    uint64_t frames = 0;
    size_t element_states = 0;  // kept under ids, this frame's and the last
    size_t hitboxes = 0;        // of the last frame
    size_t shadow_cache_entries = 0;
    uint64_t shadow_pixels_blurred = 0;  // device pixels of shadow masks blurred since the window was made
    uint64_t covered_pixels_skipped =
        0;  // device pixels backgrounds and shadows left to opaque boxes, since then
    uint64_t opacity_layer_pixels = 0;  // device pixels opacity layers composited, since then
    FrameTimings last_frame;
    // Frames of a drag that only moved its preview: the kept pixels of the frame under it, and the
    // preview drawn anew (counted in `frames` too).
    uint64_t preview_only_frames = 0;
  };
  Stats stats() const {
    return {frames_,
            frame_states_.size() + last_states_.size(),
            rendered_->hitboxes.size(),
            shadow_cache_.size(),
            shadow_pixels_blurred_,
            covered_pixels_skipped_,
            opacity_layer_pixels_,
            timings_,
            preview_only_frames_};
  }

  // --- For elements, during a frame ---
  LayoutId request_layout(const LayoutStyle& style, std::span<const LayoutId> children) {
    assert_may_lay_out();
    return layout_.request_layout(style, children);
  }
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure) {
    assert_may_lay_out();
    return layout_.request_measured_layout(style, std::move(measure));
  }
  // content_key names everything the measure reads, so that the layout can carry over between frames.
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure, uint64_t content_key,
                                   uint64_t style_key = 0) {
    assert_may_lay_out();
    return layout_.request_measured_layout(style, std::move(measure), content_key, style_key);
  }
  // The style is read in place after this call returns: an element passes one it keeps (its own member).
  LayoutId request_layout(LayoutStyle&&, std::span<const LayoutId>) = delete;
  LayoutId request_measured_layout(LayoutStyle&&, MeasureFn) = delete;
  LayoutId request_measured_layout(LayoutStyle&&, MeasureFn, uint64_t, uint64_t = 0) = delete;
  LayoutEngine& layout_engine() { return layout_; }
  // Window-space bounds of a laid-out node, relative to the current element offset.
  Bounds layout_bounds(LayoutId id) const;
  Point element_offset() const { return offset_; }
  template <class F>
  void with_element_offset(Point offset, F&& f) {
    Point saved = offset_;
    offset_ = offset;
    f();
    offset_ = saved;
  }

  void push_id(const ElementId& id);
  void pop_id();
  uint64_t current_global_id() const { return id_stack_.empty() ? 0 : id_stack_.back(); }
  // Counts push_id calls: an element can tell whether its subtree has ids.
  uint64_t ids_pushed() const { return ids_pushed_; }
  // Counts layout requests of elements that track the focused handle.
  uint64_t focus_requests() const { return focus_requests_; }
  void note_focus_tracked(FocusId id) {
    if (id && id == focused_) ++focus_requests_;
  }

  // State kept under the current id path plus key for as long as a frame asks for it.
  template <class T, class Init>
  T& element_state(const ElementId& key, Init&& init) {
    StateSlot* slot = state_slot(key, std::type_index(typeid(T)));
    if (!slot->value) {
      slot->value = std::make_shared<T>(init());
      slot->type = std::type_index(typeid(T));
      slot->scopes = id_stack_;
    }
    // The key mixes in the type, so state of another type here means two keys collided.
    assert(slot->type == std::type_index(typeid(T)) && "element state looked up as another type");
    return *static_cast<T*>(slot->value.get());
  }
  // An entity kept by the window under a key (the state of a control that must outlive one frame).
  template <class T, class Init>
  Entity<T> use_keyed_state(const ElementId& key, Init&& init) {
    return element_state<Entity<T>>(key, [&] { return app_.new_entity<T>(init()); });
  }

  // Where the element with this id was drawn in the last frame (the last one drawn when several share it).
  std::optional<Bounds> bounds_of(const ElementId& id) const;
  void record_bounds(const ElementId& id, const Bounds& b);

  TextSystem& text_system() { return text_; }
  const TextStyle& text_style() const { return text_styles_[text_depth_ - 1]; }
  void push_text_style(const TextStyleRefinement& r);
  void pop_text_style();
  void set_default_text_style(TextStyle s) { default_text_ = std::move(s); }
  // The run of plain text in the current style, one for all texts of that style while the window lives:
  // its length is 0, and a run that falls short of its text is stretched over the rest of it.
  struct StyleRun {
    TextRun run;
    uint64_t hash = 0;  // TextSystem::hash_runs of the run
  };
  const StyleRun& style_run();

  // --- Painting, during paint ---
  // What is drawn straight through the painter is not known to an opacity layer: it takes the whole mask.
  QPainter& painter() {
    assert_painting();
    if (!layers_.empty()) note_painted_device(mask_device_pixels());
    return *painter_;
  }
  void paint_quad(const Quad& q);
  // The same for a box with children: where the box is a plain one, `gather_covered` adds the parts (in
  // window points) sure to be painted over opaquely later in this frame, with nothing read from beneath,
  // and the box leaves the device pixels wholly inside them alone.
  void paint_quad(const Quad& q, const std::function<void(std::vector<Bounds>&)>& gather_covered);
  void paint_shadows(const Bounds& b, const Corners<float>& radii, std::span<const BoxShadow> shadows);
  // The same for a box that paints over its shadows: `gather_covered` adds the parts (in window points) that
  // the box and its children paint over opaquely later in this frame, and outer shadows leave the device
  // pixels wholly inside them alone.
  void paint_shadows(const Bounds& b, const Corners<float>& radii, std::span<const BoxShadow> shadows,
                     const std::function<void(std::vector<Bounds>&)>& gather_covered);
  // Only the rows of a text that can reach the content mask are drawn.
  void paint_text(const ShapedText& text, Point origin);
  void paint_svg(const Bounds& b, const std::string& asset_path, Hsla color, const Transformation& t = {});
  // In prepaint: an icon paint_svg will draw at these bounds and colour, when not drawn yet, is drawn on a
  // thread of its own meanwhile (painting takes it from there, or draws it itself if no thread has begun).
  void prefetch_svg(const Bounds& b, const std::string& asset_path, Hsla color);
  // The same for the blurred masks of a box's shadows.
  void prefetch_shadows(const Bounds& b, const Corners<float>& radii, std::span<const BoxShadow> shadows);
  void paint_image(const Bounds& b, const QImage& image, const Corners<float>& radii, ObjectFit fit);
  // Everything drawn inside f is clipped to the rectangle (rounded when radii are given).
  void with_content_mask(const Bounds& b, const Corners<float>& radii, const std::function<void()>& f);
  const Bounds& content_mask() const { return mask_; }
  // Everything drawn inside f is composited as one layer at this opacity.
  void with_opacity(float opacity, const std::function<void()>& f);
  // While an element is painted that a later sibling overlaps (the page under a sheet): the parts (window
  // points) that the sibling paints over opaquely afterwards. Whatever the element draws wholly inside them
  // is never seen, and its fills, shadows, texts and images leave those device pixels alone. Dropped again
  // back to the mark taken before.
  size_t occluder_mark() const { return occluders_.size(); }
  void add_occluder(const Bounds& covered);
  void drop_occluders(size_t mark) { occluders_.resize(mark); }

  // Blurs each shadow's mask at the box's full size, as a reference for the shortened masks drawn otherwise.
  void set_full_size_shadow_masks(bool on) { full_size_shadow_masks_ = on; }
  // Fills the pixels that children cover opaquely all the same, as a reference for the frames that leave
  // them out.
  void set_fill_covered_pixels(bool on) { fill_covered_pixels_ = on; }
  bool fills_covered_pixels() const { return fill_covered_pixels_; }
  // Draws every row of a text, also those the content mask hides, as a reference for the frames that draw
  // only the rows that can show.
  void set_paint_hidden_text_rows(bool on) { paint_hidden_text_rows_ = on; }
  // Composites each opacity layer over the whole visible area, as a reference for the layers cut to what
  // their subtree painted.
  void set_whole_mask_opacity_layers(bool on) { whole_mask_opacity_layers_ = on; }

  // --- Input: dispatch of events against the last drawn frame ---
  // Pointer events: capture phase in paint order, then bubble phase from the topmost listener down.
  // Returns true when a listener stopped the propagation.
  bool dispatch_event(PlatformInput event);
  // A keystroke along the focus path: key listeners (capture), the best matching binding's action, key
  // listeners (bubble). True when something handled it.
  bool dispatch_keystroke(const Keystroke& keystroke);
  // An action along the focus path (capture, then bubble), then the application-level handlers.
  bool dispatch_action(const Action& action);
  // Ends the dispatch of the current event after this listener.
  void stop_propagation() { propagate_ = false; }
  // Lets an action handler pass the action on (action handlers stop it by default).
  void propagate() { propagate_ = true; }
  Point mouse_position() const { return mouse_position_; }
  Modifiers modifiers() const { return modifiers_; }
  // Presses of one button within this time and distance of the previous one count up (double click ...).
  static constexpr auto kMultiClickInterval = std::chrono::milliseconds(500);
  static constexpr float kMultiClickDistance = 4;

  // --- Focus ---
  void focus(const FocusHandle& handle);
  void blur();
  std::optional<FocusId> focused() const {
    return focused_ ? std::optional<FocusId>(focused_) : std::nullopt;
  }
  // The tracked focus handles from the root to the focused element, as drawn in the last frame.
  std::vector<FocusId> focus_path() const;
  // The key contexts from the root to the focused element.
  std::vector<KeyContext> context_stack() const;
  [[nodiscard]] Subscription on_focus_in(const FocusHandle& handle, std::function<void(Window&, App&)> fn);
  [[nodiscard]] Subscription on_focus_out(const FocusHandle& handle, std::function<void(Window&, App&)> fn);

  // --- Drag ---
  const ActiveDrag* active_drag() const { return active_drag_ ? &*active_drag_ : nullptr; }
  void start_drag(ActiveDrag drag);
  void cancel_drag();
  // Layout of an element registered for drags of `type`: whether such a drag is over the hitbox that the
  // element had in the last frame (styles that change the layout cannot wait for this frame's hit test).
  bool drag_over_last_hitbox(std::type_index type, HitboxId last) const;
  // Paint: the hitbox takes drops of `type`.
  void register_drop_target(std::type_index type, HitboxId hitbox);
  // Whether the pointer is over an element that takes the dragged type.
  bool over_drop_target() const;
  // Files dragged in from another application, as the on-screen window hears of them: they become a drag
  // of ExternalPaths that moves the pointer with the left button held and is released by the drop. Move
  // and drop answer whether an element takes it there.
  void external_drag_enter(ExternalPaths paths, Point position, Modifiers modifiers = {});
  bool external_drag_move(Point position, Modifiers modifiers = {});
  bool external_drop(Point position, Modifiers modifiers = {});
  void external_drag_leave();

  // --- Tooltips ---
  // Shown once the pointer has rested over its owner this long; hidden when it leaves or presses.
  static constexpr auto kTooltipDelay = std::chrono::milliseconds(500);
  using TooltipBuilder = std::function<AnyElement(Window&, App&)>;
  // Called by an element's pointer listener while the pointer is over it; owner identifies the element.
  void hover_tooltip(uint64_t owner, TooltipBuilder build, Point at);
  void hide_tooltip(uint64_t owner);
  bool tooltip_visible() const { return tooltip_ && tooltip_->visible; }

  // --- Cursor ---
  CursorStyle cursor_style() const { return cursor_; }
  std::function<void(CursorStyle)> on_cursor_change;

  // --- Input method ---
  // The handler of the focused element, as registered by the last frame's paint.
  std::shared_ptr<InputHandler> input_handler() const;
  // Told which queries (Qt::InputMethodQuery bits) to ask again: after a frame in which the focused handler,
  // its selection, marked text or caret rectangle changed, and on a focus change. The on-screen window
  // passes them to the platform's input method.
  std::function<void(unsigned queries)> on_input_method_update;
  // Asked to commit an open composition when the focus leaves its field; the field's marked text stays as
  // typed either way.
  std::function<void()> on_input_method_commit;

  // --- For elements, during a frame ---
  // Prepaint: a rectangle for hit testing, clipped to the current hit-test mask.
  HitboxId insert_hitbox(const Bounds& bounds, bool occlude = false);
  bool is_hovered(HitboxId id) const;
  std::optional<Bounds> hitbox_bounds(HitboxId id) const;
  // The clip that hit testing (and culling) applies at this point of prepaint.
  const Bounds& hit_mask() const { return hit_mask_; }
  // Prepaint of a culled element with an id: the state kept under it survives the frame.
  void keep_culled_scope() { culled_scopes_[current_global_id()] = true; }
  // Paint: a hover handler of the element drawn over this hitbox; `hovered` is what it was last told.
  struct HoverTracker {
    bool hovered = false;
    HitboxId hitbox = 0;
    uint64_t frame = 0;  // the frame that drew it
    std::function<void(bool, Window&, App&)> fn;
  };
  void track_hover(std::shared_ptr<HoverTracker> tracker);
  template <class F>
  void with_hit_mask(const Bounds& b, F&& f) {
    Bounds saved = hit_mask_;
    hit_mask_ = hit_mask_.intersect(b);
    f();
    hit_mask_ = saved;
  }
  // Prepaint: named groups for group hover; the hitbox of the innermost enclosing group of that name.
  void push_group(const std::string& name, HitboxId id) { groups_[name].push_back(id); }
  void pop_group(const std::string& name) { groups_[name].pop_back(); }
  HitboxId group_hitbox(const std::string& name) const;
  // Paint: listeners and the dispatch tree.
  void on_mouse_event(MouseListener fn);
  void push_dispatch_node(const KeyContext* context, const FocusHandle* focus);
  void pop_dispatch_node();
  void on_action(std::type_index type, ActionListener fn);
  void on_key_event(KeyListener fn);
  void set_cursor_style(CursorStyle style, HitboxId over);
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);
  // Prepaint: draws the element after the rest of the frame, above it; higher priorities on top.
  void defer_draw(AnyElement element, Point origin, int priority);
  size_t deferred_count() const { return deferred_serial_; }
  // Paint of a deferred element's placeholder: its layer belongs to the current dispatch node.
  void place_deferred(size_t index);
  // Animations ask for another frame while they run.
  void request_animation_frame() {
    animation_frame_ = true;
    request_frame();
  }

 private:
  struct DispatchNode {
    size_t parent = SIZE_MAX;
    KeyContext context;
    FocusId focus = 0;
    std::vector<std::pair<std::type_index, ActionListener>> actions;
    std::vector<KeyListener> keys;
  };
  struct Hitbox {
    HitboxId id;
    Bounds bounds;
    bool occludes;
  };
  struct CursorRequest {
    CursorStyle style;
    HitboxId over;
  };
  struct DeferredDraw {
    AnyElement element;
    Point origin;
    int priority;
    std::vector<uint64_t> id_stack;
    std::vector<TextStyle> text_styles;
    size_t dispatch_parent = SIZE_MAX;
    size_t serial = 0;
  };
  struct FrameData {
    std::vector<Hitbox> hitboxes;
    std::vector<HitboxId> hovered;  // at the mouse position, topmost first
    std::vector<MouseListener> mouse;
    std::vector<DispatchNode> nodes;
    std::vector<CursorRequest> cursors;
    std::vector<std::pair<FocusId, std::shared_ptr<InputHandler>>> input_handlers;
    std::vector<std::shared_ptr<HoverTracker>> hover_trackers;
    std::vector<std::pair<std::type_index, HitboxId>> drop_targets;
  };
  // Tells hover handlers whose element the pointer entered or left, by pointer or by a new frame.
  void update_hover_trackers();
  // What the input method last heard of the focused handler.
  struct ImeSnapshot {
    FocusId handler = 0;  // the focus whose handler answered; 0: none
    InputHandler::Selection selection;
    std::optional<Utf16Range> marked;
    std::optional<Bounds> caret;
    bool operator==(const ImeSnapshot& o) const {
      return handler == o.handler && selection.range == o.selection.range &&
             selection.reversed == o.selection.reversed && marked == o.marked && caret == o.caret;
    }
  };
  ImeSnapshot ime_snapshot() const;
  void update_input_method(bool focus_changed);
  // The inherited styles as a deferred layer keeps them, and back.
  std::vector<TextStyle> text_style_stack() const;
  void set_text_style_stack(std::vector<TextStyle> stack);
  ImeSnapshot ime_;
  void use_appearance_source(std::shared_ptr<AppearanceSource> source);
  std::shared_ptr<AppearanceSource> appearance_source_;
  Subscription appearance_subscription_;
  std::shared_ptr<std::vector<std::pair<uint64_t, std::function<void(Appearance, Window&, App&)>>>>
      appearance_observers_ = std::make_shared<
          std::vector<std::pair<uint64_t, std::function<void(Appearance, Window&, App&)>>>>();
  uint64_t next_appearance_observer_ = 1;
  std::vector<std::weak_ptr<HoverTracker>> hovered_trackers_;
  std::vector<HitboxId> hit_test(const FrameData& f, Point p) const;
  std::vector<size_t> dispatch_path(const FrameData& f) const;
  void update_hover_and_cursor();
  void prepaint_deferred();
  void paint_deferred();
  void notify_focus_change(const std::vector<FocusId>& before);
  bool dispatch_action_on(const Action& action, const FrameData& f, const std::vector<size_t>& path);

  std::shared_ptr<FrameData> rendered_ = std::make_shared<FrameData>(), next_ = std::make_shared<FrameData>();
  HitboxId next_hitbox_ = 1;
  Bounds hit_mask_;
  std::unordered_map<std::string, std::vector<HitboxId>> groups_;
  std::vector<size_t> node_stack_;
  std::vector<DeferredDraw> deferred_;
  size_t deferred_serial_ = 0;
  bool animation_frame_ = false;
  bool propagate_ = true;
  Point mouse_position_{-1e9f, -1e9f};
  Modifiers modifiers_;
  struct LastPress {
    MouseButton button;
    Point position;
    Instant at;
    unsigned count;
  };
  std::optional<LastPress> last_press_;
  FocusId focused_ = 0;
  std::optional<ActiveDrag> active_drag_;
  // The preview of this frame's drag, between its prepaint and its paint, and where its hitboxes and
  // listeners go instead of the frame's.
  AnyElement drag_preview_;
  std::shared_ptr<FrameData> drag_preview_sink_;
  void prepaint_drag_preview();
  void paint_drag_preview();
  // A pointer move during a drag changes nothing but where the preview goes, yet would cost a whole frame
  // (build, layout, paint of every element). So a drag's frame keeps its pixels without the preview, and
  // the next frame, when nothing asked for more than the preview's move, copies them and draws only the
  // preview. Anything else that asks for a frame (a notify the frame read, a hover or drop target change,
  // an animation, a resize, a scale or appearance change) makes the tree stale and the frame whole again.
  void request_preview_frame();
  // Whether frames of the drag can keep their pixels in the backdrop when drawn with this painter: its
  // device pixels are the backdrop's one for one, nothing clips or transforms them.
  bool backdrop_fits(const QPainter& painter) const;
  void draw_preview_over_backdrop(QPainter& painter);
  bool tree_stale_ = true;  // since the last whole frame, something asked for one
  // What drag styles asked of the last frame's hover, in order, in this whole frame and the one before: a
  // frame laid out by answers that changed may lay out its own hitboxes elsewhere, and the frame after it
  // is drawn whole to settle (recorded by the const query, hence mutable).
  mutable std::vector<bool> drag_over_answers_;
  std::vector<bool> last_drag_over_answers_;
  QImage drag_backdrop_;  // the last whole frame of the drag, without its preview; null when none
  uint64_t preview_only_frames_ = 0;
  struct TooltipState {
    uint64_t owner;
    TooltipBuilder build;
    Point at;
    bool visible = false;
    Task timer;
  };
  std::optional<TooltipState> tooltip_;
  CursorStyle cursor_ = CursorStyle::Arrow;
  struct FocusListener {
    uint64_t serial;
    FocusId focus;
    bool in;
    std::function<void(Window&, App&)> fn;
  };
  std::shared_ptr<std::vector<FocusListener>> focus_listeners_ =
      std::make_shared<std::vector<FocusListener>>();
  uint64_t next_focus_serial_ = 1;

  // Element state, type-erased; the type it was made as stays with it for the check on lookup.
  struct StateSlot {
    std::shared_ptr<void> value;
    std::type_index type{typeid(void)};
    // The element scopes (global ids) it was made under, outermost first.
    std::vector<uint64_t> scopes;
  };
  detail::FrameMap<bool> culled_scopes_;
  StateSlot* state_slot(const ElementId& key, std::type_index type);
  QImage blurred_shadow(Size size, const Corners<float>& radii, float blur, float spread, bool inset);
  const QImage& shadow_strip(const std::string& tinted_key, const QImage& tinted, bool along_y, int at);

  App& app_;
  WindowOptions options_;
  Platform* platform_ = nullptr;
  std::optional<Bounds> placed_;  // by set_bounds, when no platform knows better
  float opacity_ = 1;
  RootBuilder root_;
  Size viewport_;
  float scale_ = 1;
  bool dirty_ = true;
  bool in_frame_ = false;
  // Where the frame is, for the debug checks of the phase rules: layout requests end with prepaint (lists
  // and deferred layers lay out their rows there), drawing happens only in paint.
  enum class FramePhase : uint8_t { none, layout, prepaint, paint };
  FramePhase phase_ = FramePhase::none;
  void assert_may_lay_out() const {
    assert(phase_ != FramePhase::paint && "layout requested after prepaint");
  }
  void assert_painting() const { assert(phase_ == FramePhase::paint && "painted outside the paint phase"); }
  uint64_t frames_ = 0;
  FrameTimings timings_;

  LayoutEngine layout_;
  Point offset_;
  std::vector<uint64_t> id_stack_;
  uint64_t ids_pushed_ = 0, focus_requests_ = 0;
  std::unordered_map<uint64_t, StateSlot> frame_states_, last_states_;
  detail::FrameMap<Bounds> frame_bounds_, last_bounds_;
  std::unordered_set<uint64_t> reads_, last_reads_;

  TextSystem text_;
  TextStyle default_text_;
  // The inherited text styles, the innermost at text_depth_ - 1. Entries past the depth are kept: a push
  // assigns over one, reusing its family's buffer instead of allocating a copy per styled box and frame.
  std::vector<TextStyle> text_styles_;
  size_t text_depth_ = 1;
  const StyleRun& find_style_run(const TextStyle& s);
  std::unordered_map<uint64_t, std::vector<std::unique_ptr<StyleRun>>> style_runs_;
  size_t style_run_count_ = 0;
  // The runs asked for last, most recent first: neighbouring texts mostly share a style, and comparing a
  // few styles costs less than hashing one and finding its bucket.
  std::array<const StyleRun*, 4> recent_style_runs_{};

  QPainter* painter_ = nullptr;
  Bounds mask_;
  // Images made for one frame and kept while the frames after ask for them: one not asked for in a whole
  // frame is dropped at the end of the next.
  template <class Key, class Hash = std::hash<Key>>
  class KeptImages {
   public:
    // The image of `key` if this frame or the last one made or asked for it.
    QImage* find(const Key& key) {
      if (auto f = now_.find(key); f != now_.end()) return &f->second;
      for (auto* older : {&last_, &preview_})
        if (auto f = older->find(key); f != older->end()) {
          QImage* kept = &(now_[key] = std::move(f->second));
          older->erase(f);
          return kept;
        }
      return nullptr;
    }
    QImage& put(const Key& key, QImage image) { return now_[key] = std::move(image); }
    void end_frame() {
      last_ = std::move(now_);
      now_.clear();
      preview_.clear();
    }
    // The end of a frame that drew only a drag's preview: the last whole frame's images stay for the next
    // one, and of the preview's only what this frame asked for (a preview at each pointer position would
    // otherwise keep an image per fractional offset).
    void end_preview_frame() {
      preview_ = std::move(now_);
      now_.clear();
    }
    void clear() {
      now_.clear();
      last_.clear();
      preview_.clear();
    }
    size_t size() const { return now_.size(); }

   private:
    std::unordered_map<Key, QImage, Hash> now_, last_, preview_;
  };
  KeptImages<std::string> shadow_cache_;
  detail::SharedImages& shared_images();
  // Icons and shadow masks being made on other threads for this frame, by their key among the shared images.
  std::unordered_map<std::string, std::shared_ptr<detail::RasterJob>> pending_rasters_;
  // The key of an icon at a size in device pixels and a colour, and the icon drawn so.
  std::optional<std::string> svg_key(const Bounds& b, const std::string& asset_path, Hsla color, int& pw,
                                     int& ph) const;
  // What a frame prefetched and did not paint goes to the shared images all the same.
  void settle_pending_rasters();
  uint64_t shadow_pixels_blurred_ = 0;
  bool full_size_shadow_masks_ = false;
  bool fill_covered_pixels_ = false;
  uint64_t covered_pixels_skipped_ = 0;
  std::vector<Bounds> covered_scratch_;  // reused from box to box
  // The rounded clips painting is inside, outermost first.
  std::vector<std::pair<Bounds, Corners<float>>> rounded_masks_;
  std::vector<QRect> shadow_covered_;  // the same in device pixels, for the shadows of one box
  // Device pixels wholly inside what later siblings of the element being painted cover (add_occluder).
  std::vector<QRect> occluders_;
  // Whether a primitive's extent (window points under the painter's transform) lies wholly under one of them.
  bool occluded(const QRectF& r) const;
  // The device pixels of `pixels` outside them, those left out counted as skipped.
  QRegion unoccluded(const QRegion& pixels);
  bool paint_hidden_text_rows_ = false;
  // Opacity layers are painted into window-sized buffers kept between frames (one per nesting depth), each
  // transparent but where its open layer has painted: a layer clears and composites only the device pixels
  // its subtree touched, as every primitive reports them, not the whole visible area.
  struct OpacityLayer {
    QRect painted;  // device pixels touched so far
    QRect clip;     // the mask's device pixels when the layer opened; nothing lands outside
  };
  std::vector<OpacityLayer> layers_;  // the open ones, innermost last
  // Held apart: a deeper layer opening must not move the buffer an outer layer's painter is drawing into.
  std::vector<std::unique_ptr<QImage>> layer_buffers_;
  size_t layer_depth_used_ = 0;  // the deepest nesting this frame, to let the buffers past it go
  bool whole_mask_opacity_layers_ = false;
  uint64_t opacity_layer_pixels_ = 0;
  QRect mask_device_pixels() const;
  void note_painted_device(const QRect& r);
  // A primitive's extent (window points under the painter's transform), rounded out to device pixels.
  void note_painted(const QRectF& r) {
    if (!layers_.empty()) note_painted_rect(r);
  }
  void note_painted_rect(const QRectF& r);
  // Small quads drawn once into an image at their place among the device pixels, then copied: keyed by all
  // they show. Kept while the frames after ask for them.
  struct QuadKey {
    std::array<float, 22> v{};
    bool operator==(const QuadKey&) const = default;
  };
  struct QuadKeyHash {
    size_t operator()(const QuadKey& k) const;
  };
  KeptImages<QuadKey, QuadKeyHash> quad_cache_;
  bool paint_cached_quad(const Quad& q, bool border);
  bool paint_framed_quad(const Quad& q, const std::function<void(std::vector<Bounds>&)>& gather_covered);
  // The device pixels of `box` that the parts `gather_covered` adds leave whole, counted as skipped.
  QRegion uncovered_pixels(const QRegion& box,
                           const std::function<void(std::vector<Bounds>&)>& gather_covered);

  friend class App;
  void record_read(uint64_t key) { reads_.insert(key); }
  bool depends_on(uint64_t key) const { return last_reads_.contains(key) || reads_.contains(key); }
};

}  // namespace gui
