// From a watcher's notice to the notification server's Notify, on Dovecot on loopback and a private session
// bus with a stand-in notification server, against the same server work called directly, in the same run.
// Each round delivers one plain mail with `doveadm save` (not timed), then times either
//  - ours: what the notice task runs once its 400 ms wait is over (`access::inbox_changed`): the inbox's
//    synchronisation with the arrival queries around it, the reload, the hand-off, the notification's text
//    and its two calls on the bus (GetCapabilities, Notify), until the server has the Notify; or
//  - library: `ArrivalProbe::before`, `DesktopTransport::sync_folder` and `ArrivalProbe::after` called one
//    after the other.
// With the sign-in scan on, the newest arrivals' bodies are downloaded before the notification: that case
// adds one `fetch_body` of the arrival to the library side. Ours and the library alternate round by round,
// so that the load of a shared machine falls on both alike; the medians are compared, target 1.2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>

#include "corvenzo/access/access.hpp"
#include "corvenzo/app/mail_app.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "gui/services.hpp"
#include "gui/testing.hpp"
#include "mail_core/store/store.hpp"
#include "test_peers/desktop_services.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/session_bus.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using test_support::must;
namespace models = mail_core::models;
using corvenzo::app::MailApp;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.2;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct World {
  std::unique_ptr<test_peers::Dovecot> dovecot;
  std::unique_ptr<test_peers::SessionBus> bus;
  std::unique_ptr<test_peers::FakeNotificationServer> server;
  test_peers::TempDir dir{"corvenzo-bench-arrivals-"};
  gui::App cx;
  std::shared_ptr<gui::testing::VirtualDispatcher> dispatcher = gui::testing::install_virtual_dispatcher(cx);
  std::shared_ptr<corvenzo::transport::NativeTransport> native;
  corvenzo::app::StoreHandle store;
  gui::Entity<MailApp> app;
  models::Account account;
  models::Folder inbox;
  int delivered = 0;

  void deliver() {
    ++delivered;
    dovecot->doveadm({"save", "-u", "bench", "-m", "INBOX"},
                     "From: Marta Rossi <marta@example.org>\r\nSubject: Cena numero " +
                         std::to_string(delivered) + "\r\n\r\nCi vediamo alle otto.\r\n");
  }
  // Runs the bus's answers and the main thread's work until `done`.
  void pump_until(const std::function<bool()>& done) {
    while (true) {
      dispatcher->run_until_parked();
      if (done()) return;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
};

World& world() {
  static std::unique_ptr<World> w = [] {
    auto made = std::make_unique<World>();
    test_peers::TestCa::shared();
    test_peers::Dovecot::Options o;
    o.users = {{"bench", "secret"}};
    made->dovecot = test_peers::Dovecot::start(o);
    made->bus = test_peers::SessionBus::start();
    made->server = std::make_unique<test_peers::FakeNotificationServer>(made->bus->connect("notifications"),
                                                                        std::vector<std::string>{"body"});
    made->cx.set_system_services(
        gui::make_platform_services(corvenzo::services::application_identity(), made->bus->address()));

    made->account =
        models::Account::create("Bench", "bench@example.com", "Bench", models::MailProvider::custom,
                                {"127.0.0.1", "127.0.0.1", made->dovecot->port(), 465}, "bench", "#336699");
    auto credentials = std::make_shared<test_peers::MemoryCredentials>();
    credentials->put(made->account.id, "secret");
    made->native = std::make_shared<corvenzo::transport::NativeTransport>(credentials,
                                                                          mail_sync::engine::EngineOptions{});
    const std::string path = made->dir.path() + "/mail.sqlite";
    {
      auto seed = must(mail_core::store::MailStore::open(path));
      must(seed.save_account(made->account));
    }
    MailApp::Overrides overrides;
    overrides.transport = made->native;
    mail_platform::Preferences prefs;
    prefs.menuBarIcon = false;
    made->app = MailApp::create(made->cx, must(mail_core::store::MailStore::open(path)),
                                mail_platform::AppPaths::in_folder(made->dir.path()), prefs,
                                /*demo=*/false, overrides);
    made->store = made->app.read(made->cx).store;
    // A folder's first pass brings no arrivals, and an empty inbox none either: one old message first.
    made->deliver();
    made->pump_until([&] { return !made->app.read(made->cx).reloading; });
    made->app.update(made->cx, [](MailApp& m, MailApp::Cx& c) { m.sync_now(c); });
    made->pump_until([&] { return !made->app.read(made->cx).data().folders.empty(); });
    for (const auto& f : made->app.read(made->cx).data().folders)
      if (f.role == models::FolderRole::inbox) made->inbox = f;
    if (made->inbox.id.empty()) {
      std::fprintf(stderr, "no inbox after the first synchronisation\n");
      std::exit(1);
    }
    return made;
  }();
  return *w;
}

std::map<std::string, std::vector<double>> samples;

void NoticeToNotify(benchmark::State& state) {
  World& w = world();
  const bool scan = state.range(0) != 0;
  const std::string name = scan ? "scan on" : "scan off";
  w.app.update(w.cx, [&](MailApp& m, MailApp::Cx&) { m.prefs.accessBanner = scan; });
  auto& ours = samples["ours/" + name];
  auto& library = samples["library/" + name];
  for (auto _ : state) {
    // Ours.
    w.deliver();
    const size_t before = w.server->notified.size();
    auto t0 = Clock::now();
    w.app.update(w.cx,
                 [&](MailApp& m, MailApp::Cx& c) { corvenzo::access::inbox_changed(m, w.account.id, c); });
    w.pump_until([&] { return w.server->notified.size() > before; });
    const double took = ms_since(t0);
    ours.push_back(took);
    state.SetIterationTime(took / 1000);
    // The reload the completion asked for ends before the next round.
    w.pump_until([&] { return !w.app.read(w.cx).reloading; });

    // The library, after a delivery of its own.
    w.deliver();
    t0 = Clock::now();
    auto probe = must(corvenzo::app::ArrivalProbe::before(*w.store, w.account.id));
    const uint64_t count = must(w.native->sync_folder(w.store, w.inbox));
    auto arrivals = must(probe.after(*w.store, base::system_clock().now()));
    if (scan && !arrivals.empty()) benchmark::DoNotOptimize(must(w.native->fetch_body(w.store, arrivals[0])));
    library.push_back(ms_since(t0));
    if (count != 1 || arrivals.size() != 1) {
      state.SkipWithError("the direct calls did not see exactly the one arrival");
      return;
    }
  }
  state.counters["ours_ms"] = median(ours);
  state.counters["library_ms"] = median(library);
  state.counters["ratio"] = median(ours) / median(library);
}
BENCHMARK(NoticeToNotify)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void summary() {
  std::printf("\n%-10s %10s %12s %7s %7s\n", "case", "ours ms", "library ms", "ratio", "target");
  for (const char* name : {"scan off", "scan on"}) {
    const double ours = median(samples["ours/" + std::string(name)]);
    const double library = median(samples["library/" + std::string(name)]);
    if (library <= 0) continue;
    std::printf("%-10s %10.2f %12.2f %7.3f %7.2f\n", name, ours, library, ours / library, kTarget);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);  // MailApp installs menus, which are widgets
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}
