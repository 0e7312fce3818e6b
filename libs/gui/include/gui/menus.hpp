#pragma once
// The application's menus as a description: menus of action items and separators. The application sets it;
// the platform's presenter (a menu bar on macOS, menus opened from a button elsewhere) shows it, and a
// chosen item dispatches its action to the focused window like its key binding.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/actions.hpp"
#include "gui/entity.hpp"

namespace gui {

enum class EditRole { Cut, Copy, Paste, SelectAll, Undo, Redo };

struct MenuItem {
  // None: a separator.
  std::shared_ptr<const Action> action;
  std::string label;
  std::optional<EditRole> role;
  bool checked = false;

  static MenuItem separator() { return {}; }
  template <class A>
  static MenuItem of(std::string label, A action, std::optional<EditRole> role = std::nullopt) {
    return {std::make_shared<A>(std::move(action)), std::move(label), role, false};
  }
  bool is_separator() const { return action == nullptr; }
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
  bool disabled = false;
};

// Replaces the menus and hands them to the presenter, if one is set.
void set_menus(App& cx, std::vector<Menu> menus);
// The menus last set; empty before any.
const std::vector<Menu>& menus(App& cx);
// Shows menus as they are set (and the current ones at once).
void set_menu_presenter(App& cx, std::function<void(const std::vector<Menu>&, App&)> presenter);

}  // namespace gui
