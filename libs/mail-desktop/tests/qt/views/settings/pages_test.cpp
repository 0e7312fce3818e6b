// The General, Appearance, Notifications, Reading and Composing pages on a real archive and preferences
// file: launch at login under a temporary home, the synchronisation row, the language switch, the theme
// cards read back from their pixels, the permission card against a fake notification server on a private
// session bus, and the reading and composing menus as tables.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corvenzo/app/update_prefs.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/launch_at_login.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/services/system_settings.hpp"
#include "corvenzo/views/settings/general.hpp"
#include "corvenzo/views/settings/mail.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "gui/appearance.hpp"
#include "gui/services.hpp"
#include "settings_fixture.hpp"
#include "test_peers/desktop_services.hpp"
#include "test_peers/session_bus.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace settings = views::settings;
namespace general = views::settings::general;
namespace mailpages = views::settings::mail;
namespace mp = mail_platform;
namespace fs = std::filesystem;

// Sets an environment variable for the life of the scope, then puts the old value back.
class EnvScope {
 public:
  // Keeps the pointer to the name without copying it, so the name must outlive the scope; string
  // literals do. The old value is copied, since the pointer from getenv may go stale once setenv
  // runs.
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    // A variable that was not set before is removed again, which is different from leaving it set
    // to an empty string.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Counts the files moved into place under one name in a folder: each atomic save of the preferences is one.
class SaveCounter {
 public:
  // Watches the folder and not the file, because a rename puts a new file under the name and a
  // watch on the old one would miss the next save. Saves made before construction are not counted.
  SaveCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
    // Non-blocking, so that count() returns when no event is waiting instead of hanging the test.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~SaveCounter() { ::close(fd_); }
  // Drains the waiting events and returns the total since construction, not since the last call.
  // After three saves, with a call after each, the results are 1, 2 and 3.
  int count() {
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // A negative result is the normal end here: the queue is empty and the descriptor does not
      // block.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is present only when len is above zero, and it is padded with zero bytes, so it
        // is compared as a C string.
        if (e->len > 0 && name_ == e->name) ++seen_;
        // Records vary in length: the fixed part is followed by len bytes of name. With a fixed
        // part of 16 bytes and a len of 16, the next record starts 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return seen_;
  }

