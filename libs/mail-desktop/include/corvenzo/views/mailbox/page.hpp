#pragma once
// The mailbox page: every page of the main area that lists messages. A row of the list pane (title, count,
// filter controls, chips or the filter panel, then the message list or an empty state), a rule, and the
// reader column, which shows the one selected message, an empty state, or the bulk panel for two or more; a
// row's context menu floats over it all. Each draw first keeps the listing in step with the source, applies a
// pending selection and tells the reader what it shows.
//
//   root.child(views::mailbox::render(app, MailboxSource::folder(id), window, cx));

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/mailbox/listing.hpp"
#include "gui/elements.hpp"
#include "gui/overlay.hpp"

namespace corvenzo::views::mailbox {

using mail_core::models::MailMessage;

// ---- The page

gui::AnyElement render(app::MailApp& app, MailboxSource source, gui::Window& window, Cx& cx);

// The listed messages whose ids are selected, in listing order (selected ids no longer listed left out).
std::vector<MailMessage> selected_listed(const app::MailApp& app);
// A sender as the bulk cards show it: the name when there is one, else the address up to its at-sign.
std::string sender_display_name(const MailMessage& message);
// "1 messaggio selezionato" or "%lld messaggi selezionati".
std::string bulk_title(size_t count, const gui::App& cx);
// The unread and account counts joined by " · ", the plain invitation without either, "e altri %lld" past
// three.
std::string bulk_summary(const std::vector<MailMessage>& messages, const gui::App& cx);

// ---- The list pane

gui::Div list_pane(app::MailApp& app, const MailboxSource& source,
                   const std::shared_ptr<const Listing>& listing, gui::Window& window, Cx& cx, float width);

// The page title for its source.
std::string list_title(const app::MailApp& app, const MailboxSource& source, const gui::App& cx);
// The number the filter toggle shows: the criteria in force less the two the pills show.
size_t toggle_count(const mail_core::filter::MessageFilter& filter);

// What the list shows when it has no rows.
struct EmptyList {
  enum class Action : uint8_t { None, AddAccount, EditFilter, ResetFilters };
  std::string_view icon;
  std::string title;
  std::string text;
  Action action = Action::None;
};
EmptyList empty_list(const app::MailApp& app, const MailboxSource& source, const gui::App& cx);

// ---- Bulk actions and the context menu

// The bulk panel's action row for the targets.
gui::Div bulk_actions(app::MailApp& app, const std::vector<MailMessage>& targets, gui::Window& window,
                      Cx& cx);
// What the open context menu acts on: the selected listed messages when the clicked one is among two or more
// selected, else the clicked message; none once it is no longer listed.
std::vector<MailMessage> context_targets(const app::MailApp& app);
// The open context menu; none when no menu is open, or when its message left the listing (which closes it).
std::optional<gui::Deferred> context_menu(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::mailbox
