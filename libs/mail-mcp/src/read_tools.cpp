/*
 * Answers the read-only mail tools: each handler takes the arguments and access context from a
 * Call, asks the store for rows and returns one text, which is JSON except for the writing style.
 * Handlers that accept an account argument narrow it through account_scope, while others pass the
 * allowed accounts of the context straight to the query. The first step that fails ends the
 * handler, and its error becomes the result. Nothing is kept between calls, and the store is
 * reached through a const reference.
 */
#include "mail_mcp/read_tools.hpp"

#include <algorithm>
#include <cmath>

#include "base/codec.hpp"
#include "base/unicode.hpp"
#include "mail_core/models/style.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/queries.hpp"
#include "mail_mcp/catalogue.hpp"
#include "mail_mcp/results.hpp"
#include "mail_mcp/server.hpp"
#include "tools.hpp"

namespace mail_mcp {

using base::fail;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;
using mail_core::store::MessageQuery;
using mail_core::tasks::TaskStatus;

namespace reading {

namespace {

constexpr int64_t kDaySeconds = 86'400;

// Label names are fetched for the whole batch before rendering, so each summary needs only a map
// lookup by message id.
Result<std::string> summaries(const Call& c, const std::vector<MailMessage>& messages) {
  auto labels = labels_by_message(c.store, c.context, messages);
  if (!labels) return fail(std::move(labels.error()));
  std::vector<Json> out;
  out.reserve(messages.size());
  for (const auto& m : messages)
    out.push_back(summary(m, c.context.emails, *labels));
  return encode(out);
}

// Makes no label lookup, so these entries carry no "labels" key; chars limits the body of each
// entry, not the whole answer.
Result<std::string> excerpts(const Call& c, const std::vector<MailMessage>& messages, size_t chars) {
  std::vector<Json> out;
  out.reserve(messages.size());
  for (const auto& m : messages)
    out.push_back(excerpt(m, c.context.emails, chars));
  return encode(out);
}

// Clamps before the cast, because a negative number would wrap: -1 would turn into the largest
// uint64_t instead of 0.
uint64_t count(int64_t n) {
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

}  // namespace

// Runs one inbox count per account; a single failing count fails the whole answer, so an agent
// does not take a partial list for a full one.
Result<std::string> list_accounts(const Call& c) {
  std::vector<Json> out;
  for (const auto& account : c.context.accounts) {
    auto unread = c.store.unread_count(account.id, FolderRole::inbox);
    if (!unread) return fail(std::move(unread.error()));
    out.push_back(account_entry(account, *unread));
  }
  return encode(out);
}

Result<std::string> list_messages(const Call& c) {
  // The label is resolved before the account is checked, so a wrong label is the error an agent sees first.
  std::optional<std::string> label_id;
  if (auto reference = string(c.arguments, "label")) {
    auto label = label_reference(c.context, *reference);
    if (!label) return fail(std::move(label.error()));
    label_id = label->id;
  }
  std::optional<FolderRole> role;
  // Three cases: a named folder is used as given; a label without a folder leaves the role empty,
  // so the label is looked for across folders; with neither, the inbox is listed.
  if (auto folder = string(c.arguments, "folder")) {
    auto parsed = parse_enum<FolderRole>(*folder);
    if (!parsed) return fail(std::move(parsed.error()));
    role = *parsed;
  } else if (!label_id) {
    role = FolderRole::inbox;
  }
  auto scope = account_scope(c.arguments, c.context);
  if (!scope) return fail(std::move(scope.error()));
  auto unread = c.arguments.find("unread_only");

  MessageQuery query;
  query.filter.label = label_id;
  query.account_ids = std::move(*scope);
  query.folder_role = role;
  // True only for a label without a folder. Naming a folder switches it off, so trash or junk can
  // still be listed when asked for by name.
  query.skip_trash_and_junk = !role;
  // A missing or non-boolean "unread_only" counts as false and is not reported as an error.
  query.unread_only = unread != c.arguments.end() && unread->is_boolean() && unread->get<bool>();
  query.limit = count(limit(c.arguments, 20));
  auto messages = mail_core::store::AgentReads(c.store).agent_messages(query);
  if (!messages) return fail(std::move(messages.error()));
  return summaries(c, *messages);
}

// The account scope is settled first, so a refused account ends the call before any search runs.
Result<std::string> search_messages(const Call& c) {
  auto scope = account_scope(c.arguments, c.context);
  if (!scope) return fail(std::move(scope.error()));
  auto messages = mail_core::store::AgentReads(c.store).agent_search(required(c.arguments, "query"), *scope,
                                                                     count(limit(c.arguments, 20)));
  if (!messages) return fail(std::move(messages.error()));
  return summaries(c, *messages);
}

// find_message applies the access rule to the requested message; a thread is loaded only when
// "include_thread" is the boolean true. Either way the messages end up in one list, so a single
// message passes through the same size check and encoding as a thread.
Result<std::string> read_message(const Call& c) {
  auto message = find_message(c.store, c.context, required(c.arguments, "message_id"));
  if (!message) return fail(std::move(message.error()));
  auto with_thread = c.arguments.find("include_thread");
  std::vector<MailMessage> list;
  bool truncated = false;
  if (with_thread != c.arguments.end() && with_thread->is_boolean() && with_thread->get<bool>()) {
    auto thread = mail_core::store::AgentReads(c.store).agent_thread(*message);
    if (!thread) return fail(std::move(thread.error()));
    list = std::move(thread->messages);
    truncated = thread->truncated;
  } else {
    list.push_back(std::move(*message));
  }
  auto labels = labels_by_message(c.store, c.context, list);
  if (!labels) return fail(std::move(labels.error()));

  // Each message is measured before it enters, so the answer never reaches the encoder's bound; the room
  // left under the bound covers the "thread_truncated" key added afterwards.
  std::vector<Json> out;
  // Starts at 2 for the two brackets, and each message then adds its length plus 1 for a comma.
  // Messages of 100 and 200 bytes give 2 + 101 + 201 = 304, one more than the real 303, so the
  // estimate errs on the high side.
  size_t size = 2;
  for (const auto& m : list) {
    // agent_thread receives the message but not the access context, so the account rule is applied
    // again to each message here. A message skipped this way does not set truncated.
    if (!c.context.allows(m.accountId)) continue;
    Json object = full(m, c.context.emails, *labels);
    auto encoded = encode(object);
    // A message that fails to encode is treated like one that does not fit. The loop stops at the
    // first such message, so later, smaller ones are not tried.
    if (!encoded || size + encoded->size() > kReadMessageBudget) {
      truncated = true;
      break;
    }
    size += encoded->size() + 1;
    out.push_back(std::move(object));
  }
  // With one huge message nothing is kept, and the agent gets a failure instead of an empty array
  // that would look like a valid answer.
  if (out.empty()) return fail(std::string(kMessageOverLimit));
  // The key is set on the first message kept, before sorting, and moves with that object; it need
  // not be in the first array element.
  if (truncated) out.front()["thread_truncated"] = true;
  // Every date text has the same form, so comparing the texts orders by time.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["date"].get_ref<const std::string&>() < b["date"].get_ref<const std::string&>();
  });
  return encode(out);
}

// Uses the same query as messages_to_triage, but with a fixed cap of 30 rows and a different last
// argument, and renders summaries without bodies.
Result<std::string> awaiting_reply(const Call& c) {
  auto messages = mail_core::store::AgentReads(c.store).agent_pending_messages(
      integer(c.arguments, 7), c.context.account_ids, 30, false);
  if (!messages) return fail(std::move(messages.error()));
  return summaries(c, *messages);
}

namespace {

constexpr std::string_view kStyleLimited =
    "Stile non disponibile per questo accesso limitato agli account. L'analisi con ambito account sarà "
    "disponibile in una versione successiva.";
constexpr std::string_view kStyleMissing =
    "Stile non ancora analizzato. Avvia l'analisi in Corvenzo › Stile di scrittura.";
constexpr size_t kStyleSamples = 3;

}  // namespace

// Both notices are returned as ordinary text, not as failures. The limited check comes before the
// store is read, so a limited access never loads the profile.
Result<std::string> get_writing_style(const Call& c) {
  if (c.context.limited) return std::string(kStyleLimited);
  auto stored = c.store.setting("style.profile");
  if (!stored) return fail(std::move(stored.error()));
  // The outer result reports a failed read; an empty inner optional means that no profile is
  // stored.
  if (!*stored) return std::string(kStyleMissing);
  auto parsed = base::json::parse(**stored);
  if (!parsed) return fail(std::move(parsed.error()));
  auto profile = base::codec::from_json<mail_core::style::WritingStyleProfile>(*parsed);
  // A profile written by another version still tells the agent something as it stands.
  if (!profile) return encode(*parsed);
  std::optional<std::string> recipient;
  if (auto given = string(c.arguments, "recipient"))
    recipient = mail_core::models::MailAddress::create(std::nullopt, *given).address;
  std::string answer = profile->prompt_guide(recipient);
  // Adds at most three samples, each after its own "---" line: a profile with five samples
  // contributes the first three, one with none adds nothing.
  for (size_t i = 0; i < profile->samples.size() && i < kStyleSamples; ++i)
    answer += "\n\n---\n" + profile->samples[i];
  return answer;
}

Result<std::string> list_tasks(const Call& c) {
  std::optional<TaskStatus> wanted;
  if (auto status = string(c.arguments, "status")) {
    auto parsed = parse_enum<TaskStatus>(*status);
    if (!parsed) return fail(std::move(parsed.error()));
    wanted = *parsed;
  }
  // Comparing an empty optional with a value gives false, so the flag is true only when the agent
  // asked for done tasks.
  auto tasks = c.store.tasks(wanted == TaskStatus::done);
  if (!tasks) return fail(std::move(tasks.error()));
  std::vector<mail_core::tasks::TaskItem> kept;
  // Worked out for the whole batch and then shared with each task_visible call. It must run before
  // the loop, which moves kept tasks out of the list.
  std::map<std::string, bool> found = source_visibility(c.store, c.context, *tasks);
  for (auto& task : *tasks) {
    // Without a requested status every task that is not done matches.
    const bool status_matches = wanted ? task.status == *wanted : task.status != TaskStatus::done;
    if (status_matches && task_visible(c.store, c.context, task, &found)) kept.push_back(std::move(task));
  }
  auto priorities = mail_core::store::AgentReads(c.store).agent_priority_context(c.context.account_ids);
  if (!priorities) return fail(std::move(priorities.error()));
  auto ranked = mail_core::tasks::TaskPrioritizer::sorted(kept, *priorities);
  // The limit is applied after ranking, so the cut keeps the head of the ranking and not whichever
  // tasks the store returned first.
  const size_t wanted_rows = count(limit(c.arguments, 30));
  std::vector<Json> out;
  for (size_t i = 0; i < ranked.size() && i < wanted_rows; ++i) {
    const auto& [task, assessment] = ranked[i];
    Json object = task_json(task);
    object["score"] = assessment.score;
    object["tier"] = mail_core::tasks::tier_label(assessment.tier);
    Json reasons = Json::array();
    for (const auto& reason : assessment.reasons)
      reasons.push_back(reason);
    object["reasons"] = std::move(reasons);
    out.push_back(std::move(object));
  }
  return encode(out);
}

// Takes its row limit from the arguments, 15 by default, and returns excerpts, so the agent sees
// the start of each body and not just the summary fields.
Result<std::string> messages_to_triage(const Call& c) {
  auto messages = mail_core::store::AgentReads(c.store).agent_pending_messages(
      integer(c.arguments, 7), c.context.account_ids, count(limit(c.arguments, 15)), true);
  if (!messages) return fail(std::move(messages.error()));
  return excerpts(c, *messages, kTriageExcerptChars);
}

Result<std::string> list_labels(const Call& c) {
  // The count of each label's filter, for all labels in one query: one count per label walks every
  // allowed message once per label (tens of seconds on a large archive with many labels).
  auto counts = mail_core::store::AgentReads(c.store).label_message_counts(c.context.account_ids);
  if (!counts) return fail(std::move(counts.error()));
  std::vector<Json> out;
  // Walks the labels of the context, not the counts, so a label without messages is still listed,
  // with 0.
  for (const auto& label : c.context.labels) {
    auto it = counts->find(label.id);
    out.push_back(label_entry(label, it == counts->end() ? 0 : it->second));
  }
  return encode(out);
}

Result<std::string> messages_to_label(const Call& c) {
  // "days" is at most 90 by its schema, so the product cannot overflow.
  const int64_t days = std::max<int64_t>(0, integer(c.arguments, 14));
  // With the default of 14 days this goes back 14 * 86,400 = 1,209,600 seconds from the current
  // time.
  const base::UtcInstant since = c.clock.now().plus_seconds(-days * kDaySeconds);
  auto scope = account_scope(c.arguments, c.context);
  if (!scope) return fail(std::move(scope.error()));
  auto messages = c.store.unlabelled_messages(*scope, since, count(limit(c.arguments, 20)));
  if (!messages) return fail(std::move(messages.error()));
  return excerpts(c, *messages, kLabelExcerptChars);
}

}  // namespace reading

}  // namespace mail_mcp