 private:
  int fd_ = -1;
  std::string name_;
  int seen_ = 0;
};

class PagesTest : public SettingsTest {
 protected:
  // The zone is process-wide, so the constructor sets it before any page is drawn and the
  // destructor puts UTC back.
  PagesTest() { base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome"))); }
  ~PagesTest() override { base::set_local_zone(base::LocalZone::utc()); }

  // Opens the window on one section. The callback reads section_ through this at every frame, so
  // the page stays on that section whatever the app's own selection becomes.
  void open_section(SettingsSection section, gui::Size size = {900, 1700}) {
    section_ = section;
    open([this](MailApp& m, gui::Window& w, MailApp::Cx& c) { return settings::render(m, section_, w, c); },
         size);
    draw();
  }
  // Tells whether an element with this id has bounds in the window, so a draw must come after a
  // change before the answer means anything.
  bool shown(const std::string& id) { return window->bounds_of(gui::ElementId(id)).has_value(); }
  // Reads the preferences back from disk, so a comparison with it proves that a change was saved
  // and not just held in memory.
  mp::Preferences stored() { return test_support::must(mp::Preferences::load(prefs_path())); }
  // Opens a menu row's panel and picks its choice at `index`.
  void choose(const std::string& row, size_t index) {
    // Ids are derived from the row: for "pref-language" and index 2, the trigger is
    // "pref-language-trigger" and the choice "pref-language-2". The index counts from zero in the
    // order of the options.
    click(row + "-trigger");
    draw();
    // Lets the panel's opening finish and draws it once more, so the choice is clicked at its
    // final place.
    dispatcher->advance(500ms);
    draw();
    click(row + "-" + std::to_string(index));
    settle_and_draw();
  }
  // Asks for a frame explicitly, because changes made outside the app, such as a moved test clock
  // or a new permission value, do not by themselves mark the window for drawing.
  void redraw() {
    window->window().request_frame();
    draw();
  }

  SettingsSection section_ = SettingsSection::General;
};

// ---- General

class LaunchAtLogin : public PagesTest {
 protected:
  // The order of these members matters. The two scopes use the folder's path when they are built,
  // and as members are destroyed in reverse, the variables are restored before the folder is
  // removed.
  test_support::TempDir home{"corvenzo-home"};
  EnvScope home_env{"HOME", home.path()};
  EnvScope config_env{"XDG_CONFIG_HOME", home.path() + "/config"};
  std::string entry() { return test_support::must(services::launch_at_login_path()); }
  // Turns a missing error into an empty string, so the tests can search or compare it without a
  // null check.
  std::string launch_error() {
    return m().settings_view.launch_error ? *m().settings_view.launch_error : std::string();
  }
  void toggle() {
    click("pref-launch-at-login");
    settle_and_draw();
  }
};

TEST_F(LaunchAtLogin, OnWritesTheEntryThenThePreferenceARefusalKeepsBothAndTheFixClearsTheMessage) {
  open_section(SettingsSection::General);
  EXPECT_EQ(entry(), home.path() + "/config/autostart/it.belvanti.launch-at-login.desktop");

  // A full round trip first: on creates the entry and stores the preference, off undoes both. The
  // refusal that follows thus starts from off.
  toggle();
  EXPECT_TRUE(fs::is_regular_file(entry()));
  EXPECT_TRUE(m().prefs.launchAtLogin);
  EXPECT_TRUE(stored().launchAtLogin);
  toggle();
  EXPECT_FALSE(fs::exists(entry())) << "off removes the entry";
  EXPECT_FALSE(stored().launchAtLogin);

  // A file where the autostart folder goes: the system refuses.
  fs::remove_all(home.path() + "/config/autostart");
  { std::ofstream(home.path() + "/config/autostart") << "not a folder"; }
  // The whole text is kept, so that a change to any key would show, not just to the launch
  // setting.
  const std::string before = file_text(prefs_path());
  toggle();
  EXPECT_NE(launch_error().find("Non è stato possibile cambiare l'avvio automatico: "), std::string::npos)
      << launch_error();
  EXPECT_NE(launch_error().find(". Sposta Corvenzo nella cartella Applicazioni e riprova."),
            std::string::npos);
  EXPECT_FALSE(m().prefs.launchAtLogin) << "the switch shows off on the redraw";
  EXPECT_EQ(file_text(prefs_path()), before) << "the preference is untouched";
  // The failure is told by the message on the page and not by a toast as well.
  EXPECT_FALSE(m().toast);
  // The message stays while the user is elsewhere.
  toggle();
  EXPECT_FALSE(launch_error().empty());

  // With the blocking file gone, the folder can be created again, and the same click now succeeds
  // and clears the message.
  fs::remove(home.path() + "/config/autostart");
  toggle();
  EXPECT_EQ(launch_error(), "");
  EXPECT_TRUE(stored().launchAtLogin);
  EXPECT_TRUE(fs::is_regular_file(entry()));
}

TEST_F(LaunchAtLogin, DemoModeChangesOnlyThePreference) {
  // Has to be set before the page opens, since the app takes it over at that point; the check
  // after the opening confirms that it did.
  demo_mode = true;
  open_section(SettingsSection::General);
  with([](MailApp& a, MailApp::Cx&) { ASSERT_TRUE(a.demo); });
  // Even a refusing system is not asked.
  fs::create_directories(home.path() + "/config");
  { std::ofstream(home.path() + "/config/autostart") << "not a folder"; }
  toggle();
  EXPECT_TRUE(m().prefs.launchAtLogin);
  EXPECT_EQ(launch_error(), "");
  // The blocking file is still a regular file, so no autostart folder was put in its place.
  EXPECT_TRUE(fs::is_regular_file(home.path() + "/config/autostart")) << "nothing touched";
}

TEST_F(PagesTest, TheSyncButtonNeedsAnAccountAndIsOffWhileASyncRuns) {
  open_section(SettingsSection::General);
  with([](MailApp& a, MailApp::Cx& c) { EXPECT_EQ(general::last_sync_text(a, c.app), "Mai sincronizzato"); });
  // No account has been added, so the click lands on a disabled button and no request may reach
  // the transport.
  click("settings-sync-now");
  settle_and_draw();
  EXPECT_TRUE(transport->calls.empty()) << "disabled without an account";
  EXPECT_FALSE(m().syncing);
}

TEST_F(PagesTest, DuringASyncTheButtonIsOffAndAfterItTheRowTellsWhen) {
  auto account = add_account("uno");
  // Two hours before the test clock: 7200 / 3600 = 2, hence "2 ore fa" below. The account is saved
  // before the app opens so that the app loads this time.
  account.lastSyncAt = base::UtcInstant::from_unix(kNow - 7200);
  test_support::must(seed->save_account(account));
  open_section(SettingsSection::General);
  with([](MailApp& a, MailApp::Cx& c) {
    EXPECT_EQ(general::last_sync_text(a, c.app), "Ultimo aggiornamento 2 ore fa");
  });
  click("settings-sync-now");
  // Checked without settling first, because settling would let the synchronisation finish and
  // syncing would be false again.
  EXPECT_TRUE(m().syncing);
  // The button's disabled state comes from the render, so a frame is needed before the second
  // click can be refused.
  draw();
  click("settings-sync-now");  // drawn disabled now
  settle_and_draw();
  const auto ops = transport->ops();
  // Exactly one request proves that the second click was ignored and not queued.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), std::string("sync_all")), 1);
  EXPECT_FALSE(m().syncing);
  with([](MailApp& a, MailApp::Cx& c) {
    EXPECT_EQ(general::last_sync_text(a, c.app), "Ultimo aggiornamento adesso");
  });
}

TEST_F(PagesTest, AValueNotOfferedShowsADashAndEnglishKeepsTheLanguageNames) {
  // 10 minutes is not among the six choices. The page must show a dash and leave the stored number
  // alone, not move it to a neighbour.
  prefs.syncMinutes = 10;
  open_section(SettingsSection::General);
  EXPECT_EQ(settings::current_label(m().prefs.syncMinutes, general::sync_minute_options(cx)), "—");
  EXPECT_EQ(settings::current_label(uint32_t{0}, general::sync_minute_options(cx)), "Solo a mano");
  EXPECT_EQ(general::sync_minute_options(cx).size(), 6u);

  // Index 2 is English: the list starts with the system entry and then follows the order of
  // kLanguages.
  choose("pref-language", 2);
  EXPECT_EQ(m().prefs.language, "en");
  EXPECT_EQ(stored().language, "en");
  EXPECT_EQ(i18n::language(cx), "en");
  const auto names = general::language_options(cx);
  ASSERT_EQ(names.size(), general::kLanguages.size());
  // The first entry is a phrase and is translated, whereas the language names after it stay as
  // written in the table.
  EXPECT_EQ(names[0], (std::pair<std::string, std::string>{"system", "Same as System"}));
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_EQ(names[i].first, general::kLanguages[i].code);
    EXPECT_EQ(names[i].second, general::kLanguages[i].name) << "as written in every language";
  }
  EXPECT_EQ(settings::current_label(m().prefs.syncMinutes, general::sync_minute_options(cx)), "—");
  EXPECT_EQ(general::last_sync_text(m(), cx), "Never synced");
  EXPECT_TRUE(shown("pref-language-trigger")) << "the page is drawn again";
}

TEST_F(PagesTest, StartScreenAndMenuBarIconAreStored) {
  open_section(SettingsSection::General);
  choose("pref-start-screen", 2);
  EXPECT_EQ(stored().startScreen, mp::StartScreen::tasks);
  click("pref-menu-bar-icon");
  settle_and_draw();
  // The expected value is the opposite of the default, so the test goes on holding if the default
  // changes.
  EXPECT_EQ(stored().menuBarIcon, !mp::Preferences{}.menuBarIcon);
  // The last of the six choices, by hand only, which is stored as 0 minutes.
  choose("pref-sync-minutes", 5);
  EXPECT_EQ(stored().syncMinutes, 0u);
}

// ---- Appearance

class AppearancePage : public PagesTest {
 protected:
  std::shared_ptr<gui::FixedAppearance> desktop =
      std::make_shared<gui::FixedAppearance>(gui::Appearance::Dark);
  // The page with the theme installed for the desktop's look, as the main window's render does.
  void open_window() {
    open(
        [](MailApp& m, gui::Window& w, MailApp::Cx& c) {
          // Computed from the window at every frame and passed to install_globals before the page
          // is rendered, so the page is drawn with the theme for the current look and not for the
          // one before.
          m.system_dark = w.appearance() == gui::Appearance::Dark;
          install_globals(c.app, m.prefs, m.system_dark);
          return settings::render(m, SettingsSection::Appearance, w, c);
        },
        {1000, 900});
    // The source can be attached only once open() has made the window, so the page is drawn again
    // afterwards for the dark look to pass through the callback.
    window->window().set_appearance_source(desktop);
    redraw();
    redraw();
  }
  // Takes a fresh picture per call and drops the alpha byte, so results compare with plain
  // 0xRRGGBB values. The point is used as image pixels, which holds at a scale of one.
  uint32_t pixel(gui::Point p) {
    const QImage image = draw();
    return image.pixel(static_cast<int>(p.x), static_cast<int>(p.y)) & 0xFFFFFF;
  }
};

TEST_F(AppearancePage, SystemOnADarkDesktopShowsDarkSwatchesAndAHalfLightSystemCard) {
  prefs.appearance = mp::Appearance::system;
  open_window();
  EXPECT_TRUE(m().system_dark);
  // The id carries the Italian name of the card.
  const gui::Bounds card = bounds("theme-Sistema");
  // Half light, half dark: the miniatures' window colours on either side.
  EXPECT_EQ(pixel({card.origin.x + 4, card.origin.y + 60}), 0xF6F3F2u);
  // Four units past the middle, so the sample falls inside the right half and not on the border
  // between the two.
  EXPECT_EQ(pixel({card.origin.x + card.size.width / 2 + 4, card.origin.y + 60}), 0x1C1918u);
  // The light half's button in the light accent: 2 of border, 8 + 26 + 8 of sidebar, 6 of gap, 8 of padding.
  EXPECT_EQ(pixel({card.origin.x + 2 + 56 + 10, card.origin.y + 2 + 8 + 5 + 5 + 4 + 5 + 5}), 0x0D44E8u);

  const std::vector<std::pair<std::string, uint32_t>> swatches = {
      {"accent-Azzurro", 0x4C7BFF},     {"accent-Indaco", 0x818CF8},  {"accent-Viola", 0xA78BFA},
      {"accent-Verde acqua", 0x2DD4BF}, {"accent-Arancio", 0xFB923C}, {"accent-Grafite", 0x6B7079}};
  for (const auto& [id, colour] : swatches) {
    const gui::Bounds ring = bounds(id);
    // Inside the disc, below the selected one's check mark.
    EXPECT_EQ(pixel({ring.origin.x + ring.size.width / 2, ring.origin.y + 19 + 10}), colour) << id;
  }
}

TEST_F(AppearancePage, IdsStayItalianAndAClickOnTheSelectedCardSavesAgainAndChangesNothingVisible) {
  prefs.appearance = mp::Appearance::light;
  prefs.language = "en";
  open_window();
  EXPECT_TRUE(shown("theme-Chiaro"));
  EXPECT_TRUE(shown("accent-Grafite"));
  // Created after the page has opened, so that writes made while starting do not enter the count.
  SaveCounter saves(dir.path(), fs::path(prefs_path()).filename());
  const QImage before = draw();
  click("theme-Chiaro");
  settle_and_draw();
  // A click on the card that is already selected still writes the file once; it is not treated as
  // nothing to do.
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(draw(), before);

  // A real change comes next, to show that the same cards do store a new value.
  click("theme-Scuro");
  settle_and_draw();
  EXPECT_EQ(stored().appearance, mp::Appearance::dark);
  click("accent-Grafite");
  settle_and_draw();
  EXPECT_EQ(stored().accent, mp::Accent::graphite);
  const gui::Bounds ring = bounds("accent-Grafite");
  // The selected swatch keeps its own colour under the ring and the check mark.
  EXPECT_EQ(pixel({ring.origin.x + ring.size.width / 2, ring.origin.y + 19 + 10}), 0x6B7079u);
}

// ---- Notifications

// The platform's services with the permission re-reads counted.
class CountingServices : public gui::SystemServices {
 public:
  // Wraps the real services and shares their ownership. Calls go straight through, so the page
  // talks to the actual bus while the test watches the permission queries.
  explicit CountingServices(std::shared_ptr<gui::SystemServices> inner) : inner_(std::move(inner)) {}
  int presence_queries = 0;
  void prompt_for_paths(const gui::PathPromptOptions& o, std::function<void(gui::PathsAnswer)> a) override {
    inner_->prompt_for_paths(o, std::move(a));
  }
  void prompt_for_new_path(const std::string& f, const std::string& n,
                           std::function<void(gui::NewPathAnswer)> a) override {
    inner_->prompt_for_new_path(f, n, std::move(a));
  }
  void reveal_path(const std::string& p, std::function<void(std::string)> o) override {
    inner_->reveal_path(p, std::move(o));
  }
  void show_notification(const gui::SystemNotification& n) override { inner_->show_notification(n); }
  void has_notification_server(std::function<void(bool)> answer) override {
    // Counted when asked and not when answered, so a query still in flight is already included.
    ++presence_queries;
    inner_->has_notification_server(std::move(answer));
  }
  void set_launcher_count(uint64_t count) override { inner_->set_launcher_count(count); }
  void beep() override { inner_->beep(); }

