// The agents page over a real archive: the audit list (twenty of twenty-five, newest first, read once per
// revision through a counting reader, a failed read kept as none until the next reload), the drafts with
// their dividers, review and discard (a store that refuses the write keeps its error toast), the connect
// card's decision for every link status, and the goldens.
#include "corvenzo/views/agents/agents.hpp"

#include "gui/testing_desktop.hpp"
#include "mail_core/store/direct_access.hpp"
#include "pages_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

namespace agents = views::agents;
using mail_core::models::AgentAuditEntry;
using mail_core::models::AgentDraft;
using mail_core::models::DraftStatus;
using views::settings::connector::ConnectorStatus;

// Fixture for the agents page. Tests write drafts and requests to the store, then call
// start_page() and open_page(). Later writes go to the store behind the page's back and show only
// after reload_now().
class AgentsPage : public PagesTest {
 protected:
  // Takes the place of the real desktop and records the windows that are opened, which is how the
  // review test counts composers.
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  int reads = 0;
  // How many of the coming reads fail before the real log is read again.
  int failures_left = 0;

  // Started with a counting reader in front of the archive's audit log, and the link statuses known.
  void start_page(std::array<bool, 2> linked = {true, false}) {
    // The app has to exist before its reader and statuses can be replaced, and both must be in
    // place before the page is first drawn, or that first read would go uncounted.
    start();
    settle();
    with([&](MailApp& a, MailApp::Cx&) {
      a.agents_view.read = [this](const mail_core::store::MailStore& store,
                                  uint64_t limit) -> base::Result<std::vector<AgentAuditEntry>> {
        // Counted before the failure branch, so a failed read counts as well; the tests use this
        // to see that it isn't repeated.
        ++reads;
        if (failures_left > 0) {
          --failures_left;
          return base::fail("database is locked");
        }
        return store.audit_log(limit);
      };
      // With the check marked complete the page takes the statuses as known and starts no read of
      // its own. By default one application is linked, which keeps the connect card off the page.
      a.settings_view.check_completed = true;
      a.settings_view.statuses = {ConnectorStatus{std::nullopt, linked[0], true},
                                  ConnectorStatus{std::nullopt, linked[1], true}};
    });
  }
  void open_page(gui::Size size = {1100, 1000}) { open({Selection::Agents{}}, size); }
  // Loads the store's present state and applies it in one go, without waiting for a background
  // reload, then draws. Applying it makes a new revision even when the data is the same.
  void reload_now() {
    with([](MailApp& a, MailApp::Cx& c) {
      a.apply_reload(AppData::load(*a.store, a.prefs.awaitingReplyDays), c);
    });
    draw();
  }
  void log(std::string tool, std::string summary, bool allowed, int64_t age) {
    AgentAuditEntry e;
    e.tool = std::move(tool);
    e.summary = std::move(summary);
    e.allowed = allowed;
    e.at = base::UtcInstant::from_unix(kNow - age);
    test_support::must(seed->log(e));
  }
  AgentDraft draft(std::string id, std::string account, DraftStatus status, int64_t age,
                   std::string subject = "Conferma appuntamento") {
    AgentDraft d;
    d.id = std::move(id);
    d.accountId = std::move(account);
    d.to = "Marco Bianchi <marco@example.org>";
    d.subject = std::move(subject);
    d.body = "Ciao Marco, confermo giovedì alle 10.";
    d.agentName = "Claude";
    d.createdAt = base::UtcInstant::from_unix(kNow - age);
    d.status = status;
    test_support::must(seed->save_agent_draft(d));
    return d;
  }
  // Asks the store and not the page, so it also finds discarded drafts. A missing draft gives
  // nullopt, which equals no status and so fails the comparison.
  std::optional<DraftStatus> stored(const std::string& id) {
    for (const auto& d : test_support::must(seed->agent_drafts()))
      if (d.id == id) return d.status;
    return std::nullopt;
  }
  // Counts up from index 0 until an id is missing, which relies on the rows being numbered without
  // gaps.
  size_t request_rows() {
    window->render();
    size_t n = 0;
    while (window->bounds_of(gui::ElementId("agents-request", n)))
      ++n;
    return n;
  }
};

