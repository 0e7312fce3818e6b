#pragma once
// The entity behind each composer window: its fields under the names every composer module uses, what
// `open_window` hands to a new one (`Env`), the dialog shown over the window, and the read-only views of a
// composition (`state`, `snapshot`, `body_format`, `account`) with the body setter that stored drafts and
// restored states go through.
//
//   Composer c(std::move(env), ComposeKind::Reply, window, cx);   // every field at its initial value
//   auto s = c.snapshot(cx);      // compared with `baseline` and `last_saved` for unsaved changes
//   auto text = write_state(c.state(cx));                         // what an outbox row keeps
//
// Everything here runs on the main thread. The composer owns its recipient rows and text inputs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/ai/generate.hpp"
#include "corvenzo/html/document.hpp"
#include "corvenzo/input/text_input.hpp"
#include "corvenzo/rich/runs.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/views/accounts/paper.hpp"
#include "corvenzo/views/composer/assistant.hpp"
#include "corvenzo/views/composer/open_window.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "corvenzo/views/recipients/recipient_field.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/focus.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/store.hpp"
#include "mail_platform/preferences.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace gui {
class Window;
}

namespace corvenzo::views::composer {

using mail_core::models::Account;
using mail_core::models::MailMessage;

// What `open_window` hands to a new composer; each value moves into the field of the same name.
struct Env {
  mail_platform::Preferences prefs;
  std::vector<Account> accounts;
  std::shared_ptr<mail_core::store::MailStore> store;
  gui::WeakEntity<app::MailApp> app;
  bool demo = false;
};

// A file to send.
struct FileAttachment {
  std::string path;
  std::string name;
  uint64_t size = 0;
  bool operator==(const FileAttachment&) const = default;
};

// The dialogs shown over the window, in this order. The texts of `Error` come translated by whoever opens
// it.
struct MissingAttachment {};
struct NoSubject {};
struct DemoSend {};
struct ConfirmClose {};
struct Error {
  std::string message;
  std::shared_ptr<const std::string> title;
};
// A send time picked as days after today, hour and minute; the send-later menu opens it at tomorrow 08:00.
struct Schedule {
  int64_t day = 1;
  uint32_t hour = 8;
  uint32_t minute = 0;
};
using Dialog = std::variant<MissingAttachment, NoSubject, DemoSend, ConfirmClose, Error, Schedule>;

using assistant::Assistant;

class Composer {
 public:
  // Every field at its initial value: the three recipient rows (To with its hint, all three excluding the
  // accounts' own addresses), the subject, the rich multi-line body and the link editor's input.
  Composer(Env env, ComposeKind kind, gui::Window& window, gui::App& app);
  // The composer of a new window: prepared from the request, its baseline taken, the first focus placed,
  // redrawn on its inputs' changes, asked before its window closes and told when the application quits.
  static gui::Entity<Composer> create(Env env, const ComposeRequest& request, gui::Window& window,
                                      gui::App& app);

