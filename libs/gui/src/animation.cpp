/*
 * Maps elapsed time to an eased fraction and rebuilds an element's child from it at each layout.
 * While an animation is unfinished, each layout requests another frame; in still mode the child is
 * built at its end value unless the animation opts out.
 */
#include "gui/animation.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "gui/window.hpp"

namespace gui {

float linear(float t) {
  return t;
}
float ease_out_cubic(float t) {
  const float u = 1 - t;
  return 1 - u * u * u;
}
float ease_out_quint(float t) {
  const float u = 1 - t;
  return 1 - u * u * u * u * u;
}
// The halves meet at t = 0.5, where both formulas give 0.5.
float ease_in_out_cubic(float t) {
  if (t < 0.5f) return 4 * t * t * t;
  const float u = 2 - 2 * t;
  return 1 - u * u * u / 2;
}

namespace {
// -1 defers to the environment, 0 forces still mode off and 1 forces it on.
std::atomic<int> still_override{-1};
}

bool still_mode() {
  const int o = still_override.load();
  if (o >= 0) return o == 1;
  static const bool from_env = std::getenv("CORVENZO_NO_ACTIVATE") != nullptr;
  return from_env;
}

void set_still_mode(std::optional<bool> value) {
  still_override.store(value ? (*value ? 1 : 0) : -1);
}

// Repeating animations wrap and never report done: 2.5 durations elapsed gives t = 0.5. Others
// clamp at 1, and a start in the future counts as 0.
float AnimationElement::progress(const Animation& a, Instant start, Instant now, bool* done) {
  const double d = static_cast<double>(a.duration.count());
  const double elapsed = static_cast<double>(std::max<Duration::rep>(0, (now - start).count()));
  double t = d <= 0 ? 1.0 : elapsed / d;
  bool finished = false;
  if (a.repeats) {
    if (d > 0) t = std::fmod(t, 1.0);
  } else if (t >= 1) {
    t = 1;
    finished = true;
  }
  if (done) *done = finished;
  return a.easing ? a.easing(static_cast<float>(t)) : static_cast<float>(t);
}

LayoutId AnimationElement::request_layout(Window& window, App& app) {
  struct State {
    Instant start;
  };
  float t = 1;
  if (!still_mode() || animation_.plays_in_still_mode) {
    const Instant now = app.now();
    auto& st = window.element_state<State>("animation", [&] { return State{now}; });
    bool done = false;
    t = progress(animation_, st.start, now, &done);
    if (!done) window.request_animation_frame();
  } else if (animation_.easing) {
    t = animation_.easing(1);
  }
  child_ = build_(t);
  return child_.request_layout(window, app);
}

}  // namespace gui
