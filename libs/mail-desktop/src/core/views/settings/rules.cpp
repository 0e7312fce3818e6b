/*
 * Backs the settings views with small independent calculations: turning marked text into plain
 * text plus bold ranges, reusing an audit log until its revision changes, and picking the closest
 * factor and the latest sync time. The only state that outlives a call is the audit cache, which
 * the caller owns and passes in.
 */
#include "corvenzo/views/settings/rules.hpp"

#include <cmath>

namespace corvenzo::views::settings {

BoldText markdown_bold(std::string_view text) {
  static constexpr std::string_view kMarker = "**";
  BoldText out;
  out.text.reserve(text.size());
  constexpr size_t kClosed = std::string::npos;
  // Ranges are byte offsets with an exclusive end: "a **b** c" gives "a b c" and {2, 3}. A marker
  // left unclosed is dropped and its text stays plain.
  size_t open = kClosed;  // where the open bold range starts in out.text
  size_t at = 0;
  while (at <= text.size()) {
    const size_t next = text.find(kMarker, at);
    if (next == std::string_view::npos) {
      out.text.append(text.substr(at));
      break;
    }
    out.text.append(text.substr(at, next - at));
    if (open != kClosed) {
      out.bold.push_back({open, out.text.size()});
      open = kClosed;
    } else {
      open = out.text.size();
    }
    at = next + kMarker.size();
  }
  return out;
}

std::vector<mail_core::models::AgentAuditEntry> cached_audit_log(std::optional<AuditCache>& cache,
                                                                 uint64_t revision,
                                                                 const mail_core::store::MailStore& store) {
  if (cache && cache->revision == revision) return cache->entries;
  auto read = store.audit_log(kAuditLimit);
  // A failed read is stored as an empty list, so it isn't tried again until the revision changes.
  cache = AuditCache{revision, read ? std::move(*read) : std::vector<mail_core::models::AgentAuditEntry>{}};
  return cache->entries;
}

}  // namespace corvenzo::views::settings

namespace corvenzo::views::settings {

// On a tie the lower index wins. An empty list also gives 0, so check for that before indexing.
size_t nearest_step(float factor, const std::vector<float>& factors) {
  size_t best = 0;
  for (size_t i = 1; i < factors.size(); ++i)
    if (std::fabs(factors[i] - factor) < std::fabs(factors[best] - factor)) best = i;
  return best;
}

std::optional<base::UtcInstant> latest_sync(const std::vector<mail_core::models::Account>& accounts,
                                            std::optional<base::UtcInstant> app_last_sync) {
  std::optional<base::UtcInstant> latest = app_last_sync;
  for (const auto& account : accounts)
    if (account.lastSyncAt && (!latest || *latest < *account.lastSyncAt)) latest = account.lastSyncAt;
  return latest;
}

}  // namespace corvenzo::views::settings