 private:
  std::shared_ptr<gui::SystemServices> inner_;
};

class NotificationsPage : public PagesTest {
 protected:
  // The permission and the time of its last query start as unknown, and the clock and the launcher
  // are replaced by lambdas that use this fixture. The launcher records the command and reports
  // success without starting a program.
  NotificationsPage() {
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
    services::set_millisecond_clock([this] { return ms; });
    services::set_program_launcher([this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return true;
    });
  }
  ~NotificationsPage() override {
    // The installed lambdas hold a pointer to this fixture, so they must be removed before it goes
    // away.
    services::set_millisecond_clock({});
    services::set_program_launcher({});
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
  }
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies may rely on a bus
    // being there.
    if (!test_peers::SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus = test_peers::SessionBus::start();
    counting = std::make_shared<CountingServices>(
        gui::make_platform_services({"Corvenzo", "corvenzo", "corvenzo"}, bus->address()));
    // Must come before the page opens, because the first draw already asks for the permission.
    cx.set_system_services(counting);
  }
  void open_page() { open_section(SettingsSection::Notifications); }
  // Until the permission read started by a draw has come back, then a draw that shows it.
  void await_permission(uint8_t value) {
    // The answer comes over a real bus connection, so advancing the test clock would not bring it.
    // Real events are run, and the app's own queue is settled in between, until the value arrives
    // or the wait gives up.
    ASSERT_TRUE(test_peers::run_events_until([&] {
      settle();
      return services::PERMISSION.load() == value;
    }));
    redraw();
  }
  // A folder on PATH holding stand-ins for the named programs.
  void install_programs(const std::vector<std::string>& names) {
    // Created here on every call, as the caller may have removed the folder to start the next case
    // empty.
    fs::create_directories(bin.path());
    for (const auto& n : names) {
      const std::string path = bin.path() + "/" + n;
      { std::ofstream(path) << "#!/bin/sh\nexit 0\n"; }
      ::chmod(path.c_str(), 0755);
    }
  }

