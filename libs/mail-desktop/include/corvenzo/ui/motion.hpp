#pragma once
// The toolkit's motion: fills that fade in under a hovered or selected control and out again, icon gestures
// played on hover, and elements that fade or rise into view. Every effect restarts through a new element id
// made with `key`; in still mode each shows its end state at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/ui/icon.hpp"
#include "gui/animation.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/executor.hpp"

namespace corvenzo::ui::motion {

// An element id made of the name and a hash of the value that is the same in every run, so that an animation
// keyed with it restarts exactly when the value changes.
gui::ElementId key(std::string name, std::string_view text);
gui::ElementId key(std::string name, const char* text);
gui::ElementId key(std::string name, gui::Instant instant);
gui::ElementId key(std::string name, int64_t value);
gui::ElementId key(std::string name, uint64_t value);
gui::ElementId key(std::string name, std::string_view text, int64_t value);

// Whether effects show their end state at once.
inline bool still() {
  return gui::still_mode();
}

// The hover and selection instants of one control, kept by the window under the control's id + "-motion".
struct Hover {
  std::optional<gui::Instant> hover_start;
  std::optional<gui::Instant> hover_end;
  std::optional<gui::Instant> selection_changed;
  bool hovered = false;
  std::optional<bool> selected;
};

// The control's `Hover`, kept across frames for as long as the control is drawn under this id.
gui::Entity<Hover> hover_state(gui::Window& window, const gui::ElementId& control_id);

// The hover handler for the control's element: records when the pointer entered or left.
std::function<void(bool, gui::Window&, gui::App&)> track(gui::Entity<Hover> hover);
// Marks the change of the selected flag the owner passes each render; the first call records no change.
Hover update_selection(gui::Entity<Hover> hover, bool selected, gui::App& app);

// The caller's fill layer, shown, fading in or out, or absent.
std::optional<gui::AnyElement> hover_fill(const Hover& hover, gui::Div fill, gui::Instant now);
std::optional<gui::AnyElement> selection_fill(const Hover& hover, bool selected, gui::Div fill,
                                              gui::Instant now);

gui::AnimationElement fade_in(gui::Div element, gui::ElementId id, gui::Duration duration);
gui::AnimationElement rise_in(gui::Div element, gui::ElementId id, gui::Duration duration, float distance);

enum class Gesture : uint8_t {
  Hop,
  Dip,
  Lift,
  Squash,
  Ring,
  Wave,
  Swing,
  Fly,
  Lean,
  Press,
  Narrow,
  Wiggle,
  Swirl,
  Jelly,
  Turn,
  Spin,
  Twinkle,
  Tick,
  Scribble,
  Write,
  Slide,
  Twist,
  Rattle,
  Open,
  Back,
  Pop,
};

// Offsets in points (positive downwards), scales about the icon's centre, rotation in degrees (clockwise on
// screen for positive values) about its centre.
struct Pose {
  float dx = 0, dy = 0, sx = 1, sy = 1, rotation = 0;
  bool operator==(const Pose&) const = default;
};

struct GestureChoice {
  Gesture gesture;
  float amplitude;  // degrees, read only by Turn
};

// The gesture of an icon's symbol name (compared whole); every other name pops.
GestureChoice gesture_for(std::string_view symbol);
gui::Duration gesture_duration(Gesture gesture);
// How long after the hover start the icon keeps being drawn animated.
gui::Duration gesture_window(Gesture gesture);
Pose pose(Gesture gesture, float amplitude, float progress, float icon_size);
// The icon, playing the gesture of its symbol after the pointer entered, or still.
gui::AnyElement gesture_icon(Icon icon, const Hover& hover, gui::Instant now);
// Whether a hovered icon is still drawn playing its gesture at now (never in still mode).
bool gesture_plays(const Hover& hover, Gesture gesture, gui::Instant now);

}  // namespace corvenzo::ui::motion
