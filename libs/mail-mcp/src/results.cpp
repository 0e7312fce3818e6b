/*
 * Turns messages, tasks, accounts and labels into the JSON objects that the tools return. Message
 * views build on one another: summary sets the shared fields, and full and excerpt add a body cut
 * to a number of characters. Optional task fields and empty label lists are left out instead of
 * being written as null. The closing encode joins a list of objects under a size bound, so a
 * caller gets the complete array or a failure, never a shortened text.
 */
#include "mail_mcp/results.hpp"

#include <cstdio>

#include "base/codec.hpp"
#include "base/unicode.hpp"
#include "bounded.hpp"
#include "mail_core/text.hpp"

namespace mail_mcp {

using mail_core::models::MailAddress;
using mail_core::models::MailMessage;

namespace {

// "Name <address>" with a name that is present and not empty, else the bare address.
std::string address_text(const MailAddress& address) {
  if (address.name && !address.name->empty()) return *address.name + " <" + address.address + ">";
  return address.address;
}

}  // namespace

// Zero-padded fields in falling order of size make text order equal time order for four-digit
// years, which the sorting in read_message relies on. An example is "2025-03-07T09:05:00Z".
std::string date_text(base::UtcInstant instant) {
  const base::CivilTime c = base::to_civil_utc(instant);
  char buf[64];
  // The cast makes the argument match %lld whatever integer type the year has.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return buf;
}

// The calendar day depends on the zone: 23:30 UTC on 7 March is already 8 March in a zone two
// hours ahead.
std::string local_date(base::UtcInstant instant, const base::LocalZone& zone) {
  const base::CivilTime c = zone.to_local(instant);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

namespace {

Json texts(const std::vector<MailAddress>& addresses) {
  Json out = Json::array();
  for (const auto& a : addresses)
    out.push_back(address_text(a));
  return out;
}

// Counts Unicode scalars, not bytes, so a multi-byte character is never split and the result may
// hold more bytes than chars. The copy lets the text outlive the view passed in.
std::string prefix(std::string_view text, size_t chars) {
  return std::string(base::unicode::prefix_scalars(text, chars));
}

}  // namespace

Json summary(const MailMessage& message, const AccountEmails& accounts, const LabelNames& labels) {
  Json out = Json::object();
  out["id"] = message.id;
  auto account = accounts.find(message.accountId);
  // An account without an entry in the map is shown by its id, so the key is always present.
  out["account"] = account != accounts.end() ? account->second : message.accountId;
  out["folder"] = std::string(base::codec::enum_text(message.folderRole));
  out["from"] = address_text(message.from());
  out["subject"] = message.subject;
  out["date"] = date_text(message.date);
  out["unread"] = !message.isSeen;
  out["flagged"] = message.isFlagged;
  out["snippet"] = message.snippet;
  // The key is written only for a message with at least one label name.
  if (auto names = labels.find(message.id); names != labels.end() && !names->second.empty()) {
    Json list = Json::array();
    for (const auto& name : names->second)
      list.push_back(name);
    out["labels"] = std::move(list);
  }
  return out;
}

Json full(const MailMessage& message, const AccountEmails& accounts, const LabelNames& labels) {
  Json out = summary(message, accounts, labels);
  out["to"] = texts(message.toList);
  out["cc"] = texts(message.ccList);
  // Only file names are listed; no attachment content enters the answer.
  Json files = Json::array();
  for (const auto& a : message.attachments)
    files.push_back(a.filename);
  out["attachments"] = std::move(files);
  // The notice lets an agent tell a body that has not been fetched from one that is really empty.
  // excerpt gives an empty text in both cases.
  out["body"] =
      message.bodyFetched ? prefix(message.plain_body(), kFullBodyChars) : std::string(kBodyNotFetched);
  return out;
}

Json excerpt(const MailMessage& message, const AccountEmails& accounts, size_t chars) {
  Json out = summary(message, accounts, {});
  // authored_text runs before the cut, so the character limit is spent on what it returns and not
  // on the raw body.
  out["body"] =
      message.bodyFetched ? prefix(mail_core::text::authored_text(message.plain_body()), chars) : "";
  return out;
}

// The first keys, up to "created_by", are always present; the rest depend on the task. The zone
// affects only "due_date".
Json task_json(const mail_core::tasks::TaskItem& task, const base::LocalZone& zone) {
  Json out = Json::object();
  out["id"] = task.id;
  out["title"] = task.title;
  out["status"] = std::string(base::codec::enum_text(task.status));
  out["priority"] = std::string(base::codec::enum_text(task.priority));
  Json labels = Json::array();
  for (const auto& l : task.labels)
    labels.push_back(l);
  out["labels"] = std::move(labels);
  out["created_by"] = task.createdBy;
  if (!task.notes.empty()) out["notes"] = task.notes;
  if (task.dueDate) out["due_date"] = local_date(*task.dueDate, zone);
  // Tests whether a value is present, not whether it is non-zero, so an estimate of 0 minutes is
  // still written.
  if (task.estimatedMinutes) out["estimated_minutes"] = *task.estimatedMinutes;
  if (task.sourceMessageId) out["message_id"] = *task.sourceMessageId;
  if (task.sourceSubject) out["email_subject"] = *task.sourceSubject;
  if (task.sourceFrom) out["email_from"] = *task.sourceFrom;
  return out;
}

Json account_entry(const mail_core::models::Account& account, int64_t unread_inbox) {
  Json out = Json::object();
  out["id"] = account.id;
  out["name"] = account.displayName;
  out["email"] = account.email;
  out["provider"] = std::string(mail_core::models::provider_name(account.provider));
  out["unread_inbox"] = unread_inbox;
  return out;
}

Json label_entry(std::string_view id, std::string_view name, std::string_view description,
                 std::string_view color, int64_t messages) {
  Json out = Json::object();
  out["id"] = std::string(id);
  out["name"] = std::string(name);
  out["description"] = std::string(description);
  out["color"] = std::string(color);
  out["messages"] = messages;
  return out;
}

// Forwards to the overload above, so both ways of describing a label give the same keys.
Json label_entry(const mail_core::labels::MailLabel& label, int64_t messages) {
  return label_entry(label.id, label.name, label.description, label.colorHex, messages);
}

// The bound covers brackets and commas too. Once a write is refused, fits ends the loop, and the
// partial text is dropped in favour of the kOverLimit failure.
Result<std::string> encode(const std::vector<Json>& values) {
  BoundedBuffer out(kMaxToolText);
  bool fits = out.write("[");
  for (size_t i = 0; fits && i < values.size(); ++i)
    fits = (i == 0 || out.write(",")) && encode_into(out, values[i]);
  if (!fits || !out.write("]")) return base::fail(std::string(kOverLimit));
  return out.take();
}

}  // namespace mail_mcp