  // The clock that the services read, in milliseconds. It stands still until a test adds to it.
  int64_t ms = 1'790'000'000'000;
  std::unique_ptr<test_peers::SessionBus> bus;
  std::shared_ptr<CountingServices> counting;
  std::vector<std::vector<std::string>> launched;
  test_support::TempDir bin{"corvenzo-bin"};
};

TEST_F(NotificationsPage, WithAServerThereIsNoCardAndRendersWithinTwoSecondsAskOnce) {
  // The server joins the bus before the page opens, so the first query already finds it.
  test_peers::FakeNotificationServer server(bus->connect("notifications"), {"body"});
  open_page();
  await_permission(1);
  EXPECT_FALSE(shown("notify-permission"));
  EXPECT_EQ(counting->presence_queries, 1);
  for (int i = 0; i < 3; ++i) {
    // Three steps of 500 reach 1500 ms since the first query, which is within the interval; adding
    // 501 afterwards gives 2001 and lets one new query through.
    ms += 500;
    redraw();
  }
  EXPECT_EQ(counting->presence_queries, 1) << "2,000 ms have not passed";
  ms += 501;
  redraw();
  EXPECT_EQ(counting->presence_queries, 2);

  // The test notification, in the interface language.
  with([](MailApp& a, MailApp::Cx& c) { a.update_prefs(change::language("en"), c); });
  settle_and_draw();
  click("notify-test");
  // The notification travels over the bus, so the test waits for the server to receive it.
  ASSERT_TRUE(test_peers::run_events_until([&] {
    settle();
    return server.notified.size() == 1;
  }));
  EXPECT_EQ(server.notified[0].summary, "Corvenzo");
  EXPECT_EQ(server.notified[0].body, i18n::tr(cx, "Così ti avviseremo quando arriva nuova posta."));
  // Guards the line above: if the translation were missing, tr would give back the Italian text
  // and that comparison would still hold.
  EXPECT_NE(server.notified[0].body, "Così ti avviseremo quando arriva nuova posta.");
}

TEST_F(NotificationsPage, WithoutAServerTheDeniedCardOpensTheDesktopsSettings) {
  // PATH holds nothing but this folder, so programs installed on the machine cannot be found and
  // change the outcome.
  EnvScope path("PATH", bin.path());
  open_page();
  EXPECT_TRUE(shown("notify-allow")) << "not known yet: the request card";
  await_permission(2);
  EXPECT_TRUE(shown("notify-permission"));
  EXPECT_TRUE(shown("notify-open-settings"));
  EXPECT_FALSE(shown("notify-allow"));

  // Pairs of installed programs and the commands expected. Nothing installed launches nothing, and
  // with both present gnome-control-center is preferred, so the last case fixes the order of the
  // search.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>>> cases = {
      {{}, {}},
      {{"systemsettings"}, {{"systemsettings", "kcm_notifications"}}},
      {{"systemsettings", "gnome-control-center"}, {{"gnome-control-center", "notifications"}}},
  };
  for (const auto& [installed, expected] : cases) {
    // Both the programs and the recorded launches are cleared, so a case sees nothing of the one
    // before.
    fs::remove_all(bin.path());
    install_programs(installed);
    launched.clear();
    click("notify-open-settings");
    settle();
    EXPECT_EQ(launched, expected) << installed.size();
  }
  EXPECT_EQ(stored().notificationsEnabled, mp::Preferences{}.notificationsEnabled) << "nothing stored";
}

