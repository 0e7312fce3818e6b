// One delivery of 1 MiB and 20 MiB messages (aiosmtpd on 465, the Sent copy appended to Dovecot) through
// send_and_archive, against the bare work in the same run: the message built by the same builder, then a
// libcurl upload of its bytes to the same SMTP peer plus a raw APPEND over OpenSSL to the same Sent folder,
// each on fresh connections as ours are.
// The IDLE latency from a `doveadm save` to the watcher's callback runs as context (the doveadm process is
// in it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "mail_core/store/store.hpp"
#include "mail_sync/engine.hpp"
#include "support/timing.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"

namespace {

using mail_core::models::Account;

// Owns the two servers and all that the benchmarks share; it lives in the static of peers() until
// the program ends.
struct Peers {
  std::unique_ptr<test_peers::Dovecot> imap;
  std::unique_ptr<test_peers::SmtpPeer> smtp;
  std::shared_ptr<test_peers::MemoryCredentials> credentials =
      std::make_shared<test_peers::MemoryCredentials>();
  // The store is kept in memory, so no database file adds disk time to the deliveries.
  mail_core::store::MailStore store = mail_core::store::MailStore::open_in_memory().value();
  Account account;
};

// The servers start on the first call and are then reused, so their start-up falls outside the
// timed loops as long as each benchmark calls this before its loop.
Peers& peers() {
  static Peers p = [] {
    test_peers::TestCa::shared();
    Peers out;
    out.imap = test_peers::Dovecot::start({});
    out.smtp = test_peers::SmtpPeer::start({});
    out.account.id = "bench";
    out.account.displayName = "Bench";
    out.account.email = "alice@example.com";
    out.account.imapHost = "127.0.0.1";
    out.account.imapPort = out.imap->port();
    out.account.smtpHost = out.smtp->address();
    out.account.smtpPort = out.smtp->port();
    out.account.username = "alice";
    if (!out.store.save_account(out.account)) throw std::runtime_error("account");
    // Stored under the account's id. The raw path has the same login written out in curl_upload
    // and RawImap, so a change here must be made there as well.
    out.credentials->put(out.account.id, "secret");
    return out;
  }();
  return p;
}

// A mail whose built message is about `size` bytes: one attachment, base64 on the wire.
mail_sync::smtp::OutgoingMail mail_of(size_t size) {
  auto mail = mail_sync::smtp::OutgoingMail::from_account(
      peers().account, {{std::nullopt, "anna@example.net"}}, "Misura", "Testo");
  // Base64 turns 3 bytes into 4 characters: for 1 MiB the attachment has 786,432 bytes, which
  // encode to 1,048,576. Line breaks and headers come on top, hence "about".
  std::string bytes(size / 4 * 3, '\0');
  // Scatters the index so that the content isn't uniform, yet is the same on each run. The cast
  // keeps the low byte of the shifted product: index 0 gives 0, index 1 gives 0xBB.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  mail.attachments.push_back({"dati.bin", "application/octet-stream", std::move(bytes)});
  return mail;
}

// ---- the bare work ---------------------------------------------------------------------------------------

size_t read_from(char* buffer, size_t size, size_t count, void* data) {
  // The view behind the pointer is the upload's position: each call copies what fits and moves the
  // start forward. Once it is empty the function returns 0, which libcurl takes as the end of the
  // data.
  auto* rest = static_cast<std::string_view*>(data);
  size_t n = std::min(size * count, rest->size());
  std::memcpy(buffer, rest->data(), n);
  rest->remove_prefix(n);
  return n;
}

void curl_upload(const std::string& bytes) {
  const Peers& p = peers();
  // A new handle for each call, because a reused one could keep its connection open and spare the
  // handshake.
  CURL* c = curl_easy_init();
  std::string url = "smtps://" + p.smtp->address() + ":465";
  // libcurl holds only the address of this view, so it has to stay alive until curl_easy_perform
  // has returned.
  std::string_view rest(bytes);
  curl_slist* rcpt = curl_slist_append(nullptr, "<anna@example.net>");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, "alice");
  curl_easy_setopt(c, CURLOPT_PASSWORD, "secret");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, "<alice@example.com>");
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_from);
  curl_easy_setopt(c, CURLOPT_READDATA, &rest);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(c, CURLOPT_CAINFO, test_peers::TestCa::shared().cert_file().c_str());
  CURLcode code = curl_easy_perform(c);
  // libcurl doesn't copy the recipient list, so it can be freed only after the transfer. The
  // result is examined last, so that a failure still releases the list and the handle.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(c);
  if (code != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(code));
}

