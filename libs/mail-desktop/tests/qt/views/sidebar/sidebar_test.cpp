// The sidebar's two modes, its update card and its footer, in the main window over a real archive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "corvenzo/updater/install.hpp"
#include "sidebar_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

// Drives the whole main window through clicks and model edits, then checks which elements were
// drawn and what MailApp holds. Archive data such as accounts goes in before mount(), so the first
// load finds it. State changed later through with() must be followed by a drawn frame before
// bounds, pixels or presence are looked at; the two helpers for the update card draw that frame
// themselves. Sync errors reach the sidebar through a faked transport reply or are set on the
// model directly.
class Sidebar : public SidebarTest {
 protected:
  // Writes the release and install state straight into the model, so no check or download runs.
  // Both are replaced on each call: leaving out the second argument puts the install back to Idle.
  void offer(std::string version, updater::Install::State install = updater::Install::Idle{}) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.update.release = services::Release{std::move(version), "Note", std::nullopt, std::nullopt};
      a.update.install.state = std::move(install);
      c.notify();
    });
    frame();
  }
  // Replaces the whole list, so a notice dismissed by an earlier call counts as not dismissed any
  // more.
  void dismissed(std::vector<std::string> notices) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.prefs.dismissedNotices = std::move(notices);
      c.notify();
    });
    frame();
  }
  // Reads the file from disk instead of the model, to see what was really saved. A file that can't
  // be opened gives an empty string, on which a search finds nothing.
  std::string preferences_file() {
    std::ifstream in(m().paths.preferences_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Sidebar, SettingsModeWithTheAccountsSectionAndAnAccountInError) {
  auto failing = add_account("Lavoro");
  failing.lastError = "Accesso negato";
  test_support::must(seed->save_account(failing));
  mount();
  with([](MailApp& a, MailApp::Cx&) { a.sync_errors = {"Lavoro: accesso negato"}; });
  // Tasks is where the back button has to return at the end. Two settings sections are visited in
  // between, so remembering merely the previous selection would not pass.
  select({Selection::Tasks{}});
  draw();
  click("settings-open");
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::General}}));
  click("settings-accounts");
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::Accounts}}));
  frame();
  EXPECT_TRUE(drawn_selected("settings-accounts"));
  EXPECT_FALSE(drawn_selected("settings-general"));
  EXPECT_TRUE(row_shows("settings-accounts", theme().warning, 12)) << "the warning dot";
  EXPECT_FALSE(row_shows("settings-general", theme().warning, 12));
  EXPECT_TRUE(drawn("settings-back"));
  EXPECT_FALSE(drawn("nav-inbox"));
  EXPECT_FALSE(drawn("settings-open")) << "the brand footer instead";
  EXPECT_FALSE(drawn("sync-errors")) << "never in the settings menu";

  click("settings-back");
  EXPECT_EQ(m().selection, (Selection{Selection::Tasks{}})) << "back where it was";
  frame();
  EXPECT_TRUE(drawn("sync-errors"));
}

TEST_F(Sidebar, EveryCategoryHasItsCaptionTheLastOneToo) {
  mount();
  select({Selection::Settings{SettingsSection::General}});
  frame();
  const char* ids[] = {"settings-general",    "settings-appearance", "settings-notifications",
                       "settings-accounts",   "settings-signatures", "settings-reading",
                       "settings-composing",  "settings-labels",     "settings-ai",
                       "settings-assistants", "settings-updates",    "settings-support"};
  // A caption's block stands above the first row of each category; rows of one category are 2 apart.
  const std::set<std::string> first = {"settings-general", "settings-accounts", "settings-ai",
                                       "settings-updates"};
  // Starts at 1 because each row is measured against the one above it: "settings-accounts" must
  // stand more than 20 below "settings-notifications", while "settings-signatures" stands exactly
  // 2 below "settings-accounts". The first row has its own check after the loop.
  for (size_t i = 1; i < std::size(ids); ++i) {
    const float gap = bounds(ids[i]).top() - bounds(ids[i - 1]).bottom();
    if (first.contains(ids[i]))
      EXPECT_GT(gap, 20) << ids[i];
    else
      EXPECT_FLOAT_EQ(gap, 2) << ids[i];
  }
  EXPECT_GT(bounds("settings-general").top() - bounds("settings-back").bottom(), 40)
      << "the title, then the first caption";
}

TEST_F(Sidebar, TheAssistantsDotWhileAgentsHaveAccess) {
  mount();
  // The Updates section is selected so that neither of the two rows examined below is the selected
  // one.
  with([](MailApp& a, MailApp::Cx& c) {
    mail_core::agents::AgentAccessPolicy policy;
    policy.mode = mail_core::agents::AccessMode::always;
    a.set_agent_policy(policy);
    a.select({Selection::Settings{SettingsSection::Updates}}, c);
  });
  frame();
  EXPECT_TRUE(row_shows("settings-assistants", theme().success, 12));
  EXPECT_FALSE(row_shows("settings-ai", theme().success, 12));
}

