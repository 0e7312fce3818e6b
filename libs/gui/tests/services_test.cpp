// The system services: prompts answered after the dispatch that asked, and the freedesktop services over a
// private D-Bus session with stand-ins for the notification server, the file manager and the launcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/entity.hpp"
#include "gui/services.hpp"
#include "gui/testing.hpp"
#include "test_peers/desktop_services.hpp"
#include "test_peers/session_bus.hpp"
#include "test_support/temp_dir.hpp"

namespace gui {
namespace {

using testing::RecordingServices;

// The outer failure is tested before anything is dereferenced, since a failed answer holds no
// optional to look into. An empty optional reads "none", while a list with no entries would read
// "paths:", so the two stay apart in the expectations.
std::string describe(const PathsAnswer& a) {
  if (!a) return "error: " + a.error().message();
  if (!*a) return "none";
  std::string s = "paths:";
  // One star takes the optional out of the answer, the second the list out of the optional. A
  // space goes before each path: {"/a", "/b"} gives "paths: /a /b".
  for (const auto& p : **a)
    s += " " + p;
  return s;
}

std::string describe(const NewPathAnswer& a) {
  if (!a) return "error: " + a.error().message();
  return *a ? "path: " + **a : "none";
}

TEST(SystemServices, PromptAnswersArriveOnTheMainThreadOnceAndAfterTheDispatchThatAsked) {
  struct Case {
    PathsAnswer answer;
    std::string heard;
  };
  const std::vector<Case> cases = {
      {std::optional<std::vector<std::string>>{{"/home/a/one.pdf", "/home/a/two words.txt"}},
       "paths: /home/a/one.pdf /home/a/two words.txt"},
      {std::optional<std::vector<std::string>>{}, "none"},
      {base::fail("the panel could not open"), "error: the panel could not open"},
  };
  // Every case gets its own app, clock and fake, so path_prompts[0] is this case's prompt and
  // heard starts empty.
  for (const auto& c : cases) {
    App app;
    auto clock = testing::install_virtual_dispatcher(app);
    auto fake = std::make_shared<RecordingServices>();
    app.set_system_services(fake);
    std::vector<std::string> heard;
    {
      // The guard holds the app inside a dispatch until this block closes. The braces carry the
      // test: the same drain of the queue delivers nothing inside them and the answer after them.
      App::DispatchGuard dispatch(app);
      app.prompt_for_paths({.files = true, .directories = false, .multiple = true, .prompt = "Attach"},
                           [&](App&, PathsAnswer a) { heard.push_back(describe(a)); });
      ASSERT_EQ(fake->path_prompts.size(), 1u);
      EXPECT_TRUE(fake->path_prompts[0].options.multiple);
      EXPECT_EQ(fake->path_prompts[0].options.prompt, "Attach");
      // A platform that answers at once, twice: the caller hears nothing inside its own dispatch.
      auto answer = fake->path_prompts[0].answer;
      // Both calls go to the same prompt. The second has to be dropped, because heard must end
      // with exactly one entry.
      answer(c.answer);
      answer(c.answer);
      clock->run_until_parked();
      EXPECT_TRUE(heard.empty());
    }
    clock->run_until_parked();
    // Comparing with a one-element vector checks the wording and the single delivery together.
    EXPECT_EQ(heard, std::vector<std::string>{c.heard});
  }
}

TEST(SystemServices, ASavePromptAnswersWithOnePathOrNoneAndNothingReachesAGoneApp) {
  // The app sits behind a pointer so that it can be destroyed halfway, while the clock, the fake
  // and heard live on to show what a late answer does.
  auto app = std::make_unique<App>();
  auto clock = testing::install_virtual_dispatcher(*app);
  auto fake = std::make_shared<RecordingServices>();
  app->set_system_services(fake);
  std::vector<std::string> heard;
  // The lambda reaches the app through the pointer, so it may only be called before app.reset().
  auto ask = [&] {
    app->prompt_for_new_path("/home/a/Downloads", "invoice.pdf",
                             [&](App&, NewPathAnswer a) { heard.push_back(describe(a)); });
  };
  ask();
  ask();
  ASSERT_EQ(fake->new_path_prompts.size(), 2u);
  EXPECT_EQ(fake->new_path_prompts_asked[0],
            (std::pair<std::string, std::string>{"/home/a/Downloads", "invoice.pdf"}));
  // The result tells whether a prompt was there to take the answer: two prompts accept two answers
  // and the third call gets false. The answers are heard in the order given, the path first and
  // then "none".
  EXPECT_TRUE(fake->answer_new_path(std::optional<std::string>{"/home/a/Downloads/invoice (1).pdf"}));
  EXPECT_TRUE(fake->answer_new_path(std::optional<std::string>{}));
  EXPECT_FALSE(fake->answer_new_path(std::optional<std::string>{})) << "no prompt is open";
  clock->run_until_parked();
  EXPECT_EQ(heard, (std::vector<std::string>{"path: /home/a/Downloads/invoice (1).pdf", "none"}));

  ask();
  // The callable is copied out before the app goes, so it can still be called afterwards. A
  // delivery would make heard three entries long; it must stay at the two from above.
  auto late = fake->new_path_prompts[0].answer;
  app.reset();
  late(std::optional<std::string>{"/tmp/x"});
  clock->run_until_parked();
  EXPECT_EQ(heard.size(), 2u);
}

TEST(SystemServices, TheRecordingFakeKeepsWhatTheApplicationAskedFor) {
  App app;
  auto clock = testing::install_virtual_dispatcher(app);
  auto fake = std::make_shared<RecordingServices>();
  app.set_system_services(fake);
  app.show_notification({"new-mail-1-0", "Anna", "Hello", {}});
  app.set_launcher_count(3);
  app.beep();
  app.reveal_path("/home/a/data");
  std::vector<bool> present;
  // Set before the question is asked, so that the answer is false. The callback's result is read
  // only after the queue has run, as it need not come within the call.
  fake->notification_server = false;
  app.has_notification_server([&](App&, bool p) { present.push_back(p); });
  clock->run_until_parked();
  EXPECT_EQ(fake->notifications, (std::vector<SystemNotification>{{"new-mail-1-0", "Anna", "Hello", {}}}));
  EXPECT_EQ(fake->launcher_counts, std::vector<uint64_t>{3});
  EXPECT_EQ(fake->beeps, 1);
  EXPECT_EQ(fake->revealed, std::vector<std::string>{"/home/a/data"});
  EXPECT_EQ(present, std::vector<bool>{false});
}

// --- The freedesktop services on a private bus ---

const ApplicationIdentity kIdentity{"Corvenzo", "corvenzo-icon", "corvenzo"};

// Each test calls start() itself, because the tests differ in which names the bus can start.
// Without a bus daemon SetUp skips the test before its body runs.
class DBusServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_peers::SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  }
  // May be called again within a test: the new bus replaces and destroys the former one, and the
  // services are made anew for its address. opened_ is not cleared, so its counts run on through
  // the whole test.
  void start(const std::vector<std::string>& activatable = {}) {
    bus_ = test_peers::SessionBus::start(activatable);
    app_.set_system_services(make_platform_services(kIdentity, bus_->address()));
    app_.set_url_opener([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
  }
  // Whether a notification server is there, as the application hears it.
  std::optional<bool> presence() {
    // Empty means not answered yet, which a plain bool could not tell from false. If the wait ends
    // without an answer, the expectation fails and the caller gets nullopt, equal to neither true
    // nor false.
    std::optional<bool> heard;
    app_.has_notification_server([&](App&, bool p) { heard = p; });
    EXPECT_TRUE(test_peers::run_events_until([&] { return heard.has_value(); }));
    return heard;
  }
  App app_;
  std::unique_ptr<test_peers::SessionBus> bus_;
  std::vector<std::string> opened_;
};

TEST_F(DBusServicesTest, NotifyCarriesTheApplicationTheHintsAndABodyEscapedOnlyForAMarkupServer) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
  };
  // The text sent is the same in both cases; only "body-markup" differs. With it, "&" becomes
  // "&amp;" and "<" becomes "&lt;"; the line feed passes unchanged either way.
  const std::vector<Case> cases = {
      {{"body", "actions"}, "Tom & Jerry <tom@example.com>\nsecond line"},
      {{"body", "body-markup", "actions"}, "Tom &amp; Jerry &lt;tom@example.com&gt;\nsecond line"},
  };
  for (const auto& c : cases) {
    // A new bus and new services for each case, so nothing learnt about the first server's
    // capabilities can serve for the second.
    start();
    test_peers::FakeNotificationServer server(bus_->connect("notifications"), c.capabilities);
    app_.show_notification(
        {"new-mail-1-0", "Anna · Work", "Tom & Jerry <tom@example.com>\nsecond line", {{"open", "Open"}}});
    ASSERT_TRUE(test_peers::run_events_until([&] { return server.notified.size() == 1; }));
    const auto& n = server.notified[0];
    EXPECT_EQ(n.app_name, "Corvenzo");
    // Zero asks for a new notification instead of replacing a shown one, and the timeout of -1
    // below leaves the duration to the server.
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.app_icon, "corvenzo-icon");
    EXPECT_EQ(n.summary, "Anna · Work");
    EXPECT_EQ(n.body, c.body);
    // Each action travels as two neighbouring strings, its key and then its label.
    EXPECT_EQ(n.actions, (std::vector<std::string>{"open", "Open"}));
    // The whole map is compared, so an added hint fails here too. The desktop entry is the third
    // string of kIdentity.
    EXPECT_EQ(n.hints, (std::map<std::string, std::string>{{"desktop-entry", "corvenzo"},
                                                           {"suppress-sound", "true"}}));
    EXPECT_EQ(n.expire_timeout, -1);
    EXPECT_EQ(server.capability_requests, 1);
  }
}

