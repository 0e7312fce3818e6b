// Tasks, the scanned-message marks and the outbox rows in the archive.
#include <limits>

#include "mail_core/models/style.hpp"
#include "mail_core/store/store.hpp"
#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"

namespace mail_core::store {

using outbox::OutboxItem;
using outbox::OutboxStatus;
using sqlite::Connection;
using sqlite::Value;
using tasks::TaskItem;

namespace {
Value text(std::string_view s) { return Value(std::string(s)); }
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Tasks

Result<std::vector<TaskItem>> MailStore::tasks(bool include_recently_done) const {
  return tasks(include_recently_done, system_clock().now());
}

Result<std::vector<TaskItem>> MailStore::tasks(bool include_recently_done, UtcInstant now) const {
  return with_db([&](Connection& conn) {
    if (!include_recently_done) return records<TaskItem>(conn, "SELECT * FROM task WHERE status!='done'");
    UtcInstant cutoff = now.plus_seconds(-1'209'600);
    return records<TaskItem>(conn, "SELECT * FROM task WHERE status!='done' OR completedAt>=?",
                             {Value(models::sqlite_date(cutoff))});
  });
}

Result<void> MailStore::save_task(const TaskItem& task) const { return save_task(task, system_clock().now()); }

Result<void> MailStore::save_task(const TaskItem& task, UtcInstant now) const {
  TaskItem copy = task;
  copy.updatedAt = now;
  if (copy.status == tasks::TaskStatus::done) {
    if (!copy.completedAt) copy.completedAt = now;
  } else {
    copy.completedAt = std::nullopt;
  }
  return with_db([&](Connection& conn) { return save_record(conn, copy); });
}

Result<void> MailStore::delete_task(std::string_view id) const {
  return with_db([&](Connection& conn) { return conn.run("DELETE FROM task WHERE id=?", {text(id)}); });
}

Result<void> MailStore::mark_scanned(std::string_view message_id, uint64_t task_count) const {
  return mark_scanned(message_id, task_count, system_clock().now());
}

Result<void> MailStore::mark_scanned(std::string_view message_id, uint64_t task_count, UtcInstant now) const {
  int64_t count = task_count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                      ? std::numeric_limits<int64_t>::max()
                      : static_cast<int64_t>(task_count);
  return with_db([&](Connection& conn) {
    return conn.run(
        "INSERT INTO taskScan(messageId,scannedAt,taskCount) VALUES(?,?,?) ON CONFLICT(messageId) DO UPDATE SET "
        "scannedAt=excluded.scannedAt,taskCount=excluded.taskCount",
        {text(message_id), Value(models::sqlite_date(now)), Value(count)});
  });
}

Result<tasks::PriorityContext> MailStore::priority_context(UtcInstant now,
                                                          const std::optional<std::set<std::string>>& account_ids) const {
  tasks::PriorityContext ctx;
  ctx.now = now;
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
      if (!ctx.sent_counts.empty()) return ctx;
    }
  }
  MessageQuery query;
  query.account_ids = account_ids;
  query.folder_role = models::FolderRole::sent;
  query.limit = 1000;
  auto sent = messages(query, now);
  if (!sent) return fail(std::move(sent.error()));
  for (const auto& m : *sent) {
    for (const auto& to : m.toList) ctx.sent_counts[unicode::to_lower(to.address)] += 1;
  }
  return ctx;
}

// ---------------------------------------------------------------------------------------------------------
// Outbox

namespace {
const std::string kSelect = "SELECT " + std::string(outbox::kColumns) + " FROM outbox";

Result<std::vector<OutboxItem>> outbox_rows(Connection& conn, const std::string& sql, const std::vector<Value>& params) {
  auto st = conn.prepare(sql);
  if (!st) return fail(std::move(st.error()));
  if (auto r = st->bind_all(params); !r) return fail(std::move(r.error()));
  std::vector<OutboxItem> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return out;
    auto it = outbox::item(*st);
    if (!it) return fail(std::move(it.error()));
    out.push_back(std::move(*it));
  }
}
}  // namespace

Result<std::optional<OutboxItem>> MailStore::outbox_item(std::string_view id) const {
  return with_db([&](Connection& conn) -> Result<std::optional<OutboxItem>> {
    auto rows = outbox_rows(conn, kSelect + " WHERE id=?", {text(id)});
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<OutboxItem>();
    return std::optional<OutboxItem>(std::move(rows->front()));
  });
}

Result<void> MailStore::save_outbox(const OutboxItem& item) const {
  return with_db([&](Connection& conn) {
    return conn.run("INSERT OR REPLACE INTO outbox(" + std::string(outbox::kColumns) + ") VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                    {Value(item.id), Value(item.accountId), Value(models::sqlite_date(item.sendAt)),
                     Value(int64_t{item.scheduled ? 1 : 0}), text(outbox::status_text(item.status)),
                     item.error ? Value(*item.error) : Value(), Value(models::sqlite_date(item.createdAt)),
                     Value(item.subject), Value(item.recipients), Value(item.mail), Value(item.composer)});
  });
}

Result<bool> MailStore::claim_outbox(std::string_view id) const {
  return with_db([&](Connection& conn) -> Result<bool> {
    if (auto r = conn.run("UPDATE outbox SET status='sending',error=NULL WHERE id=? AND status='queued'", {text(id)}); !r)
      return fail(std::move(r.error()));
    return conn.changes() == 1;
  });
}

Result<void> MailStore::delete_outbox(std::string_view id) const {
  return with_db([&](Connection& conn) { return conn.run("DELETE FROM outbox WHERE id=?", {text(id)}); });
}

Result<bool> MailStore::withdraw_outbox(std::string_view id) const {
  return with_db([&](Connection& conn) -> Result<bool> {
    if (auto r = conn.run("DELETE FROM outbox WHERE id=? AND status!='sending'", {text(id)}); !r)
      return fail(std::move(r.error()));
    return conn.changes() == 1;
  });
}

Result<bool> MailStore::set_outbox_status(std::string_view id, OutboxStatus status, const std::optional<std::string>& error,
                                          const std::optional<UtcInstant>& send_at) const {
  // A "send now" that arrives after the timer claimed the row must not put it back in the queue, and a
  // failure report applies only to the attempt that holds the row: otherwise one mail could go out twice.
  const char* guard = status == OutboxStatus::queued    ? " AND status!='sending'"
                      : status == OutboxStatus::failed ? " AND status='sending'"
                                                       : "";
  std::string sql = std::string("UPDATE outbox SET status=?,error=?,sendAt=COALESCE(?,sendAt) WHERE id=?") + guard;
  return with_db([&](Connection& conn) -> Result<bool> {
    if (auto r = conn.run(sql, {text(outbox::status_text(status)), error ? Value(*error) : Value(),
                                send_at ? Value(models::sqlite_date(*send_at)) : Value(), text(id)});
        !r)
      return fail(std::move(r.error()));
    return conn.changes() > 0;
  });
}

Result<int64_t> MailStore::recover_interrupted_outbox(std::string_view error) const {
  return with_db([&](Connection& conn) -> Result<int64_t> {
    if (auto r = conn.run("UPDATE outbox SET status='failed',error=? WHERE status='sending'", {text(error)}); !r)
      return fail(std::move(r.error()));
    return conn.changes();
  });
}

Result<std::vector<OutboxItem>> MailStore::outbox() const {
  return with_db([&](Connection& conn) { return outbox_rows(conn, kSelect + " ORDER BY sendAt", {}); });
}

}  // namespace mail_core::store
