// The reader's plain-text body and attachments strip drawn offscreen and compared with committed images, in
// both appearances at two scales, still, on the fixed clock in UTC: a body with quotes, links and a selected
// word; the strip with a busy chip and the menu of a file type that cannot be previewed open.
// GUI_UPDATE_GOLDENS=1 rewrites the images from this machine's rendering.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../app/app_fixture.hpp"
#include "../../golden.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/field.hpp"
#include "corvenzo/views/reader/reader.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"

namespace corvenzo::views::reader {
namespace {

using namespace std::chrono_literals;
namespace models = mail_core::models;

// Lines starting with ">" are the quotes. One link carries a query and is followed by a bracket,
// the other has a full stop right behind it, so the images also fix where a link ends.
constexpr const char* kBody =
    "Ciao Marco,\r\n"
    "ecco il resoconto: https://intranet.example.com/resoconto?id=42 (bozza).\r\n"
    "\r\n"
    "Il giorno 3 marzo Anna ha scritto:\r\n"
    "> Mi mandi il link al calendario? L'ultimo era http://cal.example.org/team.\r\n"
    "> Grazie!\r\n"
    "\r\n"
    "A presto,\r\n"
    "Giulia";

struct Look {
  bool dark;
  float scale;
  // Goes into the image file names, for example "light-1x" for {false, 1}.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class ReaderGolden : public app::testing::AppTest, public ::testing::WithParamInterface<Look> {
 protected:
  std::optional<gui::testing::TestWindow> window;
  models::MailMessage message;

  // Undoes the process-wide still mode and fonts, which would otherwise carry over into later
  // tests.
  ~ReaderGolden() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }

  void open(const Look& look) {
    // Comes first, so the spinner and other animations are drawn in a fixed state.
    gui::set_still_mode(true);
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      EXPECT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    ui::field::install_font_substitutions();
    cx.set_asset_source(std::make_shared<Assets>());
    prefs.appearance = look.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    prefs.language = "it";
    auto account = add_account("casa");
    auto inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
    message = add_message(inbox, 1, 3600, true);
    // The three attachments differ in what their chips must show: a long name with a large size, a
    // size below a thousand bytes, and no known size. Their part ids are "2", "3" and "4", while
    // the chips are numbered from 0.
    test_support::must(seed->update_body(
        message.id, std::string(kBody), std::nullopt,
        {{"2", "Resoconto trimestrale marzo 2026 definitivo.pdf", "application/pdf", 1536000},
         {"3", "foto.zip", "application/zip", 999},
         {"4", "note.txt", "text/plain", std::nullopt}}));
    // Read again so that the copy being drawn carries the body and attachments just stored.
    message = *test_support::must(seed->message(message.id));
    start();
    settle();
    window.emplace(cx, gui::Size{640, 400}, look.scale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      // Draws the strip and the body directly, without the sync step that opens a message, so what
      // appears comes from message and the reader state set by the test.
      return app.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const auto& t = a.global<theme::Theme>();
        return gui::into_any(gui::div()
                                 .size_full()
                                 .flex_col()
                                 .p_t(16)
                                 .bg(gui::solid(t.surface))
                                 .font_family("Google Sans Flex")
                                 .child(attachments(m, message, w, c))
                                 .child(plain_body(m, message, w, c)));
      });
    });
  }
};

TEST_P(ReaderGolden, PlainBodyAndAttachmentsStrip) {
  const Look look = GetParam();
  open(look);
  // The part id of the PDF, the first chip. No download is really running, so nothing clears it
  // and the chip stays busy up to the final image.
  with([&](app::MailApp& a, app::MailApp::Cx&) { a.reader.downloading = "2"; });
  window->render();
  ASSERT_TRUE(window->bounds_of("reader-spinner")) << "the busy chip turns";

  // A word of the first line selected by a double click.
  const auto body = window->bounds_of(gui::ElementId("plain-" + message.id));
  ASSERT_TRUE(body);
  // A point just inside the top left corner of the body, over the first word of "Ciao Marco,".
  const gui::Point word{body->origin.x + 16, body->origin.y + 10};
  // Two clicks on one spot with no time passing between them count as a double click, which
  // selects the word.
  window->simulate_click(word);
  window->simulate_click(word);

  // Index 1 is the second chip, foto.zip, the type without a preview.
  const auto chip = window->bounds_of(gui::ElementId("attachment", 1));
  ASSERT_TRUE(chip);
  // Lets a second pass on the test's clock, so the click on the chip stands apart from the double
  // click before it.
  dispatcher->advance(1s);
  window->simulate_click(chip->center());
  settle();
  // The menu opened by the click exists only once a new frame is drawn, so the image is taken
  // before its entry is looked up.
  const QImage image = window->render();
  ASSERT_TRUE(window->bounds_of("attachment-preview")) << "the menu is open";
  expect_golden(image, "reader-plain-strip-" + look.name());
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, ReaderGolden,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const ::testing::TestParamInfo<Look>& look) {
                           // The dash is not allowed in a test name, so "light-1x" is listed as
                           // "light_1x".
                           std::string n = look.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::views::reader