// LOGIN and one APPEND over a fresh TLS connection, reading only up to each tagged line.
class RawImap {
 public:
  explicit RawImap(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // Unlike curl_upload, this names no CA file. The server's certificate must be verifiable from
    // OpenSSL's default locations, which the environment can redirect, or the handshake fails.
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    // The peer is addressed by number, so the certificate is checked for an IP address and not for
    // a host name. This must be set before SSL_connect, which does the check.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("raw handshake failed");
    // The server speaks first in IMAP, so its greeting is read before LOGIN is sent.
    read_until("\r\n");
    write("A1 LOGIN \"alice\" \"secret\"\r\n");
    read_until("\nA1 ");
  }
  // SSL_set_fd leaves the socket in the caller's hands, so SSL_free doesn't close it and it needs
  // its own close.
  ~RawImap() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }
  void append(const std::string& mailbox, const std::string& bytes) {
    // The braces announce the literal's length in bytes. The server must answer with "+" before
    // the message may follow, and the line end sent after the message closes the command without
    // being part of it.
    write("A2 APPEND \"" + mailbox + "\" (\\Seen) {" + std::to_string(bytes.size()) + "}\r\n");
    read_until("+");
    write(bytes);
    write("\r\n");
    read_until("\nA2 ");
  }

 private:
  void write(const std::string& text) {
    size_t written = 0;
    // The socket is blocking and partial writes aren't enabled, so one call sends the whole text,
    // however many TLS records it takes.
    if (SSL_write_ex(ssl_, text.data(), text.size(), &written) != 1 || written != text.size())
      throw std::runtime_error("raw write failed");
  }
  void read_until(std::string_view marker) {
    char buffer[8192];
    // The leading line feed lets a marker such as "\nA1 " match a reply that begins with the tag.
    // Resetting the window also drops what is left of the previous reply, so the protocol must be
    // followed step by step.
    window_ = "\n";
    while (true) {
      size_t n = 0;
      if (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) != 1) throw std::runtime_error("raw read failed");
      window_.append(buffer, n);
      if (window_.find(marker) != std::string::npos) return;
      // Keeps as many bytes as the marker has, so that one cut in two by a read is still found: if
      // a read ends in "\nA" and the next begins with "2 OK", the joined window contains "\nA2 ".
      // It also keeps the window small.
      if (window_.size() > marker.size()) window_.erase(0, window_.size() - marker.size());
    }
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::string window_;
};

// ---- the benchmarks --------------------------------------------------------------------------------------

