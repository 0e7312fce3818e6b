// The home page over a real archive with the zone and clock fixed (Rome, Monday 21 September 2026, 16:13):
// what it shows with and without accounts, its notice and its dismissal across a restart, the awaiting
// tile and rows, its own reads keyed by revision, day and preference (an overtaken read dropped), the
// clock changes of a zone whose midnight moves, and its goldens.
#include "corvenzo/views/home/home.hpp"

#include "corvenzo/views/agents/agents.hpp"
#include "mail_platform/preferences.hpp"
#include "pages_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

namespace home = views::home;

// 16:13:20 in Rome: the day began 58,400 seconds before the fixture's now.
constexpr int64_t kSinceMidnight = 16 * 3600 + 13 * 60 + 20;

const Selection kAwaiting{Selection::Mailbox{MailboxView{MailboxView::AwaitingReply{}}}};

class HomePage : public PagesTest {
 protected:
  void open_home(gui::Size size = {1100, 860}) { open({Selection::Home{}}, size); }
  // A reload applied at once, as the window applies one that arrived.
  void reload_now() {
    with([](MailApp& a, MailApp::Cx& c) {
      a.apply_reload(AppData::load(*a.store, a.prefs.awaitingReplyDays), c);
    });
  }
  size_t awaiting_rows() {
    window->render();
    size_t n = 0;
    for (const auto& message : m().home.awaiting)
      if (window->bounds_of(gui::ElementId("home-awaiting-" + message.id))) ++n;
    return n;
  }
};

TEST_F(HomePage, WithoutAccountsOnlyTheHeaderAndTheAccountsNotice) {
  open_home();
  EXPECT_TRUE(shown("home-page"));
  EXPECT_TRUE(shown("home-notice-accounts"));
  EXPECT_TRUE(shown("home-add-account"));
  for (const char* id : {"home-notice-style", "home-metric-unread", "home-metric-today",
                         "home-metric-awaiting", "home-metric-tasks", "home-awaiting-all"})
    EXPECT_FALSE(shown(id)) << id;
  // "Apri posta in arrivo" is there but does nothing.
  click("home-open-inbox");
  EXPECT_EQ(m().selection, Selection{Selection::Home{}});
  // "Aggiungi casella" opens the add-account sheet, as the sidebar's entry does.
  click("home-add-account");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, Sheet{Sheet::AddAccount{}});
}

TEST_F(HomePage, TheStyleNoticeGoesWithAProfileOrForGoodWithItsDismissal) {
  add_account("anna");
  open_home();
  EXPECT_FALSE(shown("home-notice-accounts"));
  ASSERT_TRUE(shown("home-notice-style"));
  click("home-open-inbox");
  EXPECT_EQ(m().selection, Selection::unified_inbox());
  open({Selection::Home{}});
  click("home-notice-style-dismiss");
  EXPECT_FALSE(shown("home-notice-style"));
  EXPECT_EQ(m().prefs.dismissedNotices, std::vector<std::string>{"home.hideAIBanner"});

  // A new MailApp on the saved preferences keeps it hidden.
  window.reset();
  app = {};
  prefs = test_support::ok(
      mail_platform::Preferences::load(mail_platform::AppPaths::in_folder(dir.path()).preferences_path));
  open_home();
  EXPECT_TRUE(shown("home-page"));
  EXPECT_FALSE(shown("home-notice-style"));
}

TEST_F(HomePage, AProfileHidesTheStyleNotice) {
  add_account("anna");
  mail_core::style::WritingStyleProfile profile;
  profile.analyzedAt = base::UtcInstant::from_unix(kNow - 3600);
  test_support::must(seed->set_codable_setting("style.profile", profile));
  open_home();
  EXPECT_TRUE(shown("home-metric-unread"));
  EXPECT_FALSE(shown("home-notice-style"));
}

TEST_F(HomePage, TheAwaitingCaptionFollowsThePreferenceAndZeroAsksForOneDay) {
  auto anna = add_account("anna");
  auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  add_message(inbox, 1, 12 * 3600);   // half a day old
  add_message(inbox, 2, 3 * 86400);   // three days old
  add_message(inbox, 3, 10 * 86400);  // ten days old
  const struct {
    uint32_t days;
    const char* caption;
    size_t rows;
  } cases[] = {{7, "ultimi 7 giorni", 2}, {14, "ultimi 14 giorni", 3}, {0, "ultimi 1 giorni", 1}};
  for (const auto& c : cases) {
    prefs.awaitingReplyDays = c.days;
    window.reset();
    app = {};
    open_home();
    EXPECT_EQ(home::awaiting_caption(c.days, cx), c.caption);
    EXPECT_EQ(m().home.awaiting.size(), c.rows) << c.days;
    ASSERT_TRUE(m().home.shown_key);
    EXPECT_EQ(m().home.shown_key->awaiting_days, c.days);
  }
}

