#pragma once
// What the demo options do once the application state exists: the summary computed before the window opens,
// then the chosen view, message, task, sheet and the effects that need the open window.
//
//   auto summary = demo_summary(options, *store, prefs, paths);
//   ... MailApp::create ...
//   apply_demo_start(options, summary, app, window, cx);   // while the window is built
//   apply_demo_after_open(options, app, window, cx);       // once it is open

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/expected.hpp"
#include "corvenzo/ai/ai_state.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/startup/options.hpp"
#include "corvenzo/views/composer/state.hpp"
#include "gui/window.hpp"
#include "mail_core/store/store.hpp"
#include "mail_platform/app_paths.hpp"
#include "mail_platform/preferences.hpp"

namespace corvenzo::startup {

// The matched message's id with the generated summary or the generation's error text.
using DemoSummary = std::pair<std::string, base::expected<std::string, std::string>>;
using AiStateMaker = std::function<ai::AiState(const mail_platform::AppPaths& paths, bool demo)>;

// Only with "--demo-summary" and "--demo-message": the first message of the default query whose subject holds
// the fragment (case ignored) is summarised on the calling thread, so start-up waits for the local model.
// Never fails: no match gives none, a failed generation its error text. `make_ai` defaults to
// AiState::create.
std::optional<DemoSummary> demo_summary(const StartupOptions& options,
                                        const mail_core::store::MailStore& store,
                                        const mail_platform::Preferences& prefs,
                                        const mail_platform::AppPaths& paths,
                                        const AiStateMaker& make_ai = {});

app::Selection selection_of(const DemoView& view);
app::Sheet sheet_of(const DemoSheet& sheet);

// What "--demo-view compose" opens: with "compose-rich" the demo's subject and Markdown body, with
// "compose-ai" the assistant and its request.
views::composer::ComposeRequest demo_compose_request(const StartupOptions& options);

// Right after MailApp is created, while its window is built: the summary, the view, the message, the focus
// (every start), the task, the sheet and the signature tab.
void apply_demo_start(const StartupOptions& options, const std::optional<DemoSummary>& summary,
                      app::MailApp& app, gui::Window& window, app::MailApp::Cx& cx);
// Once the window is open: search, bulk selection, filters, hover, the sample alert and the composer.
void apply_demo_after_open(const StartupOptions& options, app::MailApp& app, gui::Window& window,
                           app::MailApp::Cx& cx);

}  // namespace corvenzo::startup
