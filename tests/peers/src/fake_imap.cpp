/*
 * Plays an IMAP server from a script, so that a test decides each byte the client gets and when.
 * The constructor prepares TLS and the listening socket and then starts one thread, where serve()
 * accepts clients one after another and play() goes through the steps of the script for each. The
 * bytes read from clients gather in received_ under mutex_, which also guards the scripts. The
 * thread looks at stop_ between short waits, and the destructor relies on that to join it.
 */
#include "test_peers/fake_imap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_peers/support.hpp"
#include "test_peers/test_ca.hpp"

namespace test_peers {

// Covers a client that sends one login line and then one command. With "a1 LOGIN ..." and "a2
// SELECT ..." it gets "a1 OK logged in", then the answer lines and "a2 OK done". The answer lines
// are sent as given, so each must bring its own CRLF.
std::vector<ScriptStep> logged_in_script(const std::vector<std::string>& answer_lines) {
  std::vector<ScriptStep> s{send("* OK fake IMAP ready\r\n"), read_line(), send("{tag} OK logged in\r\n"),
                            read_line()};
  for (const auto& l : answer_lines)
    s.push_back(send(l));
  s.push_back(send("{tag} OK done\r\n"));
  s.push_back(read_until_closed());
  return s;
}

FakeImapServer::FakeImapServer(std::vector<ScriptStep> script)
    : FakeImapServer(std::move(script), Options{}) {}

// The delegated constructor has already started the thread, so the scripts are replaced under the
// lock. There must be at least one, because serve() falls back on the last.
FakeImapServer::FakeImapServer(std::vector<std::vector<ScriptStep>> scripts)
    : FakeImapServer(std::vector<ScriptStep>{}, Options{}) {
  std::lock_guard lock(mutex_);
  scripts_ = std::move(scripts);
}

FakeImapServer::FakeImapServer(std::vector<ScriptStep> script, Options options)
    : scripts_{std::move(script)}, options_(std::move(options)) {
  // A client that gives up mid-answer must not kill the test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (options_.tls) {
    if (options_.cert_file.empty()) {
      auto leaf = TestCa::shared().issue({"localhost"}, {"127.0.0.1"});
      options_.cert_file = leaf.cert_file;
      options_.key_file = leaf.key_file;
    }
    SSL_CTX* ctx = server_context(options_.cert_file, options_.key_file, "fake IMAP server");
    if (options_.tls11_only) {
      // Recent OpenSSL turns TLS 1.1 down above security level 0, so narrowing the version range
      // alone would make every handshake fail.
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
      SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
    }
    context_ = ctx;
  }
  const Listener listener = listen_on(options_.address, 8, "fake IMAP server");
  listener_ = listener.fd;
  port_ = listener.port;
  // Started last: serve() uses the context, the listener and the options from its first moment.
  thread_ = std::thread([this] { serve(); });
}

// The join comes before the cleanup because the thread still polls the listener and may hold a
// session made from the context.
FakeImapServer::~FakeImapServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
  if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string FakeImapServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// serve() sets done_ when a connection ends, a failed handshake included, and does not reset it.
