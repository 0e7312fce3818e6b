#include "gui/window.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QLinearGradient>
#include <QPainterPath>
#include <QRegion>
#include <QSvgRenderer>

#include "gui/overlay.hpp"

namespace gui {
namespace {

uint64_t mix(uint64_t a, uint64_t b) {
  a ^= b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2);
  return a * 0xff51afd7ed558ccdULL;
}

Corners<float> fit_radii(const Bounds& b, Corners<float> r) {
  const float w = b.size.width, h = b.size.height;
  float f = 1;
  auto lim = [&](float sum, float room) {
    if (sum > room && sum > 0) f = std::min(f, room / sum);
  };
  lim(r.top_left + r.top_right, w);
  lim(r.bottom_left + r.bottom_right, w);
  lim(r.top_left + r.bottom_left, h);
  lim(r.top_right + r.bottom_right, h);
  return {std::max(0.f, r.top_left * f), std::max(0.f, r.top_right * f), std::max(0.f, r.bottom_right * f),
          std::max(0.f, r.bottom_left * f)};
}

QPainterPath rounded_path(const Bounds& b, Corners<float> radii) {
  QPainterPath path;
  const auto r = fit_radii(b, radii);
  const qreal x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
  if (r == Corners<float>{}) {
    path.addRect(QRectF(x, y, w, h));
    return path;
  }
  path.moveTo(x + r.top_left, y);
  path.lineTo(x + w - r.top_right, y);
  path.arcTo(QRectF(x + w - 2 * r.top_right, y, 2 * r.top_right, 2 * r.top_right), 90, -90);
  path.lineTo(x + w, y + h - r.bottom_right);
  path.arcTo(
      QRectF(x + w - 2 * r.bottom_right, y + h - 2 * r.bottom_right, 2 * r.bottom_right, 2 * r.bottom_right),
      0, -90);
  path.lineTo(x + r.bottom_left, y + h);
  path.arcTo(QRectF(x, y + h - 2 * r.bottom_left, 2 * r.bottom_left, 2 * r.bottom_left), 270, -90);
  path.lineTo(x, y + r.top_left);
  path.arcTo(QRectF(x, y, 2 * r.top_left, 2 * r.top_left), 180, -90);
  path.closeSubpath();
  return path;
}

QBrush fill_brush(const Fill& f, const Bounds& b) {
  if (f.kind == Fill::Kind::Solid) return QBrush(f.color.to_qcolor());
  // CSS gradient line: through the centre at the angle, long enough that the corners get the end colours.
  const double a = f.angle_degrees * M_PI / 180.0;
  const double dx = std::sin(a), dy = -std::cos(a);
  const double len = std::abs(b.size.width * dx) + std::abs(b.size.height * dy);
  const Point c = b.center();
  QLinearGradient g(QPointF(c.x - dx * len / 2, c.y - dy * len / 2),
                    QPointF(c.x + dx * len / 2, c.y + dy * len / 2));
  for (const auto& s : f.stops)
    g.setColorAt(std::clamp(s.position, 0.f, 1.f), s.color.to_qcolor());
  return QBrush(g);
}

// Three box blurs approximate a Gaussian; applied to the alpha channel of a premultiplied image.
void blur_alpha(std::vector<uint8_t>& a, int w, int h, int radius) {
  if (radius <= 0 || w <= 0 || h <= 0) return;
  std::vector<uint8_t> tmp(a.size());
  auto pass = [&](const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, bool horizontal) {
    const int outer = horizontal ? h : w, inner = horizontal ? w : h;
    const int win = 2 * radius + 1;
    for (int o = 0; o < outer; ++o) {
      auto at = [&](int i) -> int {
        i = std::clamp(i, -1, inner);
        if (i < 0 || i >= inner) return 0;
        return horizontal ? src[static_cast<size_t>(o) * w + i] : src[static_cast<size_t>(i) * w + o];
      };
      int sum = 0;
      for (int i = -radius; i <= radius; ++i)
        sum += at(i);
      for (int i = 0; i < inner; ++i) {
        const uint8_t v = static_cast<uint8_t>((sum + win / 2) / win);
        if (horizontal)
          dst[static_cast<size_t>(o) * w + i] = v;
        else
          dst[static_cast<size_t>(i) * w + o] = v;
        sum += at(i + radius + 1) - at(i - radius);
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(a, tmp, true);
    pass(tmp, a, false);
  }
}

// Along one axis of a shadow's mask, the run of device pixels that the blur leaves alike: those whose blur
// window sees only the shape's straight sides. All but one of them can be left out of the mask and the one
// stretched over the run when drawing, so a shadow costs what its blur and corners reach, not the box's size.
struct StraightRun {
  int at = 0;       // the pixel kept for the run
  int removed = 0;  // how many pixels after it are alike
};

// margin: the mask's border around the box; grow: how far the shape stands out of the box (negative for an
// inset shadow's hole); start_radius and end_radius: the largest corner at either end; reach: how far the
// blur reads, in device pixels.
StraightRun straight_run(float length, float margin, float grow, float start_radius, float end_radius,
                         float scale, int reach) {
  const float shape_length = length + 2 * grow;
  float lo = margin - grow + start_radius, hi = margin - grow + shape_length - end_radius;
  if (shape_length <= 0) {  // no shape at all: the mask is alike but where the blur meets its border
    lo = 0;
    hi = length + 2 * margin;
  }
  // Whole pixels inside the straight part, with one to spare at each end for the edge's antialiasing.
  const int first = static_cast<int>(std::ceil(lo * scale)) + 1;
  const int last = static_cast<int>(std::floor(hi * scale)) - 2;
  const int alike = last - first - 2 * reach + 1;
  if (alike < 2) return {};
  return {first + reach, alike - 1};
}

// Where a mask's edge falls among the device pixels: the pixel it starts in and how far into it, in 256ths
// of a pixel (finer than any difference an edge shows, and as a key mostly blind to float noise).
struct Shift {
  double pixel = 0;
  int fraction = 0;
};

Shift grid_shift(double device) {
  const double pixel = std::floor(device);
  const int fraction = static_cast<int>(std::lround((device - pixel) * 256));
  if (fraction >= 256) return {pixel + 1, 0};
  return {pixel, fraction};
}

// Appends a value to a cache key as the raw bytes of its rounding to 1/per_unit: cheaper to build than text,
// and values that differ by less than anything shown (float noise) make one key.
void append_key(std::string& key, float v, float per_unit) {
  const int64_t q = std::llround(static_cast<double>(v) * per_unit);
  key.append(reinterpret_cast<const char*>(&q), sizeof q);
}

// How far a shadow's mask reaches past its box: the blur, and for an outer shadow its spread as well (a ring
// of spread 3 and no blur is 3 points wide all round).
float shadow_margin(float blur, float spread, bool inset) {
  return std::ceil(blur + (inset ? 0.f : std::max(0.f, spread)));
}

// One shadow of a box as it is drawn: where its mask lands among the device pixels (under the painter's
// transform m), the shortened mask it is made from and the keys it is kept by.
struct ShadowPlan {
  float blur = 0, margin = 0;
  double left = 0, top = 0;
  Shift shift_x, shift_y;
  StraightRun run_x, run_y;
  Size mask_size;
  std::string mask_key, tinted_key;
};

ShadowPlan plan_shadow(const Bounds& b, const Corners<float>& r, const BoxShadow& s, const QTransform& m,
                       bool on_grid, float scale, bool full_size_mask) {
  ShadowPlan plan;
  const float blur = plan.blur = std::max(0.f, s.blur_radius);
  const float margin = plan.margin = shadow_margin(blur, s.spread_radius, s.inset);
  plan.left = b.origin.x + s.offset.x - margin;
  plan.top = b.origin.y + s.offset.y - margin;
  // The device pixel the mask starts at, and how far past it the unmoved mask's edge falls.
  if (on_grid) {
    plan.shift_x = grid_shift(plan.left * m.m11() + m.dx());
    plan.shift_y = grid_shift(plan.top * m.m22() + m.dy());
  }
  // The mask is made for a box shortened by whole device pixels where the blur leaves it alike; the kept
  // pixel is stretched back over the run when drawing.
  const int reach = 3 * std::max(0, static_cast<int>(std::lround(blur / 2 * scale - 0.5f)));
  const float grow = s.inset ? -s.spread_radius : s.spread_radius;
  auto corner = [grow](float c) { return c > 0 ? std::max(0.f, c + grow) : 0.f; };
  plan.run_x = straight_run(b.size.width, margin, grow, std::max(corner(r.top_left), corner(r.bottom_left)),
                            std::max(corner(r.top_right), corner(r.bottom_right)), scale, reach);
  plan.run_y = straight_run(b.size.height, margin, grow, std::max(corner(r.top_left), corner(r.top_right)),
                            std::max(corner(r.bottom_left), corner(r.bottom_right)), scale, reach);
  if (full_size_mask) plan.run_x = plan.run_y = {};
  // A moved mask mixes each pixel with the one before it: the run keeps two alike pixels, the second of
  // which stays pure after the move and is the one stretched.
  if (plan.shift_x.fraction && plan.run_x.removed) --plan.run_x.removed;
  if (plan.shift_y.fraction && plan.run_y.removed) --plan.run_y.removed;
  plan.mask_size = {b.size.width - static_cast<float>(plan.run_x.removed) / scale,
                    b.size.height - static_cast<float>(plan.run_y.removed) / scale};
  // The blurred mask is kept by its shape alone, the tinted image also by its colour and the move: a box
  // that moves by fractions of a pixel (a scroll) blurs once and only moves its mask again.
  std::string& mask_key = plan.mask_key;
  mask_key.reserve(80);
  mask_key += 'm';
  for (float v : {plan.mask_size.width, plan.mask_size.height})
    append_key(mask_key, v, 1000);
  for (float v : {r.top_left, r.top_right, r.bottom_right, r.bottom_left, blur, s.spread_radius})
    append_key(mask_key, v, 100);
  append_key(mask_key, s.inset ? 1 : 0, 1);
  plan.tinted_key = mask_key;
  plan.tinted_key[0] = 't';
  for (float v : {s.color.h, s.color.s, s.color.l, s.color.a})
    append_key(plan.tinted_key, v, 10000);
  append_key(plan.tinted_key, static_cast<float>(plan.shift_x.fraction), 1);
  append_key(plan.tinted_key, static_cast<float>(plan.shift_y.fraction), 1);
  // Masks are made for the window's scale; every window at that scale shares them.
  append_key(mask_key, scale, 1000);
  return plan;
}

// The mask moved right and down by fractions of a pixel (in 256ths), as a filtered draw at that offset
// mixes it: each pixel with its left and upper neighbours. One column and row longer where it moved.
QImage shifted_mask(const QImage& mask, int fx, int fy) {
  const int w = mask.width(), h = mask.height();
  const int ow = w + (fx ? 1 : 0), oh = h + (fy ? 1 : 0);
  QImage out(ow, oh, QImage::Format_Alpha8);
  std::vector<int> row(static_cast<size_t>(ow)), above(static_cast<size_t>(ow), 0);
  for (int y = 0; y < oh; ++y) {
    if (y < h) {
      const uchar* src = mask.constScanLine(y);
      for (int x = 0; x < ow; ++x)
        row[x] = (x < w ? (256 - fx) * src[x] : 0) + (x > 0 ? fx * src[x - 1] : 0);
    } else {
      std::fill(row.begin(), row.end(), 0);
    }
    uchar* dst = out.scanLine(y);
    for (int x = 0; x < ow; ++x)
      dst[x] = static_cast<uchar>(((256 - fy) * row[x] + fy * above[x] + 32768) >> 16);
    row.swap(above);
  }
  return out;
}

}  // namespace

Window::Window(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {
  viewport_ = options_.bounds.size;
  text_styles_.push_back(default_text_);
  app_.register_window(this);
}

Window::~Window() {
  app_.unregister_window(this);
}

void Window::set_root(RootBuilder root) {
  root_ = std::move(root);
  request_frame();
}

void Window::set_viewport_size(Size s) {
  if (s == viewport_) return;
  viewport_ = s;
  request_frame();
}

void Window::set_scale_factor(float s) {
  if (s == scale_) return;
  scale_ = s;
  shadow_cache_.clear();
  request_frame();
}

void Window::request_frame() {
  tree_stale_ = true;
  if (dirty_) return;
  dirty_ = true;
  if (on_request_frame) on_request_frame();
}

void Window::request_preview_frame() {
  if (dirty_) return;
  dirty_ = true;
  if (on_request_frame) on_request_frame();
}

bool Window::backdrop_fits(const QPainter& painter) const {
  // Pixels copied one for one: any scaling between the backdrop and the device would filter them.
  const QPaintDevice* device = painter.device();
  return device && std::abs(device->devicePixelRatio() - scale_) < 1e-4 &&
         painter.worldTransform().isIdentity() && !painter.hasClipping() && painter.opacity() == 1 &&
         painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

void Window::draw_preview_over_backdrop(QPainter& painter) {
  Window* outer = app_.drawing_window_;
  app_.drawing_window_ = this;
  in_frame_ = true;
  dirty_ = false;
  reads_.clear();
  layout_.clear();
  id_stack_.clear();
  offset_ = {};
  text_styles_[0] = default_text_;
  text_depth_ = 1;
  painter_ = &painter;
  mask_ = {{0, 0}, viewport_};
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  next_ = std::make_shared<FrameData>();
  hit_mask_ = {{-1e7f, -1e7f}, {2e7f, 2e7f}};
  groups_.clear();
  node_stack_.clear();
  deferred_.clear();
  deferred_serial_ = 0;
  animation_frame_ = false;
  using FrameClock = std::chrono::steady_clock;
  timings_ = {};
  auto t = FrameClock::now();
  painter.drawImage(QPointF(0, 0), drag_backdrop_);
  prepaint_drag_preview();
  drag_over_answers_.clear();  // the preview's own: no frame was laid out by them
  timings_.prepaint = std::chrono::duration<double, std::milli>(FrameClock::now() - t).count();
  t = FrameClock::now();
  phase_ = FramePhase::paint;
  paint_drag_preview();
  phase_ = FramePhase::none;
  timings_.paint = std::chrono::duration<double, std::milli>(FrameClock::now() - t).count();
  // The last whole frame stays the one that hit testing, dispatch and element state go by; of this frame
  // only the preview's state, bounds and reads join it.
  next_ = std::make_shared<FrameData>();
  deferred_.clear();
  for (auto& [key, slot] : frame_states_)
    last_states_[key] = std::move(slot);
  frame_states_.clear();
  frame_bounds_.copy_into(last_bounds_);
  frame_bounds_.clear();
  last_reads_.insert(reads_.begin(), reads_.end());
  reads_.clear();
  shadow_cache_.end_preview_frame();
  quad_cache_.end_preview_frame();
  painter_ = nullptr;
  in_frame_ = false;
  app_.drawing_window_ = outer;
  ++frames_;
  ++preview_only_frames_;
  // The kept pixels still show the elements that track their hover: drawn in this frame too.
  for (const auto& tracker : rendered_->hover_trackers)
    tracker->frame = frames_;
  update_hover_and_cursor();
  update_hover_trackers();
  update_input_method(false);
}

void Window::draw(QPainter& painter, const std::function<void(QPainter&)>& background) {
  bool background_filled = !background;
  auto fill_background = [&] {
    if (background_filled) return;
    background_filled = true;
    background(painter);
  };
  const bool drag_with_preview = active_drag_ && active_drag_->preview;
  const bool keep_backdrop = drag_with_preview && backdrop_fits(painter);
  if (keep_backdrop && !tree_stale_ && !drag_backdrop_.isNull() &&
      drag_backdrop_.devicePixelRatio() == painter.device()->devicePixelRatio()) {
    fill_background();
    draw_preview_over_backdrop(painter);
    return;
  }
  tree_stale_ = false;
  drag_over_answers_.clear();
  // The tree of a drag's frame is painted into the backdrop, which then goes under the preview: the frames
  // that follow copy the same pixels, whichever path they take.
  QPainter backdrop_painter;
  if (keep_backdrop) {
    const QSize pixels(static_cast<int>(std::ceil(viewport_.width * scale_)),
                       static_cast<int>(std::ceil(viewport_.height * scale_)));
    const qreal ratio = painter.device()->devicePixelRatio();
    if (drag_backdrop_.size() != pixels || drag_backdrop_.devicePixelRatio() != ratio) {
      drag_backdrop_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      drag_backdrop_.setDevicePixelRatio(ratio);
    }
    drag_backdrop_.fill(Qt::transparent);
    backdrop_painter.begin(&drag_backdrop_);
  } else {
    drag_backdrop_ = QImage();
  }
  QPainter& tree_painter = keep_backdrop ? backdrop_painter : painter;
  Window* outer = app_.drawing_window_;
  app_.drawing_window_ = this;
  in_frame_ = true;
  dirty_ = false;
  reads_.clear();
  // Only a frame's texts point at the style runs, and none is alive between frames: a window that went
  // through many styles (an animated colour) starts over.
  if (style_run_count_ > 1024) {
    style_runs_.clear();
    style_run_count_ = 0;
    recent_style_runs_ = {};
  }
  frame_states_.clear();
  frame_bounds_.clear();
  layout_.clear();
  id_stack_.clear();
  offset_ = {};
  if (text_styles_.empty()) text_styles_.push_back(default_text_);
  text_styles_[0] = default_text_;
  text_depth_ = 1;
  painter_ = &tree_painter;
  occluders_.clear();
  mask_ = {{0, 0}, viewport_};
  for (QPainter* p : {&painter, &tree_painter}) {
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setRenderHint(QPainter::TextAntialiasing, true);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);
  }

  next_ = std::make_shared<FrameData>();
  hit_mask_ = {{-1e7f, -1e7f}, {2e7f, 2e7f}};
  groups_.clear();
  node_stack_.clear();
  deferred_.clear();
  deferred_serial_ = 0;
  animation_frame_ = false;
  using FrameClock = std::chrono::steady_clock;
  auto since = [](FrameClock::time_point& t) {
    const auto now = FrameClock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
  };
  timings_ = {};
  auto t = FrameClock::now();
  if (root_) {
    AnyElement root = root_(*this, app_);
    timings_.build = since(t);
    if (root) {
      phase_ = FramePhase::layout;
      const LayoutId id = root.request_layout(*this, app_);
      // The root is the window's content: it fills the window whatever its own size says.
      layout_.compute_layout(
          id, {AvailableSpace::definite(viewport_.width), AvailableSpace::definite(viewport_.height)},
          {viewport_.width, viewport_.height});
      timings_.layout = since(t);
      phase_ = FramePhase::prepaint;
      root.prepaint(*this, app_);
      if (tooltip_ && tooltip_->visible && tooltip_->build) {
        // Below and right of the pointer, kept inside the window, above every other layer.
        AnyElement tip = tooltip_->build(*this, app_);
        if (tip)
          defer_draw(into_any(anchored()
                                  .position(tooltip_->at + Point{0, 18})
                                  .snap_to_window_with_margin(8)
                                  .child(std::move(tip))),
                     {}, std::numeric_limits<int>::max());
      }
      prepaint_deferred();
      prepaint_drag_preview();
      timings_.prepaint = since(t);
      next_->hovered = hit_test(*next_, mouse_position_);
      // The root dispatch node: the window itself, where a focus that no element tracks dispatches.
      push_dispatch_node(nullptr, nullptr);
      phase_ = FramePhase::paint;
      fill_background();
      root.paint(*this, app_);
      paint_deferred();
      if (keep_backdrop) {
        backdrop_painter.end();
        painter.drawImage(QPointF(0, 0), drag_backdrop_);
        painter_ = &painter;
      }
      // Last, above every layer, still in the paint phase; it records into a frame of its own.
      paint_drag_preview();
      phase_ = FramePhase::none;
      pop_dispatch_node();
      timings_.paint = since(t);
    }
  }
  fill_background();
  settle_pending_rasters();
  // Nothing was drawn to lay the preview over: no backdrop for the frames after.
  if (backdrop_painter.isActive()) {
    backdrop_painter.end();
    drag_backdrop_ = QImage();
  }
  timings_.teardown = since(t);
  if (drag_over_answers_ != last_drag_over_answers_) tree_stale_ = true;
  last_drag_over_answers_.swap(drag_over_answers_);
  rendered_ = std::move(next_);
  next_ = std::make_shared<FrameData>();
  deferred_.clear();

  // Whatever the frame did not ask for is dropped now: state of elements no longer drawn, cached shapes.
  // State under an element that was only culled stays, as if it had been drawn.
  if (!culled_scopes_.empty()) {
    for (auto it = last_states_.begin(); it != last_states_.end();) {
      const auto& scopes = it->second.scopes;
      if (std::any_of(scopes.begin(), scopes.end(), [&](uint64_t s) { return culled_scopes_.contains(s); })) {
        frame_states_.insert(last_states_.extract(it++));
      } else {
        ++it;
      }
    }
    culled_scopes_.clear();
  }
  last_states_ = std::move(frame_states_);
  frame_states_.clear();
  last_bounds_.swap(frame_bounds_);
  frame_bounds_.clear();
  last_reads_ = std::move(reads_);
  reads_.clear();
  text_.end_frame();
  shadow_cache_.end_frame();
  // A buffer no layer used this frame goes: the memory is held only while something is faded.
  layer_buffers_.resize(layer_depth_used_);
  layer_depth_used_ = 0;
  quad_cache_.end_frame();
  painter_ = nullptr;
  in_frame_ = false;
  app_.drawing_window_ = outer;
  ++frames_;
  update_hover_and_cursor();
  update_hover_trackers();
  update_input_method(false);
}

QImage Window::render_image(std::optional<Hsla> clear) {
  QImage image(static_cast<int>(std::ceil(viewport_.width * scale_)),
               static_cast<int>(std::ceil(viewport_.height * scale_)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale_);
  image.fill(clear ? clear->to_qcolor() : QColor(Qt::transparent));
  QPainter p(&image);
  draw(p);
  p.end();
  return image;
}

Window::ImeSnapshot Window::ime_snapshot() const {
  ImeSnapshot s;
  auto h = input_handler();
  if (!h) return s;
  s.handler = focused_;
  s.selection = h->selected_text_range();
  s.marked = h->marked_text_range();
  const size_t at = s.selection.reversed ? s.selection.range.start : s.selection.range.end;
  s.caret = h->bounds_for_range({at, at});
  return s;
}

void Window::update_input_method(bool focus_changed) {
  ImeSnapshot now = ime_snapshot();
  unsigned queries = 0;
  if (focus_changed || now.handler != ime_.handler) queries |= input_method_handler_queries();
  if (!(now == ime_)) queries |= input_method_state_queries();
  ime_ = now;
  if (queries && on_input_method_update) on_input_method_update(queries);
}

Appearance Window::appearance() {
  if (!appearance_source_) {
    // One source for the process, made on first use and kept to the end: its bus connection must not be
    // torn down after the Qt application.
    static auto* system = new std::shared_ptr<AppearanceSource>(make_system_appearance());
    use_appearance_source(*system);
  }
  return appearance_source_->current();
}

void Window::set_appearance_source(std::shared_ptr<AppearanceSource> source) {
  use_appearance_source(std::move(source));
  request_frame();
}

void Window::use_appearance_source(std::shared_ptr<AppearanceSource> source) {
  appearance_source_ = std::move(source);
  appearance_subscription_ = appearance_source_->observe([this](Appearance a) {
    request_frame();
    const auto copy = *appearance_observers_;
    for (const auto& [serial, fn] : copy)
      fn(a, *this, app_);
  });
}

Subscription Window::observe_appearance(std::function<void(Appearance, Window&, App&)> fn) {
  appearance();  // follow the source from now on
  const uint64_t serial = next_appearance_observer_++;
  appearance_observers_->emplace_back(serial, std::move(fn));
  return Subscription([weak = std::weak_ptr(appearance_observers_), serial] {
    if (auto l = weak.lock()) std::erase_if(*l, [&](const auto& e) { return e.first == serial; });
  });
}

#ifndef __APPLE__
bool Window::show_character_palette() {
  // No Linux desktop offers an application a palette to open; the text field's menu entry does nothing.
  return false;
}
#endif

void Window::track_hover(std::shared_ptr<HoverTracker> tracker) {
  tracker->frame = frames_ + 1;
  next_->hover_trackers.push_back(std::move(tracker));
}

void Window::update_hover_trackers() {
  if (in_frame_) return;
  std::vector<std::pair<std::shared_ptr<HoverTracker>, bool>> changes;
  auto frame = rendered_;
  for (const auto& t : frame->hover_trackers) {
    const bool now = is_hovered(t->hitbox);
    if (now != t->hovered) changes.emplace_back(t, now);
  }
  // An element that was hovered and is no longer drawn (culled, or gone) was left.
  for (auto it = hovered_trackers_.begin(); it != hovered_trackers_.end();) {
    auto t = it->lock();
    if (!t || !t->hovered) {
      it = hovered_trackers_.erase(it);
      continue;
    }
    if (t->frame != frames_) changes.emplace_back(t, false);
    ++it;
  }
  // Leaving one element comes before entering the next.
  std::stable_partition(changes.begin(), changes.end(), [](const auto& c) { return !c.second; });
  for (auto& [t, now] : changes) {
    if (t->hovered == now) continue;
    t->hovered = now;
    if (now) hovered_trackers_.push_back(t);
  }
  for (auto& [t, now] : changes)
    if (t->fn) t->fn(now, *this, app_);
}

Bounds Window::layout_bounds(LayoutId id) const {
  Bounds b = layout_.relative_bounds(id);
  b.origin = b.origin + offset_;
  return b;
}

void Window::push_id(const ElementId& id) {
  ++ids_pushed_;
  id_stack_.push_back(mix(current_global_id(), id.hash()));
}
void Window::pop_id() {
  id_stack_.pop_back();
}

Window::StateSlot* Window::state_slot(const ElementId& key, std::type_index type) {
  const uint64_t k = mix(mix(current_global_id(), key.hash()), type.hash_code());
  if (!in_frame_) return &last_states_[k];
  if (auto it = frame_states_.find(k); it != frame_states_.end()) return &it->second;
  auto& slot = frame_states_[k];
  if (auto it = last_states_.find(k); it != last_states_.end()) {
    slot = std::move(it->second);
    last_states_.erase(it);
  }
  return &slot;
}

std::optional<Bounds> Window::bounds_of(const ElementId& id) const {
  const uint64_t k = id.hash();
  if (in_frame_)
    if (const Bounds* b = frame_bounds_.find(k)) return *b;
  if (const Bounds* b = last_bounds_.find(k)) return *b;
  return std::nullopt;
}

void Window::record_bounds(const ElementId& id, const Bounds& b) {
  frame_bounds_[id.hash()] = b;
}

void Window::push_text_style(const TextStyleRefinement& r) {
  if (text_depth_ == text_styles_.size())
    text_styles_.push_back(text_styles_[text_depth_ - 1]);
  else
    text_styles_[text_depth_] = text_styles_[text_depth_ - 1];
  r.apply_to(text_styles_[text_depth_++]);
}

void Window::pop_text_style() {
  if (text_depth_ > 1) --text_depth_;
}

std::vector<TextStyle> Window::text_style_stack() const {
  return {text_styles_.begin(), text_styles_.begin() + static_cast<std::ptrdiff_t>(text_depth_)};
}

void Window::set_text_style_stack(std::vector<TextStyle> stack) {
  text_styles_ = std::move(stack);
  if (text_styles_.empty()) text_styles_.push_back(default_text_);
  text_depth_ = text_styles_.size();
}

namespace {

bool run_has_style(const TextRun& r, const TextStyle& s) {
  return r.font.weight == s.font_weight && r.font.style == s.font_style && r.color == s.color &&
         r.font.family == s.font_family && r.background == s.background && r.underline == s.underline &&
         r.strikethrough == s.strikethrough;
}

}  // namespace

const Window::StyleRun& Window::style_run() {
  const TextStyle& s = text_style();
  for (size_t i = 0; i < recent_style_runs_.size() && recent_style_runs_[i]; ++i) {
    const StyleRun* c = recent_style_runs_[i];
    if (run_has_style(c->run, s)) {
      std::move_backward(recent_style_runs_.begin(), recent_style_runs_.begin() + i,
                         recent_style_runs_.begin() + i + 1);
      recent_style_runs_[0] = c;
      return *c;
    }
  }
  const StyleRun& found = find_style_run(s);
  std::move_backward(recent_style_runs_.begin(), recent_style_runs_.end() - 1, recent_style_runs_.end());
  recent_style_runs_[0] = &found;
  return found;
}

const Window::StyleRun& Window::find_style_run(const TextStyle& s) {
  // Where to look: the family's length and first bytes, and what differs most between styles.
  uint64_t first = 0;
  std::memcpy(&first, s.font_family.data(), std::min<size_t>(8, s.font_family.size()));
  uint64_t h = mix(mix(first, s.font_family.size()), TextSystem::hash_float(s.font_weight));
  h = mix(h, TextSystem::hash_float(s.color.h + s.color.s * 3 + s.color.l * 7 + s.color.a * 11));
  h = mix(h, static_cast<uint64_t>(s.font_style) | static_cast<uint64_t>(s.background.has_value()) << 2 |
                 static_cast<uint64_t>(s.underline.has_value()) << 3 |
                 static_cast<uint64_t>(s.strikethrough.has_value()) << 4);
  auto& bucket = style_runs_[h];
  for (const auto& c : bucket) {
    if (run_has_style(c->run, s)) return *c;
  }
  auto made = std::make_unique<StyleRun>();
  made->run = run_for_style(s, 0);
  made->hash = TextSystem::hash_runs({&made->run, 1});
  ++style_run_count_;
  bucket.push_back(std::move(made));
  return *bucket.back();
}

namespace {

// The quad's fill and border as paths: what a quad is wherever it is drawn.
// `holes`, device pixels inside the box where the border does not reach, are left out of its fill.
void fill_quad(QPainter& p, const Quad& q, bool border, const QRegion& holes = {}) {
  const QPainterPath outer = rounded_path(q.bounds, q.corner_radii);
  if (!q.background.is_none()) {
    if (holes.isEmpty()) {
      p.fillPath(outer, fill_brush(q.background, q.bounds));
    } else {
      // Each hole is a second cover of pixels the box covers wholly, on whole device pixels: under the
      // even-odd rule they come out empty and every other pixel as without them.
      QPainterPath holed = outer;
      holed.setFillRule(Qt::OddEvenFill);
      const QTransform back = p.deviceTransform().inverted();
      for (const QRect& r : holes)
        holed.addRect(back.mapRect(QRectF(r)));
      p.fillPath(holed, fill_brush(q.background, q.bounds));
    }
  }
  if (border) {
    const auto& bw = q.border_widths;
    const auto r = fit_radii(q.bounds, q.corner_radii);
    Bounds inner{{q.bounds.origin.x + bw.left, q.bounds.origin.y + bw.top},
                 {std::max(0.f, q.bounds.size.width - bw.left - bw.right),
                  std::max(0.f, q.bounds.size.height - bw.top - bw.bottom)}};
    Corners<float> ir{std::max(0.f, r.top_left - std::max(bw.top, bw.left)),
                      std::max(0.f, r.top_right - std::max(bw.top, bw.right)),
                      std::max(0.f, r.bottom_right - std::max(bw.bottom, bw.right)),
                      std::max(0.f, r.bottom_left - std::max(bw.bottom, bw.left))};
    QPainterPath ring = outer;
    if (inner.size.width > 0 && inner.size.height > 0) ring.addPath(rounded_path(inner, ir));
    ring.setFillRule(Qt::OddEvenFill);
    p.fillPath(ring, q.border_color.to_qcolor());
  }
}

}  // namespace

namespace detail {

// Kept by what they show; past the budget all are dropped at once and made again as asked, which costs a
// frame what a window's first frame costs.
class SharedImages {
 public:
  const QImage* find(const std::string& key) const {
    auto f = images_.find(key);
    return f == images_.end() ? nullptr : &f->second;
  }
  const QImage& put(const std::string& key, QImage image) {
    const int64_t bytes = image.sizeInBytes();
    if (bytes_ + bytes > kBudget || images_.size() >= kMostImages) {
      images_.clear();
      bytes_ = 0;
    }
    bytes_ += bytes;
    return images_.insert_or_assign(key, std::move(image)).first->second;
  }

 private:
  static constexpr int64_t kBudget = 32 << 20;
  static constexpr size_t kMostImages = 4096;
  std::unordered_map<std::string, QImage> images_;
  int64_t bytes_ = 0;
};

// An image to make once, on whichever thread comes first: a pool thread, or the painting thread that needs it
// now (which then makes it itself instead of waiting for a thread to be free).
class RasterJob {
 public:
  explicit RasterJob(std::function<QImage()> make) : make_(std::move(make)) {}
  void run_if_unclaimed() {
    if (!claim()) return;
    QImage image = make_();
    {
      std::lock_guard lock(mutex_);
      image_ = std::move(image);
      done_ = true;
    }
    finished_.notify_all();
  }
  QImage take() {
    if (claim()) return make_();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
    return std::move(image_);
  }

 private:
  bool claim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true);
  }
  std::function<QImage()> make_;
  std::atomic<bool> claimed_ = false;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  QImage image_;
};

namespace {

// A few threads that make the icons a frame is about to paint; started by the first job, stopped at exit.
class RasterPool {
 public:
  void submit(std::shared_ptr<RasterJob> job) {
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty())
        for (int i = 0; i < kThreads; ++i)
          threads_.emplace_back([this] { work(); });
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  ~RasterPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
      t.join();
  }

 private:
  static constexpr int kThreads = 3;
  void work() {
    for (;;) {
      std::shared_ptr<RasterJob> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->run_if_unclaimed();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<RasterJob>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

RasterPool& raster_pool() {
  static RasterPool pool;
  return pool;
}

// An icon's alpha in a colour, pw × ph device pixels; transparent when the bytes are no SVG. Safe on any
// thread: it touches nothing but its own image.
QImage draw_svg(const std::string_view* bytes, int pw, int ph, Hsla color) {
  QImage img(pw, ph, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (bytes) {
    // The renderer reads the bytes at once, while the caller holds them.
    QSvgRenderer renderer(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (renderer.isValid()) {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, pw, ph));
      // The icon is a mask: its alpha in the wanted colour.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(0, 0, pw, ph), color.to_qcolor());
    }
  }
  return img;
}

}  // namespace

}  // namespace detail

detail::SharedImages& Window::shared_images() {
  if (!app_.shared_images_) app_.shared_images_ = std::make_shared<detail::SharedImages>();
  return *app_.shared_images_;
}

size_t Window::QuadKeyHash::operator()(const QuadKey& k) const {
  uint64_t h = 0;
  for (float f : k.v) {
    const float v = f + 0.f;  // -0 and 0 are equal keys: one hash
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h = mix(h, bits);
  }
  return static_cast<size_t>(h);
}

namespace {

bool has_border(const Quad& q) {
  const auto& bw = q.border_widths;
  return (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) && !q.border_color.is_transparent();
}

// A plain box (a solid fill without border or corners) on whole device pixels covers every pixel it touches
// fully, antialiased or not: it is filled as rectangles, without the path rasterizer. Its device pixels, or
// none when it is not such a box. The device transform is the whole way to device pixels, the scale factor
// included.
std::optional<QRect> plain_box_pixels(const QPainter& p, const Quad& q) {
  if (q.background.kind != Fill::Kind::Solid || has_border(q) ||
      !(fit_radii(q.bounds, q.corner_radii) == Corners<float>{}))
    return std::nullopt;
  const QTransform m = p.deviceTransform();
  if (m.type() > QTransform::TxScale) return std::nullopt;
  const QRectF d =
      m.mapRect(QRectF(q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height));
  auto whole = [](double v) { return v == std::round(v); };
  if (!whole(d.left()) || !whole(d.top()) || !whole(d.right()) || !whole(d.bottom())) return std::nullopt;
  return d.toRect();
}

uint64_t pixel_area(const QRegion& region) {
  uint64_t n = 0;
  for (const QRect& r : region)
    n += static_cast<uint64_t>(r.width()) * static_cast<uint64_t>(r.height());
  return n;
}

// Fills whole device pixels; antialiasing would only cost time on them.
void fill_device_pixels(QPainter& p, const QRegion& pixels, Hsla colour) {
  const QTransform back = p.deviceTransform().inverted();
  const QColor c = colour.to_qcolor();
  const bool aa = p.testRenderHint(QPainter::Antialiasing);
  if (aa) p.setRenderHint(QPainter::Antialiasing, false);
  for (const QRect& r : pixels)
    p.fillRect(back.mapRect(QRectF(r)), c);
  if (aa) p.setRenderHint(QPainter::Antialiasing, true);
}

}  // namespace

void Window::paint_quad(const Quad& q) {
  assert_painting();
  if (q.bounds.size.width <= 0 || q.bounds.size.height <= 0) return;
  QPainter& p = *painter_;
  const bool border = has_border(q);
  if (q.background.is_none() && !border) return;
  const QRectF all(q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height);
  if (occluded(all)) return;
  note_painted(all);
  if (const auto box = plain_box_pixels(p, q))
    return fill_device_pixels(p, unoccluded(QRegion(*box)), q.background.color);
  if (paint_cached_quad(q, border)) return;
  fill_quad(p, q, border);
}

void Window::paint_quad(const Quad& q, const std::function<void(std::vector<Bounds>&)>& gather_covered) {
  assert_painting();
  QPainter& p = *painter_;
  std::optional<QRect> box;
  const bool may_skip = !fill_covered_pixels_ && q.bounds.size.width > 0 && q.bounds.size.height > 0 &&
                        p.opacity() >= 1 && p.compositionMode() == QPainter::CompositionMode_SourceOver;
  if (may_skip) {
    if (occluded(QRectF(q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height)))
      return;
    box = plain_box_pixels(p, q);
  }
  if (!box) {
    if (may_skip && paint_framed_quad(q, gather_covered)) return;
    return paint_quad(q);
  }
  note_painted(QRectF(q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height));
  fill_device_pixels(p, uncovered_pixels(QRegion(*box), gather_covered), q.background.color);
}

QRegion Window::uncovered_pixels(const QRegion& box,
                                 const std::function<void(std::vector<Bounds>&)>& gather_covered) {
  covered_scratch_.clear();
  gather_covered(covered_scratch_);
  // Only device pixels wholly inside a covered part are left out: one its edge crosses is blended over
  // this fill.
  const QTransform m = painter_->deviceTransform();
  QRegion left = box;
  for (const Bounds& c : covered_scratch_) {
    if (c.size.width <= 0 || c.size.height <= 0) continue;
    const QRectF dc = m.mapRect(QRectF(c.origin.x, c.origin.y, c.size.width, c.size.height));
    const int l = static_cast<int>(std::ceil(dc.left()));
    const int t = static_cast<int>(std::ceil(dc.top()));
    const int r = static_cast<int>(std::floor(dc.right()));
    const int b = static_cast<int>(std::floor(dc.bottom()));
    if (r > l && b > t) left -= QRegion(QRect(l, t, r - l, b - t)) & box;
  }
  covered_pixels_skipped_ += pixel_area(box) - pixel_area(left);
  return unoccluded(left);
}

void Window::add_occluder(const Bounds& c) {
  assert_painting();
  if (fill_covered_pixels_ || c.size.width <= 0 || c.size.height <= 0) return;
  const QTransform m = painter_->deviceTransform();
  if (m.type() > QTransform::TxScale) return;
  // Only device pixels wholly inside: the sibling's edge blends over what lies beneath.
  const QRectF d = m.mapRect(QRectF(c.origin.x, c.origin.y, c.size.width, c.size.height));
  const int l = static_cast<int>(std::ceil(d.left())), t = static_cast<int>(std::ceil(d.top()));
  const int r = static_cast<int>(std::floor(d.right())), b = static_cast<int>(std::floor(d.bottom()));
  if (r > l && b > t) occluders_.emplace_back(l, t, r - l, b - t);
}

bool Window::occluded(const QRectF& r) const {
  if (occluders_.empty()) return false;
  // With a pixel of antialiasing either side.
  const QRectF d = painter_->deviceTransform().mapRect(r);
  const int l = static_cast<int>(std::floor(d.left())) - 1, t = static_cast<int>(std::floor(d.top())) - 1;
  const int rr = static_cast<int>(std::ceil(d.right())) + 1, b = static_cast<int>(std::ceil(d.bottom())) + 1;
  const QRect pixels(l, t, rr - l, b - t);
  return std::any_of(occluders_.begin(), occluders_.end(),
                     [&](const QRect& o) { return o.contains(pixels); });
}

QRegion Window::unoccluded(const QRegion& pixels) {
  if (occluders_.empty()) return pixels;
  const QRect extent = pixels.boundingRect();
  QRegion left = pixels;
  for (const QRect& o : occluders_)
    if (o.intersects(extent)) left -= QRegion(o);
  covered_pixels_skipped_ += pixel_area(pixels) - pixel_area(left);
  return left;
}

namespace {

// The device pixels wholly inside a rounded box that its corners leave out of nothing: the two bands of
// the box between its corners, rounded inwards.
QRegion whole_inside(const QTransform& m, const Bounds& b, const Corners<float>& r) {
  const float left = std::max(r.top_left, r.bottom_left), right = std::max(r.top_right, r.bottom_right);
  const float top = std::max(r.top_left, r.top_right), bottom = std::max(r.bottom_left, r.bottom_right);
  QRegion out;
  auto add = [&](float x, float y, float w, float h) {
    if (w <= 0 || h <= 0) return;
    const QRectF d = m.mapRect(QRectF(x, y, w, h));
    const int l = static_cast<int>(std::ceil(d.left())), t = static_cast<int>(std::ceil(d.top()));
    const int rr = static_cast<int>(std::floor(d.right())), bb = static_cast<int>(std::floor(d.bottom()));
    if (rr > l && bb > t) out += QRect(l, t, rr - l, bb - t);
  };
  add(b.origin.x + left, b.origin.y, b.size.width - left - right, b.size.height);
  add(b.origin.x, b.origin.y + top, b.size.width, b.size.height - top - bottom);
  return out;
}

}  // namespace

// A large rounded or bordered box (a page's card, a panel) is mostly inside, where opaque children often
// paint again: its inside on whole device pixels is filled as a plain box, leaving out what they cover, and
// only the rest (its corners, its edges, its border) goes through the path rasterizer, the inside cut out
// of its path. Every pixel comes out as the whole path gives it: inside the fill covers fully and the
// border ring not at all.
bool Window::paint_framed_quad(const Quad& q,
                               const std::function<void(std::vector<Bounds>&)>& gather_covered) {
  QPainter& p = *painter_;
  if (q.background.kind != Fill::Kind::Solid) return false;
  const QTransform m = p.deviceTransform();
  if (m.type() > QTransform::TxScale) return false;
  // Smaller boxes come from the quad cache.
  constexpr double kLeast = 128 * 128;
  if (q.bounds.size.width * m.m11() * q.bounds.size.height * m.m22() < kLeast) return false;
  const bool border = has_border(q);
  const Corners<float> r = fit_radii(q.bounds, q.corner_radii);
  QRegion inside = whole_inside(m, q.bounds, r);
  if (border) {
    const auto& bw = q.border_widths;
    const Bounds inner{{q.bounds.origin.x + bw.left, q.bounds.origin.y + bw.top},
                       {std::max(0.f, q.bounds.size.width - bw.left - bw.right),
                        std::max(0.f, q.bounds.size.height - bw.top - bw.bottom)}};
    const Corners<float> ir{std::max(0.f, r.top_left - std::max(bw.top, bw.left)),
                            std::max(0.f, r.top_right - std::max(bw.top, bw.right)),
                            std::max(0.f, r.bottom_right - std::max(bw.bottom, bw.right)),
                            std::max(0.f, r.bottom_left - std::max(bw.bottom, bw.left))};
    inside &= whole_inside(m, inner, ir);
  }
  // An aliased fill under a rounded clip would lose the clip's soft edge: only pixels the clips leave
  // wholly open are filled so.
  for (const auto& [mask, radii] : rounded_masks_)
    inside &= whole_inside(m, mask, radii);
  // The rest of a large framed quad without the path rasterizer walking all its rows: every device column
  // between its left and right corners (and every row between its top and bottom ones) shows the same pixels,
  // so a copy shortened by whole columns and rows, drawn once into an image at the same fraction of a pixel,
  // gives its corners one for one and its edges as one column or row stretched; the middle is a plain fill.
  // Only at a whole scale, where the shortened copy's far edges land exactly whole pixels back.
  auto sliced = [&]() -> bool {
    const double s = m.m11();
    if (m.m22() != s || s != std::round(s) || s < 1 || !p.testRenderHint(QPainter::Antialiasing))
      return false;
    const int step = static_cast<int>(s);
    const auto bw = border ? q.border_widths : Edges<float>{};
    const double x0 = q.bounds.origin.x * s + m.dx(), y0 = q.bounds.origin.y * s + m.dy();
    const double x1 = x0 + q.bounds.size.width * s, y1 = y0 + q.bounds.size.height * s;
    const int px0 = static_cast<int>(std::floor(x0)), py0 = static_cast<int>(std::floor(y0));
    const int px1 = static_cast<int>(std::ceil(x1)), py1 = static_cast<int>(std::ceil(y1));
    // The first column (row) past the left (top) corners and border, and one past the last before the right
    // (bottom) ones, from the box's first pixel.
    const int a = static_cast<int>(std::ceil(x0 + std::max({r.top_left, r.bottom_left, bw.left}) * s)) - px0;
    const int a_end =
        static_cast<int>(std::floor(x1 - std::max({r.top_right, r.bottom_right, bw.right}) * s)) - px0;
    const int b = static_cast<int>(std::ceil(y0 + std::max({r.top_left, r.top_right, bw.top}) * s)) - py0;
    const int b_end =
        static_cast<int>(std::floor(y1 - std::max({r.bottom_left, r.bottom_right, bw.bottom}) * s)) - py0;
    // Whole points taken out of the middle, so that the copy's size stays exact in window points.
    const int cut_x = (a_end - a - 1) / step * step, cut_y = (b_end - b - 1) / step * step;
    if (cut_x <= 0 || cut_y <= 0) return false;
    Quad small = q;
    small.bounds.size.width -= static_cast<float>(cut_x / step);
    small.bounds.size.height -= static_cast<float>(cut_y / step);
    const int iw = px1 - px0 - cut_x, ih = py1 - py0 - cut_y;
    // The fill and the border apart, each blended over what lies beneath in turn, as painting the path does.
    auto copy = [&](bool ring) -> const QImage& {
      QuadKey key;
      const Hsla bg = ring ? Hsla{} : q.background.color, bc = ring ? q.border_color : Hsla{};
      key.v = {small.bounds.size.width,
               small.bounds.size.height,
               r.top_left,
               r.top_right,
               r.bottom_right,
               r.bottom_left,
               bw.top,
               bw.right,
               bw.bottom,
               bw.left,
               ring ? 3.f : 2.f,  // a shortened copy's border or fill, not a whole small quad
               bg.h,
               bg.s,
               bg.l,
               bg.a,
               bc.h,
               bc.s,
               bc.l,
               bc.a,
               static_cast<float>(x0 - px0),
               static_cast<float>(y0 - py0),
               static_cast<float>(s)};
      if (const QImage* kept = quad_cache_.find(key)) return *kept;
      QImage img(iw, ih, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::transparent);
      {
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing, true);
        // The window's own transform, moved by whole pixels: every edge falls where it falls in the window.
        ip.setTransform(QTransform(s, 0, 0, s, m.dx() - px0, m.dy() - py0));
        Quad part = small;
        if (ring) part.background = Fill{};
        fill_quad(ip, part, ring);
      }
      return quad_cache_.put(key, std::move(img));
    };
    const QRect middle(px0 + a, py0 + b, cut_x + 1, cut_y + 1);
    fill_device_pixels(p, uncovered_pixels(QRegion(middle), gather_covered), q.background.color);
    // Columns: the left part one for one, column `a` stretched over the cut, the right part moved back by it.
    const int xs[4] = {0, a, a + 1 + cut_x, px1 - px0}, ys[4] = {0, b, b + 1 + cut_y, py1 - py0};
    const int src_xs[3] = {0, a, a + 1}, src_ys[3] = {0, b, b + 1};
    const QTransform back = m.inverted();
    const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
    if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const bool ring : {false, true}) {
      if (ring && !border) break;
      const QImage& image = copy(ring);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          if (i == 1 && j == 1) continue;  // the middle, filled above and without border
          const QRect to(px0 + xs[i], py0 + ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]);
          if (to.isEmpty()) continue;
          const QRect from(src_xs[i], src_ys[j], i == 1 ? 1 : to.width(), j == 1 ? 1 : to.height());
          p.drawImage(back.mapRect(QRectF(to)), image, QRectF(from));
        }
    }
    if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    return true;
  };
  if (inside.isEmpty()) return false;
  const QRectF all(q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height);
  note_painted(all);
  if (rounded_masks_.empty() && sliced()) return true;
  fill_device_pixels(p, uncovered_pixels(inside, gather_covered), q.background.color);
  fill_quad(p, q, border, inside);
  return true;
}

