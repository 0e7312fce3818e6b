#pragma once
// A window: builds its element tree from the state each frame, lays it out, prepaints and paints it, and
// keeps the per-id state of the elements it drew. It draws into any QPainter, so the same code serves the
// on-screen window and offscreen rendering.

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

#include "gui/element.hpp"
#include "gui/entity.hpp"
#include "gui/layout.hpp"
#include "gui/style.hpp"
#include "gui/text.hpp"

namespace gui {

struct WindowOptions {
  std::string title;
  Bounds bounds{{0, 0}, {800, 600}};
  Size min_size{0, 0};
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
  };
  void set_platform(Platform* p) { platform_ = p; }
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

  // One frame into the painter, whose device is viewport x scale pixels.
  void draw(QPainter& painter);
  // One frame into a new image (device pixel ratio = scale).
  QImage render_image(std::optional<Hsla> clear = std::nullopt);
  uint64_t frame_count() const { return frames_; }

  // --- For elements, during a frame ---
  LayoutId request_layout(const LayoutStyle& style, std::span<const LayoutId> children) {
    return layout_.request_layout(style, children);
  }
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure) {
    return layout_.request_measured_layout(style, std::move(measure));
  }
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

  // State kept under the current id path plus key for as long as a frame asks for it.
  template <class T, class Init>
  T& element_state(const ElementId& key, Init&& init) {
    auto slot = state_slot(key, std::type_index(typeid(T)));
    if (!*slot) *slot = std::make_shared<T>(init());
    return *static_cast<T*>(slot->get());
  }
  // An entity kept by the window under a key (the state of a control that must outlive one frame).
  template <class T, class Init>
  Entity<T> use_keyed_state(const ElementId& key, Init&& init) {
    return element_state<Entity<T>>(key, [&] { return app_.new_entity<T>(init()); });
  }
  size_t element_state_count() const { return frame_states_.size() + last_states_.size(); }

  // Where the element with this id was drawn in the last frame (the last one drawn when several share it).
  std::optional<Bounds> bounds_of(const ElementId& id) const;
  void record_bounds(const ElementId& id, const Bounds& b);

  TextSystem& text_system() { return text_; }
  const TextStyle& text_style() const { return text_styles_.back(); }
  void push_text_style(const TextStyleRefinement& r);
  void pop_text_style();
  void set_default_text_style(TextStyle s) { default_text_ = std::move(s); }

  // --- Painting, during paint ---
  QPainter& painter() { return *painter_; }
  void paint_quad(const Quad& q);
  void paint_shadows(const Bounds& b, const Corners<float>& radii, std::span<const BoxShadow> shadows);
  void paint_text(const ShapedText& text, Point origin);
  void paint_svg(const Bounds& b, const std::string& asset_path, Hsla color, const Transformation& t = {});
  void paint_image(const Bounds& b, const QImage& image, const Corners<float>& radii, ObjectFit fit);
  // Everything drawn inside f is clipped to the rectangle (rounded when radii are given).
  void with_content_mask(const Bounds& b, const Corners<float>& radii, const std::function<void()>& f);
  const Bounds& content_mask() const { return mask_; }
  // Everything drawn inside f is composited as one layer at this opacity.
  void with_opacity(float opacity, const std::function<void()>& f);

  size_t shadow_cache_size() const { return shadow_cache_.size(); }

 private:
  std::shared_ptr<void>* state_slot(const ElementId& key, std::type_index type);
  QImage blurred_shadow(Size size, const Corners<float>& radii, float blur, float spread, bool inset);

  App& app_;
  WindowOptions options_;
  Platform* platform_ = nullptr;
  RootBuilder root_;
  Size viewport_;
  float scale_ = 1;
  bool dirty_ = true;
  bool in_frame_ = false;
  uint64_t frames_ = 0;

  LayoutEngine layout_;
  Point offset_;
  std::vector<uint64_t> id_stack_;
  std::unordered_map<uint64_t, std::shared_ptr<void>> frame_states_, last_states_;
  std::unordered_map<uint64_t, Bounds> frame_bounds_, last_bounds_;
  std::unordered_set<uint64_t> reads_, last_reads_;

  TextSystem text_;
  TextStyle default_text_;
  std::vector<TextStyle> text_styles_;

  QPainter* painter_ = nullptr;
  Bounds mask_;
  std::unordered_map<std::string, QImage> shadow_cache_, shadow_cache_prev_;
  std::unordered_map<std::string, QImage> svg_cache_;

  friend class App;
  void record_read(uint64_t key) { reads_.insert(key); }
  bool depends_on(uint64_t key) const { return last_reads_.contains(key) || reads_.contains(key); }
};

}  // namespace gui
