// Start-up, navigation, the data snapshot's reload, toasts and the job queue.
#include <chrono>
#include <cstdlib>

#include "app_fixture.hpp"
#include "corvenzo/app/fold.hpp"
#include "corvenzo/favicon/favicon.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "corvenzo/transport/demo_transport.hpp"
#include "test_support/files.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using input::InputEvent;
using input::TextInput;

// CODEX_HOME in a folder of the test holding an earlier-name entry of ours, for as long as it lives.
struct ScopedCodexHome {
  // The migration test looks for this database path under the new name; the demo test expects the
  // whole text back unchanged.
  static constexpr const char* kEarlier =
      "[mcp_servers.quillpost]\ncommand = \"/opt/quillpost-mcp\"\n"
      "env = { QUILLPOST_DB_PATH = \"/old/mail.sqlite\" }\n";
  std::string config;
  // Empty means the variable was not set at all, which the destructor restores by removing it
  // rather than by setting an empty value.
  std::optional<std::string> previous;
  explicit ScopedCodexHome(const std::string& folder) : config(folder + "/config.toml") {
    // Copied into a string before the variable is changed, since the pointer from getenv may not
    // survive setenv.
    if (const char* v = std::getenv("CODEX_HOME")) previous = v;
    test_support::must(services::write_atomically(config, kEarlier));
    ::setenv("CODEX_HOME", folder.c_str(), 1);
  }
  ~ScopedCodexHome() {
    if (previous) {
      ::setenv("CODEX_HOME", previous->c_str(), 1);
    } else {
      ::unsetenv("CODEX_HOME");
    }
  }
};

TEST_F(AppTest, StartScreenGivesTheFirstSelectionAndCloseSettingsReturnsToIt) {
  const std::pair<mail_platform::StartScreen, Selection> cases[] = {
      {mail_platform::StartScreen::home, {Selection::Home{}}},
      {mail_platform::StartScreen::inbox, Selection::unified_inbox()},
      {mail_platform::StartScreen::tasks, {Selection::Tasks{}}},
  };
  for (const auto& [screen, expected] : cases) {
    // Each turn builds a new application on the same archive. The selection is checked without
    // settling, so it must be in place when create() returns.
    prefs.startScreen = screen;
    start();
    EXPECT_EQ(m().selection, expected);
    // The settings are opened from the start screen, so closing them has to lead back to it.
    with([](MailApp& a, MailApp::Cx& c) {
      a.select({Selection::Settings{SettingsSection::Reading}}, c);
      a.close_settings(c);
    });
    EXPECT_EQ(m().selection, expected) << m().selection.text();
  }
}

TEST_F(AppTest, SettingsClosedReturnToTheFolderAndReselectingOnlyRedraws) {
  start();
  settle();
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Folder{"f1"}}, c); });
  // Kept to compare later: if it is unchanged after the second select, the page did not fill its
  // fields again.
  const auto synced = m().mailbox.synced_inputs;
  ASSERT_TRUE(synced);
  // "f1" and "m1" exist in no archive; selection and filter are plain state here, and any reset
  // would empty them.
  with([](MailApp& a, MailApp::Cx& c) {
    a.mailbox.picker.select("m1");
    a.mailbox.filter.flagged = true;
    a.select({Selection::Folder{"f1"}}, c);
  });
  // The same page again: the list keeps its selection and filter.
  EXPECT_TRUE(m().mailbox.picker.selected.contains("m1"));
  EXPECT_TRUE(m().mailbox.filter.flagged);
  EXPECT_EQ(m().mailbox.synced_inputs, synced) << "the fields are not filled again";

  // Moving from one settings section to another must not count as the page to return to: closing
  // goes to the folder from before the first section.
  with([](MailApp& a, MailApp::Cx& c) {
    a.select({Selection::Settings{SettingsSection::General}}, c);
    a.select({Selection::Settings{SettingsSection::Labels}}, c);
    a.close_settings(c);
  });
  EXPECT_EQ(m().selection, (Selection{Selection::Folder{"f1"}}));
  EXPECT_EQ(m().selection.text(), "Folder(f1)");
  EXPECT_EQ((Selection{Selection::Settings{SettingsSection::Ai}}).text(), "Settings(Ai)");
  EXPECT_EQ(Selection::unified_inbox().text(), "Mailbox(Unified(inbox))");
}

