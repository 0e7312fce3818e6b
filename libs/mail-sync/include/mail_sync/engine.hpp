#pragma once
// Brings the archive in step with the accounts' IMAP servers, and serialises every piece of server work on
// one account through that account's lane.
//
//   MailSyncEngine engine(std::make_shared<credentials::SystemCredentialStore>());
//   auto report = engine.synchronize_all(store);       // one line per failed account, new arrivals counted
//   auto lane = engine.lock_lane(account.id);           // server work of one's own on the account
//
// The engine keeps no archive: every operation is given the shared store. Lock order is always the lane,
// then the archive's connection lock (inside each store operation), never the reverse.
//
// Broken marks: if an exception unwinds through an operation while it holds a lane (or the lane map's lock),
// that lock is marked broken for good, and the exception goes on to the caller. Later work on that account
// fails with kLaneBroken (on every account, with kLaneMapBroken, for the map). Errors an operation returns
// never break anything.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models.hpp"
#include "mail_core/secret_string.hpp"
#include "mail_core/store/store.hpp"
#include "mail_sync/credentials.hpp"
#include "mail_sync/delivery.hpp"
#include "mail_sync/failure.hpp"
#include "mail_sync/imap/session.hpp"
#include "mail_sync/mime/mime.hpp"
#include "mail_sync/smtp/transport.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::engine {

// Of the texts below, the message failures carry kMessageFailure and the folder failures kFolderFailure
// (mail_sync/failure.hpp); a folder's failure in a pass over every account names the folder.
inline constexpr std::string_view kLaneMapBroken = "Lock sincronizzazione non disponibile";
inline constexpr std::string_view kLaneBroken = "Lock account non disponibile";
inline constexpr std::string_view kNoPassword =
    "Password dell'account non presente nell'archivio credenziali";
inline constexpr std::string_view kAccountNotFound = "Account non trovato";
inline constexpr std::string_view kFolderNotFound = "Cartella non trovata";
inline constexpr std::string_view kBadLocalUid = "UID locale non valido";
inline constexpr std::string_view kMessageGone =
    "Email non più presente nell'archivio: aggiornare la selezione";
inline constexpr std::string_view kMessageChanged =
    "Email cambiata dopo la sincronizzazione: aggiornare la selezione prima di eseguire l'azione";

inline constexpr std::string_view kUidValidityChanged =
    "UIDVALIDITY cambiata: sincronizzare la cartella prima di eseguire l'azione";
inline constexpr std::string_view kNotOnServer = "Email non più presente sul server";
inline constexpr std::string_view kNotInArchive = "Email non presente nell'archivio";
inline constexpr std::string_view kNotInFolder = "Il messaggio non appartiene alla cartella selezionata";
inline constexpr std::string_view kNoSafeMove =
    "Spostamento sicuro non disponibile: il server deve supportare MOVE o UIDPLUS";
inline constexpr std::string_view kForeignDestination =
    "La cartella di destinazione appartiene a un'altra casella";
inline constexpr std::string_view kAccountSaveFailed = "Impossibile salvare la casella";
inline constexpr std::string_view kAccountDataDeleteFailed =
    "Impossibile eliminare i dati locali della casella";
inline constexpr std::string_view kFolderListUnavailable = "Elenco cartelle IMAP non disponibile";

// The most headers above a folder's lastUID fetched in one pass; a larger backlog drains over several.
inline constexpr size_t kNewHeaderBatch = 300;

// How many of a folder's newest messages its first pass fetches and every pass re-reads for flags and
// deletions.
size_t recent_window(mail_core::models::FolderRole role);

// The outcome of synchronising every account.
struct SyncReport {
  // One line per failed account, in visiting order: its display name, ": ", the full error text.
  std::vector<std::string> errors;
  // New messages of the accounts whose pass succeeded.
  uint64_t new_count = 0;
};

// A per-account lock that guards no data of its own; see the broken marks above.
class Lane;

