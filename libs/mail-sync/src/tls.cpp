/*
 * Opens TCP connections with time-outs and runs TLS over them with OpenSSL. Addresses from
 * system_resolve or from_numeric go to connect_first, whose socket TlsStream::create takes over;
 * handshake() must succeed before read and write carry data. SocketBio joins the two layers:
 * OpenSSL calls it for raw socket traffic, and it sets timed_out_ on the stream so that an expired
 * wait is reported as such. The choice of root certificates is left to a TlsTrust, while peer
 * verification and the name check are set by the stream itself.
 */
#include "mail_sync/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "mail_platform/openssl_library.hpp"

namespace mail_sync::tls {

namespace {

// Every call below is made once a stream exists, which needs the libraries: they are there.
const mail_platform::OpenSsl& ssl() {
  return *mail_platform::openssl();
}

}  // namespace

// Empties OpenSSL's error queue for this thread and joins the entries with "; ". Because the queue
// is drained, a second call straight afterwards returns the fallback.
std::string tls_error_text(std::string_view fallback) {
  std::string out;
  const mail_platform::OpenSsl* api = mail_platform::openssl();
  if (!api) return std::string(fallback);
  while (unsigned long e = api->ERR_get_error()) {
    char buffer[256];
    api->ERR_error_string_n(e, buffer, sizeof buffer);
    if (!out.empty()) out += "; ";
    out += buffer;
  }
  return out.empty() ? std::string(fallback) : out;
}

// Tries IPv4 first, then IPv6, and makes no DNS query: "::1" fails the first test and passes the
// second, while a host name gives nullopt. The port is stored in network byte order, and size
// tells connect() which of the two structures is in the storage.
std::optional<SocketAddress> SocketAddress::from_numeric(std::string_view ip, uint16_t port) {
  std::string text(ip);
  SocketAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.size = sizeof(sockaddr_in);
    return a;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.size = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

base::Result<std::vector<SocketAddress>> system_resolve(std::string_view host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once for each kind of socket.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  std::string service = std::to_string(port);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  // EAI_SYSTEM means that the real reason is in errno; the other codes have their own texts.
  if (rc != 0) return base::fail(rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : gai_strerror(rc));
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    // Copied because freeaddrinfo below releases the whole chain. The order of the entries is
    // kept, and connect_first tries them in that order.
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.size = a->ai_addrlen;
    out.push_back(s);
  }
  freeaddrinfo(found);
  return out;
}

namespace {

int millis(std::chrono::milliseconds d) {
  // poll() takes a negative time-out as "wait forever", so a deadline that has already passed must
  // become 0, which only looks and returns. Very long waits are capped at INT_MAX.
  if (d.count() <= 0) return 0;
  return d.count() > INT_MAX ? INT_MAX : static_cast<int>(d.count());
}

// One connect attempt with its own time-out; the socket, or -1 with the reason in `reason` (an errno value).
int try_connect(const SocketAddress& address, std::chrono::milliseconds timeout, int& reason) {
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = errno;
    return -1;
  }
  // The original flags are kept to make the socket blocking again at the end. It is non-blocking
  // just for the connect, so that poll() can limit the wait.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    reason = errno;
    ::close(fd);
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.size);
  reason = rc != 0 ? errno : 0;
  if (rc != 0 && errno == EINPROGRESS) {
    // Set in advance: if poll() runs out of time, the loop ends with this reason still in place.
    reason = ETIMEDOUT;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Worked out again on every round, so signals do not extend the wait. If 5000 ms are
      // interrupted after 1200, the next poll() gets 3800.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, millis(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      int error = 0;
      socklen_t len = sizeof error;
      // A writable socket means that the attempt is over, not that it worked. SO_ERROR holds the
      // outcome, with 0 for a connection.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0) {
        if (error == 0) rc = 0;
        reason = error;
      }
      break;
    }
  }
  // Back to blocking mode, because the time-outs from set_socket_timeouts act on blocking calls,
  // and SocketBio reads an EAGAIN as one of them running out.
  if (rc != 0 || fcntl(fd, F_SETFL, flags) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool is_ip_literal(std::string_view host) {
  return SocketAddress::from_numeric(host, 0).has_value();
}

}  // namespace

// Returns the first socket that connects, and the caller then owns it. Every attempt gets the full
// time-out, so three dead addresses at 10 s can take 30 s. last_error is written on failure alone
// and holds the reason of the last attempt, or 0 when there was no address to try.
std::optional<int> connect_first(const std::vector<SocketAddress>& addresses, const ConnectOptions& options,
                                 int* last_error) {
  size_t tries = std::min(addresses.size(), options.max_addresses);
  int reason = 0;
  for (size_t i = 0; i < tries; ++i) {
    int fd = try_connect(addresses[i], options.connect_timeout, reason);
    if (fd >= 0) return fd;
  }
  if (last_error) *last_error = reason;
  return std::nullopt;
}

