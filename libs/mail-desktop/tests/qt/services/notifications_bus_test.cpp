// New-mail notifications and the launcher count as the desktop receives them: the platform's D-Bus
// services on a private session bus, with a stand-in notification server that records every call. The
// permission's clock and the layer's timers are the test's; only the bus's answers take real time.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "../app/app_fixture.hpp"
#include "corvenzo/services/notifications.hpp"
#include "gui/services.hpp"
#include "gui/testing.hpp"
#include "test_peers/desktop_services.hpp"
#include "test_peers/session_bus.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using services::NotificationPermission;
using test_peers::FakeNotificationServer;

// The platform's services, counting the beeps (the desktop has no beep to observe) and the answers to the
// presence question, so that a test knows when a re-read has landed.
class Counting : public gui::SystemServices {
 public:
  explicit Counting(std::shared_ptr<gui::SystemServices> inner) : inner_(std::move(inner)) {}
  int beeps = 0;
  int presence_answers = 0;

  void prompt_for_paths(const gui::PathPromptOptions& o, std::function<void(gui::PathsAnswer)> a) override {
    inner_->prompt_for_paths(o, std::move(a));
  }
  void prompt_for_new_path(const std::string& f, const std::string& n,
                           std::function<void(gui::NewPathAnswer)> a) override {
    inner_->prompt_for_new_path(f, n, std::move(a));
  }
  void reveal_path(const std::string& p, std::function<void(std::string)> o) override {
    inner_->reveal_path(p, std::move(o));
  }
  void show_notification(const gui::SystemNotification& n) override { inner_->show_notification(n); }
  void has_notification_server(std::function<void(bool)> answer) override {
    inner_->has_notification_server([this, answer = std::move(answer)](bool present) {
      ++presence_answers;
      answer(present);
    });
  }
  void set_launcher_count(uint64_t count) override { inner_->set_launcher_count(count); }
  void beep() override { ++beeps; }

 private:
  std::shared_ptr<gui::SystemServices> inner_;
};