TEST_F(DBusServicesTest, AServerIsPresentWhenItOwnsTheNameOrTheBusCanStartIt) {
  start();
  EXPECT_EQ(presence(), false) << "nothing on the bus";
  {
    test_peers::FakeNotificationServer server(bus_->connect("notifications"), {"body"});
    EXPECT_EQ(presence(), true) << "a server owns the name";
  }
  // The fake server left with the block above and none runs on this bus, so the true answer can
  // come only from the name being startable.
  start({"org.freedesktop.Notifications"});
  EXPECT_EQ(presence(), true) << "a .service file names it";
  app_.set_system_services(make_platform_services(kIdentity, "unix:path=/nonexistent/bus"));
  EXPECT_EQ(presence(), false) << "no bus at all";
}

TEST_F(DBusServicesTest, WithoutANotificationServerNothingBreaks) {
  // On a bare bus, and on one that can only try (and fail) to start a server.
  for (const std::vector<std::string>& activatable :
       std::vector<std::vector<std::string>>{{}, {"org.freedesktop.Notifications"}}) {
    start(activatable);
    // Sent in a row without waiting, so several calls are under way before the bus has refused or
    // tried to start anything.
    for (int i = 0; i < 3; ++i)
      app_.show_notification({"new-mail-1-" + std::to_string(i), "Anna", "Hello", {}});
    app_.set_launcher_count(2);
    // The bus still answers this application afterwards, in order, and a server that comes later is heard.
    EXPECT_TRUE(presence().has_value());
    test_peers::FakeNotificationServer server(bus_->connect("late-notifications"), {"body"});
    app_.show_notification({"new-mail-1-9", "Anna", "Later", {}});
    // The last body is looked at, not the count, because earlier calls may reach this server
    // first.
    ASSERT_TRUE(test_peers::run_events_until(
        [&] { return !server.notified.empty() && server.notified.back().body == "Later"; }));
    // Calls queued while the bus tried to start a server may reach the one that came; on a bare bus they
    // were refused before it did.
    if (activatable.empty()) {
      EXPECT_EQ(server.notified.size(), 1u);
    }
  }
  // With no bus to connect to there is nothing to observe: the calls only have to return.
  app_.set_system_services(make_platform_services(kIdentity, "unix:path=/nonexistent/bus"));
  app_.show_notification({"new-mail-1-10", "Anna", "Hello", {}});
  app_.set_launcher_count(1);
}