// With several scripts this therefore waits for the first connection only.
void FakeImapServer::wait_done() {
  while (!done_ && !stop_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeImapServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // Waits 5 ms at most, so that stop_ is noticed even when no client comes.
    if (poll(&p, 1, 5) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Each scripted line is its own write: without this, Nagle and the client's delayed ACK hold the second
    // line of an answer back for tens of milliseconds.
    if (fd >= 0) {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (fd < 0) continue;
    std::vector<ScriptStep> script;
    {
      std::lock_guard lock(mutex_);
      // Picks by the number of earlier connections and repeats the last script after that: with
      // two scripts, the third connection gets min(2, 1) = 1, the second script again. It is
      // copied because play() takes the same mutex, which must not be held by then.
      script = scripts_[std::min(static_cast<size_t>(connections_.load()), scripts_.size() - 1)];
    }
    ++connections_;
    play(fd, script);
    close(fd);
    done_ = true;
  }
}

void FakeImapServer::play(int fd, const std::vector<ScriptStep>& script) {
  // Reads time out now and then so that the destructor is never kept waiting by a silent client.
  timeval tv{0, 10'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = nullptr;
  if (context_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, fd);
    while (true) {
      int rc = SSL_accept(ssl);
      if (rc == 1) break;
      int e = SSL_get_error(ssl, rc);
      // The receive time-out set above also interrupts the handshake; EAGAIN means that the client
      // was merely slow, so the handshake goes on.
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_SYSCALL) && errno == EAGAIN && !stop_) continue;
      SSL_free(ssl);
      // OpenSSL keeps errors in a queue per thread, and this thread serves the next client too: an
      // old entry would mislead its SSL_get_error().
      ERR_clear_error();
      return;
    }
  }
  // Returns bytes read (0 on close or failure, -1 on a read time-out).
  auto read_some = [&](char* buffer, size_t size) -> long {
    if (ssl != nullptr) {
      size_t n = 0;
      if (SSL_read_ex(ssl, buffer, size, &n) == 1) return static_cast<long>(n);
      int e = SSL_get_error(ssl, 0);
      ERR_clear_error();
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_SYSCALL) && errno == EAGAIN) return -1;
      return 0;
    }
    ssize_t n = recv(fd, buffer, size, 0);
    if (n < 0 && errno == EAGAIN) return -1;
    return n < 0 ? 0 : n;
  };
  auto write_all = [&](const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      long n;
      if (ssl != nullptr) {
        size_t w = 0;
        // OpenSSL writes to the socket without MSG_NOSIGNAL, so this branch depends on SIGPIPE
        // being ignored since the constructor.
        n = SSL_write_ex(ssl, text.data() + done, text.size() - done, &w) == 1 ? static_cast<long>(w) : -1;
      } else {
        n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  std::string pending;  // read but not yet consumed as a line
  // Empty until the first read_line step, so {tag} in a greeting becomes nothing.
  std::string tag;
  bool open = true;
  for (const ScriptStep& step : script) {
    if (!open || stop_) break;
    switch (step.kind) {
      case ScriptStep::Kind::send: {
        std::string text = step.text;
        for (size_t at; (at = text.find("{tag}")) != std::string::npos;)
          text.replace(at, 5, tag);
        open = write_all(text);
        break;
      }
      case ScriptStep::Kind::read_line:
      case ScriptStep::Kind::read_until_closed: {
        bool until_closed = step.kind == ScriptStep::Kind::read_until_closed;
        while (!stop_) {
          // Looks at the buffered bytes before reading more: two commands that arrive in one
          // packet serve two read_line steps. read_until_closed skips this and leaves tag alone.
          size_t eol = pending.find('\n');
          if (!until_closed && eol != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            tag = line.substr(0, line.find(' '));
            break;
          }
          char buffer[4096];
          long n = read_some(buffer, sizeof buffer);
          if (n == -1) continue;
          if (n == 0) {
            open = false;
            break;
          }
          // Locked only after the read, so received() never waits for a silent client.
          std::lock_guard lock(mutex_);
          received_.append(buffer, static_cast<size_t>(n));
          pending.append(buffer, static_cast<size_t>(n));
        }
        break;
      }
      case ScriptStep::Kind::close:
        open = false;
        break;
      case ScriptStep::Kind::send_until_closed:
        // The text goes out as it is, without replacing {tag}. An empty text would send nothing
        // and spin here until the server is stopped.
        while (!stop_ && write_all(step.text)) {
        }
        open = false;
        break;
      case ScriptStep::Kind::pause: {
        // The text is a decimal number of milliseconds. Anything else makes stoll throw, and an
        // exception that leaves this thread ends the process.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoll(step.text));
        while (!stop_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
      }
    }
  }
  if (ssl != nullptr) {
    // No SSL_shutdown comes first, so a TLS client sees the connection end without a close_notify.
    // The descriptor stays open for serve() to close.
    SSL_free(ssl);
    ERR_clear_error();
  }
}

}  // namespace test_peers
