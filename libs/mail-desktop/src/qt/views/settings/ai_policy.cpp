#include "corvenzo/views/settings/ai.hpp"

namespace corvenzo::views::settings::ai {

void set_policy(app::MailApp& app, bool allow_labels, app::MailApp::Cx& cx) {
  mail_core::agents::AgentAccessPolicy policy = app.data().agent_policy;
  if (policy.allowLabels == allow_labels) return;
  policy.allowLabels = allow_labels;
  if (auto stored = app.store->set_codable_setting("agent.policy", policy); !stored)
    app.push_toast(app::full_error_text(stored.error()), true, cx);
  app.reload(cx);
}

}  // namespace corvenzo::views::settings::ai
