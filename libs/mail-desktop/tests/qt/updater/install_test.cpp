// The install button and the quit hook on the virtual clock. Staging runs on a thread the test runs by
// hand, the demo's pauses are counted instead of slept, and the script's launch is recorded, so each step
// ends exactly when the test says.

#include "corvenzo/updater/install.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "../app/app_fixture.hpp"
#include "gui/desktop.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using services::Release;
using updater::Install;
using updater::Staged;

class UpdateInstall : public AppTest {
 protected:
  void launch(bool demo = false) {
    MailApp::Overrides o;
    if (!demo) o.transport = transport;
    o.clock = clock;
    o.update_thread = [this](std::string, std::function<void()> body) -> base::Result<void> {
      threads.push_back(std::move(body));
      return {};
    };
    o.update_launch = [this](const Staged& staged, bool relaunch) -> base::Result<void> {
      launches.emplace_back(staged, relaunch);
      return launch_answer;
    };
    o.update_sleep = [this](std::chrono::milliseconds d) {
      slept += d;
      labels.emplace_back(slept, label());
    };
    o.update_executable = executable;
    cx.set_url_opener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    auto store = test_support::must(mail_core::store::MailStore::open(dir.file("mail.sqlite"), clock));
    app =
        MailApp::create(cx, std::move(store), mail_platform::AppPaths::in_folder(dir.path()), prefs, demo, o);
    settle();
  }
  void install() {
    with([](MailApp& a, MailApp::Cx& c) { updater::install(a, c); });
  }
  std::string label() { return updater::action_label(m(), cx); }
  void finish_threads() {
    auto bodies = std::move(threads);
    threads.clear();
    for (auto& body : bodies)
      body();
    settle();
  }
  void set_install(Install::State state) {
    with([&](MailApp& a, MailApp::Cx&) { a.update.install.state = std::move(state); });
  }
  Staged unpacked() const {
    return Staged{"1.2", Staged::Unpacked{dir.file("work/extracted/Corvenzo.app"),
                                          "/Applications/Corvenzo.app", dir.file("work")}};
  }

  std::vector<std::function<void()>> threads;
  std::vector<std::pair<Staged, bool>> launches;
  base::Result<void> launch_answer = {};
  std::chrono::milliseconds slept{0};
  std::vector<std::pair<std::chrono::milliseconds, std::string>> labels;
  std::optional<std::string> executable;
  std::vector<std::string> opened;
};

TEST_F(UpdateInstall, TheButtonLabel) {
  launch();
  EXPECT_EQ(label(), "Installa");
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  set_install(Install::Downloading{progress, 1000});
  EXPECT_EQ(label(), "Scaricamento… 0%");
  *progress = 999;
  EXPECT_EQ(label(), "Scaricamento… 99%");
  *progress = 1000;
  EXPECT_EQ(label(), "Verifica…");
  set_install(Install::Ready{unpacked()});
  EXPECT_EQ(label(), "Riavvia ora");
}

// A program that stands in a bundle stages the package on its own thread; this build carries no key, so
// the staging ends at the signature, before any request.
TEST_F(UpdateInstall, StagingFromTheButton) {
  std::filesystem::create_directories(dir.file("Apps/Corvenzo.app/Contents/MacOS"));
  executable = dir.file("Apps/Corvenzo.app/Contents/MacOS/corvenzo");
  launch();
  const updater::Payload package{"https://updates.example.com/c.zip", 1000, std::string(64, 'a'), "c2ln"};
  with([&](MailApp& a, MailApp::Cx&) {
    a.update.release = Release{"1.2", "", std::nullopt, package};
    a.update.message = "earlier";
  });
  install();
  EXPECT_EQ(label(), "Scaricamento… 0%");
  EXPECT_EQ(m().update.message, std::nullopt);
  ASSERT_EQ(threads.size(), 1u);
  // A second press while it runs does nothing.
  install();
  EXPECT_EQ(threads.size(), 1u);
  // The waiting task redraws while the staging runs.
  dispatcher->advance(updater::kStagingRedraw * 3);
  finish_threads();
  EXPECT_TRUE(std::holds_alternative<Install::Idle>(m().update.install.state));
  EXPECT_EQ(m().update.message, "Aggiornamento non riuscito: firma del pacchetto non valida");
  EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateInstall, TheDemoRun) {
  launch(/*demo=*/true);
  with([](MailApp& a, MailApp::Cx&) { a.update.message = "kept"; });
  install();
  EXPECT_EQ(label(), "Scaricamento… 0%");
  finish_threads();
  // The label as read at the end of each pause, before the step's counter is stored: the 100th step makes
  // it "Verifica…" at 1.8 s, and the update is ready 0.5 s later.
  ASSERT_EQ(labels.size(), 101u);
  EXPECT_EQ(labels[0], (std::pair{18ms, std::string("Scaricamento… 0%")}));
  EXPECT_EQ(labels[55].second, "Scaricamento… 55%");
  EXPECT_EQ(labels[99].second, "Scaricamento… 99%");
  EXPECT_EQ(labels[100], (std::pair{2300ms, std::string("Verifica…")}));
  EXPECT_EQ(slept, 2300ms);
  EXPECT_EQ(label(), "Riavvia ora");
  EXPECT_EQ(toast_text(), "Corvenzo 1.1 è pronto: riavvia per completare l'aggiornamento.");
  EXPECT_EQ(m().update.message, "kept");
  install();
  EXPECT_EQ(toast_text(), "Nella demo l'aggiornamento non viene installato.");
  EXPECT_EQ(label(), "Riavvia ora");
  EXPECT_TRUE(launches.empty());
  // Quitting the demo installs nothing either.
  gui::quit(cx);
  settle();
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(label(), "Riavvia ora");
}