class NotificationSwitches : public PagesTest {
 protected:
  void open_page() {
    services::PERMISSION = 1;
    // A last query placed far in the future keeps the elapsed time below the interval, and half
    // the maximum leaves room for arithmetic on it without overflow.
    services::LAST_QUERY = std::numeric_limits<int64_t>::max() / 2;  // no re-read during the test
    open_section(SettingsSection::Notifications);
  }
  ~NotificationSwitches() override {
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
  }
};

TEST_F(NotificationSwitches, OneAccountHasNoGroupAndAnIdMutedTwiceIsOffThenRemovedThenStoredOnce) {
  auto one = add_account("uno", 0);
  open_page();
  EXPECT_FALSE(shown("notify-account-" + one.id));

  auto two = add_account("due", 1);
  // The list holds one id twice and one that matches no account. The clicks below turn it into
  // {"removed-account"} and then {"removed-account", one.id}: unmuting drops both copies, muting
  // adds a single one at the end, and the unknown id is kept.
  prefs.notifyMutedAccounts = {one.id, "removed-account", one.id};
  // Opened a second time, so that the page is built with the new account and the new list.
  open_page();
  EXPECT_TRUE(shown("notify-account-" + one.id));
  EXPECT_TRUE(shown("notify-account-" + two.id));
  click("notify-account-" + one.id);  // shown off, so the click turns it on
  settle_and_draw();
  EXPECT_EQ(stored().notifyMutedAccounts, std::vector<std::string>{"removed-account"});
  click("notify-account-" + one.id);
  settle_and_draw();
  EXPECT_EQ(stored().notifyMutedAccounts, (std::vector<std::string>{"removed-account", one.id}));
}

