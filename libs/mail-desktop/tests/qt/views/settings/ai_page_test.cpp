// The AI settings page over the AI state: the model block's button per status, the groups dimmed and
// locked while the AI is off, removal while loading and in the demo, and the page's main states as images.
#include "corvenzo/views/settings/ai_page.hpp"

#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "gui/animation.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace st = ai::status;

class AiPage : public SettingsTest {
 protected:
  // Undoes what the image test changes for the whole process, the still mode and the loaded fonts.
  // Being in the destructor, it also runs when an ASSERT ends that test early.
  ~AiPage() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
  }
  // Opens the page first and sets the status afterwards, because the status is written into the
  // running app.
  void open_page(ai::ModelStatus status, gui::Size size = {900, 1500}, float scale = 1) {
    open([](MailApp& m, gui::Window& w,
            MailApp::Cx& c) { return views::settings::render(m, SettingsSection::Ai, w, c); },
         size, scale);
    set_status(std::move(status));
  }
  // Goes through the app's own context and notifies it, then settles and draws, so that a
  // following drawn() or click() meets the page for the new status.
  void set_status(ai::ModelStatus status) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.ai.status = std::move(status);
      c.notify();
    });
    settle_and_draw();
  }
  // An element counts as drawn when the window has bounds for it; this says nothing of whether it
  // is enabled.
  bool drawn(const std::string& id) { return window->bounds_of(gui::ElementId(id)).has_value(); }
};

TEST_F(AiPage, TheModelButtonFollowsTheStatus) {
  open_page(st::Missing{});
  const struct {
    const char* name;
    ai::ModelStatus status;
    const char* button;
  } cases[] = {
      {"missing", st::Missing{}, "ai-model-download"},
      {"partial", st::Missing{99}, "ai-model-download"},
      {"downloading", st::Downloading{1, 10}, "ai-model-cancel"},
      {"verifying", st::Verifying{}, "ai-model-cancel"},
      {"installed", st::Installed{}, "ai-model-delete"},
      {"loading", st::Loading{}, "ai-model-delete"},
      {"failed", st::Failed{"HTTP 500"}, "ai-model-download"},
  };
  for (const auto& c : cases) {
    // One page walks through all the statuses, so each row also checks that the button of the row
    // before has gone when the status calls for another.
    set_status(c.status);
    // Looks for all three buttons each time: exactly the expected one may be there.
    for (const char* id : {"ai-model-download", "ai-model-cancel", "ai-model-delete"})
      EXPECT_EQ(drawn(id), std::string(id) == c.button) << c.name << " " << id;
  }
}

TEST_F(AiPage, OffHidesTheModelAndLocksTheRest) {
  // Set before the page opens, so that its first draw already has the AI off.
  prefs.aiEnabled = false;
  open_page(st::Missing{});
  EXPECT_FALSE(drawn("ai-model-download"));
  // The locked switch must still be drawn, or the unchanged preferences after the clicks would
  // prove nothing about the lock.
  EXPECT_TRUE(drawn("ai-summaries"));
  click("ai-summaries");
  click("ai-use-style");
  settle_and_draw();
  EXPECT_TRUE(m().prefs.aiSummaries) << "a locked switch was toggled";
  EXPECT_TRUE(m().prefs.aiUseStyle);
  click("ai-enabled");
  settle_and_draw();
  EXPECT_TRUE(m().prefs.aiEnabled);
  EXPECT_TRUE(drawn("ai-model-download"));
  // The same click that did nothing before now turns the preference off, which shows that the lock
  // had stopped it.
  click("ai-summaries");
  settle_and_draw();
  EXPECT_FALSE(m().prefs.aiSummaries);
}

TEST_F(AiPage, RemovalWhileLoadingAndInTheDemo) {
  open_page(st::Loading{});
  click("ai-model-delete");
  settle_and_draw();
  // While loading, the delete button is drawn but inert: the status stays and no toast appears.
  EXPECT_EQ(m().ai.status, ai::ModelStatus(st::Loading{}));
  EXPECT_EQ(toast_text(), "") << "the disabled button removed the model";
  set_status(st::Installed{});
  // In the demo the button does answer a click, but with the demo's own message in place of a
  // removal.
  with([](MailApp& a, MailApp::Cx&) { a.ai.demo = true; });
  click("ai-model-delete");
  settle_and_draw();
  EXPECT_EQ(toast_text(), std::string(ai::kDemoRemoval)) << "no \"Modello eliminato\" while still installed";
}

TEST_F(AiPage, Images) {
  gui::set_still_mode(true);
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
    // The text is drawn with the embedded faces, so the images don't hang on the fonts installed
    // on the machine. A face that fails to load stops the test before any comparison.
    auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
    ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
  }
  const struct {
    const char* name;
    ai::ModelStatus status;
    bool dark, enabled;
    float scale;
    std::string language;
  } looks[] = {
      {"missing-light-1x", st::Missing{}, false, true, 1, ""},
      {"downloading-dark-2x", st::Downloading{1'000'000'000, 2'497'281'120}, true, true, 2, "xyz"},
      {"off-light-1x", st::Installed{}, false, false, 1, ""},
  };
  for (const auto& l : looks) {
    prefs.appearance = l.dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    prefs.aiEnabled = l.enabled;
    prefs.aiLanguage = l.language;
    // Each look gets a new app and window after its preferences are set, since the scale is fixed
    // when the page is opened and nothing of the previous look may carry over.
    app = {};
    window.reset();
    open_page(l.status, {900, 1500}, l.scale);
    // Moves the test's clock on by a second and draws again, so that work timed within that second
    // is done before the image is taken.
    dispatcher->advance(1s);
    window->run_until_drawn();
    expect_golden(draw().convertToFormat(QImage::Format_RGB32), std::string("settings-ai-") + l.name);
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
