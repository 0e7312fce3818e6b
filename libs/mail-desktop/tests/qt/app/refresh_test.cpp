// The periodic refresh over simulated minutes, and the arrivals a synchronisation reports.
#include <chrono>

#include "app_fixture.hpp"
#include "corvenzo/services/notifications.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

// Drives the periodic refresh with a simulated dispatcher and checks which synchronisations start
// and which messages count as arrivals. start_refresh builds the app, starts the refresh and
// settles, by which time the first synchronisation has run. A test that needs one to bring mail
// sets `on_sync` beforehand; that callback writes into the archive and returns the errors and the
// number of new messages.
class RefreshTest : public AppTest {
 protected:
  RefreshTest() { services::PERMISSION = 1; }
  models::Account account = add_account("uno");
  models::Folder inbox = add_folder(account, models::FolderRole::inbox, "INBOX");

  size_t syncs() const {
    size_t n = 0;
    for (const auto& call : transport->calls)
      n += call.op == "sync_all";
    return n;
  }
  void start_refresh() {
    start();
    with([](MailApp& a, MailApp::Cx& c) { a.start_background_refresh(c); });
    settle();
  }
};

TEST_F(RefreshTest, TheIntervalDecidesTheSynchronisationsOfTenMinutes) {
  // Ten minutes are 600 s: an interval of 1 gives the first synchronisation plus ten, 5 gives it
  // plus those at 300 and 600 s, and 0 leaves the first alone. The last value times 60 is
  // 4,294,967,340, which is 44 more than 32 bits can count; a wrapped product would synchronise
  // every 44 s instead of once.
  const std::pair<uint32_t, size_t> cases[] = {{0, 1}, {1, 11}, {5, 3}, {71'582'789, 1}};
  for (const auto& [minutes, expected] : cases) {
    transport->calls.clear();
    prefs.syncMinutes = minutes;
    start_refresh();
    // The first one waits for the start-up reload.
    EXPECT_EQ(syncs(), 1u) << minutes;
    EXPECT_FALSE(m().sync_after_reload);
    const int loads_before = loads;
    dispatcher->advance(600s);
    EXPECT_EQ(syncs(), expected) << minutes;
    // With the interval at zero the archive is still reloaded, on average at least once in 20 s.
    if (minutes == 0) {
      EXPECT_GE(loads - loads_before, 30);
    }
    app = {};
    // Time passes with no app alive, so a timer left by the old one runs out here and not in the
    // next round.
    dispatcher->advance(40s);
  }
}

TEST_F(RefreshTest, ATickDuringASynchronisationStartsNothingAndRestartsTheInterval) {
  prefs.syncMinutes = 1;
  start_refresh();
  ASSERT_EQ(syncs(), 1u);
  // Set by hand, as if a synchronisation were still running when the tick at 60 s comes.
  with([](MailApp& a, MailApp::Cx&) { a.syncing = true; });
  dispatcher->advance(60s);
  EXPECT_EQ(syncs(), 1u);
  with([](MailApp& a, MailApp::Cx&) { a.syncing = false; });
  // Now at 100 s. The skipped tick is not made up for when the other synchronisation ends; the
  // next one falls at 120 s, a full interval after the skipped one.
  dispatcher->advance(40s);
  EXPECT_EQ(syncs(), 1u);
  dispatcher->advance(20s);
  EXPECT_EQ(syncs(), 2u);
}

TEST_F(RefreshTest, NoAccountNoSynchronisation) {
  test_support::must(seed->delete_account(account.id));
  start_refresh();
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  EXPECT_EQ(syncs(), 0u);
}

TEST_F(RefreshTest, ArrivalsAreNewUnreadRecentInboxMessagesAmongTheNewest) {
  auto listed = add_message(inbox, 1, 3600);
  models::MailMessage fresh, old, read;
  uint64_t reported = 3;
  // The messages are written while the synchronisation runs, so they are new compared with
  // `listed`. Of the three, one is 25 hours old and one already read, which leaves `fresh`. The
  // error of one account does not hold back the arrivals.
  transport->on_sync = [&](const transport::Store&) -> base::Result<SyncReport> {
    fresh = add_message(inbox, 2, 600);
    old = add_message(inbox, 3, 25 * 3600);
    read = add_message(inbox, 4, 600, /*seen=*/true);
    return SyncReport{{"due: connessione rifiutata"}, reported};
  };
  start_refresh();
  EXPECT_EQ(m().access.seen, (std::set<std::string>{fresh.id}));
  ASSERT_EQ(system_services->notifications.size(), 1u);
  EXPECT_EQ(system_services->notifications[0].body, fresh.subject);
  EXPECT_EQ(m().sync_errors, (std::vector<std::string>{"due: connessione rifiutata"}));
  EXPECT_EQ(m().last_sync, clock->now());
  EXPECT_FALSE(m().syncing);
  (void)listed;

  // A report of no new mail gives no arrivals, whatever the inbox holds now.
  reported = 0;
  transport->on_sync = [&](const transport::Store&) -> base::Result<SyncReport> {
    add_message(inbox, 5, 60);
    return SyncReport{{}, reported};
  };
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  EXPECT_EQ(m().access.seen.size(), 1u);
  EXPECT_EQ(system_services->notifications.size(), 1u);
  EXPECT_TRUE(m().sync_errors.empty());
}

