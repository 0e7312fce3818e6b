#pragma once
// The objects the read tools answer with: message summaries, full messages, messages with an excerpt,
// to-dos, account and label entries. Keys are inserted in the order the tools promise their clients, and
// every text limit counts Unicode scalar values, never splitting one.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/tasks.hpp"
#include "mail_mcp/server.hpp"

namespace mail_mcp {

// Account id -> the account's e-mail address, for the accounts the agent may see.
using AccountEmails = std::map<std::string, std::string>;
// Message id -> the names of its labels, in label order.
using LabelNames = std::map<std::string, std::vector<std::string>>;

inline constexpr size_t kFullBodyChars = 20'000;
inline constexpr size_t kTriageExcerptChars = 3'000;
inline constexpr size_t kLabelExcerptChars = 1'500;
inline constexpr std::string_view kBodyNotFetched =
    "(Corpo non ancora scaricato: apri il messaggio in Corvenzo.)";

// UTC, RFC 3339 with whole seconds and "Z": 2025-03-04T09:05:00Z.
std::string date_text(base::UtcInstant instant);
// The day in the zone, "%Y-%m-%d", with the offset in force at that instant.
std::string local_date(base::UtcInstant instant, const base::LocalZone& zone);

// "id", "account", "folder", "from", "subject", "date", "unread", "flagged", "snippet", and "labels" only
// when the message has label names.
Json summary(const mail_core::models::MailMessage& message, const AccountEmails& accounts,
             const LabelNames& labels);
// The summary, then "to", "cc", "attachments" (file names) and "body": the first 20,000 characters of the
// readable body, or kBodyNotFetched when the body was never downloaded.
Json full(const mail_core::models::MailMessage& message, const AccountEmails& accounts,
          const LabelNames& labels);
// The summary without labels, then "body": the first `chars` characters of what the sender wrote (empty
// when the body was never downloaded).
Json excerpt(const mail_core::models::MailMessage& message, const AccountEmails& accounts, size_t chars);
// "id", "title", "status", "priority", "labels", "created_by", then "notes", "due_date" (local day),
// "estimated_minutes", "message_id", "email_subject", "email_from" where set.
Json task_json(const mail_core::tasks::TaskItem& task, const base::LocalZone& zone);
inline Json task_json(const mail_core::tasks::TaskItem& task) {
  return task_json(task, base::local_zone());
}
// "id", "name", "email", "provider", "unread_inbox".
Json account_entry(const mail_core::models::Account& account, int64_t unread_inbox);
// "id", "name", "description", "color", "messages".
Json label_entry(std::string_view id, std::string_view name, std::string_view description,
                 std::string_view color, int64_t messages);
Json label_entry(const mail_core::labels::MailLabel& label, int64_t messages);

// A list of values as one compact JSON array, bounded like `encode` of a single value (server.hpp).
Result<std::string> encode(const std::vector<Json>& values);

}  // namespace mail_mcp