TEST_F(NotificationSwitches, NotificationsOffDisablesTheirControlsAndKeepsTheirValues) {
  auto one = add_account("uno", 0);
  auto two = add_account("due", 1);
  // With notifications off, sound is set to off and preview to on. The two values differ, so a
  // reset of both to either state would be noticed.
  prefs.notificationsEnabled = false;
  prefs.notifySound = false;
  prefs.notifyPreview = true;
  prefs.notifyMutedAccounts = {two.id};
  open_page();
  const std::string before = file_text(prefs_path());
  const std::vector<std::string> controls = {"notify-sound", "notify-preview", "notify-test",
                                             "notify-account-" + one.id, "notify-account-" + two.id};
  for (const std::string& id : controls) {
    click(id);
    settle_and_draw();
  }
  // An equal text after clicking all five controls shows that none of them changed a stored value.
  EXPECT_EQ(file_text(prefs_path()), before);
  EXPECT_TRUE(system_services->notifications.empty());

  // The main switch stays usable while the others are off, and turning it on must bring back their
  // values as they were.
  click("notify-new-mail");
  settle_and_draw();
  const mp::Preferences after = stored();
  EXPECT_TRUE(after.notificationsEnabled);
  EXPECT_FALSE(after.notifySound);
  EXPECT_TRUE(after.notifyPreview);
  EXPECT_EQ(after.notifyMutedAccounts, std::vector<std::string>{two.id});
  click("notify-sound");
  settle_and_draw();
  EXPECT_TRUE(stored().notifySound) << "enabled again";
  // Pointers to members let one loop check several switches; the expected value is the opposite of
  // that field's default.
  for (const auto& [id, field] : std::vector<std::pair<std::string, bool mp::Preferences::*>>{
           {"notify-access-banner", &mp::Preferences::accessBanner},
           {"notify-dock-badge", &mp::Preferences::dockBadge}}) {
    click(id);
    settle_and_draw();
    EXPECT_EQ(stored().*field, !(mp::Preferences{}.*field)) << id;
  }
}