  mail_platform::Preferences prefs;
  std::vector<Account> accounts;
  std::string account_id;
  std::shared_ptr<mail_core::store::MailStore> store;
  gui::WeakEntity<app::MailApp> app;
  bool demo = false;
  gui::Window* window = nullptr;
  gui::WeakEntity<Composer> self;  // set by `create`, for the redraws its operations ask for
  gui::FocusHandle focus = gui::FocusHandle::create();
  std::vector<gui::Subscription> subscriptions;
  gui::Entity<recipients::RecipientField> to, cc, bcc;
  gui::Entity<input::TextInput> subject;
  gui::Entity<input::TextInput> body;
  gui::Entity<input::TextInput> link_input;
  std::string quoted;
  std::vector<std::string> references;
  std::optional<std::string> in_reply_to;
  std::optional<MailMessage> original;
  std::vector<FileAttachment> attachments;
  std::optional<mail_core::models::AgentDraft> draft;
  std::optional<mail_core::models::AgentDraft> opened_draft;
  Snapshot baseline;
  std::optional<Snapshot> last_saved;
  // The attachments' paths beside `baseline` and `last_saved`: files are kept beside the record, so a
  // change of them alone is a change to save and to ask about.
  std::vector<std::string> baseline_files;
  std::optional<std::vector<std::string>> saved_files;
  // The files stored beside `opened_draft` when it was opened, put back by "Non salvare".
  std::vector<FileAttachment> opened_files;
  std::string window_title;
  // The sender's signature as last parsed; parsed again, off the main thread, only when its HTML changed and
  // only while the preview is shown.
  std::shared_ptr<accounts::DocumentSlot> signature_preview = std::make_shared<accounts::DocumentSlot>();
  std::optional<Dialog> dialog;
  gui::ScrollHandle editor_scroll;
  std::optional<Assistant> assistant;
  uint64_t save_generation = 0;
  std::optional<base::UtcInstant> scheduled_at;
  bool link_open = false;
  bool keep_body_end = false;  // typing at the end of the body asks the next frame to keep the end in view
  bool show_quoted = false;
  bool include_signature = true;
  bool show_cc = false;
  bool save_error_shown = false;
  bool just_saved = false;
  bool sending = false;
  bool sent = false;
  bool closed = false;
  ComposeKind kind = ComposeKind::New;
  // The attachment copy of the send under way; dropping it (the composer going) drops its completion.
  gui::Task send_task;

  // The composition as an outbox row keeps it; "attachments" is always empty here (the send path puts the
  // outbox copies in).
  ComposerState state(const gui::App& cx) const;
  Snapshot snapshot(const gui::App& cx) const;
  // The body's runs JSON; none when the body carries no mark and no link.
  std::optional<std::string> body_format(const gui::App& cx) const;
  // The first account whose id is `account_id`; null when none is.
  const Account* account() const;
  // The body becomes the text, with the runs when the JSON reads and fits the text; otherwise plain.
  void set_formatted_body(std::string_view text, std::optional<std::string_view> runs_json, gui::App& cx);

  // Fills the new composition once from the request: the sending account, then a restored state, or the
  // content of the kind (a new message, an answer, a forward, a stored draft), the signature flag of
  // answers and forwards, and whether Cc and Bcc show. Archive errors count as missing records.
  void prepare(const ComposeRequest& request, gui::App& cx);
  // Answers the message: its account, the reply headers and the quote; with `keep` the recipients and the
  // subject stay as they are.
  void setup_reply(const MailMessage& message, bool reply_all, bool keep, gui::App& cx);
  // The HTML of the quoted part for sending; empty when nothing is quoted.
  std::string quoted_html(const gui::App& cx) const;
  // The whole window, rebuilt every frame; it sets the window's title when that changes.
  gui::Div render(gui::Window& window, gui::Context<Composer>& cx);
  // The subject as typed, or the kind's title when it is blank.
  std::string title(const gui::App& cx) const;
  // What the send button shows; while it is disabled the composer cannot send.
  struct SendState {
    std::string label;
    std::string tooltip;
    bool enabled = false;
  };
  SendState send_state(const gui::App& cx) const;
  // The keyboard focus into the body field.
  void focus_body(gui::Window& window, const gui::App& cx) const;
  // Scrolls the editor so that the end of the body sits 24 points above its visible bottom (from the last
  // frame's layout; nothing before the first).
  void reveal_body_end(gui::App& cx);
  // Tab (+1) and Shift-Tab (-1): a recipient row with pending text commits it and keeps the focus;
  // otherwise the focus moves along To, Cc and Bcc (while shown), subject and body, wrapping.
  void move_field(int step, gui::Window& window, gui::App& cx);
  // The "Da" row's text (one account or none) or the sender drop-down's trigger text (two or more).
  std::string sender_line(const gui::App& cx) const;
  // The sender drop-down's menu: one item per account.
  ui::dropdown::MenuBuilder sender_picker() const;
  // The parts of the window.
  gui::Div header(gui::Window& window, gui::App& cx) const;
  gui::Div fields(gui::Window& window, gui::App& cx) const;
  gui::Div chips(gui::Window& window, gui::App& cx) const;
  gui::Div editor(gui::Window& window, gui::App& cx);
  gui::Div drop_overlay(const gui::App& cx) const;
  // The mark, link, list and clear buttons (and the assistant's), and the link editor under them.
  gui::Div format_bar(gui::Window& window, gui::App& cx) const;
  gui::Div link_editor(gui::Window& window, gui::App& cx) const;
  // Writes the draft record when the content calls for it (`explicit_save` also writes an untouched
  // composition); true when the composer now has a record holding its content. An emptied composition
  // discards its record. The composer's fields change only after a successful write.
  base::Result<bool> save_draft(bool explicit_save, gui::App& cx);
  // One tick of the periodic save: quiet while sending or once closed; one toast per run of failures.
  void autosave(gui::App& cx);
  // "mod-s": the forced save, then "Bozza salvata" for 2 seconds after the latest one, or the error dialog.
  void save_explicitly(gui::App& cx);
  // Whether the window may close now: never during a send; at once when nothing changed since opening
  // (after the last save); otherwise the close dialog opens and the answer is no.
  bool request_close(gui::App& cx);
  // The close dialog's answers ("Salva", "Non salvare") and the header's delete button; each removes the
  // window, except a failed "Salva", which keeps it open with the error.
  void save_and_close(gui::App& cx);
  void discard_and_close(gui::App& cx);
  void delete_and_close(gui::App& cx);
  // "Annulla", and the error dialog's "OK": the dialog goes, the composition stays as it is.
  void close_dialog(gui::App& cx);
  // The last save, at most once: run when the window closes and when the application quits.
  void on_close(gui::App& cx);
  // While sending the five inputs are read-only and the window does not close.
  void set_sending(bool flag, gui::App& cx);
  // Messages to the main window after the current update; dropped when it is gone. `kind` 1 is an error.
  void toast_main(std::string text, int kind, gui::App& cx) const;
  // The paths of the attached files, in order.
  std::vector<std::string> attachment_paths() const;
  // Takes the window off the screen after the current update.
  void remove_window(gui::App& cx) const;

