#pragma once
// TCP connections to a server and TLS over them, as the IMAP session uses them: a bounded number of resolved
// addresses tried in order with a connect time-out each, socket time-outs, TLS 1.2 at least, and certificate
// verification that is always on. What counts as a trusted root sits behind `TlsTrust`: on Linux OpenSSL's
// default verify paths (which honour SSL_CERT_FILE and SSL_CERT_DIR), on macOS the Security framework's trust
// evaluation, because OpenSSL does not see the Keychain's roots there.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mail_sync/imap/protocol.hpp"

struct ssl_ctx_st;
struct ssl_st;

namespace mail_sync::tls {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  // A numeric IPv4 or IPv6 address and a port; none when the text is not one.
  static std::optional<SocketAddress> from_numeric(std::string_view ip, uint16_t port);
};

// Turns a host and port into the addresses to try, in order.
using Resolver =
    std::function<base::Result<std::vector<SocketAddress>>(std::string_view host, uint16_t port)>;

// The system resolver (getaddrinfo, stream sockets).
base::Result<std::vector<SocketAddress>> system_resolve(std::string_view host, uint16_t port);

// Decides which server certificates are trusted. Verification itself is never optional: an implementation
// can only choose the roots and how the chain is evaluated.
class TlsTrust {
 public:
  virtual ~TlsTrust() = default;
  // Called once per connection, before the handshake, on that connection's own context. `host` is the name
  // or IP literal the certificate must match.
  virtual base::Result<void> configure(ssl_ctx_st* context, std::string_view host) = 0;
};

// The trust of the platform the program runs on.
std::unique_ptr<TlsTrust> platform_trust();

struct ConnectOptions {
  // At most this many resolved addresses are tried.
  size_t max_addresses = 4;
  std::chrono::milliseconds connect_timeout{30'000};
  // The receive and send time-outs of the connected socket.
  std::chrono::milliseconds socket_timeout{30'000};
  // Empty: the system resolver.
  Resolver resolver;
  // Null: `platform_trust()`.
  TlsTrust* trust = nullptr;
};

// Tries the addresses in order, at most `max_addresses` of them; the connected socket, or none when every
// attempt failed, with the last attempt's errno value in `last_error` when given (ETIMEDOUT for a time-out),
// which tells the user a refused port from a silent one.
std::optional<int> connect_first(const std::vector<SocketAddress>& addresses, const ConnectOptions& options,
                                 int* last_error = nullptr);

// Sets the socket's receive and send time-outs; the operating system's error on failure.
base::Result<void> set_socket_timeouts(int socket, std::chrono::milliseconds timeout);

// A TLS client stream over a connected socket, which it owns.
class TlsStream final : public imap::ByteStream {
 public:
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Builds the client context (TLS 1.2 at least, peer verification against `trust`, the host name or IP
  // address to match, SNI for names only). Fails with the TLS layer's error; the socket is closed then.
  static base::Result<std::unique_ptr<TlsStream>> create(int socket, std::string_view host, TlsTrust& trust);
  // The handshake, at once on the connected socket; fails with the TLS layer's or the verification's error.
  base::Result<void> handshake();

  base::Result<size_t> read(char* buffer, size_t size) override;
  base::Result<void> write(const char* data, size_t size) override;

  int socket() const { return socket_; }
  // Waits at most `timeout` for something to read: true at once when TLS already holds decrypted bytes,
  // else when the socket becomes readable (or reports an error or hang-up, which the next read tells).
  base::Result<bool> wait_readable(std::chrono::milliseconds timeout);
  // Changes the receive time-out of the socket (IDLE waits with what is left of its time).
  base::Result<void> set_read_timeout(std::chrono::milliseconds timeout);

 private:
  TlsStream() = default;
  int socket_ = -1;
  ssl_ctx_st* context_ = nullptr;
  ssl_st* ssl_ = nullptr;
  bool timed_out_ = false;
  friend struct SocketBio;
};

// The TLS layer's pending errors as one text (OpenSSL's error queue, emptied).
std::string tls_error_text(std::string_view fallback);

}  // namespace mail_sync::tls