// Limits each single receive or send on the socket, not a whole exchange. A time-out of zero means
// no limit to the kernel.
base::Result<void> set_socket_timeouts(int socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder goes from milliseconds to microseconds: 1500 ms gives 1 s and 500 * 1000 =
  // 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return base::fail(std::strerror(errno));
  if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return base::fail(std::strerror(errno));
  return {};
}

// The socket under OpenSSL: sends with MSG_NOSIGNAL, so a server that hangs up gives an error rather than a
// SIGPIPE, and a time-out of the socket is told apart from other failures.
struct SocketBio {
  static int write(BIO* bio, const char* data, int size) {
    auto* stream = static_cast<TlsStream*>(ssl().BIO_get_data(bio));
    while (true) {
      ssize_t n = ::send(stream->socket_, data, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      // On a blocking socket EAGAIN means that the send time-out ran out. No retry flag is set on
      // the BIO, so OpenSSL reports a failed call, and the stream looks at timed_out_ to name the
      // cause.
      if (errno == EAGAIN || errno == EWOULDBLOCK) stream->timed_out_ = true;
      return -1;
    }
  }
  static int read(BIO* bio, char* data, int size) {
    auto* stream = static_cast<TlsStream*>(ssl().BIO_get_data(bio));
    while (true) {
      ssize_t n = ::recv(stream->socket_, data, static_cast<size_t>(size), 0);
      // A count of 0 is the peer closing the TCP connection. It is passed on as it is, and
      // TlsStream::read decides what it means.
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) stream->timed_out_ = true;
      return -1;
    }
  }
  // OpenSSL flushes the BIO during the handshake and takes 0 as a failure. Nothing is buffered
  // here, so a flush succeeds at once; the other commands are answered as unsupported.
  static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
  static int create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    ssl().BIO_set_init(bio, 1);
    return 1;
  }
  static BIO_METHOD* method() {
    // Built on first use and shared by later streams. C++ guarantees that the initialiser of a
    // local static runs once even when threads arrive together, and the method table then stays
    // for the life of the program.
    static BIO_METHOD* m = [] {
      BIO_METHOD* meth = ssl().BIO_meth_new(ssl().BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "imap socket");
      ssl().BIO_meth_set_write(meth, &SocketBio::write);
      ssl().BIO_meth_set_read(meth, &SocketBio::read);
      ssl().BIO_meth_set_ctrl(meth, &SocketBio::control);
      ssl().BIO_meth_set_create(meth, &SocketBio::create);
      return meth;
    }();
    return m;
  }
};

// Frees from the top down: the session, which takes its BIO with it, then the context, then the
// socket both relied on. The tests let a stream that create() abandoned halfway be destroyed as
// well.
TlsStream::~TlsStream() {
  if (ssl_ != nullptr) ssl().SSL_free(ssl_);
  if (context_ != nullptr) ssl().SSL_CTX_free(context_);
  if (socket_ >= 0) ::close(socket_);
}

// Owns the socket from the call onwards, on failure too: the caller must not close it after an
// error. No TLS traffic happens here; that waits for handshake().
base::Result<std::unique_ptr<TlsStream>> TlsStream::create(int socket, std::string_view host,
                                                           TlsTrust& trust) {
  if (!mail_platform::openssl()) {
    ::close(socket);
    return base::fail(mail_platform::kOpenSslMissing);
  }
  std::unique_ptr<TlsStream> s(new TlsStream());
  s->socket_ = socket;
  // Errors left on this thread by earlier work would otherwise show up in the text of a failure
  // below.
  ssl().ERR_clear_error();
  s->context_ = ssl().SSL_CTX_new(ssl().TLS_client_method());
  if (s->context_ == nullptr) return base::fail(tls_error_text("TLS context could not be created"));
  // SSL_CTX_set_min_proto_version is a macro over this control call, so the call is spelled out
  // when it goes through the function table.
  if (ssl().SSL_CTX_ctrl(s->context_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1) {
    return base::fail(tls_error_text("TLS 1.2 could not be required"));
  }
  ssl().SSL_CTX_set_verify(s->context_, SSL_VERIFY_PEER, nullptr);
  if (auto r = trust.configure(s->context_, host); !r) return base::fail(std::move(r.error()));
  s->ssl_ = ssl().SSL_new(s->context_);
  if (s->ssl_ == nullptr) return base::fail(tls_error_text("TLS session could not be created"));
  // Whatever the trust did to the context, the peer is verified.
  ssl().SSL_set_verify(s->ssl_, SSL_VERIFY_PEER, nullptr);
  std::string name(host);
  X509_VERIFY_PARAM* param = ssl().SSL_get0_param(s->ssl_);
  // A certificate for "*.example.org" still matches, while one for "ma*.example.org" does not.
  ssl().X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (is_ip_literal(host)) {
    // An IP literal is matched against the certificate's IP addresses and is never sent as SNI.
    if (ssl().X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return base::fail(tls_error_text("TLS peer address could not be set"));
    }
  } else {
    // The two settings do different jobs: set1_host makes the name part of verification, and the
    // TLS extension tells the server which certificate to present.
    if (ssl().X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1 ||
        ssl().SSL_ctrl(s->ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data()) != 1) {
      return base::fail(tls_error_text("TLS peer name could not be set"));
    }
  }
  BIO* bio = ssl().BIO_new(SocketBio::method());
  if (bio == nullptr) return base::fail(tls_error_text("TLS socket could not be wrapped"));
  // The BIO keeps a bare pointer to the stream. Moving the unique_ptr on return does not move the
  // object itself, so the pointer stays valid.
  ssl().BIO_set_data(bio, s.get());
  // One BIO serves both directions, and the session now owns it.
  ssl().SSL_set_bio(s->ssl_, bio, bio);
  return s;
}

base::Result<void> TlsStream::handshake() {
  ssl().ERR_clear_error();
  timed_out_ = false;
  if (ssl().SSL_connect(ssl_) == 1) return {};
  // The most telling cause is looked for first: a rejected certificate, then a time-out, then
  // whatever OpenSSL queued. The queue is cleared before the certificate message so that its
  // entries do not turn up in a later error.
  long verify = ssl().SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    ssl().ERR_clear_error();
    return base::fail(std::string("certificate verify failed: ") +
                      ssl().X509_verify_cert_error_string(verify));
  }
  if (timed_out_) return base::fail("TLS handshake timed out");
  return base::fail(tls_error_text("TLS handshake failed: the connection was closed"));
}