TEST_F(AppTest, SearchIsClearedByEveryPageButSettingsAndItsKeysMoveInLists) {
  start();
  settle();
  // Settles after setting the text, because the application reacts to the field's change through
  // the dispatcher.
  auto type = [&](std::string text) {
    m().search.update(cx, [&](TextInput& t, input::Cx& tc) { t.set_value(tc, text); });
    settle();
  };
  auto listed = [](std::string id) {
    models::MailMessage message;
    message.id = std::move(id);
    return message;
  };
  // Puts three messages in the list directly, with no archive behind them, and adds a selection
  // and an account filter that a new search text has to clear.
  with([&](MailApp& a, MailApp::Cx&) {
    views::mailbox::apply_listing(
        a, views::mailbox::Listing::from({listed("m1"), listed("m2"), listed("m3")}, {}, {}), false);
    a.mailbox.picker.select("m3");
    a.mailbox.accounts = {"anna"};
  });
  type("  fattura ");
  // The query is trimmed while the field keeps what was typed, as the check after opening the
  // settings shows.
  EXPECT_EQ(m().search_query(cx), "fattura");
  // A new text starts the list afresh.
  EXPECT_TRUE(m().mailbox.picker.selected.empty());
  EXPECT_TRUE(m().mailbox.accounts.empty());

  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::General}}, c); });
  settle();
  EXPECT_EQ(*m().search.read(cx).text, "  fattura ");

  // Home is no list, but a query makes the arrows move in the results.
  cx.emit(m().search, InputEvent::Down);
  cx.emit(m().search, InputEvent::Up);
  cx.emit(m().search, InputEvent::Submit);
  // The three events are queued together and handled in order, so only the final place of the
  // cursor is checked.
  settle();
  // Down from no cursor to the first, Up stays on it, Enter goes one on.
  EXPECT_EQ(m().mailbox.picker.cursor, std::optional<std::string>("m2"));
  EXPECT_EQ(m().mailbox.picker.selected.size(), 1u);

  // Home, unlike the settings, empties the field. With no query left there are no results to move
  // in, and the same Down key now does nothing.
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Home{}}, c); });
  settle();
  EXPECT_EQ(*m().search.read(cx).text, "");
  EXPECT_TRUE(m().mailbox.picker.selected.empty());
  cx.emit(m().search, InputEvent::Down);
  settle();
  EXPECT_TRUE(m().mailbox.picker.selected.empty());

  type("x");
  cx.emit(m().search, InputEvent::Escape);
  settle();
  EXPECT_EQ(*m().search.read(cx).text, "");
}

TEST_F(AppTest, FoldersForListsRolesInDisplayOrderThenOthersByName) {
  auto a = add_account("uno");
  auto b = add_account("due");
  // Added out of order on purpose, with the second account's INBOX last: it must not turn up in
  // the first one's list.
  add_folder(a, models::FolderRole::other, "zeta");
  add_folder(a, models::FolderRole::trash, "Cestino");
  add_folder(a, models::FolderRole::junk, "Spam");
  add_folder(a, models::FolderRole::other, "Alfa");
  add_folder(a, models::FolderRole::other, "alf");
  add_folder(a, models::FolderRole::archive, "Archivio");
  add_folder(a, models::FolderRole::sent, "Inviata");
  add_folder(a, models::FolderRole::drafts, "Bozze");
  add_folder(a, models::FolderRole::inbox, "INBOX");
  add_folder(b, models::FolderRole::inbox, "INBOX");
  start();
  settle();
  std::vector<std::string> names;
  for (const auto& f : m().folders_for(a.id))
    names.push_back(f.name);
  // "alf" before "Alfa" shows that case is ignored: by bytes the capital would come first.
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Bozze", "Inviata", "Archivio", "Spam", "Cestino",
                                             "alf", "Alfa", "zeta"}));
  // An unknown account gives an empty list here and a null pointer from account(), so callers of
  // the latter must check.
  EXPECT_TRUE(m().folders_for("nobody").empty());
  ASSERT_NE(m().account(b.id), nullptr);
  EXPECT_EQ(m().account(b.id)->displayName, "due");
  EXPECT_EQ(m().account("nobody"), nullptr);
}

