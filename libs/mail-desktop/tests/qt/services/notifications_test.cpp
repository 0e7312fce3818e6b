// New-mail notifications and the launcher badge through the UI layer's recording services, on the
// virtual clock; the permission's clock is the test's.

#include "corvenzo/services/notifications.hpp"

#include <gtest/gtest.h>

#include "../app/app_fixture.hpp"
#include "gui/services.hpp"
#include "gui/testing.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using services::NotificationPermission;

// Posts, beeps and badge counts land in the recording system_services, and the tests read them
// back after settle(). The permission state is global and outlives a test, so the constructor puts
// it back to 255 (nothing known yet) and 0 (no question asked yet). Without that, a denial left by
// one test would silence the posts of the next.
class Notifications : public AppTest {
 protected:
  Notifications() {
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
    // The clock reads the fixture's own ms, so a test moves the permission's time by adding to
    // that field.
    services::set_millisecond_clock([this] { return ms; });
  }
  // The installed clock captures this, so it has to be replaced before the fixture goes; a later
  // call would otherwise read a dead ms.
  ~Notifications() override { services::set_millisecond_clock({}); }

  models::MailMessage message(std::string account, std::optional<std::string> name, std::string address,
                              std::string subject, std::string snippet = "") {
    models::MailMessage m;
    // Built before account is moved from on the next line; in the other order the id could lose
    // its account part. The serial keeps ids apart: "x/1", then "x/2".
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
    // Runs the queued work, so both the post and the answer to a permission question are in when
    // notify returns.
    settle();
  }

  int64_t ms = 1'790'000'000'000;
  int serial = 0;
};

TEST_F(Notifications, TitlesAndBodies) {
  auto one = add_account("uno");
  start();
  settle();
  const std::string long_snippet(500, 'x');
  // "è" takes two bytes in UTF-8, so this is 400 bytes long. The snippet is cut at 140 characters,
  // which is the 280 bytes expected below; a cut at 140 bytes would leave 70 letters.
  std::string accented;
  for (int i = 0; i < 200; ++i)
    accented += "è";
  struct Case {
    std::string what;
    bool preview;
    std::vector<models::MailMessage> messages;
    std::string title, body;
  };
  // Five messages make one notification: the title counts the five, the body lists the first
  // three. With the preview off the title names no sender and the body is empty.
  const std::vector<Case> cases = {
      {"name with blanks",
       true,
       {message(one.id, "  Marta Rossi ", "marta@example.org", "Cena", "A stasera")},
       "Marta Rossi",
       "Cena\nA stasera"},
      {"blank name",
       true,
       {message(one.id, "   ", "marta@example.org", "Cena")},
       "marta@example.org",
       "Cena"},
      {"no name",
       true,
       {message(one.id, std::nullopt, "marta@example.org", "   ", "ciao")},
       "marta@example.org",
       "(nessun oggetto)\nciao"},
      {"long snippet",
       true,
       {message(one.id, "M", "m@e.org", "S", long_snippet)},
       "M",
       "S\n" + std::string(140, 'x')},
      {"multi-byte snippet",
       true,
       {message(one.id, "M", "m@e.org", "S", accented)},
       "M",
       "S\n" + accented.substr(0, 280)},
      {"preview off", false, {message(one.id, "M", "m@e.org", "S", "x")}, "Nuovo messaggio", ""},
      {"five",
       true,
       {message(one.id, "A", "a@e.org", "uno"), message(one.id, std::nullopt, "b@e.org", ""),
        message(one.id, "C", "c@e.org", "tre"), message(one.id, "D", "d@e.org", "quattro"),
        message(one.id, "E", "e@e.org", "cinque")},
       "5 nuovi messaggi",
       "A: uno\nb@e.org: \nC: tre"},
      {"two, preview off",
       false,
       {message(one.id, "A", "a@e.org", "uno"), message(one.id, "B", "b@e.org", "due")},
       "2 nuovi messaggi",
       ""},
  };
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx&) { a.prefs.notifyPreview = c.preview; });
    // Emptied for each case, so a size of 1 means that this case posted exactly once, however many
    // messages it had.
    system_services->notifications.clear();
    notify(c.messages);
    ASSERT_EQ(system_services->notifications.size(), 1u) << c.what;
    EXPECT_EQ(system_services->notifications[0].title, c.title) << c.what;
    EXPECT_EQ(system_services->notifications[0].body, c.body) << c.what;
    EXPECT_TRUE(system_services->notifications[0].actions.empty());
  }
}

// The second account is there just to make the prefix appear. A message whose account is not in
// the list gets no prefix, and an empty snippet adds no line break after the subject.
TEST_F(Notifications, TheAccountPrefixWithMoreThanOneAccount) {
  auto one = add_account("uno");
  add_account("due");
  start();
  settle();
  notify({message(one.id, "M", "m@e.org", "  ", "x")});
  notify({message("unknown", "M", "m@e.org", "Ciao", "")});
  ASSERT_EQ(system_services->notifications.size(), 2u);
  EXPECT_EQ(system_services->notifications[0].body, "uno · (nessun oggetto)\nx");
  EXPECT_EQ(system_services->notifications[1].body, "Ciao");
}

