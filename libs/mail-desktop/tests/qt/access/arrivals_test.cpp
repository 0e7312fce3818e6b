// Newly arrived messages on a real archive: each is handed on once, the newest unread ones are scanned for
// sign-in codes, codes become alerts and the rest one new-mail notification.

#include <gtest/gtest.h>

#include "../app/app_fixture.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/services/notifications.hpp"

namespace corvenzo::app::testing {
namespace {

// Fixture for what becomes of new mail. Tests either hand messages straight to process_arrivals
// through arrive, or call inbox_changed through notice, which synchronises the inbox first.
// Results are read from the access state, from the calls the transport recorded and from the
// notifications system_services kept.
class Arrivals : public AppTest {
 protected:
  Arrivals() {
    // These are variables of the services namespace, not of the fixture, so they are set for each
    // test instead of carrying over what an earlier one left.
    services::PERMISSION = 1;
    services::LAST_QUERY = 0;
  }

  // The account must stay declared before the inbox, whose initialiser reads it. Both are in the
  // archive before a test body calls start().
  models::Account account = add_account("uno");
  models::Folder inbox = add_folder(account, models::FolderRole::inbox, "INBOX");

  // A message whose body is in the archive; with a code when asked.
  models::MailMessage with_body(int64_t uid, int64_t age_seconds, bool code, bool seen = false) {
    // The code ends in the last digit of the uid: uid 1 gives 482911, uid 6 gives 482916. Uids ten
    // apart would share a code.
    auto message = add_message(inbox, uid, age_seconds, seen, "banca@Fiora.example");
    const std::string text =
        code ? "Il tuo codice di accesso: 48291" + std::to_string(uid % 10) : "Ciao, a domani";
    // update_body is given only the id, so the local message does not get the text. Reading the
    // message back returns it as the archive now holds it.
    test_support::must(seed->update_body(message.id, text, std::nullopt, {}));
    return test_support::must(seed->message(message.id)).value();
  }
  // The messages are taken by value and moved on, so a caller that passes a named batch can still
  // compare its ids afterwards. settle() lets downloads, scans and notifications finish before the
  // test looks.
  void arrive(std::vector<models::MailMessage> messages) {
    with([&](MailApp& a, MailApp::Cx& c) { access::process_arrivals(a, std::move(messages), c); });
    settle();
  }
  size_t calls(std::string_view op) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& call : transport->calls)
      n += call.op == op;
    return n;
  }
  void notice(const std::string& account_id, int times = 1) {
    // All the notices are given within one update, before settle() runs any queued work, so the
    // later ones find the first refresh still under way.
    with([&](MailApp& a, MailApp::Cx& c) {
      for (int i = 0; i < times; ++i)
        access::inbox_changed(a, account_id, c);
    });
    settle();
  }
  size_t fetches() const {
    size_t n = 0;
    for (const auto& call : transport->calls)
      n += call.op == "fetch_body";
    return n;
  }
  std::vector<std::string> alert_ids() {
    std::vector<std::string> ids;
    for (const auto& a : m().access.recent)
      ids.push_back(a.message_id);
    return ids;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : system_services->notifications)
      out.push_back(n.title);
    return out;
  }
};

// The second arrive brings an id that is already in access.seen, so it adds neither a download nor
// a notification, and the counts stay at one.
TEST_F(Arrivals, OneMessageReachesTheNotificationAndTheScanOnceWhicheverPathBringsIt) {
  start();
  settle();
  const auto fresh = add_message(inbox, 1, 60);  // no body yet: downloaded for the scan
  arrive({fresh});
  arrive({fresh});  // the full synchronisation reports it again
  EXPECT_EQ(fetches(), 1u);
  ASSERT_EQ(system_services->notifications.size(), 1u);
  EXPECT_EQ(system_services->notifications[0].body, "Message 1");
  EXPECT_TRUE(m().access.recent.empty());
  EXPECT_EQ(m().access.seen, (std::set<std::string>{fresh.id}));
}

