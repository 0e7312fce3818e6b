// Header and whole-message fetches against Dovecot on loopback: the session (protocol reader, FETCH readers,
// batches of 8) against a raw OpenSSL loop that sends the same commands and only looks for each tagged line,
// on the same server in the same run. The 3,000 headers run once more through a proxy adding 5 ms each way.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail_sync/imap/session.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/fault_proxy.hpp"
#include "test_peers/test_ca.hpp"

namespace {

constexpr int kHeaderMessages = 3000;
// Just under 50 MiB: 52,424,704 bytes. The margin leaves room for the last line, which may carry
// the built message past this value.
constexpr size_t kBigMessage = 50u * 1024 * 1024 - 4096;

// Connects, logs in and selects a mailbox, so the benchmarks start from a ready session. Any
// failure throws. The session is moved out of the result object to the caller, who then owns the
// connection.
mail_sync::imap::TlsImapSession session(uint16_t port, const char* mailbox, size_t pipeline = 1) {
  mail_core::models::Account a;
  a.id = "bench";
  a.imapHost = "127.0.0.1";
  a.imapPort = port;
  a.username = "alice";
  mail_sync::imap::SessionOptions options;
  options.header_pipeline = pipeline;
  auto s = mail_sync::imap::TlsImapSession::connect(a, mail_core::SecretString(std::string_view("secret")),
                                                    {}, options);
  if (!s) throw std::runtime_error(s.error().to_string());
  if (!s->select(mailbox, true)) throw std::runtime_error("select");
  return std::move(*s);
}

// Starts Dovecot and fills both mailboxes on the first call; later calls return the same server.
// The benchmarks call it before their loops, so the filling isn't timed.
test_peers::Dovecot& server() {
  static std::unique_ptr<test_peers::Dovecot> d = [] {
    test_peers::TestCa::shared();
    auto started = test_peers::Dovecot::start({});
    started->doveadm({"mailbox", "create", "-u", "alice", "Big"});
    // Thousands of doveadm processes would take minutes: the messages go in over IMAP.
    auto filler = session(started->port(), "INBOX");
    // The rest of the code counts on INBOX holding these messages and no others, numbered from 1
    // to 3,000.
    for (int i = 0; i < kHeaderMessages; ++i) {
      auto r = filler.append_sent(
          "INBOX", "From: a" + std::to_string(i) + "@example.com\r\nTo: b@example.com\r\nSubject: message " +
                       std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) +
                       "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n");
      if (!r) throw std::runtime_error(r.error().to_string());
    }
    std::string big = "Subject: big\r\n\r\n";
    // Adds lines of 1,000 bytes, CRLF included, until the size is reached. From the 16 header
    // bytes that takes 52,425 lines and ends at 52,425,016 bytes, still below 50 MiB.
    while (big.size() < kBigMessage)
      big += std::string(998, 'x') + "\r\n";
    if (auto r = filler.append_sent("Big", big); !r) throw std::runtime_error(r.error().to_string());
    return started;
  }();
  return *d;
}

// Relies on a fresh mailbox that gave its messages consecutive UIDs starting at 1.
std::vector<uint32_t> all_uids() {
  std::vector<uint32_t> u;
  for (uint32_t i = 1; i <= kHeaderMessages; ++i)
    u.push_back(i);
  return u;
}

