#pragma once
// The main window's application state: the archive and transport handles, the data snapshot, navigation,
// sheets, toasts, the background job queue, reloads and synchronisation. It lives on the main thread inside
// a UI entity; background work gets shared handles on the archive and the transport, never MailApp, and
// completions hold a weak handle and do nothing once it is gone.
//
//   auto app = MailApp::create(cx, std::move(store), paths, prefs, /*demo=*/false);
//   const auto& accounts = app.read(cx).data().accounts;
//   app.update(cx, [](MailApp& m, auto& c) { m.start_background_refresh(c); });

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "corvenzo/access/state.hpp"
#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/app/app_data.hpp"
#include "corvenzo/input/text_input.hpp"
#include "corvenzo/menubar/menu_command.hpp"
#include "corvenzo/outbox/queue.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/services/threads.hpp"
#include "corvenzo/services/updates.hpp"
#include "corvenzo/transport/desktop_transport.hpp"
#include "corvenzo/views/accounts/state.hpp"
#include "corvenzo/views/agents/state.hpp"
#include "corvenzo/views/home/state.hpp"
#include "corvenzo/views/labels/state.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "corvenzo/views/palette/state.hpp"
#include "corvenzo/views/reader/state.hpp"
#include "corvenzo/views/settings/state.hpp"
#include "corvenzo/views/style/analysis.hpp"
#include "corvenzo/views/tasks/state.hpp"
#include "gui/element.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/outbox.hpp"
#include "mail_platform/app_paths.hpp"
#include "mail_platform/preferences.hpp"

namespace corvenzo::app {

using mail_core::models::FolderRole;

// ---- Navigation
// --------------------------------------------------------------------------------------------

// What a mailbox list of all accounts shows: one folder role, the messages awaiting a reply, or the flagged.
struct MailboxView {
  struct Unified {
    FolderRole role = FolderRole::inbox;
    bool operator==(const Unified&) const = default;
  };
  struct AwaitingReply {
    bool operator==(const AwaitingReply&) const = default;
  };
  struct Flagged {
    bool operator==(const Flagged&) const = default;
  };
  std::variant<Unified, AwaitingReply, Flagged> value;

  // 0 to 6 the unified roles, 7 awaiting reply, 8 flagged.
  uint8_t number() const;
  std::string text() const;
  bool operator==(const MailboxView&) const = default;
};

enum class SettingsSection {
  General,
  Appearance,
  Notifications,
  Accounts,
  Signatures,
  Reading,
  Composing,
  Labels,
  Ai,
  Assistants,
  Updates,
  Support
};
inline constexpr size_t kSettingsSectionCount = 12;
std::string_view section_name(SettingsSection section);
std::string_view section_title(SettingsSection section);
std::string_view section_description(SettingsSection section);
const std::vector<std::string_view>& section_keywords(SettingsSection section);
// The symbol beside the title in the sidebar.
std::string_view section_icon(SettingsSection section);
// The sidebar's headings over the sections, in order.
enum class SettingsGroup { App, Mail, Ai, Product };
SettingsGroup section_group(SettingsSection section);
// The heading's source text; the product's name is shown as it is, untranslated.
std::string_view group_heading(SettingsGroup group);
bool group_heading_translated(SettingsGroup group);
// "settings-" and the section's name: the element id of its page.
std::string section_page_id(SettingsSection section);
// Whether the section's translated title, description or keywords hold the folded, trimmed text.
bool matches(SettingsSection section, std::string_view text, const gui::App& cx);

struct Selection {
  struct Home {
    bool operator==(const Home&) const = default;
  };
  struct Tasks {
    bool operator==(const Tasks&) const = default;
  };
  struct Mailbox {
    MailboxView view;
    bool operator==(const Mailbox&) const = default;
  };
  struct Account {
    std::string id;
    bool operator==(const Account&) const = default;
  };
  struct Folder {
    std::string id;
    bool operator==(const Folder&) const = default;
  };
  struct Filter {
    std::string id;
    bool operator==(const Filter&) const = default;
  };
  struct Label {
    std::string id;
    bool operator==(const Label&) const = default;
  };
  struct Style {
    bool operator==(const Style&) const = default;
  };
  struct Agents {
    bool operator==(const Agents&) const = default;
  };
  struct Outbox {
    bool operator==(const Outbox&) const = default;
  };
  struct Settings {
    SettingsSection section = SettingsSection::General;
    bool operator==(const Settings&) const = default;
  };
  using Value =
      std::variant<Home, Tasks, Mailbox, Account, Folder, Filter, Label, Style, Agents, Outbox, Settings>;
  Value value;

