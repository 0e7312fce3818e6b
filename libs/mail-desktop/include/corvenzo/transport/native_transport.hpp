#pragma once
// The real transport: the synchronisation engine over the keychain. Each operation is the engine's, under
// the account's lane, except save_account, which it does itself without a lane.
//
//   auto transport = std::make_shared<NativeTransport>();
//   auto report = transport->sync_all(store);

#include <memory>

#include "corvenzo/transport/desktop_transport.hpp"
#include "mail_sync/credentials.hpp"
#include "mail_sync/engine.hpp"

namespace corvenzo::transport {

class NativeTransport final : public DesktopTransport {
 public:
  // The system keychain and the product's connection rules.
  NativeTransport();
  // Another credential store or other connection options (tests).
  NativeTransport(std::shared_ptr<const mail_sync::credentials::CredentialStore> credentials,
                  mail_sync::engine::EngineOptions options);

  base::Result<SyncReport> sync_all(const Store& store) override;
  base::Result<mail_core::models::MailMessage> fetch_body(
      const Store& store, const mail_core::models::MailMessage& message) override;
  base::Result<void> set_flag(const Store& store, const std::vector<mail_core::models::MailMessage>& messages,
                              MessageFlag flag, bool value) override;
  base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const Store& store, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>& replied) override;
  // The keychain first, then the record; a failed record save takes the keychain entry away again.
  base::Result<void> save_account(const Store& store, const mail_core::models::Account& account,
                                  const mail_core::SecretString& password) override;
  base::Result<void> update_account(const Store& store, const mail_core::models::Account& account,
                                    const std::optional<mail_core::SecretString>& password) override;
  base::Result<void> remove_account(const Store& store, const mail_core::models::Account& account) override;
  base::Result<void> test_connection(const mail_core::models::Account& account,
                                     const mail_core::SecretString& password) override;
  base::Result<void> move_messages(const Store& store,
                                   const std::vector<mail_core::models::MailMessage>& messages,
                                   mail_core::models::FolderRole destination) override;
  base::Result<void> delete_messages(const Store& store,
                                     const std::vector<mail_core::models::MailMessage>& messages) override;
  base::Result<std::string> attachment_bytes(const Store& store,
                                             const mail_core::models::MailMessage& message,
                                             const mail_core::models::AttachmentInfo& attachment) override;
  base::Result<std::vector<mail_sync::mime::InlineImage>> inline_images(
      const Store& store, const mail_core::models::MailMessage& message) override;
  base::Result<uint64_t> sync_folder(const Store& store, const mail_core::models::Folder& folder) override;
  base::Result<void> watch_inbox(const Store& store, const std::string& account_id,
                                 const std::shared_ptr<std::atomic<bool>>& stop,
                                 const std::function<void()>& on_change) override;

  mail_sync::engine::MailSyncEngine& engine() { return engine_; }

 private:
  mail_sync::engine::MailSyncEngine engine_;
};

}  // namespace corvenzo::transport