// Returns the number of bytes read, or 0 once the peer has closed the connection. A time-out is an
// error, not a 0.
base::Result<size_t> TlsStream::read(char* buffer, size_t size) {
  ssl().ERR_clear_error();
  timed_out_ = false;
  size_t n = 0;
  if (ssl().SSL_read_ex(ssl_, buffer, size, &n) == 1) return n;
  int error = ssl().SSL_get_error(ssl_, 0);
  if (error == SSL_ERROR_ZERO_RETURN) return size_t{0};
  // Must come before the test for a closed connection: a time-out also shows up as a failed system
  // call with an empty queue and would be taken for a hang-up.
  if (timed_out_) return base::fail("IMAP read timed out");
  // Peeking leaves the entry in the queue, where tls_error_text can still find it for the general
  // failure.
  unsigned long e = ssl().ERR_peek_error();
  if ((error == SSL_ERROR_SYSCALL && e == 0) ||
      (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    // A peer that hangs up without close_notify has still closed the connection.
    ssl().ERR_clear_error();
    return size_t{0};
  }
  return base::fail(tls_error_text("TLS read failed"));
}

// Returns once OpenSSL has taken every byte; a size of 0 does nothing. On an error, earlier rounds
// may already have gone out, so a caller cannot simply send the same data again on this stream.
base::Result<void> TlsStream::write(const char* data, size_t size) {
  while (size > 0) {
    ssl().ERR_clear_error();
    timed_out_ = false;
    size_t n = 0;
    if (ssl().SSL_write_ex(ssl_, data, size, &n) != 1) {
      if (timed_out_) return base::fail("IMAP write timed out");
      return base::fail(tls_error_text("TLS write failed"));
    }
    data += n;
    size -= n;
  }
  return {};
}

// True means that a read is worth trying, not that application data is there: the bytes may be a
// TLS control record, and the read can still wait for its own time-out. A hang-up also gives true,
// and the next read then reports it.
base::Result<bool> TlsStream::wait_readable(std::chrono::milliseconds timeout) {
  // Records OpenSSL has already decrypted are invisible to poll(): the socket may hold nothing more.
  if (ssl().SSL_pending(ssl_) > 0) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{socket_, POLLIN, 0};
    int ready = ::poll(&p, 1, millis(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return base::fail(std::strerror(errno));
  }
}

// Changes the receive side alone and leaves the send time-out as it was. Zero removes the limit.
base::Result<void> TlsStream::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return base::fail(std::strerror(errno));
  return {};
}

#if !defined(__APPLE__)
namespace {

// Uses the root certificates at OpenSSL's default locations. The host is ignored, since the same
// roots serve whatever server is called; matching the name is up to the TLS session.
class OpenSslDefaultTrust final : public TlsTrust {
 public:
  base::Result<void> configure(ssl_ctx_st* context, std::string_view) override {
    // Also asked by the mail sender's transfers, whose library loads OpenSSL by itself.
    const mail_platform::OpenSsl* api = mail_platform::openssl();
    if (!api) return base::fail(mail_platform::kOpenSslMissing);
    if (api->SSL_CTX_set_default_verify_paths(context) != 1) {
      return base::fail(tls_error_text("the system's root certificates could not be loaded"));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<TlsTrust> platform_trust() {
  return std::make_unique<OpenSslDefaultTrust>();
}
#endif

}  // namespace mail_sync::tls
