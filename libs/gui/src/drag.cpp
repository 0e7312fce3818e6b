// Drags of a window: the preview drawn above the frame, the targets that take a dragged type, and files
// dragged in from other applications.
#include <algorithm>

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "gui/window.hpp"

namespace gui {

std::optional<ExternalPaths> external_paths(const QMimeData& data) {
  if (!data.hasUrls()) return std::nullopt;
  ExternalPaths out;
  for (const QUrl& url : data.urls())
    // The file system's own bytes for the name, whatever its characters.
    if (url.isLocalFile()) out.paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
  if (out.paths.empty()) return std::nullopt;
  return out;
}

namespace {
// Where the window keeps the preview's state (an animation as it appears).
const ElementId kPreviewScope("drag-preview");
const Bounds kUnclipped{{-1e7f, -1e7f}, {2e7f, 2e7f}};
}  // namespace

void Window::prepaint_drag_preview() {
  drag_preview_ = AnyElement();
  drag_preview_sink_.reset();
  // With the pointer outside the window there is no place to draw it.
  if (!active_drag_ || !active_drag_->preview || mouse_position_.x < -1e8f) return;
  const DragPreview build = active_drag_->preview;
  const Point origin = mouse_position_ - active_drag_->grab_offset;
  // Its hitboxes and listeners go to a frame of their own that nothing dispatches to: the elements under
  // the preview stay hovered, and the preview takes no input.
  drag_preview_sink_ = std::make_shared<FrameData>();
  std::swap(next_, drag_preview_sink_);
  auto saved_ids = std::exchange(id_stack_, {});
  push_id(kPreviewScope);
  auto saved_text = text_style_stack();
  set_text_style_stack({default_text_});
  const Bounds saved_mask = std::exchange(hit_mask_, kUnclipped);
  const size_t deferred_before = deferred_.size();
  AnyElement preview = build(*this, app_);
  if (preview) {
    // Sized by its content, as a root of its own.
    preview.layout_as_root({AvailableSpace::max_content(), AvailableSpace::max_content()}, *this, app_);
    preview.prepaint_at(origin, *this, app_);
  }
  // Layers the preview would defer come after the frame's were placed: it is the topmost layer already.
  deferred_.resize(std::min(deferred_.size(), deferred_before));
  drag_preview_ = std::move(preview);
  hit_mask_ = saved_mask;
  set_text_style_stack(std::move(saved_text));
  id_stack_ = std::move(saved_ids);
  std::swap(next_, drag_preview_sink_);
}

void Window::paint_drag_preview() {
  if (!drag_preview_) return;
  std::swap(next_, drag_preview_sink_);
  auto saved_ids = std::exchange(id_stack_, {});
  push_id(kPreviewScope);
  auto saved_text = text_style_stack();
  set_text_style_stack({default_text_});
  auto saved_nodes = std::exchange(node_stack_, {});
  const Bounds saved_mask = std::exchange(mask_, Bounds{{0, 0}, viewport_});
  drag_preview_.paint(*this, app_);
  mask_ = saved_mask;
  node_stack_ = std::move(saved_nodes);
  set_text_style_stack(std::move(saved_text));
  id_stack_ = std::move(saved_ids);
  std::swap(next_, drag_preview_sink_);
  drag_preview_ = AnyElement();
  drag_preview_sink_.reset();
}

bool Window::drag_over_last_hitbox(std::type_index type, HitboxId last) const {
  const auto& hovered = rendered_->hovered;
  const bool over = active_drag_ && active_drag_->type == type && last != 0 &&
                    std::find(hovered.begin(), hovered.end(), last) != hovered.end();
  if (in_frame_) drag_over_answers_.push_back(over);
  return over;
}

void Window::register_drop_target(std::type_index type, HitboxId hitbox) {
  next_->drop_targets.emplace_back(type, hitbox);
}

bool Window::over_drop_target() const {
  if (!active_drag_) return false;
  const FrameData& f = *rendered_;
  return std::any_of(f.drop_targets.begin(), f.drop_targets.end(), [&](const auto& target) {
    return target.first == active_drag_->type &&
           std::find(f.hovered.begin(), f.hovered.end(), target.second) != f.hovered.end();
  });
}

void Window::external_drag_enter(ExternalPaths paths, Point position, Modifiers modifiers) {
  ActiveDrag drag;
  drag.type = std::type_index(typeid(ExternalPaths));
  drag.payload = std::make_shared<const ExternalPaths>(std::move(paths));
  drag.start = position;
  start_drag(std::move(drag));
  external_drag_move(position, modifiers);
}

bool Window::external_drag_move(Point position, Modifiers modifiers) {
  if (!active_drag_ || !active_drag_->get<ExternalPaths>()) return false;
  dispatch_event(MouseMoveEvent{position, MouseButton::Left, modifiers});
  return over_drop_target();
}

bool Window::external_drop(Point position, Modifiers modifiers) {
  if (!active_drag_ || !active_drag_->get<ExternalPaths>()) return false;
  // A target that takes the drop stops the release there; the release ends the drag either way.
  return dispatch_event(MouseUpEvent{position, MouseButton::Left, modifiers, 1});
}

void Window::external_drag_leave() {
  if (!active_drag_ || !active_drag_->get<ExternalPaths>()) return;
  cancel_drag();
  dispatch_event(MouseExitEvent{});
}

}  // namespace gui
