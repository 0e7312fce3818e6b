// Cubic-Bézier timing functions and sequences of animations.
#include <algorithm>
#include <cmath>

#include "gui/animation.hpp"
#include "gui/window.hpp"

namespace gui {

namespace {

// One coordinate of the curve from 0 to 1 through control values a and b, at parameter s.
double bezier(double a, double b, double s) {
  const double u = 1 - s;
  return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}
double bezier_slope(double a, double b, double s) {
  const double u = 1 - s;
  return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

// The parameter at which the x coordinate reaches x (x within [0, 1]; x(s) rises monotonically there since
// both control x values are within [0, 1]). Newton's steps converge in a few turns where the slope is
// steep enough; halving the bracket always converges.
double solve_parameter(double x1, double x2, double x) {
  double s = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1, x2, s) - x;
    if (std::abs(error) < 1e-9) return s;
    const double slope = bezier_slope(x1, x2, s);
    if (std::abs(slope) < 1e-6) break;
    s -= error / slope;
    if (s < 0 || s > 1) break;
  }
  double lo = 0, hi = 1;
  s = x;
  for (int i = 0; i < 60; ++i) {
    const double v = bezier(x1, x2, s);
    if (std::abs(v - x) < 1e-9) return s;
    (v < x ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return s;
}

}  // namespace

Easing cubic_bezier(float x1f, float y1f, float x2f, float y2f) {
  const double x1 = std::clamp<double>(x1f, 0, 1), x2 = std::clamp<double>(x2f, 0, 1);
  const double y1 = y1f, y2 = y2f;
  return [=](float tf) -> float {
    const double t = tf;
    if (t <= 0) {
      // Along the tangent at the start: through the first control point, else the second, else flat.
      if (t == 0) return 0;
      if (x1 > 0) return static_cast<float>(y1 / x1 * t);
      if (x2 > 0) return static_cast<float>(y2 / x2 * t);
      return 0;
    }
    if (t >= 1) {
      if (t == 1) return 1;
      if (x2 < 1) return static_cast<float>(1 + (y2 - 1) / (x2 - 1) * (t - 1));
      if (x1 < 1) return static_cast<float>(1 + (y1 - 1) / (x1 - 1) * (t - 1));
      return 1;
    }
    return static_cast<float>(bezier(y1, y2, solve_parameter(x1, x2, t)));
  };
}

AnimationSequenceElement::Position AnimationSequenceElement::position(const std::vector<Animation>& parts,
                                                                      Instant start, Instant now) {
  if (parts.empty()) return {0, 1, true};
  Instant part_start = start;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const Instant end = part_start + std::max(parts[i].duration, Duration::zero());
    if (now < end) {
      Animation once = parts[i];
      once.repeats = false;
      return {i, AnimationElement::progress(once, part_start, now, nullptr), false};
    }
    part_start = end;
  }
  bool done = false;
  const float t = AnimationElement::progress(parts.back(), part_start, now, &done);
  return {parts.size() - 1, t, done};
}

LayoutId AnimationSequenceElement::request_layout(Window& window, App& app) {
  struct State {
    Instant start;
  };
  Position at{parts_.empty() ? 0 : parts_.size() - 1, 1, true};
  const bool plays = !parts_.empty() && (!still_mode() || parts_.back().plays_in_still_mode);
  if (plays) {
    const Instant now = app.now();
    auto& st = window.element_state<State>("animations", [&] { return State{now}; });
    at = position(parts_, st.start, now);
    if (!at.done) window.request_animation_frame();
  } else if (!parts_.empty() && parts_.back().easing) {
    at.progress = parts_.back().easing(1);
  }
  child_ = build_(at.part, at.progress);
  return child_.request_layout(window, app);
}

}  // namespace gui
