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

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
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
                                              const tls::ConnectOptions& options = {});

  TlsImapSession(TlsImapSession&&) noexcept;
  TlsImapSession& operator=(TlsImapSession&&) noexcept;
  ~TlsImapSession();

  // Asks the server (CAPABILITY, every time) whether it announces `name`, without regard to letter case.
  base::Result<bool> has_capability(std::string_view name);
  // Every selectable mailbox of LIST "" "*", in the server's order, classified; at most one per role.
  base::Result<std::vector<mail_core::models::Folder>> folders(std::string_view account_id);
  // EXAMINE when `read_only`, else SELECT; the folder's UIDVALIDITY and message count.
  base::Result<MailboxSelection> select(std::string_view mailbox, bool read_only);

  // The response limit of one command's answer (1 MiB except around a whole-message fetch).
  void set_response_limit(size_t limit);
  size_t response_limit() const;

  // The protocol layer and stream, for the operations built on top of this session.
  Protocol& protocol();
  tls::TlsStream& stream();

 private:
  struct Connection;
  explicit TlsImapSession(std::unique_ptr<Connection> connection);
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

// The folders described by a LIST answer (exposed for the reader's tests and the fuzz target).
base::Result<std::vector<mail_core::models::Folder>> folders_from_list(std::string_view account_id,
                                                                       const std::vector<Response>& untagged);

}  // namespace mail_sync::imap
