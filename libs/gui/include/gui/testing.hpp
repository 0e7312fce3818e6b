#pragma once
// Offscreen rendering for tests: a window without a screen, drawn into images at a chosen scale.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "gui/window.hpp"

namespace gui::testing {

class TestWindow {
 public:
  TestWindow(App& app, Size size, float scale = 1) : window_(app, WindowOptions{"test", {{0, 0}, size}, {}}) {
    window_.set_scale_factor(scale);
  }
  Window& window() { return window_; }
  // Draws one frame and returns it.
  QImage render(std::optional<Hsla> clear = std::nullopt) { return window_.render_image(clear); }
  QImage render(RootBuilder root, std::optional<Hsla> clear = std::nullopt) {
    window_.set_root(std::move(root));
    return render(clear);
  }
  std::optional<Bounds> bounds_of(const ElementId& id) const { return window_.bounds_of(id); }

  // Synthetic input, dispatched against a freshly drawn frame (one is drawn first when needed).
  // "cmd-shift-r escape": keystrokes separated by spaces. False when one fails to parse.
  bool simulate_keystrokes(std::string_view keys);
  bool simulate_event(PlatformInput event);
  void simulate_mouse_move(Point p, std::optional<MouseButton> pressed = std::nullopt, Modifiers m = {});
  void simulate_mouse_down(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
  void simulate_mouse_up(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
  void simulate_click(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
  void simulate_scroll(Point p, Point delta);
  // Draws when something asked for a frame.
  void run_until_drawn() {
    if (window_.needs_frame()) render();
  }

 private:
  Window window_;
};

// A dispatcher whose clock moves only when told. Main-thread tasks, timers and background work all run on
// the calling thread, in a fixed order: due timers by time (then by scheduling order), tasks, background
// work by priority.
class VirtualDispatcher : public Dispatcher {
 public:
  Instant now() const override { return now_; }
  void post_main(std::function<void()> fn) override;
  void post_main_after(Duration delay, std::function<void()> fn) override;
  void post_background(Priority priority, std::function<void()> fn) override;
  // Runs everything that is ready at the current time, including what that schedules.
  void run_until_parked();
  // Moves the clock forward, running each timer at its due time.
  void advance(Duration d);
  size_t pending_timers() const { return timers_.size(); }

 private:
  Instant now_{std::chrono::seconds(1000)};
  uint64_t serial_ = 0;
  // Main-thread tasks may be posted from any thread.
  std::mutex tasks_mutex_;
  std::vector<std::function<void()>> tasks_;
  std::multimap<std::pair<Instant, uint64_t>, std::function<void()>> timers_;
  std::vector<std::pair<Priority, std::function<void()>>> background_;
};

// An App whose time is virtual.
inline std::shared_ptr<VirtualDispatcher> install_virtual_dispatcher(App& app) {
  auto d = std::make_shared<VirtualDispatcher>();
  app.set_dispatcher(d);
  return d;
}

struct ImageDiff {
  bool same_size = false;
  int max_channel_difference = 0;
  // Fraction of pixels with a channel difference above the tolerance.
  double differing_fraction = 1;
};

ImageDiff compare_images(const QImage& a, const QImage& b, int channel_tolerance);

// Writes an image under the build folder's test-image directory; returns the path written.
std::string save_test_image(const QImage& image, const std::string& name, const std::string& directory);

// The mean time of each frame phase over `frames` frames, each drawn by `draw` in `window`.
template <class Draw>
Window::FrameTimings mean_frame_timings(const Window& window, int frames, Draw&& draw) {
  Window::FrameTimings sum;
  for (int i = 0; i < frames; ++i) {
    draw();
    const Window::FrameTimings t = window.stats().last_frame;
    sum.build += t.build;
    sum.layout += t.layout;
    sum.prepaint += t.prepaint;
    sum.paint += t.paint;
    sum.teardown += t.teardown;
  }
  for (double* v : {&sum.build, &sum.layout, &sum.prepaint, &sum.paint, &sum.teardown})
    *v /= frames;
  return sum;
}

}  // namespace gui::testing
