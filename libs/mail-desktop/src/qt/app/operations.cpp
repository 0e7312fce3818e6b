// The message and task operations: what the user sees changes at once, the server change runs as a job, and
// the completion's toast and reload bring the window back in step with the archive. Every mode takes this
// path; in demo mode the transport's "server" is the in-memory archive itself.
#include <algorithm>

#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "corvenzo/views/sheets.hpp"

namespace corvenzo::app {

namespace models = mail_core::models;
using base::Result;
using i18n::tr;
using i18n::trf;
using models::MailMessage;

namespace {

// The messages still in the archive, in the order of the ids; the first failing lookup fails them all.
Result<std::vector<MailMessage>> resolve(const mail_core::store::MailStore& store,
                                         const std::vector<std::string>& ids) {
  std::vector<MailMessage> out;
  for (const auto& id : ids) {
    auto message = store.message(id);
    // A lookup has two layers: the outer one fails when the store cannot be read, the inner one is
    // empty when the message is gone. Only the first is an error.
    if (!message) return base::fail(std::move(message.error()));
    // Missing messages are skipped, so the result can be shorter than the ids: a, b, c with b gone
    // gives a, c.
    if (*message) out.push_back(std::move(**message));
  }
  return out;
}

std::string moved_text(const gui::App& cx, FolderRole role, size_t count) {
  // Widened to long long, the type that %lld in the texts below stands for.
  const auto n = static_cast<long long>(count);
  switch (role) {
    case FolderRole::archive:
      return trf(cx, "Archiviati: %lld", {n});
    case FolderRole::trash:
      return trf(cx, "Spostati nel Cestino: %lld", {n});
    case FolderRole::junk:
      return trf(cx, "Spostati in Spam: %lld", {n});
    default:
      return trf(cx, "Spostati: %lld", {n});
  }
}

// One literal, as the catalogue keys it.
// clang-format off
constexpr std::string_view kNothingToCatalogue = i18n::source("Nessuna email da catalogare: assegna qualche etichetta o scrivi una descrizione per aiutare l'AI locale.");
// clang-format on

std::string failure_text(const gui::App& cx, std::string_view source, const base::Error& error) {
  // Only the leading sentence is translated; the error's full text follows it after a colon as it
  // is.
  return tr(cx, source) + ": " + full_error_text(error);
}

}  // namespace

// Drops ids whose move or deletion is still running and repeated ids, keeping the first occurrence
// in order: with b pending, a, b, a, c becomes a, c. The operations below start from this list, so
// a message on its way out is not given a second job and counts are not inflated by repeats.
std::vector<std::string> MailApp::available_message_ids(const std::vector<std::string>& ids) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : ids)
    if (!pending.contains(id) && seen.insert(id).second) out.push_back(id);
  return out;
}

// More lenient than resolve: a failed lookup just leaves that message out, so an empty result can
// mean that nothing could be read. Repeated ids are kept, which is why trash_or_delete filters
// them first.
std::vector<MailMessage> MailApp::messages_for(const std::vector<std::string>& ids) const {
  std::vector<MailMessage> out;
  for (const auto& id : ids) {
    if (pending.contains(id)) continue;
    if (auto message = store->message(id); message && *message) out.push_back(std::move(**message));
  }
  return out;
}

void MailApp::hide_pending_rows(const std::vector<std::string>& ids) {
  // The ids join the pending set before the listing is filtered against it. They stay there until
  // the job's completion erases them, so a reload in between can still tell which rows are on
  // their way out.
  pending.insert(ids.begin(), ids.end());
  mailbox.writable_listing().hide_pending(pending);
  views::mailbox::rows_replaced(mailbox);
}