TEST_F(Sidebar, TheUpdateCardByDismissalAndInstallState) {
  mount();
  offer("1.2.0");
  EXPECT_TRUE(drawn("update-banner"));
  // The key is "update-" followed by the version, so a dismissal holds for that one version.
  dismissed({"update-1.2.0"});
  EXPECT_FALSE(drawn("update-banner")) << "dismissed for this version";
  dismissed({"update-1.1.0"});
  EXPECT_TRUE(drawn("update-banner")) << "only an older one was dismissed";

  // While it downloads the button takes no click.
  auto progress = std::make_shared<std::atomic<uint64_t>>(3);
  // The shared counter stands at 3 of a total of 10, which the label shows as 30%.
  offer("1.2.0", updater::Install::Downloading{progress, 10});
  EXPECT_EQ(updater::action_label(m(), cx), "Scaricamento… 30%");
  // A click that got through would change the install state or raise a toast; neither may happen.
  click("update-install");
  EXPECT_TRUE(std::holds_alternative<updater::Install::Downloading>(m().update.install.state));
  EXPECT_FALSE(m().toast);

  offer("1.2.0", updater::Install::Ready{});
  EXPECT_EQ(updater::action_label(m(), cx), "Riavvia ora");
  EXPECT_TRUE(drawn("update-install"));

  // The sheet is asserted before it is dereferenced.
  click("update-notes");
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<Sheet::Changelog>(m().sheet->value));
}

TEST_F(Sidebar, DismissingWritesThePreferencesFileOnce) {
  mount();
  offer("1.2.0");
  click("update-dismiss");
  frame();
  EXPECT_FALSE(drawn("update-banner"));
  EXPECT_EQ(m().prefs.dismissedNotices, std::vector<std::string>{"update-1.2.0"});
  // The quotes are part of the search, so a longer entry that merely begins with this version
  // would not match.
  EXPECT_NE(preferences_file().find("\"update-1.2.0\""), std::string::npos);
  // A newer version shows the card again.
  offer("1.3.0");
  EXPECT_TRUE(drawn("update-banner"));
}

TEST_F(Sidebar, NoUpdateCardInTheDemo) {
  // Done by hand in place of mount(), because the app has to start as the demo; the demo flag is
  // checked below.
  start(true);
  settle();
  window.emplace(cx, gui::Size{1440, 900});
  cx.set_asset_source(std::make_shared<Assets>());
  window->window().set_root_view(app);
  // The same offer shows the card in the tests above, so its absence here comes from the demo.
  offer("1.2.0");
  EXPECT_TRUE(m().demo);
  EXPECT_FALSE(drawn("update-banner"));
}

TEST_F(Sidebar, TwoSyncErrorsOneALineUntilACleanSync) {
  add_account("Lavoro");
  add_account("Casa", 1);
  mount();
  EXPECT_EQ(views::sidebar::sync_errors_text({"Lavoro: accesso negato", "Casa: rete assente"}),
            "Lavoro: accesso negato\nCasa: rete assente");
  // Runs one synchronisation that reports the given errors and returns the height of the tooltip
  // over the error row, or 0 when no such row is drawn. The transport's callback keeps its own
  // copy of the list, since it stays installed after the call returns.
  const auto tooltip_height = [&](std::vector<std::string> errors) {
    transport->on_sync = [errors](const transport::Store&) {
      SyncReport report;
      report.errors = errors;
      return base::Result<SyncReport>(report);
    };
    with([](MailApp& a, MailApp::Cx& c) { a.sync_now(c); });
    frame();
    EXPECT_EQ(m().sync_errors, errors);
    if (!drawn("sync-errors")) return 0.f;
    hover("sync-errors");
    // Virtual time carries the hover past the tooltip's delay without real waiting.
    dispatcher->advance(600ms);
    window->run_until_drawn();
    frame();
    const auto bubble = find("tooltip-bubble");
    EXPECT_TRUE(bubble);
    const float height = bubble ? bubble->size.height : 0;
    // The pointer leaves so that the next call starts its hover afresh.
    move_away();
    return height;
  };
  const float one = tooltip_height({"Lavoro: accesso negato"});
  const float two = tooltip_height({"Lavoro: accesso negato", "Casa: rete assente"});
  EXPECT_GT(one, 0);
  // The margin of 10 asks for a real extra line, not a rounding difference.
  EXPECT_GT(two, one + 10) << "a second line";
  EXPECT_EQ(tooltip_height({}), 0) << "gone after a clean synchronisation";
}

}  // namespace
}  // namespace corvenzo::app::testing
