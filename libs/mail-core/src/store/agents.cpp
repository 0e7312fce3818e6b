#include <limits>

#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/batch.hpp"
#include "store/record_codec.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Value;

// ---------------------------------------------------------------------------------------------------------
// Drafts

Result<std::vector<models::AgentDraft>> MailStore::agent_drafts(
    std::optional<models::DraftStatus> status) const {
  return with_db(*this, [&](Connection& conn) {
    if (!status) return records<models::AgentDraft>(conn, "SELECT * FROM agentDraft ORDER BY createdAt DESC");
    return records<models::AgentDraft>(
        conn, "SELECT * FROM agentDraft WHERE status=? ORDER BY createdAt DESC", {Value(enum_text(*status))});
  });
}

Result<void> MailStore::save_agent_draft(const models::AgentDraft& draft) const {
  return with_db(*this, [&](Connection& conn) { return save_record(conn, draft); });
}

// ---------------------------------------------------------------------------------------------------------
// Audit log

namespace {

std::vector<Value> audit_values(const models::AgentAuditEntry& entry) {
  return {Value(entry.tool), Value(entry.summary), Value(int64_t{entry.allowed ? 1 : 0}),
          Value(models::sqlite_date(entry.at))};
}

}  // namespace

Result<int64_t> MailStore::log_attempt(const models::AgentAuditEntry& entry) const {
  return with_db(*this, [&](Connection& conn) -> Result<int64_t> {
    if (auto r =
            conn.run("INSERT INTO agentAudit(tool,summary,allowed,at) VALUES(?,?,?,?)", audit_values(entry));
        !r)
      return fail(std::move(r.error()));
    return conn.last_insert_rowid();
  });
}

Result<void> batch::finish_agent_audit(Connection& conn, int64_t id, const models::AgentAuditEntry& entry) {
  auto params = audit_values(entry);
  params.emplace_back(id);
  if (auto r = conn.run("UPDATE agentAudit SET tool=?,summary=?,allowed=?,at=? WHERE id=?", params); !r)
    return r;
  if (conn.changes() != 1) return fail("Agent audit attempt missing");
  return {};
}

Result<void> MailStore::finish_agent_audit(int64_t id, const models::AgentAuditEntry& entry) const {
  return with_db(*this, [&](Connection& conn) { return batch::finish_agent_audit(conn, id, entry); });
}

Result<std::vector<models::AgentAuditEntry>> MailStore::audit_log(uint64_t limit) const {
  const auto bound = static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max()));
  return with_db(*this, [&](Connection& conn) {
    return records<models::AgentAuditEntry>(conn, "SELECT * FROM agentAudit ORDER BY at DESC LIMIT ?",
                                            {Value(bound)});
  });
}

}  // namespace mail_core::store
