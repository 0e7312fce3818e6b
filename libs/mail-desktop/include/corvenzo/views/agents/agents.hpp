#pragma once
// The agents page: an invitation to connect an assistant application while none is, the agent access
// card, the drafts agents proposed (each discarded or opened for review here) and the latest agent
// requests. The requests are read on the main thread during the draw, at most once per data revision, and
// never more than twenty.
//
//   page = agents::render(app, window, cx);   // id "agents-page"

#include <optional>
#include <vector>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/views/agents/state.hpp"
#include "gui/elements.hpp"

namespace corvenzo::views::agents {

using Cx = app::MailApp::Cx;

inline constexpr float kPageWidth = 820;

// The entries for the current revision: the kept ones, or one read (a failure kept as none until the next
// reload).
const std::vector<mail_core::models::AgentAuditEntry>& audit_entries(app::MailApp& app);

// Whether the connect card shows at this draw: once the link statuses are known, while neither application
// is linked. Unknown and not being read: starts the read and decides on what it filled in at once (the
// demo's); a read under way shows no card.
bool show_connect_card(app::MailApp& app, Cx& cx);

// The proposed drafts, or the empty state without any.
gui::AnyElement drafts_card(app::MailApp& app, gui::Window& window, Cx& cx);

// Stores the draft as discarded; "Bozza eliminata" only when it was stored (otherwise the error toast
// stays).
void discard(app::MailApp& app, const mail_core::models::AgentDraft& draft, Cx& cx);

gui::AnyElement render(app::MailApp& app, gui::Window& window, Cx& cx);

}  // namespace corvenzo::views::agents
