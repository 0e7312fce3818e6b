#pragma once
// Every change of the filter a listing is narrowed by: the six filter text fields, the one-step changes of
// the filter panel and the list pane's pills, the criteria chips, the reset and the account restriction.
// A change goes to the shown saved filter while no search is typed, else to the live filter; a saved
// filter's change stores the whole saved-filter list at once.
//
//   mailbox::update_filter(app, cx, mailbox::change::toggle_flagged());
//   mailbox::set_filter_text(app, FilterField::From, "anna", cx);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::views::mailbox {

using mail_core::filter::MessageFilter;

// One criterion a chip shows and removes.
enum class Criterion : uint8_t {
  From,
  To,
  Subject,
  Words,
  Without,
  Period,
  Read,
  Flagged,
  Unanswered,
  Label
};
// "from", "period", ...: the chip's element id is "filter-chip-" and this.
std::string_view criterion_name(Criterion criterion);

using FilterChange = std::function<void(MessageFilter&)>;
namespace change {
FilterChange period(mail_core::filter::Period period);
FilterChange read(mail_core::filter::ReadState read);
// Unread to any, anything else to unread: the list pane's "Non lette" pill.
FilterChange toggle_unread();
FilterChange toggle_flagged();
FilterChange toggle_attachments();
FilterChange toggle_unanswered();
FilterChange label(std::optional<std::string> label_id);
FilterChange clear(Criterion criterion);
}  // namespace change

// The saved filter a change goes to: the selected one while the search field is empty; none: the live one.
std::optional<std::string> editing_saved(const app::MailApp& app, const gui::App& cx);

// Applies the change to the editing target; nothing happens when it changes nothing.
void update_filter(app::MailApp& app, Cx& cx, const FilterChange& change);
// One text field's text into the target (a name only into a saved filter).
void set_filter_text(app::MailApp& app, FilterField field, std::string text, Cx& cx);
// Fills the six fields from the target, only when the target differs from the one they last showed.
void sync_filter_inputs(app::MailApp& app, Cx& cx);
// The target's criteria and account restriction cleared; a saved filter keeps its name and folder.
void reset_filters(app::MailApp& app, Cx& cx);
// A chip's click: the criterion cleared, and its field emptied.
void clear_criterion(app::MailApp& app, Criterion criterion, Cx& cx);

// Toggles one account id in the target's restriction, or (none) clears it. A saved filter keeps its ids in
// ascending order.
void update_accounts(app::MailApp& app, Cx& cx, std::optional<std::string> toggle);

// Stores MailApp's whole saved-filter list; on failure an error toast (memory keeps the change). True when
// stored.
bool persist_saved_filters(app::MailApp& app, Cx& cx);

// The six placeholders in the new language; the texts stay.
void on_language_changed(app::MailApp& app, Cx& cx);

// Subscribes MailApp to the six fields: a change writes the field's text, Enter or Escape closes the panel.
void subscribe_filter_inputs(app::MailApp& app, Cx& cx);

// A text criterion as its chip shows it: trimmed; over 22 characters, the first 21 without trailing white
// space and "…". None when the text holds no letter or digit.
std::optional<std::string> chip_value(std::string_view text);
// The chips of a filter, in order: the criterion and its text.
std::vector<std::pair<Criterion, std::string>> chip_texts(
    const MessageFilter& filter, const std::vector<mail_core::labels::MailLabel>& labels, const gui::App& cx);
// ---- Saved filters

// Appends the saved filter, stores the list, selects it, opens the panel and focuses its name, all selected.
void create_saved_filter(app::MailApp& app, mail_core::filter::SavedFilter saved, gui::Window* window,
                         Cx& cx);
// The sidebar's "Nuovo filtro": an empty saved filter named so.
void new_saved_filter(app::MailApp& app, gui::Window* window, Cx& cx);
// The live criteria, adjusted by the page's source and named after them, as a new saved filter; nothing for
// a saved filter's page.
void save_current_filter(app::MailApp& app, const MailboxSource& source, gui::Window* window, Cx& cx);
// The name "Salva filtro" gives the adjusted filter.
std::string saved_filter_name(const MessageFilter& filter,
                              const std::vector<mail_core::labels::MailLabel>& labels, const gui::App& cx);
// The folder scope of the saved filter being edited; nothing when none is.
void update_saved(app::MailApp& app, Cx& cx, std::optional<mail_core::models::FolderRole> folder);
// Removes the saved filter and stores the list; the shown one gives way to the unified inbox. "Filtro
// eliminato" only once the list is stored.
void delete_saved_filter(app::MailApp& app, const std::string& id, Cx& cx);
// The demo's filter (the last 30 days from two senders' domains): applied live with the panel open, or
// created as the saved filter "Clienti" with the panel closed.
void demo_filters(app::MailApp& app, bool create, gui::Window* window, Cx& cx);
inline constexpr std::string_view kDemoSenders = "tipografiagrattoni.example, colorificioardesia.example";

// The filter the chips and the account menu read: the shown saved filter's, else the live one.
const MessageFilter& filter_in_effect(const app::MailApp& app, const gui::App& cx);
// The chip row; none without chips.
std::optional<gui::Div> filter_summary(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::mailbox

namespace corvenzo::views::mailbox {

// ---- The filter panel and the account menu

// One labelled row of the filter panel.
gui::Div panel_row(std::string label, gui::AnyElement content, Cx& cx);
// Every criterion of the editing target as an editable row, the state toggles and the actions.
gui::Div filter_panel(app::MailApp& app, const MailboxSource& source, gui::Window& window, Cx& cx);

// The account set the menu marks and the trigger counts: the shown saved filter's, else the live one.
std::vector<std::string> accounts_in_effect(const app::MailApp& app, const MailboxSource& source);
// The account drop-down's menu: every account, then each loaded account to toggle.
std::vector<gui::AnyElement> filters(app::MailApp& app, const MailboxSource& source,
                                     const ui::dropdown::MenuHandle& menu, gui::Window& window, Cx& cx);
// "Tutte le caselle", one account's name ("1 casella" when it is not loaded) or "%lld caselle".
std::string accounts_trigger_text(const app::MailApp& app, const MailboxSource& source, const gui::App& cx);

}  // namespace corvenzo::views::mailbox
