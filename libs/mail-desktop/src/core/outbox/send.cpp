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

  (void)job.store->delete_outbox(job.id);
  (void)remove_item_folder(job.outbox_dir, job.id);
  if (mail->draft_id) {
    if (auto drafts = job.store->agent_drafts(); drafts) {
      for (auto& d : *drafts) {
        if (d.id != *mail->draft_id) continue;
        d.status = mail_core::models::DraftStatus::sent;
        (void)job.store->save_agent_draft(d);
        break;
      }
    }
  }
  return Sent{std::move(*outcome), job.scheduled};
}

}  // namespace corvenzo::outbox