TEST_F(AgentsPage, TwentyOfTwentyFiveRequestsNewestFirstReadOncePerRevision) {
  // Request i is 60 * (25 - i) seconds old: number 0 is 25 minutes old and number 24 one minute.
  // The twenty newest therefore run from 24 down to 5. Every third one is logged as refused.
  for (int i = 0; i < 25; ++i)
    log("search_messages", "Richiesta " + std::to_string(i), i % 3 != 0, 60 * (25 - i));
  start_page();
  open_page();
  EXPECT_EQ(request_rows(), 20u);
  // The page keeps the entries together with the revision they were read for, and reads again only
  // when the revision differs.
  ASSERT_TRUE(m().agents_view.audit);
  const auto& entries = m().agents_view.audit->second;
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().summary, "Richiesta 24");
  EXPECT_EQ(entries.back().summary, "Richiesta 5");
  EXPECT_EQ(reads, 1);

  draw();
  draw();
  EXPECT_EQ(reads, 1) << "drawn again without a reload";

  reload_now();
  EXPECT_EQ(reads, 2) << "a reload reads again, even with nothing new";
  EXPECT_EQ(m().agents_view.audit->first, m().revision);
}

TEST_F(AgentsPage, AFailedReadShowsNoRequestsUntilTheNextReload) {
  log("list_accounts", "Elenco caselle", true, 60);
  // Set before the page opens, so that its very first read is the one to fail.
  failures_left = 1;
  start_page();
  open_page();
  EXPECT_TRUE(shown("agents-requests-empty"));
  EXPECT_EQ(request_rows(), 0u);
  draw();
  // The failure is kept as the result for this revision. Without that, each draw would go back to
  // a locked database.
  EXPECT_EQ(reads, 1) << "a failure is not tried again before the next reload";

  reload_now();
  EXPECT_FALSE(shown("agents-requests-empty"));
  EXPECT_EQ(request_rows(), 1u);
}

TEST_F(AgentsPage, DividersSitBetweenDraftsOnly) {
  auto anna = add_account("anna");
  draft("d1", anna.id, DraftStatus::pending, 600);
  start_page();
  open_page();
  EXPECT_TRUE(shown("agents-draft-d1"));
  // A divider carries the id of the draft above it, so the last draft has none. With a single
  // draft that means no divider at all.
  EXPECT_FALSE(shown("agents-divider-d1"));

  // Already opened and nine minutes newer: it still belongs on the page, and it goes on top.
  draft("d2", anna.id, DraftStatus::opened, 60);
  reload_now();
  // Newest first: d2 above d1, one divider between them.
  EXPECT_LT(bounds("agents-draft-d2").origin.y, bounds("agents-draft-d1").origin.y);
  EXPECT_TRUE(shown("agents-divider-d2"));
  EXPECT_FALSE(shown("agents-divider-d1"));
}

TEST_F(AgentsPage, WithoutDraftsTheEmptyState) {
  start_page();
  open_page();
  // The section itself stays when the store has no drafts, as the place for the empty state.
  EXPECT_TRUE(shown("agents-drafts"));
  EXPECT_FALSE(shown("agents-draft-d1"));
}

TEST_F(AgentsPage, ReviewingOpensAComposerAndMarksAPendingDraftOpenedOnce) {
  auto anna = add_account("anna");
  draft("pending", anna.id, DraftStatus::pending, 600);
  draft("opened", anna.id, DraftStatus::opened, 60);
  start_page();
  open_page();

  // The first draft is pending and moves to opened; the second is opened already, so its review
  // has to open another window and leave the status alone.
  click("agents-review-pending");
  settle();
  EXPECT_EQ(desktop->opened().size(), 1u);
  EXPECT_EQ(stored("pending"), DraftStatus::opened);
  draw();
  EXPECT_TRUE(shown("agents-draft-pending")) << "an opened draft stays on the page";

  click("agents-review-opened");
  settle();
  EXPECT_EQ(desktop->opened().size(), 2u);
  EXPECT_EQ(stored("opened"), DraftStatus::opened);
}

TEST_F(AgentsPage, DiscardingSaysSoOnlyWhenTheDraftWasStored) {
  auto anna = add_account("anna");
  draft("keep", anna.id, DraftStatus::pending, 600);
  draft("gone", anna.id, DraftStatus::pending, 60);
  start_page();
  open_page();
  click("agents-discard-gone");
  settle();
  // Discarding keeps the record in the store under a new status, and the page leaves such drafts
  // out.
  EXPECT_EQ(stored("gone"), DraftStatus::discarded);
  EXPECT_EQ(toast_text(), "Bozza eliminata");
  draw();
  EXPECT_FALSE(shown("agents-draft-gone"));

  // Placed after the first discard, which has to succeed, and before the second, which has to
  // fail. Insert and update are both refused, since a save may use either one.
  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& conn) {
    return conn.exec(
        "CREATE TRIGGER refuse_i BEFORE INSERT ON agentDraft BEGIN SELECT RAISE(ABORT,'disco pieno'); END;"
        "CREATE TRIGGER refuse_u BEFORE UPDATE ON agentDraft BEGIN SELECT RAISE(ABORT,'disco pieno'); END;");
  }));
  click("agents-discard-keep");
  settle();
  // The refused write leaves the old status in the store, and the toast has to carry the trigger's
  // text as an error and not the confirmation.
  EXPECT_EQ(stored("keep"), DraftStatus::pending);
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_NE(toast_text().find("disco pieno"), std::string::npos) << toast_text();
}

