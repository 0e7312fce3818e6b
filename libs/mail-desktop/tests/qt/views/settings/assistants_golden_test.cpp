// The Assistants page and its access card in both appearances at two scales, in still mode with the
// program's own fonts, a fixed clock and zone, compared with the committed images. GUI_UPDATE_GOLDENS=1
// rewrites them.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <functional>

#include "../../golden.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/views/settings/ai.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "gui/animation.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;
using views::settings::SettingsState;
using views::settings::connector::ConnectorStatus;

// One cell of the appearance and scale matrix. name() ends every golden's name, so {true, 2} gives
// "dark-2x". Any scale other than exactly 2 is named "-1x", so a third scale would share its
// images with scale 1.
struct Param {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class AssistantsGolden : public SettingsTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Still mode, the application fonts and the local zone belong to the whole process, so they are
  // put back here for the tests that follow. The destructor body runs before the base fixture's
  // own members are destroyed.
  ~AssistantsGolden() override {
    gui::set_still_mode(std::nullopt);
    QFontDatabase::removeAllApplicationFonts();
    base::set_local_zone(base::LocalZone::utc());
  }
  void SetUp() override {
    gui::set_still_mode(true);
    base::set_local_zone(test_support::ok(base::LocalZone::named("Europe/Rome")));
    // Fonts are loaded before any window opens, so that text is laid out with them from the first
    // frame. A face that fails to load ends SetUp, and gtest then skips the test body instead of
    // comparing images drawn in another font.
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    add_account("Lavoro", 0);
    add_account("Casa", 1);
    // Entries at kNow, 10 and 20 minutes earlier. The middle one (i == 1) is a refused
    // create_draft, the other two are allowed list_accounts calls, so the log shows both outcomes.
    for (int i = 0; i < 3; ++i)
      test_support::must(seed->log({std::nullopt, i == 1 ? "create_draft" : "list_accounts",
                                    "Claude ha letto l'elenco delle caselle", i != 1,
                                    base::UtcInstant::from_unix(kNow - 600 * i)}));
  }
  // Writes to the store behind the application. The tests call it before open(), so that the
  // application reads the policy when it loads.
  void set_policy(const AgentAccessPolicy& policy) {
    test_support::must(seed->set_codable_setting("agent.policy", policy));
  }
  // `state` is applied before every frame, so that no real check runs and the page shows just that.
  void expect_page(const std::string& name, std::function<void(SettingsState&)> state, float height = 2000) {
    const Param p = GetParam();
    open(
        [state](MailApp& m, gui::Window& w, MailApp::Cx& c) {
          if (state) state(m.settings_view);
          return views::settings::render(m, SettingsSection::Assistants, w, c);
        },
        {900, height}, p.scale);
    // The first frame starts whatever the page schedules, and the test clock then moves a second
    // so that it can finish. The frame compared is the one drawn after that. RGB32 drops the alpha
    // channel.
    draw();
    dispatcher->advance(std::chrono::seconds(1));
    window->run_until_drawn();
    expect_golden(draw().convertToFormat(QImage::Format_RGB32), "assistants-" + name + "-" + p.name());
  }
};

// The state a finished check leaves behind, with the executable found. It overwrites these fields,
// so a test that wants one of them different sets it after this call.
void checked(SettingsState& s, ConnectorStatus claude, ConnectorStatus chatgpt) {
  s.check_completed = true;
  s.busy = false;
  s.executable_found = true;
  s.statuses = {claude, chatgpt};
}

TEST_P(AssistantsGolden, BeforeTheFirstCheck) {
  // Busy with no completed check is the state of the very first display.
  expect_page("checking", [](SettingsState& s) { s.busy = true; });
}

TEST_P(AssistantsGolden, Linked) {
  AgentAccessPolicy policy;
  policy.mode = AccessMode::always;
  set_policy(policy);
  expect_page("linked", [](SettingsState& s) {
    checked(s, {std::nullopt, true, true}, {});
    s.notice = std::make_pair(views::settings::connector::ConnectorApp::Claude,
                              std::string("Fatto. Chiudi e riapri %@ per iniziare."));
  });
}

TEST_P(AssistantsGolden, NeedingAnUpdate) {
  AgentAccessPolicy policy;
  policy.mode = AccessMode::timed;
  // Counted from the fixed kNow, not from real time, so the end of access drawn in the card is the
  // same on each run.
  policy.until = base::UtcInstant::from_unix(kNow + 3600);
  set_policy(policy);
  expect_page("update", [](SettingsState& s) {
    checked(s, {std::nullopt, true, false},
            {std::string("La configurazione è cambiata. Aggiorna lo stato e riprova."), false, false});
  });
}

TEST_P(AssistantsGolden, DemoWithTheAdvancedCardOpen) {
  // Set before expect_page opens the window. The taller 2400-point page leaves room for the open
  // advanced card.
  demo_mode = true;
  expect_page(
      "demo", [](SettingsState& s) { s.advanced_open = true; }, 2400);
}

TEST_P(AssistantsGolden, AccessCardWhileSaving) {
  expect_page("saving", [](SettingsState& s) {
    checked(s, {}, {});
    // Has to follow checked(), which sets executable_found to true.
    s.executable_found = false;
    s.policy_saving = true;
  });
}

// The access card alone, in each of its states: off, on for a while (its end in Rome's time), always on, and
// with a save running.
TEST_P(AssistantsGolden, AccessCardInEachState) {
  const Param p = GetParam();
  AgentAccessPolicy timed;
  timed.mode = AccessMode::timed;
  timed.until = base::UtcInstant::from_unix(kNow + 15 * 60);
  AgentAccessPolicy always;
  always.mode = AccessMode::always;
  // "off" and "saving" share the default policy and differ just in the flag, so their two images
  // isolate what a running save changes.
  const struct {
    const char* name;
    AgentAccessPolicy policy;
    bool saving;
  } states[] = {{"off", {}, false}, {"timed", timed, false}, {"always", always, false}, {"saving", {}, true}};
  for (const auto& state : states) {
    // Stored before open(), since each turn of the loop opens the card anew and must find its own
    // policy.
    set_policy(state.policy);
    const bool saving = state.saving;
    open(
        [saving](MailApp& m, gui::Window& w, MailApp::Cx& c) {
          m.settings_view.policy_saving = saving;
          return gui::into_any(gui::div().p(24).child(views::settings::ai::access_card(m, w, c)));
        },
        {640, 232}, p.scale);
    draw();
    dispatcher->advance(std::chrono::seconds(1));
    window->run_until_drawn();
    expect_golden(draw().convertToFormat(QImage::Format_RGB32),
                  std::string("assistants-access-") + state.name + "-" + p.name());
  }
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, AssistantsGolden,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // gtest accepts only letters, digits and underscores in parameter
                           // names, so "dark-2x" becomes "dark_2x" here. The image names keep the
                           // dash.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
