#pragma once
// The sign-in banner: a small floating window of its own that pops up as the application icon near the
// middle of the display under the pointer, grows into a 368 by 118 card and offers to copy the code or to
// open the link. Copying or opening dismisses it; it also leaves by itself after 180 seconds. A new alert
// closes the banner at once and shows its own.
//
// On macOS the window gets the system's glass and its motions from AppKit; elsewhere the card is painted on
// the layer's transparent panel in the theme's card surface, and the motions are the layer's window motions.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvenzo/access/state.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "gui/windows.hpp"

namespace corvenzo::access {

inline constexpr gui::Size kCardSize{368, 118};
inline constexpr float kIconWindowSide = 64;
inline constexpr float kCardRadius = 24;
inline constexpr std::chrono::seconds kBannerLifetime{180};
inline constexpr std::chrono::milliseconds kLeaveDuration{380};
inline constexpr std::chrono::milliseconds kLeaveAfterCopy{700};

// One change of the banner window: the `from` values at once, then to the `to` values over the duration
// on the cubic Bézier timing (x1, y1, x2, y2); sizes keep the window's centre.
struct GlassMotion {
  std::optional<float> from_alpha;
  std::optional<float> to_alpha;
  gui::Duration duration{0};
  std::array<float, 4> curve{0.45f, 0, 0.55f, 1};
  std::optional<gui::Size> from_size;
  std::optional<gui::Size> to_size;
};

// The code as the card shows it: an all-digit code of six or more digits in two groups split at half its
// length rounded down ("736205" reads "736 205", "1234567" "123 4567"); anything else unchanged.
std::string grouped_code(std::string_view code);

// Where the 64-point icon window opens: centred on where the card's centre will be, the card horizontally
// centred on the display and 60 % of its free height down; (232, 107) without a display.
gui::Point banner_origin(const std::optional<gui::Bounds>& display);

// The eased entry progress of the card's part `index` (0 header, 1 value, 2 actions) at the raw progress t
// of its 760 ms: each later part starts 16 % of the time after the one before.
float reveal_progress(int index, float t);
// The part wrapped in its entry: opacity p and (1 - p) × 10 points below its place at eased progress p.
gui::AnyElement reveal(gui::AnyElement child, std::string id, int index);

namespace pointer {
// The display under the mouse pointer, if the desktop can tell.
std::optional<gui::DisplayId> display(gui::App& cx);
}  // namespace pointer

namespace glass {
// The window's glass background and shadow (macOS); elsewhere the card paints its own surface.
void apply(gui::Window& window, bool dark, float radius);
void animate(gui::Window& window, const GlassMotion& motion);
}  // namespace glass

// The banner window's root.
struct AccessBanner {
  using Cx = gui::Context<AccessBanner>;

  AccessAlert alert;
  gui::WeakEntity<app::MailApp> app;
  bool copied = false;
  // The leave motion has started: clicks and further leaves are ignored.
  bool leaving = false;
  // 0 the icon appears, 1 the icon goes while the window grows, 2 the card.
  uint8_t phase = 0;

  // Makes the window transparent and starts the entry: the icon at 40 ms, the growth at 900 ms, the card
  // at 1,230 ms.
  static gui::Entity<AccessBanner> create(AccessAlert alert, gui::WeakEntity<app::MailApp> app,
                                          gui::Window& window, gui::App& cx);
  // Copies the code (not its grouped form), shows "Copiato" and leaves 700 ms later.
  void copy(gui::Window& window, Cx& cx);
  // Fades out and shrinks to 94 % over 380 ms, then closes; no longer the application's banner.
  void leave(gui::Window& window, Cx& cx);
  // Opens the link with the system's handler, then leaves.
  void open_link(gui::Window& window, Cx& cx);
  // The card's own click: copy with a code, else open the link; only in phase 2 and before leaving.
  void main_action(gui::Window& window, Cx& cx);
  gui::AnyElement render(gui::Window& window, Cx& cx);
};

// Steps 3 to 7 of showing an alert: closes the banner shown, places and opens a new one on the display
// under the pointer (the primary one with CORVENZO_NO_ACTIVATE), and starts its 180 s dismissal. A window
// that cannot open leaves nothing behind (none is returned then).
std::optional<gui::WeakEntity<AccessBanner>> open_banner(app::MailApp& app, const AccessAlert& alert,
                                                         app::MailApp::Cx& cx);

}  // namespace corvenzo::access
