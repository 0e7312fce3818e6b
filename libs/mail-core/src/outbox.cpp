/*
 * Converts outbox rows from SQLite into OutboxItem values and maps statuses to and from their
 * stored text. Reading is strict: item checks each column's storage class through text_at and
 * date_at, and the first mismatch ends the read with an error naming the column.
 */
#include "mail_core/outbox.hpp"

#include "mail_core/models/ids.hpp"
#include "store/outbox_row.hpp"

namespace mail_core::outbox {

OutboxStatus status_from_text(std::string_view text) {
  if (text == "queued") return OutboxStatus::queued;
  if (text == "sending") return OutboxStatus::sending;
  if (text == "sent") return OutboxStatus::sent;
  // Unknown text reads as failed, so an unrecognised status is never mistaken for queued mail.
  return OutboxStatus::failed;
}

// These words must stay equal to those status_from_text compares with, or stored rows would read
// back as failed.
std::string_view status_text(OutboxStatus status) {
  switch (status) {
    case OutboxStatus::queued:
      return "queued";
    case OutboxStatus::sending:
      return "sending";
    case OutboxStatus::failed:
      return "failed";
    case OutboxStatus::sent:
      return "sent";
  }
  return "failed";
}

namespace {
const char* type_name(int t) {
  switch (t) {
    case sqlite::kInteger:
      return "Integer";
    case sqlite::kFloat:
      return "Real";
    case sqlite::kText:
      return "Text";
    case sqlite::kBlob:
      return "Blob";
    default:
      return "Null";
  }
}

Result<std::string> text_at(const sqlite::Statement& row, int i) {
  // The type is checked first because SQLite would otherwise convert a number to text silently.
  if (row.column_type(i) != sqlite::kText)
    return fail("Invalid column type " + std::string(type_name(row.column_type(i))) +
                " at index: " + std::to_string(i) + ", name: " + row.column_name(i));
  return std::string(row.column_text(i));
}

Result<UtcInstant> date_at(const sqlite::Statement& row, int i) {
  auto text = text_at(row, i);
  if (!text) return fail(std::move(text.error()));
  // A column can hold text and still not be a date; that failure gets the column index added as
  // context.
  auto t = models::parse_date(*text);
  if (!t)
    return fail(
        std::move(t.error()).context("Conversion error from type Text at index: " + std::to_string(i)));
  return t;
}
}  // namespace

// Columns are read by position, so the query must select id, accountId, sendAt, scheduled, status,
// error, createdAt, subject, recipients, mail and composer in that order.
Result<OutboxItem> item(const sqlite::Statement& row) {
  OutboxItem it;
  auto get = [&](int i, std::string& out) -> Result<void> {
    auto t = text_at(row, i);
    if (!t) return fail(std::move(t.error()));
    out = std::move(*t);
    return {};
  };
  if (auto r = get(0, it.id); !r) return fail(std::move(r.error()));
  if (auto r = get(1, it.accountId); !r) return fail(std::move(r.error()));
  auto send_at = date_at(row, 2);
  if (!send_at) return fail(std::move(send_at.error()));
  it.sendAt = *send_at;
  if (row.column_type(3) != sqlite::kInteger)
    return fail("Invalid column type " + std::string(type_name(row.column_type(3))) +
                " at index: 3, name: " + row.column_name(3));
  it.scheduled = row.column_int(3) != 0;
  std::string status;
  if (auto r = get(4, status); !r) return fail(std::move(r.error()));
  it.status = status_from_text(status);
  // The error is the one column that may be NULL. In the others NULL fails the type check and is
  // reported as type Null.
  if (!row.column_is_null(5)) {
    auto e = text_at(row, 5);
    if (!e) return fail(std::move(e.error()));
    it.error = std::move(*e);
  }
  auto created = date_at(row, 6);
  if (!created) return fail(std::move(created.error()));
  it.createdAt = *created;
  if (auto r = get(7, it.subject); !r) return fail(std::move(r.error()));
  if (auto r = get(8, it.recipients); !r) return fail(std::move(r.error()));
  if (auto r = get(9, it.mail); !r) return fail(std::move(r.error()));
  if (auto r = get(10, it.composer); !r) return fail(std::move(r.error()));
  return it;
}

}  // namespace mail_core::outbox
