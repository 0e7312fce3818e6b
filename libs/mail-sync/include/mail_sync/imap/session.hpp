#pragma once
// One authenticated IMAP connection over TLS to an account's server.
//
//   auto session = TlsImapSession::connect(account, password);
//   if (!session) return base::fail(std::move(session.error()));
//   auto folders = session->folders(account.id);
//   auto inbox = session->select("INBOX", /*read_only=*/true);
//
// The session keeps nothing but the connection and its response limit; dropping it closes the connection
// without LOGOUT. Every failure is a result whose error carries the chain of context messages.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "mail_core/models.hpp"
#include "mail_core/secret_string.hpp"
#include "mail_sync/imap/mailbox.hpp"
#include "mail_sync/imap/protocol.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::imap {

inline constexpr std::string_view kResolveFailed = "Risoluzione server IMAP fallita";
inline constexpr std::string_view kConnectFailed = "Connessione IMAP fallita";
inline constexpr std::string_view kTlsFailed = "Verifica TLS IMAP fallita";
inline constexpr std::string_view kBadGreeting = "Risposta iniziale IMAP non valida";
inline constexpr std::string_view kLoginFailed = "Accesso IMAP fallito";
inline constexpr std::string_view kBadCredentialCharacter =
    "Carattere non consentito nel nome utente o nella password";
inline constexpr std::string_view kNoUidValidity = "Il server IMAP non ha fornito UIDVALIDITY";
inline constexpr std::string_view kNoCapabilities = "Capacità del server IMAP non disponibili";
inline constexpr std::string_view kFetchWithoutUid = "Risposta IMAP senza UID";
inline constexpr std::string_view kFetchWithoutHeaders = "Risposta IMAP senza intestazioni";
inline constexpr std::string_view kNoMessageSize = "Il server non ha fornito la dimensione del messaggio";
inline constexpr std::string_view kMessageTooLarge = "Email superiore al limite di 50 MiB";
inline constexpr std::string_view kTooManyMessageIdMatches =
    "Troppe corrispondenze Message-ID: copia Inviata da verificare";
inline constexpr std::string_view kMarkDeletedFailed = "Contrassegno \\Deleted non riuscito";
inline constexpr std::string_view kNoUidplus =
    "Eliminazione sicura non disponibile: il server deve supportare UIDPLUS";
inline constexpr std::string_view kExpungeFailed = "Eliminazione IMAP (UID EXPUNGE) non riuscita";
inline constexpr std::string_view kCopyFailed = "Copia IMAP (COPY) non riuscita";
inline constexpr std::string_view kMoveFailed = "Spostamento IMAP (MOVE) non riuscito";
inline constexpr std::string_view kAppendFailed = "Copia in Inviata non confermata";

// Every message read from or sent to a server stays within 50 MiB.
inline constexpr size_t kMessageSizeLimit = 52'428'800;
// Header blocks are fetched this many UIDs at a time, each capped by the partial fetch, so that one answer
// stays well under the 1 MiB response limit.
inline constexpr size_t kHeaderBatchSize = 8;
inline constexpr size_t kHeaderBlockLimit = 65'536;
// More Message-ID matches than this in the Sent folder are not checked one by one.
inline constexpr size_t kMaxMessageIdMatches = 32;

// Which flag a flag change concerns.
enum class MessageFlag : uint8_t { seen, flagged, answered };

// \Seen, \Flagged and \Answered of one message as the server listed them.
struct FlagState {
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  bool operator==(const FlagState&) const = default;
};

// One fetched header block.
struct Header {
  std::string raw;            // the header bytes, at most 65,536
  base::UtcInstant received;  // INTERNALDATE in UTC, or the time of the fetch when the server gave none
  uint32_t uid = 0;
  FlagState flags;
};

