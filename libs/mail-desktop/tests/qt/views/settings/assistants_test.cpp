// The Assistants page against the real tool server: a policy changed in the page is what the very next tool
// call of a server kept running meets, and the page lists what the server logged.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "../../../../../mail-mcp/tests/process.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_mcp/access.hpp"
#include "mail_mcp/server.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;

class AssistantsTest : public SettingsTest {
 protected:
  void open_page() {
    open([](MailApp& m, gui::Window& w,
            MailApp::Cx& c) { return views::settings::render(m, SettingsSection::Assistants, w, c); },
         {900, 2400});
  }
  void until(const std::function<bool()>& done) {
    settle_until(done);
    ASSERT_TRUE(done());
  }
  void press(const std::string& id) {
    window->run_until_drawn();
    click(id);
    until([&] { return !m().settings_view.policy_saving; });
    window->run_until_drawn();
  }
  AgentAccessPolicy stored() {
    return test_support::must(seed->codable_setting<AgentAccessPolicy>("agent.policy"))
        .value_or(AgentAccessPolicy{});
  }
};

std::string call(int id, const std::string& tool, const std::string& arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         tool + R"(","arguments":)" + arguments + "}}\n";
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(AssistantsTest, PolicyChangesReachTheNextCallOfTheRunningServer) {
  // The server keeps real time, so the application's clock is set to it.
  clock->set(base::UtcInstant::from_unix(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
  const auto a = add_account("Alfa");
  const auto b = add_account("Beta", 1);
  open_page();
  window->run_until_drawn();
  mcp_test::Process server(mcp_test::base_env(dir.file("mail.sqlite")));
  int id = 1;
  const auto ask = [&](const std::string& tool, const std::string& arguments = "{}") {
    server.send(call(id++, tool, arguments));
    return server.read_line();
  };

  // No policy: refused.
  EXPECT_TRUE(contains(ask("list_accounts"), mail_mcp::kAccessRefused));

  press("access-15");
  EXPECT_EQ(stored().mode, AccessMode::timed);
  std::string accounts = ask("list_accounts");
  EXPECT_FALSE(contains(accounts, mail_mcp::kAccessRefused)) << accounts;
  EXPECT_TRUE(contains(accounts, b.email));

  // A deselected account is gone from the next answer.
  press("agent-account-" + b.id);
  ASSERT_TRUE(stored().allowedAccountIds);
  accounts = ask("list_accounts");
  EXPECT_TRUE(contains(accounts, a.email)) << accounts;
  EXPECT_FALSE(contains(accounts, b.email)) << accounts;

  // The drafts switch off refuses the next draft.
  press("agent-allow-drafts");
  EXPECT_FALSE(stored().allowDrafts);
  const std::string draft = ask(
      "create_draft", R"({"account_id":")" + a.id + R"(","to":"x@example.org","subject":"s","body":"b"})");
  EXPECT_TRUE(contains(draft, mail_mcp::kDraftsRefused)) << draft;

  press("access-off");
  EXPECT_EQ(stored().mode, AccessMode::off);
  EXPECT_EQ(toast_text(), views::settings::ai::kRevokedToast);
  EXPECT_TRUE(contains(ask("list_accounts"), mail_mcp::kAccessRefused));

  // Saved with the application's clock 20 minutes behind, a quarter of an hour has already passed.
  clock->advance(-20 * 60);
  press("access-15");
  EXPECT_EQ(stored().mode, AccessMode::timed);
  EXPECT_TRUE(contains(ask("list_accounts"), mail_mcp::kAccessRefused));

  // The page lists what the server logged once the data is read again.
  with([](MailApp& a2, MailApp::Cx& c) { a2.reload(c); });
  until([&] { return !m().reloading; });
  std::vector<mail_core::models::AgentAuditEntry> log;
  with([&](MailApp& app_state, MailApp::Cx&) { log = views::settings::audit_log(app_state); });
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().tool, "list_accounts");
  EXPECT_FALSE(log.front().allowed);
  window->run_until_drawn();
  EXPECT_TRUE(window->bounds_of(gui::ElementId("access-15")));
  server.finish();
}

TEST_F(AssistantsTest, TwoFastPresetClicksSaveOnce) {
  open_page();
  window->run_until_drawn();
  click("access-15");
  window->run_until_drawn();
  click("access-60");
  until([&] { return !m().settings_view.policy_saving; });
  const AgentAccessPolicy policy = stored();
  EXPECT_EQ(policy.mode, AccessMode::timed);
  ASSERT_TRUE(policy.until);
  EXPECT_EQ(policy.until->seconds, kNow + 15 * 60);
}

TEST_F(AssistantsTest, AccountChipsToggleTheVisibleSet) {
  const auto a = add_account("Alfa");
  const auto b = add_account("Beta", 1);
  const auto c = add_account("Gamma", 2);
  open_page();
  struct Step {
    std::string chip;
    std::optional<std::set<std::string>> expected;
  } steps[] = {{b.id, std::set<std::string>{a.id, c.id}},
               {b.id, std::nullopt},
               {a.id, std::set<std::string>{b.id, c.id}},
               {b.id, std::set<std::string>{c.id}},
               {c.id, std::set<std::string>{}}};
  for (const auto& step : steps) {
    press("agent-account-" + step.chip);
    EXPECT_EQ(stored().allowedAccountIds, step.expected) << step.chip;
  }
}

TEST_F(AssistantsTest, AFailedSaveKeepsThePolicyAndSaysSo) {
  AgentAccessPolicy before;
  before.mode = AccessMode::always;
  test_support::must(seed->set_codable_setting("agent.policy", before));
  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& c) {
    return c.exec(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }));
  open_page();
  press("access-off");
  EXPECT_EQ(toast_text(), views::settings::ai::kSaveFailed);
  EXPECT_EQ(stored().mode, AccessMode::always);
  EXPECT_EQ(m().data().agent_policy.mode, AccessMode::always);
}

