// The update check and its schedule on the virtual clock: the fetch is a fake, and its thread is one the
// test runs by hand, so each check ends exactly when the test says.

#include "corvenzo/services/check_for_updates.hpp"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../app/app_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using services::Release;

class UpdateCheck : public AppTest {
 protected:
  UpdateCheck() {
    setenv("CORVENZO_UPDATE_FEED", "https://updates.example.com/updates/latest.json", 1);
    unsetenv("CORVENZO_OFFLINE");
  }
  ~UpdateCheck() override {
    unsetenv("CORVENZO_UPDATE_FEED");
    unsetenv("CORVENZO_OFFLINE");
  }

  void launch(bool demo = false) {
    MailApp::Overrides o;
    if (!demo) o.transport = transport;
    o.clock = clock;
    o.update_fetch = [this](const std::string& feed, bool beta) -> base::Result<std::optional<Release>> {
      std::lock_guard lock(mutex);
      asked.emplace_back(feed, beta);
      if (fetch_throws) throw std::runtime_error("the work broke");
      return answer;
    };
    o.update_thread = [this](std::string, std::function<void()> body) -> base::Result<void> {
      if (!thread_starts) return base::fail(std::string("no threads"));
      threads.push_back(std::move(body));
      return {};
    };
    auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
    app =
        MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs, demo, o);
    settle();
  }
  void check(bool manual) {
    with([manual](MailApp& a, MailApp::Cx& c) { services::check_for_updates(a, manual, c); });
  }
  // Runs the checks' threads that have started, then the main thread.
  void finish_threads() {
    auto bodies = std::move(threads);
    threads.clear();
    for (auto& body : bodies)
      body();
    settle();
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> asked;
  base::Result<std::optional<Release>> answer = std::optional<Release>();
  std::vector<std::function<void()>> threads;
  bool thread_starts = true;
  bool fetch_throws = false;
};

TEST_F(UpdateCheck, ManualOutcomes) {
  launch();
  const auto offer = Release{"1.2.0", "Nuove cose", "https://example.com/r", std::nullopt};
  answer = std::optional<Release>(offer);
  check(true);
  EXPECT_TRUE(m().update.checking);
  // A second check while one runs is refused without a trace.
  check(true);
  EXPECT_EQ(threads.size(), 1u);
  finish_threads();
  EXPECT_FALSE(m().update.checking);
  EXPECT_EQ(m().update.release, offer);
  EXPECT_EQ(m().update.last_check, base::UtcInstant::from_unix(kNow));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{
                       {"https://updates.example.com/updates/latest.json", false}}));

  // Up to date: the offer is dropped and a toast says so; the beta channel is read when the check starts.
  answer = std::optional<Release>();
  with([](MailApp& a, MailApp::Cx&) { a.prefs.updatesChannel = mail_platform::UpdateChannel::beta; });
  check(true);
  finish_threads();
  EXPECT_EQ(m().update.release, std::nullopt);
  EXPECT_EQ(toast_text(), "Hai l'ultima versione.");
  EXPECT_TRUE(asked.back().second);

  // A failure keeps the earlier offer and names the whole chain; the next check clears the message.
  answer = std::optional<Release>(offer);
  check(true);
  finish_threads();
  base::Error error("tempo scaduto");
  error.context("timeout aggiornamento");
  answer = base::fail(error);
  check(true);
  finish_threads();
  EXPECT_EQ(m().update.release, offer);
  EXPECT_EQ(m().update.message, "Controllo aggiornamenti non riuscito: timeout aggiornamento: tempo scaduto");
  check(true);
  EXPECT_EQ(m().update.message, std::nullopt);
  finish_threads();

  // A thread that ends without a value: the check was interrupted.
  fetch_throws = true;
  check(true);
  finish_threads();
  EXPECT_FALSE(m().update.checking);
  EXPECT_EQ(m().update.message, "Controllo aggiornamenti non riuscito: controllo interrotto");
  EXPECT_EQ(m().update.release, offer);
}

