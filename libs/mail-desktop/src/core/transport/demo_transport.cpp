/*
 * Answers mail operations out of the local store in place of a server: syncing returns a default
 * report, and the other operations read or change the Store handed in. Sending means filing a copy
 * in the account's sent folder, under a UID and a message id made up here, and then marking the
 * replied message as answered. The object itself keeps just a clock and a running send counter,
 * which together make the message ids. Store errors are passed up unchanged, except that a failure
 * to mark the reply is reported inside the outcome.
 */
#include "corvenzo/transport/demo_transport.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "mail_core/store/store.hpp"

namespace corvenzo::transport {

namespace models = mail_core::models;
namespace delivery = mail_sync::delivery;
using base::Result;

namespace {

std::vector<std::string> ids_of(const std::vector<models::MailMessage>& messages) {
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& m : messages)
    ids.push_back(m.id);
  return ids;
}

// The next free UID of a folder, as a server's UIDNEXT would give it.
Result<int64_t> next_uid(const mail_core::store::MailStore& store, const models::Folder& folder) {
  // Takes the highest UID in the folder plus one, so an empty folder starts at 1 and UIDs 3, 7 and
  // 5 give 8. The limit is raised to the maximum so that no page size can hide the highest UID.
  mail_core::store::MessageQuery query;
  query.folder_id = folder.id;
  query.limit = UINT64_MAX;
  auto messages = store.messages(query);
  if (!messages) return base::fail(std::move(messages.error()));
  int64_t uid = 0;
  for (const auto& m : *messages)
    uid = std::max(uid, m.uid);
  return uid + 1;
}

}  // namespace

DemoTransport::DemoTransport(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

Result<SyncReport> DemoTransport::sync_all(const Store&) {
  return SyncReport{};
}

Result<models::MailMessage> DemoTransport::fetch_body(const Store& store,
                                                      const models::MailMessage& message) {
  // Two checks are needed: the outer result fails when the lookup itself fails, while the inner
  // optional is empty when the lookup worked but found no such message.
  auto stored = store->message(message.id);
  if (!stored) return base::fail(std::move(stored.error()));
  if (!*stored) return base::fail(std::string(mail_sync::engine::kNotInArchive));
  return std::move(**stored);
}

Result<void> DemoTransport::set_flag(const Store& store, const std::vector<models::MailMessage>& messages,
                                     MessageFlag flag, bool value) {
  // The answered flag has no column in this switch, so a request for it succeeds without a write;
  // send() sets that flag itself through update_flags.
  if (flag == MessageFlag::answered || messages.empty()) return {};
  const auto column = flag == MessageFlag::seen ? mail_core::store::FlagColumn::isSeen
                                                : mail_core::store::FlagColumn::isFlagged;
  return store->set_flag(column, value, ids_of(messages));
}

Result<delivery::DeliveryOutcome> DemoTransport::send(const Store& store,
                                                      const mail_sync::smtp::OutgoingMail& mail,
                                                      const std::optional<models::MailMessage>& replied) {
  auto account = store->account(mail.accountId);
  if (!account) return base::fail(std::move(account.error()));
  if (!*account) return base::fail(std::string(kDemoNoAccount));
  // Read once, so that the outcome, the message id and the stored copy all carry the same instant.
  const base::UtcInstant now = clock_->now();
  auto sent = store->folder(mail.accountId, models::FolderRole::sent);
  if (!sent) return base::fail(std::move(sent.error()));

  delivery::DeliveryOutcome outcome;
  outcome.sent_at = now;
  const std::string& from = (*account)->email;
  // The counter keeps two sends within one second apart: the first send at second 1700000000
  // starts with "<demo-1700000000.1@", the next with "<demo-1700000000.2@". If the address has no
  // at sign, find() gives npos, adding 1 wraps to 0, and the whole address is used.
  outcome.message_id = "<demo-" + std::to_string(now.seconds) + "." + std::to_string(++sent_count_) + "@" +
                       from.substr(from.find('@') + 1) + ">";
  // Stays in place when the account has no sent folder; the send still succeeds, just without a
  // copy.
  outcome.sent_copy = mail_sync::delivery::SentCopy::no_folder;
  if (*sent) {
    const models::Folder& folder = **sent;
    auto uid = next_uid(*store, folder);
    if (!uid) return base::fail(std::move(uid.error()));
    models::NewMessage n;
    n.accountId = folder.accountId;
    n.folderId = folder.id;
    n.folderRole = folder.role;
    n.uid = *uid;
    n.messageId = outcome.message_id;
    n.inReplyTo = mail.inReplyTo;
    n.references = mail.references;
    n.subject = mail.subject;
    n.from = models::MailAddress::create((*account)->senderName, (*account)->email);
    n.to = mail.to;
    n.cc = mail.cc;
    n.date = now;
    n.isSeen = true;
    n.hasAttachments = !mail.attachments.empty();
    auto copy = models::MailMessage::create(std::move(n));
    // The message goes in before its body, because update_body addresses it by the id that
    // create() gave the copy.
    if (auto saved = store->save_messages({copy}); !saved) return base::fail(std::move(saved.error()));
    std::vector<models::AttachmentInfo> attachments;
    for (size_t i = 0; i < mail.attachments.size(); ++i) {
      const auto& a = mail.attachments[i];
      // Part numbers start at "2", so two attachments become "2" and "3" and "1" is left free.
      // Only the name, type and size are recorded here, not the bytes.
      attachments.push_back(
          {std::to_string(i + 2), a.filename, a.mimeType, static_cast<int64_t>(a.bytes.size())});
    }
    if (auto body = store->update_body(copy.id, mail.body, mail.html, attachments); !body)
      return base::fail(std::move(body.error()));
    outcome.sent_folder = folder.name;
    outcome.sent_copy = mail_sync::delivery::SentCopy::saved;
  }
  // From here on a failure no longer fails the send, since the copy may already be filed; it ends
  // up in outcome.answered instead. A replied message that has left the store counts as
  // not_attempted.
  if (replied) {
    // The flags as they stand now, not as the copy handed in remembers them.
    auto current = store->message(replied->id);
    Result<void> marked = current ? Result<void>{} : base::fail(std::move(current.error()));
    if (marked && *current) {
      const models::MailMessage& m = **current;
      marked = store->update_flags(m.folderId, {{m.uid, {m.isSeen, m.isFlagged, true}}});
    }
    outcome.answered = !marked               ? delivery::AnsweredUpdate::failed
                       : current && *current ? delivery::AnsweredUpdate::updated
                                             : delivery::AnsweredUpdate::not_attempted;
  }
  return outcome;
}

Result<void> DemoTransport::remove_account(const Store& store, const models::Account& account) {
  return store->delete_account(account.id);
}

Result<void> DemoTransport::move_messages(const Store& store,
                                          const std::vector<models::MailMessage>& messages,
                                          models::FolderRole destination) {
  for (const auto& message : messages) {
    // Looked up for each message, since the messages may belong to different accounts. The first
    // error ends the loop, and the moves made before it stay.
    auto folder = store->folder(message.accountId, destination);
    if (!folder) return base::fail(std::move(folder.error()));
    // An account without the destination folder has the message deleted from the store instead.
    auto moved = *folder ? store->move_to_folder(message.id, **folder) : store->delete_messages({message.id});
    if (!moved) return base::fail(std::move(moved.error()));
  }
  return {};
}

Result<void> DemoTransport::delete_messages(const Store& store,
                                            const std::vector<models::MailMessage>& messages) {
  return store->delete_messages(ids_of(messages));
}

}  // namespace corvenzo::transport
