#pragma once
// The text field's 34 keyboard actions, their key bindings in the key context "TextInput", and the
// listeners that route each action to its handler on the field.

#include <string_view>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "gui/actions.hpp"
#include "gui/elements.hpp"
#include "gui/input.hpp"

namespace corvenzo::input {

namespace text_input {
GUI_ACTION(Up, "text_input::Up");
GUI_ACTION(Down, "text_input::Down");
GUI_ACTION(Newline, "text_input::Newline");
GUI_ACTION(Submit, "text_input::Submit");
GUI_ACTION(Escape, "text_input::Escape");
GUI_ACTION(Backspace, "text_input::Backspace");
GUI_ACTION(Delete, "text_input::Delete");
GUI_ACTION(DeleteWordLeft, "text_input::DeleteWordLeft");
GUI_ACTION(DeleteToLineStart, "text_input::DeleteToLineStart");
GUI_ACTION(Left, "text_input::Left");
GUI_ACTION(Right, "text_input::Right");
GUI_ACTION(WordLeft, "text_input::WordLeft");
GUI_ACTION(WordRight, "text_input::WordRight");
GUI_ACTION(SelectLeft, "text_input::SelectLeft");
GUI_ACTION(SelectRight, "text_input::SelectRight");
GUI_ACTION(SelectWordLeft, "text_input::SelectWordLeft");
GUI_ACTION(SelectWordRight, "text_input::SelectWordRight");
GUI_ACTION(SelectAll, "text_input::SelectAll");
GUI_ACTION(Home, "text_input::Home");
GUI_ACTION(End, "text_input::End");
GUI_ACTION(SelectHome, "text_input::SelectHome");
GUI_ACTION(SelectEnd, "text_input::SelectEnd");
GUI_ACTION(DocStart, "text_input::DocStart");
GUI_ACTION(DocEnd, "text_input::DocEnd");
GUI_ACTION(ShowCharacterPalette, "text_input::ShowCharacterPalette");
GUI_ACTION(Paste, "text_input::Paste");
GUI_ACTION(Cut, "text_input::Cut");
GUI_ACTION(Copy, "text_input::Copy");
GUI_ACTION(Undo, "text_input::Undo");
GUI_ACTION(Redo, "text_input::Redo");
GUI_ACTION(ToggleBold, "text_input::ToggleBold");
GUI_ACTION(ToggleItalic, "text_input::ToggleItalic");
GUI_ACTION(ToggleUnderline, "text_input::ToggleUnderline");
GUI_ACTION(ToggleStrikethrough, "text_input::ToggleStrikethrough");
}  // namespace text_input

// The 34 action names, in the order the field's listeners are registered.
const std::vector<std::string_view>& action_names();

struct KeyRow {
  std::string_view keys;
  std::string_view action;  // its registered name
};
// The 38 bindings of a platform, in table order. Outside macOS, where ctrl means "word" to every text
// field, the caret and deletion rows take that platform's keys and the command rows use ctrl.
const std::vector<KeyRow>& key_table(gui::TargetPlatform platform);

// Adds the bindings of the running platform to the keymap, each in the context "TextInput".
void bind_keys(gui::App& app);

// The field's action listeners on its element: the 30 of every field and, in a rich one, the four marks.
gui::Div add_action_listeners(gui::App& app, gui::Div element, const gui::Entity<TextInput>& field);

}  // namespace corvenzo::input