  // ---- Sending
  // The whole send: the checks, the draft, the bodies, the send time, then the attachment copy on the
  // background executor and the hand-over to the outbox. `force` skips the attachment and subject checks
  // only. Its outcome is a dialog, a closed window, or nothing.
  void send(bool force, gui::App& cx);
  // The ways a send starts: the Send button and "mod-enter" (the undo window), "Invia comunque" (forced),
  // a send-later preset, and "Programma invio" with the time its dialog showed, which must still be ahead.
  void send_button(gui::App& cx);
  void send_anyway(gui::App& cx);
  void send_later(base::UtcInstant at, gui::App& cx);
  void schedule_send(std::optional<base::UtcInstant> chosen, gui::App& cx);
  // The file picker (several files, no folders); the chosen paths go to `add_files`.
  void pick_attachments(gui::App& cx);
  // Regular files only (links followed), each path once; nothing while sending.
  void add_files(const std::vector<std::string>& paths, gui::App& cx);
  // The application's clock while the main window's state exists, else the system's.
  std::shared_ptr<const base::Clock> clock(const gui::App& cx) const;

  // ---- The writing assistant (assistant.cpp, assistant_panel.cpp)
  // Like the input edits below, these run outside the composer's own update: they change the composer
  // through `self` and the assistant's field and the body as entities of their own.
  // Opens the assistant beside the message (the window 360 points wider) or closes it (the width it added
  // taken back, the request in flight cancelled, the focus back in the body).
  void toggle_assistant(gui::Window& window, gui::App& cx) const;
  // A request handed over with a new composer: "#offer" starts the offer's questions, any other text is sent.
  void ask_assistant(std::string_view text, gui::Window& window, gui::App& cx) const;
  // The field's text, trimmed, unless it is empty or the assistant cannot take a message now.
  void send_to_assistant(gui::Window& window, gui::App& cx) const;
  // One user message: an answer, a change to the latest draft, a rewrite, or the start of a brief.
  void reply(std::string text, gui::Window& window, gui::App& cx) const;
  void start_brief(assistant::Brief brief, std::string request, gui::Window& window, gui::App& cx) const;
  void ask_next(gui::Window& window, gui::App& cx) const;
  void write_draft(gui::Window& window, gui::App& cx) const;
  void skip_question(gui::Window& window, gui::App& cx) const;
  // A choice of the current question: sent as the answer, or appended to the field for an appending slot.
  void choose(std::string_view choice, gui::Window& window, gui::App& cx) const;
  void brief_chip(assistant::Brief brief, gui::Window& window, gui::App& cx) const;
  void rewrite_chip(mail_ai::compose::Rewrite rewrite, gui::Window& window, gui::App& cx) const;
  void run_job(assistant::Job job, gui::Window& window, gui::App& cx) const;
  // Hands the prompt to the model through the main window's state with a fresh cancel flag; each event goes
  // to `on_extraction` or `on_job_event` of this composer, while both are there.
  void generate(const mail_ai::prompt::Prompt& prompt, bool extraction, gui::App& cx) const;
  void insert_draft(gui::Window& window, gui::App& cx) const;
  void copy_draft(gui::App& cx) const;
  // The main window in front with the model download sheet; the composer stays as it is.
  void open_model_setup(gui::App& cx) const;
  mail_ai::compose::Context writer_context(const gui::App& cx) const;
  // The two result handlers, inside the composer's update; follow-up work is queued on the main thread.
  void on_extraction(const ai::CancelFlag& flag, const ai::Stream& event, gui::Context<Composer>& cx);
  void on_job_event(const ai::CancelFlag& flag, const ai::Stream& event, gui::Context<Composer>& cx);
  // The panel beside the message, drawn while the assistant is open.
  gui::Div assistant_panel(gui::Window& window, gui::App& cx);

