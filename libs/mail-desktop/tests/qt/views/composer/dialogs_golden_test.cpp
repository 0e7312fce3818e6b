// The composer's dialogs, the schedule dialog's picker and the send-later menu, drawn in a composer window
// over the main window's state at 07:00 on a Friday in Rome, in both appearances at two scales, still, with
// the program's own fonts; and what their clicks do. GUI_UPDATE_GOLDENS=1 rewrites the images.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include "../../app/app_fixture.hpp"
#include "../../golden.hpp"
#include "corvenzo/assets/assets.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/composer/composer.hpp"
#include "gui/animation.hpp"
#include "gui/desktop.hpp"
#include "gui/testing_desktop.hpp"

namespace corvenzo::app::testing {
namespace {

using views::composer::Composer;
using views::composer::Dialog;
using views::composer::Schedule;

// Friday 2026-09-25, 07:00 in Rome (05:00 UTC).
constexpr int64_t kFridayMorning = 1'790'312'400;

// One appearance and scale. The name ends the golden image's name, such as
// "composer-error-dark@2x", so two parameters must not share one; a scale other than 2 is labelled
// "@1x".
struct Param {
  bool dark;
  float scale;
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "@2x" : "@1x"); }
};

// Draws a composer in a test window and clicks it by element id or by point. SetUp fixes what
// would make the images differ between runs: fonts, zone, clock and animation. A test then puts a
// dialog in with show(), compares a picture with expect(), or sends a press with click() and reads
// the result through dialog() and schedule(). Both expect() and click() draw first, so they act on
// the current layout.
class ComposerDialogs : public AppTest, public ::testing::WithParamInterface<Param> {
 protected:
  // Installed while the fixture is built, so it is in place before SetUp opens the window.
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  gui::Window* window = nullptr;
  gui::Entity<Composer> composer;

  // Fonts, still mode and the local zone belong to the whole process. Left as they are, they would
  // change the tests that run afterwards.
  ~ComposerDialogs() override {
    QFontDatabase::removeAllApplicationFonts();
    gui::set_still_mode(std::nullopt);
    base::set_local_zone(base::LocalZone::from_environment());
  }
  void SetUp() override {
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
      auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
      ASSERT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
    }
    cx.set_asset_source(std::make_shared<Assets>());
    // Zone, clock and appearance are set before start(), so the main window's state is built from
    // them and not from the machine's own.
    base::set_local_zone(test_support::must(base::LocalZone::named("Europe/Rome")));
    clock->set(base::UtcInstant::from_unix(kFridayMorning));
    gui::set_still_mode(true);
    prefs.appearance = GetParam().dark ? mail_platform::Appearance::dark : mail_platform::Appearance::light;
    add_account("casa");
    start();
    settle();
    // Set after start(), so this is the theme in force when the composer is created and drawn.
    cx.set_global(theme::Theme::create(GetParam().dark, 0));
    gui::WindowOptions o;
    o.title = "Nuovo messaggio";
    o.bounds = {{0, 0}, {760, 620}};
    // The composer needs a window to be created, so the window opens with an empty root and gets
    // the composer as its root view below.
    window = gui::open_window(cx, o, [](gui::Window&, gui::App&) -> gui::AnyElement { return {}; });
    window->set_scale_factor(GetParam().scale);
    views::composer::Env env{m().prefs, m().data().accounts, m().store, app.downgrade(), false};
    composer = Composer::create(std::move(env), {}, *window, cx);
    window->set_root_view(composer);
    composer.read(cx).subject.update(
        cx, [](input::TextInput& t, input::Cx& icx) { t.set_value(icx, "Preventivo"); });
  }
  // Puts the dialog straight into the field, without the checks that would lead to it in use. The
  // notify makes the view draw again with it.
  void show(Dialog d) {
    composer.update(cx, [&](Composer& k, gui::Context<Composer>& kcx) {
      k.dialog = std::move(d);
      kcx.notify();
    });
  }
  // A reference into the composer: call this again after a click instead of keeping the result.
  const std::optional<Dialog>& dialog() { return composer.read(cx).dialog; }
  // Icons load in the background on first use: the second frame has them.
  QImage frame() {
    settle();
    window->render_image();
    settle();
    return window->render_image();
  }
  // The pointer rests in a corner, so that no row shows its hover.
  void expect(const std::string& name) {
    // This first frame lays the window out, so the pointer moves over what is really there; the
    // frame taken afterwards is the one compared.
    frame();
    window->dispatch_event(gui::MouseMoveEvent{{2, 610}, std::nullopt, {}});
    expect_golden(frame().convertToFormat(QImage::Format_RGB32),
                  "composer-" + name + "-" + GetParam().name());
  }
  // Move, press and release at one point, as a mouse sends them. The frame beforehand matters,
  // since the press is matched against the last layout.
  void click_at(gui::Point p) {
    frame();
    window->dispatch_event(gui::MouseMoveEvent{p, std::nullopt, {}});
    window->dispatch_event(gui::MouseDownEvent{p, gui::MouseButton::Left, {}, 1});
    window->dispatch_event(gui::MouseUpEvent{p, gui::MouseButton::Left, {}, 1});
    settle();
  }
  void click(const gui::ElementId& id) {
    // bounds_of knows only what has been laid out, so an element that has just appeared needs this
    // frame.
    frame();
    const auto b = window->bounds_of(id);
    // A failed ASSERT leaves this helper only; the test goes on after it.
    ASSERT_TRUE(b) << id.to_string();
    click_at({b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2});
  }
  // Valid only while a schedule dialog is shown: the optional is read unchecked, and another kind
  // of dialog makes std::get throw.
  Schedule schedule() { return std::get<Schedule>(*dialog()); }
};

