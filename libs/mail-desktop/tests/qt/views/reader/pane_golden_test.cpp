// The reader pane drawn offscreen and compared with committed images, in both appearances at two scales,
// still, on the fixed clock in UTC: an HTML message with its labels, account tag and remote-images banner
// under the action bar; a plain message; and the summary panel working, streaming, finished and failed.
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

// The https image is what brings up the remote-images banner, and the link, heading and bold text
// put the HTML styling into the picture.
constexpr const char* kHtml =
    "<html><body style='font-family:sans-serif'>"
    "<h2 style='color:#1d4ed8'>Novità di marzo</h2>"
    "<p>Ciao Marco, ecco le <b>novità</b> del mese e il <a "
    "href='https://example.com/offerte'>listino</a>.</p>"
    "<img src='https://images.example.com/banner.png' width='320' height='80'>"
    "<p>A presto,<br>il team</p></body></html>";

struct Look {
  bool dark;
  float scale;
  // Becomes part of the image file names: {true, 2} gives "dark-2x". Any scale other than 2 reads
  // as "-1x", so a third scale would need a name of its own or it would share images with scale 1.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class PaneGolden : public app::testing::AppTest, public ::testing::WithParamInterface<Look> {
 protected:
  std::optional<gui::testing::TestWindow> window;
  models::MailMessage html_message, plain_message;
  // What the window's root draws at each frame; while empty, only the background is drawn.
  std::optional<models::MailMessage> shown;

  // Still mode and the loaded fonts belong to the whole process, so they are undone here for the
  // tests that run afterwards in the same program.
  ~PaneGolden() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }

  void open(const Look& look) {
    // Set before anything is drawn, so no frame catches an animation halfway.
    gui::set_still_mode(true);
    // The images depend on glyph shapes, so the text is drawn with the embedded faces rather than
    // the machine's. A missing face is reported by name and the loop goes on to the others.
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      EXPECT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    ui::field::install_font_substitutions();
    cx.set_asset_source(std::make_shared<Assets>());
    // Appearance and language have to be in place before start() brings up the app.
    prefs.appearance = look.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    prefs.language = "it";
    auto account = add_account("lavoro");
    auto inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
    html_message = add_message(inbox, 1, 3600, true, "news@negozio.example.com");
    plain_message = add_message(inbox, 2, 7200, true, "giulia@example.org");
    // One message gets only HTML and the other only text, which decides how the pane draws each
    // body.
    test_support::must(seed->update_body(html_message.id, std::nullopt, std::string(kHtml), {}));
    test_support::must(seed->update_body(
        plain_message.id, std::string("Ciao,\r\nci vediamo domani alle 10.\r\n> Va bene?\r\nGiulia"),
        std::nullopt, {}));
    auto label = mail_core::labels::MailLabel::create("Clienti", "#34A181");
    test_support::must(seed->save_label(label));
    // The local copies predate the bodies, so they are read again. The names, subject and
    // recipients set below live only in these copies; reading the messages later would lose them.
    html_message = *test_support::must(seed->message(html_message.id));
    plain_message = *test_support::must(seed->message(plain_message.id));
    html_message.fromName = "Negozio Esempio";
    html_message.toList = {models::MailAddress{"Marco", "lavoro@example.com"}};
    plain_message.fromName = "Giulia Neri";
    plain_message.subject = "Riunione di domani";
    plain_message.toList = {models::MailAddress{"Marco", "lavoro@example.com"}};
    plain_message.ccList = {models::MailAddress{"Anna", "anna@example.org"}};
    start();
    settle();
    with([&](app::MailApp& a, app::MailApp::Cx&) {
      // The label lists run parallel to the messages: the HTML message gets "Clienti", the plain
      // one none.
      a.mailbox.listing = std::make_shared<mailbox::Listing>(
          mailbox::Listing::from({html_message, plain_message}, {{label.id}, {}}, {}));
    });
    window.emplace(cx, gui::Size{860, 560}, look.scale);
    window->window().set_root([this](gui::Window& w, gui::App& a) {
      return app.update(a, [&](app::MailApp& m, app::MailApp::Cx& c) {
        const auto& t = a.global<theme::Theme>();
        // sync runs before render in each frame, so render finds the reader's state already moved
        // to the message in shown.
        sync(m, shown ? &*shown : nullptr, w, c);
        auto root = gui::div()
                        .size_full()
                        .flex_col()
                        .p(16)
                        .bg(gui::solid(t.background))
                        .font_family("Google Sans Flex");
        // child() adds to root in place; the move only satisfies the builder's call style, and
        // root is still the element returned below.
        if (shown) std::move(root).child(render(m, *shown, w, c));
        return gui::into_any(std::move(root));
      });
    });
  }

  QImage show(const models::MailMessage& message) {
    shown = message;
    window->render();
    settle();  // the open step and the background parse
    window->render();
    settle();
    // The first frame opens the message, the second draws what the background work brought, and
    // this one takes in whatever the second set going.
    return window->render();
  }

  // Puts the summary's state in place directly, with no model running. It is tied to
  // plain_message, so that message must be the one on screen.
  void panel(std::string text, bool working, std::optional<std::string> error) {
    with([&](app::MailApp& a, app::MailApp::Cx&) {
      SummaryPanel p;
      p.message_id = plain_message.id;
      p.cancel = std::make_shared<std::atomic<bool>>(false);
      p.working = working;
      p.error = std::move(error);
      p.text = text;
      p.reveal.set(text);
      // Marks the whole text as already revealed, so the image does not depend on how far a
      // gradual reveal has come.
      p.reveal.revealed = p.reveal.target.size();
      p.reveal.segments.clear();
      a.reader.summary = std::move(p);
    });
  }
};

TEST_P(PaneGolden, HtmlPlainAndSummary) {
  const Look look = GetParam();
  open(look);
  const QImage html = show(html_message);
  ASSERT_TRUE(window->bounds_of("reader-show-images")) << "remote images are blocked behind the banner";
  expect_golden(html, "reader-pane-html-" + look.name());

  const QImage plain = show(plain_message);
  ASSERT_FALSE(window->bounds_of("reader-show-images"));
  expect_golden(plain, "reader-pane-plain-" + look.name());

  panel("", true, std::nullopt);
  expect_golden(window->render(), "reader-summary-working-" + look.name());
  // Text present while still working: the second point breaks off as a half-received answer would.
  panel("• Riunione domani alle 10\n• Giulia chiede", true, std::nullopt);
  expect_golden(window->render(), "reader-summary-streaming-" + look.name());
  panel("• Riunione domani alle 10\n• Giulia chiede conferma\nDa fare: rispondere a Giulia", false,
        std::nullopt);
  // Drawn before the button is looked up, because bounds_of answers for the last frame. The failed
  // panel below does the same, or it would find the copy button of this one.
  const QImage finished = window->render();
  ASSERT_TRUE(window->bounds_of("summary-copy"));
  expect_golden(finished, "reader-summary-finished-" + look.name());
  panel("", false, std::string("Modello locale non disponibile."));
  const QImage failed = window->render();
  ASSERT_FALSE(window->bounds_of("summary-copy"));
  expect_golden(failed, "reader-summary-failed-" + look.name());
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, PaneGolden,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const ::testing::TestParamInfo<Look>& look) {
                           // Test names may hold only letters, digits and underscores, so
                           // "dark-2x" becomes "dark_2x" here while the image files keep the dash.
                           std::string n = look.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::views::reader
