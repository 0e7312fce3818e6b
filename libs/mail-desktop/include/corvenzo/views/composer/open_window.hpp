#pragma once
// Opening a composer window. The composer's creation is not here yet: until it is, every request fails
// (with a toast), so that a caller holding the only copy of a message keeps it.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "gui/entity.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::composer {

// What opens a composer; the empty request gives an empty new message. Every text is optional:
// preparation decides what each means for the kind.
struct ComposeRequest {
  std::optional<std::string> message_id;  // the archive message to answer or forward
  std::optional<std::string> draft_id;    // the AgentDraft to open
  std::optional<std::string> account_id;  // the account to send from
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<std::string> body;      // plain text
  std::optional<std::string> markdown;  // light Markdown; wins over `body`
  std::optional<std::string> ask;       // the first request for the writing assistant
  std::optional<std::string> state;     // a ComposerState JSON text to restore (an outbox item taken back)
  bool open_assistant = false;
  ComposeKind kind = ComposeKind::New;

  bool operator==(const ComposeRequest&) const = default;
};

// Opens a window for the request; a failure is shown as a toast and returned.
base::Result<void> open_window(app::MailApp& app, const ComposeRequest& request,
                               gui::Context<app::MailApp>& cx);

}  // namespace corvenzo::views::composer
