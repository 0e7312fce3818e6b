/*
 * Draws hover, selection and icon animations from instants stored in a Hover state. hover_state
 * finds that state for a control, track and update_selection stamp an instant into it when a flag
 * flips, and the drawing functions compare the instant with the current time. The instant is also
 * hashed into the animation's element id, so a new hover or selection change gets an id of its
 * own. For icons, gesture_for picks a movement by symbol name and pose computes it for one moment
 * of progress, without any stored state.
 */
#include "corvenzo/ui/motion.hpp"

#include <chrono>
#include <cmath>
#include <numbers>

#include "base/siphash.hpp"
#include "gui/window.hpp"

namespace corvenzo::ui::motion {

namespace {

using std::chrono::milliseconds;

// Writes the low byte first by shifting, so the bytes do not depend on the machine's own byte
// order. With width 4, the value 258 becomes 02 01 00 00. The width is fixed at each call, so
// numbers need no separator in the hashed bytes.
void append_le(std::string& bytes, uint64_t v, int width) {
  for (int i = 0; i < width; ++i)
    bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A text ends in 0xFF, a byte no UTF-8 text holds, so that a text and what follows it cannot run together.
void append_text(std::string& bytes, std::string_view text) {
  bytes.append(text);
  bytes.push_back(static_cast<char>(0xFF));
}

// Every key overload ends here, directly or through another overload. The name is passed beside
// the digest and is not part of the hashed bytes.
gui::ElementId hashed(std::string name, const std::string& bytes) {
  return gui::ElementId::hashed(std::move(name), base::siphash13(bytes));
}

// Past the window, or inside it; an instant in the future counts as inside.
bool within(gui::Instant since, gui::Instant now, gui::Duration window) {
  // The upper limit is exclusive: with a window of 310 ms, 309 ms is inside and 310 ms is past it.
  return now < since || now - since < window;
}

}  // namespace

gui::ElementId key(std::string name, std::string_view text) {
  std::string bytes;
  append_text(bytes, text);
  return hashed(std::move(name), bytes);
}

// Gives the same id as the string_view overload for the same characters. The pointer must be
// non-null and zero-terminated, because the view measures its length.
gui::ElementId key(std::string name, const char* text) {
  return key(std::move(name), std::string_view(text));
}

// Splits the instant into whole seconds and a remainder. Rounding down instead of towards zero
// keeps the remainder from going negative before the epoch: -0.25 s becomes -1 second and
// 750000000 nanoseconds. The remainder stays below 1000000000, so four bytes hold it.
gui::ElementId key(std::string name, gui::Instant instant) {
  auto since = instant.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  std::string bytes;
  append_le(bytes, static_cast<uint64_t>(static_cast<int64_t>(seconds.count())), 8);
  append_le(bytes, static_cast<uint64_t>(nanos), 4);
  return hashed(std::move(name), bytes);
}

// Negative values wrap modulo 2^64, so -1 gets the same id as the largest uint64_t under the same
// name.
gui::ElementId key(std::string name, int64_t value) {
  return key(std::move(name), static_cast<uint64_t>(value));
}

gui::ElementId key(std::string name, uint64_t value) {
  std::string bytes;
  append_le(bytes, value, 8);
  return hashed(std::move(name), bytes);
}

gui::ElementId key(std::string name, std::string_view text, int64_t value) {
  std::string bytes;
  append_text(bytes, text);
  append_le(bytes, static_cast<uint64_t>(value), 8);
  return hashed(std::move(name), bytes);
}

// Works on a copy of the control's id and adds a suffix, so the state has an id distinct from that
// of the control itself.
gui::Entity<Hover> hover_state(gui::Window& window, const gui::ElementId& control_id) {
  gui::ElementId id = control_id;
  id.name += "-motion";
  return window.use_keyed_state<Hover>(id, [] { return Hover{}; });
}

// The callback holds a weak handle, so it does not keep the state alive, and it does nothing once
// the state has been released.
std::function<void(bool, gui::Window&, gui::App&)> track(gui::Entity<Hover> hover) {
  return [weak = hover.downgrade()](bool hovered, gui::Window&, gui::App& app) {
    auto entity = weak.upgrade();
    if (!entity) return;
    entity->update(app, [&](Hover& h, auto& cx) {
      // A repeated report of the same value must not restamp the instant: the animation key is
      // derived from it and would change in the middle of a hover.
      if (h.hovered == hovered) return;
      // Only the instant of the new direction is written. The other one keeps its old value, so
      // readers must look at hovered first to know which applies, as hover_fill does.
      h.hovered = hovered;
      (hovered ? h.hover_start : h.hover_end) = app.now();
      cx.notify();
    });
  };
}

// The first call finds selected empty and only records the value, so a control that is first drawn
// as selected does not animate. No notify is sent; the caller draws from the returned copy, which
// already holds any new instant.
Hover update_selection(gui::Entity<Hover> hover, bool selected, gui::App& app) {
  return hover.update(app, [&](Hover& h, auto&) {
    // The comparison has to come before the assignment below, which overwrites the previous value.
    if (h.selected && *h.selected != selected) h.selection_changed = app.now();
    h.selected = selected;
    return h;
  });
}

// While hovered a fill is returned in every case, fading in if a start instant is known. After the
// pointer has left, the fill is returned only for the fade out, and nullopt tells the caller that
// there is nothing to draw.
std::optional<gui::AnyElement> hover_fill(const Hover& hover, gui::Div fill, gui::Instant now) {
  if (hover.hovered) {
    if (!hover.hover_start) return gui::into_any(std::move(fill));
    return gui::into_any(
        gui::with_animation(std::move(fill), key("hover-in", *hover.hover_start),
                            gui::Animation(milliseconds(120)).with_easing(gui::ease_out_cubic),
                            [](gui::Div d, float t) { return std::move(d).opacity(t); }));
  }
  if (!hover.hover_end || still()) return std::nullopt;
  // The window is 50 ms longer than the 260 ms fade, so a late frame can still draw the end of the
  // fade before the element is dropped. selection_fill and gesture_window leave the same margin.
  if (!within(*hover.hover_end, now, milliseconds(310))) return std::nullopt;
  return gui::into_any(gui::with_animation(std::move(fill), key("hover-out", *hover.hover_end),
                                           gui::Animation(milliseconds(260)).with_easing(gui::ease_out_cubic),
                                           [](gui::Div d, float t) { return std::move(d).opacity(1 - t); }));
}

// The direction comes from the selected argument, not from the state's own field, so the caller
// should pass the value it gave to update_selection. Once settled, the result is the plain fill or
// nothing. At 100 ms after a change it is still animated, at 280 ms it is settled.
std::optional<gui::AnyElement> selection_fill(const Hover& hover, bool selected, gui::Div fill,
                                              gui::Instant now) {
  bool settled =
      !hover.selection_changed || still() || !within(*hover.selection_changed, now, milliseconds(280));
  if (selected) {
    if (settled) return gui::into_any(std::move(fill));
    return gui::into_any(
        gui::with_animation(std::move(fill), key("selection-in", *hover.selection_changed),
                            gui::Animation(milliseconds(230)).with_easing(gui::ease_out_cubic),
                            [](gui::Div d, float t) { return std::move(d).opacity(t); }));
  }
  if (settled) return std::nullopt;
  return gui::into_any(gui::with_animation(std::move(fill), key("selection-out", *hover.selection_changed),
                                           gui::Animation(milliseconds(230)).with_easing(gui::ease_out_cubic),
                                           [](gui::Div d, float t) { return std::move(d).opacity(1 - t); }));
}

gui::AnimationElement fade_in(gui::Div element, gui::ElementId id, gui::Duration duration) {
  return gui::with_animation(std::move(element), std::move(id),
                             gui::Animation(duration).with_easing(gui::ease_out_cubic),
                             [](gui::Div d, float t) { return std::move(d).opacity(t); });
}

// The offset shrinks as the opacity grows. With distance 8 the element starts 8 from its place, is
// 4 away at t = 0.5 and arrives at t = 1. A negative distance makes it come from the opposite
// side.
gui::AnimationElement rise_in(gui::Div element, gui::ElementId id, gui::Duration duration, float distance) {
  return gui::with_animation(
      std::move(element), std::move(id), gui::Animation(duration).with_easing(gui::ease_out_cubic),
      [distance](gui::Div d, float t) { return std::move(d).opacity(t).relative().top(distance * (1 - t)); });
}

// Names are matched whole, never by prefix, so "tray.2" needs a row beside "tray". A name that is
// not listed gets Pop. The second value is the amplitude, which pose reads for Turn alone.
GestureChoice gesture_for(std::string_view s) {
  struct Entry {
    std::string_view symbol;
    Gesture gesture;
  };
  static constexpr Entry kTable[] = {
      {"house", Gesture::Hop},
      {"tray", Gesture::Dip},
      {"tray.2", Gesture::Dip},
      {"tray.and.arrow.up", Gesture::Lift},
      {"arrow.down.circle", Gesture::Squash},
      {"bell", Gesture::Ring},
      {"flag", Gesture::Wave},
      {"tag", Gesture::Swing},
      {"paperplane", Gesture::Fly},
      {"arrowshape.turn.up.left", Gesture::Lean},
      {"archivebox", Gesture::Press},
      {"line.3.horizontal.decrease", Gesture::Narrow},
      {"doc", Gesture::Wiggle},
      {"paintpalette", Gesture::Swirl},
      {"questionmark.bubble", Gesture::Jelly},
      {"plus", Gesture::Turn},
      {"point.3.connected.trianglepath.dotted", Gesture::Spin},
      {"sparkle", Gesture::Twinkle},
      {"checklist", Gesture::Tick},
      {"square.and.pencil", Gesture::Scribble},
      {"signature", Gesture::Write},
      {"text.quote", Gesture::Slide},
      {"key", Gesture::Twist},
      {"trash", Gesture::Rattle},
      {"xmark.bin", Gesture::Rattle},
      {"folder", Gesture::Open},
      {"envelope.open", Gesture::Open},
      {"chevron.left", Gesture::Back},
  };
  // Handled ahead of the table because it shares Turn with "plus" but needs 120 degrees, while a
  // table row is returned with 90.
  if (s == "gearshape") return {Gesture::Turn, 120};
  for (const Entry& e : kTable)
    if (e.symbol == s) return {e.gesture, 90};
  return {Gesture::Pop, 90};
}

// The default branch gives 440 ms to every gesture not named above it, so a newly added one gets
// that length without a compiler warning.
gui::Duration gesture_duration(Gesture g) {
  switch (g) {
    case Gesture::Dip:
    case Gesture::Lift:
    case Gesture::Wave:
    case Gesture::Swing:
    case Gesture::Wiggle:
    case Gesture::Swirl:
    case Gesture::Jelly:
    case Gesture::Scribble:
    case Gesture::Write:
      return milliseconds(620);
    case Gesture::Ring:
    case Gesture::Rattle:
      return milliseconds(720);
    case Gesture::Turn:
    case Gesture::Spin:
    case Gesture::Twinkle:
      return milliseconds(580);
    default:
      return milliseconds(440);
  }
}

gui::Duration gesture_window(Gesture g) {
  return gesture_duration(g) + milliseconds(50);
}

// The hovered flag is not consulted, so a gesture that has begun plays to its end after the
// pointer leaves. A true result guarantees that hover_start holds a value, and gesture_icon relies
// on this when it dereferences it.
bool gesture_plays(const Hover& hover, Gesture g, gui::Instant now) {
  return hover.hover_start && !still() && within(*hover.hover_start, now, gesture_window(g));
}

gui::AnyElement gesture_icon(Icon icon, const Hover& hover, gui::Instant now) {
  const GestureChoice choice = gesture_for(icon.name);
  if (!gesture_plays(hover, choice.gesture, now)) return gui::into_any(icon.render());
  const float size = icon.size;
  // No easing is set on this Animation, because pose derives its own curves from the progress it
  // is given.
  return gui::into_any(gui::AnimationElement(
      key("gesture", *hover.hover_start), gui::Animation(gesture_duration(choice.gesture)),
      [icon = std::move(icon), choice, size](float t) {
        const Pose p = pose(choice.gesture, choice.amplitude, t, size);
        // Each frame poses a copy, so the captured icon keeps its original transformation for the
        // next frame.
        Icon posed = icon;
        // Pose holds its rotation in degrees and the icon takes radians: 90 becomes about 1.571.
        posed.transformation =
            IconTransformation{p.sx, p.sy, {p.dx, p.dy}, p.rotation * std::numbers::pi_v<float> / 180};
        return gui::into_any(posed.render());
      }));
}

// Here p is the progress from 0 to 1 and s the icon size. Fields that a case leaves alone keep
// Pose's defaults. Most gestures are back at rest when p = 1, but Turn, Spin and Twinkle end
// rotated. gesture_icon then switches to the unposed icon, which goes unnoticed only if the symbol
// looks the same at that angle, as a plus does at 90 degrees.
Pose pose(Gesture g, float amplitude, float p, float s) {
  constexpr float pi = std::numbers::pi_v<float>;
  // Distances are written for an icon of size 16 and scaled from there: at size 32, u is 2 and a
  // hop of 3 becomes 6.
  const float u = s / 16;
  // Falls from 1 to 0, quickly at first, and damps the swings that w produces.
  const float d = (1 - p) * (1 - p);
  // A single bump that is 0 at both ends. It peaks at 1 where d is 0.5, at p of about 0.29, so the
  // movement goes out fast and returns slowly.
  const float b = std::sin(pi * (1 - d));
  // Cubic ease in and out from 0 to 1: p = 0.25 gives 0.0625, p = 0.5 gives 0.5 and p = 0.75 gives
  // 0.9375.
  const float m = p < 0.5f ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3.f) / 2;
  // no
  auto w = [&](float k) { return std::sin(k * pi * p) * d; };
  // A rotation about a pivot given relative to the icon's centre: the centre turns, then moves back so the
  // pivot stays put.
  auto about = [](float r, float px, float py) {
    float rad = r * std::numbers::pi_v<float> / 180;
    float c = std::cos(rad), sn = std::sin(rad);
    // With r = 90 and a pivot 4 above the centre (px = 0, py = -4), the centre moves to (-4, -4),
    // still 4 away from the pivot.
    return Pose{px - (px * c - py * sn), py - (px * sn + py * c), 1, 1, r};
  };
  Pose o;
  switch (g) {
    case Gesture::Hop:
      o.dy = -3 * u * b;
      o.sy = 1 + 0.05f * b;
      break;
    case Gesture::Dip:
      o.dy = 2.5f * u * w(2);
      break;
    case Gesture::Lift:
      o.dy = -2.5f * u * w(2);
      break;
    case Gesture::Squash:
      o.sy = 1 - 0.1f * b;
      o.sx = 1 + 0.04f * b;
      // Scaling works about the centre, so this shift holds a point near the bottom edge in place.
      // At size 16 and sy = 0.9 the point 7.2 below the centre shrinks to 6.48, and dy adds the
      // missing 0.72. Press and Open do the same with 0.4; in Open sy exceeds 1, so dy turns
      // negative.
      o.dy = 0.45f * s * (1 - o.sy);
      break;
    case Gesture::Ring:
      o = about(18 * w(5), 0, -0.42f * s);
      break;
    case Gesture::Wave:
      o = about(10 * w(3), -0.33f * s, 0.42f * s);
      break;
    case Gesture::Swing:
      o = about(16 * w(3), -0.19f * s, -0.19f * s);
      break;
    case Gesture::Fly:
      o.dx = 4 * u * b;
      o.dy = -4 * u * b;
      o.rotation = -8 * b;
      break;
    case Gesture::Lean:
      o.dx = -3 * u * b;
      o.rotation = -10 * b;
      break;
    case Gesture::Press:
      o.sy = 1 - 0.18f * b;
      o.sx = 1 + 0.06f * b;
      o.dy = 0.4f * s * (1 - o.sy);
      break;
    case Gesture::Narrow:
      o.sx = 1 - 0.28f * b;
      break;
    case Gesture::Wiggle:
      o.rotation = -12 * w(3);
      break;
    case Gesture::Swirl: {
      // The icon runs once round a circle that passes through its resting place, while the radius
      // q shrinks to 0, so it both starts and ends at rest.
      float q = (1 - p) * 1.6f * u;
      o.dx = q * std::sin(2 * pi * m);
      o.dy = q * (std::cos(2 * pi * m) - 1);
      o.rotation = 8 * w(2);
      break;
    }
    case Gesture::Jelly: {
      // One axis grows by what the other loses, which keeps the drawn area nearly constant.
      float k = 0.12f * w(4);
      o.sx = 1 + k;
      o.sy = 1 - k;
      break;
    }
    case Gesture::Turn:
      o.rotation = amplitude * m;
      break;
    case Gesture::Spin:
      o.rotation = 180 * m;
      o.sx = o.sy = 1 - 0.15f * b;
      break;
    case Gesture::Twinkle:
      o.rotation = 90 * m;
      o.sx = o.sy = 1 + 0.22f * b;
      break;
    case Gesture::Tick:
      o.sx = o.sy = 1 + 0.14f * b;
      o.rotation = -8 * b;
      break;
    case Gesture::Scribble:
      o = about(12 * w(4), -0.35f * s, 0.35f * s);
      break;
    case Gesture::Write:
      o.dx = 2.5f * u * w(2);
      o.dy = -1.5f * u * w(4);
      break;
    case Gesture::Slide:
      o.dx = 2.5f * u * b;
      o.sx = 1 - 0.08f * b;
      break;
    case Gesture::Twist:
      o.rotation = -35 * b;
      break;
    case Gesture::Rattle:
      o = about(9 * w(6), 0, 0.4f * s);
      break;
    case Gesture::Open:
      o.sy = 1 + 0.14f * b;
      o.sx = 1 + 0.04f * b;
      o.dy = 0.4f * s * (1 - o.sy);
      break;
    case Gesture::Back:
      o.dx = -3 * u * w(2);
      break;
    case Gesture::Pop:
      o.sx = o.sy = 1 + 0.14f * b;
      break;
  }
  return o;
}

}  // namespace corvenzo::ui::motion