TEST_F(Arrivals, WhatIsScannedAndWhatIsNotified) {
  struct Case {
    std::string what;
    bool banner;
    int64_t age_seconds;
    bool seen;
    bool code;
    size_t fetches;
    size_t alerts;
    size_t notifications;
  };
  // The scan needs the banner preference, an unread message and an age strictly below 15 minutes:
  // 900 seconds is already too old. Whatever is not scanned, or has no code, counts for the
  // notification, so each row ends with either one alert or one notification.
  const std::vector<Case> cases = {
      {"a fresh code", true, 60, false, true, 0, 1, 0},
      {"a fresh plain message", true, 60, false, false, 0, 0, 1},
      {"banner off: no scan, notified", false, 60, false, true, 0, 0, 1},
      {"16 minutes old: notified, not scanned", true, 16 * 60, false, true, 0, 0, 1},
      {"exactly 15 minutes old: not scanned", true, 15 * 60, false, true, 0, 0, 1},
      {"read: never scanned", true, 60, true, true, 0, 0, 1},
  };
  int64_t uid = 0;
  for (const auto& c : cases) {
    // Dropping the application also drops its seen ids and recent alerts, so each row counts from
    // zero. The archive stays, hence a fresh uid for every message.
    app = {};
    system_services->notifications.clear();
    prefs.accessBanner = c.banner;
    start();
    settle();
    arrive({with_body(++uid, c.age_seconds, c.code, c.seen)});
    EXPECT_EQ(m().access.recent.size(), c.alerts) << c.what;
    EXPECT_EQ(system_services->notifications.size(), c.notifications) << c.what;
  }
  // The transport's calls are not cleared between rows, so this zero covers all six.
  EXPECT_EQ(fetches(), 0u) << "every body was in the archive";

  // Without its body: banner off downloads nothing, on it downloads the one candidate.
  for (const bool banner : {false, true}) {
    app = {};
    prefs.accessBanner = banner;
    start();
    settle();
    // Cleared after start-up has settled, so that only downloads caused by the arrival are
    // counted.
    transport->calls.clear();
    arrive({add_message(inbox, ++uid, 60)});
    EXPECT_EQ(fetches(), banner ? 1u : 0u) << banner;
  }
}

// One batch has at most four messages scanned. All five here are young enough, from 60 to 300
// seconds, so it is the limit and not the age that leaves out the fifth, which is then notified
// although its body holds a code.
TEST_F(Arrivals, FiveCodesGiveFourAlertsNewestInFrontAndTheFifthIsNotified) {
  start();
  settle();
  std::vector<models::MailMessage> batch;
  for (int i = 1; i <= 5; ++i)
    batch.push_back(with_body(i, 60 * i, true));  // uid 1 is the newest
  arrive(batch);
  EXPECT_EQ(alert_ids(), (std::vector<std::string>{batch[0].id, batch[1].id, batch[2].id, batch[3].id}));
  EXPECT_EQ(m().access.recent[0].sender, "banca@Fiora.example");
  // The domain is lowered in case, while the sender keeps the address as written.
  EXPECT_EQ(m().access.recent[0].domain, "fiora.example");
  EXPECT_EQ(m().access.recent[0].info.code, "482911");
  // The alert carries the time it was made, not the date of the message, which is 60 seconds
  // older.
  EXPECT_EQ(m().access.recent[0].at, clock->now());
  ASSERT_EQ(system_services->notifications.size(), 1u);
  EXPECT_EQ(system_services->notifications[0].title, "banca@Fiora.example") << "only the unscanned fifth";

  // More alerts keep the five newest shown, the latest in front.
  const auto six = with_body(6, 30, true), seven = with_body(7, 20, true);
  // The older message is passed first, yet the newer one ends in front: the order comes from the
  // dates, not from the batch. Two new alerts and four old ones make six, so the oldest, batch[3],
  // drops out.
  arrive({six, seven});
  EXPECT_EQ(alert_ids(), (std::vector<std::string>{seven.id, six.id, batch[0].id, batch[1].id, batch[2].id}));
}

TEST_F(Arrivals, AllCodedPostsNothingAndAFailedDownloadIsStillNotified) {
  start();
  settle();
  arrive({with_body(1, 60, true), with_body(2, 120, true)});
  EXPECT_EQ(m().access.recent.size(), 2u);
  EXPECT_TRUE(system_services->notifications.empty());

  // From here the transport fails, so the message without a body cannot be scanned. It must not be
  // lost: it is counted with the plain one, and two messages share a single notification that
  // gives their number.
  transport->fail_with = {"connessione rifiutata"};
  const auto unfetched = add_message(inbox, 3, 60);
  arrive({unfetched, with_body(4, 60, false)});
  EXPECT_EQ(m().access.recent.size(), 2u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"2 nuovi messaggi"}));
}

