/*
 * Works out what one tool call may see of the archive and answers each later access question from
 * that result. The account list, the labels and the policy go into one AccessContext, and the
 * other functions narrow a request against it: an argument to a set of accounts, an id to a
 * message, a to-do to yes or no, a label reference to a label. Nothing here writes to the store,
 * and a context describes only the moment it was built.
 */
#include "mail_mcp/access.hpp"

#include <algorithm>
#include <limits>

#include "base/unicode.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_mcp/catalogue.hpp"
#include "tools.hpp"

namespace mail_mcp {

namespace unicode = base::unicode;
using base::fail;
using mail_core::labels::MailLabel;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;

// A policy without an account list allows every account, while an empty list allows none.
// `limited` records that a list exists, even if it happens to name every account.
Result<AccessContext> access_context(const MailStore& store,
                                     const mail_core::agents::AgentAccessPolicy& policy) {
  auto accounts = store.accounts();
  if (!accounts) return fail(std::move(accounts.error()));
  auto labels = store.labels();
  if (!labels) return fail(std::move(labels.error()));
  AccessContext context;
  context.limited = policy.allowedAccountIds.has_value();
  for (auto& account : *accounts) {
    if (policy.allowedAccountIds && !policy.allowedAccountIds->count(account.id)) continue;
    context.account_ids.insert(account.id);
    context.emails[account.id] = account.email;
    // The move comes last because the id and the address are still read from the account above.
    context.accounts.push_back(std::move(account));
  }
  context.labels = std::move(*labels);
  for (const auto& label : context.labels)
    context.label_names.emplace(label.id, label.name);
  return context;
}

// Nothing is clamped: -5 comes back as -5, so the range is the schema's business. An unsigned
// value past the int64_t maximum, such as 2^63, gives the fallback.
int64_t limit(const Json& arguments, int64_t fallback) {
  auto it = arguments.find("limit");
  if (it == arguments.end()) return fallback;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto v = it->get<uint64_t>();
      return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(v)
                                                                             : fallback;
    }
    return it->get<int64_t>();
  }
  return fallback;
}

Result<std::set<std::string>> account_scope(const Json& arguments, const AccessContext& context) {
  auto id = string(arguments, "account_id");
  if (!id) return context.account_ids;
  if (!context.allows(*id)) return fail(std::string(kAccountRefused));
  return std::set<std::string>{*id};
}

Result<MailMessage> find_message(const MailStore& store, const AccessContext& context, std::string_view id) {
  auto found = mail_core::store::AgentReads(store).agent_message(id);
  if (!found) return fail(std::move(found.error()));
  // An unknown id and a message in a refused account get the same text, so the answer does not
  // reveal which it was.
  if (!*found || !context.allows((*found)->accountId)) return fail(std::string(kMessageRefused));
  return std::move(**found);
}

// A to-do without an account is visible only under an unlimited policy. One with a source message
// also needs that message to exist in an allowed account. `found` remembers answers by message id
// across calls.
bool task_visible(const MailStore& store, const AccessContext& context,
                  const mail_core::tasks::TaskItem& task, std::map<std::string, bool>* found) {
  if (task.accountId ? !context.allows(*task.accountId) : context.limited) return false;
  if (!task.sourceMessageId) return true;
  // The message lookup's answer without its message: listing a thousand to-dos must not read and decode
  // a thousand messages with their bodies only to learn whether they exist.
  auto lookup = [&] {
    auto accounts = mail_core::store::AgentReads(store).agent_message_accounts({*task.sourceMessageId});
    return accounts && !accounts->empty() && context.allows(accounts->begin()->second);
  };
  if (found) {
    auto [it, fresh] = found->try_emplace(*task.sourceMessageId, false);
    if (fresh) it->second = lookup();
    return it->second;
  }
  return lookup();
}

// One query for all sources, in the map form that task_visible takes as `found`. A failed query
// gives an empty map, which leaves task_visible to look up each id itself.
std::map<std::string, bool> source_visibility(const MailStore& store, const AccessContext& context,
                                              const std::vector<mail_core::tasks::TaskItem>& tasks) {
  std::vector<std::string> ids;
  for (const auto& task : tasks)
    if (task.sourceMessageId) ids.push_back(*task.sourceMessageId);
  // unique drops only neighbouring duplicates, hence the sort: m2, m1, m2 becomes m1, m2.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::map<std::string, bool> found;
  auto accounts = mail_core::store::AgentReads(store).agent_message_accounts(ids);
  if (!accounts) return found;
  for (const auto& id : ids) {
    auto it = accounts->find(id);
    found.emplace(id, it != accounts->end() && context.allows(it->second));
  }
  return found;
}

// Ids are tried over the whole list before names, so a label named like another's id cannot take
// its place.
Result<MailLabel> label_reference(const AccessContext& context, std::string_view reference) {
  const std::string_view wanted = unicode::trim(reference);
  for (const auto& label : context.labels)
    if (label.id == wanted) return label;
  const std::string lowered = unicode::to_lower(wanted);
  for (const auto& label : context.labels)
    if (unicode::to_lower(label.name) == lowered) return label;
  return fail("Etichetta sconosciuta: «" + std::string(wanted) +
              "». Usa list_labels o crea l'etichetta con create_label");
}

Result<LabelNames> labels_by_message(const MailStore& store, const AccessContext& context,
                                     const std::vector<MailMessage>& messages) {
  auto ids = store.labels_by_message(messages, false);
  if (!ids) return fail(std::move(ids.error()));
  LabelNames names;
  for (const auto& [message_id, label_ids] : *ids) {
    std::vector<std::string> list;
    for (const auto& label_id : label_ids)
      if (auto it = context.label_names.find(label_id); it != context.label_names.end())
        list.push_back(it->second);
    // A message with no known label has no entry, so callers must read a missing key as no labels.
    if (!list.empty()) names.emplace(message_id, std::move(list));
  }
  return names;
}

// No refusal also comes back for a reading tool and for an unknown name, so it does not prove that
// the tool exists.
std::optional<std::string_view> permission_refusal(std::string_view tool,
                                                   const mail_core::agents::AgentAccessPolicy& policy) {
  const ToolEntry* entry = find_tool(tool);
  const Permission* permission = entry ? entry->permission() : nullptr;
  if (!permission || policy.*(permission->allowed)) return std::nullopt;
  return permission->refusal;
}

}  // namespace mail_mcp
