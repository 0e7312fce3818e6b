#pragma once
// All key bindings and the application's menus, installed in one place: at start and again after every
// change of the interface language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/entity.hpp"

namespace corvenzo::menus {

struct KeyRow {
  std::string_view keys;  // "mod" stands for the command key
  std::string_view action;
  std::optional<std::string_view> context;  // none: everywhere
};
// The application's 37 bindings, in the order they are added: the 34 written with "mod", then the three
// written with "cmd".
const std::vector<KeyRow>& key_table();
// "mod" replaced by "cmd" throughout.
std::string command_keys(std::string_view keys);

// Adds the application's bindings to the keymap.
void bind(gui::App& cx);

// Clears every binding, then adds the text field's, the selectable text's copy and select-all, the
// application's, and sets the six menus with their labels in the installed language.
void install(gui::App& cx);

}  // namespace corvenzo::menus