// ---- Reading and composing

TEST(ReadingMenus, StoredValuesShowAsTheirChoices) {
  // The labels need only an app, not a window or an archive, so this test does without the
  // fixture.
  gui::App app;
  struct Case {
    float zoom;
    std::string label;
  };
  // A stored zoom need not be one of the choices and shows as the nearest: 1.2 is 0.05 from 1.15
  // but 0.10 from 1.3. Values beyond either end, such as 2.0 and 0.5, show as the last and the
  // first choice.
  for (const Case& c : {Case{1.2f, "Grande (115%)"}, Case{2.0f, "Molto grande (150%)"},
                        Case{0.5f, "Piccola (90%)"}, Case{1.0f, "Normale"}, Case{1.3f, "Più grande (130%)"}})
    EXPECT_EQ(settings::current_label(mailpages::zoom_index(c.zoom), mailpages::zoom_options(app)), c.label)
        << c.zoom;
  EXPECT_EQ(settings::current_label(int32_t{-1}, mailpages::mark_read_options(app)), "Mai, lo segno io");
  // Here a number that is not offered gives a dash; the delays are matched exactly, unlike the
  // zoom.
  EXPECT_EQ(settings::current_label(int32_t{7}, mailpages::mark_read_options(app)), "—");
  EXPECT_EQ(settings::current_label(uint8_t{0}, mailpages::preview_line_options(app)), "Nessuna");
  EXPECT_EQ(settings::current_label(uint32_t{14}, mailpages::awaiting_day_options(app)), "14 giorni");
  EXPECT_EQ(settings::current_label(uint32_t{0}, mailpages::undo_send_options(app)), "Disattivato");
  EXPECT_EQ(settings::current_label(mp::RemoteImages::always, mailpages::remote_image_options(app)),
            "Mostrale sempre");
}

TEST_F(PagesTest, EveryReadingChoiceStoresItsKeysInOneSave) {
  open_section(SettingsSection::Reading);
  // Started once the page is open, so the first choice is save number one.
  SaveCounter saves(dir.path(), fs::path(prefs_path()).filename());
  struct Case {
    std::string row;
    size_t index;
    std::function<void(const mp::Preferences&)> check;
  };
  // Remote images are kept in two keys that have to agree, so the checks look at both. They are
  // set to always first and then to ask, which makes both choices real changes.
  const std::vector<Case> cases = {
      {"pref-remote-images", 1,
       [](const mp::Preferences& p) {
         EXPECT_EQ(p.remoteImages, mp::RemoteImages::always);
         EXPECT_TRUE(p.remoteImagesEnabled);
       }},
      {"pref-remote-images", 0,
       [](const mp::Preferences& p) {
         EXPECT_EQ(p.remoteImages, mp::RemoteImages::ask);
         EXPECT_FALSE(p.remoteImagesEnabled);
       }},
      {"pref-mark-read", 3, [](const mp::Preferences& p) { EXPECT_EQ(p.markReadDelay, -1); }},
      {"pref-zoom", 3, [](const mp::Preferences& p) { EXPECT_FLOAT_EQ(p.messageZoom, 1.3f); }},
      {"pref-preview-lines", 0, [](const mp::Preferences& p) { EXPECT_EQ(p.previewLines, 0); }},
      {"pref-awaiting-days", 3, [](const mp::Preferences& p) { EXPECT_EQ(p.awaitingReplyDays, 30u); }},
  };
  int expected = 0;
  for (const auto& c : cases) {
    choose(c.row, c.index);
    // The counter gives a running total, so it is compared with a running number. A choice that
    // wrote its keys in two saves would put it ahead by one.
    EXPECT_EQ(saves.count(), ++expected) << c.row << " " << c.index;
    c.check(stored());
  }
  click("pref-sender-icons");
  settle_and_draw();
  EXPECT_FALSE(stored().showSenderIcons);
}

