// Connect, LOGIN and LIST of 1,000 folders against Dovecot on loopback: the session (TLS, protocol reader,
// folder classification) against a raw OpenSSL loop that sends the same bytes and only looks for the tagged
// line, on the same server in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail_sync/imap/session.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/test_ca.hpp"

namespace {

// Starts the server on the first call and shares it between both benchmarks, so they list the same
// folders.
test_peers::Dovecot& server() {
  static std::unique_ptr<test_peers::Dovecot> d = [] {
    test_peers::TestCa::shared();
    test_peers::Dovecot::Options o;
    auto started = test_peers::Dovecot::start(o);
    std::vector<std::string> args{"mailbox", "create", "-u", "alice"};
    // All 1,000 names, "Cartella 0" to "Cartella 999", go into one doveadm call, which costs one
    // process instead of a thousand.
    for (int i = 0; i < 1000; ++i)
      args.push_back("Cartella " + std::to_string(i));
    started->doveadm(args);
    return started;
  }();
  return *d;
}

mail_core::models::Account account() {
  mail_core::models::Account a;
  a.id = "bench";
  a.imapHost = "localhost";
  a.imapPort = server().port();
  a.username = "alice";
  return a;
}

// Connecting is part of what is measured, so each iteration opens a session of its own. Errors
// throw, so a failed attempt can't pass for a fast one.
void BM_SessionConnectLoginList(benchmark::State& state) {
  auto a = account();
  mail_core::SecretString password(std::string_view("secret"));
  size_t folders = 0;
  for (auto _ : state) {
    auto s = mail_sync::imap::TlsImapSession::connect(a, password);
    if (!s) throw std::runtime_error(s.error().to_string());
    auto f = s->folders(a.id);
    if (!f) throw std::runtime_error(f.error().to_string());
    folders = f->size();
  }
  // Shows how many folders the last iteration saw, which tells a reader whether the timing covers
  // the full list.
  state.counters["folders"] = static_cast<double>(folders);
}

// Reads until `marker` has arrived (the tagged line's start), without parsing anything.
void read_until(SSL* ssl, std::string_view marker, std::string& window) {
  char buffer[8192];
  window.clear();
  while (true) {
    size_t n = 0;
    if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) throw std::runtime_error("raw read failed");
    window.append(buffer, n);
    if (window.find(marker) != std::string::npos) return;
    // Keeps just the last marker.size() bytes, enough to recognise a marker split between two
    // reads while the window stays small however long the answer is. If one read ends in "\r\nA"
    // and the next begins with "2 ", the joined window still matches.
    if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
  }
}

void BM_RawOpenSslLoop(benchmark::State& state) {
  const uint16_t port = server().port();
  const std::string login = "A1 LOGIN \"alice\" \"secret\"\r\n";
  const std::string list = "A2 LIST \"\" \"*\"\r\n";
  std::string window;
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
    // The context is created inside the loop, so no TLS session carries over and loading the
    // trusted certificates is timed in each iteration.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    // With SSL_VERIFY_PEER set above, SSL_connect fails unless the certificate chain verifies and
    // names this host.
    X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl), "localhost", 0);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) throw std::runtime_error("raw handshake failed");
    // The server speaks first: its greeting line has to be consumed before LOGIN is sent.
    read_until(ssl, "\r\n", window);
    size_t written = 0;
    SSL_write_ex(ssl, login.data(), login.size(), &written);
    read_until(ssl, "A1 ", window);
    SSL_write_ex(ssl, list.data(), list.size(), &written);
    // The line end belongs to the marker, so a folder line that merely contains "A2 " doesn't end
    // the wait early.
    read_until(ssl, "\r\nA2 ", window);
    // SSL_set_fd leaves the descriptor to the caller, so freeing the SSL object doesn't close it
    // and close must follow.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
  }
}

BENCHMARK(BM_RawOpenSslLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SessionConnectLoginList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
