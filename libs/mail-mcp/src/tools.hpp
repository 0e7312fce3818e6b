#pragma once
// The handlers the registry (catalogue.cpp) points at, the call each kind of tool is handed (a writing tool
// also gets the client's name, and runs only once its permission flag has been tested), and the access
// rules every tool applies through the call's context.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/access.hpp"

namespace mail_mcp {

// ---- Rules the tools share (access.cpp)
// ----------------------------------------------------------------------

// The argument "limit" when present and integral, else the default.
int64_t limit(const Json& arguments, int64_t fallback);

// The accounts a listing may cover: the one "account_id" names when it is allowed (else the failure
// kAccountRefused, whether the account exists or not), or every allowed account.
Result<std::set<std::string>> account_scope(const Json& arguments, const AccessContext& context);

// The message with the id, bodies cut, when it exists, fits the agent queries' size guard and belongs to an
// allowed account; otherwise kMessageRefused. A failing read passes its error on.
Result<mail_core::models::MailMessage> find_message(const mail_core::store::MailStore& store,
                                                    const AccessContext& context, std::string_view id);

// A label by id (exact) or else by name (letter case ignored), the reference trimmed first.
Result<mail_core::labels::MailLabel> label_reference(const AccessContext& context,
                                                     std::string_view reference);

// Message id -> the names of its labels, for the messages that carry a current label.
Result<LabelNames> labels_by_message(const mail_core::store::MailStore& store, const AccessContext& context,
                                     const std::vector<mail_core::models::MailMessage>& messages);

namespace reading {

struct Call {
  const Json& arguments;
  const AccessContext& context;
  const mail_core::store::MailStore& store;
  const base::Clock& clock;
};

Result<std::string> list_accounts(const Call& c);
Result<std::string> list_messages(const Call& c);
Result<std::string> search_messages(const Call& c);
Result<std::string> read_message(const Call& c);
Result<std::string> awaiting_reply(const Call& c);
Result<std::string> get_writing_style(const Call& c);
Result<std::string> list_tasks(const Call& c);
Result<std::string> messages_to_triage(const Call& c);
Result<std::string> list_labels(const Call& c);
Result<std::string> messages_to_label(const Call& c);

}  // namespace reading

namespace writing {

struct Call {
  const Json& arguments;
  const AccessContext& context;
  mail_core::store::MailStore& store;
  std::string_view client_name;  // stored as the author of drafts and to-dos
  const base::Clock& clock;
  // The call's audit row with its completed entry: a tool whose change is one transaction finishes it there.
  mail_core::store::AuditFinish* audit = nullptr;
};

Result<std::string> create_draft(const Call& c);
Result<std::string> create_task(const Call& c);
Result<std::string> update_task(const Call& c);
Result<std::string> create_label(const Call& c);
Result<std::string> label_messages(const Call& c);
Result<std::string> mark_triaged(const Call& c);

}  // namespace writing

}  // namespace mail_mcp
