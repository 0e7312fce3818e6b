// The updates page over the update state: which status block wins, what is disabled without a feed, a
// manual check against our HTTPS peer (its thread run by hand), and the page's main states as images.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <cstdlib>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/updater/install.hpp"
#include "corvenzo/views/settings/product.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "corvenzo/views/settings/update_status.hpp"
#include "gui/animation.hpp"
#include "settings_fixture.hpp"
#include "test_peers/https_server.hpp"
#include "test_peers/test_ca.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using services::Release;
using views::settings::UpdateStatus;

// Checks the updates page from the choice of its status block, through its controls with and
// without a feed, to golden images of its main states. The feed address comes from an environment
// variable, which the tests set before opening the page. A check's thread body is queued instead
// of run, so a click leaves the state at checking until finish_threads() runs the body here and
// lets its result arrive. The fetch in the manual check is a real HTTPS request to a local server,
// whose reply is whatever `feed_body` holds at that moment.
services::UpdateState update_state(std::optional<Release> release, std::optional<std::string> message,
                                   std::optional<base::UtcInstant> last_check, bool checking = false) {
  services::UpdateState s;
  s.release = std::move(release);
  s.message = std::move(message);
  s.last_check = last_check;
  s.checking = checking;
  return s;
}

// The order these cases fix is: checking, release, error, missing feed, an earlier check, nothing.
// So a past check without a feed gives no_feed and not up_to_date, while an error is shown even
// when there is no feed.
TEST(UpdateStatusBlock, ByPrecedence) {
  const Release offer{"1.2.0", "Note", std::nullopt, std::nullopt};
  const auto at = base::UtcInstant::from_unix(1'790'000'000);
  const struct {
    const char* name;
    services::UpdateState state;
    bool feed;
    UpdateStatus status;
  } cases[] = {
      {"a release beats an error", update_state(offer, "HTTP 500", at), true, UpdateStatus::release},
      {"an error", update_state(std::nullopt, "HTTP 500", at), true, UpdateStatus::error},
      {"an error without a feed", update_state(std::nullopt, "x", std::nullopt), false, UpdateStatus::error},
      {"no feed", update_state(std::nullopt, std::nullopt, std::nullopt), false, UpdateStatus::no_feed},
      {"no feed, checked before", update_state(std::nullopt, std::nullopt, at), false, UpdateStatus::no_feed},
      {"up to date", update_state(std::nullopt, std::nullopt, at), true, UpdateStatus::up_to_date},
      {"before any check", update_state(std::nullopt, std::nullopt, std::nullopt), true, UpdateStatus::none},
      {"checking hides all", update_state(offer, "x", at, true), true, UpdateStatus::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(views::settings::update_status(c.state, c.feed), c.status) << c.name;
}

class UpdatesPage : public SettingsTest {
 protected:
  // A value inherited from the shell that runs the tests would enable the controls that the first
  // page test expects to be disabled.
  UpdatesPage() { unsetenv("CORVENZO_UPDATE_FEED"); }
  // Runs even when an ASSERT ends a test early, so the variable, still mode and the fonts do not
  // leak into the next test of the process.
  ~UpdatesPage() override {
    unsetenv("CORVENZO_UPDATE_FEED");
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }
  void open_page(gui::Size size = {900, 720}, float scale = 1) {
    open([](MailApp& m, gui::Window& w,
            MailApp::Cx& c) { return views::settings::render(m, SettingsSection::Updates, w, c); },
         size, scale);
    // The check's thread is run by the test; the fetch is the real one, trusting the run's CA.
    with([this](MailApp& a, MailApp::Cx&) {
      // Installed after open(), since the app does not exist before it, and ahead of any click
      // that starts a check.
      a.update_fetch = [](const std::string& feed, bool beta) {
        return services::fetch_release(feed, beta,
                                       updater::RequestOptions{{test_peers::TestCa::shared().cert_file()}});
      };
      // Reports success as a started thread would, but only stores the body; the thread's name is
      // not needed.
      a.update_thread = [this](std::string, std::function<void()> body) -> base::Result<void> {
        threads.push_back(std::move(body));
        return {};
      };
    });
    draw();
  }
  void finish_threads() {
    // The bodies are moved out before they run, so one that starts another thread does not change
    // the list being walked; the new body waits for the next call.
    auto bodies = std::move(threads);
    threads.clear();
    for (auto& body : bodies)
      body();
    // What the bodies hand back to the app is processed here, so tests can check the state and the
    // page right after finish_threads().
    settle_and_draw();
  }
  // Unlike bounds(), this does not fail the test when the element is missing, so it can be used to
  // assert absence.
  bool drawn(const std::string& id) { return window->bounds_of(gui::ElementId(id)).has_value(); }
  void load_fonts() {
    gui::set_still_mode(true);
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
  }

  std::vector<std::function<void()>> threads;
  std::string feed_body = R"({"version":"1.2.0","notes":"Selezione multipla e nuove lingue."})";
  // Declared after `feed_body` on purpose: members are destroyed in reverse order, so the server
  // is gone before the string its handler reads.
  test_peers::HttpsServer server{
      [this](const test_peers::HttpRequest&) { return test_peers::HttpReply{.body = feed_body}; }};
};

TEST_F(UpdatesPage, WithoutAFeedItsControlsAreDisabled) {
  open_page();
  EXPECT_FALSE(drawn("update-install"));
  // click() fails the test if its target has no bounds, so these controls must still be drawn
  // although they do nothing.
  click("update-check");
  click("update-auto");
  settle_and_draw();
  EXPECT_FALSE(m().update.checking);
  EXPECT_EQ(m().update.message, std::nullopt) << "the disabled button started a check";
  EXPECT_TRUE(m().prefs.updatesAutomatic) << "the disabled switch was toggled";
  click("update-channel");
  settle_and_draw();
  // The menu's entries are drawn only while it is open, so a missing entry means that it stayed
  // closed.
  EXPECT_FALSE(drawn("update-channel-1")) << "the disabled menu opened";
}

TEST_F(UpdatesPage, AManualCheckFindsANewerVersionThenNone) {
  setenv("CORVENZO_UPDATE_FEED", server.url("/updates/latest.json").c_str(), 1);
  open_page();
  click("update-check");
  settle_and_draw();
  // Still true because the body is waiting in `threads`; no request has been sent yet.
  EXPECT_TRUE(m().update.checking);
  ASSERT_EQ(threads.size(), 1u);
  finish_threads();
  ASSERT_TRUE(m().update.release);
  EXPECT_EQ(m().update.release->version, "1.2.0");
  EXPECT_TRUE(drawn("update-install"));

  // The same version as this one: no release, and the up-to-date line.
  feed_body = R"({"version":"1.0.1"})";
  click("update-check");
  finish_threads();
  // The release found by the first check must be cleared, not kept beside the newer answer.
  EXPECT_EQ(m().update.release, std::nullopt);
  EXPECT_EQ(toast_text(), "Hai l'ultima versione.");
  EXPECT_FALSE(drawn("update-install"));
  // One request for each click, which also shows that opening the page fetched nothing from this
  // server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpdatesPage, TheInstallButtonWaitsWhileDownloading) {
  setenv("CORVENZO_UPDATE_FEED", server.url("/updates/latest.json").c_str(), 1);
  open_page();
  // 999 of 1000 bytes is 99.9%, and the label expected below is 99%: the share is cut, not
  // rounded, so 100% does not appear early.
  auto progress = std::make_shared<std::atomic<uint64_t>>(999);
  with([&](MailApp& a, MailApp::Cx&) {
    a.update.release = Release{"1.2.0", "", std::nullopt, std::nullopt};
    a.update.install.state = updater::Install::Downloading{progress, 1000};
  });
  settle_and_draw();
  EXPECT_EQ(updater::action_label(m(), cx), "Scaricamento… 99%");
  *progress = 5;
  // With a total of 0 there is no share to compute from the 5 bytes, and the label switches to the
  // verifying text.
  with([](MailApp& a, MailApp::Cx&) {
    std::get<updater::Install::Downloading>(a.update.install.state).total = 0;
  });
  EXPECT_EQ(updater::action_label(m(), cx), "Verifica…");
  // Disabled: a click reaches nothing (idle, it would open the release's page).
  std::vector<std::string> opened;
  cx.set_url_opener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  click("update-install");
  settle_and_draw();
  EXPECT_TRUE(opened.empty());
  // The same click is repeated in the idle state, which shows that the empty list above came from
  // the button being disabled and not from a missed target.
  with([](MailApp& a, MailApp::Cx&) { a.update.install.state = updater::Install::Idle{}; });
  settle_and_draw();
  click("update-install");
  settle_and_draw();
  // The release was built without its optional values, so the button falls back to the site's
  // address.
  EXPECT_EQ(opened, std::vector<std::string>{std::string(updater::site_url())});
}

// One combination of appearance and scale; its name becomes the last part of the golden image's
// name.
struct Look {
  const char* name;
  bool dark;
  float scale;
};

// The page's main states, each in one appearance and scale, and the release in all four.
TEST_F(UpdatesPage, Images) {
  load_fonts();
  // The numbers in each state's `looks` are positions in this array: {0, 3} means light-1x and
  // dark-2x. In all, the states ask for nine images.
  const Look looks[] = {
      {"light-1x", false, 1}, {"dark-1x", true, 1}, {"light-2x", false, 2}, {"dark-2x", true, 2}};
  // Three hours before the tests' fixed time, not the real clock, so a text that depends on the
  // last check stays the same between runs.
  const auto at = base::UtcInstant::from_unix(kNow - 3 * 3600);
  const struct {
    const char* name;
    bool feed;
    services::UpdateState state;
    mail_platform::UpdateChannel channel;
    std::vector<int> looks;
  } states[] = {
      {"release",
       true,
       update_state(
           Release{"1.2.0", "Selezione multipla, firme con logo e nuove lingue.", std::nullopt, std::nullopt},
           std::nullopt, at),
       mail_platform::UpdateChannel::stable,
       {0, 1, 2, 3}},
      {"no-feed",
       false,
       update_state(std::nullopt, std::nullopt, std::nullopt),
       mail_platform::UpdateChannel::stable,
       {0, 3}},
      {"error",
       true,
       update_state(std::nullopt, "Controllo aggiornamenti non riuscito: HTTP 500", at),
       mail_platform::UpdateChannel::beta,
       {1}},
      {"checking",
       true,
       update_state(std::nullopt, std::nullopt, std::nullopt, true),
       mail_platform::UpdateChannel::stable,
       {2}},
      {"up-to-date",
       true,
       update_state(std::nullopt, std::nullopt, at),
       mail_platform::UpdateChannel::beta,
       {0}},
  };
  for (const auto& s : states) {
    for (int i : s.looks) {
      const Look& look = looks[i];
      // Names the state and look in a failure message, since every combination runs through the
      // same lines.
      SCOPED_TRACE(std::string(s.name) + "-" + look.name);
      if (s.feed)
        setenv("CORVENZO_UPDATE_FEED", "https://updates.corvenzo.example/updates/latest.json", 1);
      else
        unsetenv("CORVENZO_UPDATE_FEED");
      // Appearance and channel travel through the preferences file, so they are set before
      // open_page() saves it and starts a new app.
      prefs.appearance = look.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
      prefs.updatesChannel = s.channel;
      app = {};
      window.reset();
      open_page({900, 720}, look.scale);
      // The state is put in after the start and replaces whatever the new app holds; notify() then
      // tells the view that it changed.
      with([&](MailApp& a, MailApp::Cx& c) {
        a.update = s.state;
        c.notify();
      });
      settle_and_draw();
      // The switch's knob slides into place on its first frame.
      dispatcher->advance(1s);
      window->run_until_drawn();
      // The name joins state and look, for example settings-updates-no-feed-dark-2x.
      expect_golden(draw().convertToFormat(QImage::Format_RGB32),
                    std::string("settings-updates-") + s.name + "-" + look.name);
    }
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
