#pragma once
// The one state of the message list (`MailboxState`, owned by MailApp) and what keeps it in step: `refresh`
// on every render of the mailbox page compares one key and reads again only when it changed, in the
// background (demo mode: at once); `apply_listing` installs a result keeping the scroll where it should; the
// selection operations move the `Picker` and tell which messages an action targets.
//
//   views::mailbox::refresh(app, MailboxSource::mailbox(0), window, cx);   // on every page render
//   auto ids = views::mailbox::action_targets(app, cx.app);              // what Archive acts on

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/transport/desktop_transport.hpp"
#include "corvenzo/views/mailbox/listing.hpp"
#include "corvenzo/views/mailbox/picker.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "gui/list.hpp"
#include "mail_core/filter.hpp"
#include "mail_core/models/account.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::mailbox {

using Cx = gui::Context<app::MailApp>;

// The list keeps this much of the rows above and below the view built, in points.
inline constexpr float kListOverdraw = 600;

// The six filter text fields, in this order.
enum class FilterField : uint8_t { Name, From, To, Subject, Words, Without };
inline constexpr size_t kFilterFieldCount = 6;

struct FilterInputs {
  std::array<gui::Entity<input::TextInput>, kFilterFieldCount> fields;
  const gui::Entity<input::TextInput>& operator[](FilterField field) const {
    return fields[static_cast<size_t>(field)];
  }
};

// The Italian placeholder of a filter field, before translation.
std::string_view placeholder_source(FilterField field);

// The filter whose values the six fields last received: the live filter, or the saved filter with the id.
struct SyncedInputs {
  std::optional<std::string> saved_filter;
  bool operator==(const SyncedInputs&) const = default;
};

struct MailboxState {
  mail_core::filter::MessageFilter filter;  // the live filter
  std::set<std::string> accounts;           // the live account restriction; empty: every account
  FilterInputs inputs;
  std::vector<gui::Subscription> subscriptions;
  std::optional<SyncedInputs> synced_inputs;
  bool panel_open = false;
  Picker picker;
  std::optional<CacheKey> shown;    // the listing on screen
  std::optional<CacheKey> pending;  // the background load in flight
  // Read by the frame that draws it; replaced as a whole, patched through writable_listing.
  std::shared_ptr<const Listing> listing = std::make_shared<Listing>();
  gui::ListState list_state{0, kListOverdraw};
  gui::FocusHandle focus;
  std::optional<std::pair<std::string, gui::Point>> context_target;  // the row whose context menu is open
  // Selected and revealed once the page's listing holds it; dropped when that listing is current without it,
  // and by a change of page (so it is set after `select`).
  std::optional<std::string> pending_select;
  // Demo start-up: the next render selects the first listed message once there is one.
  bool select_first_when_listed = false;

  // The six fields with their translated placeholders, a fresh focus handle, an empty listing.
  static MailboxState create(gui::App& cx);

  // The listing to patch: the installed one when nothing else holds it, else a copy that shares the records.
  Listing& writable_listing();
  // Patches one flag of the listed messages with these ids at once, before the server confirms it.
  void set_cached_flag(const std::vector<std::string>& ids, transport::MessageFlag flag, bool value);
  // Empties the picker, the account restriction and the context menu.
  void reset_view();
  // reset_view, the live filter and the filter panel back to their start, and no pending selection.
  void on_selection_changed();
  // Before removed messages leave the listing: the selection moves to the first surviving row after the
  // removed block, else to the nearest one before it, else it empties.
  void forget_selection(const std::vector<std::string>& removed);
};

// ---- The listing

// Keeps the listing in step with the page's source; the mailbox page calls it on every render.
void refresh(app::MailApp& app, const MailboxSource& source, gui::Window& window, Cx& cx);
// The same for the page on screen, at once: a changed filter's read starts with the change, not with the
// frame after it, which then shows the new rows when the read is done by then.
void refresh_shown(app::MailApp& app, Cx& cx);
// The key the page's source gives now.
CacheKey current_key(const app::MailApp& app, const MailboxSource& source);
// Installs a listing without the rows whose move or deletion is under way; with `keep_scroll` the view stays
// where it is, otherwise it goes to the top.
void apply_listing(app::MailApp& app, Listing listing, bool keep_scroll);
// After rows left the listing in place: the list's row count follows, its anchor kept.
void rows_replaced(MailboxState& state);

// labels_of over the listing on screen.
std::map<std::string, size_t> labels_of(const app::MailApp& app, const std::vector<std::string>& ids);

// ---- Selection and action targets

// The list guard: a list page is shown, or search text (whose results show as a list on every page).
bool shows_message_list(const app::MailApp& app, const gui::App& cx);

// The keyboard's step through the listed messages: from the cursor, or from outside the list without one.
void move_selection(app::MailApp& app, int delta, bool extend, Cx& cx);
void select_all(app::MailApp& app, Cx& cx);
// The first `count` listed messages, with their check marks.
void select_first(app::MailApp& app, size_t count, Cx& cx);

// A left press on a message row: focus the list, then extend with shift, toggle with the command key
// (`Modifiers::secondary`), else select; shift wins.
void press_row(app::MailApp& app, const std::string& id, const gui::Modifiers& modifiers, gui::Window& window,
               Cx& cx);
// A click on a row's check circle.
void press_check(app::MailApp& app, const std::string& id, gui::Window& window, Cx& cx);

// The ids an action applies to: two or more selected, the listed ones in list order; one, that one even
// when no longer listed; none outside the list guard.
std::vector<std::string> action_targets(const app::MailApp& app, const gui::App& cx);
// Copies of the listed messages of action_targets, in that order.
std::vector<mail_core::models::MailMessage> target_messages(const app::MailApp& app, const gui::App& cx);

// The bulk action codes.
inline constexpr uint8_t kActionSeen = 0;
inline constexpr uint8_t kActionFlagged = 1;
inline constexpr uint8_t kActionArchive = 2;
inline constexpr uint8_t kActionTrash = 3;
inline constexpr uint8_t kActionMove = 4;  // and above; the argument is the folder role's number

// Runs a bulk action code on the messages; nothing for no ids.
void apply(app::MailApp& app, uint8_t code, uint8_t argument, const std::vector<std::string>& ids,
           gui::Window& window, Cx& cx);
// A click handler that applies the code to the ids; nothing once the application state is gone.
gui::Div::ClickHandler action_handler(std::vector<std::string> ids, uint8_t code, uint8_t argument,
                                      gui::WeakEntity<app::MailApp> app);
// The folders a move menu offers for the messages of one account: its first inbox, archive, trash and junk
// folder, in its folder order, leaving out one that holds every message already.
std::vector<mail_core::models::Folder> move_targets(
    const app::MailApp& app, const std::vector<mail_core::models::MailMessage>& messages);

}  // namespace corvenzo::views::mailbox