// A held lane: released (and the handle dropped) when it goes out of scope. Destroyed while an exception
// unwinds, it marks the lane broken first.
class LaneLock {
 public:
  LaneLock(LaneLock&& other) noexcept;
  LaneLock& operator=(LaneLock&&) = delete;
  LaneLock(const LaneLock&) = delete;
  ~LaneLock();

 private:
  friend class Lane;
  LaneLock(std::shared_ptr<Lane> lane, std::unique_lock<std::mutex> lock);
  std::shared_ptr<Lane> lane_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

class Lane : public std::enable_shared_from_this<Lane> {
 public:
  // Blocks until the holder releases it; a broken lane is refused with kLaneBroken (and released again).
  base::Result<LaneLock> lock();
  bool broken() const { return broken_.load(); }

 private:
  friend class LaneLock;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

// How the engine reaches servers and reads the time; the defaults are the product's.
struct EngineOptions {
  tls::ConnectOptions connect;
  imap::SessionOptions session;
  // The time stamped as an account's lastSyncAt. Null: the system clock.
  const base::Clock* clock = nullptr;
  // How long one wait of an inbox watch lasts before the stop flag is read again.
  std::chrono::nanoseconds watch_round = std::chrono::seconds(240);
  smtp::TransportOptions smtp;
};

using MessageFlag = imap::MessageFlag;
using Messages = std::vector<const mail_core::models::MailMessage*>;

// The work of moves and deletions on one folder's messages, over the session of their account.
using GroupStep = std::function<base::Result<void>(const mail_core::store::MailStore&, imap::TlsImapSession&,
                                                   const mail_core::models::Folder&, const Messages&)>;

class MailSyncEngine {
 public:
  explicit MailSyncEngine(std::shared_ptr<const credentials::CredentialStore> credentials,
                          EngineOptions options = {});
  MailSyncEngine(const MailSyncEngine&) = delete;
  MailSyncEngine& operator=(const MailSyncEngine&) = delete;

  // Every account in archive order. Fails only when the account list cannot be read; every other failure
  // is a line of the report.
  base::Result<SyncReport> synchronize_all(const mail_core::store::MailStore& store);
  // One archived folder (of any role) under its account's lane; the new messages. The account's
  // lastSyncAt and lastError stay as they are.
  base::Result<uint64_t> synchronize_folder(const mail_core::store::MailStore& store,
                                            const mail_core::models::Folder& folder);

  // One message read from the server under its account's lane, after the caller's copy and the folder's
  // UIDVALIDITY were checked. fetch_body stores the parsed body and returns the archived message.
  base::Result<mail_core::models::MailMessage> fetch_body(const mail_core::store::MailStore& store,
                                                          const mail_core::models::MailMessage& message);
  base::Result<std::vector<mime::InlineImage>> inline_images(const mail_core::store::MailStore& store,
                                                             const mail_core::models::MailMessage& message);
  base::Result<std::string> attachment_bytes(const mail_core::store::MailStore& store,
                                             const mail_core::models::MailMessage& message,
                                             const mail_core::models::AttachmentInfo& attachment);

  // By folder, the server first and then the archive; the first failing folder stops the rest. Answered is
  // read back from the server rather than taken from `value`.
  base::Result<void> set_flag(const mail_core::store::MailStore& store,
                              const std::vector<mail_core::models::MailMessage>& messages, MessageFlag flag,
                              bool value);

  // By account (one session each), then by folder; a failing account or folder does not stop the others,
  // and the first error met is returned.
  base::Result<void> for_each_group(const mail_core::store::MailStore& store,
                                    const std::vector<mail_core::models::MailMessage>& messages,
                                    const GroupStep& step);

