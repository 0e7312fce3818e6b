// One delivery: SMTP submission, then the Sent copy and the \Answered flag over one IMAP session. After the
// SMTP server accepted the message nothing may read as a send failure, or the user would send it twice.
#include "mail_sync/delivery.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/ascii.hpp"
#include "mail_sync/imap/mailbox.hpp"
#include "mail_sync/smtp/gmime_message.hpp"

namespace mail_sync::delivery {

using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mime::gmime::cast;
using mime::gmime::gm;

namespace {

// Goes through the headers by index, compares names without regard to case and takes the first
// match. No value at all means there is no such header; a header whose value is null or blank
// gives an empty string instead.
std::optional<std::string> message_id_header(const smtp::BuiltMessage& message) {
  GMimeHeaderList* headers =
      gm().g_mime_object_get_header_list(cast<GMimeObject>(smtp::gmime_message(message)));
  int count = gm().g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = gm().g_mime_header_list_get_header_at(headers, i);
    const char* name = gm().g_mime_header_get_name(header);
    if (name == nullptr || !base::ascii::iequals(name, "Message-ID")) continue;
    const char* value = gm().g_mime_header_get_value(header);
    std::string text = value == nullptr ? std::string() : std::string(value);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Strips blanks and line breaks from both ends, so " <id>\r\n" becomes "<id>", the form used
    // for the search in the Sent folder.
    while (!text.empty() && blank(text.front()))
      text.erase(text.begin());
    while (!text.empty() && blank(text.back()))
      text.pop_back();
    return text;
  }
  return std::nullopt;
}

// \Answered on the replied message, checked against the archive and the folder's UIDVALIDITY first.
base::Result<void> mark_answered(imap::TlsImapSession& session, const DeliveryContext& context,
                                 const mail_core::models::Account& account) {
  // The pointer is not tested here: the caller enters only when context.replied is set.
  const mail_core::models::MailMessage& replied = *context.replied;
  const auto& in_reply_to = context.mail.inReplyTo;
  // The flag goes only onto a message of the sending account whose Message-ID is the one the mail
  // names as its parent. If either id is absent, nothing is flagged.
  if (replied.accountId != account.id || !in_reply_to || !replied.messageId ||
      *replied.messageId != *in_reply_to)
    return base::fail(std::string(kReplyMismatch));
  auto stored = context.store.message(replied.id);
  if (!stored) return base::fail(std::move(stored.error()));
  if (!*stored) return base::fail(std::string(kOriginalGone));
  const auto& archived = **stored;
  // The caller's copy may be older than the archive's row. A different UID, Message-ID or date
  // means the two no longer describe the same message, and the UID used below could hit another
  // one.
  if (archived.uid != replied.uid || archived.messageId != in_reply_to || archived.date != replied.date)
    return base::fail(std::string(kOriginalChanged));
  auto folders = context.store.folders(account.id);
  if (!folders) return base::fail(std::move(folders.error()));
  auto folder = std::find_if(folders->begin(), folders->end(),
                             [&](const Folder& f) { return f.id == replied.folderId; });
  if (folder == folders->end()) return base::fail(std::string(kOriginalFolderNotFound));
  auto selected = session.select(folder->path, /*read_only=*/false);
  if (!selected) return base::fail(std::move(selected.error()));
  // A UID identifies a message only under the UIDVALIDITY it was read with. After a change the
  // same number may belong to another message, so this test has to come before set_flag.
  if (int64_t{selected->uidValidity} != folder->uidValidity)
    return base::fail("UIDVALIDITY cambiata: sincronizzare la cartella prima di eseguire l'azione");
  auto uid = imap::uid(replied);
  if (!uid) return base::fail(std::move(uid.error()));
  uint32_t uids[] = {*uid};
  if (auto set = session.set_flag(uids, imap::MessageFlag::answered, true); !set)
    return base::fail(std::move(set.error()));
  // The flags are read back rather than assumed, so the archive also picks up a seen or flagged
  // state that another client changed.
  auto flags = session.flags(uids);
  if (!flags) return base::fail(std::move(flags.error()));
  std::map<int64_t, mail_core::store::ServerFlags> table;
  for (const auto& [u, state] : *flags)
    table[u] = {state.seen, state.flagged, state.answered};
  return context.store.update_flags(folder->id, table);
}

}  // namespace