TEST_F(HomePage, SixAwaitingShowTheirCountFiveRowsAndAllOfThem) {
  auto anna = add_account("anna");
  auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  for (int i = 1; i <= 6; ++i)
    add_message(inbox, i, i * 3600);
  open_home();
  EXPECT_EQ(m().data().awaiting_count, 6u);
  ASSERT_EQ(m().home.awaiting.size(), 5u);
  EXPECT_EQ(awaiting_rows(), 5u);
  // Newest first, as the archive gives them.
  EXPECT_EQ(m().home.awaiting.front().uid, 1);
  click("home-awaiting-all");
  EXPECT_EQ(m().selection, kAwaiting);
}

TEST_F(HomePage, TodaysArrivalsCountFromLocalMidnightAndPassingItReadsAgain) {
  auto anna = add_account("anna");
  auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  add_message(inbox, 1, 60);                  // a minute ago
  add_message(inbox, 2, kSinceMidnight - 1);  // 00:00:01 today
  add_message(inbox, 3, kSinceMidnight + 1);  // 23:59:59 yesterday
  open_home();
  EXPECT_EQ(m().home.received_today, 2);

  // Redraws with the same key read nothing.
  const auto key = m().home.shown_key;
  draw();
  EXPECT_EQ(m().home.shown_key, key);
  EXPECT_FALSE(m().home.pending_key);

  // 00:00:30 tomorrow: nothing arrived yet on the new day.
  clock->set(base::UtcInstant::from_unix(kNow - kSinceMidnight + 86400 + 30));
  window->render();
  ASSERT_TRUE(m().home.pending_key);
  EXPECT_EQ(m().home.pending_key->day, 22u);
  settle();
  EXPECT_EQ(m().home.received_today, 0);
  EXPECT_EQ(m().home.shown_key->day, 22u);
}

TEST_F(HomePage, AReadOvertakenByAReloadIsDroppedAndTheNextDrawReadsAgain) {
  auto anna = add_account("anna");
  auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  add_message(inbox, 1, 60);
  open_home();
  ASSERT_EQ(m().home.received_today, 1);

  add_message(inbox, 2, 30);
  reload_now();  // raises the revision
  window->render();
  ASSERT_TRUE(m().home.pending_key);
  const uint64_t started = m().home.pending_key->generation;
  // Another reload lands before the read comes back: its result belongs to an older revision.
  add_message(inbox, 3, 10);
  reload_now();
  settle();
  EXPECT_NE(m().revision, started);
  EXPECT_EQ(m().home.received_today, 1) << "the overtaken result was applied";
  EXPECT_NE(m().home.shown_key->generation, started);

  draw();
  EXPECT_EQ(m().home.received_today, 3);
  EXPECT_EQ(m().home.shown_key->generation, m().revision);
  EXPECT_FALSE(m().home.pending_key);
}

TEST_F(HomePage, AwaitingRowsTagTheirAccountOnlyWithTwoAndAClickRevealsTheMessage) {
  auto anna = add_account("anna");
  auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  auto message = add_message(inbox, 1, 3600);
  open_home();
  ASSERT_EQ(awaiting_rows(), 1u);
  EXPECT_FALSE(shown(gui::ElementId("home-awaiting-tag-" + message.id)));

  add_account("bruno", 1);
  reload_now();
  draw();
  EXPECT_TRUE(shown(gui::ElementId("home-awaiting-tag-" + message.id)));

  click(gui::ElementId("home-awaiting-" + message.id));
  EXPECT_EQ(m().selection, kAwaiting);
  draw();
  EXPECT_TRUE(shown("mailbox-page"));
  EXPECT_TRUE(m().mailbox.picker.selected.count(message.id));
  EXPECT_FALSE(m().mailbox.pending_select);
}

