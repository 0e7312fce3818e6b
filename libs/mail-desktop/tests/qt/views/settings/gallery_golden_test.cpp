// The settings widgets' gallery page and a section's header, in both appearances at two scales, in still
// mode with the program's own fonts, compared with the committed images. GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "gallery.hpp"
#include "gui/animation.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;

struct Param {
  bool dark;
  float scale;
  // Builds the last part of an image's file name: {true, 2} gives "dark-2x". Scales other than 2
  // share the "-1x" ending, so a further scale needs its own suffix or its images would overwrite
  // these.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class SettingsGolden : public SettingsTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Still mode and the registered fonts belong to the process, not to the fixture, so they are
  // undone here for the tests that run afterwards. The destructor runs even when an assertion in
  // SetUp fails.
  ~SettingsGolden() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }
  void SetUp() override {
    gui::set_still_mode(true);
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      // A missing face stops the test before it draws, because a fallback font would change the
      // text in the image. The null check comes first, so the bytes are not dereferenced when the
      // lookup fails.
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
  }
};

TEST_P(SettingsGolden, GalleryPage) {
  const Param p = GetParam();
  open([](MailApp& m, gui::Window& w, MailApp::Cx& c) { return views::settings::testing::gallery(m, w, c); },
       {900, 1240}, p.scale);
  draw();
  // Puts the row into its copied state before the menu opens, so one image holds both.
  click("support-email-copy");
  settle();
  click("gallery-open-trigger");
  draw();
  // Moves the test clock past the panel's opening and waits for the resulting frame, so the
  // picture is not taken halfway.
  dispatcher->advance(1s);
  window->run_until_drawn();
  expect_golden(draw().convertToFormat(QImage::Format_RGB32), "settings-gallery-" + p.name());
}

TEST_P(SettingsGolden, SectionHeader) {
  const Param p = GetParam();
  open([](MailApp& m, gui::Window& w,
          MailApp::Cx& c) { return views::settings::render(m, SettingsSection::Accounts, w, c); },
       {900, 200}, p.scale);
  expect_golden(draw().convertToFormat(QImage::Format_RGB32), "settings-header-" + p.name());
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, SettingsGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // "dark-2x" becomes "dark_2x" here while the image files keep the
                           // hyphen.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