  static Selection unified_inbox() { return {Mailbox{MailboxView{MailboxView::Unified{FolderRole::inbox}}}}; }
  size_t tag() const { return value.index(); }
  // Mailbox, Account, Folder, Filter and Label: the list selections.
  bool is_list() const { return tag() >= 2 && tag() <= 6; }
  bool is_settings() const { return std::holds_alternative<Settings>(value); }
  // "Folder(abc)", "Mailbox(Unified(inbox))", "Home".
  std::string text() const;
  bool operator==(const Selection&) const = default;
};

// A destructive action waiting for the user's consent.
struct Confirmation {
  struct RemoveAccount {
    std::string account_id;
    bool operator==(const RemoveAccount&) const = default;
  };
  struct EmptyTrash {
    std::vector<std::string> message_ids;
    bool operator==(const EmptyTrash&) const = default;
  };
  struct DeleteTask {
    std::string task_id;
    bool operator==(const DeleteTask&) const = default;
  };
  struct DeleteFilter {
    std::string filter_id;
    bool operator==(const DeleteFilter&) const = default;
  };
  struct DeleteLabel {
    std::string label_id;
    bool operator==(const DeleteLabel&) const = default;
  };
  std::variant<RemoveAccount, EmptyTrash, DeleteTask, DeleteFilter, DeleteLabel> value;
  bool operator==(const Confirmation&) const = default;
};

// The modal sheet over the main window.
struct Sheet {
  struct AddAccount {
    bool operator==(const AddAccount&) const = default;
  };
  struct EditAccount {
    std::string account_id;
    bool operator==(const EditAccount&) const = default;
  };
  struct Signature {
    std::string account_id;
    bool operator==(const Signature&) const = default;
  };
  struct TaskDetail {
    std::string task_id;
    bool operator==(const TaskDetail&) const = default;
  };
  struct NewTask {
    bool operator==(const NewTask&) const = default;
  };
  struct Changelog {
    bool operator==(const Changelog&) const = default;
  };
  struct Label {
    std::optional<std::string> label_id;  // none: a new label
    bool operator==(const Label&) const = default;
  };
  struct Confirm {
    Confirmation confirmation;
    bool operator==(const Confirm&) const = default;
  };
  struct AiSetup {
    bool operator==(const AiSetup&) const = default;
  };
  std::variant<AddAccount, EditAccount, Signature, TaskDetail, NewTask, Changelog, Label, Confirm, AiSetup>
      value;
  bool operator==(const Sheet&) const = default;
};

struct Toast {
  std::shared_ptr<const std::string> text;
  uint64_t id = 0;
  bool error = false;
};
inline constexpr std::chrono::seconds kInfoToastDelay{4};
inline constexpr std::chrono::seconds kErrorToastDelay{8};

// Jobs, reloads and synchronisations share one background priority.
inline constexpr gui::Priority kBackgroundPriority = gui::Priority::Medium;
inline constexpr std::chrono::seconds kRefreshPeriod{20};
inline constexpr uint64_t kArrivalQueryLimit = 200;
inline constexpr int64_t kArrivalWindowSeconds = 86'400;

// How a synchronisation tells its arrivals: the unread inbox messages (of one account, or of every one)
// read before it give the known ids; of those read after it, the ones not known and younger than
// kArrivalWindowSeconds arrived. Old unread mail is therefore never taken for new.
struct ArrivalProbe {
  mail_core::store::MessageQuery query;
  std::set<std::string> known;