TEST_F(DBusServicesTest, RevealGivesTheFileManagerTheFileUriElseTheOpenerTheFolder) {
  test_support::TempDir dir("corvenzo-reveal");
  const std::string folder = dir.path() + "/two words é";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/Ünïcode file.txt";
  test_peers::write_file(file, "x");
  // Spaces and each UTF-8 byte of the accented letters are percent-encoded, so "é" becomes %C3%A9,
  // while slashes stay. The temporary directory's path is put in as it is, so it must hold no
  // character that needs encoding.
  const std::string folder_uri = "file://" + dir.path() + "/two%20words%20%C3%A9";
  const std::string file_uri = folder_uri + "/%C3%9Cn%C3%AFcode%20file.txt";

  start();
  {
    test_peers::FakeFileManager manager(bus_->connect("file-manager"));
    app_.reveal_path(file);
    app_.reveal_path(folder);
    ASSERT_TRUE(test_peers::run_events_until([&] { return manager.shown.size() == 2; }));
    EXPECT_EQ(manager.shown[0], std::vector<std::string>{file_uri});
    EXPECT_EQ(manager.shown[1], std::vector<std::string>{folder_uri});
    EXPECT_TRUE(opened_.empty());
  }
  // A file opens its folder; a folder opens itself.
  app_.reveal_path(file);
  // The file manager has left the bus with its block, so both calls fall back to the opener. They
  // give the same URI, the file through its parent and the folder as itself.
  app_.reveal_path(folder);
  ASSERT_TRUE(test_peers::run_events_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_, (std::vector<std::string>{folder_uri, folder_uri}));

  // Only the services are replaced; the opener set in start() stays with the app and takes the
  // third URI.
  app_.set_system_services(make_platform_services(kIdentity, "unix:path=/nonexistent/bus"));
  app_.reveal_path(file);
  ASSERT_TRUE(test_peers::run_events_until([&] { return opened_.size() == 3; }));
  EXPECT_EQ(opened_.back(), folder_uri);
}

TEST_F(DBusServicesTest, TheLauncherCountIsSignalledForTheDesktopEntryAndHiddenAtZero) {
  start();
  // The listener has to be connected before the counts are set, since a bus does not keep signals
  // for those who join later.
  test_peers::LauncherListener listener(bus_->connect("launcher"));
  app_.set_launcher_count(0);
  app_.set_launcher_count(1000);
  // Two calls must give two signals in the order made; the checks by index below rest on that.
  ASSERT_TRUE(test_peers::run_events_until([&] { return listener.updates.size() == 2; }));
  for (const auto& u : listener.updates) {
    EXPECT_EQ(u.app_uri, "application://corvenzo.desktop");
    EXPECT_TRUE(u.has_count && u.has_count_visible) << "count as int64, count-visible as boolean";
  }
  // Zero is still sent as a count, and the visible flag alone hides it.
  EXPECT_EQ(listener.updates[0].count, 0);
  EXPECT_FALSE(listener.updates[0].count_visible);
  EXPECT_EQ(listener.updates[1].count, 1000);
  EXPECT_TRUE(listener.updates[1].count_visible);
}

}  // namespace
}  // namespace gui
