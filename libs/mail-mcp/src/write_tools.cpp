/*
 * Carries out the tool calls that change the mail archive. A handler in `writing` reads its
 * arguments from the Call, resolves the ids they name against what the caller may see, fills in a
 * record and hands it to the store; the answer is a sentence for the user or the first error met.
 * Arguments and references are checked before the first write, so a refused argument leaves
 * nothing stored. The parsers after the handlers turn text into addresses, due dates and task
 * labels, and are shared by them. Handlers count on the arguments having passed validation
 * already.
 */
#include "mail_mcp/write_tools.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/tasks.hpp"
#include "mail_mcp/access.hpp"
#include "mail_mcp/catalogue.hpp"
#include "mail_mcp/results.hpp"
#include "tools.hpp"

namespace mail_mcp {

namespace unicode = base::unicode;
using base::fail;
using base::UtcInstant;
using mail_core::agents::AgentAccessPolicy;
using mail_core::labels::LabelSource;
using mail_core::labels::MailLabel;
using mail_core::models::AgentDraft;
using mail_core::models::DraftStatus;
using mail_core::models::MailAddress;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskLabel;
using mail_core::tasks::TaskPriority;
using mail_core::tasks::TaskStatus;

namespace {

// Matches U+0000 to U+001F, DEL and U+0080 to U+009F. It has to be given decoded characters:
// tested byte by byte, UTF-8 continuation bytes such as 0x9F would match inside ordinary letters.
bool is_control(char32_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

// Exactly one "@" with text on both sides, and nothing a mail header could not carry unquoted.
bool plausible_address(std::string_view address) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  // There is no step in the loop header because decode_next moves `pos` past the character it
  // reads.
  for (size_t pos = 0; pos < address.size();) {
    const char32_t c = unicode::decode_next(address, pos);
    if (unicode::is_white_space(c) || is_control(c)) return false;
  }
  return true;
}

// Strips spaces and double quotes in any mixture from both ends, so `"Anna Rossi" ` becomes `Anna
// Rossi`. Quotes inside the name stay.
std::string_view trim_name(std::string_view text) {
  const auto edge = [](char c) { return c == ' ' || c == '"'; };
  while (!text.empty() && edge(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && edge(text.back()))
    text.remove_suffix(1);
  return text;
}

// Reads one entry, either `Name <address>` or a bare address, and gives nullopt when it is blank
// or holds no "@" where the address should be. It does not judge the address further; recipients
// runs plausible_address on the result.
std::optional<MailAddress> one_address(std::string_view piece) {
  piece = unicode::trim(piece);
  if (piece.empty()) return std::nullopt;
  // The last pair of brackets counts, so a "<" earlier in the display name stays part of the name.
  const size_t open = piece.rfind('<'), close = piece.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    const std::string_view address = unicode::trim(piece.substr(open + 1, close - open - 1));
    if (address.find('@') == std::string_view::npos) return std::nullopt;
    return MailAddress::create(std::string(trim_name(piece.substr(0, open))), std::string(address));
  }
  if (piece.find('@') == std::string_view::npos) return std::nullopt;
  return MailAddress::create(std::nullopt, std::string(piece));
}

constexpr std::array<std::pair<TaskLabel, std::string_view>, 10> kTaskLabelNames{{
    {TaskLabel::Cliente, "cliente"},
    {TaskLabel::Preventivo, "preventivo"},
    {TaskLabel::Pagamento, "pagamento"},
    {TaskLabel::Assistenza, "assistenza"},
    {TaskLabel::Ordine, "ordine"},
    {TaskLabel::Fornitore, "fornitore"},
    {TaskLabel::Amministrazione, "amministrazione"},
    {TaskLabel::Appuntamento, "appuntamento"},
    {TaskLabel::Interno, "interno"},
    {TaskLabel::Personale, "personale"},
}};

// A label that `loose` recognises is stored under its one spelling from the table. Other text is
// kept as a label of its own, trimmed and in lower case, so an unknown label is not an error.
std::string task_label_text(std::string_view entry) {
  if (auto known = mail_core::tasks::loose(entry))
    for (const auto& [label, name] : kTaskLabelNames)
      if (label == *known) return std::string(name);
  return unicode::to_lower(unicode::trim(entry));
}

// Carries the error of a Result of one type over to the Result<std::string> a handler returns. The
// error is moved out, so the caller should return at once and not read `r` again.
template <class T>
Result<std::string> refused(Result<T>& r) {
  return fail(std::move(r.error()));
}

}  // namespace

namespace writing {

// ---- create_draft
// -------------------------------------------------------------------------------------------

Result<std::string> create_draft(const Call& c) {
  const std::string& account_id = required(c.arguments, "account_id");
  // The account is checked before the recipients and the message, so an account outside the policy
  // gets this refusal whatever the rest of the call says.
  if (!c.context.allows(account_id)) return fail(std::string(kAccountRefused));
  const std::string& to = required(c.arguments, "to");
  // Only the verdict is used. The parsed addresses are dropped and the draft keeps the text as the
  // caller wrote it.
  if (auto r = recipients(to, false); !r) return refused(r);
  const std::string cc = string(c.arguments, "cc").value_or("");
  if (c.arguments.contains("cc"))
    if (auto r = recipients(cc, true); !r) return refused(r);

  std::optional<std::string> in_reply_to;
  if (auto reply_to = string(c.arguments, "in_reply_to_message_id")) {
    auto message = find_message(c.store, c.context, *reply_to);
    if (!message) return refused(message);
    // Seeing the message is not enough: a reply has to be drafted in the account that holds it. A
    // caller allowed two accounts could otherwise answer a message of one from the other.
    if (message->accountId != account_id) return fail(std::string(kReplyAccount));
    // Keeps the message's `messageId`, a different field from the `id` that mark_triaged collects.
    in_reply_to = message->messageId;
  }

  AgentDraft draft;
  draft.id = mail_core::models::new_id();
  draft.accountId = account_id;
  draft.to = to;
  draft.cc = cc;
  draft.subject = required(c.arguments, "subject");
  draft.body = required(c.arguments, "body");
  draft.inReplyToMessageId = std::move(in_reply_to);
  draft.agentName = std::string(c.client_name);
  draft.createdAt = c.clock.now();
  // Nothing here sends mail; the draft is stored as pending and the answer tells the user that the
  // decision is theirs.
  draft.status = DraftStatus::pending;
  draft.bodyFormat = std::nullopt;
  if (auto saved = c.store.save_agent_draft(draft); !saved) return fail(std::move(saved.error()));
  return fmt::format("Bozza salvata in Corvenzo ({}). L'utente la rivede e decide se inviarla.", draft.id);
}

// ---- create_task / update_task
// ------------------------------------------------------------------------------

Result<std::string> create_task(const Call& c) {
  const UtcInstant now = c.clock.now();
  TaskItem task = TaskItem::new_at(std::string(unicode::trim(required(c.arguments, "title"))),
                                   std::string(c.client_name), now);
  // With a source message the task is tied to it, after find_message has confirmed that the caller
  // may use it. A caller whose access is limited must name one; without a limit the task may stand
  // alone.
  if (auto source = string(c.arguments, "message_id")) {
    auto message = find_message(c.store, c.context, *source);
    if (!message) return refused(message);
    task = TaskItem::with_source(std::move(task), *message);
  } else if (c.context.limited) {
    return fail(std::string(kTaskNeedsSource));
  }
  task.notes = string(c.arguments, "notes").value_or("");
  task.labels = labels(c.arguments);
  if (auto priority = string(c.arguments, "priority")) {
    auto parsed = parse_enum<TaskPriority>(*priority);
    if (!parsed) return refused(parsed);
    task.priority = *parsed;
  }
  if (auto due = string(c.arguments, "due_date")) {
    auto parsed = due_date(*due);
    if (!parsed) return refused(parsed);
    task.dueDate = *parsed;
  }
  // Only a JSON integer is taken. A missing key, 1.5 or "30" leaves the estimate as new_at set it.
  if (auto minutes = c.arguments.find("estimated_minutes");
      minutes != c.arguments.end() && minutes->is_number_integer())
    task.estimatedMinutes = minutes->get<int64_t>();

  auto open = c.store.tasks(false);
  if (!open) return refused(open);
  const std::string title = unicode::to_lower(task.title);
  // Visibility of the source messages is worked out for the whole list here and handed to
  // task_visible through `found`.
  std::map<std::string, bool> found = source_visibility(c.store, c.context, *open);
  for (const auto& existing : *open) {
    // A finished task does not block a new one. A task the caller may not see is passed over as
    // well, since reporting it as a duplicate would reveal that it exists.
    if (existing.status == TaskStatus::done || !task_visible(c.store, c.context, existing, &found)) continue;
    // The new task must have a source before the two are compared: two empty sources are equal, so
    // without this test any two tasks with no message would count as duplicates.
    const bool same_source = task.sourceMessageId && existing.sourceMessageId == task.sourceMessageId;
    if (same_source || unicode::to_lower(existing.title) == title) return std::string(kDuplicateTask);
  }

  if (auto saved = c.store.save_task(task); !saved) return fail(std::move(saved.error()));
  // The task stays stored when the scan mark or the scoring fails afterwards; the call still reports it.
  if (task.sourceMessageId)
    if (auto marked = c.store.mark_scanned(*task.sourceMessageId, 1); !marked)
      return fail(std::move(marked.error()));
  // The score is worked out for the answer only and is not written back to the task. The context
  // is limited to the accounts the caller may read.
  auto context = mail_core::store::AgentReads(c.store).agent_priority_context(c.context.account_ids);
  if (!context) return refused(context);
  const auto assessment = mail_core::tasks::TaskPrioritizer::assess(task, *context);
  return fmt::format("To-do creato ({}) · {}, punteggio {}.", task.id,
                     mail_core::tasks::tier_label(assessment.tier), assessment.score);
}

// Loads the whole task, overwrites just the fields present in the call and saves it whole, so an
// argument left out keeps its old value. An error in any argument returns before the save, with
// the stored task untouched.
Result<std::string> update_task(const Call& c) {
  auto found = mail_core::store::AgentReads(c.store).task(required(c.arguments, "task_id"));
  if (!found) return refused(found);
  // A task that does not exist and one the caller may not see get the same answer, so the two
  // cases cannot be told apart.
  if (!*found || !task_visible(c.store, c.context, **found)) return fail(std::string(kTaskRefused));
  TaskItem task = std::move(**found);
  if (auto title = string(c.arguments, "title")) task.title = std::string(unicode::trim(*title));
  if (auto notes = string(c.arguments, "notes")) task.notes = *notes;
  if (auto status = string(c.arguments, "status")) {
    auto parsed = parse_enum<TaskStatus>(*status);
    if (!parsed) return refused(parsed);
    task.status = *parsed;
  }
  if (auto priority = string(c.arguments, "priority")) {
    auto parsed = parse_enum<TaskPriority>(*priority);
    if (!parsed) return refused(parsed);
    task.priority = *parsed;
  }
  // Presence of the key decides, not its content: an empty array clears the labels, while leaving
  // the key out keeps them.
  if (c.arguments.contains("labels")) task.labels = labels(c.arguments);
  // An empty string is a valid value here: due_date returns success with no instant, which removes
  // the due date.
  if (auto due = string(c.arguments, "due_date")) {
    auto parsed = due_date(*due);
    if (!parsed) return refused(parsed);
    task.dueDate = *parsed;
  }
  if (auto saved = c.store.save_task(task); !saved) return fail(std::move(saved.error()));
  return fmt::format("To-do aggiornato ({}).", task.id);
}

// ---- create_label / label_messages
// --------------------------------------------------------------------------

Result<std::string> create_label(const Call& c) {
  // Validation has ensured a character that is not white space, so the cleaned name is never empty.
  auto name = MailLabel::clean_name(required(c.arguments, "name"));
  // Names are compared in lower case, so "Fatture" finds "FATTURE". An existing label is answered
  // as a success with its id, and this comes before the limit check, so asking for a known name
  // still works when no more labels fit.
  const std::string lowered = unicode::to_lower(*name);
  for (const auto& label : c.context.labels)
    if (unicode::to_lower(label.name) == lowered)
      return fmt::format("L'etichetta «{}» esiste già ({}).", label.name, label.id);
  if (c.context.labels.size() >= kMaxLabels) return fail(std::string(kTooManyLabels));

  auto color = string(c.arguments, "color");
  MailLabel label = MailLabel::create(*name, color ? *color : MailLabel::next_color(c.context.labels));
  label.description = std::string(unicode::trim(string(c.arguments, "description").value_or("")));
  label.sortOrder = 0;
  if (!c.context.labels.empty()) {
    // Starts from the first label's order and not from 0, so the new label comes last even if all
    // orders are negative: 0, 4, 2 give 5, and -3, -1 give 0.
    int64_t top = c.context.labels.front().sortOrder;
    for (const auto& existing : c.context.labels)
      top = std::max(top, existing.sortOrder);
    label.sortOrder = top + 1;
  }
  if (auto saved = c.store.save_label(label); !saved) return fail(std::move(saved.error()));
  return fmt::format("Etichetta «{}» creata ({}).", label.name, label.id);
}

// Resolves the references under `key` and stops at the first one that fails. A missing key or a
// value that is not an array gives an empty list, which is how label_messages can be called with
// only one of its two lists.
Result<std::vector<MailLabel>> label_list(const Call& c, std::string_view key) {
  std::vector<MailLabel> out;
  auto it = c.arguments.find(key);
  if (it == c.arguments.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    if (!entry.is_string()) continue;
    auto label = label_reference(c.context, entry.get_ref<const std::string&>());
    if (!label) return fail(std::move(label.error()));
    out.push_back(std::move(*label));
  }
  return out;
}

// Every id resolved before anything is written, so one refused id leaves the archive as it was.
Result<std::vector<MailMessage>> resolve_messages(const Call& c) {
  std::vector<MailMessage> out;
  // `at` throws if the key is missing, so both callers depend on validation having required it.
  for (const auto& entry : c.arguments.at("message_ids")) {
    if (!entry.is_string()) continue;
    auto message = find_message(c.store, c.context, entry.get_ref<const std::string&>());
    if (!message) return fail(std::move(message.error()));
    out.push_back(std::move(*message));
  }
  return out;
}

std::string joined_names(const std::vector<MailLabel>& labels) {
  std::string out;
  for (const auto& label : labels) {
    if (!out.empty()) out += ", ";
    out += label.name;
  }
  return out;
}

Result<std::string> label_messages(const Call& c) {
  auto add = label_list(c, "add");
  if (!add) return refused(add);
  auto remove = label_list(c, "remove");
  if (!remove) return refused(remove);
  // Two empty lists are refused before the messages are looked up, as there would be nothing to
  // write.
  if (add->empty() && remove->empty()) return fail(std::string(kNoLabelChange));
  auto messages = resolve_messages(c);
  if (!messages) return refused(messages);
  // One transaction for the whole call, the audit row's completion in it: killed or failing part way, it has
  // labelled nothing and the row reads as started.
  std::vector<std::string> on, off;
  for (const auto& label : *add)
    on.push_back(label.id);
  for (const auto& label : *remove)
    off.push_back(label.id);
  auto written = c.store.change_labels(*messages, on, off, LabelSource::agent, c.clock.now(), c.audit);
  if (!written) return refused(written);
  // Counts the messages resolved from the call, whether or not a label changed on them.
  std::string answer = fmt::format("{} email aggiornate.", messages->size());
  if (!add->empty()) answer += fmt::format(" Aggiunte: {}.", joined_names(*add));
  if (!remove->empty()) answer += fmt::format(" Rimosse: {}.", joined_names(*remove));
  return answer;
}

// ---- mark_triaged
// -------------------------------------------------------------------------------------------

Result<std::string> mark_triaged(const Call& c) {
  auto messages = resolve_messages(c);
  if (!messages) return refused(messages);
  std::vector<std::string> ids;
  for (const auto& message : *messages)
    ids.push_back(message.id);
  // The marks and the audit row's completion in one transaction.
  auto written = c.store.mark_scanned(ids, 0, c.clock.now(), c.audit);
  if (!written) return refused(written);
  return fmt::format("{} email segnate come esaminate.", messages->size());
}

}  // namespace writing

Result<std::vector<MailAddress>> recipients(std::string_view text, bool may_be_empty) {
  std::vector<MailAddress> out;
  if (text.empty() && may_be_empty) return out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find_first_of(",;", start);
    auto address = one_address(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!address || !plausible_address(address->address)) return fail(std::string(kBadRecipient));
    out.push_back(std::move(*address));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Turns YYYY-MM-DD into the instant of 18:00 local time on that day. Empty text succeeds with no
// instant; a length other than 10 is a fault of form, and ten characters that make no real date
// are reported as invalid.
Result<std::optional<UtcInstant>> due_date(std::string_view text, const base::LocalZone& zone) {
  if (text.empty()) return std::optional<UtcInstant>();
  if (text.size() != 10) return fail(std::string(kDueDateForm));
  // Reads `count` decimal digits starting at `from`. The length check above keeps every index
  // within the text.
  const auto digits = [&](size_t from, size_t count, unsigned& value) {
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year = 0, month = 0, day = 0;
  // The order matters: the month is known to be 1 to 12 before days_in_month is asked about it.
  // 2025-02-30 is refused because 30 exceeds 28.
  if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' || !digits(8, 2, day) ||
      month < 1 || month > 12 || day < 1 || day > base::days_in_month(year, month))
    return fail(std::string(kDueDateInvalid));

  // The zone's from_local settles gaps and repeated hours silently; a due time must name one instant, so
  // count the instants whose local time is 18:00 that day.
  const base::CivilTime wanted{year, month, day, 18, 0, 0, 0};
  // Reads the wanted wall time as if it were UTC. The real instant is this value minus the zone's
  // offset, which is not yet known.
  const int64_t as_utc = base::from_civil_utc(wanted).seconds;
  std::vector<int64_t> offsets;
  // Sampling two days to either side picks up the offsets in force before and after a clock change
  // near that date, each kept once.
  for (int64_t probe : {as_utc - 2 * 86'400, as_utc - 86'400, as_utc, as_utc + 86'400, as_utc + 2 * 86'400}) {
    const int64_t offset = zone.offset_at(UtcInstant::from_unix(probe));
    if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) offsets.push_back(offset);
  }
  std::optional<UtcInstant> found;
  int matches = 0;
  for (int64_t offset : offsets) {
    const UtcInstant candidate = UtcInstant::from_unix(as_utc - offset);
    // A candidate counts only if the zone really has that offset at that instant. With offsets
    // 3600 and 7200 collected on a day at +2 hours, 17:00 UTC is dropped because the zone says
    // 7200 there, and 16:00 UTC is kept.
    if (zone.offset_at(candidate) == offset && zone.to_local(candidate) == wanted) {
      if (!found || *found != candidate) ++matches;
      found = candidate;
    }
  }
  // No match means the clocks skip 18:00 that day, two mean it occurs twice; both are refused.
  if (matches != 1) return fail(std::string(kDueDateZone));
  return found;
}

Result<std::optional<UtcInstant>> due_date(std::string_view text) {
  return due_date(text, base::local_zone());
}

// Missing or non-array labels give an empty list, and entries that are not strings are skipped.
// update_task therefore checks for the key first, or every update without labels would erase them.
std::vector<std::string> labels(const Json& arguments) {
  std::vector<std::string> out;
  auto it = arguments.find("labels");
  if (it == arguments.end() || !it->is_array()) return out;
  for (const auto& entry : *it)
    if (entry.is_string()) out.push_back(task_label_text(entry.get_ref<const std::string&>()));
  return out;
}

}  // namespace mail_mcp
