/*
 * Fills a mail store with fixed records in its constructor, then helps tests set the access policy
 * and compare answers with stored texts. Accounts go in first, then messages, labels and tasks,
 * because labels and tasks look up their messages in a list that the message step fills. Messages
 * and due tasks also record how their date is printed, and `normalised` later swaps those texts
 * for fixed names, so the expected output does not depend on the present chosen. The store shares
 * a settable clock with the archive, which is moved back briefly while a task is saved.
 */
#pragma once
// A small fixed archive for the read tools' tests: three accounts with inbox, sent, archive and trash; a
// conversation, labelled mail in several folders, mail of the user's own address, an automatic sender and an
// old message; four to-dos and three labels. Dates are relative to the given present, since the tools count
// days back from it.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mail_core/labels.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/style.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/results.hpp"
#include "test_support/result.hpp"

namespace mcp_test {

using namespace mail_core::models;
using base::Result;
using base::UtcInstant;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;
using mail_core::labels::LabelSource;
using mail_core::labels::MailLabel;
using mail_core::store::MailStore;
using mail_core::tasks::TaskItem;
using mail_core::tasks::TaskPriority;
using mail_core::tasks::TaskStatus;

using test_support::ok;

// In seconds, as are the offsets below: -kDay + 3600 is 23 hours ago.
constexpr int64_t kDay = 86'400;

class SmallArchive {
 public:
  UtcInstant now;
  // Filled in insertion order, which is also the order of replacement. Each text must belong to
  // one record, or a replaced date would carry another record's name.
  std::vector<std::pair<std::string, std::string>> dates;  // (date text, its name in the goldens)

  // `clock_` is declared before `store_` because the store is opened with it; swapping the two
  // members would pass an unbuilt pointer.
  SmallArchive(const std::string& path, UtcInstant present)
      : now(present),
        clock_(std::make_shared<base::FixedClock>(present)),
        store_(ok(MailStore::open(path, clock_))) {
    account("a1", "Lavoro", "anna@studio.it", MailProvider::custom, 0);
    account("a2", "Personale", "anna@gmail.com", MailProvider::gmail, 1);
    account("a3", "Vecchio", "anna@libero.it", MailProvider::libero, 2);

    // m1 and m3 share thread t1 across inbox and sent, forming the one conversation; the other
    // messages each have their own thread.
    message("m1", "a1", FolderRole::inbox, -2 * kDay, "Marco Rossi", "marco@cliente.it", "Preventivo ufficio",
            "Ciao Anna,\nti mando il preventivo per l'ufficio.\n\nMarco", "t1", false);
    message("m3", "a1", FolderRole::sent, -kDay, "Anna", "anna@studio.it", "Re: Preventivo ufficio",
            "Grazie Marco, lo guardo domani.", "t1", true, "marco@cliente.it");
    message("m4", "a1", FolderRole::inbox, -3 * kDay, std::nullopt, "newsletter@shop.it",
            "Offerte della settimana", "Sconti su tutto.", "t4", true);
    // In the trash, yet it carries label L1 and shares the word "Preventivo" with m1, so a result
    // that includes trash differs from one that does not.
    message("m5", "a1", FolderRole::trash, -4 * kDay, std::nullopt, "vecchio@cliente.it",
            "Preventivo scartato", "Non serve piu.", "t5", true);
    message("m6", "a1", FolderRole::archive, -20 * kDay, "Giulia Bianchi", "giulia@fornitore.it",
            "Fattura marzo", "In allegato la fattura.", "t6", true);
    // No body: it is saved as not fetched, with an empty snippet.
    message("m7", "a2", FolderRole::inbox, -kDay + 3600, std::nullopt, "luca@amici.it", "Cena sabato",
            std::nullopt, "t7", false);
    // The body ends in a quoted earlier message, so text with and without the quotation differs.
    message("m8", "a2", FolderRole::inbox, -5 * kDay, "Sara", "sara@amici.it", "Foto delle vacanze",
            "Ecco le foto del viaggio.\n\nIl 3 giugno Anna ha scritto:\n> Le mandi?", "t8", true);
    message("m9", "a3", FolderRole::inbox, -40 * kDay, "Banca", "avvisi@banca.it", "Estratto conto",
            "Il tuo estratto conto.", "t9", true);

    // L1 spans all four folders of a1, while L3 is attached to nothing and gives the empty case.
    label("L1", "Lavoro", "#4C6FFF", "Clienti e fornitori", 0, {"m1", "m3", "m5", "m6"});
    label("L2", "Promo", "#F2994A", "", 1, {"m4"});
    label("L3", "Viaggi", "#34A181", "Vacanze e prenotazioni", 2, {});

    // The last argument is the due time in seconds from the present, and 0 means no due date, so
    // only k1 has one.
    task("k1", "Inviare il preventivo firmato", TaskStatus::todo, TaskPriority::high, "a1", "m1", kDay);
    task("k2", "Rinnovare il passaporto", TaskStatus::todo, TaskPriority::normal, std::nullopt, std::nullopt,
         0);
    task("k3", "Prenotare la cena", TaskStatus::done, TaskPriority::low, "a2", "m7", 0);
    task("k4", "Archiviare le fatture", TaskStatus::doing, TaskPriority::normal, "a1", std::nullopt, 0);

    mail_core::style::WritingStyleProfile style;
    style.analyzedCount = 40;
    style.analyzedAt = now;
    style.language = "it";
    style.medianWords = 84;
    style.averageSentenceWords = 14.5;
    style.exclamationRate = 0.1;
    style.topGreetings = {{"Ciao {nome},", 12}};
    style.topClosings = {{"Un saluto", 9}};
    style.signOffName = "Anna";
    style.overallRegister = mail_core::style::Register::tu;
    style.commonPhrases = {{"fammi sapere", 5}};
    // This contact is addressed as lei while the overall register is tu, so a contact's own style
    // can be told from the general one.
    style.contacts = {{"marco@cliente.it", "Marco Rossi", 7, "Buongiorno Marco,", std::nullopt,
                       mail_core::style::Register::lei, now}};
    style.samples = {"Primo esempio.", "Secondo esempio.", "Terzo esempio.", "Quarto esempio.",
                     "Quinto esempio."};
    ok(store_.set_codable_setting("style.profile", style));
  }