// A small quad (a switch, a chip, a button) costs the path rasterizer far more than copying its pixels:
// drawn once into an image at the same fraction of a device pixel, it is copied one pixel for one after,
// showing the same antialiased edges.
bool Window::paint_cached_quad(const Quad& q, bool border) {
  QPainter& p = *painter_;
  if ((!q.background.is_none() && q.background.kind != Fill::Kind::Solid) ||
      !p.testRenderHint(QPainter::Antialiasing))
    return false;
  const QTransform m = p.deviceTransform();
  if (m.type() > QTransform::TxScale || m.m11() != scale_ || m.m22() != scale_) return false;
  const double w = q.bounds.size.width * scale_, h = q.bounds.size.height * scale_;
  constexpr double kLargest = 256, kLargestArea = 128 * 128;
  if (w > kLargest || h > kLargest || w * h > kLargestArea) return false;
  const Shift sx = grid_shift(q.bounds.origin.x * m.m11() + m.dx());
  const Shift sy = grid_shift(q.bounds.origin.y * m.m22() + m.dy());
  QuadKey key;
  const Hsla bg = q.background.is_none() ? Hsla{} : q.background.color;
  const Hsla bc = border ? q.border_color : Hsla{};
  key.v = {q.bounds.size.width,
           q.bounds.size.height,
           q.corner_radii.top_left,
           q.corner_radii.top_right,
           q.corner_radii.bottom_right,
           q.corner_radii.bottom_left,
           border ? q.border_widths.top : 0,
           border ? q.border_widths.right : 0,
           border ? q.border_widths.bottom : 0,
           border ? q.border_widths.left : 0,
           q.background.is_none() ? 0.f : 1.f,
           bg.h,
           bg.s,
           bg.l,
           bg.a,
           bc.h,
           bc.s,
           bc.l,
           bc.a,
           static_cast<float>(sx.fraction),
           static_cast<float>(sy.fraction),
           scale_};
  const QImage* image = quad_cache_.find(key);
  if (!image) {
    const double fx = sx.fraction / 256.0, fy = sy.fraction / 256.0;
    QImage img(static_cast<int>(std::ceil(w + fx)), static_cast<int>(std::ceil(h + fy)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter ip(&img);
      ip.setRenderHint(QPainter::Antialiasing, true);
      ip.translate(fx, fy);
      ip.scale(scale_, scale_);
      ip.translate(-q.bounds.origin.x, -q.bounds.origin.y);
      fill_quad(ip, q, border);
    }
    image = &quad_cache_.put(key, std::move(img));
  }
  const QRectF to((sx.pixel - m.dx()) / m.m11(), (sy.pixel - m.dy()) / m.m22(), image->width() / m.m11(),
                  image->height() / m.m22());
  const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
  if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(to, *image, QRectF(0, 0, image->width(), image->height()));
  if (smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  return true;
}

namespace {

// A shadow's blurred shape as an alpha mask at a scale. Safe on any thread: it touches nothing but its own
// images.
QImage blur_mask(Size size, const Corners<float>& radii, float blur, float spread, bool inset, float scale) {
  const float margin = shadow_margin(blur, spread, inset);
  const int pw = std::max(1, static_cast<int>(std::ceil((size.width + 2 * margin) * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil((size.height + 2 * margin) * scale)));
  QImage img(pw, ph, QImage::Format_ARGB32_Premultiplied);
  img.fill(inset ? Qt::white : Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    Bounds shape{{margin - (inset ? -spread : spread), margin - (inset ? -spread : spread)},
                 {size.width + (inset ? -2 : 2) * spread, size.height + (inset ? -2 : 2) * spread}};
    if (shape.size.width > 0 && shape.size.height > 0) {
      Corners<float> r = radii;
      for (float* c : {&r.top_left, &r.top_right, &r.bottom_right, &r.bottom_left})
        if (*c > 0) *c = std::max(0.f, *c + (inset ? -spread : spread));
      if (inset) p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.fillPath(rounded_path(shape, r), Qt::white);
    }
  }
  std::vector<uint8_t> alpha(static_cast<size_t>(pw) * ph);
  for (int y = 0; y < ph; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < pw; ++x)
      alpha[static_cast<size_t>(y) * pw + x] = static_cast<uint8_t>(qAlpha(line[x]));
  }
  // CSS blur radius B is a Gaussian of sigma B/2; three boxes of radius r give sigma of about r + 0.5.
  const float sigma = blur / 2 * scale;
  blur_alpha(alpha, pw, ph, std::max(0, static_cast<int>(std::lround(sigma - 0.5f))));
  QImage out(pw, ph, QImage::Format_Alpha8);
  for (int y = 0; y < ph; ++y)
    std::memcpy(out.scanLine(y), &alpha[static_cast<size_t>(y) * pw], static_cast<size_t>(pw));
  out.setDevicePixelRatio(scale);
  return out;
}

}  // namespace

QImage Window::blurred_shadow(Size size, const Corners<float>& radii, float blur, float spread, bool inset) {
  QImage mask = blur_mask(size, radii, blur, spread, inset, scale_);
  shadow_pixels_blurred_ += static_cast<uint64_t>(mask.width()) * static_cast<uint64_t>(mask.height());
  return mask;
}

// One row (along_y) or column of a tinted shadow image repeated into a strip, kept with the image.
const QImage& Window::shadow_strip(const std::string& tinted_key, const QImage& tinted, bool along_y,
                                   int at) {
  constexpr int kTile = 128;
  std::string key = tinted_key;
  key += along_y ? 'v' : 'h';
  key.append(reinterpret_cast<const char*>(&at), sizeof at);
  if (const QImage* kept = shadow_cache_.find(key)) return *kept;
  const int w = along_y ? tinted.width() : kTile, h = along_y ? kTile : tinted.height();
  QImage strip(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    if (along_y)
      std::memcpy(line, tinted.constScanLine(at), static_cast<size_t>(w) * sizeof(QRgb));
    else
      std::fill(line, line + w, reinterpret_cast<const QRgb*>(tinted.constScanLine(y))[at]);
  }
  strip.setDevicePixelRatio(tinted.devicePixelRatio());
  return shadow_cache_.put(key, std::move(strip));
}

void Window::paint_shadows(const Bounds& b, const Corners<float>& radii, std::span<const BoxShadow> shadows) {
  paint_shadows(b, radii, shadows, nullptr);
}

void Window::prefetch_shadows(const Bounds& b, const Corners<float>& radii,
                              std::span<const BoxShadow> shadows) {
  // Planned as painting plans them where the painter only scales by the window's factor (most boxes); a box
  // painted under another transform finds no mask made ahead and makes its own.
  const auto r = fit_radii(b, radii);
  const QTransform m = QTransform::fromScale(scale_, scale_);
  for (const BoxShadow& s : shadows) {
    if (s.color.is_transparent()) continue;
    ShadowPlan plan = plan_shadow(b, r, s, m, true, scale_, full_size_shadow_masks_);
    if (shadow_cache_.find(plan.tinted_key) || shared_images().find(plan.mask_key) ||
        pending_rasters_.contains(plan.mask_key))
      continue;
    auto job = std::make_shared<detail::RasterJob>(
        [size = plan.mask_size, r, blur = plan.blur, spread = s.spread_radius, inset = s.inset,
         scale = scale_] { return blur_mask(size, r, blur, spread, inset, scale); });
    pending_rasters_.emplace(std::move(plan.mask_key), job);
    detail::raster_pool().submit(std::move(job));
  }
}

void Window::paint_shadows(const Bounds& b, const Corners<float>& radii, std::span<const BoxShadow> shadows,
                           const std::function<void(std::vector<Bounds>&)>& gather_covered) {
  assert_painting();
  QPainter& p = *painter_;
  const auto r = fit_radii(b, radii);
  // Where the painter only scales by the window's factor and moves, each mask is made for where it lands
  // among the device pixels and drawn one mask pixel per device pixel, unfiltered: filtering a mask at a
  // fractional position costs many times more, and on a large piece a hop through Qt's thread pool.
  const QTransform m = p.deviceTransform();
  const bool on_grid = m.type() <= QTransform::TxScale && m.m11() == scale_ && m.m22() == scale_;
  // Under an opaque box most of a shadow's pixels (the whole middle of a card's) are painted over at once:
  // the device pixels wholly inside what the box covers are left out.
  shadow_covered_.clear();
  if (gather_covered && on_grid && !fill_covered_pixels_ && p.opacity() >= 1 &&
      p.compositionMode() == QPainter::CompositionMode_SourceOver) {
    covered_scratch_.clear();
    gather_covered(covered_scratch_);
    for (const Bounds& c : covered_scratch_) {
      if (c.size.width <= 0 || c.size.height <= 0) continue;
      const QRectF dc = m.mapRect(QRectF(c.origin.x, c.origin.y, c.size.width, c.size.height));
      const int left = static_cast<int>(std::ceil(dc.left())), top = static_cast<int>(std::ceil(dc.top()));
      const int right = static_cast<int>(std::floor(dc.right()));
      const int bottom = static_cast<int>(std::floor(dc.bottom()));
      if (right > left && bottom > top) shadow_covered_.emplace_back(left, top, right - left, bottom - top);
    }
  }
  // Whatever a later sibling covers is not seen, however the shadow is drawn.
  if (on_grid && !fill_covered_pixels_)
    shadow_covered_.insert(shadow_covered_.end(), occluders_.begin(), occluders_.end());
  const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
  if (on_grid && smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The first shadow is on top.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const BoxShadow& s = *it;
    if (s.color.is_transparent()) continue;
    const ShadowPlan plan = plan_shadow(b, r, s, m, on_grid, scale_, full_size_shadow_masks_);
    const float margin = plan.margin;
    const double left = plan.left, top = plan.top;
    const Shift shift_x = plan.shift_x, shift_y = plan.shift_y;
    const StraightRun run_x = plan.run_x, run_y = plan.run_y;
    QImage* tinted = shadow_cache_.find(plan.tinted_key);
    if (!tinted) {
      detail::SharedImages& shared = shared_images();
      const QImage* mask = shared.find(plan.mask_key);
      if (!mask) {
        QImage made;
        if (auto pending = pending_rasters_.find(plan.mask_key); pending != pending_rasters_.end()) {
          made = pending->second->take();
          pending_rasters_.erase(pending);
          shadow_pixels_blurred_ +=
              static_cast<uint64_t>(made.width()) * static_cast<uint64_t>(made.height());
        } else {
          made = blurred_shadow(plan.mask_size, r, plan.blur, s.spread_radius, s.inset);
        }
        mask = &shared.put(plan.mask_key, std::move(made));
      }
      QImage moved = shifted_mask(*mask, shift_x.fraction, shift_y.fraction);
      QImage img(moved.size(), QImage::Format_ARGB32_Premultiplied);
      img.fill(s.color.to_qcolor());
      {
        QPainter tp(&img);
        tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tp.drawImage(0, 0, moved);
      }
      img.setDevicePixelRatio(scale_);
      tinted = &shadow_cache_.put(plan.tinted_key, std::move(img));
    }
    const int mw = tinted->width(), mh = tinted->height();
    // The whole mask as the full-size one would be: the stretched pixels over their runs.
    const int fw = mw + run_x.removed, fh = mh + run_y.removed;
    QRectF target(left, top, b.size.width + 2 * margin, b.size.height + 2 * margin);
    if (on_grid)
      target = QRectF((shift_x.pixel - m.dx()) / m.m11(), (shift_y.pixel - m.dy()) / m.m22(), fw / m.m11(),
                      fh / m.m22());
    // Draws the mask as the full-size one would be: each axis in three pieces, the middle one the kept pixel
    // stretched over its run.
    // What the box covers, in the full-size mask's pixels.
    QRegion covered;
    if (!s.inset)
      for (const QRect& c : shadow_covered_)
        covered += c.translated(-static_cast<int>(shift_x.pixel), -static_cast<int>(shift_y.pixel));
    auto draw_mask = [&] {
      if (run_x.removed == 0 && run_y.removed == 0 && covered.isEmpty()) {
        p.drawImage(target, *tinted, QRectF(0, 0, mw, mh));
        return;
      }
      struct Piece {
        int src, dst, len, dst_len;
      };
      // Each axis in one piece, or three around its stretched pixel; no allocation per shadow and frame.
      struct Pieces {
        std::array<Piece, 3> at;
        int count;
        const Piece* begin() const { return at.data(); }
        const Piece* end() const { return at.data() + count; }
      };
      auto pieces = [](const StraightRun& run, bool moved, int mask_len) -> Pieces {
        if (run.removed == 0) return {{{{0, 0, mask_len, mask_len}}}, 1};
        const int kept = run.at + (moved ? 1 : 0);
        return {{{{0, 0, kept, kept},
                  {kept, kept, 1, run.removed + 1},
                  {kept + 1, kept + 1 + run.removed, mask_len - kept - 1, mask_len - kept - 1}}},
                3};
      };
      const double sx = target.width() / fw, sy = target.height() / fh;
      // A stretched piece is cut to what can show, in the mask's pixels: one far taller than the window (a
      // long list's card) would otherwise be drawn over all its length, past what Qt's fast paths take.
      int show_x0 = 0, show_x1 = fw, show_y0 = 0, show_y1 = fh;
      if (on_grid) {
        const QRectF shown =
            m.mapRect(QRectF(mask_.origin.x, mask_.origin.y, mask_.size.width, mask_.size.height));
        show_x0 = std::max(0, static_cast<int>(std::floor(shown.left() - shift_x.pixel)) - 1);
        show_x1 = std::min(fw, static_cast<int>(std::ceil(shown.right() - shift_x.pixel)) + 1);
        show_y0 = std::max(0, static_cast<int>(std::floor(shown.top() - shift_y.pixel)) - 1);
        show_y1 = std::min(fh, static_cast<int>(std::ceil(shown.bottom() - shift_y.pixel)) + 1);
      }
      auto cut = [](const Piece& piece, int lo, int hi) {
        Piece c = piece;
        if (piece.len != 1 || piece.dst_len <= 1) return c;
        c.dst = std::max(piece.dst, lo);
        c.dst_len = std::min(piece.dst + piece.dst_len, hi) - c.dst;
        return c;
      };
      // One piece, or the part of it in `part` (mask pixels): each part is drawn the way its whole piece is,
      // so that every pixel comes out as it would with nothing left out.
      auto draw_piece = [&](const Piece& px, const Piece& py, const QRect& part) {
        const int x0 = part.x(), y0 = part.y(), w = part.width(), h = part.height();
        const QRectF to(target.x() + x0 * sx, target.y() + y0 * sy, w * sx, h * sy);
        // Where a piece is copied one to one, the part's source moves with it; a stretched one keeps its
        // pixel.
        const int src_x = px.len == px.dst_len ? px.src + (x0 - px.dst) : px.src;
        const int src_y = py.len == py.dst_len ? py.src + (y0 - py.dst) : py.src;
        // The middle of both runs is one pixel stretched both ways: one colour, which a fill paints for a
        // fraction of what drawing the scaled image over most of the box costs.
        if (px.len == 1 && py.len == 1 && px.dst_len > 1 && py.dst_len > 1) {
          const QColor c = tinted->pixelColor(px.src, py.src);
          if (c.alpha() > 0) p.fillRect(to, c);
          return;
        }
        const bool along_y = py.len == 1 && py.dst_len > 1, along_x = px.len == 1 && px.dst_len > 1;
        if (!on_grid || (!along_x && !along_y)) {
          p.drawImage(
              to, *tinted,
              QRectF(src_x, src_y, px.len == px.dst_len ? w : px.len, py.len == py.dst_len ? h : py.len));
          return;
        }
        // Stretched, a piece is copied in tiles from a strip of its pixel repeated: Qt scales an image
        // one pixel at a time, several times slower than it copies one.
        const QImage& strip = shadow_strip(plan.tinted_key, *tinted, along_y, along_y ? py.src : px.src);
        const int tile = along_y ? strip.height() : strip.width();
        for (int done = 0; done < (along_y ? h : w); done += tile) {
          const int n = std::min(tile, (along_y ? h : w) - done);
          if (along_y)
            p.drawImage(QRectF(to.x(), target.y() + (y0 + done) * sy, to.width(), n * sy), strip,
                        QRectF(src_x, 0, w, n));
          else
            p.drawImage(QRectF(target.x() + (x0 + done) * sx, to.y(), n * sx, to.height()), strip,
                        QRectF(0, src_y, n, h));
        }
      };
      for (const Piece& whole_y : pieces(run_y, shift_y.fraction != 0, mh)) {
        const Piece py = cut(whole_y, show_y0, show_y1);
        if (py.len <= 0 || py.dst_len <= 0) continue;
        for (const Piece& whole_x : pieces(run_x, shift_x.fraction != 0, mw)) {
          const Piece px = cut(whole_x, show_x0, show_x1);
          if (px.len <= 0 || px.dst_len <= 0) continue;
          const QRect whole(px.dst, py.dst, px.dst_len, py.dst_len);
          if (!covered.intersects(whole)) {
            draw_piece(px, py, whole);
            continue;
          }
          const QRegion rest = QRegion(whole) - covered;
          uint64_t drawn = 0;
          for (const QRect& part : rest) {
            draw_piece(px, py, part);
            drawn += static_cast<uint64_t>(part.width()) * static_cast<uint64_t>(part.height());
          }
          covered_pixels_skipped_ +=
              static_cast<uint64_t>(whole.width()) * static_cast<uint64_t>(whole.height()) - drawn;
        }
      }
    };
    note_painted(s.inset ? QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height) : target);
    if (s.inset) {
      p.save();
      p.setClipPath(rounded_path(b, r), Qt::IntersectClip);
      draw_mask();
      // Outside the blurred image the inset shadow is solid.
      QPainterPath rest;
      rest.addRect(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height));
      QPainterPath hole;
      hole.addRect(target);
      p.fillPath(rest.subtracted(hole), s.color.to_qcolor());
      p.restore();
    } else {
      draw_mask();
    }
  }
  if (on_grid && smooth) p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

void Window::paint_text(const ShapedText& text, Point origin) {
  assert_painting();
  if (!layers_.empty() || !occluders_.empty()) {
    const Bounds ink = text.ink_bounds();
    const QRectF extent(origin.x + ink.origin.x, origin.y + ink.origin.y, ink.size.width, ink.size.height);
    if (occluded(extent)) return;
    note_painted(extent);
  }
  // The mask is in window points, as the painter is unless something moved it.
  if (paint_hidden_text_rows_ || !painter_->worldTransform().isIdentity())
    text.paint(*painter_, origin);
  else
    text.paint(*painter_, origin, mask_);
}

std::optional<std::string> Window::svg_key(const Bounds& b, const std::string& asset_path, Hsla color,
                                           int& pw, int& ph) const {
  if (b.size.width <= 0 || b.size.height <= 0 || color.is_transparent()) return std::nullopt;
  pw = std::max(1, static_cast<int>(std::lround(b.size.width * scale_)));
  ph = std::max(1, static_cast<int>(std::lround(b.size.height * scale_)));
  std::string key;
  key.reserve(asset_path.size() + 56);
  key += 's';
  key += asset_path;
  append_key(key, static_cast<float>(pw), 1);
  append_key(key, static_cast<float>(ph), 1);
  for (float v : {color.h, color.s, color.l, color.a})
    append_key(key, v, 10000);
  append_key(key, scale_, 1000);
  return key;
}

void Window::prefetch_svg(const Bounds& b, const std::string& asset_path, Hsla color) {
  int pw = 0, ph = 0;
  std::optional<std::string> key = svg_key(b, asset_path, color, pw, ph);
  if (!key || shared_images().find(*key) || pending_rasters_.contains(*key)) return;
  auto job = std::make_shared<detail::RasterJob>([bytes = app_.asset(asset_path), pw, ph, color] {
    return detail::draw_svg(bytes.get(), pw, ph, color);
  });
  pending_rasters_.emplace(std::move(*key), job);
  detail::raster_pool().submit(std::move(job));
}

void Window::settle_pending_rasters() {
  for (auto& [key, job] : pending_rasters_) {
    QImage img = job->take();
    // Shadow masks ('m') count among the pixels blurred, as when painting makes them.
    if (key.starts_with('m'))
      shadow_pixels_blurred_ += static_cast<uint64_t>(img.width()) * static_cast<uint64_t>(img.height());
    img.setDevicePixelRatio(scale_);
    shared_images().put(key, std::move(img));
  }
  pending_rasters_.clear();
}

void Window::paint_svg(const Bounds& b, const std::string& asset_path, Hsla color, const Transformation& t) {
  assert_painting();
  int pw = 0, ph = 0;
  std::optional<std::string> key = svg_key(b, asset_path, color, pw, ph);
  if (!key) return;
  detail::SharedImages& shared = shared_images();
  const QImage* raster = shared.find(*key);
  if (!raster) {
    QImage img;
    if (auto pending = pending_rasters_.find(*key); pending != pending_rasters_.end()) {
      img = pending->second->take();
      pending_rasters_.erase(pending);
    } else {
      auto bytes = app_.asset(asset_path);
      img = detail::draw_svg(bytes.get(), pw, ph, color);
    }
    img.setDevicePixelRatio(scale_);
    raster = &shared.put(*key, std::move(img));
  }
  QPainter& p = *painter_;
  if (t.is_identity()) {
    if (occluded(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height))) return;
    note_painted(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height));
    p.drawImage(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height), *raster);
    return;
  }
  p.save();
  const Point c = b.center();
  p.translate(c.x + t.offset.x, c.y + t.offset.y);
  p.rotate(t.rotation_degrees);
  p.scale(t.scale_x, t.scale_y);
  // Under the turn and scale just set: note_painted maps through the painter's whole transform.
  note_painted(QRectF(-b.size.width / 2, -b.size.height / 2, b.size.width, b.size.height));
  p.drawImage(QRectF(-b.size.width / 2, -b.size.height / 2, b.size.width, b.size.height), *raster);
  p.restore();
}

