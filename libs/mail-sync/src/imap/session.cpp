/*
 * Opens a logged-in IMAP session over TLS and offers capability, folder and mailbox queries on it.
 * connect() goes through resolving, socket, handshake, greeting and LOGIN in that order, and a
 * session object exists only if all of them succeed. The queries each run one command through the
 * shared Protocol and pick their answer out of the untagged responses it returns. Socket, parser
 * state and options live together in one heap-allocated Connection, so moving a session leaves
 * them in place.
 */
#include "mail_sync/imap/session.hpp"

#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "mail_sync/failure.hpp"
#include "mail_sync/imap/protocol.hpp"
#include "mail_sync/smtp/endpoint.hpp"

namespace mail_sync::imap {

using mail_core::models::Folder;
using mail_core::models::FolderRole;

// The stream is declared before the protocol because the protocol refers to it: members are built
// in this order and destroyed in reverse. The stream must not be replaced while the protocol
// exists.
struct TlsImapSession::Connection {
  std::unique_ptr<tls::TlsStream> stream;
  Protocol protocol;
  // What a read time-out goes back to after IDLE.
  std::chrono::milliseconds socket_timeout{30'000};
  SessionOptions session;
  explicit Connection(std::unique_ptr<tls::TlsStream> s) : stream(std::move(s)), protocol(*stream) {}
};

namespace {

using base::ascii::iequals;

// NUL cannot travel in IMAP at all, and CR or LF would end the command and start another one.
bool holds_line_breaking_byte(std::string_view text) {
  // The explicit length of 3 matters: built from the plain literal, the view would stop at the
  // leading NUL and be empty, and nothing would ever be found.
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

base::unexpected<base::Error> fail_with(std::string_view outer, base::Error inner) {
  return base::unexpected<base::Error>(std::move(inner).context(std::string(outer)));
}

// Borrows the overflow and digit checks of Value, relying on a fresh Value being an atom. Empty
// text, "0", "12x" and "4294967296" all give no value.
std::optional<uint32_t> parse_nonzero32(std::string_view text) {
  Value v;
  v.text = std::string(text);
  auto n = v.number32();
  if (!n || *n == 0) return std::nullopt;
  return n;
}

}  // namespace

TlsImapSession::TlsImapSession(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
TlsImapSession::TlsImapSession(TlsImapSession&&) noexcept = default;
TlsImapSession& TlsImapSession::operator=(TlsImapSession&&) noexcept = default;
TlsImapSession::~TlsImapSession() = default;

// This and the accessors below dereference connection_ unchecked, so a session that has been moved
// from must not be used until it is assigned again.
Protocol& TlsImapSession::protocol() {
  return connection_->protocol;
}
tls::TlsStream& TlsImapSession::stream() {
  return *connection_->stream;
}
const SessionOptions& TlsImapSession::session_options() const {
  return connection_->session;
}
std::chrono::milliseconds TlsImapSession::socket_timeout() const {
  return connection_->socket_timeout;
}
void TlsImapSession::set_response_limit(size_t limit) {
  connection_->protocol.set_response_limit(limit);
}
size_t TlsImapSession::response_limit() const {
  return connection_->protocol.response_limit();
}

base::Result<TlsImapSession> TlsImapSession::connect(const mail_core::models::Account& account,
                                                     const mail_core::SecretString& password,
                                                     const tls::ConnectOptions& options,
                                                     const SessionOptions& session) {
  const std::string& host = account.imapHost;
  // The endpoint and the credentials are checked before any network work, so bad input fails
  // without a lookup or a connection.
  if (auto r = smtp::validate_endpoint(host, account.imapPort); !r) return base::fail(std::move(r.error()));
  if (holds_line_breaking_byte(account.username) || holds_line_breaking_byte(password.view())) {
    return fail_with(kLoginFailed, base::Error(std::string(kBadCredentialCharacter)));
  }

  auto addresses = options.resolver ? options.resolver(host, account.imapPort)
                                    : tls::system_resolve(host, account.imapPort);
  if (!addresses) return fail_with(kResolveFailed, std::move(addresses.error()));

  int reason = 0;
  auto socket = tls::connect_first(*addresses, options, &reason);
  if (!socket) {
    // A reason of zero means there is no system error to describe, so the general message stands
    // alone.
    if (reason == 0) return base::fail(std::string(kConnectFailed));
    return fail_with(kConnectFailed, base::Error(std::strerror(reason)));
  }
  // Set before the handshake so that its reads and writes are bounded too. Nothing owns the
  // descriptor yet, which is why the failure path closes it by hand.
  if (auto r = tls::set_socket_timeouts(*socket, options.socket_timeout); !r) {
    ::close(*socket);
    return base::fail(std::move(r.error()));
  }

  std::unique_ptr<tls::TlsTrust> own_trust;
  tls::TlsTrust* trust = options.trust;
  if (trust == nullptr) {
    own_trust = tls::platform_trust();
    trust = own_trust.get();
  }
  auto stream = tls::TlsStream::create(*socket, host, *trust);
  if (!stream) return base::fail(std::move(stream.error()));
  if (auto r = (*stream)->handshake(); !r) return fail_with(kTlsFailed, std::move(r.error()));

  auto connection = std::make_unique<Connection>(std::move(*stream));
  connection->socket_timeout = options.socket_timeout;
  connection->session = session;
  Protocol& protocol = connection->protocol;
  protocol.set_response_limit(kDefaultResponseLimit);
  // Installed before the greeting is read, so a server that accepts the connection and then stalls
  // is held to the deadline as well. The clock can be supplied through the options; otherwise the
  // steady clock is used, which changes to the system time do not affect.
  protocol.set_deadline(session.command_deadline, session.slowest_rate,
                        session.deadline_clock ? session.deadline_clock : DeadlineClock([] {
                          return std::chrono::steady_clock::now();
                        }));
  auto greeting = protocol.read_greeting();
  if (!greeting) return fail_with(kBadGreeting, std::move(greeting.error()));
  if (greeting->kind != Response::Kind::untagged ||
      (greeting->status != Status::ok && greeting->status != Status::preauth)) {
    // A server that turns the client away with BYE is quoted in its own words; other unexpected
    // lines get a fixed message.
    std::string what = greeting->status == Status::bye ? "IMAP BYE: " + greeting->text
                                                       : "Invalid IMAP response: not a greeting";
    return fail_with(kBadGreeting, base::Error(std::move(what)));
  }

  // The credentials reach the wire only through the protocol's own buffer, which is wiped right after.
  auto login = protocol.run({raw("LOGIN"), str(account.username), str(password.view())}, /*secret=*/true);
  // A NO or BAD to LOGIN refuses these credentials; a line that drops says nothing about them.
  if (!login && login.error().kind() == &kRefused)
    return fail_with(kLoginFailed, base::Error(login.error().message(), kAuthFailure));
  if (!login) return fail_with(kLoginFailed, std::move(login.error()));
  return TlsImapSession(std::move(connection));
}

// Asks the server on every call and keeps no result, so the answer reflects the current state of
// the connection. Names compare without regard to case. A reply with no CAPABILITY line is an
// error, not "unsupported".
base::Result<bool> TlsImapSession::has_capability(std::string_view name) {
  auto done = protocol().run({raw("CAPABILITY")});
  if (!done) return fail_with(kNoCapabilities, std::move(done.error()));
  bool answered = false;
  for (const Response& r : done->untagged) {
    if (!r.is("CAPABILITY")) continue;
    answered = true;
    for (const Value& v : r.values) {
      if (v.kind == Value::Kind::atom && iequals(v.text, name)) return true;
    }
  }
  if (!answered) return fail_with(kNoCapabilities, base::Error("Invalid IMAP response: no CAPABILITY line"));
  return false;
}

// Turns LIST lines into folders, keeping the server's order and skipping other responses. One
// malformed line fails the whole call, so a caller never gets a partial list from it.
base::Result<std::vector<Folder>> folders_from_list(std::string_view account_id,
                                                    const std::vector<Response>& untagged) {
  std::vector<Folder> out;
  std::array<bool, 7> taken{};
  for (const Response& r : untagged) {
    if (!r.is("LIST")) continue;
    // The expected order is attribute list, delimiter, path, as in (\HasNoChildren) "/"
    // "INBOX/Sent". The delimiter may be NIL, for a server without hierarchy; the path may not.
    if (r.values.size() < 3 || !r.values[0].is_list() || r.values[1].is_list() || r.values[2].is_list() ||
        r.values[2].is_nil()) {
      return base::fail("Invalid IMAP response: malformed LIST line");
    }
    std::vector<std::string> attributes;
    bool selectable = true;
    for (const Value& a : r.values[0].items) {
      if (a.kind != Value::Kind::atom) return base::fail("Invalid IMAP response: malformed LIST attributes");
      if (iequals(a.text, "\\Noselect")) {
        selectable = false;
        break;
      }
      attributes.push_back(a.text);
    }
    // A name that cannot be selected is only a node in the hierarchy and holds no messages to
    // sync, so it yields no folder.
    if (!selectable) continue;
    const std::string& path = r.values[2].text;
    const std::string& delimiter = r.values[1].text;  // empty for NIL
    Folder f;
    f.id = std::string(account_id) + "|" + path;
    f.accountId = std::string(account_id);
    f.path = path;
    // The display name is what follows the last delimiter: "INBOX/Sent" with "/" gives "Sent".
    // With no delimiter, or none in the path, the whole path is the name.
    size_t cut = delimiter.empty() ? std::string::npos : path.rfind(delimiter);
    f.name = cut == std::string::npos ? path : path.substr(cut + delimiter.size());
    f.role = folder_role(path, attributes);
    if (f.role != FolderRole::other) {
      auto index = static_cast<size_t>(f.role);
      // Each role other than the general one goes to the first folder that claims it; later
      // claimants stay in the list as ordinary folders. The server's order therefore decides
      // between duplicates.
      if (taken[index]) {
        f.role = FolderRole::other;
      } else {
        taken[index] = true;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

base::Result<std::vector<Folder>> TlsImapSession::folders(std::string_view account_id) {
  // The empty reference and the "*" pattern ask for names at all levels. Both are passed raw with
  // their quotes already in place.
  auto done = protocol().run({raw("LIST"), raw("\"\""), raw("\"*\"")});
  if (!done) return base::fail(std::move(done.error()));
  return folders_from_list(account_id, done->untagged);
}

base::Result<MailboxSelection> TlsImapSession::select(std::string_view mailbox, bool read_only) {
  // Names come from the server's LIST, where a literal can carry any byte: a CR or LF in one would end the
  // command early, so the same check as for every other mailbox argument applies.
  auto escaped = mailbox_append_argument(mailbox);
  if (!escaped) return base::fail(std::move(escaped.error()));
  // The text is already escaped, so it is quoted here and sent raw; passing it as a string
  // argument would escape it a second time.
  std::string quoted = "\"" + *escaped + "\"";
  auto done = protocol().run({raw(read_only ? "EXAMINE" : "SELECT"), raw(quoted)});
  if (!done) return base::fail(std::move(done.error()));
  MailboxSelection s;
  bool have_validity = false;
  for (const Response& r : done->untagged) {
    // If EXISTS arrives more than once, the last count wins, as it is the most recent.
    if (r.number && r.name == "EXISTS") s.exists = *r.number;
    if (r.status == Status::ok && r.code == "UIDVALIDITY") {
      if (auto v = parse_nonzero32(r.code_text)) {
        s.uidValidity = *v;
        have_validity = true;
      }
    }
  }
  // Stored UIDs mean nothing without the validity value they belong to, so a mailbox that reports
  // none, or reports zero, is treated as a failed selection.
  if (!have_validity) return base::fail(std::string(kNoUidValidity));
  return s;
}

}  // namespace mail_sync::imap