TEST_F(UpdateInstall, RestartLaunchesTheScript) {
  launch();
  // A failed launch keeps the update ready and says why.
  launch_answer = base::fail(std::string("No space left on device"));
  set_install(Install::Ready{unpacked()});
  install();
  EXPECT_EQ(label(), "Riavvia ora");
  EXPECT_EQ(toast_text(), "Aggiornamento non riuscito: No space left on device");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].second);

  // A launch that works quits the application; the quit hook then finds nothing to launch again.
  launch_answer = {};
  install();
  settle();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1], (std::pair{unpacked(), true}));
  EXPECT_TRUE(std::holds_alternative<Install::Idle>(m().update.install.state));
}

TEST_F(UpdateInstall, ARealLaunchFailureKeepsTheUpdate) {
  launch();
  with([](MailApp& a, MailApp::Cx&) { a.update_launch = nullptr; });
  set_install(Install::Ready{Staged{"1.2", Staged::Unpacked{"a", "b", dir.file("missing")}}});
  install();
  EXPECT_EQ(label(), "Riavvia ora");
  EXPECT_TRUE(toast_text().starts_with("Aggiornamento non riuscito: No such file or directory (" +
                                       dir.file("missing/install-")))
      << toast_text();
}

TEST_F(UpdateInstall, QuittingInstallsWithoutRelaunch) {
  launch();
  set_install(Install::Ready{unpacked()});
  gui::quit(cx);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], (std::pair{unpacked(), false}));
  EXPECT_TRUE(std::holds_alternative<Install::Idle>(m().update.install.state));
  gui::quit(cx);
  EXPECT_EQ(launches.size(), 1u);
}

TEST_F(UpdateInstall, WithoutPackageOrBundleThePageOpens) {
  launch();
  const updater::Payload package{"https://updates.example.com/c.zip", 1000, std::string(64, 'a'), "c2ln"};
  const struct {
    const char* name;
    Release release;
    std::string page;
  } cases[] = {
      {"no package, a page", Release{"1.2", "", "https://corvenzo.example/1.2", std::nullopt},
       "https://corvenzo.example/1.2"},
      {"no package, no page", Release{"1.2", "", std::nullopt, std::nullopt},
       std::string(updater::site_url())},
      // This test program stands in no ".app" folder.
      {"a package, no bundle", Release{"1.2", "", std::nullopt, package}, std::string(updater::site_url())},
  };
  for (const auto& c : cases) {
    opened.clear();
    with([&](MailApp& a, MailApp::Cx&) { a.update.release = c.release; });
    install();
    EXPECT_EQ(opened, std::vector<std::string>{c.page}) << c.name;
    EXPECT_TRUE(std::holds_alternative<Install::Idle>(m().update.install.state)) << c.name;
    EXPECT_TRUE(threads.empty()) << c.name;
  }
  // A copy on a disk image while "/Applications" cannot be written: the reason alone, and the page.
  opened.clear();
  with([&](MailApp& a, MailApp::Cx&) {
    a.update.release = Release{"1.2", "", std::nullopt, package};
    a.update_executable = "/Volumes/Corvenzo/Corvenzo.app/Contents/MacOS/corvenzo";
  });
  ASSERT_FALSE(std::filesystem::exists("/Applications"));
  install();
  EXPECT_EQ(m().update.message, "sposta Corvenzo nella cartella Applicazioni per aggiornarlo");
  EXPECT_EQ(opened, std::vector<std::string>{std::string(updater::site_url())});
  EXPECT_TRUE(std::holds_alternative<Install::Idle>(m().update.install.state));

  // No release: nothing at all.
  opened.clear();
  with([](MailApp& a, MailApp::Cx&) { a.update.release.reset(); });
  install();
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
