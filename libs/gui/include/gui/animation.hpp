#pragma once
// Keyed animations. An animated element is built each frame from a progress value in [0, 1]:
//
//   with_animation(div().bg(fill), key("fade", id), Animation(230ms).with_easing(ease_out_cubic),
//                  [](Div d, float t) { return d.opacity(t); })
//
// The animation starts the first frame an element with that id is drawn and asks for frames until its
// duration has passed; afterwards it is drawn at 1 (or starts over, when repeating). A new id starts a new
// animation. In still mode every animation is drawn at its end at once and asks for no frames, unless it
// ignores still mode.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/element.hpp"
#include "gui/executor.hpp"

namespace gui {

using Easing = std::function<float(float)>;
float linear(float t);
float ease_out_cubic(float t);  // 1 - (1 - t)^3
float ease_out_quint(float t);  // 1 - (1 - t)^5
float ease_in_out_cubic(float t);
// The timing function cubic-bezier(x1, y1, x2, y2) of CSS: the curve from (0, 0) to (1, 1) with those two
// control points, giving y at x = t. x1 and x2 are kept within [0, 1], where CSS requires them; y may lie
// outside (an overshoot). Beyond [0, 1] the curve goes on along its tangent at the nearer end, as CSS says.
Easing cubic_bezier(float x1, float y1, float x2, float y2);

struct Animation {
  Duration duration;
  bool repeats = false;
  Easing easing = linear;
  explicit Animation(Duration d) : duration(d) {}
  Animation&& repeat() && {
    repeats = true;
    return std::move(*this);
  }
  Animation&& with_easing(Easing e) && {
    easing = std::move(e);
    return std::move(*this);
  }
  // Plays even in still mode (controls whose motion is their meaning: a switch's knob, a glow).
  bool plays_in_still_mode = false;
  Animation&& ignore_still_mode() && {
    plays_in_still_mode = true;
    return std::move(*this);
  }
};

// Still mode: on when the environment variable CORVENZO_NO_ACTIVATE is present (looked up once), unless
// set_still_mode has overridden it.
bool still_mode();
void set_still_mode(std::optional<bool> value);

class AnimationElement : public Element {
 public:
  AnimationElement(ElementId id, Animation animation, std::function<AnyElement(float)> build)
      : id_(std::move(id)), animation_(std::move(animation)), build_(std::move(build)) {}
  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds&, Window& window, App& app) override { child_.prepaint(window, app); }
  void paint(const Bounds&, Window& window, App& app) override { child_.paint(window, app); }
  void cull(const Bounds&, Window& window, App& app) override { child_.cull(window, app); }
  // What it paints is its child: a box beneath may leave what the child covers unfilled.
  void opaque_areas(const Bounds&, std::vector<Bounds>& out) const override {
    if (child_ && !child_.culled()) child_.get()->opaque_areas(child_.bounds(), out);
  }

  // The eased progress of an animation that started at start, at now.
  static float progress(const Animation& a, Instant start, Instant now, bool* done);

 private:
  ElementId id_;
  Animation animation_;
  std::function<AnyElement(float)> build_;
  AnyElement child_;
};

// Several animations under one id, played in turn: the element is built from the index of the part playing
// and that part's eased progress. Only the last part may repeat (the others play once whatever they say);
// when it does not, the sequence ends drawn at the last part's end. Still mode draws that end at once
// unless the last part ignores still mode.
class AnimationSequenceElement : public Element {
 public:
  AnimationSequenceElement(ElementId id, std::vector<Animation> parts,
                           std::function<AnyElement(size_t, float)> build)
      : id_(std::move(id)), parts_(std::move(parts)), build_(std::move(build)) {}
  const ElementId* element_id() const override { return &id_; }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(const Bounds&, Window& window, App& app) override { child_.prepaint(window, app); }
  void paint(const Bounds&, Window& window, App& app) override { child_.paint(window, app); }
  void cull(const Bounds&, Window& window, App& app) override { child_.cull(window, app); }
  void opaque_areas(const Bounds&, std::vector<Bounds>& out) const override {
    if (child_ && !child_.culled()) child_.get()->opaque_areas(child_.bounds(), out);
  }

  struct Position {
    size_t part = 0;
    float progress = 1;  // eased
    bool done = false;
  };
  // Where a sequence that started at start stands at now.
  static Position position(const std::vector<Animation>& parts, Instant start, Instant now);

 private:
  ElementId id_;
  std::vector<Animation> parts_;
  std::function<AnyElement(size_t, float)> build_;
  AnyElement child_;
};

template <class E, class F>
AnimationSequenceElement with_animations(E element, ElementId id, std::vector<Animation> parts, F animator) {
  auto held = std::make_shared<std::optional<E>>(std::move(element));
  return AnimationSequenceElement(std::move(id), std::move(parts),
                                  [held, animator = std::move(animator)](size_t part, float t) {
                                    return into_any(animator(std::move(**held), part, t));
                                  });
}

template <class E, class F>
AnimationElement with_animation(E element, ElementId id, Animation animation, F animator) {
  auto held = std::make_shared<std::optional<E>>(std::move(element));
  return AnimationElement(
      std::move(id), std::move(animation),
      [held, animator = std::move(animator)](float t) { return into_any(animator(std::move(**held), t)); });
}

}  // namespace gui