void MailApp::move_messages(const std::vector<std::string>& requested, FolderRole role, Cx& cx) {
  // Must be computed before hide_pending_rows marks these ids as pending; afterwards the same call
  // would filter them all out.
  const auto ids = available_message_ids(requested);
  if (ids.empty()) return;
  mailbox.forget_selection(ids);
  reader.on_messages_removed(ids, cx.app);
  const size_t count = ids.size();

  hide_pending_rows(ids);
  run_job<void>(
      tr(cx.app, "Spostamento in corso…"),
      [ids, role](const StoreHandle& s, const TransportHandle& t) -> Result<void> {
        // Read again inside the job, which may have waited behind others: by now a message can be
        // gone or in another folder than when the user chose it.
        auto messages = resolve(*s, ids);
        if (!messages) return base::fail(std::move(messages.error()));
        // Moving to the Trash must never reach a message already there: the server's move step would
        // delete it for good, without the confirmation that permanent deletion asks for.
        if (role == FolderRole::trash)
          std::erase_if(*messages, [](const MailMessage& m) { return m.folderRole == FolderRole::trash; });
        // Nothing left to move counts as success, and the server is not contacted.
        if (messages->empty()) return {};
        return t->move_messages(s, *messages, role);
      },
      [ids, count, role](MailApp& m, Result<void> result, Cx& c) {
        // Erased after a failure as well; otherwise available_message_ids would go on refusing
        // these messages and their rows could not come back.
        for (const auto& id : ids)
          m.pending.erase(id);
        if (!result) {
          m.push_toast(failure_text(c.app, "Spostamento non riuscito", result.error()), true, c);
        } else {
          m.push_toast(moved_text(c.app, role, count), false, c);
        }
      },
      cx);
}

// Splits a mixed selection by folder: of three messages with one already in the Trash, two are
// moved at once and the third is put to the user in a confirmation sheet.
void MailApp::trash_or_delete(const std::vector<std::string>& requested, Cx& cx) {
  const auto ids = available_message_ids(requested);
  std::vector<MailMessage> messages;
  // all_of is true for an empty range, so the emptiness check keeps an empty request from counting
  // as found.
  const bool all_listed = !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return mailbox.listing->message(id) != nullptr;
  });
  if (all_listed) {
    for (const auto& id : ids)
      messages.push_back(*mailbox.listing->message(id));
  } else {
    // If even one id is missing from the listing, the whole set is read from the store, so the
    // messages come from one source.
    messages = messages_for(ids);
  }
  // With no message to judge by, the ids go to move_messages, which returns at once if there are
  // none. Otherwise its job looks them up again and can report the failed lookup that messages_for
  // passed over.
  if (messages.empty()) {
    move_messages(ids, FolderRole::trash, cx);
    return;
  }
  // Messages outside the Trash go there; those already in it wait for the confirmation that deletes them
  // for good.
  std::vector<std::string> to_trash, in_trash;
  for (const auto& m : messages)
    (m.folderRole == FolderRole::trash ? in_trash : to_trash).push_back(m.id);
  if (!to_trash.empty()) move_messages(to_trash, FolderRole::trash, cx);
  // These ids are not pending yet: cancelling the sheet leaves nothing to undo, and
  // delete_permanently filters them again once confirmed.
  if (!in_trash.empty()) {
    views::open_sheet(*this,
                      Sheet{Sheet::Confirm{Confirmation{Confirmation::EmptyTrash{std::move(in_trash)}}}},
                      nullptr, cx);
  }
}

void MailApp::set_flag(const std::vector<std::string>& requested, transport::MessageFlag flag, bool value,
                       Cx& cx) {
  const auto ids = available_message_ids(requested);
  if (ids.empty()) return;
  // Shows the new flag before the server has answered. The ids are not made pending, so the rows
  // stay visible and can be changed again. The completion does not turn the flag back on failure;
  // the reload after the job brings the archive's value.
  mailbox.set_cached_flag(ids, flag, value);
  run_job<void>(
      tr(cx.app, "Aggiornamento sul server…"),
      [ids, flag, value](const StoreHandle& s, const TransportHandle& t) -> Result<void> {
        auto messages = resolve(*s, ids);
        if (!messages) return base::fail(std::move(messages.error()));
        return t->set_flag(s, *messages, flag, value);
      },
      [](MailApp& m, Result<void> result, Cx& c) {
        if (!result)
          m.push_toast(failure_text(c.app, "Il server non ha confermato la modifica", result.error()), true,
                       c);
      },
      cx);
}