class NotificationsOnTheBus : public AppTest {
 protected:
  void SetUp() override {
    if (!test_peers::SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
    services::set_millisecond_clock([this] { return ms; });
    bus = test_peers::SessionBus::start();
    desktop = std::make_shared<Counting>(
        gui::make_platform_services(services::application_identity(), bus->address()));
    cx.set_system_services(desktop);
  }
  void TearDown() override { services::set_millisecond_clock({}); }

  // A notification server owning the name from now on, answering with these capabilities.
  std::unique_ptr<FakeNotificationServer> server_up(std::vector<std::string> capabilities = {"body"}) {
    return std::make_unique<FakeNotificationServer>(bus->connect("notifications-" + std::to_string(++serial)),
                                                    std::move(capabilities));
  }
  // Runs the bus's answers and the layer's main-thread work until `done`; false after ten seconds.
  bool pump_until(const std::function<bool()>& done) {
    return test_peers::run_events_until([&] {
      settle();
      return done();
    });
  }
  // Lets every call already sent reach the server and every answer come back: the answers come in order,
  // so once this question's own is in, so are the earlier ones (counting answers would stop at theirs).
  void drain() {
    auto answered = std::make_shared<bool>(false);
    cx.has_notification_server([answered](gui::App&, bool) { *answered = true; });
    ASSERT_TRUE(pump_until([&] { return *answered; }));
  }

  models::MailMessage message(std::string account, std::optional<std::string> name, std::string address,
                              std::string subject, std::string snippet = "") {
    models::MailMessage m;
    m.id = account + "/" + std::to_string(++serial);
    m.accountId = std::move(account);
    m.fromName = std::move(name);
    m.fromAddress = std::move(address);
    m.subject = std::move(subject);
    m.snippet = std::move(snippet);
    return m;
  }
  void notify(const std::vector<models::MailMessage>& messages) {
    with([&](MailApp& a, MailApp::Cx& c) { services::notify_new_mail(a, messages, c.app); });
    settle();
  }

  std::unique_ptr<test_peers::SessionBus> bus;
  std::shared_ptr<Counting> desktop;
  int64_t ms = 1'790'000'000'000;
  int serial = 0;
};

TEST_F(NotificationsOnTheBus, WhatTheServerIsAskedToShowWithAndWithoutMarkup) {
  auto one = add_account("uno");
  start();
  settle();
  struct Case {
    std::string what;
    bool preview;
    std::vector<models::MailMessage> messages;
    std::string summary, body, markup_body;
  };
  const std::vector<Case> cases = {
      {"name with blanks, text that markup would read",
       true,
       {message(one.id, "  Tom & Jerry ", "tom@example.org", "Cena <stasera>", "A & B")},
       "Tom & Jerry",
       "Cena <stasera>\nA & B",
       "Cena &lt;stasera&gt;\nA &amp; B"},
      {"no name, blank subject",
       true,
       {message(one.id, std::nullopt, "marta@example.org", "   ", "ciao")},
       "marta@example.org",
       "(nessun oggetto)\nciao",
       "(nessun oggetto)\nciao"},
      {"long snippet, no trailing line",
       true,
       {message(one.id, "M", "m@e.org", "S", std::string(500, 'x'))},
       "M",
       "S\n" + std::string(140, 'x'),
       "S\n" + std::string(140, 'x')},
      {"preview off", false, {message(one.id, "M", "m@e.org", "S", "x")}, "Nuovo messaggio", "", ""},
      {"five",
       true,
       {message(one.id, "A", "a@e.org", "uno"), message(one.id, "B", "b@e.org", "due"),
        message(one.id, "C", "c@e.org", "tre"), message(one.id, "D", "d@e.org", "quattro"),
        message(one.id, "E", "e@e.org", "cinque")},
       "5 nuovi messaggi",
       "A: uno\nB: due\nC: tre",
       "A: uno\nB: due\nC: tre"},
  };
  for (const bool markup : {false, true}) {
    auto server = server_up(markup ? std::vector<std::string>{"body", "body-markup"}
                                   : std::vector<std::string>{"body"});
    for (const auto& c : cases) {
      with([&](MailApp& a, MailApp::Cx&) { a.prefs.notifyPreview = c.preview; });
      const size_t before = server->notified.size();
      notify(c.messages);
      ASSERT_TRUE(pump_until([&] { return server->notified.size() == before + 1; })) << c.what;
      const auto& n = server->notified.back();
      EXPECT_EQ(n.app_name, "Corvenzo") << c.what;
      EXPECT_EQ(n.app_icon, "it.belvanti.corvenzo");
      EXPECT_EQ(n.replaces_id, 0u) << "a new notification never replaces the last";
      EXPECT_EQ(n.summary, c.summary) << c.what;
      EXPECT_EQ(n.body, markup ? c.markup_body : c.body) << c.what << (markup ? ", markup" : "");
      EXPECT_TRUE(n.actions.empty()) << c.what;
      // The beep is the application's own, so the server plays none.
      EXPECT_EQ(n.hints, (std::map<std::string, std::string>{{"desktop-entry", "it.belvanti.corvenzo"},
                                                             {"suppress-sound", "true"}}));
    }
    drain();
    // Each post asks what the server reads, then posts; nothing is ever closed or replaced.
    std::vector<std::string> expected;
    for (size_t i = 0; i < cases.size(); ++i)
      expected.insert(expected.end(), {"GetCapabilities", "Notify"});
    EXPECT_EQ(server->calls, expected);
    EXPECT_TRUE(server->closed.empty());
  }
  EXPECT_EQ(desktop->beeps, 2 * static_cast<int>(cases.size()));
}

TEST_F(NotificationsOnTheBus, TwoInOneMillisecondAreTwoNotificationsAndTheTestOneNamesTheProduct) {
  auto server = server_up();
  services::show_notification("a", "b", cx);
  services::show_notification("a", "b", cx);
  services::send_test_notification(cx);
  ASSERT_TRUE(pump_until([&] { return server->notified.size() == 3; }));
  for (const auto& n : server->notified)
    EXPECT_EQ(n.replaces_id, 0u) << "the second of the same millisecond does not take the first one's place";
  EXPECT_EQ(server->notified[2].summary, "Corvenzo");
  EXPECT_EQ(server->notified[2].body, "Così ti avviseremo quando arriva nuova posta.");
}

TEST_F(NotificationsOnTheBus, NothingReachesTheBusWhenOffOrMutedAndADeniedStateHoldsUntilAServerComes) {
  auto one = add_account("uno");
  start();
  settle();
  const auto m = message(one.id, "M", "m@e.org", "S");
  {
    auto server = server_up();
    with([](MailApp& a, MailApp::Cx&) { a.prefs.notificationsEnabled = false; });
    notify({m});
    with([&](MailApp& a, MailApp::Cx&) {
      a.prefs.notificationsEnabled = true;
      a.prefs.notifyMutedAccounts = {one.id};
    });
    notify({m});
    drain();
    EXPECT_TRUE(server->calls.empty());
    EXPECT_EQ(services::LAST_QUERY.load(), 0) << "no re-read";
    EXPECT_EQ(desktop->presence_answers, 1) << "only the test's own question";
    EXPECT_EQ(desktop->beeps, 0);
  }

  // No server on the bus: the first post goes out (nothing known yet) and its re-read learns the denial;
  // after that nothing is posted and nothing beeps.
  with([](MailApp& a, MailApp::Cx&) { a.prefs.notifyMutedAccounts = {}; });
  notify({m});
  ASSERT_TRUE(pump_until([] { return services::PERMISSION.load() == 2; }));
  EXPECT_EQ(desktop->beeps, 1);
  notify({m});
  EXPECT_EQ(desktop->beeps, 1);

  // A server that comes later is seen at the re-read 2,001 ms after the last one, not at 2,000 ms.
  auto server = server_up();
  ms += 2'000;
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Denied);
  drain();
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Denied);
  ms += 1;
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Denied);
  ASSERT_TRUE(pump_until([] { return services::PERMISSION.load() == 1; }));
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Allowed);
  notify({m});
  ASSERT_TRUE(pump_until([&] { return server->notified.size() == 1; }));
  EXPECT_EQ(desktop->beeps, 2);
}