  static base::Result<ArrivalProbe> before(const mail_core::store::MailStore& store,
                                           std::optional<std::string> account_id = std::nullopt);
  base::Result<std::vector<mail_core::models::MailMessage>> after(const mail_core::store::MailStore& store,
                                                                  base::UtcInstant now) const;
};
inline constexpr int64_t kCatalogueWindowSeconds = 2'592'000;
inline constexpr uint64_t kCatalogueLimit = 2000;

using StoreHandle = std::shared_ptr<mail_core::store::MailStore>;
using TransportHandle = std::shared_ptr<transport::DesktopTransport>;

// The error's message with each of its causes, joined by ": ".
std::string full_error_text(const base::Error& error);

struct MailApp : ai::AiHost {
  using Cx = gui::Context<MailApp>;
  using Loader = std::function<base::Result<AppData>(const mail_core::store::MailStore&, uint32_t)>;

  // What tests and the benchmark replace; the program passes none.
  struct Overrides {
    TransportHandle transport;                     // instead of the demo or native one
    std::shared_ptr<const base::Clock> clock;      // instead of the system clock
    Loader loader;                                 // instead of AppData::load
    services::UpdateFetch update_fetch;            // instead of fetching the feed
    services::ThreadStarter update_thread;         // instead of a thread of its own for the check and staging
    services::UpdateLaunch update_launch;          // instead of starting the install script
    updater::Sleeper update_sleep;                 // instead of real pauses in the demo's simulated download
    std::optional<std::string> update_executable;  // instead of the program's own executable
  };

  // Handles and configuration.
  StoreHandle store;
  TransportHandle transport;
  mail_platform::AppPaths paths;
  mail_platform::Preferences prefs;
  gui::FocusHandle focus;
  gui::WeakEntity<MailApp> handle;
  std::shared_ptr<const base::Clock> clock;
  Loader loader;

  // Data snapshot: what the archive held at the last applied reload, read through data().
  uint64_t revision = 0;
  // Local changes of the saved filters stored so far: a reload whose read started before the last one keeps
  // the list in memory, which the archive may not hold yet as the read saw it.
  uint64_t saved_filter_changes = 0;

  // Navigation and window state.
  Selection selection;
  Selection previous_selection;
  gui::Entity<input::TextInput> search;
  std::set<std::string> expanded_accounts;
  std::optional<Sheet> sheet;
  // The message the mailbox view reveals and opens once its listing holds it.
  std::optional<std::string> message_to_open;
  std::optional<Toast> toast;
  uint64_t toast_counter = 0;
  std::set<std::string> pending;
  bool system_dark = false;
  // Demo start-up: the sidebar draws the unified inbox entry as hovered.
  bool demo_hover = false;

  // Jobs, reload and synchronisation.
  std::optional<std::string> job;
  std::deque<std::function<void(MailApp&, Cx&)>> queue;
  bool syncing = false;
  std::optional<base::UtcInstant> last_sync;
  std::vector<std::string> sync_errors;
  bool reloading = false;
  bool reload_again = false;
  bool sync_after_reload = false;
  // Fixed at creation; what differs in demo mode is chosen there (the transport above all), so nothing after
  // start-up asks for it but the support summary.
  bool demo = false;

  // View states.
  views::mailbox::MailboxState mailbox;
  views::reader::ReaderState reader;
  views::home::HomeState home;
  views::tasks::TasksState tasks_view;
  views::style::StyleState style_view;
  views::agents::AgentsState agents_view;
  views::accounts::AccountsState accounts_view;
  views::settings::SettingsState settings_view;
  views::labels::LabelsState labels_view;
  views::palette::PaletteState palette;
  // The delayed save of the pane widths after a drag; a new one drops (cancels) the one before.
  gui::Task pane_save;