void MailApp::set_label(const std::vector<MailMessage>& messages, const std::string& label_id, bool add,
                        Cx& cx, std::optional<std::string> label_name) {
  // Cleared before the empty check, so the context menu's target is dropped even when there is
  // nothing to label.
  mailbox.context_target.reset();
  if (messages.empty()) return;
  // Recorded as the user's: "local" marks the classifier's guesses, which clear_local_labels takes away.
  auto changed = store->set_label(messages, label_id, add, mail_core::labels::LabelSource::user);
  if (!changed) {
    push_toast(failure_text(cx.app, "Etichetta non aggiornata", changed.error()), true, cx);
  } else if (messages.size() != 1) {
    // The caller's name wins; without one it is looked up by id in the snapshot, and stays empty
    // if the label is not there. This toast is for several messages; a change to a single one
    // passes without it.
    std::string name = label_name.value_or(std::string());
    if (!label_name)
      for (const auto& l : data_.labels)
        if (l.id == label_id) name = l.name;
    const auto n = static_cast<long long>(messages.size());
    push_toast(add ? trf(cx.app, "«%@» aggiunta a %lld messaggi", {name, n})
                   : trf(cx.app, "«%@» tolta da %lld messaggi", {name, n}),
               false, cx);
  }
  // Runs after a failed change too, so the window goes back to what the store holds.
  reload(cx);
}

void MailApp::catalogue_locally(bool automatic, Cx& cx) {
  // The flag is set here and not in the job, so a second request is refused even while the first
  // is still waiting in the queue.
  if (labels_view.cataloguing || data_.labels.empty()) return;
  labels_view.cataloguing = true;
  // Counted back from the moment of the request, so time spent waiting in the queue does not shift
  // the window.
  const base::UtcInstant cutoff = now().plus_seconds(-kCatalogueWindowSeconds);
  run_job<int64_t>(
      tr(cx.app, "Catalogazione con l'AI locale…"),
      [cutoff](const StoreHandle& s, const TransportHandle&) {
        return s->catalogue_locally(cutoff, kCatalogueLimit);
      },
      [automatic](MailApp& m, Result<int64_t> result, Cx& c) {
        // Cleared on success and failure alike; left set, it would block later runs.
        m.labels_view.cataloguing = false;
        if (!result) {
          m.push_toast(failure_text(c.app, "Catalogazione non riuscita", result.error()), true, c);
        } else if (*result > 0) {
          m.push_toast(trf(c.app, "Email catalogate: %lld", {static_cast<long long>(*result)}), false, c);
        } else if (!automatic) {
          // An automatic run that finds nothing stays silent, while one the user asked for gets an
          // answer. Errors are shown in both cases.
          m.push_toast(tr(c.app, kNothingToCatalogue), false, c);
        }
      },
      cx);
}

void MailApp::clear_local_labels(Cx& cx) {
  if (auto removed = store->clear_local_labels(); !removed) {
    push_toast(removed.error().message(), true, cx);
  } else {
    push_toast(trf(cx.app, "Etichette tolte: %lld", {static_cast<long long>(*removed)}), false, cx);
  }
  reload(cx);
}

