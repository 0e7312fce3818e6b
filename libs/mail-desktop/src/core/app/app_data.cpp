/*
 * Fills one AppData value from the archive, reading section after section and returning it only
 * when the required reads have succeeded. The first failure among those hands back the store's
 * error and drops what was gathered so far. The writing-style profile, the correspondents' domains
 * and the outbox are optional: a failed read leaves their fields as AppData initialises them.
 * Accounts come first because the unread counts and the icon domains loop over them.
 */
#include "corvenzo/app/app_data.hpp"

#include <algorithm>

namespace corvenzo::app {

namespace models = mail_core::models;
using base::Result;

Result<AppData> AppData::load(const mail_core::store::MailStore& store, uint32_t awaiting_reply_days) {
  AppData data;

  auto accounts = store.accounts();
  if (!accounts) return base::fail(std::move(accounts.error()));
  data.accounts = std::move(*accounts);
  // Stable, so accounts with an equal sortOrder keep the order the store gave them.
  std::stable_sort(
      data.accounts.begin(), data.accounts.end(),
      [](const models::Account& a, const models::Account& b) { return a.sortOrder < b.sortOrder; });

  auto folders = store.folders();
  if (!folders) return base::fail(std::move(folders.error()));
  data.folders = std::move(*folders);

  for (const auto& account : data.accounts) {
    auto unread = store.unread_count(account.id, models::FolderRole::inbox);
    if (!unread) return base::fail(std::move(unread.error()));
    // A negative count becomes 0 before the cast; -1 would otherwise turn into a huge unsigned
    // number and spoil the total.
    const uint64_t count = *unread > 0 ? static_cast<uint64_t>(*unread) : 0;
    data.account_unread[account.id] = count;
  }
  for (const auto& [id, count] : data.account_unread)
    data.total_unread += count;

  auto awaiting = store.awaiting_reply(std::max<int64_t>(awaiting_reply_days, 1), kAwaitingReplyLimit);
  if (!awaiting) return base::fail(std::move(awaiting.error()));
  data.awaiting_count = awaiting->size();

  auto tasks = store.tasks(true);
  if (!tasks) return base::fail(std::move(tasks.error()));
  data.tasks = std::move(*tasks);

  auto drafts = store.agent_drafts();
  if (!drafts) return base::fail(std::move(drafts.error()));
  for (auto& draft : *drafts) {
    // Drafts in any other status are dropped here, so neither list holds them.
    if (draft.status != models::DraftStatus::pending && draft.status != models::DraftStatus::opened) continue;
    (draft.agentName == kOwnDraftAgent ? data.own_drafts : data.agent_drafts).push_back(std::move(draft));
  }

  auto policy = store.codable_setting<mail_core::agents::AgentAccessPolicy>("agent.policy");
  if (!policy) return base::fail(std::move(policy.error()));
  // Two layers: a failed read has already returned, while a setting that was never stored leaves
  // the default policy.
  if (*policy) data.agent_policy = std::move(**policy);

  // A broken profile only hides the profile.
  if (auto profile = store.codable_setting<mail_core::style::WritingStyleProfile>("style.profile"); profile)
    data.style_profile = std::move(*profile);

  auto filters = store.saved_filters();
  if (!filters) return base::fail(std::move(filters.error()));
  data.saved_filters = std::move(*filters);

  auto labels = store.labels();
  if (!labels) return base::fail(std::move(labels.error()));
  data.labels = std::move(*labels);

  auto label_unread = store.label_unread_counts();
  if (!label_unread) return base::fail(std::move(label_unread.error()));
  data.label_unread = std::move(*label_unread);

  if (auto domains = store.correspondent_domains(); domains) data.favicon_domains = std::move(*domains);
  if (auto outbox = store.outbox(); outbox) data.outbox = std::move(*outbox);
  // Must follow the assignment above, which replaces the whole set and would discard domains
  // inserted earlier.
  for (const auto& account : data.accounts) {
    auto domain = account.favicon_domain();
    if (!domain.empty()) data.favicon_domains.insert(std::move(domain));
  }
  return data;
}

}  // namespace corvenzo::app
