/*
 * Checks the field's key tables for macOS and other platforms as data, then sends keystrokes
 * through a window to see that they reach the field. The fixture puts a focused element in the
 * "TextInput" context inside an "Overlay" context, so a key can act on the field, on the layer
 * around it, or on both. Edits are judged by text and selection, the rest by the events the field
 * emits.
 */
#include <gtest/gtest.h>

#include "corvenzo/input/actions.hpp"
#include "gui/overlay.hpp"
#include "text_input_fixture.hpp"

namespace corvenzo::input {
namespace {

using testing::FieldFixture;
using testing::Kind;

TEST(TextInputKeymap, BothTablesParseAndNameRegisteredActions) {
  for (auto platform : {gui::TargetPlatform::MacOS, gui::TargetPlatform::Other}) {
    const auto& table = key_table(platform);
    // Pinning the size makes an added or dropped row fail here, and equal sizes let the loop
    // further down index both tables with one counter.
    ASSERT_EQ(table.size(), 38u);
    for (const auto& row : table) {
      EXPECT_TRUE(gui::Keystroke::parse(row.keys, platform)) << row.keys;
      auto action = gui::ActionRegistry::global().build(row.action);
      ASSERT_TRUE(action) << row.action;
      // The table stores actions by name, so building from that name must give an action that
      // reports the same one; a mismatch would mean the row points at something else.
      EXPECT_EQ((*action)->name(), row.action);
    }
  }
  EXPECT_EQ(action_names().size(), 34u);
  for (auto name : action_names()) {
    const auto* reg = gui::ActionRegistry::global().find(name);
    ASSERT_NE(reg, nullptr) << name;
    EXPECT_FALSE(reg->json_schema);
    EXPECT_TRUE(reg->deprecated_aliases.empty());
    EXPECT_FALSE(reg->documentation);
  }
  // Outside macOS the caret and deletion rows use the platform's keys; the rest only change cmd to ctrl.
  const auto& mac = key_table(gui::TargetPlatform::MacOS);
  const auto& other = key_table(gui::TargetPlatform::Other);
  const std::vector<std::pair<std::string_view, std::string_view>> moved = {
      {"alt-left", "ctrl-left"},
      {"alt-right", "ctrl-right"},
      {"alt-shift-left", "ctrl-shift-left"},
      {"alt-shift-right", "ctrl-shift-right"},
      {"cmd-left", "home"},
      {"cmd-right", "end"},
      {"cmd-shift-left", "shift-home"},
      {"cmd-shift-right", "shift-end"},
      {"cmd-up", "ctrl-home"},
      {"cmd-down", "ctrl-end"},
      {"alt-backspace", "ctrl-backspace"},
      {"cmd-backspace", "ctrl-shift-backspace"},
      {"ctrl-cmd-space", "ctrl-."},
  };
  // Rows are compared by position, so both tables must list the same actions in the same order.
  // Adding a row to one means adding its counterpart at the same place in the other.
  for (size_t k = 0; k < mac.size(); ++k) {
    EXPECT_EQ(mac[k].action, other[k].action) << k;
    std::string expected(mac[k].keys);
    for (const auto& [from, to] : moved)
      if (mac[k].keys == from) expected = to;
    // Runs after the replacements, so "cmd-left" has already become "home" and is left alone,
    // while "cmd-a" is in no pair and becomes "ctrl-a". Only a leading "cmd-" is rewritten.
    if (expected.starts_with("cmd-")) expected = "ctrl-" + expected.substr(4);
    EXPECT_EQ(other[k].keys, expected) << mac[k].keys;
  }
}

GUI_ACTION(CloseOverlay, "test::CloseOverlay");

// A window with one field in the context "TextInput" under an overlay layer whose escape closes it.
struct KeyboardFixture : FieldFixture {
  gui::testing::TestWindow tw{app, {400, 200}};
  bool overlay_open = true;
  // Binds the field's keys and the overlay's escape, then builds a tree where a plain div stands
  // in for the drawn field: it carries the key context and focus handle, and add_action_listeners
  // connects it to the field entity. Without that focus handle on the element, keys would not find
  // the field's context.
  explicit KeyboardFixture(Kind kind) : FieldFixture(kind) {
    bind_keys(app);
    auto close = gui::KeyBinding::create("escape", CloseOverlay{}, "Overlay");
    app.bind_keys({std::move(*close)});
    tw.window().set_root([this](gui::Window&, gui::App& a) {
      gui::Div field_el = gui::div().id("field").h(20).key_context("TextInput").track_focus(t().focus_handle);
      return gui::into_any(gui::div()
                               .size_full()
                               .key_context("Overlay")
                               .on_action<CloseOverlay>([this](const CloseOverlay&, gui::Window&, gui::App&) {
                                 overlay_open = false;
                               })
                               .child(add_action_listeners(a, std::move(field_el), field)));
    });
    tw.render();
    tw.window().focus(t().focus_handle);
  }
};

TEST(TextInputKeymap, BindingsReachTheFieldsHandlers) {
  struct Case {
    const char* keys;
    std::string text;
    ByteRange selection;
    std::string after;
    ByteRange selected;
  };
  const bool mac = gui::current_platform() == gui::TargetPlatform::MacOS;
  // The cases keep bare pointers into these strings, so they have to be declared before the table
  // and outlive it.
  const std::string word_left = mac ? "alt-left" : "ctrl-left", doc_end = mac ? "cmd-down" : "ctrl-end";
  const std::string del_word = mac ? "alt-backspace" : "ctrl-backspace";
  // Each row gives the keys, the starting text and selection, and the expected result. In "cmd-x
  // cmd-v cmd-v" the cut empties "abc" and the two pastes put it back twice, leaving the caret at
  // 6. Cmd-b leaves a single-line field as it was.
  const std::vector<Case> cases = {
      {"left", "abc", {3, 3}, "abc", {2, 2}},
      {"shift-left shift-left", "abc", {3, 3}, "abc", {1, 3}},
      {"home", "abc", {2, 2}, "abc", {0, 0}},
      {word_left.c_str(), "ab cd", {5, 5}, "ab cd", {3, 3}},
      {doc_end.c_str(), "ab cd", {0, 0}, "ab cd", {5, 5}},
      {"backspace", "abc", {3, 3}, "ab", {2, 2}},
      {"shift-backspace", "abc", {3, 3}, "ab", {2, 2}},
      {"delete", "abc", {0, 0}, "bc", {0, 0}},
      {del_word.c_str(), "ab cd", {5, 5}, "ab ", {3, 3}},
      {"cmd-a", "abc", {1, 1}, "abc", {0, 3}},
      {"cmd-x cmd-v cmd-v", "abc", {0, 3}, "abcabc", {6, 6}},
      {"backspace cmd-z", "abc", {3, 3}, "abc", {2, 3}},  // the step keeps the extended selection
      {"backspace cmd-z cmd-shift-z", "abc", {3, 3}, "ab", {2, 2}},
      {"cmd-b", "abc", {0, 3}, "abc", {0, 3}},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps undo history and clipboard contents from reaching the next
    // one.
    KeyboardFixture f(Kind::single);
    f.set(c.text, 0);
    f.select(c.selection.start, c.selection.end);
    ASSERT_TRUE(f.tw.simulate_keystrokes(c.keys)) << c.keys;
    EXPECT_EQ(f.text(), c.after) << c.keys;
    EXPECT_EQ(f.t().selected_range, c.selected) << c.keys;
  }
}

TEST(TextInputKeymap, MarkKeysOnlyActInRichFields) {
  for (Kind kind : {Kind::single, Kind::rich}) {
    KeyboardFixture f(kind);
    f.set("abc", 0);
    f.select(0, 3);
    f.tw.render();
    // Setting the text and selection may emit events of their own; clearing them leaves only what
    // the key causes.
    f.events.clear();
    f.tw.simulate_keystrokes("cmd-b");
    if (kind == Kind::rich)
      EXPECT_EQ(*f.t().runs, (rich::Runs({{3, {.b = true}}})));
    else
      EXPECT_TRUE(f.events.empty());
  }
}

// One key press has to serve both contexts: the field emits its event and must let the key travel
// on, or the overlay would stay open.
TEST(TextInputKeymap, EscapeEmitsAndTheOverlayStillCloses) {
  KeyboardFixture f(Kind::single);
  f.events.clear();
  ASSERT_TRUE(f.tw.simulate_keystrokes("escape"));
  EXPECT_EQ(f.count(InputEvent::Escape), 1u);
  EXPECT_FALSE(f.overlay_open);
  // Enter submits, and Up and Down are events in a single-line field.
  f.events.clear();
  f.tw.simulate_keystrokes("enter up down");
  EXPECT_EQ(f.events, (std::vector<InputEvent>{InputEvent::Submit, InputEvent::Up, InputEvent::Down}));
}

}  // namespace
}  // namespace corvenzo::input
