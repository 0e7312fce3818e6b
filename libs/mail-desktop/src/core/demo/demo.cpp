/*
 * Turns described demo mails into stored messages and supplies the helpers that build accounts,
 * addresses and local evening times. A Seeder expects an order of calls: folders are registered
 * first, then add_all() finds each mail's folder by account and role, numbers the message, saves
 * the batch and fills in the bodies one by one. The folder table and the counter live in the
 * Seeder, so one instance has to serve all batches if their numbers are to stay distinct.
 */
#include "corvenzo/demo/demo.hpp"

#include <utility>

namespace corvenzo::demo {

std::optional<base::UtcInstant> TzZone::earliest(const base::CivilTime& local) const {
  // The zone moves a skipped time past the gap; such a time shows differently when read back.
  base::UtcInstant t = zone_.from_local(local);
  if (zone_.to_local(t) != local) return std::nullopt;
  return t;
}

base::UtcInstant evening(int64_t days, base::UtcInstant now, const Zone& zone) {
  base::CivilTime today = zone.to_local(now);
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  // Adding to a day count lets the conversion handle month and year ends: 31 October plus 1 day
  // becomes 1 November. Negative values go back in the same way.
  base::civil_from_days(base::days_from_civil(today.year, today.month, today.day) + days, year, month, day);
  base::CivilTime at{year, month, day, 18, 0, 0, 0};
  if (auto t = zone.earliest(at)) return *t;
  // Reached when the zone skips 18:00 on that date. It counts whole 24-hour days from now, so the
  // result keeps roughly the current time of day.
  return now.plus_seconds(days * 86'400);
}

models::Account account(std::string id, std::string display_name, std::string address,
                        std::string sender_name, models::MailProvider provider, std::string color,
                        int64_t sort_order, base::UtcInstant now) {
  // The address serves as both email and user name, so it has to be copied before the call below
  // moves it away.
  std::string username = address;
  auto a =
      models::Account::create(std::move(display_name), std::move(address), std::move(sender_name), provider,
                              models::default_servers(provider).value_or(models::ServerSettings{}),
                              std::move(username), std::move(color));
  a.id = std::move(id);
  a.sortOrder = sort_order;
  a.lastSyncAt = now.plus_seconds(-120);
  return a;
}

models::MailAddress address(std::string name, std::string address) {
  return models::MailAddress::create(std::move(name), std::move(address));
}

Mail Mail::create(models::Account account, models::FolderRole role, models::MailAddress from,
                  models::MailAddress to, std::string subject, std::string text, base::UtcInstant date) {
  Mail mail;
  mail.account = std::move(account);
  mail.role = role;
  mail.from = std::move(from);
  mail.to = {std::move(to)};
  mail.subject = std::move(subject);
  mail.text = std::move(text);
  mail.date = date;
  return mail;
}

Mail& Mail::cc_to(std::vector<models::MailAddress> addresses) {
  cc = std::move(addresses);
  return *this;
}

Mail& Mail::attachment(models::AttachmentInfo info) {
  attachments.push_back(std::move(info));
  return *this;
}

void Seeder::register_folder(const models::Folder& folder) {
  // A second folder with the same account and role replaces the first.
  folders_[{folder.accountId, folder.role}] = folder;
}

models::MailMessage Seeder::message_for(const Mail& mail) {
  ++counter_;
  // Requires an earlier register_folder() for this account and role.
  const models::Folder& folder = folders_.at({mail.account.id, mail.role});
  models::NewMessage n;
  n.accountId = mail.account.id;
  n.folderId = folder.id;
  n.folderRole = mail.role;
  n.uid = static_cast<int64_t>(counter_);
  n.messageId = "<demo" + std::to_string(counter_) + "@quillpost>";
  n.subject = mail.subject;
  n.from = mail.from;
  n.to = mail.to;
  n.cc = mail.cc;
  n.date = mail.date;
  n.isSeen = mail.isSeen;
  n.isFlagged = mail.isFlagged;
  n.isAnswered = mail.isAnswered;
  n.hasAttachments = !mail.attachments.empty();
  return models::MailMessage::create(std::move(n));
}

base::Result<models::MailMessage> Seeder::add(const Mail& mail) {
  auto added = add_all({mail});
  if (!added) return base::fail(added.error());
  return std::move(added->front());
}

base::Result<std::vector<models::MailMessage>> Seeder::add_all(const std::vector<Mail>& mails) {
  std::vector<models::MailMessage> messages;
  messages.reserve(mails.size());
  for (const auto& mail : mails)
    messages.push_back(message_for(mail));
  if (auto r = store_.save_messages(messages); !r) return base::fail(r.error());
  for (size_t i = 0; i < mails.size(); ++i) {
    if (auto r = store_.update_body(messages[i].id, mails[i].text, mails[i].html, mails[i].attachments); !r)
      return base::fail(r.error());
    // Reads the message back so that the caller gets the stored state, including what
    // update_body() changed. If the store returns no message, the copy built above is kept.
    auto stored = store_.message(messages[i].id);
    if (!stored) return base::fail(stored.error());
    if (*stored) messages[i] = std::move(**stored);
  }
  return messages;
}

}  // namespace corvenzo::demo
