/*
 * Saves a copy of the draft under a new status and reloads even after a failed save, which also
 * raises a toast.
 */
#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::app {

bool MailApp::set_agent_draft_status(mail_core::models::AgentDraft draft,
                                     mail_core::models::DraftStatus status, Cx& cx) {
  draft.status = status;
  const auto saved = store->save_agent_draft(draft);
  if (!saved) push_toast(full_error_text(saved.error()), true, cx);
  reload(cx);
  return saved.has_value();
}

}  // namespace corvenzo::app