TEST_F(AgentsPage, TheConnectCardOnlyWhileTheStatusesAreKnownAndNothingIsLinked) {
  const struct {
    std::array<bool, 2> linked;
    bool card;
  } cases[] = {{{true, true}, false}, {{true, false}, false}, {{false, true}, false}, {{false, false}, true}};
  // Started once: each case only overwrites the statuses and opens the page again.
  start_page();
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx&) {
      a.settings_view.statuses = {ConnectorStatus{std::nullopt, c.linked[0], true},
                                  ConnectorStatus{std::nullopt, c.linked[1], true}};
    });
    open_page();
    EXPECT_EQ(shown("agents-connect-card"), c.card) << c.linked[0] << c.linked[1];
  }
  // A read under way: no card, and no second read.
  with([](MailApp& a, MailApp::Cx&) {
    // The statuses still say that nothing is linked, from the last case, so the card can be
    // missing only because the check isn't complete.
    a.settings_view.check_completed = false;
    a.settings_view.busy = true;
  });
  open_page();
  EXPECT_FALSE(shown("agents-connect-card"));
  EXPECT_TRUE(m().settings_view.busy);
}

TEST_F(AgentsPage, UnknownStatusesStartARead) {
  // start() and not start_page(), which would mark the statuses as known and leave nothing to
  // read.
  start();
  settle();
  // Not known and not being read: the page starts the read and draws no card meanwhile.
  with([](MailApp& a, MailApp::Cx& c) {
    // Asking has a side effect: the first call starts the read and sets `busy`, and the second
    // finds it set and leaves it alone.
    EXPECT_FALSE(agents::show_connect_card(a, c));
    EXPECT_TRUE(a.settings_view.busy);
    EXPECT_FALSE(agents::show_connect_card(a, c)) << "still under way";
  });
  settle_until([&] { return !m().settings_view.busy; });
  ASSERT_TRUE(m().settings_view.check_completed);
  // The tests' configuration folder links neither application.
  open_page();
  EXPECT_TRUE(shown("agents-connect-card"));
}

TEST_F(AgentsPage, InTheDemoTheStatusesAreFilledAtOnce) {
  // Has to be set before the page opens. No start_page() here, so the completed check can only
  // come from the demo itself.
  demo_mode = true;
  open_page();
  EXPECT_TRUE(m().settings_view.check_completed);
  EXPECT_FALSE(shown("agents-connect-card"));
}

// ---- Goldens

TEST_F(AgentsPage, GoldenWithDraftsAndRequests) {
  auto anna = add_account("anna");
  // Saved a second time under the same id, so that the draft below is shown with a display name
  // for its account.
  anna.displayName = "Anna Lavoro";
  test_support::must(seed->save_account(anna));
  draft("d1", anna.id, DraftStatus::pending, 3 * 3600);
  // Belongs to an account that isn't in the store and has no subject, so the image records what
  // the page shows when either is missing.
  draft("d2", "gone-account", DraftStatus::opened, 600, "");
  log("search_messages", "Cerca \"fattura marzo\" in tutte le caselle", true, 300);
  log("create_draft", "Bozza per marco@example.org", true, 600);
  log("list_messages", "Posta in arrivo, 20 messaggi", false, 7200);
  // Neither application is linked, which brings the connect card into the picture along with
  // drafts and requests.
  start_page({false, false});
  each_look({Selection::Agents{}}, {1100, 1300}, "agents_page", [] {});
}

TEST_F(AgentsPage, GoldenEmpty) {
  // Keeps the default of one linked application, so this image has no connect card and shows the
  // two empty sections alone.
  start_page();
  each_look({Selection::Agents{}}, {1100, 1000}, "agents_page_empty", [] {});
}

}  // namespace
}  // namespace corvenzo::app::testing
