#include "corvenzo/outbox/send.hpp"

#include <utility>

namespace corvenzo::outbox {

using base::fail;

base::Result<mail_sync::smtp::OutgoingMail> outgoing_mail(std::string_view account_id, const QueuedMail& mail,
                                                          std::string_view outbox_dir, std::string_view id) {
  mail_sync::smtp::OutgoingMail out;
  out.accountId = std::string(account_id);
  out.to = mail.to;
  out.cc = mail.cc;
  out.bcc = mail.bcc;
  out.subject = mail.subject;
  out.body = mail.body;
  out.html = mail.html_body;
  out.inReplyTo = mail.in_reply_to;
  out.references = mail.references;
  uint64_t used = 0;
  for (const auto& file : mail.attachments) {
    auto bytes = read_copy(outbox_dir, id, file, kMaxAttachmentBytes - used);
    if (!bytes) return fail(std::move(bytes.error()));
    used += bytes->size();
    out.attachments.push_back({file.name, std::string(mime_type(file.name)), std::move(*bytes)});
  }
  return out;
}

base::Result<Sent> send_in_background(const SendJob& job) {
  auto mail = read_mail(job.mail);
  if (!mail) return fail(std::move(mail.error()).context(std::string(kUnreadableMail)));
  auto outgoing = outgoing_mail(job.account_id, *mail, job.outbox_dir, job.id);
  if (!outgoing) return fail(std::move(outgoing.error()));

  std::optional<mail_core::models::MailMessage> replied;
  if (mail->original_id)
    if (auto m = job.store->message(*mail->original_id); m && *m) replied = std::move(**m);

  auto outcome = job.transport->send(job.store, *outgoing, replied);
  if (!outcome) return fail(std::move(outcome.error()));

  // The server has the message: the row must never be offered for sending again. A failed delete is tried
  // once more; when that fails too the row is marked sent, which no claim, start-up recovery or "send now"
  // turns back into a row to send, and init() deletes it at the next start.
  std::optional<base::Error> row_kept;
  if (!job.store->delete_outbox(job.id) && !job.store->delete_outbox(job.id)) {
    using mail_core::outbox::OutboxStatus;
    auto marked = job.store->set_outbox_status(job.id, OutboxStatus::sent, std::nullopt, std::nullopt);
    if (!marked) row_kept = std::move(marked.error()).context("Outbox row " + job.id + " left sending");
  }
  // A folder left behind holds only copies of what was sent; init() removes it at the next start.
  (void)remove_item_folder(job.outbox_dir, job.id);
  if (mail->draft_id) {
    if (auto drafts = job.store->agent_drafts(); drafts) {
      for (auto& d : *drafts) {
        if (d.id != *mail->draft_id) continue;
        d.status = mail_core::models::DraftStatus::sent;
        // The mail has gone; a draft still shown as unsent misleads no one into sending it twice.
        (void)job.store->save_agent_draft(d);
        break;
      }
    }
  }
  return Sent{std::move(*outcome), job.scheduled, std::move(row_kept)};
}

}  // namespace corvenzo::outbox
