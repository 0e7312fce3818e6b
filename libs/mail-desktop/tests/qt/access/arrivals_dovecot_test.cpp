// Mail delivered to a real Dovecot while the application watches: the watcher thread's IDLE sees it, the
// notice refreshes the inbox through the program's own transport, and the message ends as a sign-in alert
// or as one notification on a stand-in notification server on a private session bus. The layer's timers
// are virtual; the server, the bus and the watcher thread are real.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "../app/app_fixture.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/transport/native_transport.hpp"
#include "test_peers/desktop_services.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/session_bus.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

class ArrivalsOnDovecot : public AppTest {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    test_peers::Dovecot::Options o;
    o.users = {{"carla", "secret"}};
    dovecot_ = test_peers::Dovecot::start(o).release();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  void SetUp() override {
    if (!test_peers::SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
    bus = test_peers::SessionBus::start();
    server = std::make_unique<test_peers::FakeNotificationServer>(bus->connect("notifications"),
                                                                  std::vector<std::string>{"body"});
    cx.set_system_services(gui::make_platform_services(services::application_identity(), bus->address()));
    credentials->put(account.id, "secret");
    test_support::must(seed->save_account(account));
    mail_sync::engine::EngineOptions options;
    // The watch's rounds are short so that a stopped watcher ends soon; each begun wait is counted, so the
    // test delivers only once the server is watched.
    options.watch_round = 1s;
    options.session.on_waiting = [waits = waits] { ++*waits; };
    native = std::make_shared<transport::NativeTransport>(credentials, options);
  }
  void TearDown() override {
    if (!native) return;
    // Quitting stops the watcher: it lets go of the transport at the end of its round.
    app = {};
    EXPECT_TRUE(test_peers::run_events_until([&] { return native.use_count() == 1; }));
  }

  void start_watching() {
    MailApp::Overrides o;
    o.transport = native;
    o.clock = clock;
    auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
    app = MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs,
                          /*demo=*/false, o);
    settle();
    // The first pass of a folder brings no arrivals, and an empty inbox has no place to count from.
    deliver("From: Archivio <archivio@example.org>\r\nSubject: Vecchia\r\n\r\nGià letta.\r\n");
    with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
    settle();
    ASSERT_TRUE(m().sync_errors.empty()) << m().sync_errors.front();
    ASSERT_EQ(m().data().folders.empty(), false);
    with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
    ASSERT_TRUE(pump_until([&] { return waits->load() > 0; })) << "the watcher never began to wait";
  }
  void deliver(const std::string& mail) const {
    dovecot_->doveadm({"save", "-u", "carla", "-m", "INBOX"}, mail);
  }
  // The bus's answers, the watcher's notices and the layer's work, with the notice's 400 ms passed on the
  // virtual clock whenever a timer waits; false after ten seconds.
  bool pump_until(const std::function<bool()>& done) {
    return test_peers::run_events_until([&] {
      settle();
      if (dispatcher->pending_timers() > 0) dispatcher->advance(access::kNoticeDelay);
      return done();
    });
  }

  static test_peers::Dovecot* dovecot_;
  models::Account account = models::Account::create(
      "Carla", "carla@example.com", "Carla", models::MailProvider::custom,
      {"127.0.0.1", "127.0.0.1", dovecot_ ? dovecot_->port() : uint16_t{0}, 465}, "carla", "#336699");
  std::shared_ptr<test_peers::MemoryCredentials> credentials =
      std::make_shared<test_peers::MemoryCredentials>();
  std::shared_ptr<std::atomic<int>> waits = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<transport::NativeTransport> native;
  std::unique_ptr<test_peers::SessionBus> bus;
  std::unique_ptr<test_peers::FakeNotificationServer> server;
};
test_peers::Dovecot* ArrivalsOnDovecot::dovecot_ = nullptr;

TEST_F(ArrivalsOnDovecot, ACodeMailBecomesAnAlertAndAPlainOneANotification) {
  start_watching();

  deliver(
      "From: Banca Fiora <sicurezza@BancaOrsolina.example>\r\nSubject: Accesso all'home banking\r\n\r\n"
      "Il tuo codice di accesso: 482913\r\nNon condividerlo con nessuno.\r\n");
  ASSERT_TRUE(pump_until([&] { return !m().access.recent.empty(); })) << "no alert";
  const auto& alert = m().access.recent.front();
  EXPECT_EQ(alert.info.code, "482913");
  EXPECT_EQ(alert.sender, "Banca Fiora");
  EXPECT_EQ(alert.domain, "bancaorsolina.example");
  EXPECT_EQ(m().access.seen.size(), 1u);

  deliver(
      "From: Marta Rossi <marta@example.org>\r\nSubject: Cena di venerdì\r\n\r\nCi vediamo alle otto.\r\n");
  ASSERT_TRUE(pump_until([&] { return !server->notified.empty(); })) << "no notification";
  // The code's message never reached the server: the one post is the plain mail's.
  ASSERT_EQ(server->notified.size(), 1u);
  EXPECT_EQ(server->notified[0].summary, "Marta Rossi");
  EXPECT_EQ(server->notified[0].body.substr(0, 16), "Cena di venerdì");
  EXPECT_EQ(server->notified[0].app_name, "Corvenzo");
  EXPECT_EQ(m().access.recent.size(), 1u);
  EXPECT_EQ(m().access.seen.size(), 2u);
}

}  // namespace
}  // namespace corvenzo::app::testing
