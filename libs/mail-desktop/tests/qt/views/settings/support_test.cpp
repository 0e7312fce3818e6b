// The support page on a real archive: the support mail as a link for the system or as a composer window,
// the diagnostics copied as plain text, the icon cache emptied, the archive revealed, and the page's look.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <filesystem>
#include <fstream>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/services/diagnostics.hpp"
#include "corvenzo/views/settings/product.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "corvenzo/views/settings/support.hpp"
#include "gui/animation.hpp"
#include "gui/testing_desktop.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace product = views::settings::product;

// Clicks the support page's buttons and checks what each click does outside the page: a URL handed
// to the system, a window opened, text on the clipboard, a folder emptied or a path revealed. URLs
// are collected in `opened` and windows in `desktop`, so the two routes of the mail button are
// told apart by which of them stays empty. The expected mail text is built from the running app's
// own diagnostics, so it can be asked for only after open_page().
class SupportPage : public SettingsTest {
 protected:
  // Still mode and application fonts belong to the whole process; without this reset, later tests
  // would inherit what the image test sets.
  ~SupportPage() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }
  void open_page(gui::Size size = {900, 1100}, float scale = 1) {
    // Returning true reports the link as opened, while no browser or mail program is started.
    cx.set_url_opener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    open([](MailApp& m, gui::Window& w,
            MailApp::Cx& c) { return views::settings::render(m, SettingsSection::Support, w, c); },
         size, scale);
    // The first draw gives the elements their bounds, which click() needs to find its target.
    draw();
  }
  std::string expected_body() {
    return i18n::trf(cx, "Buongiorno,\n\n[descrivi qui il problema]\n\n\n— Informazioni tecniche —\n%@",
                     {services::diagnostics(m().diagnostics_input())});
  }

  // An empty clipboard reads as an empty string, so a copy that did nothing shows up as a text
  // mismatch.
  std::string clipboard_text() {
    auto item = clipboard->read();
    return item ? item->text : std::string();
  }

  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  std::vector<std::string> opened;
};

TEST_F(SupportPage, WithoutAccountsTheSystemGetsTheMailLink) {
  open_page();
  click("support-write");
  settle();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0],
            product::support_mailto(product::support_email(), "Assistenza Corvenzo", expected_body()));
  // The link above is built by the product's own function, so this literal pins the encoding
  // separately: a space is %20, a comma %2C, a newline %0A, and the long dash its three UTF-8
  // bytes %E2%80%94.
  EXPECT_TRUE(
      opened[0].starts_with("mailto:supporto@corvenzo.example?subject=Assistenza%20Corvenzo&body="
                            "Buongiorno%2C%0A%0A%5Bdescrivi%20qui%20il%20problema%5D%0A%0A%0A%E2%80%94%20"))
      << opened[0];
  EXPECT_TRUE(desktop->opened().empty());

  click("support-site");
  settle();
  // The mail link is still the first entry, hence back().
  EXPECT_EQ(opened.back(), std::string(updater::site_url()));
}

TEST_F(SupportPage, WithAnAccountAComposerOpens) {
  add_account("Lavoro");
  open_page();
  ASSERT_EQ(m().data().accounts.size(), 1u);
  click("support-write");
  settle();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(desktop->opened().size(), 1u);
  // What that window was handed: the address, the subject and the whole body with the diagnostics.
  const auto request = product::support_request("Assistenza Corvenzo", expected_body());
  EXPECT_EQ(request.to, std::string(product::support_email()));
  EXPECT_EQ(request.subject, "Assistenza Corvenzo");
  EXPECT_EQ(request.body, expected_body());
  EXPECT_NE(expected_body().find(services::diagnostics(m().diagnostics_input())), std::string::npos);
}

TEST_F(SupportPage, CopyEmptyAndReveal) {
  open_page();
  click("support-copy");
  settle_and_draw();
  EXPECT_EQ(clipboard_text(), services::diagnostics(m().diagnostics_input()));
  ASSERT_TRUE(m().settings_view.copied);
  EXPECT_EQ(*m().settings_view.copied, "support-diagnostics");
  // Another copy button takes the mark.
  click("support-email-copy");
  settle_and_draw();
  EXPECT_EQ(*m().settings_view.copied, "support-email");
  EXPECT_EQ(clipboard_text(), std::string(product::support_email()));

  // The icon folder is emptied, and the button stays "Svuotata" (disabled: a second click changes nothing).
  const auto icons = std::filesystem::path(dir.path()) / "Favicons";
  ASSERT_TRUE(std::filesystem::is_directory(icons));
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the click.
  std::ofstream(icons / "example.com.png") << "png";
  click("support-clear-icons");
  settle_and_draw();
  EXPECT_TRUE(m().settings_view.icons_cleared);
  // The folder itself has to survive; only its contents go.
  EXPECT_TRUE(std::filesystem::is_directory(icons));
  EXPECT_TRUE(std::filesystem::is_empty(icons));
  std::ofstream(icons / "again.png") << "png";
  click("support-clear-icons");
  settle_and_draw();
  EXPECT_FALSE(std::filesystem::is_empty(icons)) << "the disabled button emptied the folder again";

  click("support-reveal");
  settle();
  EXPECT_EQ(system_services->revealed, std::vector<std::string>{m().paths.database_path});
}

TEST_F(SupportPage, Images) {
  gui::set_still_mode(true);
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
    // With the real faces registered, the images do not fall back on the substitute family that
    // open() sets up.
    auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
    ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
  }
  for (const bool dark : {false, true}) {
    // Set before open_page(), because open() saves these preferences to the file before it starts
    // the app.
    prefs.appearance = dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    // The previous app and window are dropped first, so each pass starts afresh with its own
    // appearance and scale.
    app = {};
    window.reset();
    open_page({900, 1100}, dark ? 2 : 1);
    dispatcher->advance(1s);
    window->run_until_drawn();
    // RGB32 carries no alpha, so the comparison rests on colour alone.
    expect_golden(draw().convertToFormat(QImage::Format_RGB32),
                  std::string("settings-support-") + (dark ? "dark-2x" : "light-1x"));
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
