#pragma once
// The main area beside the sidebar: the page of the current selection, or the search listing while the
// toolbar search holds text. The settings page is never replaced by a search; every other page is, and the
// selection stays as it was, so emptying the field brings its page back. Drawing changes nothing but the
// agents page's cache.
//
//   card.child(views::detail(app, window, cx));

#include <optional>
#include <string>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/mailbox/listing.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views {

// Which page the main area shows, with the listing's source for the mailbox page.
struct DetailPage {
  enum class Kind : uint8_t { Home, Tasks, Mailbox, Style, Agents, Outbox, Settings };
  Kind kind = Kind::Home;
  std::optional<mailbox::MailboxSource> source;                  // Mailbox only
  app::SettingsSection section = app::SettingsSection::General;  // Settings only

  DetailPage(Kind page_kind = Kind::Home, std::optional<mailbox::MailboxSource> page_source = std::nullopt,
             app::SettingsSection settings_section = app::SettingsSection::General)
      : kind(page_kind), source(std::move(page_source)), section(settings_section) {}
  bool operator==(const DetailPage&) const = default;
};

// The three rules in order: settings whatever the query; then a non-empty (trimmed) query as the search
// listing; then the selection's own page.
DetailPage detail_page(const app::Selection& selection, std::string query);

// The element of the main area; reads the search text once.
gui::AnyElement detail(app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);

}  // namespace corvenzo::views
