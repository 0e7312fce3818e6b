/*
 * Builds Keystroke values from two sources, written text such as "ctrl-shift-a" and Qt key events,
 * and prints them back as text. Both routes name the common keys with the same lower-case words,
 * so their results can be matched. The platform decides where command, Control and Meta end up:
 * parse takes it as an argument, while the Qt conversion and to_string use the one compiled for.
 */
#include "gui/input.hpp"

#include <algorithm>
#include <cctype>

#include <Qt>

#include "base/ascii.hpp"

namespace gui {

TargetPlatform current_platform() {
#ifdef __APPLE__
  return TargetPlatform::MacOS;
#else
  return TargetPlatform::Other;
#endif
}

// Agrees with parse, which puts "cmd", "mod" and "secondary" into the same field for the same
// platform.
bool Modifiers::secondary() const {
  return current_platform() == TargetPlatform::MacOS ? platform : control;
}

namespace {

using base::ascii::to_lower;

// Expects lower-case input, which parse ensures, and folds aliases into the names
// keystroke_from_qt produces. Other names pass unchanged.
std::string canonical_key(std::string key) {
  if (key == "esc") return "escape";
  if (key == "return") return "enter";
  if (key == " ") return "space";
  if (key == "del") return "delete";
  return key;
}

}  // namespace

// Peels one modifier off the front at each dash; what remains when no dash is left is the key.
// "Ctrl-Shift-A" sets control, then shift, then gives the key "a".
base::Result<Keystroke> Keystroke::parse(std::string_view text, TargetPlatform platform) {
  Keystroke k;
  std::string_view rest = text;
  if (rest.empty()) return base::fail("Empty keystroke");
  while (true) {
    // Tested before the search for a dash so that the minus key can be written: "ctrl--" leaves
    // "-" once its modifier is gone.
    if (rest == "-") {
      k.key = "-";
      break;
    }
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
      k.key = canonical_key(to_lower(rest));
      break;
    }
    // A dash at either end lacks a modifier before it or a key after it: "-a" and "ctrl-" both
    // fail here.
    if (dash == 0 || dash + 1 == rest.size())
      return base::fail("Invalid keystroke \"" + std::string(text) + "\"");
    const std::string mod = to_lower(rest.substr(0, dash));
    rest = rest.substr(dash + 1);
    if (mod == "ctrl" || mod == "control")
      k.modifiers.control = true;
    else if (mod == "alt" || mod == "option" || mod == "opt")
      k.modifiers.alt = true;
    else if (mod == "shift")
      k.modifiers.shift = true;
    else if (mod == "fn")
      k.modifiers.function = true;
    else if (mod == "super" || mod == "win" || mod == "platform")
      k.modifiers.platform = true;
    else if (mod == "cmd" || mod == "mod" || mod == "secondary")
      (platform == TargetPlatform::MacOS ? k.modifiers.platform : k.modifiers.control) = true;
    else
      return base::fail("Unknown modifier \"" + mod + "\" in keystroke \"" + std::string(text) + "\"");
  }
  if (k.key.empty()) return base::fail("Invalid keystroke \"" + std::string(text) + "\"");
  if (k.key.size() == 1 && k.key != "-" && !k.modifiers.control && !k.modifiers.platform) k.key_char = k.key;
  return k;
}

// Modifiers come out in a fixed order whatever order they were written in, so "shift-ctrl-a"
// prints as "ctrl-shift-a".
std::string Keystroke::to_string() const {
  std::string out;
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.platform) out += current_platform() == TargetPlatform::MacOS ? "cmd-" : "super-";
  if (modifiers.function) out += "fn-";
  return out + key;
}

Modifiers modifiers_from_qt(unsigned m) {
  Modifiers out;
  out.shift = m & Qt::ShiftModifier;
  out.alt = m & Qt::AltModifier;
  // Qt reports the command key as Control on macOS, and the real Control key as Meta there.
  if (current_platform() == TargetPlatform::MacOS) {
    out.platform = m & Qt::ControlModifier;
    out.control = m & Qt::MetaModifier;
  } else {
    out.control = m & Qt::ControlModifier;
    out.platform = m & Qt::MetaModifier;
  }
  return out;
}

Keystroke keystroke_from_qt(int key, unsigned qt_modifiers, const std::string& text) {
  Keystroke k;
  k.modifiers = modifiers_from_qt(qt_modifiers);
  switch (key) {
    case Qt::Key_Escape:
      k.key = "escape";
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      k.key = "enter";
      break;
    case Qt::Key_Tab:
      k.key = "tab";
      break;
    // Qt reports shift with tab as Backtab; this gives it the same key and modifiers as a parsed
    // "shift-tab".
    case Qt::Key_Backtab:
      k.key = "tab";
      k.modifiers.shift = true;
      break;
    case Qt::Key_Backspace:
      k.key = "backspace";
      break;
    case Qt::Key_Delete:
      k.key = "delete";
      break;
    case Qt::Key_Up:
      k.key = "up";
      break;
    case Qt::Key_Down:
      k.key = "down";
      break;
    case Qt::Key_Left:
      k.key = "left";
      break;
    case Qt::Key_Right:
      k.key = "right";
      break;
    case Qt::Key_Home:
      k.key = "home";
      break;
    case Qt::Key_End:
      k.key = "end";
      break;
    case Qt::Key_PageUp:
      k.key = "pageup";
      break;
    case Qt::Key_PageDown:
      k.key = "pagedown";
      break;
    case Qt::Key_Space:
      k.key = "space";
      break;
    default:
      // Qt numbers printable ASCII keys by their character code, letters in upper case, so 0x41
      // becomes "a". Keys outside both ranges are named by their text, and without text the key
      // stays empty.
      if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        k.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
      else if (key > 0x20 && key < 0x7F)
        k.key = std::string(1, to_lower(static_cast<char>(key)));
      else if (!text.empty())
        k.key = to_lower(text);
      break;
  }
  // Text typed with control or command is a shortcut, not text.
  if (!k.modifiers.control && !k.modifiers.platform && !text.empty() &&
      static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F)
    k.key_char = text;
  return k;
}

}  // namespace gui
