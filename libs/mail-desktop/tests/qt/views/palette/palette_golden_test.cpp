// The command palette in both modes (blank, typed, without a match), the toolbar search pill in its two
// places and the changelog sheet with and without an update, drawn by the main window's root in both
// appearances at two scales, in still mode with the program's own fonts, compared with the committed
// images. GUI_UPDATE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <algorithm>

#include "../../golden.hpp"
#include "../labels/window_fixture.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/views/palette/palette.hpp"

namespace corvenzo::app::testing {
namespace {

struct Param {
  bool dark;
  float scale;
  // Forms the end of the image names: Param{true, 2} gives "dark-2x", and a scale other than 2
  // gives "-1x".
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class PaletteGolden : public WindowTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Qt keeps application fonts for the whole process. SetUp registers them again for each test, so
  // they are removed here to stop them piling up or reaching other tests.
  ~PaletteGolden() override { QFontDatabase::removeAllApplicationFonts(); }
  // Runs before the test body mounts the window, so the fonts and the preferences are in place for
  // the first frame. A face that fails to load ends the test here, since gtest skips the body
  // after a fatal failure in SetUp.
  void SetUp() override {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    prefs.startScreen = mail_platform::StartScreen::home;
  }
  // Moves the virtual clock on by a second and draws until nothing is left to draw, so the image
  // shows a settled state. The parameter's suffix completes the name: "changelog" at Param{true,
  // 2} is compared as "changelog-dark-2x".
  void expect(const std::string& name) {
    draw();
    dispatcher->advance(std::chrono::seconds(1));
    window->run_until_drawn();
    expect_golden(window->render().convertToFormat(QImage::Format_RGB32), name + "-" + GetParam().name());
  }
  // Seeds matches for the query "fattur": three subjects that contain it in either case, and the
  // label "Fatture". The ages are seconds before kNow: ten minutes, 25 hours and five days.
  void seed_mail() {
    auto a = add_account("Studio");
    auto inbox = add_folder(a, models::FolderRole::inbox, "INBOX");
    add_label("Fatture", "#F2994A");
    const struct {
      const char* subject;
      const char* name;
      const char* address;
      int64_t age;
    } messages[] = {
        {"Fattura di marzo per lo studio", "Carla Neri", "carla@fornitori.example", 600},
        {"Re: fattura del trasloco", "", "paolo.riva@example.org", 86'400 + 3600},
        {"Fattura elettronica disponibile", "Servizio Clienti", "noreply@energia.example", 5 * 86'400},
    };
    int64_t uid = 1;
    for (const auto& m : messages) {
      models::NewMessage n;
      n.accountId = a.id;
      n.folderId = inbox.id;
      n.folderRole = inbox.role;
      n.uid = uid++;
      n.subject = m.subject;
      // An empty name in the table becomes nullopt, so the second sender has an address without a
      // name.
      n.from = {*m.name ? std::optional<std::string>(m.name) : std::nullopt, m.address};
      n.date = base::UtcInstant::from_unix(kNow - m.age);
      test_support::must(seed->save_messages({models::MailMessage::create(std::move(n))}));
    }
  }
  void open_palette() {
    with([&](MailApp& a, MailApp::Cx& c) { views::palette::open(a, w(), c); });
    draw();
  }
  // Replaces the field's text instead of typing after it, so "zzz" following "fattur" is searched
  // as "zzz".
  void query(std::string_view text) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.palette.input.update(c.app, [&](input::TextInput& f, input::Cx& fc) { f.set_value(fc, text); });
    });
    draw();
  }
};

TEST_P(PaletteGolden, MailMode) {
  seed_mail();
  mount({1100, 720}, GetParam().scale);
  open_palette();
  expect("palette-mail-empty");
  query("fattur");
  expect("palette-mail-typed");
  query("zzz");
  expect("palette-mail-no-match");
}

TEST_P(PaletteGolden, SettingsMode) {
  mount({1100, 720}, GetParam().scale);
  // The settings page must be selected before the palette opens, because opening fixes the mode.
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::General}}, c); });
  draw();
  open_palette();
  expect("palette-settings-empty");
  query("segna");
  expect("palette-settings-typed");
  query("zzz");
  expect("palette-settings-no-match");
}

TEST_P(PaletteGolden, TopSearchPill) {
  mount({1100, 120}, GetParam().scale);
  expect("top-search-centred");
  // Leaving the home page for the inbox brings in the message list, and the pill moves from the
  // centre to beside it.
  with([](MailApp& a, MailApp::Cx& c) { a.select(Selection::unified_inbox(), c); });
  expect("top-search-beside-list");
}

TEST_P(PaletteGolden, Changelog) {
  mount({900, 760}, GetParam().scale);
  open({Sheet::Changelog{}});
  expect("changelog");
  with([](MailApp& a, MailApp::Cx& c) {
    services::Release release;
    release.version = "1.1";
    // The notes mix two bullet signs, both kinds of line end, a blank line, an indented item and a
    // bullet without text.
    release.notes =
        "- Ricerca nei testi degli allegati\r\n\n  * Etichette dai suggerimenti dell'AI locale\n•\n";
    a.update.release = release;
    c.notify();
  });
  expect("changelog-update");
}

INSTANTIATE_TEST_SUITE_P(Looks, PaletteGolden,
                         ::testing::Values(Param{false, 1}, Param{false, 2}, Param{true, 1}, Param{true, 2}),
                         [](const auto& param_info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "dark-2x" becomes "dark_2x" here while the image file name keeps its
                           // hyphen.
                           std::string n = param_info.param.name();
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