  MailStore& store() { return store_; }

  // Access is always on; only the account list varies. No list and an empty list are different
  // values and are passed on as such.
  void set_policy(const std::optional<std::set<std::string>>& accounts) {
    AgentAccessPolicy policy;
    policy.mode = AccessMode::always;
    policy.allowedAccountIds = accounts;
    ok(store_.set_codable_setting("agent.policy", policy));
  }

  // The answer with every date text of the archive replaced by its record's name.
  std::string normalised(std::string text) const {
    // Each search restarts from the beginning until the date is gone. This ends only because a
    // date text is never empty and does not occur in its own replacement name.
    for (const auto& [date, name] : dates)
      for (size_t at; (at = text.find(date)) != std::string::npos;)
        text.replace(at, date.size(), name);
    return text;
  }

 private:
  void account(const std::string& id, const std::string& name, const std::string& email,
               MailProvider provider, int64_t order) {
    Account a;
    a.id = id;
    a.displayName = name;
    a.email = email;
    a.senderName = "Anna";
    a.provider = provider;
    a.colorHex = "#336699";
    a.sortOrder = order;
    ok(store_.save_account(a));
    // Folder ids are the account id and the path, as in "a1|INBOX"; `message` builds the same id
    // again, so the two must stay in step.
    std::vector<Folder> folders;
    for (auto [path, role] :
         {std::pair{"INBOX", FolderRole::inbox}, std::pair{"Sent", FolderRole::sent},
          std::pair{"Archive", FolderRole::archive}, std::pair{"Trash", FolderRole::trash}}) {
      Folder f;
      f.id = id + "|" + path;
      f.accountId = id;
      f.path = path;
      f.name = path;
      f.role = role;
      folders.push_back(f);
    }
    ok(store_.upsert_folders(folders));
  }