TEST_F(AssistantsTest, TheDemoSavesAtOnceAndLinksNothing) {
  demo_mode = true;
  open_page();
  window->run_until_drawn();
  const auto& s = m().settings_view;
  EXPECT_TRUE(s.check_completed);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.statuses[0].linked && s.statuses[0].up_to_date);
  EXPECT_FALSE(s.statuses[1].linked);
  const uint64_t revision = m().revision;
  click("access-always");
  // No background save: stored before anything else runs.
  EXPECT_FALSE(m().settings_view.policy_saving);
  EXPECT_EQ(stored().mode, AccessMode::always);
  EXPECT_EQ(m().data().agent_policy.mode, AccessMode::always);
  EXPECT_GT(m().revision, revision);
  // Every action is locked in the demo.
  with([](MailApp& a2, MailApp::Cx& c) { views::settings::ai::configure_connector(a2, 1, true, c); });
  EXPECT_FALSE(m().settings_view.busy);
}

// The log lists the newest 50 of the archive's 51 rows, newest first, one drawn row each.
TEST_F(AssistantsTest, TheLogListsTheNewestFiftyOfFiftyOneRows) {
  for (int i = 0; i < 51; ++i)
    test_support::must(
        seed->log({std::nullopt, i % 3 ? "list_messages" : "create_draft", "Richiesta " + std::to_string(i),
                   i % 3 != 0, base::UtcInstant::from_unix(kNow - 60 * i)}));
  open_page();
  window->run_until_drawn();
  std::vector<mail_core::models::AgentAuditEntry> listed;
  with([&](MailApp& a, MailApp::Cx&) { listed = views::settings::audit_log(a); });
  ASSERT_EQ(listed.size(), 50u);
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].summary, "Richiesta " + std::to_string(i)) << "newest first";
    EXPECT_EQ(listed[i].allowed, i % 3 != 0) << i;
  }
  auto row = [&](size_t i) { return window->bounds_of(gui::ElementId::hashed("access-log-row", i)); };
  ASSERT_TRUE(row(0) && row(49));
  EXPECT_LT(row(0)->origin.y, row(49)->origin.y);
  EXPECT_FALSE(row(50)) << "the oldest row is left out";
}

// The assistants' configuration in a folder of the test's own, put back as it was afterwards.
class ConnectorRowsTest : public AssistantsTest {
 protected:
  test_support::TempDir config{"corvenzo-config"};
  std::optional<std::string> saved_xdg, saved_codex;
  void SetUp() override {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_xdg = v;
    if (const char* v = std::getenv("CODEX_HOME")) saved_codex = v;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("CODEX_HOME", config.file("codex").c_str(), 1);
  }
  void TearDown() override {
    views::settings::connector::set_before_save_for_tests(nullptr);
    saved_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    saved_codex ? ::setenv("CODEX_HOME", saved_codex->c_str(), 1) : ::unsetenv("CODEX_HOME");
  }
  const views::settings::SettingsState& state() { return m().settings_view; }
};