TEST_F(Notifications, WhatPostsNothing) {
  auto one = add_account("uno");
  start();
  settle();
  const auto m = message(one.id, "M", "m@e.org", "S");
  with([](MailApp& a, MailApp::Cx&) { a.prefs.notificationsEnabled = false; });
  notify({m});
  with([&](MailApp& a, MailApp::Cx&) {
    a.prefs.notificationsEnabled = true;
    a.prefs.notifyMutedAccounts = {one.id};
  });
  notify({m});
  EXPECT_TRUE(system_services->notifications.empty());
  // Still 0 because the switch and the muted accounts are checked before the permission is asked
  // for.
  EXPECT_EQ(services::LAST_QUERY.load(), 0) << "no re-read";
  EXPECT_EQ(system_services->beeps, 0);

  // Denied: no post, no beep. The first call posts (nothing known yet) and its re-read finds no server.
  with([](MailApp& a, MailApp::Cx&) { a.prefs.notifyMutedAccounts = {}; });
  system_services->notification_server = false;
  notify({m});
  EXPECT_EQ(system_services->notifications.size(), 1u);
  EXPECT_EQ(system_services->beeps, 1);
  EXPECT_EQ(services::PERMISSION.load(), 2);
  // The clock has not moved since the last question, so no new one is asked and the denial stands.
  notify({m});
  EXPECT_EQ(system_services->notifications.size(), 1u);
  EXPECT_EQ(system_services->beeps, 1);

  // A server started later is seen at the re-read 2,001 ms after the last one, not before.
  system_services->notification_server = true;
  ms += 2'000;
  // Exactly 2,000 ms is still too early: the age has to exceed 2,000 before the server is asked
  // again.
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Denied);
  ms += 1;
  // This call starts the re-read but returns the old state; the new one shows once settle() has
  // delivered the answer.
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Denied);
  settle();
  EXPECT_EQ(services::notification_permission(cx), NotificationPermission::Allowed);
  with([](MailApp& a, MailApp::Cx&) { a.prefs.notifySound = false; });
  notify({m});
  // The same message was posted before and is posted again: its id does not hold it back. With the
  // sound off the beep count stays at 1.
  EXPECT_EQ(system_services->notifications.size(), 2u);
  EXPECT_EQ(system_services->beeps, 1);
}

TEST_F(Notifications, IdentifiersAndTheTestNotification) {
  // The counter is not reset by the fixture, so its value depends on the tests run before; the
  // expected identifiers start from what it holds now. It also keeps the two apart, since both
  // carry the same millisecond.
  const uint64_t first = services::COUNTER.load();
  services::show_notification("a", "b", cx);
  services::send_test_notification(cx);
  settle();
  ASSERT_EQ(system_services->notifications.size(), 2u);
  EXPECT_EQ(system_services->notifications[0].identifier,
            "new-mail-" + std::to_string(ms) + "-" + std::to_string(first));
  EXPECT_EQ(system_services->notifications[1].identifier,
            "new-mail-" + std::to_string(ms) + "-" + std::to_string(first + 1));
  EXPECT_EQ(system_services->notifications[1].title, "Corvenzo");
  EXPECT_EQ(system_services->notifications[1].body, "Così ti avviseremo quando arriva nuova posta.");
}

TEST_F(Notifications, TheRequestWatchEndsAfter120PassesWithOneRedraw) {
  gui::testing::TestWindow window(cx, {100, 100});
  // Drawn first, so that a frame needed later can be put down to the watch.
  window.render();
  // Already allowed and the server stays: no pass sees a change, so the watch runs all 120 passes.
  services::PERMISSION = 1;
  services::request_notification_permission(cx);
  settle();
  // 119 passes of 500 ms are 59.5 s: the timer is still waiting and nothing was redrawn. The 120th
  // pass, at 60 s, ends the watch.
  dispatcher->advance(119 * 500ms);
  EXPECT_FALSE(window.window().needs_frame());
  EXPECT_EQ(dispatcher->pending_timers(), 1u);
  dispatcher->advance(500ms);
  EXPECT_EQ(dispatcher->pending_timers(), 0u);
  EXPECT_TRUE(window.window().needs_frame());

  // A change ends it at the next pass: the request's own reading finds no server.
  window.render();
  system_services->notification_server = false;
  services::request_notification_permission(cx);
  // The reading turns the state to 2 before the first pass, which therefore sees a change and
  // stops after 500 ms instead of 60 s.
  settle();
  dispatcher->advance(500ms);
  EXPECT_EQ(services::PERMISSION.load(), 2);
  EXPECT_EQ(dispatcher->pending_timers(), 0u);
  EXPECT_TRUE(window.window().needs_frame());
}

TEST_F(Notifications, BadgeLabels) {
  EXPECT_EQ(services::badge_label(0), std::nullopt);
  EXPECT_EQ(services::badge_label(7), "7");
  EXPECT_EQ(services::badge_label(999), "999");
  EXPECT_EQ(services::badge_label(1000), "999+");
  EXPECT_EQ(services::badge_label(123456), "999+");
  for (uint64_t n : {0, 7, 999, 1000})
    services::set_badge(n, cx);
  settle();
  // The launcher takes a number and not a label, so 1000 arrives as 999 without the plus sign.
  // Zero is sent too, although it has no label.
  EXPECT_EQ(system_services->launcher_counts, (std::vector<uint64_t>{0, 7, 999, 999}));
  EXPECT_FALSE(services::mac::in_bundle());
}

}  // namespace
}  // namespace corvenzo::app::testing
