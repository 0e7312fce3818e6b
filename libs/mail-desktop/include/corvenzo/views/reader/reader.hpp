#pragma once
// The reader's flows on MailApp: keeping the pane in step with the mailbox selection, the body download the
// first time a message is opened, marking it read at once, later or never, its inline images, and the
// attachment preview and save; and the two parts of the message card drawn here, the plain-text body and the
// attachments strip. Main thread only; downloads are MailApp jobs, one at a time.
//
//   reader::sync(app, shown, window, cx);            // on every draw of the mailbox page: cheap when
//   unchanged reader::fetch_attachment(app, message, a, reader::DownloadMode::Preview, cx);

#include <optional>
#include <string>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "corvenzo/views/reader/state.hpp"
#include "gui/elements.hpp"
#include "gui/executor.hpp"
#include "gui/window.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::views::reader {

using app::MailApp;
using mail_core::models::AttachmentInfo;
using mail_core::models::MailMessage;

// ---- State and loading
// -------------------------------------------------------------------------------------------

// Opens `message` (none: closes the pane) unless it is already the open one; the open step (mark read, body
// download) runs after the current draw or dispatch.
void sync(MailApp& app, const MailMessage* message, gui::Window& window, MailApp::Cx& cx);
// Starts the body download unless the body is there, the program runs in demo mode, or one was already
// started for this message since the last completed synchronisation.
void fetch_body(MailApp& app, const MailMessage& message, MailApp::Cx& cx);
// Marks the message seen now, after the markReadDelay preference's seconds if it is still open then, or
// never (a negative delay, or a message already seen).
void schedule_mark_read(MailApp& app, const MailMessage& message, MailApp::Cx& cx);
// The inline-image job for a message the card already put into image_loads; `html_lower` is its HTML body
// in ASCII lower case, so that "cid:" references are found in any mix of cases.
void load_inline_images(MailApp& app, const MailMessage& message, std::string html_lower,
                        std::string message_id, MailApp::Cx& cx);

// ---- Attachments
// -------------------------------------------------------------------------------------------------

enum class DownloadMode { Preview, Save };

// The message's attachments without the images its HTML body shows by "cid:".
std::vector<AttachmentInfo> listed_attachments(const ReaderState& state, const MailMessage& message);
// "Previews" of the data folder.
std::string preview_folder(const MailApp& app);
// Downloads one attachment (one at a time; demo mode only says why not), then opens its preview copy with
// the system's default application or hands the bytes to save_attachment.
void fetch_attachment(MailApp& app, const MailMessage& message, const AttachmentInfo& attachment,
                      DownloadMode mode, MailApp::Cx& cx);
// Asks where to save through the platform's save panel and writes the bytes there off the main thread.
void save_attachment(std::string name, std::string bytes, MailApp::Cx& cx);
// Where the save panel opens: the platform's downloads folder when it is a folder, else fallback_save_folder.
std::string save_start_folder();

// ---- Message card
// ------------------------------------------------------------------------------------------------

// What one parse of a message's HTML was made from: the message, its HTML's byte length and the inline
// images handed to the parser (by identity: images arriving make a new entry, hence a new parse).
struct ParseKey {
  std::string message_id;
  uint64_t length = 0;
  std::shared_ptr<const InlineImages> images;
  bool operator==(const ParseKey&) const = default;
};

// The reader's work beside ReaderState, one per application: the parse running off the main thread and
// what it was started for (dropping the task drops its result), the inline images the installed document
// was parsed with, and the task the last to-do answer made, the draft of the new-task sheet it opened.
struct ReaderWork {
  std::optional<ParseKey> parsing;
  gui::Task parse_task;
  std::shared_ptr<const InlineImages> document_images;
  std::optional<mail_core::tasks::TaskItem> todo_draft;
  std::shared_ptr<const MailMessage> bar_message;  // what the action bar's handlers act on
};
ReaderWork& reader_work(gui::App& cx);

// The card of the open message: header, summary panel, attachments, remote-images banner and body. Starts
// the inline-image load and the background parse its message needs.
gui::AnyElement card(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx);
// A parse's result: installed (the previous document released) only when it is the parse still wanted for
// the open message; otherwise dropped.
void install_document(MailApp& app, const ParseKey& key, html::Document document, MailApp::Cx& cx);
// The summary's whole text (not only the part revealed so far) to the clipboard as plain text, and a toast.
void copy_summary(MailApp& app, MailApp::Cx& cx);

// ---- Summary and to-do
// ---------------------------------------------------------------------------------------------

// Closes this message's open summary, else starts one (the model not ready: the setup sheet, the summary
// waiting for it).
void toggle_summary(MailApp& app, const MailMessage& message, MailApp::Cx& cx);
// Replaces any summary with a new one of this message, streamed from the local model.
void summarize(MailApp& app, const MailMessage& message, MailApp::Cx& cx);
// The waiting summary once the model is ready: only for the message still open.
void summarize_if_open(MailApp& app, const std::string& message_id, MailApp::Cx& cx);
// Asks the model for a to-do of the message unless one is being prepared; its answer opens the new-task
// sheet.
void create_todo(MailApp& app, const MailMessage& message, MailApp::Cx& cx);
// The waiting to-do once the model is ready, whatever message is open.
void create_todo_for(MailApp& app, const std::string& message_id, MailApp::Cx& cx);

// The action bar's AI buttons: a to-do (or, the model not ready, the setup sheet with the to-do waiting),
// and the summary opened or closed.
void todo_button(MailApp& app, const MailMessage& message, MailApp::Cx& cx);
void summary_button(MailApp& app, const MailMessage& message, MailApp::Cx& cx);

// ---- Reader pane
// -------------------------------------------------------------------------------------------------

// The pane of the one open message: the action bar over the card.
gui::AnyElement render(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx);
gui::AnyElement action_bar(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx);

// The reply buttons' tooltips and whether a reply to all has anyone else to reach.
struct ReplyButtons {
  std::optional<std::string> reply_tooltip;  // none when no name
  std::string reply_all_tooltip;
  bool reply_all_enabled = false;
};
ReplyButtons reply_buttons(const MailMessage& message, const std::vector<std::string>& account_emails,
                           const gui::App& cx);

// A composer window answering or forwarding the message, from its account.
void compose(MailApp& app, views::composer::ComposeKind kind, const MailMessage& message, MailApp::Cx& cx);
// The reply actions: under the list guard, with exactly one message selected and not hidden as pending a
// move or delete, that message read from the archive.
void reply_current(MailApp& app, views::composer::ComposeKind kind, MailApp::Cx& cx);

// ---- Card parts
// --------------------------------------------------------------------------------------------------

// The base size of the body text and the range the messageZoom preference is kept in.
inline constexpr float kBodyFontSize = 14;
inline constexpr float kBodyLineHeight = 1.6f;
inline constexpr float kMinZoom = 0.5f;
inline constexpr float kMaxZoom = 3.0f;
float body_scale(float zoom);

// The plain-text body of the message (the loading placeholder until its body is fetched): quotes muted,
// links in the accent colour that open in the browser, selectable. Fills `plain` when its key changed.
gui::AnyElement plain_body(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx);
// The attachment chips of a message whose listed attachments are not empty, each with its menu.
gui::AnyElement attachments(MailApp& app, const MailMessage& message, gui::Window& window, MailApp::Cx& cx);

}  // namespace corvenzo::views::reader