  void message(const std::string& id, const std::string& account, FolderRole role, int64_t offset,
               std::optional<std::string> from_name, const std::string& from, const std::string& subject,
               std::optional<std::string> body, const std::string& thread, bool seen,
               const std::string& to = "") {
    // These paths must match the folders created in `account`. A role outside the four makes `at`
    // throw instead of storing a message in a folder that does not exist.
    static const std::map<FolderRole, std::string> paths{{FolderRole::inbox, "INBOX"},
                                                         {FolderRole::sent, "Sent"},
                                                         {FolderRole::archive, "Archive"},
                                                         {FolderRole::trash, "Trash"}};
    MailMessage m;
    m.id = id;
    m.accountId = account;
    m.folderId = account + "|" + paths.at(role);
    m.folderRole = role;
    // One date is recorded per message and tasks come later, so the uids run from 1 to 8 across
    // all accounts together.
    m.uid = static_cast<int64_t>(dates.size()) + 1;
    m.messageId = "<" + id + "@corvenzo.test>";
    m.threadKey = thread;
    m.subject = subject;
    m.fromName = std::move(from_name);
    m.fromAddress = from;
    m.toList = {MailAddress::create(std::nullopt, to.empty() ? "anna@example.it" : to)};
    m.date = now.plus_seconds(offset);
    m.isSeen = seen;
    // Cuts by bytes, which is harmless for the plain ASCII bodies here; an accented letter at the
    // boundary would be split. This line and the next must read `body` before it is moved away.
    m.snippet = body ? body->substr(0, 40) : "";
    m.bodyFetched = body.has_value();
    m.textBody = std::move(body);
    if (id == "m6") m.attachments = {{"2", "fattura-marzo.pdf", "application/pdf", 1234}};
    m.hasAttachments = !m.attachments.empty();
    ok(store_.save_messages({m}));
    if (m.bodyFetched) ok(store_.update_body(m.id, m.textBody, std::nullopt, m.attachments));
    dates.emplace_back(mail_mcp::date_text(m.date), "DATE(" + id + ")");  // every message has its own date
    // Kept after saving, with all fields set, for `label` and `task` to search.
    messages_.push_back(m);
  }

  void label(const std::string& id, const std::string& name, const std::string& color,
             const std::string& description, int64_t order, const std::vector<std::string>& message_ids) {
    MailLabel l{id, name, color, description, order};
    ok(store_.save_label(l));
    std::vector<MailMessage> tagged;
    // Matches against messages already added, so an id that is unknown or added later is silently
    // left out.
    for (const auto& m : messages_)
      if (std::find(message_ids.begin(), message_ids.end(), m.id) != message_ids.end()) tagged.push_back(m);
    if (!tagged.empty()) ok(store_.set_label(tagged, id, true, LabelSource::user));
  }

  void task(const std::string& id, const std::string& title, TaskStatus status, TaskPriority priority,
            std::optional<std::string> account, std::optional<std::string> source, int64_t due_in) {
    TaskItem t = TaskItem::new_at(title, "Claude", now.plus_seconds(-3 * kDay));
    t.id = id;
    t.status = status;
    t.priority = priority;
    t.accountId = std::move(account);
    // The subject and sender are copied from the source message, so it must have been added before
    // the task. With no match the id is still stored, without those two.
    if (source) {
      for (const auto& m : messages_)
        if (m.id == *source) {
          t.sourceSubject = m.subject;
          t.sourceFrom = m.fromAddress;
        }
      t.sourceMessageId = source;
    }
    if (due_in) t.dueDate = now.plus_seconds(due_in);
    // Whatever the store reads from the clock during the save is one day old, distinct from both
    // the creation time three days back and the present. The clock must be set forward again for
    // later calls.
    clock_->set(now.plus_seconds(-kDay));
    ok(store_.save_task(t));
    clock_->set(now);
    // Due dates are recorded as a day in UTC, so an answer printed in another zone may not match.
    if (t.dueDate)
      dates.emplace_back(mail_mcp::local_date(*t.dueDate, base::LocalZone::utc()), "DAY(" + id + ")");
  }

  // The archive's "now": the present the archive was built around.
  std::shared_ptr<base::FixedClock> clock_;
  MailStore store_;
  std::vector<MailMessage> messages_;
};

}  // namespace mcp_test
