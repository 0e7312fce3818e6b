#pragma once
// The handlers the registry (catalogue.cpp) points at, and the call each kind of tool is handed: a writing
// tool also gets the client's name, and runs only once its permission flag has been tested.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/access.hpp"

namespace mail_mcp {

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
};

Result<std::string> create_draft(const Call& c);
Result<std::string> create_task(const Call& c);
Result<std::string> update_task(const Call& c);
Result<std::string> create_label(const Call& c);
Result<std::string> label_messages(const Call& c);
Result<std::string> mark_triaged(const Call& c);

}  // namespace writing

}  // namespace mail_mcp