  // The record and, when one is given and not empty, a new keychain password; a failed record save puts
  // the keychain back as it was.
  base::Result<void> update_account(const mail_core::store::MailStore& store,
                                    const mail_core::models::Account& account,
                                    const std::optional<mail_core::SecretString>& password);
  // The keychain entry first (its failure leaves everything), then the archive's data, then the lane.
  base::Result<void> remove_account(const mail_core::store::MailStore& store,
                                    const mail_core::models::Account& account);
  // IMAP login and folder list, then the SMTP check; no lane, no archive.
  base::Result<void> test_connection(const mail_core::models::Account& account,
                                     const mail_core::SecretString& password);

  // Keeps one connection on the account's inbox and calls `on_change` on this thread whenever the server
  // reports a change. Takes no lane. `stop` is read before every round and before every callback, never
  // during a round; the set-up runs to the end even when it is already set. Returns nothing once it sees
  // `stop`, or the error that broke the watch.
  base::Result<void> watch_inbox(const mail_core::store::MailStore& store, std::string_view account_id,
                                 const std::atomic<bool>& stop, const std::function<void()>& on_change);

  // Builds and delivers one mail under the sending account's lane, held through SMTP and IMAP alike.
  base::Result<delivery::DeliveryOutcome> send_and_archive(const mail_core::store::MailStore& store,
                                                           const smtp::OutgoingMail& mail,
                                                           const mail_core::models::MailMessage* replied);

  // The account's lane, made on first use. Fails with kLaneMapBroken.
  base::Result<std::shared_ptr<Lane>> lane(std::string_view account_id);
  // lane(), then Lane::lock().
  base::Result<LaneLock> lock_lane(std::string_view account_id);

  // The account's password for one operation. Fails with the store's error, or kNoPassword.
  base::Result<mail_core::SecretString> password(std::string_view account_id) const;

  const credentials::CredentialStore& credentials() const { return *credentials_; }
  const EngineOptions& options() const { return options_; }

 private:
  // The whole raw message, read under the lane the caller holds.
  base::Result<std::string> raw_message(const mail_core::store::MailStore& store,
                                        const mail_core::models::MailMessage& message);
  // Steps after the lane is held and the account read: connect, list, visit; stamps the account.
  base::Result<uint64_t> account_pass(const mail_core::store::MailStore& store, std::string_view account_id);

  struct LaneMap {
    std::mutex mutex;
    std::atomic<bool> broken{false};
    std::unordered_map<std::string, std::shared_ptr<Lane>> lanes;
  };
  LaneMap map_;
  std::shared_ptr<const credentials::CredentialStore> credentials_;
  EngineOptions options_;
};

// One folder over a session its caller opened and logged in, under the lane the caller holds; the new
// messages (none on a folder's first pass or after its UIDVALIDITY changed).
base::Result<uint64_t> synchronize_folder_session(const mail_core::store::MailStore& store,
                                                  const mail_core::models::Folder& folder,
                                                  imap::TlsImapSession& session);

// The caller's copy of a message still matches the archive in every field that names the message on the
// server (flags and bodies aside).
base::Result<void> validate_cached_message(const mail_core::store::MailStore& store,
                                           const mail_core::models::MailMessage& message);

// The move step and the delete step of for_each_group. A move to a role the source folder already has
// changes nothing; permanent deletion is only ever delete_group.
base::Result<void> delete_group(const mail_core::store::MailStore& store, imap::TlsImapSession& session,
                                const mail_core::models::Folder& folder, const Messages& messages);
base::Result<void> move_group(const mail_core::store::MailStore& store, imap::TlsImapSession& session,
                              const mail_core::models::Folder& folder, const Messages& messages,
                              mail_core::models::FolderRole destination);
GroupStep move_step(mail_core::models::FolderRole destination);

// The role's name as the move error gives it ("Archivio", "Cestino", "Spam", ...).
std::string_view role_name(mail_core::models::FolderRole role);

// Drops the messages from the archive and recounts their folder.
base::Result<void> remove_local(const mail_core::store::MailStore& store,
                                const mail_core::models::Folder& folder,
                                const std::vector<const mail_core::models::MailMessage*>& messages);

}  // namespace mail_sync::engine
