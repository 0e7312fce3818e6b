#pragma once
// Opening a composer window: 760 by 680 points centred on the primary display, each further window 24
// points lower and further right, in eight steps. A window that cannot be made is a toast and an error, so
// that a caller holding the only copy of a message keeps it.

#include "base/error.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "gui/entity.hpp"
#include "gui/geometry.hpp"

namespace corvenzo::app {
struct MailApp;
}

namespace corvenzo::views::composer {

// Where a composer opens when `open_windows` windows are open (the main one included).
gui::Bounds composer_bounds(size_t open_windows, const gui::Bounds& display);

// Opens a window for the request; a failure is shown as a toast and returned.
base::Result<void> open_window(app::MailApp& app, const ComposeRequest& request,
                               gui::Context<app::MailApp>& cx);

}  // namespace corvenzo::views::composer