TEST_F(Arrivals, TheAlertNamesTheSenderAndTheDomain) {
  struct Case {
    std::optional<std::string> name;
    std::string address;
    std::string sender;
    std::optional<std::string> domain;
  };
  const std::vector<Case> cases = {
      {"  Banca Fiora ", "no-reply@Banca.Example", "Banca Fiora", "banca.example"},
      {"   ", "a@b@C.example", "a@b@C.example", "c.example"},
      {std::nullopt, "senza-chiocciola", "senza-chiocciola", std::nullopt},
      {std::nullopt, "finisce@", "finisce@", ""},
  };
  for (const auto& c : cases) {
    models::MailMessage message;
    message.id = "m";
    message.fromName = c.name;
    message.fromAddress = c.address;
    const auto alert = access::AccessAlert::create(message, {"1", "1", std::nullopt}, clock->now());
    EXPECT_EQ(alert.sender, c.sender) << c.address;
    EXPECT_EQ(alert.domain, c.domain) << c.address;
  }
}

// Before, every unread inbox message of the last day went on after a start: one arrival gave
// "31 nuovi messaggi".
TEST_F(Arrivals, OneArrivalAmongADaysUnreadMailIsTheOnlyOneNotified) {
  // Thirty unread messages, aged from 3600 to 5340 seconds, are in the archive before the start
  // and must stay out of the count.
  for (int i = 0; i < 30; ++i)
    add_message(inbox, 100 + i, 3600 + 60 * i);
  // Without the preview the title is a fixed phrase instead of the sender.
  prefs.notifyPreview = false;
  start();
  settle();
  models::MailMessage arrived;
  // The hook plays the server: it stores the message during the synchronisation and reports one
  // new message. Its uid 1 lies below the others' 100 to 129, so picking the highest uid would
  // hand on the wrong message.
  transport->on_sync_folder = [&](const models::Folder& f) -> uint64_t {
    EXPECT_EQ(f.id, inbox.id);
    arrived = add_message(inbox, 1, 30);
    return 1;
  };
  const int loads_before = loads;
  notice(account.id);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Nuovo messaggio"}));
  EXPECT_EQ(m().access.seen, (std::set<std::string>{arrived.id}));
  // The whole refresh, arrival included, costs one reload of the application's data.
  EXPECT_EQ(loads - loads_before, 1);
  EXPECT_EQ(calls("fetch_body"), 1u) << "the arrival is scanned";
}

TEST_F(Arrivals, NoticesDuringARefreshCollapseIntoOneMore) {
  start();
  settle();
  const int loads_before = loads;
  // The first notice starts a synchronisation; the other three only mark that one more is wanted.
  // Four notices therefore give two calls, and both sets of account ids are empty again at the
  // end.
  notice(account.id, 4);
  EXPECT_EQ(calls("sync_folder"), 2u);
  EXPECT_TRUE(m().access.refreshing.empty());
  EXPECT_TRUE(m().access.refresh_again.empty());
  EXPECT_EQ(loads, loads_before) << "no new mail, no reload";

  // A failed synchronisation ends silently and the next notice refreshes again.
  transport->fail_with = {"connessione rifiutata"};
  // Each notice settles before the next, so each makes its own call: 2 + 2 = 4. The second call
  // also shows that a failure takes the account out of refreshing; left there, it would hold back
  // later notices.
  notice(account.id);
  notice(account.id);
  EXPECT_EQ(calls("sync_folder"), 4u);
  EXPECT_EQ(loads, loads_before);
  EXPECT_FALSE(m().toast);
  EXPECT_TRUE(m().access.refreshing.empty());
}

TEST_F(Arrivals, AnAccountWithoutAnInboxChangesNothing) {
  auto other = add_account("due");
  add_folder(other, models::FolderRole::sent, "Sent");
  start();
  settle();
  // The first account exists but has only a sent folder, and the second id belongs to no account.
  // Neither may start a synchronisation or leave an entry in refreshing.
  notice(other.id);
  notice("nessuno");
  EXPECT_EQ(calls("sync_folder"), 0u);
  EXPECT_TRUE(m().access.refreshing.empty());
}