TEST_F(NotificationsOnTheBus, TheDemoPostsNothingAndReadsNothing) {
  auto server = server_up();
  start(/*demo=*/true);
  settle();
  notify({message("demo", "M", "m@e.org", "S")});
  drain();
  EXPECT_TRUE(server->calls.empty());
  EXPECT_EQ(services::LAST_QUERY.load(), 0);
  EXPECT_EQ(desktop->beeps, 0);
}

TEST_F(NotificationsOnTheBus, TheRequestWatchEndsAfter120PassesWithOneRedraw) {
  auto server = server_up();
  gui::testing::TestWindow window(cx, {100, 100});
  window.render();
  // Already allowed, and the server stays: no pass sees a change, so the watch makes all 120 passes, each
  // reading the state an earlier question left.
  services::PERMISSION = 1;
  services::request_notification_permission(cx);
  ASSERT_TRUE(pump_until([&] { return desktop->presence_answers == 1; })) << "the request's own reading";
  for (int pass = 1; pass < 120; ++pass) {
    dispatcher->advance(500ms);
    ASSERT_TRUE(pump_until([&] { return desktop->presence_answers == 1 + pass; })) << pass;
  }
  EXPECT_FALSE(window.window().needs_frame());
  EXPECT_EQ(dispatcher->pending_timers(), 1u);
  dispatcher->advance(500ms);
  EXPECT_EQ(dispatcher->pending_timers(), 0u);
  EXPECT_TRUE(window.window().needs_frame());
  EXPECT_EQ(services::PERMISSION.load(), 1);

  // The server leaves: the request's reading finds nobody, and the next pass sees the change and ends.
  drain();  // the last pass's question is still on its way
  window.render();
  server.reset();
  const int before = desktop->presence_answers;
  services::request_notification_permission(cx);
  ASSERT_TRUE(pump_until([&] { return desktop->presence_answers == before + 1; }));
  EXPECT_EQ(services::PERMISSION.load(), 2);
  dispatcher->advance(500ms);
  EXPECT_EQ(dispatcher->pending_timers(), 0u);
  EXPECT_TRUE(window.window().needs_frame());
}

TEST_F(NotificationsOnTheBus, TheLauncherHearsTheCountWithTheLabelsCap) {
  test_peers::LauncherListener launcher(bus->connect("launcher"));
  for (uint64_t n : {0, 7, 999, 1000})
    services::set_badge(n, cx);
  ASSERT_TRUE(pump_until([&] { return launcher.updates.size() == 4; }));
  const std::vector<std::pair<int64_t, bool>> heard = {{0, false}, {7, true}, {999, true}, {999, true}};
  for (size_t i = 0; i < heard.size(); ++i) {
    const auto& u = launcher.updates[i];
    EXPECT_EQ(u.app_uri, "application://it.belvanti.corvenzo.desktop");
    ASSERT_TRUE(u.has_count && u.has_count_visible) << i;
    EXPECT_EQ(u.count, heard[i].first) << i;
    EXPECT_EQ(u.count_visible, heard[i].second) << i;
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