// The yardstick client: one TLS connection, blocking commands, and no look at the content. It owns
// the context, the SSL object and the socket and has one command in flight at a time.
struct Raw {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  int tag = 1;
  std::string window;
  explicit Raw(uint16_t port, const char* mailbox) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    // The connection is made to an address, so the certificate is checked for that IP address and
    // not for a host name.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) throw std::runtime_error("raw handshake failed");
    // The greeting has to be read before the first command. LOGIN then goes out as A1 and EXAMINE
    // as A2, so the first command of a benchmark is A3.
    read_until("\r\n");
    command("LOGIN \"alice\" \"secret\"");
    command(std::string("EXAMINE \"") + mailbox + "\"");
  }
  // The descriptor is closed separately because SSL_set_fd doesn't hand over its ownership.
  ~Raw() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
  }
  void read_until(std::string_view marker) {
    char buffer[8192];
    window = "\n";  // a tagged line that opens the answer still follows a line end
    while (true) {
      size_t n = 0;
      if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) throw std::runtime_error("raw read failed");
      window.append(buffer, n);
      if (window.find(marker) != std::string::npos) return;
      // The tail kept is as long as the marker, so a tag split over two reads is still found, and
      // a 50 MiB answer never piles up in memory.
      if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
    }
  }
  // Sends one tagged command and returns once its tagged line starts to arrive. The leading line
  // end in the marker keeps "A3 " inside a message line from being taken for the end of the
  // answer.
  void command(const std::string& text) {
    std::string t = "A" + std::to_string(tag++);
    std::string line = t + " " + text + "\r\n";
    size_t written = 0;
    SSL_write_ex(ssl, line.data(), line.size(), &written);
    read_until("\n" + t + " ");
  }
};

// Fetches in batches of 8, waiting for each before sending the next: 3,000 UIDs make 375 commands,
// and 300 make 37 full batches and one of 4. The fetch asks for at most the first 65,536 bytes of
// each header, and PEEK leaves the messages unread.
void raw_headers(Raw& raw, const std::vector<uint32_t>& uids) {
  std::span<const uint32_t> all(uids);
  for (size_t at = 0; at < all.size(); at += 8) {
    auto batch = all.subspan(at, std::min<size_t>(8, all.size() - at));
    raw.command("UID FETCH " + mail_sync::imap::uid_set(batch) +
                " (UID FLAGS INTERNALDATE BODY.PEEK[HEADER]<0.65536>)");
  }
}

