#pragma once
// The rows of the message list: a message with its selection, hover and context menu, or one of the user's
// own drafts, which opens in the composer and can be discarded. Both draw their texts through row_body.
//
//   gui::list(...)  // for row i: list_row(app, i, window, cx)

#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/mailbox/listing.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::mailbox {

// What row_body draws; built per row and frame.
struct RowContent {
  std::string name;
  std::string date;
  std::string subject;
  std::string snippet;
  std::vector<std::string> labels;
  bool unread = false;
  bool dot = false;
  bool flagged = false;
  bool answered = false;
  bool attachments = false;
};

// The subject as shown: "(nessun oggetto)" when blank, else exactly as stored.
std::string subject_text(std::string_view subject, const gui::App& cx);

// The element of row `i` of the listing on screen; empty past its end.
gui::AnyElement list_row(app::MailApp& app, size_t i, gui::Window& window, app::MailApp::Cx& cx);
// Message `j` of the listing, drawn as row `index`, and draft `k` of the listing, drawn as row `index`.
gui::AnyElement message_row(app::MailApp& app, const Listing& listing, size_t j, size_t index,
                            gui::Window& window, app::MailApp::Cx& cx);
gui::AnyElement draft_row(app::MailApp& app, const Listing& listing, size_t k, size_t index,
                          app::MailApp::Cx& cx);
// The text block of a row.
gui::Div row_body(const app::MailApp& app, RowContent content, std::string_view account_id, gui::App& cx);

}  // namespace corvenzo::views::mailbox