  // ---- Dialogs and the send-later menu
  // The dialog over the whole window: a backdrop that stops every click and the card with the variant's
  // texts and buttons.
  gui::AnyElement render_dialog(const std::optional<mail_core::models::AgentDraft>& opened,
                                const Dialog& shown, gui::Window& win, gui::App& cx) const;
  // The items of the send-later drop-down, computed each time it opens.
  ui::dropdown::MenuBuilder later_menu() const;
  // The items of the schedule dialog's hour and minute drop-downs.
  struct SchedulePicker {
    ui::dropdown::MenuBuilder hours;
    ui::dropdown::MenuBuilder minutes;
  };
  SchedulePicker schedule_picker() const;

  // Edits made on behalf of the assistant, the link editor and sending; each redraws the input. They touch
  // only the inputs, whose events come back to this composer, so they run outside its own update.
  // The range's ends move back to character boundaries, then the text and its marks replace it.
  void replace_body_range(input::ByteRange range, std::string_view text, const rich::Runs& runs,
                          gui::App& cx) const;
  // The link editor's field shows the address, all of it selected, so that typing replaces it.
  void prefill_link(std::string_view address, gui::App& cx) const;
  // The five inputs a send must not change: the three address rows, the subject and the body.
  void set_inputs_read_only(bool read_only, gui::App& cx) const;
  // Draws the window again.
  void redraw(gui::App& cx) const;
  // Asks the main window to reload its data after the current update; nothing when it is gone.
  void refresh_main(gui::App& cx) const;
};

// Puts the link field's address on the body (or takes the link away, without `apply` or with a blank
// field); a refused address keeps the editor open and shows why. Runs outside the composer's update.
void apply_link(const gui::Entity<Composer>& composer, bool apply, gui::Window& window, gui::App& cx);

// The link button: closes the open link editor, or opens it with the caret's link target selected.
void open_link(const gui::Entity<Composer>& composer, gui::Window& window, gui::App& cx);

// One labelled row of the field block; `label` is the source text, translated here.
gui::Div field_row(std::string_view label, bool divider, std::vector<gui::AnyElement> children, gui::App& cx);

// Opens a draft from the main window's list, marking a pending one opened once.
void open_agent_draft(app::MailApp& app, const mail_core::models::AgentDraft& draft,
                      gui::Context<app::MailApp>& cx);

// The field's addresses, chips first, in their text form.
std::string join_all(const gui::Entity<recipients::RecipientField>& field, const gui::App& cx);

}  // namespace corvenzo::views::composer
