#pragma once
// Opening a composer window. The composer's creation is not here yet: until it is, every request fails
// (with a toast), so that a caller holding the only copy of a message keeps it.

#include "base/error.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "gui/entity.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::composer {

// Opens a window for the request; a failure is shown as a toast and returned.
base::Result<void> open_window(app::MailApp& app, const ComposeRequest& request,
                               gui::Context<app::MailApp>& cx);

}  // namespace corvenzo::views::composer
