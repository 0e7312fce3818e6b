#pragma once
// The message list query and its SQL builders, shared by the archive's read operations and the agent tool
// server. They touch no archive: they only build text and values.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/filter.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/sql_value.hpp"

namespace mail_core::filter {

// Appends the filter's conditions, each beginning with " AND ", to a query that already ends inside a WHERE
// clause, and pushes their text values in placeholder order. `now` (UTC) fixes the date range.
void append_sql(const MessageFilter& filter, std::string& sql, std::vector<sqlite::Value>& params,
                UtcInstant now);
// The same conditions, but for the recipient terms, which go first to `predicate`(toList, ccList, term, ...)
// and, where it answers NULL, to append_sql's own recipient condition: for a connection on which the
// predicate decides as that condition would (the archive's recipients_match).
void append_sql_with_recipient_predicate(const MessageFilter& filter, std::string& sql,
                                         std::vector<sqlite::Value>& params, UtcInstant now,
                                         std::string_view predicate);

}  // namespace mail_core::filter

namespace mail_core::store {

inline constexpr std::string_view kSavedFiltersKey = "mail.savedFilters";

struct MessageQuery {
  // Absent: every account; present and empty: none.
  std::optional<std::set<std::string>> account_ids;
  std::optional<std::string> folder_id;
  filter::MessageFilter filter;
  // Used only without a folder id.
  std::optional<models::FolderRole> folder_role;
  // Used only without a folder id and a role.
  bool skip_trash_and_junk = false;
  bool unread_only = false;
  bool flagged_only = false;
  bool attachments_only = false;
  // The most messages that MailStore::messages returns; callers always set it.
  uint64_t limit = 0;
};

// An SQL text with "?" placeholders and its values in placeholder order.
struct SqlQuery {
  std::string sql;
  std::vector<sqlite::Value> values;
};

// "SELECT * FROM message WHERE 1" with the query's conditions, without ORDER BY or LIMIT. `now` fixes the
// filter's date range (the system clock unless given).
Result<SqlQuery> message_sql(const MessageQuery& query);
Result<SqlQuery> message_sql(const MessageQuery& query, UtcInstant now);

// The account condition on `column`: nothing for no set, " AND 0" for an empty one, else an IN list of the
// ids in ascending byte order, so that one scope always gives one text.
void append_account_scope(std::string& sql, std::vector<sqlite::Value>& values,
                          const std::optional<std::set<std::string>>& account_ids, std::string_view column);

// "?,?,…,?": n placeholders for an IN list.
std::string placeholders(size_t n);

// The key under which a message carries labels: its Message-ID when not empty, else "id:" and its record id.
std::string message_key(const models::MailMessage& message);

// The list without repeated messages (same account and message key); the first occurrence stays.
std::vector<models::MailMessage> unique_emails(std::vector<models::MailMessage> messages);

// A count bound as SQL's signed integer, saturating at its largest value.
inline int64_t limit_value(uint64_t count) {
  return count > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(count);
}

}  // namespace mail_core::store