// Six dialogs in one composer, one replacing the other, which over the four parameters makes 24
// images.
TEST_P(ComposerDialogs, EveryVariant) {
  const std::pair<const char*, Dialog> cases[] = {
      {"missing-attachment", views::composer::MissingAttachment{}},
      {"no-subject", views::composer::NoSubject{}},
      {"demo", views::composer::DemoSend{}},
      {"confirm-close", views::composer::ConfirmClose{}},
      {"error", views::composer::Error{"Indirizzi non validi: bob, anna@",
                                       std::make_shared<const std::string>("Invio non riuscito")}},
      {"schedule", Schedule{}},
  };
  for (const auto& [name, d] : cases) {
    SCOPED_TRACE(name);
    show(d);
    expect(name);
  }
}

// A press anywhere but on a button leaves the dialog as it is.
TEST_P(ComposerDialogs, TheBackdropStopsEveryClick) {
  show(views::composer::NoSubject{});
  click_at({6, 6});
  click("composer-dialog");
  ASSERT_TRUE(dialog());
  EXPECT_TRUE(std::holds_alternative<views::composer::NoSubject>(*dialog()));
  // Cancel does close it, which shows that presses reach the dialog and that the two before were
  // ignored, not lost.
  click("composer-dialog-cancel");
  EXPECT_FALSE(dialog());
}

TEST_P(ComposerDialogs, TheSchedulePicker) {
  show(Schedule{});
  click("schedule-hour-trigger");
  expect("schedule-hours");
  // The options exist only while the list is open, so the trigger has to be clicked before an
  // option.
  click(gui::ElementId("schedule-hour-option", 6));
  // Day 0 is today. With the clock at 07:00, hour 6 is already over, whatever the minute.
  click(gui::ElementId("schedule-day", 0));
  EXPECT_EQ(schedule().day, 0);
  EXPECT_EQ(schedule().hour, 6u);
  expect("schedule-past");
  // Drawn disabled, the button does nothing.
  click("composer-dialog-schedule");
  EXPECT_TRUE(dialog());
  EXPECT_TRUE(m().outbox.items.empty());

  // Moves the choice to 07:45 today, ahead of the clock again.
  click("schedule-minute-trigger");
  click(gui::ElementId("schedule-minute-option", 45));
  click("schedule-hour-trigger");
  click(gui::ElementId("schedule-hour-option", 7));
  EXPECT_EQ(schedule().minute, 45u);
  EXPECT_EQ(schedule().hour, 7u);
}

// Left open past the time it shows, "Programma invio" sends nothing and the dialog says the time is gone.
TEST_P(ComposerDialogs, AScheduleLeftOpenPastItsTime) {
  // With a recipient and a subject in place, the passed time is what is left to stop the sending.
  composer.read(cx).to.update(cx, [](views::recipients::RecipientField& r, views::recipients::FieldCx& fcx) {
    r.set_addresses({models::MailAddress::create(std::nullopt, "anna@example.org")}, fcx);
  });
  show(Schedule{0, 7, 15});
  frame();
  // 16 minutes after 07:00 is 07:16, one minute past the chosen 07:15, which was still ahead when
  // the dialog was first drawn.
  clock->set(base::UtcInstant::from_unix(kFridayMorning + 16 * 60));
  click("composer-dialog-schedule");
  ASSERT_TRUE(dialog());
  EXPECT_TRUE(m().outbox.items.empty());
  expect("schedule-expired");
}

// The send-later drop-down as the window's trigger opens it: the four presets of a Friday and the
// custom choice, which opens the schedule dialog at tomorrow 08:00.
TEST_P(ComposerDialogs, TheSendLaterMenu) {
  // The window now draws only the drop-down. The composer lives on through the fixture's handle
  // and supplies the menu, but its dialog is not on screen, so the end of the test reads the field
  // instead of a picture.
  window->set_root([this](gui::Window& w, gui::App& a) -> gui::AnyElement {
    auto later =
        ui::dropdown::Dropdown::custom("composer-later",
                                       [](bool, gui::Window& ww, gui::App& aa) {
                                         ui::button::Button b("composer-later-button", "Invia più tardi");
                                         return gui::into_any(std::move(b).render(ww, aa));
                                       })
            .menu(composer.read(a).later_menu())
            .render(w, a);
    return gui::into_any(gui::div()
                             .size_full()
                             .p(24)
                             .bg(gui::solid(a.global<theme::Theme>().background))
                             .text_color(a.global<theme::Theme>().text)
                             .child(std::move(later)));
  });
  click("composer-later-trigger");
  expect("later-menu");
  click("composer-later-custom");
  ASSERT_TRUE(dialog());
  // Days count from today, so 1 is tomorrow.
  EXPECT_EQ(schedule().day, 1);
  EXPECT_EQ(schedule().hour, 8u);
  EXPECT_EQ(schedule().minute, 0u);
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, ComposerDialogs,
                         ::testing::Values(Param{false, 1}, Param{true, 1}, Param{false, 2}, Param{true, 2}),
                         [](const auto& param_info) {
                           // GoogleTest takes only letters, digits and underscores in these names:
                           // "dark@2x" becomes "dark_2x".
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '@' || c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::app::testing
