// Windows from the application context, the displays, a window's place and opacity, and its motions.
#include "gui/windows.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "gui/desktop.hpp"

namespace gui {

// A reading from the platform window comes first; the bounds stored by set_bounds serve when there
// is no platform window or it reports nothing, and the opening options serve until a place has
// been stored.
Bounds Window::bounds() const {
  if (platform_)
    if (auto b = platform_->bounds()) return *b;
  return placed_.value_or(options_.bounds);
}

// Each side is raised to its minimum separately: with a minimum of 200 by 100, a request for 150
// by 300 becomes 200 by 300. Motions resize through here too, so an animated size cannot go below
// the minimum.
void Window::set_bounds(Bounds b) {
  b.size.width = std::max(b.size.width, options_.min_size.width);
  b.size.height = std::max(b.size.height, options_.min_size.height);
  placed_ = b;
  // Without a platform window the new size is passed straight to the viewport here.
  if (platform_)
    platform_->set_bounds(b);
  else
    set_viewport_size(b.size);
}

void Window::set_opacity(float opacity) {
  opacity_ = std::clamp(opacity, 0.f, 1.f);
  if (platform_) platform_->set_opacity(opacity_);
}

Window* open_window(App& cx, WindowOptions options, RootBuilder root) {
  Desktop* d = desktop(cx);
  return d ? d->open_window(std::move(options), std::move(root)) : nullptr;
}

std::vector<DisplayInfo> displays(App& cx) {
  Desktop* d = desktop(cx);
  return d ? d->displays() : std::vector<DisplayInfo>{};
}

std::optional<DisplayId> display_under_pointer(App& cx) {
  Desktop* d = desktop(cx);
  return d ? d->display_under_pointer() : std::nullopt;
}

namespace {

Point centre_of(const Bounds& b) {
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

// The sides are cut at zero before the origin is worked out from them. A centre of (100, 100) with
// a size of 40 by 20 puts the origin at (80, 90).
void resize_about(Window& window, Point centre, Size size) {
  size.width = std::max(0.f, size.width);
  size.height = std::max(0.f, size.height);
  window.set_bounds({{centre.x - size.width / 2, centre.y - size.height / 2}, size});
}

// Owned by the entry in WindowMotions between steps; the timer holds it only weakly, so erasing
// the entry ends the motion.
struct MotionRun {
  WindowHandle window;
  WindowMotion motion;
  Instant start;
  float opacity = 1;  // at the start, and where it goes
  Size size;
  Point centre;
  Task step;
};

// The running motion of each window, as a global of the application: a window's next motion finds the one
// it replaces here.
struct WindowMotions {
  // The key is used only for lookup and comparison, not followed; the window itself is reached
  // through the run's handle.
  std::unordered_map<const Window*, std::shared_ptr<MotionRun>> runs;
};

WindowMotions& motions(App& cx) {
  if (!cx.has_global<WindowMotions>()) cx.set_global(WindowMotions{});
  return const_cast<WindowMotions&>(cx.global<WindowMotions>());
}

void schedule_step(App& cx, const std::shared_ptr<MotionRun>& run);

// One step: the eased values at this moment; the last step lands on the end values exactly.
void step(App& cx, const std::shared_ptr<MotionRun>& run) {
  Window* w = run->window.get(cx);
  auto& runs = motions(cx).runs;
  // The window is gone, so there is no pointer to look up by and the entry is found by the
  // identity of its run.
  if (!w) {
    std::erase_if(runs, [&](const auto& entry) { return entry.second == run; });
    return;
  }
  const Duration elapsed = cx.now() - run->start;
  const bool done = elapsed >= run->motion.duration;
  // At 50 ms of a 200 ms motion t is 0.25; with no easing, an opacity going from 1 to 0 is then
  // 0.75.
  const float t = done ? 1.f
                       : static_cast<float>(static_cast<double>(elapsed.count()) /
                                            static_cast<double>(run->motion.duration.count()));
  const float e = done ? 1.f : (run->motion.easing ? run->motion.easing(t) : t);
  const WindowMotion& m = run->motion;
  if (m.to_opacity) w->set_opacity(run->opacity + (*m.to_opacity - run->opacity) * e);
  if (m.to_size)
    resize_about(*w, run->centre,
                 {run->size.width + (m.to_size->width - run->size.width) * e,
                  run->size.height + (m.to_size->height - run->size.height) * e});
  if (done) {
    // The entry goes only if it still holds this run, so a newer motion stored under the same
    // window is kept.
    if (auto it = runs.find(w); it != runs.end() && it->second == run) runs.erase(it);
    return;
  }
  schedule_step(cx, run);
}

void schedule_step(App& cx, const std::shared_ptr<MotionRun>& run) {
  // The wait is cut to what is left of the motion, so the last step is not put off by a full
  // kMotionStep.
  const Duration remaining = run->start + run->motion.duration - cx.now();
  // The run owns the task and the task owns this callback; a strong pointer here would close a
  // cycle and keep a replaced run alive.
  std::weak_ptr<MotionRun> weak = run;
  run->step = cx.timer(std::min(kMotionStep, remaining), [weak](App& app) {
    if (auto r = weak.lock()) step(app, r);
  });
}

}  // namespace

void animate_window(Window& window, WindowMotion motion) {
  App& cx = window.app();
  // The motion it replaces stops where it stands: its step is cancelled with it.
  motions(cx).runs.erase(&window);
  if (motion.from_opacity) window.set_opacity(*motion.from_opacity);
  // Taken before from_size is applied, and used for every later resize, so the window grows and
  // shrinks about one fixed point.
  const Point centre = centre_of(window.bounds());
  if (motion.from_size) resize_about(window, centre, *motion.from_size);
  // The end values are set at once and no run is stored, so is_window_moving stays false.
  if (motion.duration <= Duration::zero() || still_mode()) {
    if (motion.to_opacity) window.set_opacity(*motion.to_opacity);
    if (motion.to_size) resize_about(window, centre, *motion.to_size);
    return;
  }
  if (!motion.to_opacity && !motion.to_size) return;
  auto run = std::make_shared<MotionRun>();
  run->window = WindowHandle(window);
  run->start = cx.now();
  // Read back after the starting values were applied, so the motion starts from the clamped
  // opacity and the size the window really has.
  run->opacity = window.opacity();
  run->size = window.bounds().size;
  run->centre = centre;
  run->motion = std::move(motion);
  motions(cx).runs[&window] = run;
  schedule_step(cx, run);
}

bool is_window_moving(const Window& window) {
  App& cx = window.app();
  // Checked first so that asking does not create the global.
  if (!cx.has_global<WindowMotions>()) return false;
  return cx.global<WindowMotions>().runs.contains(&window);
}

}  // namespace gui