TEST_F(RefreshTest, OnlyNewMessagesAmongTheNewestUnreadCanArrive) {
  // Two hundred unread messages, 60 to 259 seconds old. The one added at 10 seconds ranks above
  // them; the one at three hours falls below them and is not an arrival, though it is just as new
  // to the archive.
  for (int i = 0; i < 200; ++i)
    add_message(inbox, 100 + i, 60 + i);
  models::MailMessage newest, below;
  transport->on_sync = [&](const transport::Store&) -> base::Result<SyncReport> {
    newest = add_message(inbox, 1, 10);
    below = add_message(inbox, 2, 3 * 3600);
    return SyncReport{{}, 2};
  };
  start_refresh();
  EXPECT_EQ(m().access.seen, (std::set<std::string>{newest.id}));
}

TEST_F(RefreshTest, AWholeFailureLeavesOneLineAndStillReloads) {
  start();
  settle();
  transport->fail_with = {"Impossibile leggere le caselle", "disco pieno"};
  const int loads_before = loads;
  with([](MailApp& a, MailApp::Cx& c) {
    // Marks a body and an image as still loading, to see that the reload after a failed
    // synchronisation clears both.
    a.reader.body_loads.insert("m1");
    a.reader.image_loads.insert("m1");
    a.sync_now(c);
  });
  settle();
  EXPECT_EQ(m().sync_errors, (std::vector<std::string>{"Impossibile leggere le caselle: disco pieno"}));
  EXPECT_TRUE(m().access.seen.empty());
  EXPECT_TRUE(system_services->notifications.empty());
  EXPECT_TRUE(m().reader.body_loads.empty());
  EXPECT_TRUE(m().reader.image_loads.empty());
  // Exactly one reload: a failure neither skips it nor repeats it.
  EXPECT_EQ(loads - loads_before, 1);
  EXPECT_FALSE(m().toast);
}

TEST_F(RefreshTest, NewMailIsCataloguedAutomaticallyWhenAskedFor) {
  // A label whose description names a sender: the classifier files that sender's new mail under it.
  auto label = mail_core::labels::MailLabel::create("Banca", "#00aa00");
  label.description = "estratto conto banca@example.net";
  test_support::must(seed->save_label(label));
  prefs.labelsAutoCatalogue = true;
  transport->on_sync = [&](const transport::Store&) -> base::Result<SyncReport> {
    add_message(inbox, 1, 60, false, "banca@example.net");
    return SyncReport{{}, 1};
  };
  start_refresh();
  EXPECT_FALSE(m().labels_view.cataloguing);
  EXPECT_FALSE(m().job);
  EXPECT_EQ(toast_text(), "Email catalogate: 1");
  EXPECT_EQ(m().data().label_unread.at(label.id), 1);

  // Switched off: new mail stays as it came.
  with([](MailApp& a, MailApp::Cx&) {
    // Changed in the running app, whose own preferences decide, not in the fixture's.
    a.prefs.labelsAutoCatalogue = false;
    // The first toast would otherwise still be there and hide whether the second synchronisation
    // showed one.
    a.toast.reset();
  });
  transport->on_sync = [&](const transport::Store&) -> base::Result<SyncReport> {
    add_message(inbox, 2, 60, false, "banca@example.net");
    return SyncReport{{}, 1};
  };
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  EXPECT_FALSE(m().toast);
  // Still 1, though a second message from the same sender has come in.
  EXPECT_EQ(m().data().label_unread.at(label.id), 1);
}

TEST_F(RefreshTest, DemoSynchronisationOnlyPretends) {
  start(/*demo=*/true);
  with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
  settle();
  EXPECT_EQ(toast_text(), "Demo offline: archivio locale aggiornato, nessuna connessione ai server.");
  EXPECT_EQ(m().last_sync, clock->now());
  // The time of the last synchronisation is stamped, yet the recording transport was never asked
  // for one.
  EXPECT_EQ(syncs(), 0u);
}

}  // namespace
}  // namespace corvenzo::app::testing