TEST_F(AppTest, SettingsSectionsMatchFoldedTranslatedTexts) {
  struct Case {
    SettingsSection section;
    std::string text;
    bool match;
  };
  // Query and texts are folded alike, so "  CREATIVITÀ " and "creativita" find the same section.
  // An empty or blank text matches, and "firma" is the row that must not.
  const Case cases[] = {
      {SettingsSection::Ai, "creativita", true},
      {SettingsSection::Ai, "  CREATIVITÀ ", true},
      {SettingsSection::Ai, "", true},
      {SettingsSection::Support, "   ", true},
      {SettingsSection::Appearance, "dark", true},
      {SettingsSection::Appearance, "firma", false},
      {SettingsSection::Signatures, "Anteprima", true},
      {SettingsSection::General, "Generale", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.section, c.text, cx), c.match) << c.text;

  // Keywords match only through the current language.
  i18n::install_catalog(cx, "en");
  // Checked only when the English catalog really translates the word. Without a translation the
  // keyword would still read "scuro" and would rightly match.
  if (i18n::tr(cx, "scuro") != "scuro") {
    EXPECT_FALSE(matches(SettingsSection::Appearance, "scuro", cx));
  }
  EXPECT_EQ(kSettingsSectionCount, 12u);
}

TEST(Fold, LowerCasesAndStripsTheLatin1Accents) {
  // Accented vowels, ç and ñ lose their marks, while æ, ø and å are only lower-cased. The ÷ sign
  // lies among the lower-case letters in Latin-1 and must come through untouched, and so must ÿ
  // and ā.
  const std::pair<std::string, std::string> cases[] = {
      {"Creatività", "creativita"}, {"É À Ç Ñ", "e a c n"}, {"òóôõö ùúûü ìíîï", "ooooo uuuu iiii"},
      {"Æ Ø Å ð ÷", "æ ø å ð ÷"},   {"ÿ ā", "ÿ ā"},         {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(fold(in), out) << in;
}

// ---- Reload
// -------------------------------------------------------------------------------------------------

TEST_F(AppTest, RequestsDuringALoadGiveOneMoreLoadAndDropTheFirstResult) {
  // start() has already begun one load, so all three requests below arrive while it is under way.
  add_account("uno");
  start();
  // The archive changes right after the first load read it: its result is stale.
  after_load = [&](int n) {
    if (n == 1) add_account("due", 1);
  };
  with([](MailApp& a, MailApp::Cx& c) {
    a.reload(c);
    a.reload(c);
    a.reload(c);
  });
  EXPECT_TRUE(m().reload_again);
  settle();
  EXPECT_EQ(loads, 2);
  // Two loads but one revision: the first result was thrown away and never shown.
  EXPECT_EQ(m().revision, 1u);
  // The second account was written after the first load had read the archive, so seeing it proves
  // that the second result is the one applied.
  EXPECT_EQ(m().data().accounts.size(), 2u);
  EXPECT_FALSE(m().reloading);
}

TEST_F(AppTest, AFailingLoadKeepsTheSnapshotAndDefersTheWaitingSync) {
  add_account("uno");
  start();
  settle();
  ASSERT_EQ(m().revision, 1u);
  // Text that is not JSON in this setting makes the whole load fail, while the accounts stay
  // readable in the archive.
  test_support::must(seed->set_setting("agent.policy", std::string("{not json")));
  with([](MailApp& a, MailApp::Cx& c) {
    // Set by hand to stand for a synchronisation that waits for fresh data.
    a.sync_after_reload = true;
    a.reload(c);
  });
  settle();
  EXPECT_EQ(m().revision, 1u);
  EXPECT_EQ(m().data().accounts.size(), 1u);
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_TRUE(toast_text().starts_with("Errore durante la lettura dei dati: ")) << toast_text();
  EXPECT_TRUE(m().sync_after_reload);
  // The failed load neither runs the waiting synchronisation nor forgets it: the flag stays up for
  // the next load that succeeds.
  EXPECT_TRUE(transport->calls.empty());
  // An error stays for 8 seconds: still there after 7, gone one second later.
  dispatcher->advance(7s);
  EXPECT_TRUE(m().toast);
  dispatcher->advance(1s);
  EXPECT_FALSE(m().toast);

  // Removing the setting makes the archive loadable again.
  test_support::must(seed->set_setting("agent.policy", std::nullopt));
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  // This snapshot, then the one the synchronisation's completion reloads.
  EXPECT_EQ(m().revision, 3u);
  EXPECT_FALSE(m().sync_after_reload);
  EXPECT_EQ(transport->ops(), (std::vector<std::string>{"sync_all"}));
}

TEST_F(AppTest, SnapshotSplitsDraftsCountsOneDayAtLeastAndSetsTheBadge) {
  auto a = add_account("uno");
  auto inbox = add_folder(a, models::FolderRole::inbox, "INBOX");
  add_message(inbox, 1, 60);
  add_message(inbox, 2, 60);
  add_message(inbox, 3, 60, /*seen=*/true);
  auto draft = [&](std::string agent, models::DraftStatus status) {
    models::AgentDraft d;
    // Agent and status number together make four distinct ids; with the agent's name alone the
    // second draft of each would share the first one's id.
    d.id = agent + std::to_string(static_cast<int>(status));
    d.accountId = a.id;
    d.to = "x@example.org";
    d.subject = "s";
    d.agentName = agent;
    d.createdAt = clock->now();
    d.status = status;
    test_support::must(seed->save_agent_draft(d));
  };
  draft("Tu", models::DraftStatus::pending);
  draft("Tu", models::DraftStatus::discarded);
  draft("Claude", models::DraftStatus::opened);
  draft("Claude", models::DraftStatus::sent);

  // Zero days is the edge case checked further down, and the badge starts off so that the count
  // sent to the launcher is 0 although two messages are unread.
  prefs.awaitingReplyDays = 0;
  prefs.dockBadge = false;
  start();
  settle();
  // Pending and opened drafts are kept, discarded and sent ones left out. Those that remain are
  // split by agent name, with "Tu" going to the own drafts.
  EXPECT_EQ(m().data().own_drafts.size(), 1u);
  EXPECT_EQ(m().data().own_drafts.at(0).agentName, "Tu");
  EXPECT_EQ(m().data().agent_drafts.size(), 1u);
  EXPECT_EQ(m().data().agent_drafts.at(0).agentName, "Claude");
  // Three messages, one of them seen, leave two unread.
  EXPECT_EQ(m().data().total_unread, 2u);
  EXPECT_EQ(m().data().account_unread.at(a.id), 2u);
  EXPECT_EQ(system_services->launcher_counts.back(), 0u);
  // example.com is the domain add_account gives the seeded account; the senders here are at
  // example.org.
  EXPECT_TRUE(cx.global<favicon::Favicons>().trusted.contains("example.com"));
  EXPECT_EQ(m().outbox.generation, 1u);
  EXPECT_TRUE(m().access.watchers.empty()) << "no watcher before the alert service starts";

  // Zero days reads as one: the archive itself would find nothing in a span of no time.
  EXPECT_EQ(m().data().awaiting_count, 3u);
  // Asking the store itself with 0 finds nothing, so the 3 above comes from the snapshot raising
  // zero to one.
  EXPECT_TRUE(test_support::must(seed->awaiting_reply(0, 500)).empty());

  // The same data with the badge switched on: the reload sends the unread count, 2.
  with([](MailApp& x, MailApp::Cx& c) {
    x.prefs.dockBadge = true;
    x.reload(c);
  });
  settle();
  EXPECT_EQ(system_services->launcher_counts.back(), 2u);
}

TEST_F(AppTest, DemoModeAppliesTheSnapshotBeforeCreateReturnsAndStaysOffline) {
  add_account("uno");
  transport = nullptr;
  // Built by hand instead of through start(), so the application uses its own loader and picks its
  // own transport.
  MailApp::Overrides o;
  o.clock = clock;
  auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
  // In place before create(), so that a migration started there would find this file.
  ScopedCodexHome codex(dir.file("codex"));
  app = MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs, true, o);
  // No settle before this: in demo mode the first snapshot is loaded and applied inside create().
  EXPECT_EQ(m().revision, 1u);
  EXPECT_EQ(m().data().accounts.size(), 1u);
  ASSERT_TRUE(m().update.release);
  EXPECT_EQ(m().update.release->version, "1.1");
  EXPECT_TRUE(std::dynamic_pointer_cast<transport::DemoTransport>(m().transport)) << "the archive's own";
  // Released before the file is read, so that work joined at exit would already have left its
  // mark.
  app = {};
  EXPECT_EQ(test_support::read_file(codex.config), ScopedCodexHome::kEarlier) << "the demo migrates nothing";

  // This transport answers with the same error whatever is asked, even for an empty list of
  // messages.
  transport::OfflineTransport offline;
  auto r = offline.sync_all(seed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Trasporto offline");
  EXPECT_EQ(offline.move_messages(seed, {}, models::FolderRole::trash).error().message(),
            "Trasporto offline");
}

TEST_F(AppTest, OutsideDemoTheConnectorMigrationRunsAndIsJoinedAtExit) {
  ScopedCodexHome codex(dir.file("codex"));
  start();
  // Copied now, because it is compared after the application is gone.
  const std::string path = m().paths.database_path;
  settle();
  // Letting go of the application waits for the migration, so the file is in its final form when
  // it is read.
  app = {};
  // The earlier entry now has the current name and keeps its archive; the application's own is not forced.
  const std::string migrated = test_support::read_file(codex.config);
  EXPECT_NE(migrated.find("[mcp_servers.corvenzo]"), std::string::npos) << migrated;
  EXPECT_EQ(migrated.find("quillpost"), std::string::npos) << migrated;
  EXPECT_NE(migrated.find("CORVENZO_DB_PATH = \"/old/mail.sqlite\""), std::string::npos) << migrated;
  EXPECT_EQ(migrated.find(path), std::string::npos);
}

// ---- Toasts
// -------------------------------------------------------------------------------------------------

TEST_F(AppTest, ToastsCloseAfterTheirOwnDelayAndOldTimersDoNothing) {
  start();
  settle();
  auto push = [&](std::string text, bool error) {
    with([&](MailApp& a, MailApp::Cx& c) { a.push_toast(text, error, c); });
  };
  // An error, then information 2 s later: the information closes at 6 s.
  push("e", true);
  // The error's timer is due at 8 s, the information's at 2 + 4 = 6 s.
  dispatcher->advance(2s);
  push("i", false);
  EXPECT_EQ(toast_text(), "i");
  dispatcher->advance(3s);
  EXPECT_EQ(toast_text(), "i");
  dispatcher->advance(1s);
  EXPECT_FALSE(m().toast);
  // Lets the replaced error's timer run out with no toast on screen, so it cannot reach into the
  // next part.
  dispatcher->advance(10s);

  // Information, then an error 2 s later: the error stays until 10 s.
  push("i", false);
  dispatcher->advance(2s);
  push("e", true);
  // At 9 s the information's timer, due at 4 s, has already fired and must have left the newer
  // error alone.
  dispatcher->advance(7s);
  EXPECT_EQ(toast_text(), "e");
  dispatcher->advance(1s);
  EXPECT_FALSE(m().toast);

  // Two in one update: only the second, for its own delay.
  with([](MailApp& a, MailApp::Cx& c) {
    a.push_toast("a", true, c);
    a.push_toast("b", false, c);
  });
  EXPECT_EQ(toast_text(), "b");
  dispatcher->advance(4s);
  EXPECT_FALSE(m().toast);

  // Closed by its button; the same text twice gets two ids and the second's full delay.
  push("x", false);
  // The next toast gets this id plus one and the one after it plus two. Timers and the close
  // button name a toast by id, so equal texts are not confused.
  const uint64_t id = m().toast->id;
  with([&](MailApp& a, MailApp::Cx& c) { a.close_toast(id, c); });
  EXPECT_FALSE(m().toast);
  push("same", false);
  dispatcher->advance(3s);
  push("same", false);
  EXPECT_EQ(m().toast->id, id + 2);
  // The first "same" was due 1 s after the second appeared; three seconds on, the second is still
  // there, with one more to go.
  dispatcher->advance(3s);
  EXPECT_EQ(toast_text(), "same");
  dispatcher->advance(1s);
  EXPECT_FALSE(m().toast);
}

// ---- Jobs
// ---------------------------------------------------------------------------------------------------

TEST_F(AppTest, JobsRunOneAtATimeInOrderEvenAfterAFailure) {
  start();
  settle();
  const uint64_t revision = m().revision;
  std::vector<std::string> order;
  // Queues a job that logs its work and its completion. " busy" would be added if the job were
  // still marked as running in its own completion; the expected list has none, so the mark is
  // cleared first.
  auto job = [&](std::string name, bool fails) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.run_job<int>(
          name,
          [name, fails, &order](const StoreHandle&, const TransportHandle&) -> base::Result<int> {
            order.push_back("work " + name);
            // The failure reaches the job's own completion as an error, and the queue goes on to
            // "c".
            if (fails) return base::fail("rotto");
            return 1;
          },
          [name, &order](MailApp& x, base::Result<int> r, MailApp::Cx& c2) {
            order.push_back("done " + name + (r ? "" : " failed") + (x.job ? " busy" : ""));
          },
          c);
    });
  };
  job("a", false);
  job("b", true);
  job("c", false);
  // The first job takes the running place at once, before any work is done, and the other two wait
  // in the queue.
  EXPECT_EQ(m().job, "a");
  EXPECT_EQ(m().queue.size(), 2u);
  const int loads_before = loads;
  settle();
  EXPECT_EQ(order,
            (std::vector<std::string>{"work a", "done a", "work b", "done b failed", "work c", "done c"}));
  EXPECT_FALSE(m().job);
  EXPECT_TRUE(m().queue.empty());
  // Three completions plus at least one applied snapshot; reloads asked for while one ran were merged.
  EXPECT_GE(m().revision, revision + 4);
  // Each of the three completions asks for a reload, so there are at most three loads; merged
  // requests can bring that down to one.
  EXPECT_GE(loads - loads_before, 1);
  EXPECT_LE(loads - loads_before, 3);
}

TEST_F(AppTest, NoJobCompletesOnceMailAppIsGone) {
  start();
  settle();
  // Shared and captured by value, so the flag stays valid however long the callbacks are kept.
  auto completed = std::make_shared<bool>(false);
  with([&](MailApp& a, MailApp::Cx& c) {
    a.run_job<int>(
        "x", [](const StoreHandle&, const TransportHandle&) -> base::Result<int> { return 1; },
        [completed](MailApp&, base::Result<int>, MailApp::Cx&) { *completed = true; }, c);
    a.run_job<int>(
        "y", [](const StoreHandle&, const TransportHandle&) -> base::Result<int> { return 1; },
        [completed](MailApp&, base::Result<int>, MailApp::Cx&) { *completed = true; }, c);
  });
  // Goes away with "x" started and "y" waiting. Settling then runs whatever is still queued, and
  // neither completion may be called, since there is no MailApp left to hand them.
  app = {};
  settle();
  EXPECT_FALSE(*completed);
}

}  // namespace
}  // namespace corvenzo::app::testing