// Takes the confirmation by value: closing the sheet destroys the one stored in it, and the ids
// are still needed afterwards.
void MailApp::confirm(Confirmation confirmation, Cx& cx) {
  sheet.reset();
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Confirmation::RemoveAccount>) {
          const models::Account* found = account(c.account_id);
          // The account can have left the snapshot while the sheet was open. This return leaves
          // just the visitor, so the window is still notified below.
          if (!found) return;
          // found points into data_.accounts, which a reload replaces, so the steps below work on
          // a copy.
          const models::Account copy = *found;
          if (selection == Selection{Selection::Account{copy.id}}) select({Selection::Home{}}, cx);
          remove_account(copy, cx);
        } else if constexpr (std::is_same_v<C, Confirmation::EmptyTrash>) {
          delete_permanently(c.message_ids, cx);
        } else if constexpr (std::is_same_v<C, Confirmation::DeleteTask>) {
          if (auto done = store->delete_task(c.task_id); !done) push_toast(done.error().message(), true, cx);
          reload(cx);
        } else if constexpr (std::is_same_v<C, Confirmation::DeleteFilter>) {
          views::mailbox::delete_saved_filter(*this, c.filter_id, cx);
        } else if constexpr (std::is_same_v<C, Confirmation::DeleteLabel>) {
          // Leaves the label's page before the label is deleted, so the selection does not point
          // at an id that no longer exists.
          if (selection == Selection{Selection::Label{c.label_id}}) select(Selection::unified_inbox(), cx);
          if (auto done = store->delete_label(c.label_id); !done)
            push_toast(done.error().message(), true, cx);
          reload(cx);
        }
      },
      confirmation.value);
  cx.notify();
}

// The job holds its own copy of the account, as it may run after the snapshot has changed. Success
// shows no toast; only a failure does.
void MailApp::remove_account(const models::Account& account, Cx& cx) {
  run_job<void>(
      tr(cx.app, "Rimozione casella…"),
      [account](const StoreHandle& s, const TransportHandle& t) { return t->remove_account(s, account); },
      [](MailApp& m, Result<void> result, Cx& c) {
        if (!result) m.push_toast(failure_text(c.app, "Casella non rimossa", result.error()), true, c);
      },
      cx);
}

// Asks nothing itself and, unlike move_messages, does not look at the folder: the given messages
// are deleted wherever they are. The question has to come first, as it does on the way through
// confirm.
void MailApp::delete_permanently(const std::vector<std::string>& requested, Cx& cx) {
  const auto ids = available_message_ids(requested);
  if (ids.empty()) return;
  mailbox.forget_selection(ids);
  reader.on_messages_removed(ids, cx.app);
  hide_pending_rows(ids);
  run_job<void>(
      tr(cx.app, "Eliminazione in corso…"),
      [ids](const StoreHandle& s, const TransportHandle& t) -> Result<void> {
        auto messages = resolve(*s, ids);
        if (!messages) return base::fail(std::move(messages.error()));
        return t->delete_messages(s, *messages);
      },
      [ids](MailApp& m, Result<void> result, Cx& c) {
        for (const auto& id : ids)
          m.pending.erase(id);
        if (!result) m.push_toast(failure_text(c.app, "Eliminazione non riuscita", result.error()), true, c);
      },
      cx);
}

void MailApp::move_task(const std::string& task_id, mail_core::tasks::TaskStatus status, Cx& cx) {
  const auto& tasks = data_.tasks;
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.id == task_id; });
  // An unknown id or an unchanged status ends here, so dropping a task back on its own column
  // neither saves it nor touches its dates.
  if (it == tasks.end() || it->status == status) return;
  // Works on a copy because save_task replaces data_.tasks, the list that the iterator points
  // into.
  auto copy = *it;
  // Read once, so a task just done has the same updatedAt and completedAt. Moving it out of done
  // clears completedAt again.
  const auto stamp = now();
  copy.status = status;
  copy.updatedAt = stamp;
  if (status == mail_core::tasks::TaskStatus::done) {
    copy.completedAt = stamp;
  } else {
    copy.completedAt.reset();
  }
  (void)save_task(std::move(copy), cx);
}

bool MailApp::save_task(mail_core::tasks::TaskItem task, Cx& cx) {
  auto saved = store->save_task(task);
  if (!saved) push_toast(saved.error().message(), true, cx);
  // Reads the tasks back at once instead of waiting for a background reload, so the list is
  // current when this returns. It also runs after a failed save, which puts the stored version
  // back.
  auto reread = store->tasks(true);
  // If reading back fails, the list is left empty until a later read fills it.
  data_.tasks = reread ? std::move(*reread) : std::vector<mail_core::tasks::TaskItem>{};
  ++revision;
  cx.notify();
  // Tells whether the save worked; a failed read back does not change the answer.
  return saved.has_value();
}

}  // namespace corvenzo::app