TEST_F(UpdateCheck, ThreadsThatGiveNoValue) {
  thread_starts = false;
  launch();
  check(true);
  settle();
  EXPECT_FALSE(m().update.checking);
  EXPECT_EQ(m().update.message, "Controllo aggiornamenti non riuscito: controllo interrotto");
  EXPECT_TRUE(m().update.last_check);
}

TEST_F(UpdateCheck, AutomaticFailuresOnlyMoveTheTime) {
  launch();
  answer = base::fail(std::string("HTTP 404"));
  clock->set(base::UtcInstant::from_unix(kNow + 60));
  check(false);
  finish_threads();
  EXPECT_EQ(m().update.message, std::nullopt);
  EXPECT_EQ(m().update.last_check, base::UtcInstant::from_unix(kNow + 60));
  // An automatic check that finds nothing shows no toast.
  answer = std::optional<Release>();
  check(false);
  finish_threads();
  EXPECT_EQ(toast_text(), "");
}

TEST_F(UpdateCheck, NoFeedAndDemoMode) {
  unsetenv("CORVENZO_UPDATE_FEED");
  launch();
  check(false);
  EXPECT_EQ(m().update.message, std::nullopt);
  check(true);
  EXPECT_EQ(m().update.message, "Il server degli aggiornamenti non è ancora configurato in questa versione.");
  EXPECT_TRUE(threads.empty());
  // Nor is there a schedule.
  dispatcher->advance(86'500s);
  EXPECT_TRUE(threads.empty());

  setenv("CORVENZO_UPDATE_FEED", "https://updates.example.com/latest.json", 1);
  app = {};
  launch(/*demo=*/true);
  EXPECT_EQ(m().update.release, services::demo_release());
  check(true);
  dispatcher->advance(86'500s);
  EXPECT_TRUE(threads.empty());
  EXPECT_FALSE(m().update.checking);
}

TEST_F(UpdateCheck, TheScheduleTicksAt8SecondsThenDaily) {
  launch();
  dispatcher->advance(7s);
  EXPECT_TRUE(threads.empty());
  dispatcher->advance(1s);
  ASSERT_EQ(threads.size(), 1u);
  finish_threads();
  dispatcher->advance(86'399s);
  EXPECT_TRUE(threads.empty());
  dispatcher->advance(1s);
  ASSERT_EQ(threads.size(), 1u);
  finish_threads();

  // Automatic checks off: the tick passes without a check, and the schedule goes on.
  with([](MailApp& a, MailApp::Cx&) { a.prefs.updatesAutomatic = false; });
  dispatcher->advance(86'400s);
  EXPECT_TRUE(threads.empty());
  // An update ready to install: no check either.
  with([](MailApp& a, MailApp::Cx&) {
    a.prefs.updatesAutomatic = true;
    a.update.install.state = updater::Install::Ready{updater::Staged{"1.2.0", std::nullopt}};
  });
  dispatcher->advance(86'400s);
  EXPECT_TRUE(threads.empty());
  with([](MailApp& a, MailApp::Cx&) { a.update.install.state = updater::Install::Idle{}; });
  dispatcher->advance(86'400s);
  EXPECT_EQ(threads.size(), 1u);
  finish_threads();

  // The schedule ends with the state.
  app = {};
  dispatcher->advance(86'400s * 2);
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(dispatcher->pending_timers(), 0u);
}

TEST_F(UpdateCheck, OfflineHasNoScheduleButManualChecksRun) {
  setenv("CORVENZO_OFFLINE", "1", 1);
  launch();
  dispatcher->advance(86'500s);
  EXPECT_TRUE(threads.empty());
  check(true);
  EXPECT_EQ(threads.size(), 1u);
  finish_threads();
  // Only "1" counts.
  setenv("CORVENZO_OFFLINE", "true", 1);
  app = {};
  launch();
  dispatcher->advance(8s);
  EXPECT_EQ(threads.size(), 1u);
  finish_threads();
}

}  // namespace
}  // namespace corvenzo::app::testing
