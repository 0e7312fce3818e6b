/*
 * Holds the application's shortcuts as one table of key, action name and context, and turns it
 * into live bindings. bind walks the table in two consecutive ranges; for each row, batch builds
 * the action by name from the global registry and passes the key text through command_keys. The
 * names must match registered ones exactly, because an unknown name drops its shortcut without an
 * error.
 */
#include <memory>

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/menus/menus.hpp"

namespace corvenzo::menus {

const std::vector<KeyRow>& key_table() {
  static constexpr std::string_view kMail = "MailApp";
  // Plain letters such as j and e are bound here, so !TextInput keeps them from firing while
  // someone types in a field.
  static constexpr std::string_view kList = "MailApp && !TextInput";
  static constexpr std::string_view kComposer = "Composer";
  static constexpr std::string_view kSheet = "Sheet";
  static const std::vector<KeyRow> rows = {
      {"mod-q", "corvenzo::Quit", std::nullopt},
      {"mod-n", "corvenzo::ComposeMail", std::nullopt},
      {"mod-k", "corvenzo::SearchMail", kMail},
      {"mod-f", "corvenzo::SearchMail", kMail},
      {"mod-shift-r", "corvenzo::SyncNow", kMail},
      {"mod-0", "corvenzo::ShowHome", kMail},
      {"mod-1", "corvenzo::ShowInbox", kMail},
      {"mod-2", "corvenzo::ShowAwaiting", kMail},
      {"mod-3", "corvenzo::ShowSent", kMail},
      {"mod-4", "corvenzo::ShowTasks", kMail},
      {"mod-,", "corvenzo::OpenSettings", kMail},
      {"mod-r", "corvenzo::ReplyMessage", kMail},
      {"mod-alt-r", "corvenzo::ReplyAllMessage", kMail},
      {"mod-shift-f", "corvenzo::ForwardMessage", kMail},
      {"mod-shift-l", "corvenzo::ToggleFlagSelection", kMail},
      {"mod-shift-u", "corvenzo::ToggleReadSelection", kMail},
      {"escape", "corvenzo::CloseOverlay", kMail},
      {"down", "corvenzo::NextMessage", kList},
      {"up", "corvenzo::PreviousMessage", kList},
      {"j", "corvenzo::NextMessage", kList},
      {"k", "corvenzo::PreviousMessage", kList},
      {"shift-down", "corvenzo::ExtendNext", kList},
      {"shift-up", "corvenzo::ExtendPrevious", kList},
      {"mod-a", "corvenzo::SelectAllMessages", kList},
      {"backspace", "corvenzo::DeleteSelection", kList},
      {"delete", "corvenzo::DeleteSelection", kList},
      {"e", "corvenzo::ArchiveSelection", kList},
      {"mod-enter", "corvenzo::SendMail", kComposer},
      {"mod-s", "corvenzo::SaveDraft", kComposer},
      {"mod-w", "corvenzo::CloseWindow", std::nullopt},
      {"tab", "corvenzo::NextField", kComposer},
      {"shift-tab", "corvenzo::PreviousField", kComposer},
      {"tab", "corvenzo::NextField", kSheet},
      {"shift-tab", "corvenzo::PreviousField", kSheet},
      {"cmd-m", "corvenzo::Minimize", std::nullopt},
      {"cmd-h", "corvenzo::HideApp", std::nullopt},
      {"cmd-alt-h", "corvenzo::HideOthers", std::nullopt},
  };
  return rows;
}

// Turns each "mod" into "cmd" and copies the rest character by character: "mod-shift-r" becomes
// "cmd-shift-r", and "cmd-m" stays as it is.
std::string command_keys(std::string_view keys) {
  std::string out;
  for (size_t i = 0; i < keys.size();) {
    if (keys.substr(i, 3) == "mod") {
      out += "cmd";
      i += 3;
    } else {
      out += keys[i++];
    }
  }
  return out;
}

namespace {

// Covers rows `from` up to but not including `to`, with no bounds check, so `to` must not exceed
// the table's size.
std::vector<gui::KeyBinding> batch(size_t from, size_t to) {
  std::vector<gui::KeyBinding> out;
  const auto& rows = key_table();
  for (size_t i = from; i < to; ++i) {
    auto action = gui::ActionRegistry::global().build(rows[i].action);
    if (!action) continue;  // every name is registered when the program loads
    auto binding = gui::KeyBinding::create_boxed(
        command_keys(rows[i].keys), std::shared_ptr<const gui::Action>(std::move(*action)), rows[i].context);
    if (binding) out.push_back(std::move(*binding));
  }
  return out;
}

}  // namespace

void bind(gui::App& cx) {
  // With 37 rows the calls take indices 0 to 33 and 34 to 36. Inserting a row moves the split but
  // loses nothing, since the second range runs to the end; the table must keep at least 34 rows.
  constexpr size_t kFirstBatch = 34;
  cx.bind_keys(batch(0, kFirstBatch));
  cx.bind_keys(batch(kFirstBatch, key_table().size()));
}

}  // namespace corvenzo::menus