void Window::paint_image(const Bounds& b, const QImage& image, const Corners<float>& radii, ObjectFit fit) {
  assert_painting();
  if (image.isNull() || b.size.width <= 0 || b.size.height <= 0) return;
  QPainter& p = *painter_;
  const float iw = static_cast<float>(image.width()), ih = static_cast<float>(image.height());
  QRectF target(b.origin.x, b.origin.y, b.size.width, b.size.height);
  if (fit != ObjectFit::Fill) {
    const float sx = b.size.width / iw, sy = b.size.height / ih;
    const float s = fit == ObjectFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
    const float w = iw * s, h = ih * s;
    target = QRectF(b.origin.x + (b.size.width - w) / 2, b.origin.y + (b.size.height - h) / 2, w, h);
  }
  if (occluded(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height))) return;
  note_painted(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height));
  p.save();
  p.setClipPath(rounded_path(b, radii), Qt::IntersectClip);
  p.drawImage(target, image);
  p.restore();
}

void Window::with_content_mask(const Bounds& b, const Corners<float>& radii, const std::function<void()>& f) {
  QPainter& p = *painter_;
  const Bounds saved = mask_;
  mask_ = mask_.intersect(b);
  p.save();
  const bool rounded = !(radii == Corners<float>{});
  if (!rounded)
    p.setClipRect(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height), Qt::IntersectClip);
  else
    p.setClipPath(rounded_path(b, radii), Qt::IntersectClip);
  if (rounded) rounded_masks_.emplace_back(b, radii);
  f();
  if (rounded) rounded_masks_.pop_back();
  p.restore();
  mask_ = saved;
}

