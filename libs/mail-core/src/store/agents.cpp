#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "mail_core/models/ids.hpp"
#include "mail_core/private_file.hpp"
#include "mail_core/store/store.hpp"
#include "store/record_codec.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Value;

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

constexpr std::string_view kDataFolder = "Corvenzo-Next";
constexpr std::string_view kArchiveName = "mail.sqlite";

}  // namespace

// The same order as the desktop application's own resolution, so both programs land on the same file.
Result<std::string> MailStore::default_path() {
  namespace pf = private_file;
  for (const char* name : {"CORVENZO_DB_PATH", "QUILLPOST_DB_PATH"})
    if (auto path = variable(name)) return *path;
  if (auto dir = variable("CORVENZO_DATA_DIR")) return pf::join(*dir, kArchiveName);
#ifndef __APPLE__
  // The XDG rules ignore a relative data folder.
  if (auto xdg = variable("XDG_DATA_HOME"); xdg && xdg->front() == '/')
    return pf::join(pf::join(*xdg, kDataFolder), kArchiveName);
#endif
  auto home = variable("HOME");
  if (!home) home = private_file::home_from_user_database();
  if (!home) return fail("Cannot determine the application's data directory");
#ifdef __APPLE__
  const std::string base = pf::join(*home, "Library/Application Support");
#else
  const std::string base = pf::join(*home, ".local/share");
#endif
  return pf::join(pf::join(base, kDataFolder), kArchiveName);
}

Result<MailStore> MailStore::open_default() {
  auto path = default_path();
  if (!path) return fail(std::move(path.error()));
  return open(*path);
}

// ---------------------------------------------------------------------------------------------------------
// Drafts

Result<std::vector<models::AgentDraft>> MailStore::agent_drafts(std::optional<models::DraftStatus> status) const {
  return with_db([&](Connection& conn) {
    if (!status) return records<models::AgentDraft>(conn, "SELECT * FROM agentDraft ORDER BY createdAt DESC");
    return records<models::AgentDraft>(conn, "SELECT * FROM agentDraft WHERE status=? ORDER BY createdAt DESC",
                                       {Value(enum_text(*status))});
  });
}

Result<void> MailStore::save_agent_draft(const models::AgentDraft& draft) const {
  return with_db([&](Connection& conn) { return save_record(conn, draft); });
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
  return with_db([&](Connection& conn) -> Result<int64_t> {
    if (auto r = conn.run("INSERT INTO agentAudit(tool,summary,allowed,at) VALUES(?,?,?,?)", audit_values(entry)); !r)
      return fail(std::move(r.error()));
    return conn.last_insert_rowid();
  });
}

Result<void> MailStore::finish_agent_audit(int64_t id, const models::AgentAuditEntry& entry) const {
  return with_db([&](Connection& conn) -> Result<void> {
    auto params = audit_values(entry);
    params.emplace_back(id);
    if (auto r = conn.run("UPDATE agentAudit SET tool=?,summary=?,allowed=?,at=? WHERE id=?", params); !r) return r;
    if (conn.changes() != 1) return fail("Agent audit attempt missing");
    return {};
  });
}

Result<std::vector<models::AgentAuditEntry>> MailStore::audit_log(uint64_t limit) const {
  const auto bound = static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max()));
  return with_db([&](Connection& conn) {
    return records<models::AgentAuditEntry>(conn, "SELECT * FROM agentAudit ORDER BY at DESC LIMIT ?",
                                            {Value(bound)});
  });
}

}  // namespace mail_core::store
