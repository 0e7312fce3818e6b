// One due outbox row with three 10 MiB attachment copies, from the claim to the completion (claim, list
// refresh, copies read back under their checks, the send, the row and its folder cleared, the completion's
// refresh), beside DesktopTransport::send of the same OutgoingMail in the same run. Both go through the
// native transport to aiosmtpd on loopback with the Sent copy appended in Dovecot, so the transport is the
// bulk of either; what the outbox adds on top is the measure.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvenzo/outbox/queue.hpp"
#include "corvenzo/outbox/queued_mail.hpp"
#include "corvenzo/outbox/send.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "mail_core/models/ids.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace outbox = corvenzo::outbox;
using test_support::must;

constexpr size_t kCopyBytes = 10 * 1024 * 1024;

// The queue's host without a window: the background send runs on the calling thread, timers are dropped
// (the benchmark calls send_due itself).
class BenchHost final : public outbox::Host {
 public:
  BenchHost(corvenzo::transport::Store store,
            std::shared_ptr<corvenzo::transport::DesktopTransport> transport, std::string data_dir)
      : store_(std::move(store)), transport_(std::move(transport)), dir_(outbox::outbox_folder(data_dir)) {}
  outbox::OutboxState state;
  std::string last_toast;

  outbox::OutboxState& outbox_state() override { return state; }
  corvenzo::transport::Store store() override { return store_; }
  std::shared_ptr<corvenzo::transport::DesktopTransport> transport() override { return transport_; }
  std::string outbox_dir() override { return dir_; }
  base::UtcInstant utc_now() override { return base::system_clock().now(); }
  outbox::Monotonic monotonic_now() override { return std::chrono::steady_clock::now(); }
  void after(outbox::Duration, std::function<void(outbox::Host&)>) override {}
  void in_background(std::function<std::function<void(outbox::Host&)>()> work) override { work()(*this); }
  void toast(std::string text, bool) override { last_toast = std::move(text); }
  void reload() override {}
  base::Result<void> open_composer(const std::string&, const std::string&) override { return {}; }
  void redraw() override {}
  std::string translate(std::string_view source) override { return std::string(source); }
  std::string long_date(base::UtcInstant) override { return ""; }

 private:
  corvenzo::transport::Store store_;
  std::shared_ptr<corvenzo::transport::DesktopTransport> transport_;
  std::string dir_;
};

struct World {
  std::unique_ptr<test_peers::Dovecot> dovecot;
  std::unique_ptr<test_peers::SmtpPeer> smtp;
  test_support::TempDir dir{"corvenzo-bench-outbox"};
  corvenzo::transport::Store store;
  std::shared_ptr<corvenzo::transport::NativeTransport> transport;
  mail_core::models::Account account;
  std::vector<std::string> contents;

  // A due row as the composer makes it: three fresh copies under a new id.
  mail_core::outbox::OutboxItem row() {
    const std::string id = mail_core::models::new_id();
    outbox::QueuedMail m;
    m.to = {{"Bruno", "bruno@example.org"}};
    m.subject = "Tre allegati";
    m.body = "In allegato i tre file.";
    const char* names[] = {"relazione.pdf", "foto.jpg", "dati.zip"};
    for (size_t i = 0; i < 3; ++i)
      m.attachments.push_back(
          must(outbox::write_copy(outbox::outbox_folder(dir.path()), id, i, names[i], contents[i])));
    return outbox::item(account.id, base::system_clock().now(), false, m, "{}", id);
  }
};

World& world() {
  // Destroyed at exit, which stops the servers.
  static std::unique_ptr<World> w = [] {
    auto made = std::make_unique<World>();
    test_peers::TestCa::shared();
    made->dovecot = test_peers::Dovecot::start({});
    made->smtp = test_peers::SmtpPeer::start({.mode = test_peers::SmtpPeer::Mode::implicit_tls});
    made->store = std::make_shared<mail_core::store::MailStore>(
        must(mail_core::store::MailStore::open(made->dir.file("mail.sqlite"))));
    auto keychain = std::make_shared<test_peers::MemoryCredentials>();
    made->transport =
        std::make_shared<corvenzo::transport::NativeTransport>(keychain, mail_sync::engine::EngineOptions{});
    auto& a = made->account;
    a.id = "ACC-BENCH";
    a.displayName = "Lavoro";
    a.email = "alice@example.com";
    a.imapHost = "127.0.0.1";
    a.imapPort = made->dovecot->port();
    a.smtpHost = made->smtp->address();
    a.smtpPort = made->smtp->port();
    a.username = "alice";
    must(made->store->save_account(a));
    keychain->put(a.id, "secret");
    // Bytes that do not compress to nothing, different per file.
    for (int f = 0; f < 3; ++f) {
      std::string bytes(kCopyBytes, '\0');
      uint64_t x = 0x9E3779B97F4A7C15ull * (f + 1);
      for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      made->contents.push_back(std::move(bytes));
    }
    return made;
  }();
  return *w;
}

void BM_OutboxClaimToCompletion(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    BenchHost host(w.store, w.transport, w.dir.path());
    auto row = w.row();
    must(w.store->save_outbox(row));
    host.state.items = must(w.store->outbox());
    state.ResumeTiming();
    outbox::send_due(host, base::system_clock().now());
    state.PauseTiming();
    if (host.last_toast != "Messaggio inviato" || must(w.store->outbox_item(row.id)))
      throw std::runtime_error("the row did not go out: " + host.last_toast);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kCopyBytes);
}

// The outbox's own share: the same path with a transport that accepts at once.
struct AcceptingTransport final : corvenzo::transport::DesktopTransport {
  base::Result<mail_sync::delivery::DeliveryOutcome> send(
      const corvenzo::transport::Store&, const mail_sync::smtp::OutgoingMail& mail,
      const std::optional<mail_core::models::MailMessage>&) override {
    benchmark::DoNotOptimize(mail.attachments.data());
    return mail_sync::delivery::DeliveryOutcome{};
  }
};

void BM_OutboxAloneClaimToCompletion(benchmark::State& state) {
  auto& w = world();
  auto accepting = std::make_shared<AcceptingTransport>();
  for (auto _ : state) {
    state.PauseTiming();
    BenchHost host(w.store, accepting, w.dir.path());
    auto row = w.row();
    must(w.store->save_outbox(row));
    host.state.items = must(w.store->outbox());
    state.ResumeTiming();
    outbox::send_due(host, base::system_clock().now());
    state.PauseTiming();
    if (host.last_toast != "Messaggio inviato") throw std::runtime_error("the row did not go out");
    state.ResumeTiming();
  }
}

void BM_TransportSendSameMail(benchmark::State& state) {
  auto& w = world();
  auto row = w.row();
  const auto mail = must(outbox::read_mail(row.mail));
  const auto outgoing =
      must(outbox::outgoing_mail(w.account.id, mail, outbox::outbox_folder(w.dir.path()), row.id));
  for (auto _ : state) {
    auto outcome = must(w.transport->send(w.store, outgoing, std::nullopt));
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kCopyBytes);
}

BENCHMARK(BM_TransportSendSameMail)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_OutboxClaimToCompletion)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_OutboxAloneClaimToCompletion)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
