/*
 * Connects keystrokes to the editing methods of a text field in two separate steps. bind_keys
 * turns the platform's table into key bindings on the app, building each action from its name.
 * add_action_listeners puts handlers on an element, one per action type, and each forwards to the
 * field. The halves meet only in the action, so a new one needs a listener as well as a row before
 * a key here can trigger it.
 */
#include "corvenzo/input/actions.hpp"

#include <functional>

#include "gui/window.hpp"

namespace corvenzo::input {

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. These names come from the action types' own constants, while the key tables spell them
// out as strings. Submit is listed although neither key table has a row for it.
const std::vector<std::string_view>& action_names() {
  static const std::vector<std::string_view> names = {
      text_input::Up::kName,
      text_input::Down::kName,
      text_input::Newline::kName,
      text_input::Submit::kName,
      text_input::Escape::kName,
      text_input::Backspace::kName,
      text_input::Delete::kName,
      text_input::DeleteWordLeft::kName,
      text_input::DeleteToLineStart::kName,
      text_input::Left::kName,
      text_input::Right::kName,
      text_input::WordLeft::kName,
      text_input::WordRight::kName,
      text_input::SelectLeft::kName,
      text_input::SelectRight::kName,
      text_input::SelectWordLeft::kName,
      text_input::SelectWordRight::kName,
      text_input::SelectAll::kName,
      text_input::Home::kName,
      text_input::End::kName,
      text_input::SelectHome::kName,
      text_input::SelectEnd::kName,
      text_input::DocStart::kName,
      text_input::DocEnd::kName,
      text_input::ShowCharacterPalette::kName,
      text_input::Paste::kName,
      text_input::Cut::kName,
      text_input::Copy::kName,
      text_input::Undo::kName,
      text_input::Redo::kName,
      text_input::ToggleBold::kName,
      text_input::ToggleItalic::kName,
      text_input::ToggleUnderline::kName,
      text_input::ToggleStrikethrough::kName,
  };
  return names;
}

// Every platform other than macOS shares the second table. The compiler does not check the action
// strings against the action types, and bind_keys skips a row whose name the registry cannot
// build. Several keys may name one action: on macOS both home and cmd-left give Home.
const std::vector<KeyRow>& key_table(gui::TargetPlatform platform) {
  // Here alt moves by word and cmd by line or document: alt-left is WordLeft, cmd-left is Home,
  // cmd-up is DocStart. Adding shift to the word and line keys picks the Select action; the
  // document keys have no such row.
  static const std::vector<KeyRow> mac = {
      {"up", "text_input::Up"},
      {"down", "text_input::Down"},
      {"enter", "text_input::Newline"},
      {"escape", "text_input::Escape"},
      {"backspace", "text_input::Backspace"},
      {"shift-backspace", "text_input::Backspace"},
      {"delete", "text_input::Delete"},
      {"left", "text_input::Left"},
      {"right", "text_input::Right"},
      {"shift-left", "text_input::SelectLeft"},
      {"shift-right", "text_input::SelectRight"},
      {"home", "text_input::Home"},
      {"end", "text_input::End"},
      {"shift-home", "text_input::SelectHome"},
      {"shift-end", "text_input::SelectEnd"},
      {"alt-left", "text_input::WordLeft"},
      {"alt-right", "text_input::WordRight"},
      {"alt-shift-left", "text_input::SelectWordLeft"},
      {"alt-shift-right", "text_input::SelectWordRight"},
      {"cmd-left", "text_input::Home"},
      {"cmd-right", "text_input::End"},
      {"cmd-shift-left", "text_input::SelectHome"},
      {"cmd-shift-right", "text_input::SelectEnd"},
      {"cmd-up", "text_input::DocStart"},
      {"cmd-down", "text_input::DocEnd"},
      {"alt-backspace", "text_input::DeleteWordLeft"},
      {"cmd-backspace", "text_input::DeleteToLineStart"},
      {"cmd-a", "text_input::SelectAll"},
      {"cmd-v", "text_input::Paste"},
      {"cmd-c", "text_input::Copy"},
      {"cmd-x", "text_input::Cut"},
      {"cmd-z", "text_input::Undo"},
      {"cmd-shift-z", "text_input::Redo"},
      {"ctrl-cmd-space", "text_input::ShowCharacterPalette"},
      {"cmd-b", "text_input::ToggleBold"},
      {"cmd-i", "text_input::ToggleItalic"},
      {"cmd-u", "text_input::ToggleUnderline"},
      {"cmd-shift-x", "text_input::ToggleStrikethrough"},
  };
  // Ctrl does the work of alt for words and of cmd for editing, so ctrl-left is WordLeft and
  // ctrl-c is Copy. Lines rely on plain home and end, and adding ctrl to those two gives DocStart
  // and DocEnd.
  static const std::vector<KeyRow> other = {
      {"up", "text_input::Up"},
      {"down", "text_input::Down"},
      {"enter", "text_input::Newline"},
      {"escape", "text_input::Escape"},
      {"backspace", "text_input::Backspace"},
      {"shift-backspace", "text_input::Backspace"},
      {"delete", "text_input::Delete"},
      {"left", "text_input::Left"},
      {"right", "text_input::Right"},
      {"shift-left", "text_input::SelectLeft"},
      {"shift-right", "text_input::SelectRight"},
      {"home", "text_input::Home"},
      {"end", "text_input::End"},
      {"shift-home", "text_input::SelectHome"},
      {"shift-end", "text_input::SelectEnd"},
      {"ctrl-left", "text_input::WordLeft"},
      {"ctrl-right", "text_input::WordRight"},
      {"ctrl-shift-left", "text_input::SelectWordLeft"},
      {"ctrl-shift-right", "text_input::SelectWordRight"},
      {"home", "text_input::Home"},
      {"end", "text_input::End"},
      {"shift-home", "text_input::SelectHome"},
      {"shift-end", "text_input::SelectEnd"},
      {"ctrl-home", "text_input::DocStart"},
      {"ctrl-end", "text_input::DocEnd"},
      {"ctrl-backspace", "text_input::DeleteWordLeft"},
      // Ctrl-backspace already deletes a word here; the line-start delete takes shift as well.
      {"ctrl-shift-backspace", "text_input::DeleteToLineStart"},
      {"ctrl-a", "text_input::SelectAll"},
      {"ctrl-v", "text_input::Paste"},
      {"ctrl-c", "text_input::Copy"},
      {"ctrl-x", "text_input::Cut"},
      {"ctrl-z", "text_input::Undo"},
      {"ctrl-shift-z", "text_input::Redo"},
      // Ctrl-space switches input methods on many desktops; ctrl-. is the emoji chooser's key there.
      {"ctrl-.", "text_input::ShowCharacterPalette"},
      {"ctrl-b", "text_input::ToggleBold"},
      {"ctrl-i", "text_input::ToggleItalic"},
      {"ctrl-u", "text_input::ToggleUnderline"},
      {"ctrl-shift-x", "text_input::ToggleStrikethrough"},
  };
  return platform == gui::TargetPlatform::MacOS ? mac : other;
}

// Collects the bindings in table order and passes them to the app in a single call. A row that
// yields no action or no binding is left out silently, and the rest still go in.
void bind_keys(gui::App& app) {
  const auto platform = gui::current_platform();
  std::vector<gui::KeyBinding> bindings;
  for (const auto& row : key_table(platform)) {
    auto action = gui::ActionRegistry::global().build(row.action);
    if (!action) continue;  // every name is registered when the program loads
    // The built action moves into a shared pointer to const, so the local one is spent after this.
    // All rows carry the context "TextInput", the toggles included, whether a field is rich or
    // plain.
    auto binding = gui::KeyBinding::create_boxed(
        row.keys, std::shared_ptr<const gui::Action>(std::move(*action)), "TextInput");
    if (binding) bindings.push_back(std::move(*binding));
  }
  app.bind_keys(std::move(bindings));
}

namespace {

// A cannot be deduced from the arguments, so each call must name it. The handler never sees the
// action itself, so a mismatch still compiles: listen<a::Cut> would accept a lambda that calls
// copy.
template <class A>
void listen(gui::Div& element, const gui::WeakEntity<TextInput>& field,
            std::function<void(TextInput&, Cx&, gui::Window&)> handler) {
  // The result of on_action is dropped and the same element goes on to the next listen call, so
  // this relies on element being changed in place.
  std::move(element).on_action<A>(
      [field, handler = std::move(handler)](const A&, gui::Window& window, gui::App& app) {
        field.update(app, [&](TextInput& t, Cx& cx) { handler(t, cx, window); });
      });
}

}  // namespace

// Takes the element by value and returns it with the listeners attached, so the caller must go on
// with the returned one.
gui::Div add_action_listeners(gui::App& app, gui::Div element, const gui::Entity<TextInput>& entity) {
  namespace a = text_input;
  // Handlers hold the field weakly, so an element that outlives the field does not keep it alive.
  const gui::WeakEntity<TextInput> field = entity.downgrade();
  using W = gui::Window;
  listen<a::Up>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_up(cx); });
  listen<a::Down>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_down(cx); });
  listen<a::Newline>(element, field, [](TextInput& t, Cx& cx, W&) { t.newline(cx); });
  listen<a::Submit>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_submit(cx); });
  // Escape and ShowCharacterPalette are the two actions whose methods also need the window; the
  // other handlers ignore it.
  listen<a::Escape>(element, field, [](TextInput& t, Cx& cx, W& w) { t.on_escape(cx, w); });
  listen<a::Backspace>(element, field, [](TextInput& t, Cx& cx, W&) { t.backspace(cx); });
  listen<a::Delete>(element, field, [](TextInput& t, Cx& cx, W&) { t.delete_next(cx); });
  listen<a::DeleteWordLeft>(element, field, [](TextInput& t, Cx& cx, W&) { t.delete_word_left(cx); });
  listen<a::DeleteToLineStart>(element, field, [](TextInput& t, Cx& cx, W&) { t.delete_to_line_start(cx); });
  listen<a::Left>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_left(cx); });
  listen<a::Right>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_right(cx); });
  listen<a::WordLeft>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_word_left(cx); });
  listen<a::WordRight>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_word_right(cx); });
  listen<a::SelectLeft>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_select_left(cx); });
  listen<a::SelectRight>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_select_right(cx); });
  listen<a::SelectWordLeft>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_select_word_left(cx); });
  listen<a::SelectWordRight>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_select_word_right(cx); });
  listen<a::SelectAll>(element, field, [](TextInput& t, Cx& cx, W&) { t.select_all(cx); });
  listen<a::Home>(element, field, [](TextInput& t, Cx& cx, W&) { t.home(cx); });
  listen<a::End>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_end(cx); });
  listen<a::SelectHome>(element, field, [](TextInput& t, Cx& cx, W&) { t.select_home(cx); });
  listen<a::SelectEnd>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_select_end(cx); });
  listen<a::DocStart>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_doc_start(cx); });
  listen<a::DocEnd>(element, field, [](TextInput& t, Cx& cx, W&) { t.on_doc_end(cx); });
  listen<a::ShowCharacterPalette>(element, field,
                                  [](TextInput& t, Cx& cx, W& w) { t.on_show_character_palette(cx, w); });
  listen<a::Paste>(element, field, [](TextInput& t, Cx& cx, W&) { t.paste(cx); });
  listen<a::Cut>(element, field, [](TextInput& t, Cx& cx, W&) { t.cut(cx); });
  listen<a::Copy>(element, field, [](TextInput& t, Cx& cx, W&) { t.copy(cx); });
  listen<a::Undo>(element, field, [](TextInput& t, Cx& cx, W&) { t.undo(cx); });
  listen<a::Redo>(element, field, [](TextInput& t, Cx& cx, W&) { t.redo(cx); });
  // Read once per render: a field is rich or plain from its creation.
  if (entity.read(app).is_rich()) {
    // The toggle keys are bound without regard to the kind of field, but a plain field gets no
    // listener for them here, so cmd-b does not reach toggle_mark through these handlers. The four
    // share that method and differ only in the mark they pass.
    listen<a::ToggleBold>(element, field,
                          [](TextInput& t, Cx& cx, W&) { t.toggle_mark(cx, rich::Mark::bold); });
    listen<a::ToggleItalic>(element, field,
                            [](TextInput& t, Cx& cx, W&) { t.toggle_mark(cx, rich::Mark::italic); });
    listen<a::ToggleUnderline>(element, field,
                               [](TextInput& t, Cx& cx, W&) { t.toggle_mark(cx, rich::Mark::underline); });
    listen<a::ToggleStrikethrough>(element, field,
                                   [](TextInput& t, Cx& cx, W&) { t.toggle_mark(cx, rich::Mark::strike); });
  }
  return element;
}

}  // namespace corvenzo::input
