// Tasks and the scanned-message marks in the archive, and the sent counts that rank tasks.
#include <limits>

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/models/style.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/batch.hpp"
#include "store/record_codec.hpp"

namespace mail_core::store {

using sqlite::Connection;
using sqlite::Value;
using tasks::TaskItem;

namespace {
Value text(std::string_view s) {
  return Value(std::string(s));
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Tasks

Result<std::vector<TaskItem>> MailStore::tasks(bool include_recently_done) const {
  const UtcInstant now = this->now();
  return with_db(*this, [&](Connection& conn) {
    if (!include_recently_done) return records<TaskItem>(conn, "SELECT * FROM task WHERE status!='done'");
    // The window is 14 days (14 × 86,400 s = 1,209,600 s), counted back from the completion time
    // and not from the last edit.
    UtcInstant cutoff = now.plus_seconds(-1'209'600);
    // A done task whose completedAt is NULL fails this comparison and is left out. The cutoff goes
    // through sqlite_date so that it is compared in that function's date form.
    return records<TaskItem>(conn, "SELECT * FROM task WHERE status!='done' OR completedAt>=?",
                             {Value(models::sqlite_date(cutoff))});
  });
}

Result<void> MailStore::save_task(const TaskItem& task) const {
  const UtcInstant now = this->now();
  TaskItem copy = task;
  copy.updatedAt = now;
  // Ties completedAt to the status. Saving a task that is already done keeps its first completion
  // time, so an edit does not extend its stay in tasks(true); any other status clears the time, so
  // a reopened task starts afresh when it is finished again.
  if (copy.status == tasks::TaskStatus::done) {
    if (!copy.completedAt) copy.completedAt = now;
  } else {
    copy.completedAt = std::nullopt;
  }
  return with_db(*this, [&](Connection& conn) { return save_record(conn, copy); });
}

Result<void> MailStore::delete_task(std::string_view id) const {
  return with_db(*this,
                 [&](Connection& conn) { return conn.run("DELETE FROM task WHERE id=?", {text(id)}); });
}

Result<void> batch::mark_scanned(Connection& conn, const std::vector<std::string>& message_ids,
                                 uint64_t task_count, UtcInstant now) {
  // SQLite integers are signed 64-bit, so a larger count is held at the maximum instead of turning
  // negative.
  const int64_t count = task_count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                            ? std::numeric_limits<int64_t>::max()
                            : static_cast<int64_t>(task_count);
  // Scanning a message again overwrites its time and count, so each message keeps one row. The
  // upsert needs a unique key on messageId.
  auto st = conn.prepare(
      "INSERT INTO taskScan(messageId,scannedAt,taskCount) VALUES(?,?,?) ON CONFLICT(messageId) DO UPDATE "
      "SET scannedAt=excluded.scannedAt,taskCount=excluded.taskCount");
  if (!st) return fail(std::move(st.error()));
  const std::string scanned = models::sqlite_date(now);
  // One prepared statement serves every id, and no transaction is opened here: on a failure the
  // rows already written stay unless the caller's transaction undoes them.
  for (const auto& id : message_ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st->reset();
    if (auto r = st->bind_all({text(id), Value(scanned), Value(count)}); !r)
      return fail(std::move(r.error()));
    if (auto r = st->run(); !r) return fail(std::move(r.error()));
  }
  return {};
}

Result<void> MailStore::mark_scanned(std::string_view message_id, uint64_t task_count) const {
  const UtcInstant at = this->now();
  return with_db(*this, [&](Connection& conn) {
    return batch::mark_scanned(conn, {std::string(message_id)}, task_count, at);
  });
}

Result<void> MailStore::mark_scanned(const std::vector<std::string>& message_ids, uint64_t task_count,
                                     UtcInstant at, AuditFinish* audit) const {
  // The marks and the audit row share one transaction, so neither is kept without the other.
  auto done = in_transaction(*this, [&](Connection& conn) -> Result<void> {
    if (auto r = batch::mark_scanned(conn, message_ids, task_count, at); !r) return r;
    if (audit != nullptr) return batch::finish_agent_audit(conn, audit->row, audit->entry);
    return {};
  });
  // Set only once the whole transaction has succeeded, so the caller can tell from it whether the
  // audit row still has to be written.
  if (done && audit != nullptr) audit->written = true;
  return done;
}

Result<tasks::PriorityContext> MailStore::priority_context(
    const std::optional<std::set<std::string>>& account_ids) const {
  tasks::PriorityContext ctx;
  ctx.now = now();
  // The profile's contact counts are not split by account, so they serve only when no account
  // filter is given.
  if (!account_ids) {
    // An unreadable profile is no error here: the counts then come from the sent folder.
    auto profile = codable_setting<style::WritingStyleProfile>("style.profile");
    if (profile && *profile) {
      for (const auto& c : (*profile)->contacts) {
        ctx.sent_counts[unicode::to_lower(c.address)] =
            c.messageCount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                ? std::numeric_limits<int64_t>::max()
                : static_cast<int64_t>(c.messageCount);
      }
      // A profile without contacts falls through to the sent folder as well.
      if (!ctx.sent_counts.empty()) return ctx;
    }
  }
  MessageQuery query;
  query.account_ids = account_ids;
  query.folder_role = models::FolderRole::sent;
  query.limit = 1000;
  auto sent = messages(query);
  if (!sent) return fail(std::move(sent.error()));
  // Each To entry adds one, so a message to two addresses raises both counts. Lowercasing merges
  // spellings such as Info@ and info@ under one key.
  for (const auto& m : *sent) {
    for (const auto& to : m.toList)
      ctx.sent_counts[unicode::to_lower(to.address)] += 1;
  }
  return ctx;
}

}  // namespace mail_core::store