TEST_F(ConnectorRowsTest, FirstDisplayChecksThenLinkingClaudeShowsTheNotice) {
  open_page();
  window->run_until_drawn();
  // The first display starts the check and locks the actions until it completes.
  EXPECT_FALSE(state().check_completed);
  EXPECT_TRUE(state().busy);
  EXPECT_TRUE(views::settings::ai::actions_locked(false, state().busy, state().check_completed));
  until([&] { return state().check_completed && !state().busy; });
  EXPECT_TRUE(state().executable_found);
  EXPECT_FALSE(state().statuses[0].linked);

  window->run_until_drawn();
  click("connector-link-claude");
  until([&] { return !state().busy; });
  EXPECT_TRUE(state().statuses[0].linked);
  EXPECT_TRUE(state().statuses[0].up_to_date);
  EXPECT_FALSE(state().statuses[0].error);
  ASSERT_TRUE(state().notice);
  EXPECT_EQ(state().notice->first, views::settings::connector::ConnectorApp::Claude);
  EXPECT_EQ(i18n::trf(cx, state().notice->second, {"Claude"}), "Fatto. Chiudi e riapri Claude per iniziare.");
  window->run_until_drawn();
  // Linked and up to date: no link button, "Scollega" instead.
  EXPECT_FALSE(window->bounds_of(gui::ElementId("connector-link-claude")));
  EXPECT_TRUE(window->bounds_of(gui::ElementId("connector-unlink-claude")));
}

TEST_F(ConnectorRowsTest, AFileChangedDuringTheActionNeedsARecheck) {
  open_page();
  window->run_until_drawn();
  until([&] { return state().check_completed && !state().busy; });
  views::settings::connector::set_before_save_for_tests([](const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "{\"mcpServers\": {}, \"other\": 1}\n";
  });
  window->run_until_drawn();
  click("connector-link-claude");
  until([&] { return !state().busy; });
  ASSERT_TRUE(state().statuses[0].error);
  EXPECT_EQ(*state().statuses[0].error, views::settings::connector::kChangedMessage);
  EXPECT_EQ(views::settings::ai::row_badge(state().statuses[0], true, false).text, "Da controllare");
  views::settings::connector::set_before_save_for_tests(nullptr);
  window->run_until_drawn();
  click("connector-refresh");
  until([&] { return !state().busy; });
  EXPECT_FALSE(state().statuses[0].error);
}

// The tool server's executable missing (as the check finds it when the program has been moved): the warning
// under the rows and in the advanced card, "Aggiorna" and "Collega" locked, "Scollega" still working.
// The executable lies beside the test's own program for every other test, so the check's finding is set
// here rather than made by moving the file away.
TEST_F(ConnectorRowsTest, AMissingExecutableWarnsTwiceAndLeavesOnlyUnlinking) {
  open_page();
  window->run_until_drawn();
  until([&] { return state().check_completed && !state().busy; });
  window->run_until_drawn();
  click("connector-link-claude");
  until([&] { return !state().busy; });
  ASSERT_TRUE(state().statuses[0].linked);
  window->run_until_drawn();
  EXPECT_FALSE(window->bounds_of(gui::ElementId("connector-missing-apps")));
  with([](MailApp& a, MailApp::Cx& c) {
    auto& s = a.settings_view;
    s.executable_found = false;
    s.statuses[0].up_to_date = false;  // its entry names the old place
    s.notice.reset();
    s.advanced_open = true;
    c.notify();
  });
  window->run_until_drawn();
  EXPECT_TRUE(window->bounds_of(gui::ElementId("connector-missing-apps")));
  EXPECT_TRUE(window->bounds_of(gui::ElementId("connector-missing-advanced")));
  click("connector-link-claude");   // "Aggiorna"
  click("connector-link-chatgpt");  // "Collega"
  settle();
  EXPECT_FALSE(state().busy) << "neither locked button starts anything";
  EXPECT_FALSE(state().notice);
  click("connector-unlink-claude");
  EXPECT_TRUE(state().busy);
  until([&] { return !state().busy; });
  EXPECT_FALSE(state().statuses[0].linked);
  EXPECT_FALSE(state().statuses[0].error);
}

// An action whose thread ends without a result (here its work throws) says so on the row and unlocks.
TEST_F(ConnectorRowsTest, AnActionThatEndsWithoutAResultSaysSo) {
  open_page();
  window->run_until_drawn();
  until([&] { return state().check_completed && !state().busy; });
  views::settings::connector::set_before_save_for_tests(
      [](const std::string&) { throw std::runtime_error("the disk went away"); });
  window->run_until_drawn();
  click("connector-link-claude");
  until([&] { return !state().busy; });
  ASSERT_TRUE(state().statuses[0].error);
  EXPECT_EQ(*state().statuses[0].error, "Impossibile aggiornare il collegamento. Riprova.");
  EXPECT_FALSE(state().statuses[0].linked);
  EXPECT_FALSE(state().notice);
}

}  // namespace
}  // namespace corvenzo::app::testing
