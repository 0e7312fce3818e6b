// The message list's selection, the keyboard's and the mouse's rules for it, and what actions target.
#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::views::mailbox {

namespace models = mail_core::models;
using app::MailApp;
using models::FolderRole;

// A search with text counts as a list whatever is selected in the app. The keyboard moves,
// select_all and action_targets do nothing when this is false.
bool shows_message_list(const MailApp& app, const gui::App& cx) {
  return app.selection.is_list() || !app.search_query(cx).empty();
}

// Moves from the cursor by delta and stops at the ends without wrapping. The listing is held by a
// local shared pointer, so the references to ids stay valid throughout.
void move_selection(MailApp& app, int delta, bool extend, Cx& cx) {
  if (!shows_message_list(app, cx.app)) return;
  auto& state = app.mailbox;
  const auto listing = state.listing;
  const auto& ids = listing->ids;
  if (ids.empty()) return;
  const auto n = static_cast<std::ptrdiff_t>(ids.size());
  // Without a cursor in the list the start lies just outside it: with 5 messages, down goes from
  // -1 to 0 and up from 5 to 4. Signed arithmetic is needed for the -1.
  std::ptrdiff_t start = delta < 0 ? n : -1;
  if (state.picker.cursor)
    if (auto it = std::find(ids.begin(), ids.end(), *state.picker.cursor); it != ids.end())
      start = it - ids.begin();
  const std::ptrdiff_t target = std::clamp<std::ptrdiff_t>(start + delta, 0, n - 1);
  const std::string& id = ids[static_cast<size_t>(target)];
  if (extend) {
    state.picker.extend(id, ids);
  } else {
    state.picker.select(id);
  }
  // Drafts take up rows but are not in ids, so the scroll position has to be looked up and cannot
  // be the target index.
  if (auto row = listing->row_of(id)) state.list_state.scroll_to_reveal_item(*row);
  state.context_target.reset();
  cx.notify();
}

// Sets anchor and cursor to the two ends, as if the range had been extended from first to last. An
// empty list leaves the picker untouched.
void select_all(MailApp& app, Cx& cx) {
  if (!shows_message_list(app, cx.app)) return;
  auto& picker = app.mailbox.picker;
  const auto& ids = app.mailbox.listing->ids;
  if (!ids.empty()) {
    picker.selected = std::unordered_set<std::string>(ids.begin(), ids.end());
    picker.anchor = ids.front();
    picker.cursor = ids.back();
  }
  cx.notify();
}

// The picker is emptied first, so each toggle adds. A count above the list's size takes them all,
// and 0 just clears the selection.
void select_first(MailApp& app, size_t count, Cx& cx) {
  auto& picker = app.mailbox.picker;
  picker = Picker{};
  const auto& ids = app.mailbox.listing->ids;
  for (size_t i = 0; i < std::min(count, ids.size()); ++i)
    picker.toggle(ids[i]);
  cx.notify();
}

// Shift is tested first and wins when both modifiers are held.
void press_row(MailApp& app, const std::string& id, const gui::Modifiers& modifiers, gui::Window& window,
               Cx& cx) {
  auto& state = app.mailbox;
  state.focus.focus(window);
  if (modifiers.shift) {
    state.picker.extend(id, state.listing->ids);
  } else if (modifiers.secondary()) {
    state.picker.toggle(id);
  } else {
    state.picker.select(id);
  }
  state.context_target.reset();
  cx.notify();
}

// Ignores modifiers: a checkbox toggles its own message. Focus goes to the list here too, as with
// a press on the row.
void press_check(MailApp& app, const std::string& id, gui::Window& window, Cx& cx) {
  app.mailbox.focus.focus(window);
  app.mailbox.picker.toggle(id);
  cx.notify();
}

// One selected id is returned without consulting the listing; several come back in list order,
// without those no longer listed. target_messages looks up each id and so drops an unlisted one in
// both cases.
std::vector<std::string> action_targets(const MailApp& app, const gui::App& cx) {
  if (!shows_message_list(app, cx)) return {};
  const auto& picker = app.mailbox.picker;
  if (picker.selected.size() == 1) return {*picker.selected.begin()};
  std::vector<std::string> out;
  if (picker.selected.empty()) return out;
  for (const auto& id : app.mailbox.listing->ids)
    if (picker.selected.contains(id)) out.push_back(id);
  return out;
}

std::vector<models::MailMessage> target_messages(const MailApp& app, const gui::App& cx) {
  std::vector<models::MailMessage> out;
  for (const auto& id : action_targets(app, cx))
    if (const auto* m = app.mailbox.listing->message(id)) out.push_back(*m);
  return out;
}

// The meaning of argument depends on code. For seen and flagged its lowest bit says set (1) or
// clear (0), archive and trash ignore it, and any other code reads it as the number of a folder
// role to move to.
void apply(MailApp& app, uint8_t code, uint8_t argument, const std::vector<std::string>& ids, gui::Window&,
           Cx& cx) {
  if (ids.empty()) return;
  const bool on = (argument & 1) != 0;
  switch (code) {
    case kActionSeen:
      app.set_flag(ids, transport::MessageFlag::seen, on, cx);
      break;
    case kActionFlagged:
      app.set_flag(ids, transport::MessageFlag::flagged, on, cx);
      break;
    case kActionArchive:
      app.move_messages(ids, FolderRole::archive, cx);
      break;
    case kActionTrash:
      app.trash_or_delete(ids, cx);
      break;
    default:
      // A number past the last role names no folder: nothing to move to.
      if (argument <= static_cast<uint8_t>(FolderRole::other))
        app.move_messages(ids, static_cast<FolderRole>(argument), cx);
      break;
  }
  cx.notify();
}

gui::Div::ClickHandler action_handler(std::vector<std::string> ids, uint8_t code, uint8_t argument,
                                      gui::WeakEntity<MailApp> app) {
  return [ids = std::move(ids), code, argument, app = std::move(app)](const gui::ClickEvent&,
                                                                      gui::Window& window, gui::App& cx) {
    app.update(
        cx, [&](MailApp& m, Cx& c) { apply(m, code, argument, std::vector<std::string>(ids), window, c); });
  };
}

// Offers at most one folder per role, as apply moves by role and not by folder id. Messages of
// several accounts, or no messages, have no common targets.
std::vector<models::Folder> move_targets(const MailApp& app,
                                         const std::vector<models::MailMessage>& messages) {
  std::set<std::string> accounts;
  for (const auto& m : messages)
    accounts.insert(m.accountId);
  if (accounts.size() != 1) return {};
  std::vector<models::Folder> out;
  std::set<FolderRole> taken;
  for (auto& folder : app.folders_for(*accounts.begin())) {
    const FolderRole role = folder.role;
    if (role == FolderRole::sent || role == FolderRole::drafts || role == FolderRole::other) continue;
    // The role is marked as taken before the check below, so when its first folder already holds
    // all the messages, a second folder of that role is not offered in its place.
    if (!taken.insert(role).second) continue;
    // A folder is left out only if every message is in it; with one message elsewhere it remains a
    // target.
    const bool holds_all = std::all_of(messages.begin(), messages.end(),
                                       [&](const models::MailMessage& m) { return m.folderId == folder.id; });
    if (holds_all) continue;
    out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace corvenzo::views::mailbox