TEST_F(HomePage, AnAccountsErrorBadgeTakesThePlaceOfItsSyncTime) {
  auto anna = add_account("anna");
  auto bruno = add_account("bruno", 1);
  anna.lastSyncAt = base::UtcInstant::from_unix(kNow - 600);
  anna.lastError = "Accesso negato dal server";
  bruno.lastSyncAt = base::UtcInstant::from_unix(kNow - 600);
  test_support::must(seed->save_account(anna));
  test_support::must(seed->save_account(bruno));
  open_home();
  EXPECT_TRUE(shown(gui::ElementId("home-account-error-" + anna.id)));
  EXPECT_FALSE(shown(gui::ElementId("home-account-sync-" + anna.id)));
  EXPECT_FALSE(shown(gui::ElementId("home-account-error-" + bruno.id)));
  EXPECT_TRUE(shown(gui::ElementId("home-account-sync-" + bruno.id)));
  click(gui::ElementId("home-account-" + bruno.id));
  EXPECT_EQ(m().selection, Selection{Selection::Account{bruno.id}});
}

// Havana's clocks change at midnight: on the spring day the page counts from the moment it reads, on the
// autumn day from the first of the two midnights.
class HavanaHome : public HomePage {
 protected:
  void SetUp() override {
    HomePage::SetUp();
    base::set_local_zone(test_support::ok(base::LocalZone::named("America/Havana")));
  }
  models::Folder inbox() { return add_folder(add_account("anna"), models::FolderRole::inbox, "INBOX"); }
  void at(const models::Folder& f, int64_t uid, base::CivilTime utc) {
    add_message(f, uid, kNow - base::from_civil_utc(utc).seconds);
  }
};

TEST_F(HavanaHome, OnTheDayMidnightIsSkippedTheDayStartsWhenTheReadRuns) {
  const auto f = inbox();
  at(f, 1, {2026, 3, 8, 5, 30});  // 01:30 local, just after the gap
  at(f, 2, {2026, 3, 8, 13, 0});  // 09:00 local
  // Sunday 8 March 2026, 10:00 local.
  clock->set(base::from_civil_utc({2026, 3, 8, 14, 0}));
  open_home();
  EXPECT_EQ(m().home.received_today, 0);
  // The next day starts at its midnight again.
  clock->set(base::from_civil_utc({2026, 3, 9, 14, 0}));
  draw();
  EXPECT_EQ(m().home.received_today, 0);
  EXPECT_EQ(m().home.shown_key->day, 9u);
}

TEST_F(HavanaHome, OnTheDayMidnightComesTwiceTheDayStartsAtTheFirst) {
  const auto f = inbox();
  at(f, 1, {2026, 10, 31, 15, 0});     // Saturday
  at(f, 2, {2026, 11, 1, 3, 59, 59});  // 23:59:59 on the 31st (UTC-4)
  at(f, 3, {2026, 11, 1, 4, 30});      // 00:30 the first time
  at(f, 4, {2026, 11, 1, 5, 30});      // 00:30 the second time (UTC-5)
  // Sunday 1 November 2026, 10:00 local.
  clock->set(base::from_civil_utc({2026, 11, 1, 15, 0}));
  open_home();
  EXPECT_EQ(m().home.received_today, 2);
}

// ---- Goldens: the demo's archive, fixed clock and zone.

TEST_F(HomePage, GoldenWithoutAccounts) {
  each_look({Selection::Home{}}, {1100, 640}, "home_page_empty", [] {});
}

TEST_F(HomePage, GoldenWithAccountsAwaitingRowsAndAnError) {
  auto anna = add_account("anna");
  auto bruno = add_account("bruno", 1);
  anna.displayName = "Anna Lavoro";
  anna.lastSyncAt = base::UtcInstant::from_unix(kNow - 600);
  bruno.displayName = "Bruno";
  bruno.colorHex = "#E5484D";
  bruno.lastError = "Accesso negato dal server";
  test_support::must(seed->save_account(anna));
  test_support::must(seed->save_account(bruno));
  auto inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  auto other = add_folder(bruno, models::FolderRole::inbox, "INBOX");
  add_message(inbox, 1, 1800, false, "giulia.rossi@studio-rossi.it");
  auto yesterday = add_message(other, 2, kSinceMidnight + 60, true, "marco@example.org");
  add_message(inbox, 3, 6 * 86400, true, "ufficio@comune.example.it");
  add_message(inbox, 4, 9 * 86400, false, "elena@example.com");
  (void)yesterday;
  prefs.awaitingReplyDays = 14;
  each_look({Selection::Home{}}, {1100, 1100}, "home_page_accounts", [] {});
}

}  // namespace
}  // namespace corvenzo::app::testing