// Login and mailbox selection happen before the loop, here and in BM_SessionHeaders3000, so only
// the fetches are compared.
void BM_RawHeaders3000(benchmark::State& state) {
  Raw raw(server().port(), "INBOX");
  auto uids = all_uids();
  for (auto _ : state)
    raw_headers(raw, uids);
}
void BM_SessionHeaders3000(benchmark::State& state) {
  auto s = session(server().port(), "INBOX");
  auto uids = all_uids();
  for (auto _ : state) {
    auto h = s.headers(uids);
    if (!h) throw std::runtime_error(h.error().to_string());
    // A short result would look like a speed gain, so the count is checked along with the error.
    if (h->size() != uids.size()) throw std::runtime_error("headers: " + std::to_string(h->size()));
  }
}
void BM_SessionHeaders3000Unpipelined(benchmark::State& state) {
  auto s = session(server().port(), "INBOX", 1);
  auto uids = all_uids();
  for (auto _ : state) {
    auto h = s.headers(uids);
    if (!h) throw std::runtime_error(h.error().to_string());
    if (h->size() != uids.size()) throw std::runtime_error("headers: " + std::to_string(h->size()));
  }
}
void BM_RawRecent300(benchmark::State& state) {
  Raw raw(server().port(), "INBOX");
  std::vector<uint32_t> uids;
  // Both ends are included: 2701 to 3000 is 300 messages.
  for (uint32_t i = kHeaderMessages - 299; i <= kHeaderMessages; ++i)
    uids.push_back(i);
  for (auto _ : state) {
    // Asks for the UIDs by sequence number first, then fetches the headers by UID. The answer is
    // discarded, as the UIDs were worked out before the loop.
    raw.command("FETCH " + std::to_string(kHeaderMessages - 299) + ":" + std::to_string(kHeaderMessages) +
                " UID");
    raw_headers(raw, uids);
  }
}
void BM_SessionRecent300(benchmark::State& state) {
  auto s = session(server().port(), "INBOX");
  for (auto _ : state) {
    auto h = s.recent_headers(kHeaderMessages, 300);
    if (!h) throw std::runtime_error(h.error().to_string());
    if (h->size() != 300) throw std::runtime_error("recent: " + std::to_string(h->size()) + " headers");
  }
}
// Asks for the size and then for the whole message. The body passes through the 8 KiB buffer and
// is dropped.
void BM_RawBody50MiB(benchmark::State& state) {
  Raw raw(server().port(), "Big");
  for (auto _ : state) {
    raw.command("UID FETCH 1 (UID RFC822.SIZE)");
    raw.command("UID FETCH 1 (UID BODY.PEEK[])");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigMessage));
}
void BM_SessionBody50MiB(benchmark::State& state) {
  auto s = session(server().port(), "Big");
  for (auto _ : state) {
    auto b = s.body(1);
    // Two separate checks: the call may fail, or it may succeed without delivering a message.
    if (!b || !*b) throw std::runtime_error("body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigMessage));
}
// The peak resident size of a child process that connects and fetches the 50 MiB message once, as a multiple
// of the message size; the child starts from this process's pages, so its resident size before the fetch is
// taken off.
void BM_SessionBody50MiBPeakRss(benchmark::State& state) {
  // Asking for the port here also makes sure the server is started in the parent. Done after the
  // fork, the child would start one of its own.
  const uint16_t port = server().port();
  double ratio = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      rusage before{};
      // ru_maxrss is a high-water mark that never falls, so the difference between the two
      // readings is how far the connection and the fetch pushed it up.
      getrusage(RUSAGE_SELF, &before);
      // Stays at -1 if the fetch throws or yields nothing, and the parent reads a negative value
      // as failure.
      long delta = -1;
      try {
        auto s = session(port, "Big");
        auto b = s.body(1);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        if (b && *b) delta = after.ru_maxrss - before.ru_maxrss;  // KiB
      } catch (...) {
      }
      (void)!write(fds[1], &delta, sizeof delta);
      // Leaves without running static destructors or exit handlers. A normal exit would destroy
      // the child's copy of the server object, though the server belongs to the parent.
      _exit(0);
    }
    // The parent must drop its own write end before reading. Otherwise a child that died without
    // writing would leave the read waiting forever instead of returning end of file.
    close(fds[1]);
    long delta = -1;
    (void)!read(fds[0], &delta, sizeof delta);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (delta < 0) throw std::runtime_error("child fetch failed");
    // The difference is in KiB: growth of 102,400 KiB would be 104,857,600 bytes, a ratio of about
    // 2.0.
    ratio = static_cast<double>(delta) * 1024.0 / static_cast<double>(kBigMessage);
  }
  state.counters["peak_rss_per_message_size"] = ratio;
}

// Each exchange through the proxy takes at least 10 ms, so sending 375 batches one at a time costs
// at least 3.75 s. That makes the gain from overlapping batches visible, which loopback alone
// would hide.
void BM_SessionHeaders3000Delayed5ms(benchmark::State& state) {
  test_peers::FaultProxy proxy("127.0.0.1", server().port());
  proxy.set_delay(test_peers::FaultProxy::to_server, std::chrono::milliseconds(5));
  proxy.set_delay(test_peers::FaultProxy::to_client, std::chrono::milliseconds(5));
  // The session connects to the proxy's port, not the server's, and takes its pipeline depth from
  // the benchmark argument.
  auto s = session(proxy.port(), "INBOX", static_cast<size_t>(state.range(0)));
  auto uids = all_uids();
  for (auto _ : state) {
    auto h = s.headers(uids);
    if (!h) throw std::runtime_error("headers");
  }
}

// Each raw loop is registered just before the session benchmark that does the same work, so the
// two appear next to each other in the output.
BENCHMARK(BM_RawRecent300)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SessionRecent300)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RawHeaders3000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SessionHeaders3000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SessionHeaders3000Unpipelined)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RawBody50MiB)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SessionBody50MiB)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// One iteration is enough: it forks a child and yields a memory ratio, so its time isn't the
// result.
BENCHMARK(BM_SessionBody50MiBPeakRss)->Unit(benchmark::kMillisecond)->Iterations(1);
// Argument: how many header batches may be in flight (1: none pipelined).
BENCHMARK(BM_SessionHeaders3000Delayed5ms)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