// Returns an error only up to and including the SMTP step. From there on each failure becomes a
// warning and a status in the outcome, and the call still succeeds: a mail sent without its Sent
// copy comes back as an outcome with SentCopy::unconfirmed.
base::Result<DeliveryOutcome> deliver_prepared_with(const smtp::BuiltMessage& message,
                                                    const mail_core::models::Account& account,
                                                    const mail_core::SecretString& password,
                                                    const DeliveryContext& context,
                                                    const DeliveryOptions& options) {
  // Read before anything is sent, because a message without an id must be refused while that is
  // still harmless. The same id later finds an existing copy in Sent.
  auto id = message_id_header(message);
  if (!id) return base::fail(std::string(kNoMessageId));
  // Formatted before the send; this text is what append_sent stores.
  std::string raw = message.format();
  if (auto sent = smtp::send_prepared(account, password, message, options.smtp); !sent)
    return base::fail(std::move(sent.error()));

  DeliveryOutcome outcome;
  outcome.message_id = *id;
  const base::Clock& clock = options.clock != nullptr ? *options.clock : base::system_clock();
  outcome.sent_at = clock.now();

  auto session =
      imap::TlsImapSession::connect(context.account, context.password, options.connect, options.session);
  // Without a session neither the copy nor the flag can be tried, so the outcome is complete here.
  if (!session) {
    outcome.warnings.push_back("Email accettata dal server SMTP; copia in Inviata non confermata: " +
                               session.error().to_string() + ". Non reinviare il messaggio.");
    outcome.sent_copy = SentCopy::unconfirmed;
    outcome.answered = AnsweredUpdate::not_attempted;
    return outcome;
  }

  std::optional<Folder> sent_folder;
  auto listed = session->folders(context.account.id);
  if (!listed) {
    outcome.warnings.push_back("Email inviata; elenco cartelle del server non disponibile: " +
                               listed.error().to_string());
  } else {
    // A failed local save costs a warning and nothing more, since the Sent folder is looked up in
    // the server's list, not in the archive.
    if (auto saved = context.store.upsert_folders(*listed); !saved)
      outcome.warnings.push_back("Email inviata; aggiornamento cartelle locali non riuscito: " +
                                 saved.error().to_string());
    auto found = std::find_if(listed->begin(), listed->end(),
                              [](const Folder& f) { return f.role == FolderRole::sent; });
    if (found != listed->end()) sent_folder = *found;
  }

  // Also reached when the folder listing failed; the outcome then carries two warnings, one for
  // the listing and one for the missing copy.
  if (!sent_folder) {
    outcome.sent_copy = SentCopy::no_folder;
    outcome.warnings.push_back(
        "Email inviata; cartella Inviata non individuata, copia non salvata. Non reinviare il messaggio.");
  } else {
    outcome.sent_folder = sent_folder->path;
    // The lambda turns each early exit of the copy step into one Result, so a single place below
    // maps failures to a warning.
    auto copied = [&]() -> base::Result<SentCopy> {
      // The folders were listed for context.account while the mail went out from account. If the
      // two differ, the copy would land in another account's mailbox.
      if (sent_folder->accountId != account.id) return base::fail(std::string(kSentOfOtherAccount));
      auto present = session->sent_copy_exists(sent_folder->path, *id);
      if (!present) return base::fail(std::move(present.error()));
      // A server that files submitted mail into Sent by itself already holds the copy.
      if (*present) return SentCopy::already_present;
      if (auto appended = session->append_sent(sent_folder->path, raw); !appended)
        return base::fail(std::move(appended.error()));
      return SentCopy::saved;
    }();
    if (copied) {
      outcome.sent_copy = *copied;
    } else {
      outcome.sent_copy = SentCopy::unconfirmed;
      outcome.warnings.push_back("Email inviata; copia in Inviata non confermata: " +
                                 copied.error().to_string() + ". Non reinviare il messaggio.");
    }
  }

  // Tried even when the Sent copy failed, as the two steps do not depend on each other.
  if (context.replied != nullptr) {
    if (auto marked = mark_answered(*session, context, account); marked) {
      outcome.answered = AnsweredUpdate::updated;
    } else {
      outcome.answered = AnsweredUpdate::failed;
      outcome.warnings.push_back("Email inviata; flag Risposto del messaggio originale non aggiornato: " +
                                 marked.error().to_string());
    }
  }
  return outcome;
}

}  // namespace mail_sync::delivery
