#pragma once
// What one tool call may see and change: the access context computed from the policy and the archive at the
// start of every call (nothing of it outlives the call, so a policy or an account saved in the desktop
// application counts from the next call on), and the permission flags of the writing tools. Accounts,
// messages and to-dos outside the allowed accounts are reported exactly like ones that do not exist.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/store.hpp"
#include "mail_core/tasks.hpp"
#include "mail_mcp/results.hpp"

namespace mail_mcp {

inline constexpr std::string_view kAccountRefused = "Account non disponibile per gli agenti";
inline constexpr std::string_view kMessageRefused = "Messaggio non trovato o non consentito";
inline constexpr std::string_view kDraftsRefused = "Le bozze degli agenti sono disattivate";
inline constexpr std::string_view kTasksRefused = "L'utente non consente agli agenti di gestire i to-do";
inline constexpr std::string_view kLabelsRefused =
    "L'utente non consente agli agenti di gestire le etichette";

struct AccessContext {
  // The policy limits the agent to a set of accounts (which may name none, or only deleted ones).
  bool limited = false;
  std::vector<mail_core::models::Account> accounts;  // allowed, in the archive's order
  std::set<std::string> account_ids;
  AccountEmails emails;                              // allowed accounts only
  std::vector<mail_core::labels::MailLabel> labels;  // every label: labels are not per account
  std::map<std::string, std::string> label_names;    // label id -> name

  bool allows(std::string_view account_id) const { return account_ids.count(std::string(account_id)) > 0; }
};

// Fails with the archive's error when the accounts or the labels cannot be read.
Result<AccessContext> access_context(const mail_core::store::MailStore& store,
                                     const mail_core::agents::AgentAccessPolicy& policy);

// A to-do is visible when its account (or, without one, every account) is allowed and its source message,
// if it has one, can be found by find_message. A listing passes `found` to look each source message up once
// (message id -> whether it was found).
bool task_visible(const mail_core::store::MailStore& store, const AccessContext& context,
                  const mail_core::tasks::TaskItem& task, std::map<std::string, bool>* found = nullptr);
// The `found` map of a listing, filled for all its to-dos' source messages with one lookup per few hundred
// of them; a failed lookup leaves it empty, so that task_visible looks each one up itself.
std::map<std::string, bool> source_visibility(const mail_core::store::MailStore& store,
                                              const AccessContext& context,
                                              const std::vector<mail_core::tasks::TaskItem>& tasks);

// A permission flag of the policy, with the refusal a call gets while it is off. Every writing tool of the
// catalogue carries one of these.
struct Permission {
  constexpr Permission(bool mail_core::agents::AgentAccessPolicy::*flag, std::string_view text)
      : allowed(flag), refusal(text) {}
  bool mail_core::agents::AgentAccessPolicy::*allowed;
  std::string_view refusal;
};
inline constexpr Permission kDraftsPermission{&mail_core::agents::AgentAccessPolicy::allowDrafts,
                                              kDraftsRefused};
inline constexpr Permission kTasksPermission{&mail_core::agents::AgentAccessPolicy::allowTasks,
                                             kTasksRefused};
inline constexpr Permission kLabelsPermission{&mail_core::agents::AgentAccessPolicy::allowLabels,
                                              kLabelsRefused};

// The refusal text of a writing tool whose permission flag is off; nothing for a tool that may run (a reading
// tool, or a name the catalogue does not know, which validation refuses).
std::optional<std::string_view> permission_refusal(std::string_view tool,
                                                   const mail_core::agents::AgentAccessPolicy& policy);

}  // namespace mail_mcp
