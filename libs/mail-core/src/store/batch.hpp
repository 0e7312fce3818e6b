#pragma once
// Row writes on a connection the caller already holds inside a transaction, for changes that must land whole
// or not at all (several labels on many messages, a scan mark on each of a list); the one-change operations
// use the same writes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models.hpp"
#include "mail_core/store/sqlite.hpp"

namespace mail_core::store::batch {

// The label on (`add`) or off each distinct e-mail of the list, as `MailStore::set_label` does; the number
// of rows changed.
base::Result<int64_t> set_label(sqlite::Connection& conn, const std::vector<models::MailMessage>& messages,
                                std::string_view label_id, bool add, labels::LabelSource source,
                                base::UtcInstant now);
// The scan mark of each message, as `MailStore::mark_scanned` writes it.
base::Result<void> mark_scanned(sqlite::Connection& conn, const std::vector<std::string>& message_ids,
                                uint64_t task_count, base::UtcInstant now);
// Rewrites the audit row `id` as `MailStore::finish_agent_audit` does.
base::Result<void> finish_agent_audit(sqlite::Connection& conn, int64_t id,
                                      const models::AgentAuditEntry& entry);

}  // namespace mail_core::store::batch
