/*
 * Connects the transport interface to the sync engine, which does the actual work. Most methods
 * only unwrap the Store handle into a reference and pass the engine's result back as it is, so the
 * handle must not be null. Saving an account is the exception: it is put together here from a
 * credential write and a store write, with an undo step between them. Moving and deleting share
 * one engine routine that walks the messages in groups and differ in the step they hand it.
 */
#include "corvenzo/transport/native_transport.hpp"

#include <utility>

namespace corvenzo::transport {

namespace models = mail_core::models;
using base::Result;

// Delegates to the other constructor with the system's credential store and default engine
// options; that constructor also lets a caller supply a different credential store.
NativeTransport::NativeTransport()
    : NativeTransport(std::make_shared<mail_sync::credentials::SystemCredentialStore>(), {}) {}

NativeTransport::NativeTransport(std::shared_ptr<const mail_sync::credentials::CredentialStore> credentials,
                                 mail_sync::engine::EngineOptions options)
    : engine_(std::move(credentials), std::move(options)) {}

Result<SyncReport> NativeTransport::sync_all(const Store& store) {
  return engine_.synchronize_all(*store);
}

Result<models::MailMessage> NativeTransport::fetch_body(const Store& store,
                                                        const models::MailMessage& message) {
  return engine_.fetch_body(*store, message);
}

Result<void> NativeTransport::set_flag(const Store& store, const std::vector<models::MailMessage>& messages,
                                       MessageFlag flag, bool value) {
  return engine_.set_flag(*store, messages, flag, value);
}

Result<mail_sync::delivery::DeliveryOutcome> NativeTransport::send(
    const Store& store, const mail_sync::smtp::OutgoingMail& mail,
    const std::optional<models::MailMessage>& replied) {
  // The engine takes a pointer, with null meaning that the mail is not a reply. The pointer refers
  // into the caller's optional, which outlives this call.
  return engine_.send_and_archive(*store, mail, replied ? &*replied : nullptr);
}

Result<void> NativeTransport::save_account(const Store& store, const models::Account& account,
                                           const mail_core::SecretString& password) {
  // The password goes first: if it cannot be stored, no account record is written. The reverse
  // order could leave a saved account without a password.
  if (auto stored = engine_.credentials().set_password(account.id, password); !stored)
    return base::fail(std::move(stored.error()));
  if (auto saved = store->save_account(account); !saved) {
    // No keychain entry may outlive a record that was never saved; a failed clean-up is not the news.
    (void)engine_.credentials().delete_password(account.id);
    return base::fail(std::move(saved.error()));
  }
  return {};
}

Result<void> NativeTransport::update_account(const Store& store, const models::Account& account,
                                             const std::optional<mail_core::SecretString>& password) {
  return engine_.update_account(*store, account, password);
}

Result<void> NativeTransport::remove_account(const Store& store, const models::Account& account) {
  return engine_.remove_account(*store, account);
}

Result<void> NativeTransport::test_connection(const models::Account& account,
                                              const mail_core::SecretString& password) {
  return engine_.test_connection(account, password);
}

Result<void> NativeTransport::move_messages(const Store& store,
                                            const std::vector<models::MailMessage>& messages,
                                            models::FolderRole destination) {
  // move_step(destination) builds a step that already knows its target role, whereas delete_group
  // needs no such parameter and is passed directly in delete_messages.
  return engine_.for_each_group(*store, messages, mail_sync::engine::move_step(destination));
}

Result<void> NativeTransport::delete_messages(const Store& store,
                                              const std::vector<models::MailMessage>& messages) {
  return engine_.for_each_group(*store, messages, mail_sync::engine::delete_group);
}

Result<std::string> NativeTransport::attachment_bytes(const Store& store, const models::MailMessage& message,
                                                      const models::AttachmentInfo& attachment) {
  return engine_.attachment_bytes(*store, message, attachment);
}

Result<std::vector<mail_sync::mime::InlineImage>> NativeTransport::inline_images(
    const Store& store, const models::MailMessage& message) {
  return engine_.inline_images(*store, message);
}

Result<uint64_t> NativeTransport::sync_folder(const Store& store, const models::Folder& folder) {
  return engine_.synchronize_folder(*store, folder);
}

Result<void> NativeTransport::watch_inbox(const Store& store, const std::string& account_id,
                                          const std::shared_ptr<std::atomic<bool>>& stop,
                                          const std::function<void()>& on_change) {
  // The engine gets a plain reference to the stop flag; the caller's shared pointer keeps the flag
  // alive for as long as this call runs.
  return engine_.watch_inbox(*store, account_id, *stop, on_change);
}

}  // namespace corvenzo::transport
