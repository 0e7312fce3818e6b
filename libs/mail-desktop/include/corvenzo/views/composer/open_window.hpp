#pragma once
// Opening a composer window. The composer itself is not here yet: until it is, every request fails (with
// a toast), so that a caller holding the only copy of a message keeps it.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "gui/entity.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::composer {

enum class ComposeKind { New, Reply, ReplyAll, Forward, Draft };

// What opens a composer; the empty request gives an empty new message.
struct ComposeRequest {
  ComposeKind kind = ComposeKind::New;
  std::optional<std::string> account_id;
  // A composer's saved state to restore (a message taken back from the outbox).
  std::optional<std::string> saved_state;
};

// Opens a window for the request; a failure is shown as a toast and returned.
base::Result<void> open_window(app::MailApp& app, const ComposeRequest& request,
                               gui::Context<app::MailApp>& cx);

}  // namespace corvenzo::views::composer