QRect Window::mask_device_pixels() const {
  const int left = static_cast<int>(std::floor(mask_.origin.x * scale_));
  const int top = static_cast<int>(std::floor(mask_.origin.y * scale_));
  const int right = static_cast<int>(std::ceil(mask_.right() * scale_));
  const int bottom = static_cast<int>(std::ceil(mask_.bottom() * scale_));
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void Window::note_painted_device(const QRect& r) {
  OpacityLayer& l = layers_.back();
  // Within the layer the painter's clip is the mask.
  l.painted |= r & l.clip & mask_device_pixels();
}

void Window::note_painted_rect(const QRectF& r) {
  // The painter's transform goes first (a rotated icon), then the layer's painter maps window points to
  // its device pixels at the window's scale. A pixel of antialiasing either side is taken in.
  const QRectF d = painter_->deviceTransform().mapRect(r);
  const int left = static_cast<int>(std::floor(d.left())) - 1,
            top = static_cast<int>(std::floor(d.top())) - 1;
  const int right = static_cast<int>(std::ceil(d.right())) + 1;
  const int bottom = static_cast<int>(std::ceil(d.bottom())) + 1;
  note_painted_device(QRect(left, top, right - left, bottom - top));
}

void Window::with_opacity(float opacity, const std::function<void()>& f) {
  if (opacity >= 1) {
    f();
    return;
  }
  if (opacity <= 0 || mask_.size.width <= 0 || mask_.size.height <= 0) return;
  // The subtree is drawn into a layer of its own in window points, then composited once through the
  // painter it would have been drawn with. The layer's buffer is the window's size and is kept: only the
  // pixels the subtree painted are composited and cleared again, so that a dimmed control costs about what
  // it paints, not what the window holds.
  const QSize device(std::max(1, static_cast<int>(std::ceil(viewport_.width * scale_))),
                     std::max(1, static_cast<int>(std::ceil(viewport_.height * scale_))));
  const QRect clip = mask_device_pixels() & QRect(QPoint(0, 0), device);
  if (clip.isEmpty()) return;
  const size_t depth = layers_.size();
  layer_depth_used_ = std::max(layer_depth_used_, depth + 1);
  if (layer_buffers_.size() <= depth) layer_buffers_.resize(depth + 1);
  if (!layer_buffers_[depth] || layer_buffers_[depth]->size() != device) {
    layer_buffers_[depth] = std::make_unique<QImage>(device, QImage::Format_ARGB32_Premultiplied);
    layer_buffers_[depth]->fill(Qt::transparent);
  }
  QImage& buffer = *layer_buffers_[depth];
  buffer.setDevicePixelRatio(scale_);
  layers_.push_back({QRect(), clip});
  QPainter* outer = painter_;
  {
    QPainter lp(&buffer);
    lp.setRenderHints(outer->renderHints());
    if (clip != buffer.rect()) {
      // Set on whole device pixels (under a transform that undoes the scale), so that what lands inside is
      // drawn as it would be without the clip.
      lp.setWorldTransform(QTransform::fromScale(1 / scale_, 1 / scale_));
      lp.setClipRect(clip);
      lp.resetTransform();
    }
    painter_ = &lp;
    f();
    painter_ = outer;
  }
  const QRect painted = whole_mask_opacity_layers_ ? clip : layers_.back().painted;
  layers_.pop_back();
  if (painted.isEmpty()) return;
  const QRectF to(painted.x() / scale_, painted.y() / scale_, painted.width() / scale_,
                  painted.height() / scale_);
  note_painted(to);
  opacity_layer_pixels_ += static_cast<uint64_t>(painted.width()) * static_cast<uint64_t>(painted.height());
  outer->save();
  outer->setOpacity(outer->opacity() * opacity);
  // One buffer pixel for one device pixel: where the scale leaves `to` a hair off whole pixels (at 1.5),
  // filtering would blend neighbours.
  outer->setRenderHint(QPainter::SmoothPixmapTransform, false);
  outer->drawImage(to, buffer, QRectF(painted));
  outer->restore();
  // Transparent again for the next layer at this depth.
  for (int y = painted.top(); y <= painted.bottom(); ++y)
    std::memset(buffer.scanLine(y) + static_cast<size_t>(painted.x()) * 4, 0,
                static_cast<size_t>(painted.width()) * 4);
}

}  // namespace gui
