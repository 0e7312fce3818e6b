#pragma once
// The demo's transport: the in-memory archive is its only "server". What a real transport asks the server
// to do and then mirrors into the archive, this one does to the archive alone, and it returns the archive's
// errors as a real one returns the server's; so the demo takes the same path through the application as
// every other mode, jobs, pending rows and toasts included.
//
//   auto transport = std::make_shared<DemoTransport>(clock);
//   auto moved = transport->move_messages(store, messages, FolderRole::archive);
//
// Synchronising finds nothing new and says so; accounts cannot be added, tested or edited (there is no
// server to check them against), and attachments, inline images and inbox watching have nothing behind
// them: those keep the interface's "Trasporto offline".

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "base/time.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/transport/desktop_transport.hpp"

namespace corvenzo::transport {

// What the demo's synchronisation tells the user instead of reaching a server.
inline constexpr std::string_view kDemoSyncNotice =
    i18n::source("Demo offline: archivio locale aggiornato, nessuna connessione ai server.");

// A message to send from an account the archive does not hold.
inline constexpr std::string_view kDemoNoAccount = "Casella non trovata";

class DemoTransport final : public DesktopTransport {
 public:
  // `clock` stamps what is sent.
  explicit DemoTransport(std::shared_ptr<const base::Clock> clock);

  // Nothing arrives: an empty report.
  base::Result<SyncReport> sync_all(const Store& store) override;
  // The demo archive holds every body already: the stored message, or the engine's "not in the archive".
  base::Result<mail_core::models::MailMessage> fetch_body(
      const Store& store, const mail_core::models::MailMessage& message) override;
  // Seen and flagged go to the archive's columns; answered is the server's to set and writes nothing.
  base::Result<void> set_flag(const Store& store, const std::vector<mail_core::models::MailMessage>& messages,
                              MessageFlag flag, bool value) override;
  // Files a read copy in the account's Sent folder (none when it has no such folder) and marks the replied
  // message answered; fails with kDemoNoAccount for an account the archive does not hold.
  base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const Store& store, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>& replied) override;
  base::Result<void> remove_account(const Store& store, const mail_core::models::Account& account) override;
  // Each message goes to its account's folder of that role, keeping its id, labels and body; a message whose
  // account has no such folder leaves the archive, as a server that drops it would. The first failing
  // message stops the move; the ones before it stay moved.
  base::Result<void> move_messages(const Store& store,
                                   const std::vector<mail_core::models::MailMessage>& messages,
                                   mail_core::models::FolderRole destination) override;
  base::Result<void> delete_messages(const Store& store,
                                     const std::vector<mail_core::models::MailMessage>& messages) override;

  std::optional<std::string_view> sync_notice() const override { return kDemoSyncNotice; }

 private:
  std::shared_ptr<const base::Clock> clock_;
  // Tells apart the Message-IDs of mails sent within one second.
  std::atomic<uint64_t> sent_count_{0};
};

}  // namespace corvenzo::transport
