// The General, Appearance, Notifications (with each permission card), Reading and Composing pages in both
// appearances at two scales, in still mode with the program's own fonts, a fixed clock and zone, compared
// with the committed images. GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <limits>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/services/notifications.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "gui/animation.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

struct Param {
  bool dark;
  float scale;
  // The result ends the image's file name and, with the hyphen replaced, names the test case:
  // {false, 1} gives "light-1x".
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class PagesGolden : public SettingsTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Everything undone here is process-wide: still mode, fonts, time zone and the notification
  // permission with the time of its last query. A value left behind would change what a later test
  // draws.
  ~PagesGolden() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
    base::set_local_zone(base::LocalZone::utc());
    services::PERMISSION = 255;
    services::LAST_QUERY = 0;
  }
  void SetUp() override {
    gui::set_still_mode(true);
    // A named zone instead of the machine's own, so times are worded the same wherever the tests
    // run.
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    // The permission stays as each test sets it: no re-read starts while the pages draw.
    services::LAST_QUERY = std::numeric_limits<int64_t>::max() / 2;
    // Two accounts are seeded so that the pages have several mailboxes to list. The first gets its
    // display name and sync time in a second save, after add_account has returned the stored
    // record.
    auto one = add_account("Lavoro", 0);
    one.displayName = "Lavoro";
    // 7200 seconds before the fixed clock, which the General page words as two hours ago.
    one.lastSyncAt = base::UtcInstant::from_unix(kNow - 7200);
    test_support::must(seed->save_account(one));
    auto two = add_account("Casa", 1);
    // Muting the second account gives the Notifications page one account switch that is on and one
    // that is off.
    prefs.notifyMutedAccounts = {two.id};
  }
  // The shared path of all the tests here: they set preferences or the permission first, then call
  // this, which opens the window and compares one image. The height is chosen per page, and a
  // change to it changes the image size and so needs new images.
  void expect_page(SettingsSection section, const std::string& name, float height) {
    const Param p = GetParam();
    // The section is captured by value because the callback is kept and run again for later
    // frames.
    open([section](MailApp& m, gui::Window& w,
                   MailApp::Cx& c) { return views::settings::render(m, section, w, c); },
         {900, height}, p.scale);
    // This first frame starts the switches' movement. Advancing the clock before it would leave
    // nothing to finish, and the image could catch a knob midway.
    draw();
    dispatcher->advance(std::chrono::seconds(1));  // the switches' knobs slide in
    window->run_until_drawn();
    expect_golden(draw().convertToFormat(QImage::Format_RGB32), "settings-" + name + "-" + p.name());
  }
};

TEST_P(PagesGolden, General) {
  expect_page(SettingsSection::General, "general", 1320);
}

TEST_P(PagesGolden, Appearance) {
  expect_page(SettingsSection::Appearance, "appearance", 700);
}

TEST_P(PagesGolden, NotificationsAskingForPermission) {
  // 0 makes the page show the card that asks for permission. It must be set before the page opens,
  // since the drawing reads it.
  services::PERMISSION = 0;
  expect_page(SettingsSection::Notifications, "notifications-ask", 1180);
}

TEST_P(PagesGolden, NotificationsDenied) {
  services::PERMISSION = 2;
  expect_page(SettingsSection::Notifications, "notifications-denied", 1180);
}

TEST_P(PagesGolden, NotificationsAllowed) {
  // 1 means allowed, for which no card is drawn; that is why 1040 is enough here against 1180 for
  // the two pages with a card.
  services::PERMISSION = 1;
  expect_page(SettingsSection::Notifications, "notifications-allowed", 1040);
}

TEST_P(PagesGolden, Reading) {
  // -1 stands for never marking as read by itself. The zoom of 1.2 is not one of the choices, so
  // the row shows the nearest one, 115%.
  prefs.markReadDelay = -1;
  prefs.messageZoom = 1.2f;
  expect_page(SettingsSection::Reading, "reading", 760);
}

TEST_P(PagesGolden, Composing) {
  expect_page(SettingsSection::Composing, "composing", 800);
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, PagesGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // Replaces the hyphen, which GoogleTest does not accept in a case name:
                           // "light-2x" becomes "light_2x".
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