TEST_F(PagesTest, SendFromNeedsTwoAccountsAndTheFirstMailboxStoresNoAccount) {
  auto one = add_account("uno", 0);
  // An id that belongs to no account, to show that the menu copes with a mailbox that has since
  // been removed.
  prefs.defaultAccount = "someone-removed";
  open_section(SettingsSection::Composing);
  EXPECT_FALSE(shown("pref-default-account-trigger")) << "one account";
  EXPECT_TRUE(shown("pref-quote-original"));

  auto two = add_account("due", 1);
  open_section(SettingsSection::Composing);
  ASSERT_TRUE(shown("pref-default-account-trigger"));
  // No account is represented in the menu by an empty key, which is why an absent value is turned
  // into "" before the lookup. The removed id matches no key and shows as a dash.
  EXPECT_EQ(settings::current_label(m().prefs.defaultAccount.value_or(""),
                                    mailpages::send_from_options(m().data().accounts, cx)),
            "—");
  // Index 0 is the first-mailbox choice, so the accounts start at 1 and the second account is at
  // 2.
  choose("pref-default-account", 2);
  EXPECT_EQ(stored().defaultAccount, two.id);
  choose("pref-default-account", 0);
  EXPECT_EQ(m().prefs.defaultAccount, std::nullopt);
  EXPECT_EQ(stored().defaultAccount, std::nullopt);
  // The raw text is searched as well, so an empty string written to the file would be found even
  // if loading turned it into no account.
  EXPECT_EQ(file_text(prefs_path()).find("\"defaultAccount\": \"\""), std::string::npos);

  choose("pref-undo-send", 4);
  EXPECT_EQ(stored().undoSendSeconds, 30u);
  for (const auto& [id, field] : std::vector<std::pair<std::string, bool mp::Preferences::*>>{
           {"pref-quote-original", &mp::Preferences::quoteOriginal},
           {"pref-check-attachments", &mp::Preferences::checkAttachments},
           {"pref-check-subject", &mp::Preferences::checkSubject}}) {
    click(id);
    settle_and_draw();
    EXPECT_EQ(stored().*field, !(mp::Preferences{}.*field)) << id;
  }
}

TEST_F(PagesTest, TheLinkRowsChangeThePageButNotTheFile) {
  open_section(SettingsSection::Composing);
  // Destinations are whole selections: the first link goes to another settings section, the second
  // leaves the settings for a view of its own.
  for (const auto& [link, destination] : std::vector<std::pair<std::string, Selection>>{
           {"link-signatures", Selection{Selection::Settings{SettingsSection::Signatures}}},
           {"link-style", Selection{Selection::Style{}}}}) {
    // Returns to the composing section before each link, so the change of selection can be put
    // down to that click alone.
    with([](MailApp& a, MailApp::Cx& c) {
      a.select(Selection{Selection::Settings{SettingsSection::Composing}}, c);
    });
    settle_and_draw();
    const std::string before = file_text(prefs_path());
    // An atomic save renames a new file into place and so changes the inode. Comparing it reveals
    // a save that wrote the same text again, which the text alone would not show.
    const ino_t node = inode(prefs_path());
    click(link);
    settle_and_draw();
    EXPECT_EQ(m().selection, destination) << link;
    EXPECT_EQ(file_text(prefs_path()), before);
    EXPECT_EQ(inode(prefs_path()), node);
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
