/*
 * Refuses every operation with one and the same offline error. The methods ignore their arguments,
 * so neither the store nor the account is touched and no callback runs. Callers get an ordinary
 * failed Result and need no special case for this transport.
 */
#include "corvenzo/transport/desktop_transport.hpp"

namespace corvenzo::transport {

namespace models = mail_core::models;
using base::Result;

namespace {
// Returns the bare error wrapper rather than a Result, because that converts to a Result of
// whatever value type the calling method declares. The error carries kOfflineFailure beside its
// text, so the condition can be recognised without comparing messages.
base::unexpected<base::Error> offline() {
  return base::fail(base::Error(std::string(kOffline), kOfflineFailure));
}
}  // namespace

Result<SyncReport> DesktopTransport::sync_all(const Store&) {
  return offline();
}
Result<models::MailMessage> DesktopTransport::fetch_body(const Store&, const models::MailMessage&) {
  return offline();
}
Result<void> DesktopTransport::set_flag(const Store&, const std::vector<models::MailMessage>&, MessageFlag,
                                        bool) {
  return offline();
}
Result<mail_sync::delivery::DeliveryOutcome> DesktopTransport::send(
    const Store&, const mail_sync::smtp::OutgoingMail&, const std::optional<models::MailMessage>&) {
  return offline();
}
Result<std::vector<mail_sync::mime::InlineImage>> DesktopTransport::inline_images(
    const Store&, const models::MailMessage&) {
  return offline();
}
// Fails before anything is stored, so neither the account record nor the password is kept.
Result<void> DesktopTransport::save_account(const Store&, const models::Account&,
                                            const mail_core::SecretString&) {
  return offline();
}
Result<void> DesktopTransport::update_account(const Store&, const models::Account&,
                                              const std::optional<mail_core::SecretString>&) {
  return offline();
}
Result<void> DesktopTransport::remove_account(const Store&, const models::Account&) {
  return offline();
}
Result<void> DesktopTransport::test_connection(const models::Account&, const mail_core::SecretString&) {
  return offline();
}
Result<void> DesktopTransport::move_messages(const Store&, const std::vector<models::MailMessage>&,
                                             models::FolderRole) {
  return offline();
}
Result<void> DesktopTransport::delete_messages(const Store&, const std::vector<models::MailMessage>&) {
  return offline();
}
Result<std::string> DesktopTransport::attachment_bytes(const Store&, const models::MailMessage&,
                                                       const models::AttachmentInfo&) {
  return offline();
}
Result<uint64_t> DesktopTransport::sync_folder(const Store&, const models::Folder&) {
  return offline();
}
// Returns at once instead of blocking: the stop flag is never read and on_change is never called.
Result<void> DesktopTransport::watch_inbox(const Store&, const std::string&,
                                           const std::shared_ptr<std::atomic<bool>>&,
                                           const std::function<void()>&) {
  return offline();
}

}  // namespace corvenzo::transport
