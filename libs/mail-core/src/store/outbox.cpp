// The outbox rows in the archive: queued, scheduled and failed mail, and the claim that lets only one sender
// send a row.
#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/outbox_row.hpp"

namespace mail_core::store {

using outbox::OutboxItem;
using outbox::OutboxStatus;
using sqlite::Connection;
using sqlite::Value;

namespace {
Value text(std::string_view s) {
  return Value(std::string(s));
}
}  // namespace

namespace {
const std::string kSelect = "SELECT " + std::string(outbox::kColumns) + " FROM outbox";

// Shared reader for the single row and the full list. A row that outbox::item cannot decode is
// reported as an error, not silently left out, so queued mail does not just vanish from the list.
Result<std::vector<OutboxItem>> outbox_rows(Connection& conn, const std::string& sql,
                                            const std::vector<Value>& params) {
  std::vector<OutboxItem> out;
  auto read = conn.for_each_row(sql, params, [&](const sqlite::Statement& row) -> Result<void> {
    auto it = outbox::item(row);
    if (!it) return fail(std::move(it.error()));
    out.push_back(std::move(*it));
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}
}  // namespace

// An unknown id is a success with an empty optional; an error means that the read itself failed.
Result<std::optional<OutboxItem>> MailStore::outbox_item(std::string_view id) const {
  return with_db(*this, [&](Connection& conn) -> Result<std::optional<OutboxItem>> {
    auto rows = outbox_rows(conn, kSelect + " WHERE id=?", {text(id)});
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<OutboxItem>();
    return std::optional<OutboxItem>(std::move(rows->front()));
  });
}

Result<void> MailStore::save_outbox(const OutboxItem& item) const {
  return with_db(*this, [&](Connection& conn) {
    // Replaces the whole row whatever its status is, without the guards of set_outbox_status. The
    // eleven values must stay in the order of outbox::kColumns.
    return conn.run(
        "INSERT OR REPLACE INTO outbox(" + std::string(outbox::kColumns) + ") VALUES(?,?,?,?,?,?,?,?,?,?,?)",
        {Value(item.id), Value(item.accountId), Value(models::sqlite_date(item.sendAt)),
         Value(int64_t{item.scheduled ? 1 : 0}), text(outbox::status_text(item.status)),
         item.error ? Value(*item.error) : Value(), Value(models::sqlite_date(item.createdAt)),
         Value(item.subject), Value(item.recipients), Value(item.mail), Value(item.composer)});
  });
}

Result<bool> MailStore::claim_outbox(std::string_view id) const {
  return with_db(*this, [&](Connection& conn) -> Result<bool> {
    // Test and change are one statement, so of two senders claiming the same row only one sees it
    // as 'queued'; the other changes 0 rows and gets false. An unknown id also gives false. The
    // error of an earlier attempt is cleared with the claim.
    if (auto r = conn.run("UPDATE outbox SET status='sending',error=NULL WHERE id=? AND status='queued'",
                          {text(id)});
        !r)
      return fail(std::move(r.error()));
    return conn.changes() == 1;
  });
}

Result<void> MailStore::delete_outbox(std::string_view id) const {
  return with_db(*this,
                 [&](Connection& conn) { return conn.run("DELETE FROM outbox WHERE id=?", {text(id)}); });
}

// Unlike delete_outbox, it refuses a row that a sender holds. False means that the row is being
// sent or does not exist, so the caller cannot assume that the mail was stopped.
Result<bool> MailStore::withdraw_outbox(std::string_view id) const {
  return with_db(*this, [&](Connection& conn) -> Result<bool> {
    if (auto r = conn.run("DELETE FROM outbox WHERE id=? AND status!='sending'", {text(id)}); !r)
      return fail(std::move(r.error()));
    return conn.changes() == 1;
  });
}

Result<bool> MailStore::set_outbox_status(std::string_view id, OutboxStatus status,
                                          const std::optional<std::string>& error,
                                          const std::optional<UtcInstant>& send_at) const {
  // A "send now" that arrives after the timer claimed the row, or after the server accepted its message,
  // must not put it back in the queue, and a failure or success report applies only to the attempt that
  // holds the row: otherwise one mail could go out twice.
  const char* guard = status == OutboxStatus::queued ? " AND status NOT IN ('sending','sent')"
                      : status == OutboxStatus::failed || status == OutboxStatus::sent
                          ? " AND status='sending'"
                          : "";
  // Without send_at the COALESCE keeps the stored time, while a missing error clears the stored
  // one. A failed row may be queued again, but a 'sent' report for a row no longer in 'sending'
  // matches nothing.
  std::string sql =
      std::string("UPDATE outbox SET status=?,error=?,sendAt=COALESCE(?,sendAt) WHERE id=?") + guard;
  return with_db(*this, [&](Connection& conn) -> Result<bool> {
    if (auto r = conn.run(sql, {text(outbox::status_text(status)), error ? Value(*error) : Value(),
                                send_at ? Value(models::sqlite_date(*send_at)) : Value(), text(id)});
        !r)
      return fail(std::move(r.error()));
    // False when the guard refused the change or the id is unknown; the row is then as it was.
    return conn.changes() > 0;
  });
}

// Must run while no send is in progress: it cannot tell a live claim from an abandoned one, and a
// live sender's later report would no longer match its row. The rows become 'failed' rather than
// 'queued' because 'sending' does not show whether the mail had already gone out.
Result<int64_t> MailStore::recover_interrupted_outbox(std::string_view error) const {
  return with_db(*this, [&](Connection& conn) -> Result<int64_t> {
    if (auto r = conn.run("UPDATE outbox SET status='failed',error=? WHERE status='sending'", {text(error)});
        !r)
      return fail(std::move(r.error()));
    return conn.changes();
  });
}

Result<std::vector<OutboxItem>> MailStore::outbox() const {
  return with_db(*this,
                 [&](Connection& conn) { return outbox_rows(conn, kSelect + " ORDER BY sendAt", {}); });
}

}  // namespace mail_core::store
