#pragma once
// The snapshot of the archive that the main window draws from: read in one pass, replaced as a whole.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mail_core/filter.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/models/style.hpp"
#include "mail_core/outbox.hpp"
#include "mail_core/store/store.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::app {

// The agent name under which the composer saves the user's own drafts.
inline constexpr std::string_view kOwnDraftAgent = "Tu";
inline constexpr uint64_t kAwaitingReplyLimit = 500;

struct AppData {
  std::vector<mail_core::models::Account> accounts;  // ascending sortOrder, stable
  std::vector<mail_core::models::Folder> folders;
  std::map<std::string, uint64_t> account_unread;  // account id -> unread inbox messages
  std::vector<mail_core::tasks::TaskItem> tasks;
  std::vector<mail_core::models::AgentDraft> agent_drafts;  // pending or opened, not "Tu"
  std::vector<mail_core::models::AgentDraft> own_drafts;    // pending or opened, "Tu"
  mail_core::agents::AgentAccessPolicy agent_policy;
  std::optional<mail_core::style::WritingStyleProfile> style_profile;
  std::vector<mail_core::filter::SavedFilter> saved_filters;
  std::vector<mail_core::labels::MailLabel> labels;
  std::map<std::string, int64_t> label_unread;
  std::set<std::string> favicon_domains;
  std::vector<mail_core::outbox::OutboxItem> outbox;
  uint64_t total_unread = 0;
  uint64_t awaiting_count = 0;

  // Blocking; any thread. A failure of any read but the style profile, the correspondent domains and the
  // outbox fails the whole snapshot.
  static base::Result<AppData> load(const mail_core::store::MailStore& store, uint32_t awaiting_reply_days);
};

}  // namespace corvenzo::app