void BM_SendAndArchive(benchmark::State& state) {
  Peers& p = peers();
  mail_sync::engine::MailSyncEngine engine(p.credentials);
  const auto mail = mail_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto outcome = engine.send_and_archive(p.store, mail, nullptr);
    if (!outcome) throw std::runtime_error(outcome.error().to_string());
    // A delivery can succeed and still carry warnings or lack its Sent copy. Such a run stops the
    // benchmark, since its time would not stand for the same work as the raw path.
    if (!outcome->warnings.empty()) throw std::runtime_error(outcome->warnings.front());
    if (outcome->sent_copy != mail_sync::delivery::SentCopy::saved) throw std::runtime_error("no Sent copy");
  }
  // Counts the nominal size, as the raw benchmark does, so the two rates can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawCurlUploadAndAppend(benchmark::State& state) {
  Peers& p = peers();
  const auto mail = mail_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Built in the loop, as send_and_archive builds it on every send.
    const auto built = mail_sync::smtp::build_message(p.account, mail);
    if (!built) throw std::runtime_error(built.error().to_string());
    const std::string bytes = built->format();
    curl_upload(bytes);
    // The temporary lives for this statement only, so each iteration pays for a new connection,
    // handshake and login.
    RawImap(p.imap->port()).append("Sent", bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// From the start of a `doveadm save` into the watched inbox to the watcher's callback.
void BM_IdleLatency(benchmark::State& state) {
  Peers& p = peers();
  std::mutex mutex;
  std::condition_variable changed;
  // This flag and the callback count are shared with the watcher's callbacks and are touched only
  // under the mutex.
  bool waiting = false;
  int callbacks = 0;
  mail_sync::engine::EngineOptions options;
  options.session.on_waiting = [&] {
    std::lock_guard lock(mutex);
    waiting = true;
    changed.notify_all();
  };
  mail_sync::engine::MailSyncEngine engine(p.credentials, options);
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    auto watched = engine.watch_inbox(p.store, p.account.id, stop, [&] {
      std::lock_guard lock(mutex);
      ++callbacks;
      changed.notify_all();
    });
    if (!watched) std::fprintf(stderr, "watch: %s\n", watched.error().to_string().c_str());
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    // The clock must not start before the watcher reports that it is waiting, or its preparations
    // would be measured too. Clearing the flag makes the next round wait for a new report.
    changed.wait(lock, [&] { return waiting; });
    waiting = false;
    const int before = callbacks;
    // Released so that the callback can count while doveadm is still running. If it does so before
    // the lock is taken again, callbacks is already above before and the wait returns at once.
    lock.unlock();
    auto t0 = std::chrono::steady_clock::now();
    p.imap->doveadm({"save", "-u", "alice", "-m", "INBOX"}, "Subject: nuovo\r\n\r\nx\r\n");
    lock.lock();
    changed.wait(lock, [&] { return callbacks > before; });
    // The measured span starts after the wait for the watcher; the benchmark uses it because it is
    // registered with UseManualTime.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Must be set before the last save, so that the watcher finds it when that change wakes it.
  stop = true;
  // The last round ends at the next change.
  p.imap->doveadm({"save", "-u", "alice", "-m", "INBOX"}, "Subject: fine\r\n\r\nx\r\n");
  // The thread holds references to the locals of this function, so it has to end before they go
  // out of scope.
  watcher.join();
}

constexpr int64_t kMiB = 1 << 20;

// Fixed counts: every iteration leaves two copies of the message on disk (the SMTP peer's and Sent's).
BENCHMARK(BM_SendAndArchive)->Arg(kMiB)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RawCurlUploadAndAppend)->Arg(kMiB)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SendAndArchive)->Arg(20 * kMiB)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_RawCurlUploadAndAppend)->Arg(20 * kMiB)->Unit(benchmark::kMillisecond)->Iterations(6);
// Twenty rounds, each of which leaves one more mail in the watched inbox.
BENCHMARK(BM_IdleLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These are 1 MiB and 20 MiB in bytes. The lookup rebuilds the library's full run names, such as
  // "BM_SendAndArchive/1048576/iterations:30", so sizes and counts must agree with the
  // registrations above; otherwise nothing is found and no ratio is printed.
  for (const char* size : {"1048576", "20971520"}) {
    auto ours = reporter.times.find(std::string("BM_SendAndArchive/") + size +
                                    "/iterations:" + (std::string(size) == "1048576" ? "30" : "6"));
    auto raw = reporter.times.find(std::string("BM_RawCurlUploadAndAppend/") + size +
                                   "/iterations:" + (std::string(size) == "1048576" ? "30" : "6"));
    if (ours != reporter.times.end() && raw != reporter.times.end())
      std::printf("ours/raw at %s bytes: %.2f\n", size, ours->second / raw->second);
  }
  benchmark::Shutdown();
  return 0;
}
