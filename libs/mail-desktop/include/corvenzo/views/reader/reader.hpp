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
#include "corvenzo/views/reader/state.hpp"
#include "gui/elements.hpp"
#include "gui/window.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::views::reader {

using app::MailApp;
using mail_core::models::AttachmentInfo;
using mail_core::models::MailMessage;

// ---- State and loading
// -------------------------------------------------------------------------------------------

// Opens `message` (none: closes the pane) unless it is already the open one; the open step (mark read, body
// download) runs after the current draw or dispatch.
void sync(MailApp& app, const std::optional<MailMessage>& message, gui::Window& window, MailApp::Cx& cx);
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