  // Services.
  services::UpdateState update;
  // The update check's fetch and its thread (also the staging's); none: the feed over the network, on a
  // new thread. The install script's launch, the demo's pauses and the executable, when tests replace them.
  services::UpdateFetch update_fetch;
  services::ThreadStarter update_thread;
  services::UpdateLaunch update_launch;
  updater::Sleeper update_sleep;
  std::optional<std::string> update_executable;
  corvenzo::access::AccessState access;
  ai::AiState ai;
  corvenzo::outbox::OutboxState outbox;
  std::vector<gui::Subscription> subscriptions;
  // What the writing-style job sees of MailApp; the job's timers hold it weakly, so it goes with MailApp.
  std::shared_ptr<views::style::StyleHost> style_host;

  // Declared last: joined first when MailApp goes, while everything above is still there.
  std::jthread connector_migration;

  // Creates the entity and runs the start-up steps inside its first update. Never fails.
  static gui::Entity<MailApp> create(gui::App& cx, mail_core::store::MailStore store,
                                     mail_platform::AppPaths paths, mail_platform::Preferences prefs,
                                     bool demo, Overrides overrides = {});

  base::UtcInstant now() const { return clock->now(); }

  // The data snapshot every view draws from; its favicon domains and outbox rows are handed on to the
  // favicon cache and the outbox (`outbox`) when it is applied, and are empty here.
  const AppData& data() const { return data_; }
  // The saved filters as the filter views edit them in place; they store the list themselves.
  std::vector<mail_core::filter::SavedFilter>& edited_saved_filters() { return data_.saved_filters; }
  // After a successful save of an account: the loaded copy becomes the saved one at once, so that another
  // save made before the reload lands starts from what was saved, not from the older row.
  void set_loaded_account(const mail_core::models::Account& account) {
    for (auto& loaded : data_.accounts)
      if (loaded.id == account.id) loaded = account;
  }
  // After a successful save of the agent access policy: the loaded copy becomes the saved one.
  void set_agent_policy(mail_core::agents::AgentAccessPolicy policy) {
    data_.agent_policy = std::move(policy);
  }

  // Navigation.
  void select(Selection next, Cx& cx);
  void close_settings(Cx& cx);
  const mail_core::models::Account* account(std::string_view id) const;
  std::vector<mail_core::models::Folder> folders_for(std::string_view account_id) const;
  std::string search_query(const gui::App& cx) const;
  void on_search_event(input::InputEvent event, Cx& cx);

  // Data snapshot.
  void reload(Cx& cx);
  // `saved_filter_changes_at_read`: the count when the read started; none keeps nothing.
  void apply_reload(base::Result<AppData> result, Cx& cx,
                    std::optional<uint64_t> saved_filter_changes_at_read = std::nullopt);

  // The main window's root element: the sidebar, the page, the drag strips, the overlays and the toast, with
  // the window's action handlers.
  gui::AnyElement render(gui::Window& window, Cx& cx);

  // Applies one change of the preferences, saves them and brings what depends on them up to date.
  void update_prefs(std::function<void(mail_platform::Preferences&)> change, Cx& cx);

  // Stores the draft with the new status at once (an error toast when that fails) and reloads in every case;
  // true when it was stored.
  bool set_agent_draft_status(mail_core::models::AgentDraft draft, mail_core::models::DraftStatus status,
                              Cx& cx);

  // Toasts.
  void push_toast(std::string text, bool error, Cx& cx);
  void close_toast(uint64_t id, Cx& cx);

  // Background jobs: the work gets the two handles and owned copies; the completion runs on the main thread.
  template <class T>
  using Work = std::function<base::Result<T>(const StoreHandle&, const TransportHandle&)>;
  template <class T>
  using Completion = std::function<void(MailApp&, base::Result<T>, Cx&)>;
  template <class T>
  void run_job(std::string label, Work<T> work, Completion<T> completion, Cx& cx);

