#pragma once
// What the application state needs of modules that are not there yet, each named by the issue that brings
// the real one and takes the stand-in away; until then each keeps the least its caller needs. They are all
// here so that each is swapped for the real one in one place:
//   MailboxState, sync_filter_inputs, move_selection,
//   prepare_sheet, delete_saved_filter               V1, mailbox listing and selection
//   ReaderState, SummaryPanel, summarize_if_open,
//   create_todo_for                                  D1, reader state
//   HomeState, TasksState, AgentsState,
//   AccountsState, SettingsState, LabelsState        V2 to V7, the other view states
//   PaletteState                                     V8, palette
//   Favicons, favicon_init, favicon_set_domains      W6, favicons
//   AccessState, sync_watchers, process_arrivals,
//   Badge, set_badge                                 W4, notifications, badge and inbox watchers
//   Release, UpdateState, updater_start              W7, updater
//   migrate_connector, migrated_connector_paths      U7, connector migration
// The search and palette fields are the real text field (corvenzo/input/text_input.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvenzo/input/text_input.hpp"
#include "corvenzo/menubar/menu_command.hpp"
#include "corvenzo/transport/desktop_transport.hpp"
#include "gui/entity.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/outbox.hpp"

namespace corvenzo::app {
struct MailApp;
struct Sheet;
}  // namespace corvenzo::app

namespace corvenzo::app::stand_in {

// ---- View states: V1 (MailboxState), D1 (ReaderState), V2 to V7, V8 (PaletteState)
// -------------------------------------------------------------------------------------------
struct MailboxState {
  // The rows the list shows, and the picked ones.
  std::vector<mail_core::models::MailMessage> listed;
  std::set<std::string> picked;
  bool label_menu_open = false;
  // Recorded calls.
  uint64_t reset_view_calls = 0;
  uint64_t selection_changed_calls = 0;
  uint64_t sync_filter_inputs_calls = 0;
  std::vector<int> moves;       // move_selection steps
  std::vector<int> extensions;  // steps that extended the selection
  std::vector<std::vector<std::string>> forgotten;
  std::vector<std::pair<size_t, size_t>> rows_replaced;  // (old count, new count)
  uint64_t prepared_sheets = 0;
  std::vector<std::string> deleted_filters;
  // Demo start-up: select the first listed message once the listing has rows; select this one once listed;
  // the demo filter asked for (true: saved).
  bool select_first_when_listed = false;
  std::optional<std::string> pending_selection;
  std::optional<bool> demo_filters_saved;

  void reset_view() { ++reset_view_calls; }
  void on_selection_changed() { ++selection_changed_calls; }
  void forget_selection(const std::vector<std::string>& ids);
  // Drops pending rows and tells the list widget that its rows were replaced.
  void hide_pending(const std::set<std::string>& pending);
  // Patches the flag of the listed rows at once, before the server confirms it.
  void set_cached_flag(const std::vector<std::string>& ids, transport::MessageFlag flag, bool value);
  const mail_core::models::MailMessage* listed_message(const std::string& id) const;
};
void sync_filter_inputs(MailApp& app);
void move_selection(MailApp& app, int step);
// Each records the message the reader was asked to summarise or to make a to-do of.
void summarize_if_open(MailApp& app, const std::string& message_id);
void create_todo_for(MailApp& app, const std::string& message_id);
// Records the sheet it was asked to prepare.
void prepare_sheet(MailApp& app, const Sheet& sheet);
// Records the saved filter it was asked to delete, takes it out of the archive's list and reloads.
void delete_saved_filter(MailApp& app, const std::string& id, gui::Context<MailApp>& cx);

struct ReaderState {
  std::set<std::string> body_requested;
  std::set<std::string> images_requested;
  std::vector<std::vector<std::string>> removed;
  // The summaries and to-dos the local model was asked for once it became ready.
  std::vector<std::string> summaries_asked;
  std::vector<std::string> todos_asked;
  void on_messages_removed(const std::vector<std::string>& ids) { removed.push_back(ids); }
};
// The reader's summary panel: its message and the cancel flag of its generation.
struct SummaryPanel {
  std::string message_id;
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct HomeState {};
struct TasksState {};
struct AgentsState {};
struct AccountsState {
  std::optional<std::string> demo_signature_tab;
};
struct SettingsState {};
struct LabelsState {};
struct PaletteState {
  bool open = false;
  gui::Entity<input::TextInput> query;
  uint64_t events = 0;
};

// ---- Desktop services: W6 (favicons), W4 (watchers, alerts, badge), W7 (updater), U7 (connector)
// --------------------------------------------------------------------------------------
// The favicon cache global: whether it was set up and the domains it may download.
struct Favicons {
  bool demo = false;
  std::set<std::string> domains;
  uint64_t domain_sets = 0;
  bool network_allowed = false;
};
void favicon_init(MailApp& app, gui::App& cx);
void favicon_set_domains(gui::App& cx, std::set<std::string> domains);

struct AccessState {
  uint64_t sync_watchers_calls = 0;
  std::vector<std::vector<mail_core::models::MailMessage>> arrivals;
  // The sample alert demo start-up asked for.
  std::optional<std::string> demo_alert;
  // The status item's command channel, once its commands are wired.
  std::optional<menubar::MenuSender> menu_sender;
};
void sync_watchers(MailApp& app);
void process_arrivals(MailApp& app, std::vector<mail_core::models::MailMessage> arrivals);

// The dock badge global: the last count set.
struct Badge {
  std::optional<uint64_t> count;
  uint64_t sets = 0;
};
void set_badge(gui::App& cx, uint64_t count);

struct Release {
  std::string version;
  std::string notes;
};
struct UpdateState {
  std::optional<Release> available;
  std::optional<std::string> last_error;
  uint64_t start_calls = 0;
  uint64_t launch_calls = 0;
};
void updater_start(MailApp& app);

// The connector migration; runs on its own thread, so its record is locked.
void migrate_connector(const std::string& database_path);
std::vector<std::string> migrated_connector_paths();

}  // namespace corvenzo::app::stand_in