// How the session paces its work, beyond the connect options' time-outs.
struct SessionOptions {
  // The longest sleep between two examinations of a folder when the server has no IDLE.
  std::chrono::milliseconds poll_step{30'000};
  // The receipt time of a header block the server gave no INTERNALDATE for. Null: the system clock.
  const base::Clock* clock = nullptr;
  // How many header batches may be on the wire at once, each answer read on its own budget; 1 sends each
  // batch after the previous answer. Kept at 1: a server may run pipelined FETCH commands side by side
  // (Dovecot does), and their untagged answers then arrive under another batch's tagged line.
  size_t header_pipeline = 1;
  // Called on the waiting thread each time a wait for a change has begun (the server accepted IDLE, or the
  // poll took its first count): a change from then on ends the wait. Tests use it instead of guessing.
  std::function<void()> on_waiting;
  // The longest the greeting or one command's answer may take, however the server paces it (keep-alive
  // lines, a byte at a time): this much, plus the answer's response limit at `slowest_rate` bytes per
  // second. 60 s and 32 KiB/s give a LIST 92 s and a 50 MiB message 35 minutes; Dovecot answers a LIST of
  // a thousand folders in well under a second. Expiry fails the command and drops the connection.
  std::chrono::milliseconds command_deadline{60'000};
  size_t slowest_rate = 32'768;
  // What the deadline is measured on. Empty: the steady clock.
  DeadlineClock deadline_clock;
};

// What SELECT or EXAMINE reported of the folder.
struct MailboxSelection {
  uint32_t uidValidity = 0;
  uint32_t exists = 0;
  bool operator==(const MailboxSelection&) const = default;
};

class TlsImapSession {
 public:
  // Validates the endpoint, resolves it, connects to the first of at most four addresses that answers,
  // sets the socket time-outs, completes the TLS handshake, reads the greeting and logs in with LOGIN.
  static base::Result<TlsImapSession> connect(const mail_core::models::Account& account,
                                              const mail_core::SecretString& password,
                                              const tls::ConnectOptions& options = {},
                                              const SessionOptions& session = {});

  TlsImapSession(TlsImapSession&&) noexcept;
  TlsImapSession& operator=(TlsImapSession&&) noexcept;
  ~TlsImapSession();

  // Asks the server (CAPABILITY, every time) whether it announces `name`, without regard to letter case.
  base::Result<bool> has_capability(std::string_view name);
  // Every selectable mailbox of LIST "" "*", in the server's order, classified; at most one per role.
  base::Result<std::vector<mail_core::models::Folder>> folders(std::string_view account_id);
  // EXAMINE when `read_only`, else SELECT; the folder's UIDVALIDITY and message count.
  base::Result<MailboxSelection> select(std::string_view mailbox, bool read_only);

  // The operations below work on the folder the caller selected, except `sent_copy_exists` and the polling
  // form of `wait_for_change`, which examine their own.

  // Header blocks (BODY.PEEK, so \Seen stays as it is), flags and receipt times, 8 UIDs per command, in batch
  // order then the server's order; UIDs the server did not answer for are missing.
  base::Result<std::vector<Header>> headers(std::span<const uint32_t> uids);
  // The oldest `limit` messages above `last_uid`.
  base::Result<std::vector<Header>> new_headers(uint32_t last_uid, size_t limit);
  // The newest `limit` of the folder's `exists` messages, by sequence number.
  base::Result<std::vector<Header>> recent_headers(uint32_t exists, size_t limit);
  // The whole message, its size checked first; none when the server no longer has it.
  base::Result<std::optional<std::string>> body(uint32_t uid);
  // The flags of every UID the server answered for.
  base::Result<std::map<uint32_t, FlagState>> flags(std::span<const uint32_t> uids);
  base::Result<void> set_flag(std::span<const uint32_t> uids, MessageFlag flag, bool on);
  base::Result<void> mark_deleted(std::span<const uint32_t> uids);
  // UID EXPUNGE of exactly these UIDs; refused outright by a server without UIDPLUS.
  base::Result<void> expunge(std::span<const uint32_t> uids, bool server_has_uidplus);
  base::Result<void> uid_copy(std::span<const uint32_t> uids, std::string_view target);
  base::Result<void> uid_move(std::span<const uint32_t> uids, std::string_view target);
  // APPEND with \Seen and the server's own receipt time.
  base::Result<void> append_sent(std::string_view mailbox, std::string_view message);
  // Whether the mailbox holds a message whose Message-ID is exactly `message_id`.
  base::Result<bool> sent_copy_exists(std::string_view mailbox, std::string_view message_id);
  // True when the folder changed within `timeout`: IDLE on the selected folder, or EXAMINE of `mailbox` at
  // intervals, comparing message counts.
  base::Result<bool> wait_for_change(std::string_view mailbox, bool use_idle,
                                     std::chrono::nanoseconds timeout);

  // The response limit of one command's answer (1 MiB except around a whole-message fetch).
  void set_response_limit(size_t limit);
  size_t response_limit() const;

  // The protocol layer and stream, for the operations built on top of this session.
  Protocol& protocol();
  tls::TlsStream& stream();

 private:
  struct Connection;
  explicit TlsImapSession(std::unique_ptr<Connection> connection);
  const SessionOptions& session_options() const;
  std::chrono::milliseconds socket_timeout() const;
  base::Result<void> store(std::span<const uint32_t> uids, std::string_view item);
  base::Result<bool> idle(std::chrono::nanoseconds timeout);
  base::Result<bool> poll(std::string_view mailbox, std::chrono::nanoseconds timeout);
  std::unique_ptr<Connection> connection_;
};

// What the synchronisation engine and the server operations are written against.
template <class S>
concept ImapSession = requires(S& s, std::string_view text, bool flag) {
  { s.has_capability(text) } -> std::same_as<base::Result<bool>>;
  { s.folders(text) } -> std::same_as<base::Result<std::vector<mail_core::models::Folder>>>;
  { s.select(text, flag) } -> std::same_as<base::Result<MailboxSelection>>;
};
static_assert(ImapSession<TlsImapSession>);

// The readers of the answers the operations interpret (exposed for their tests and the fuzz target).

// Appends to `out` the header blocks that the FETCH answers of one batch carry. A FETCH that carries only
// FLAGS, with no UID or one outside the batch, is another client's flag change and is skipped.
base::Result<void> headers_from_fetch(std::span<const uint32_t> batch, std::vector<Response>& untagged,
                                      base::UtcInstant now, std::vector<Header>& out);
// The UIDs of the FETCH answers that carry one, in answer order.
std::vector<uint32_t> uids_from_fetch(const std::vector<Response>& untagged);
// The flags of every FETCH answer that carries a UID.
std::map<uint32_t, FlagState> flags_from_fetch(const std::vector<Response>& untagged);
// The numbers of the SEARCH answers, in order; a malformed number fails.
base::Result<std::vector<uint32_t>> uids_from_search(const std::vector<Response>& untagged);
// An INTERNALDATE ("17-Jul-1996 02:44:25 -0700") in UTC; none when it does not read as one.
std::optional<base::UtcInstant> parse_internal_date(std::string_view text);

// The folders described by a LIST answer (exposed for the reader's tests and the fuzz target).
base::Result<std::vector<mail_core::models::Folder>> folders_from_list(std::string_view account_id,
                                                                       const std::vector<Response>& untagged);

}  // namespace mail_sync::imap
