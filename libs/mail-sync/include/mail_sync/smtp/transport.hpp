#pragma once
// Sending a built message to the account's SMTP server over libcurl, always over TLS: implicit TLS on 465,
// STARTTLS that the server must offer on 587, no other port. Certificates are verified against the same
// trust as IMAP (`tls::TlsTrust`, set on curl's OpenSSL context), TLS 1.2 at least.
//
//   auto sent = smtp::send_prepared(account, password, *built);

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/secret_string.hpp"
#include "mail_sync/smtp/message.hpp"
#include "mail_sync/tls.hpp"

namespace mail_sync::smtp {

inline constexpr std::string_view kBadPort = "SMTP: usare 465 per TLS oppure 587 per STARTTLS obbligatorio";
inline constexpr std::string_view kBadTls = "Configurazione TLS SMTP non valida";
inline constexpr std::string_view kNotConfirmed = "Invio SMTP non confermato; verificare prima di riprovare";
inline constexpr std::string_view kCheckFailed = "Verifica connessione SMTP fallita";
inline constexpr std::string_view kNoopRefused = "Il server SMTP non ha confermato la connessione";

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // Waiting for any one server reply (whole seconds: what libcurl takes).
  std::chrono::seconds response_timeout{30};
  // A transfer slower than one byte per second for this long is cut; there is no total time-out, which
  // would cut a large upload on a slow line.
  std::chrono::seconds low_speed_time{30};
  // Null: the platform's trust, as for IMAP.
  tls::TlsTrust* trust = nullptr;
};

// A configured client: where to connect and how, with its credentials. No connection is made until used.
struct SmtpClient {
  std::string url;  // smtps://host:465 or smtp://host:587
  std::string host;
  bool starttls = false;
  std::string username;
  mail_core::SecretString password;
  TransportOptions options;
};

// The endpoint and port checks, then the client; nothing reaches the network.
base::Result<SmtpClient> transport(const Account& account, const mail_core::SecretString& password,
                                   TransportOptions options = {});

// One connection: greeting, EHLO, TLS, AUTH, MAIL FROM, RCPT TO for each recipient, DATA, QUIT. Any failure
// after the checks is "Invio SMTP non confermato; verificare prima di riprovare" over libcurl's reason.
base::Result<void> send_prepared(const Account& account, const mail_core::SecretString& password,
                                 const BuiltMessage& message, TransportOptions options = {});

// Connects, logs in and sends NOOP; nothing is sent.
base::Result<void> test_connection(const Account& account, const mail_core::SecretString& password,
                                   TransportOptions options = {});

// Installs libcurl's memory functions (every freed block is cleared first: libcurl keeps its own copy of
// the password) and initialises it; once per process, before any other use of libcurl.
void ensure_curl();

}  // namespace mail_sync::smtp