  // Message and task operations.
  std::vector<std::string> available_message_ids(const std::vector<std::string>& ids) const;
  std::vector<mail_core::models::MailMessage> messages_for(const std::vector<std::string>& ids) const;
  void move_messages(const std::vector<std::string>& ids, FolderRole role, Cx& cx);
  void trash_or_delete(const std::vector<std::string>& ids, Cx& cx);
  void set_flag(const std::vector<std::string>& ids, transport::MessageFlag flag, bool value, Cx& cx);
  // The toast names the label `name` when given, else the loaded label of that id (a label saved a moment ago
  // is not loaded until the next reload lands).
  void set_label(const std::vector<mail_core::models::MailMessage>& messages, const std::string& label_id,
                 bool add, Cx& cx, std::optional<std::string> name = std::nullopt);
  void catalogue_locally(bool automatic, Cx& cx);
  void clear_local_labels(Cx& cx);
  void confirm(Confirmation confirmation, Cx& cx);
  void delete_permanently(const std::vector<std::string>& ids, Cx& cx);
  void remove_account(const mail_core::models::Account& account, Cx& cx);
  void move_task(const std::string& task_id, mail_core::tasks::TaskStatus status, Cx& cx);
  // Stores the task, an error toast when that fails, and reads the task list again in every case; true when
  // it was stored.
  bool save_task(mail_core::tasks::TaskItem task, Cx& cx);

  // Periodic refresh and synchronisation.
  void start_background_refresh(Cx& cx);
  void sync_now(Cx& cx);

  // What the support page's technical summary reads.
  services::DiagnosticsInput diagnostics_input() const;

  // The local model's host.
  ai::AiState& ai_state() override { return ai; }
  void push_toast(std::string text, ai::ToastKind kind, gui::App& app) override;
  bool model_setup_open() const override;
  void close_sheet(gui::App& app) override;
  ai::CancelFlag take_summary_panel(gui::App& app) override;
  void summarize_if_open(const std::string& message_id, gui::App& app) override;
  void create_todo_for(const std::string& message_id, gui::App& app) override;
  void changed(gui::App& app) override;

  // A context for MailApp's own methods where an interface hands over only the application.
  Cx context(gui::App& app) const;

 private:
  void finish_job(Cx& cx);
  void hide_pending_rows(const std::vector<std::string>& ids);

  AppData data_;
};

// The writing-style job's view of `app`, whose bodies come from the transport; MailApp keeps the one strong
// reference, so the job's timers find nothing once MailApp is gone.
std::shared_ptr<views::style::StyleHost> make_style_host(MailApp& app);

// Sets the theme and the catalogue of the preferences as globals, each only when its inputs changed.
void install_globals(gui::App& cx, const mail_platform::Preferences& prefs, bool system_dark);

template <class T>
void MailApp::run_job(std::string label, Work<T> work, Completion<T> completion, Cx& cx) {
  if (job) {
    queue.push_back([label = std::move(label), work = std::move(work), completion = std::move(completion)](
                        MailApp& app, Cx& c) mutable {
      app.run_job<T>(std::move(label), std::move(work), std::move(completion), c);
    });
    return;
  }
  job = std::move(label);
  auto weak = cx.weak_entity();
  cx.app
      .background_spawn<base::Result<T>>(
          kBackgroundPriority,
          [work = std::move(work), s = store, t = transport]() mutable { return work(s, t); },
          [weak, completion = std::move(completion)](gui::App& app, base::Result<T> result) mutable {
            weak.update(app, [&](MailApp& m, Cx& c) {
              m.job.reset();
              completion(m, std::move(result), c);
              m.finish_job(c);
            });
          })
      .detach();
  cx.notify();
}

}  // namespace corvenzo::app
