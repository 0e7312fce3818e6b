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

namespace {

Result<int64_t> insert_audit_row(Connection& conn, const models::AgentAuditEntry& entry) {
  if (auto r =
          conn.run("INSERT INTO agentAudit(tool,summary,allowed,at) VALUES(?,?,?,?)", audit_values(entry));
      !r)
    return fail(std::move(r.error()));
  return conn.last_insert_rowid();
}

}  // namespace

// The attempt's commit is written to the log but not waited for on the disk: it survives the process
// ending at once, and the commit that finishes the call (or the write tool's own change) waits for the
// disk, which then holds every earlier frame of the log too. So nothing a call does is ever on the disk
// without its attempt, every answered call's row is, and a call waits for the disk once instead of twice;
// only a power loss during the call itself can take the attempt away, together with everything the call
// did. Every other commit of the connection still waits.
Result<int64_t> MailStore::log_attempt(const models::AgentAuditEntry& entry) const {
  return with_db(*this, [&](Connection& conn) -> Result<int64_t> {
    auto level = conn.query_int("PRAGMA synchronous");
    if (!level) return fail(std::move(level.error()));
    const int64_t kept = level->value_or(2);
    if (kept <= 1) return insert_audit_row(conn, entry);
    if (auto r = conn.exec("PRAGMA synchronous=NORMAL"); !r) return fail(std::move(r.error()));
    auto row = insert_audit_row(conn, entry);
    auto restored = conn.exec("PRAGMA synchronous=" + std::to_string(kept));
    if (!row) return row;
    if (!restored) return fail(std::move(restored.error()));
    return row;
  });
}

Result<int64_t> MailStore::log(const models::AgentAuditEntry& entry) const {
  return with_db(*this, [&](Connection& conn) { return insert_audit_row(conn, entry); });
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
