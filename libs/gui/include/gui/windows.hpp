#pragma once
// Windows opened from the application context, the desktop's displays, and motions of a window: its
// opacity and its size about its centre, set at once or moved on the layer's timers with an easing.
//
//   gui::WindowOptions o{"Banner", {{x, y}, {64, 64}}};
//   o.floating_panel = o.show_without_activating = true;
//   if (gui::Window* w = gui::open_window(cx, o, root)) {
//     gui::WindowMotion grow;
//     grow.to_size = gui::Size{368, 118};
//     grow.duration = 820ms;
//     grow.easing = gui::cubic_bezier(0.22f, 1.08f, 0.32f, 1);
//     gui::animate_window(*w, std::move(grow));
//   }
//
// All of it goes through the installed Desktop: the Qt one on screen, testing::TestDesktop in tests.

#include <optional>
#include <vector>

#include "gui/animation.hpp"
#include "gui/window.hpp"

namespace gui {

struct DisplayInfo {
  DisplayId id = 0;
  Bounds bounds;     // desktop coordinates, in points
  Bounds work_area;  // the bounds less the system's bars and docks
  bool primary = false;
  bool operator==(const DisplayInfo&) const = default;
};

// A new window on the desktop, shown as the options ask; null without a desktop or when the platform
// cannot make one. The application owns it until it is closed.
Window* open_window(App& cx, WindowOptions options, RootBuilder root);

// The connected displays, the primary one among them; empty without a desktop or a screen.
std::vector<DisplayInfo> displays(App& cx);
// The display under the mouse pointer; none when the pointer is on none of them (or cannot be read).
std::optional<DisplayId> display_under_pointer(App& cx);

// A change of a window's opacity and size. The `from` values are set at once; the window then moves to the
// `to` values over the duration, eased, one step per frame interval on the application's timers. Sizes
// change about the window's centre as it was when the motion began. Without a duration (or in still mode)
// the `to` values are set at once and no timer is started.
struct WindowMotion {
  std::optional<float> from_opacity;
  std::optional<float> to_opacity;
  std::optional<Size> from_size;
  std::optional<Size> to_size;
  Duration duration{0};
  Easing easing = linear;
};
inline constexpr Duration kMotionStep = std::chrono::microseconds(16667);  // 60 steps a second

// Starts the motion; one still running on the window stops where it stands and this one goes on from there.
void animate_window(Window& window, WindowMotion motion);
// Whether a motion of this window has steps left.
bool is_window_moving(const Window& window);

}  // namespace gui
