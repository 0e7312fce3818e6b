#pragma once
// The one way the desktop application reaches mail servers. Every operation blocks, runs off the main thread
// and has a default body that fails with "Trasporto offline": OfflineTransport overrides nothing, the demo's
// transport (demo_transport.hpp) serves what its in-memory archive can, and a real transport overrides
// everything it serves.
//
// The archive is the shared handle every background job holds; only test_connection works without one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/secret_string.hpp"
#include "mail_core/store/store.hpp"
#include "mail_sync/delivery.hpp"
#include "mail_sync/engine.hpp"
#include "mail_sync/failure.hpp"
#include "mail_sync/mime/mime.hpp"
#include "mail_sync/smtp/message.hpp"

namespace corvenzo::transport {

inline constexpr std::string_view kOffline = "Trasporto offline";

// The kinds of the answers callers decide on: no server behind the transport (kOffline's error); the
// server refused the sign-in; the failure concerns one message or one folder, not the server, and says
// nothing about whether the next operation on the same account can succeed.
inline constexpr base::ErrorKind kOfflineFailure{"Offline"};
using mail_sync::kAuthFailure;
using mail_sync::kFolderFailure;
using mail_sync::kMessageFailure;

// The flag a flag change concerns and what synchronising every account gives, as the engine names them.
using MessageFlag = mail_sync::engine::MessageFlag;
using SyncReport = mail_sync::engine::SyncReport;

using Store = std::shared_ptr<mail_core::store::MailStore>;

class DesktopTransport {
 public:
  virtual ~DesktopTransport() = default;

  virtual base::Result<SyncReport> sync_all(const Store& store);
  virtual base::Result<mail_core::models::MailMessage> fetch_body(
      const Store& store, const mail_core::models::MailMessage& message);
  virtual base::Result<void> set_flag(const Store& store,
                                      const std::vector<mail_core::models::MailMessage>& messages,
                                      MessageFlag flag, bool value);
  virtual base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const Store& store, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>& replied);
  virtual base::Result<void> save_account(const Store& store, const mail_core::models::Account& account,
                                          const mail_core::SecretString& password);
  virtual base::Result<void> update_account(const Store& store, const mail_core::models::Account& account,
                                            const std::optional<mail_core::SecretString>& password);
  virtual base::Result<void> remove_account(const Store& store, const mail_core::models::Account& account);
  virtual base::Result<void> test_connection(const mail_core::models::Account& account,
                                             const mail_core::SecretString& password);
  virtual base::Result<void> move_messages(const Store& store,
                                           const std::vector<mail_core::models::MailMessage>& messages,
                                           mail_core::models::FolderRole destination);
  virtual base::Result<void> delete_messages(const Store& store,
                                             const std::vector<mail_core::models::MailMessage>& messages);
  virtual base::Result<std::string> attachment_bytes(const Store& store,
                                                     const mail_core::models::MailMessage& message,
                                                     const mail_core::models::AttachmentInfo& attachment);
  virtual base::Result<std::vector<mail_sync::mime::InlineImage>> inline_images(
      const Store& store, const mail_core::models::MailMessage& message);
  virtual base::Result<uint64_t> sync_folder(const Store& store, const mail_core::models::Folder& folder);
  virtual base::Result<void> watch_inbox(const Store& store, const std::string& account_id,
                                         const std::shared_ptr<std::atomic<bool>>& stop,
                                         const std::function<void()>& on_change);

  // What a synchronisation through this transport tells the user besides its report, as a source text of
  // the catalogue: none for a transport that reaches servers.
  virtual std::optional<std::string_view> sync_notice() const { return std::nullopt; }
};

// No server behind it: every operation fails with "Trasporto offline".
class OfflineTransport final : public DesktopTransport {};

}  // namespace corvenzo::transport
