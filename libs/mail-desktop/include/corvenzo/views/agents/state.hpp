#pragma once
// What the agents page keeps between draws: the latest agent requests as read at one data revision. The
// read is small and made on the main thread, so it happens at most once per revision.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "mail_core/models/agents.hpp"

namespace mail_core::store {
class MailStore;
}

namespace corvenzo::views::agents {

inline constexpr uint64_t kAuditRows = 20;

struct AgentsState {
  using AuditRead = std::function<base::Result<std::vector<mail_core::models::AgentAuditEntry>>(
      const mail_core::store::MailStore&, uint64_t limit)>;

  // The revision the entries were read at and the entries, newest first; none before the first draw.
  std::optional<std::pair<uint64_t, std::vector<mail_core::models::AgentAuditEntry>>> audit;
  // How the entries are read; none: the archive's audit log. Tests count the reads through it.
  AuditRead read;
};

}  // namespace corvenzo::views::agents