// The watcher set follows the account list at every load; a thread that cannot start keeps its entry.
TEST_F(Arrivals, EachAccountHasOneWatcherWhileItIsListed) {
  // The stop flags are shared, so the test can still read them after the application has dropped
  // its own watchers.
  std::vector<std::string> started;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flags;
  start();
  settle();
  with([&](MailApp& a, MailApp::Cx& c) {
    // This replacement records the request and starts no thread. Returning false for "tre" stands
    // for a thread that could not be started.
    a.access.start_watcher = [&](std::string id, std::shared_ptr<std::atomic<bool>> stop, auto, auto, auto) {
      started.push_back(id);
      flags[id] = stop;
      return id != "tre";
    };
    // Starting twice must not give the account a second watcher.
    access::start(a, c);
    access::start(a, c);
  });
  EXPECT_EQ(started, (std::vector<std::string>{account.id}));
  auto two = add_account("due", 1);
  models::Account three =
      models::Account::create("tre", "tre@example.com", "tre", models::MailProvider::custom,
                              {"imap.example.com", "smtp.example.com", 993, 465}, "tre", "#336699");
  // The id is set by hand because the replacement above recognises the failing account by it.
  three.id = "tre";
  three.sortOrder = 2;
  test_support::must(seed->save_account(three));
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  EXPECT_EQ(started, (std::vector<std::string>{account.id, two.id, "tre"}));
  EXPECT_EQ(m().access.watchers.size(), 3u) << "the failed start keeps its entry";
  test_support::must(seed->delete_account(two.id));
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  EXPECT_EQ(started.size(), 3u) << "no second try for the failed one";
  // Taking an account off the list raises its stop flag and removes its entry; the flags of the
  // accounts still listed stay down.
  EXPECT_TRUE(flags.at(two.id)->load());
  EXPECT_FALSE(flags.at(account.id)->load());
  EXPECT_FALSE(m().access.watchers.contains(two.id));
  gui::quit(cx);
  EXPECT_TRUE(flags.at(account.id)->load()) << "quitting stops every watcher";
  EXPECT_TRUE(flags.at("tre")->load());
  // Quitting has already raised the flag. It is lowered again so that the next check can only pass
  // if destroying the state raises it too.
  flags.at(account.id)->store(false);
  app = {};
  EXPECT_TRUE(flags.at(account.id)->load()) << "so does the state's end";
}

TEST_F(Arrivals, NoticesWaitFourHundredMillisecondsAndGoInOrder) {
  start();
  settle();
  with([&](MailApp& a, MailApp::Cx& c) {
    a.access.start_watcher = [](auto, auto, auto, auto, auto) { return true; };
    access::start(a, c);
  });
  // A copy of the sender, so that it can still be used once the application state is gone.
  const auto sender = *m().access.arrivals;
  ASSERT_TRUE(sender.send(account.id));
  ASSERT_TRUE(sender.send(account.id));
  // The two waits run one after the other. The first notice is acted on at 400 ms, and only then
  // does the second begin its own 400 ms, so its synchronisation comes at 800 ms.
  dispatcher->advance(std::chrono::milliseconds(399));
  EXPECT_EQ(calls("sync_folder"), 0u);
  dispatcher->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(calls("sync_folder"), 1u);
  dispatcher->advance(std::chrono::milliseconds(400));
  EXPECT_EQ(calls("sync_folder"), 2u);
  app = {};
  // This send still succeeds, because the receiving side has not yet noticed that the state is
  // gone. It finds out when the notice's wait is over, and from then on sends fail.
  ASSERT_TRUE(sender.send(account.id));
  dispatcher->advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(sender.send(account.id)) << "once the application state is gone, sends fail";
}

// Three exact names give a sample; the time passed in becomes the alert's time. The match is
// strict about case and spaces, so "Access-code" and "access-code " give nothing.
TEST(DemoAlert, TheThreeSamplesAndNothingElse) {
  const auto now = base::UtcInstant::from_unix(1'790'000'000);
  const auto code = access::demo_alert("access-code", now);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->message_id, "demo-access-code");
  EXPECT_EQ(code->sender, "Banca Fiora");
  EXPECT_EQ(code->info.code, "736205");
  EXPECT_EQ(code->info.code_text, "736 205");
  EXPECT_FALSE(code->info.link);
  EXPECT_EQ(code->at, now);
  const auto link = access::demo_alert("access-link", now);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->sender, "Tavolozza");
  EXPECT_EQ(link->domain, "tavolozza.example");
  EXPECT_FALSE(link->info.code);
  EXPECT_EQ(link->info.link, "https://tavolozza.example/auth/magic?token=demo");
  const auto both = access::demo_alert("access-both", now);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->info.code, "736205");
  EXPECT_EQ(both->info.link, link->info.link);
  for (const char* other : {"", "access", "Access-code", "access-code "})
    EXPECT_FALSE(access::demo_alert(other, now)) << other;
}

// In demo mode start() returns without making the channel for notices or any watcher entry.
TEST_F(Arrivals, TheDemoStartsNoWatcher) {
  start(/*demo=*/true);
  settle();
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  EXPECT_FALSE(m().access.arrivals);
  EXPECT_TRUE(m().access.watchers.empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
