/*
 * Fills an empty store with the whole demo state and stops at the first write that fails. The
 * order follows the references: accounts and folders come before mail, folder counts and the
 * writing-style profile come after both mail batches, and tasks, labels and the agent draft build
 * on the received messages. Tasks and labels name a message by its number in the received list,
 * counted from 1. The clock is read once, and the times set here derive from that instant.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvenzo/demo/demo.hpp"
#include "demo/cast.hpp"
#include "mail_core/labels.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/style.hpp"
#include "mail_core/tasks.hpp"

namespace corvenzo::demo {

namespace {

using mail_core::labels::LabelSource;
using mail_core::labels::MailLabel;
using mail_core::store::MailStore;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskPriority;
using mail_core::tasks::TaskStatus;
using models::FolderRole;

base::UtcInstant minutes_ago(base::UtcInstant now, int64_t minutes) {
  return now.plus_seconds(-60 * minutes);
}

// One line of the task table. due_days counts calendar days from today in the user's zone, so 0 is
// this evening and -2 is already overdue; an empty value means no due date. A row without a source
// stands for a task that came from no message.
struct TaskRow {
  std::string title;
  std::optional<int64_t> due_days;
  std::optional<int64_t> estimate;
  std::vector<std::string> labels;
  std::string created_by;
  std::optional<size_t> source;  // received message, from 1
  TaskPriority priority;
  TaskStatus status;
};

}  // namespace

base::Result<void> seed_demo(const MailStore& store, const base::Clock& clock, const Zone& zone) {
  auto existing = store.accounts();
  if (!existing) return base::fail(existing.error());
  // A store with even one account is left untouched and reported as success, so calling this again
  // adds no duplicates and never mixes demo data into a user's own mail.
  if (!existing->empty()) return {};

  const base::UtcInstant now = clock.now();
  const std::vector<models::Account> accounts = {
      account(std::string(kWorkAccountId), std::string(cast::kStudio) + " · Lavoro",
              std::string(cast::kWorkAddress),
              std::string(cast::kUserFullName) + " – " + std::string(cast::kStudio),
              models::MailProvider::aruba, "#34A181", 0, now),
      account(std::string(kPersonalAccountId), "Gmail · Personale", std::string(cast::kPersonalAddress),
              std::string(cast::kUserFullName), models::MailProvider::gmail, "#4C6FFF", 1, now),
      account(std::string(kFamilyAccountId), "iCloud · Famiglia e amici", std::string(cast::kFamilyAddress),
              std::string(cast::kUserFullName), models::MailProvider::icloud, "#B15CF0", 2, now),
  };

  // Used for both the received and the sent batch, so the numbers in uids and message ids run on
  // from one to the next.
  Seeder seeder(store);
  std::vector<models::Folder> folders;
  static constexpr std::pair<std::string_view, FolderRole> kFolders[] = {
      {"INBOX", FolderRole::inbox},     {"Sent", FolderRole::sent},   {"Drafts", FolderRole::drafts},
      {"Archive", FolderRole::archive}, {"Trash", FolderRole::trash}, {"Junk", FolderRole::junk}};
  for (const auto& a : accounts) {
    if (auto r = store.save_account(a); !r) return base::fail(r.error());
    for (const auto& [path, role] : kFolders) {
      models::Folder folder;
      // Joining the account id and the path keeps ids apart between accounts, which all use the
      // same six paths. Three accounts give 18 folders.
      folder.id = a.id + "|" + std::string(path);
      folder.accountId = a.id;
      folder.path = std::string(path);
      folder.name = std::string(path);
      folder.role = role;
      // Has to come before the push_back below, which moves the folder away.
      seeder.register_folder(folder);
      folders.push_back(std::move(folder));
    }
  }
  if (auto r = store.upsert_folders(folders); !r) return base::fail(r.error());

  const cast::People people = cast::people(accounts);

  auto added = seeder.add_all(cast::received(accounts, people, now));
  if (!added) return base::fail(added.error());
  const std::vector<models::MailMessage> received = std::move(*added);
  if (auto sent = seeder.add_all(cast::sent(accounts[0], people, now)); !sent)
    return base::fail(sent.error());

  // Runs after both batches are saved, so that the counts include all the mail.
  for (const auto& [key, folder] : seeder.folders()) {
    if (auto r = store.recount_folder(folder.id); !r) return base::fail(r.error());
  }

  // Needs the sent batch to be stored with its bodies already.
  auto sent = store.sent_messages_with_body(std::nullopt, 1500);
  if (!sent) return base::fail(sent.error());
  // The profile is stamped with the seeding instant.
  const base::FixedClock analysed_at(now);
  // The analysis may yield no profile; the setting is then not written and seeding goes on. The
  // summary text is a fixed constant put over whatever the analysis left there.
  if (auto profile = mail_core::style::WritingStyleAnalyzer::analyze(*sent, std::nullopt, analysed_at)) {
    profile->aiSummary = std::string(kStyleSummary);
    if (auto r = store.set_codable_setting("style.profile", *profile); !r) return base::fail(r.error());
  }

  // Row positions matter in two places below: row 0 is the one that gets notes, and the audit log
  // quotes the title of row 4, the domain renewal. The source numbers follow the order in
  // cast::received(), so 11 is the craft shop's mail about the logo.
  const std::vector<TaskRow> tasks = {
      {"Inviare preventivo sito e logo a " + std::string(cast::kWinery),
       1,
       30,
       {"preventivo", "cliente"},
       "Corvenzo AI",
       1,
       TaskPriority::high,
       TaskStatus::todo},
      {"Saldare fattura 145/2026 " + std::string(cast::kPrintShop),
       -2,
       10,
       {"pagamento", "fornitore"},
       "claude-code",
       4,
       TaskPriority::normal,
       TaskStatus::todo},
      {"Sistemare il PDF del volantino di " + std::string(cast::kCafeOwner),
       0,
       60,
       {"stampa", "cliente"},
       "Corvenzo AI",
       3,
       TaskPriority::urgent,
       TaskStatus::doing},
      {"Preparare l'offerta grafica per il " + std::string(cast::kTheatre),
       6,
       120,
       {"preventivo", "cliente"},
       "Corvenzo AI",
       2,
       TaskPriority::high,
       TaskStatus::todo},
      {"Rinnovare dominio " + std::string(cast::kStudioDomain),
       25,
       5,
       {"amministrazione"},
       "codex",
       7,
       TaskPriority::normal,
       TaskStatus::todo},
      {"Fissare una call con " + std::string(cast::kCraftOwnerFirst) + " per i ritocchi al logo",
       3,
       30,
       {"cliente", "appuntamento"},
       "Corvenzo AI",
       11,
       TaskPriority::normal,
       TaskStatus::todo},
      {"Attendere consegna ordine " + std::string(cast::kArtShop) + " 4512887",
       4,
       std::nullopt,
       {"ordine", "fornitore"},
       "Corvenzo AI",
       5,
       TaskPriority::normal,
       TaskStatus::waiting},
      {"Aggiornare il portfolio sul sito",
       std::nullopt,
       45,
       {"interno"},
       "Tu",
       std::nullopt,
       TaskPriority::low,
       TaskStatus::todo},
      {"Fare il check-in del volo per Lisbona",
       -1,
       30,
       {"viaggio"},
       "Tu",
       15,
       TaskPriority::normal,
       TaskStatus::done},
  };
  for (size_t i = 0; i < tasks.size(); ++i) {
    const auto& row = tasks[i];
    // Each task is created one millisecond after the one before, which keeps the creation times
    // distinct and in table order.
    auto created = base::UtcInstant::from_unix_millis(now.unix_millis() + static_cast<int64_t>(i));
    TaskItem task = TaskItem::new_at(row.title, row.created_by, created);
    // Turns the number from 1 into an index: source 11 reads received[10]. The fields below are
    // assigned afterwards, so the values of the row win over anything with_source() may have
    // filled in.
    if (row.source) task = TaskItem::with_source(std::move(task), received[*row.source - 1]);
    task.notes = i == 0 ? "Sito di 5-6 pagine con shop dei vini + restyling del logo." : "";
    task.status = row.status;
    task.priority = row.priority;
    task.labels = row.labels;
    // The evening is worked out in the given zone, so a due date of 1 means 18:00 tomorrow on the
    // user's clock and not 24 hours from now.
    task.dueDate = row.due_days ? std::optional(evening(*row.due_days, now, zone)) : std::nullopt;
    task.estimatedMinutes = row.estimate;
    if (row.status == TaskStatus::done) task.completedAt = minutes_ago(now, 1200);
    if (auto r = store.save_task(task); !r) return base::fail(r.error());
    // Only messages that produced a task are marked; the portfolio task has no source and marks
    // nothing.
    if (row.source) {
      if (auto r = store.mark_scanned(received[*row.source - 1].id, 1); !r) return base::fail(r.error());
    }
  }

  struct LabelRow {
    std::string name;
    std::string color;
    std::string description;
  };
  const std::vector<LabelRow> label_rows = {
      {"Clienti", "#4C6FFF", "Richieste, preventivi e revisioni dei clienti"},
      {"Fornitori", "#F2994A",
       "Ordini, solleciti e fatture dei fornitori, @" + std::string(cast::kArtShopDomain) + ", @" +
           std::string(cast::kPrintShopDomain)},
      {"Viaggi", "#34A181", "Voli, alloggi e prenotazioni, @" + std::string(cast::kAirlineDomain)},
      {"Amministrazione", "#B15CF0", "Pagamenti, ricevute, scadenze e rinnovi"},
  };
  // Filled in the order of label_rows, because the assignments below pick a label by its position
  // there.
  std::vector<std::string> label_ids;
  for (size_t i = 0; i < label_rows.size(); ++i) {
    MailLabel label = MailLabel::create(label_rows[i].name, label_rows[i].color);
    label.description = label_rows[i].description;
    label.sortOrder = static_cast<int64_t>(i);
    if (auto r = store.save_label(label); !r) return base::fail(r.error());
    label_ids.push_back(label.id);
  }

  // Mixes two ways of counting: label is an index from 0 into label_ids, while messages holds
  // numbers from 1.
  struct Assignment {
    size_t label;
    std::vector<size_t> messages;
    LabelSource source;
  };
  // The first line puts Clienti on the mails from the winery, café, craft shop and theatre.
  // Message 4 appears under two labels, suppliers and administration, so a message may carry more
  // than one.
  const std::vector<Assignment> assignments = {
      {0, {1, 3, 11, 2}, LabelSource::user},
      {1, {4, 5}, LabelSource::user},
      {2, {15, 17}, LabelSource::agent},
      {3, {7, 4, 18}, LabelSource::local},
  };
  for (const auto& a : assignments) {
    std::vector<models::MailMessage> messages;
    for (size_t n : a.messages)
      messages.push_back(received[n - 1]);
    if (auto r = store.set_label(messages, label_ids[a.label], true, a.source); !r)
      return base::fail(r.error());
  }

  mail_core::agents::AgentAccessPolicy policy;
  policy.mode = mail_core::agents::AccessMode::timed;
  // The timed access ends 45 minutes, or 2700 seconds, after the seeding instant.
  policy.until = now.plus_seconds(45 * 60);
  policy.allowedAccountIds = std::set<std::string>{};
  policy.allowDrafts = policy.allowTasks = policy.allowLabels = true;
  if (auto r = store.set_codable_setting("agent.policy", policy); !r) return base::fail(r.error());

  models::AgentDraft draft;
  draft.id = mail_core::models::new_id();
  draft.accountId = std::string(kWorkAccountId);
  draft.to = people.winery_owner.formatted();
  draft.subject = "Re: Preventivo nuovo sito e logo";
  draft.body = std::string(cast::kDraftBody);
  // Uses the message id of the winery's request, the first received mail, and not its id in the
  // store. The subject above repeats that mail's subject by hand and has to follow it.
  draft.inReplyToMessageId = received[0].messageId;
  draft.agentName = "claude-code";
  draft.createdAt = now;
  // The draft is stored as pending and nothing here sends it.
  draft.status = models::DraftStatus::pending;
  if (auto r = store.save_agent_draft(draft); !r) return base::fail(r.error());

  const std::pair<std::string, std::string> audit[] = {
      {"list_messages", "claude-code: folder=inbox, unread_only=1"},
      {"get_writing_style", "claude-code: recipient=" + people.winery_owner.address},
      {"create_draft", "claude-code: account_id=demo-studio, subject=Re: Preventivo nuovo sito…"},
      {"create_task", "codex: title=" + tasks[4].title},
      {"search_messages", "codex: accesso negato (disattivato)"},
  };
  for (size_t i = 0; i < std::size(audit); ++i) {
    models::AgentAuditEntry entry;
    entry.tool = audit[i].first;
    entry.summary = audit[i].second;
    // Only the last row is recorded as refused: with five rows, i + 1 is below 5 for 0 to 3 and
    // not for 4. A row appended to the table would take over that role, so new ones belong before
    // the last.
    entry.allowed = i + 1 < std::size(audit);
    // Spaces the entries one second apart in table order, from five seconds before the seeding
    // instant to one second before it.
    entry.at = now.plus_seconds(static_cast<int64_t>(i) - 5);
    if (auto r = store.log(entry); !r) return base::fail(r.error());
  }
  return {};
}

// Runs the same seeding with the system clock and the machine's time zone; the longer overload
// lets a caller fix both.
base::Result<void> seed_demo(const MailStore& store) {
  TzZone zone(base::local_zone());
  return seed_demo(store, base::system_clock(), zone);
}

}  // namespace corvenzo::demo
