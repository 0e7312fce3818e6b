#pragma once
// Input events as the framework sees them: pointer events in window points, keystrokes with modifiers.
//
// Keystrokes are written as "cmd-shift-r", "escape", "mod-,": modifiers joined by '-' and the key last.
// "mod" is the platform's primary modifier (the command key on macOS, control elsewhere), and so is "cmd":
// on Linux the command-key bindings of the application are control-key bindings.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "gui/geometry.hpp"

namespace gui {

struct Modifiers {
  bool control = false, alt = false, shift = false, platform = false, function = false;
  bool operator==(const Modifiers&) const = default;
  bool any() const { return control || alt || shift || platform || function; }
  // The primary modifier of the platform held: command on macOS, control elsewhere.
  bool secondary() const;
};

enum class TargetPlatform : unsigned char { MacOS, Other };
// What this build runs on.
TargetPlatform current_platform();

struct Keystroke {
  Modifiers modifiers;
  std::string key;       // lower-case key name: "a", "escape", "down", "f5", ","
  std::string key_char;  // the text the key would type, if any (not part of matching)

  // Parses one keystroke; "mod" and "cmd" become the platform's primary modifier.
  static base::Result<Keystroke> parse(std::string_view text, TargetPlatform platform = current_platform());
  std::string to_string() const;
  // Same key and modifiers.
  bool matches(const Keystroke& o) const { return key == o.key && modifiers == o.modifiers; }
};

// A Qt key event's key (Qt::Key), modifiers (Qt::KeyboardModifiers) and text as a keystroke.
Keystroke keystroke_from_qt(int qt_key, unsigned qt_modifiers, const std::string& text);
Modifiers modifiers_from_qt(unsigned qt_modifiers);

enum class MouseButton : unsigned char { Left, Right, Middle, Navigate };

struct MouseDownEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  unsigned click_count = 1;  // filled in by the window from the timing and place of earlier presses
};
struct MouseUpEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  unsigned click_count = 1;
};
struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};
struct ScrollWheelEvent {
  Point position;
  Point delta;  // points; positive y moves the content down (scrolls towards the top)
  Modifiers modifiers;
};
struct MouseExitEvent {};
struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;
};

using PlatformInput = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent,
                                   MouseExitEvent, KeyDownEvent>;

// A click: the press and the release over the same element.
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};

// Capture runs from the window's root towards the target, bubble from the target back out.
enum class DispatchPhase : unsigned char { Capture, Bubble };

enum class CursorStyle : unsigned char {
  Arrow,
  IBeam,
  PointingHand,
  ResizeLeftRight,
  ResizeUpDown,
  ClosedHand,
  OpenHand,
  OperationNotAllowed,
};

}  // namespace gui
