// The sign-in banner: its rules as tables, then the window's life on the virtual clock with the layer's
// recording desktop (placement, fades and sizes, phases, copy, leave, the dismissal, a new alert), and the
// card's look as goldens.
#include "corvenzo/access/banner.hpp"

#include <cmath>

#include <QAction>
#include <QMenu>

#include "../app/app_fixture.hpp"
#include "../fonts.hpp"
#include "../golden.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/app/render.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/menubar/status_item.hpp"
#include "gui/animation.hpp"
#include "gui/platform.hpp"
#include "gui/testing_desktop.hpp"
#include "gui/widgets/native_menus.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using access::AccessAlert;
using access::AccessBanner;

// Builds an alert with a code, a link or both. The shown text is derived from the code by
// grouped_code, so the two cannot disagree, and without a code both stay unset.
AccessAlert make_alert(std::string id, std::optional<std::string> code, std::optional<std::string> link,
                       std::string sender = "Banca Fiora") {
  AccessAlert a;
  a.message_id = std::move(id);
  a.sender = std::move(sender);
  a.domain = "bancaorsolina.example";
  if (code) {
    a.info.code = *code;
    a.info.code_text = access::grouped_code(*code);
  }
  a.info.link = std::move(link);
  // A fixed instant, so the alert is the same on every run.
  a.at = base::UtcInstant::from_unix(1'790'000'000);
  return a;
}

// Only six to eight digits are split, with the shorter half first: seven become 3 + 4. Other
// lengths, and codes with a letter, are returned unchanged.
TEST(BannerRules, CodeGrouping) {
  const std::pair<const char*, const char*> cases[] = {
      {"736205", "736 205"}, {"1234567", "123 4567"}, {"12345678", "1234 5678"},
      {"12345", "12345"},    {"73620A", "73620A"},    {"", ""},
  };
  for (const auto& [code, shown] : cases)
    EXPECT_EQ(access::grouped_code(code), shown) << code;
}

// The origin is that of the 64-point icon, centred where the 368 by 118 card will stand. The card
// is centred across the display and has 0.6 of the free height above it: for 1440 by 900, (1440 -
// 368) / 2 + 152 = 688 and (900 - 118) * 0.6 + 27 = 496.2. The display's own origin is added,
// which may be negative. With no display the card stands at 80, 80.
TEST(BannerRules, PlacementOnDisplaysWithTheirOrigins) {
  struct Case {
    std::optional<gui::Bounds> display;
    gui::Point origin;
  };
  const Case cases[] = {
      {gui::Bounds{{0, 0}, {1440, 900}}, {688, 496.2f}},
      {gui::Bounds{{-1920, -200}, {1920, 1080}}, {-1920 + 776 + 152, -200 + 577.2f + 27}},
      {gui::Bounds{{1440, 100}, {1280, 800}}, {1440 + 456 + 152, 100 + 409.2f + 27}},
      {std::nullopt, {232, 107}},
  };
  for (const auto& c : cases) {
    const auto o = access::banner_origin(c.display);
    EXPECT_NEAR(o.x, c.origin.x, 0.01) << (c.display ? c.display->origin.x : -1);
    EXPECT_NEAR(o.y, c.origin.y, 0.01) << (c.display ? c.display->origin.y : -1);
  }
}

// Part i starts at 0.16 * i and all parts end at 1. For part 1 at 0.58, (0.58 - 0.16) / 0.84 =
// 0.5, which is then eased to 1 - 0.5^5 = 0.96875. Before its start a part stays at 0, as part 2
// does at 0.2.
TEST(BannerRules, RevealProgressStaggersTheThreeParts) {
  const auto e = [](float u) { return 1 - std::pow(1 - u, 5.0f); };
  struct Case {
    int index;
    float t, p;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 0.5f, e(0.5f)}, {0, 1, 1},           {1, 0.16f, 0}, {1, 0.58f, e(0.5f)},
      {1, 1, 1}, {2, 0.32f, 0},      {2, 0.66f, e(0.5f)}, {2, 0.2f, 0},  {2, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(access::reveal_progress(c.index, c.t), c.p, 1e-5) << c.index << " at " << c.t;
}

// The CSS definition: x(s) and y(s) of the cubic Bézier through (0,0), (x1,y1), (x2,y2), (1,1); the value
// at t is y(s) where x(s) = t, found by bisection.
float css_cubic_bezier(float x1, float y1, float x2, float y2, float t) {
  // One coordinate of the curve in its Bernstein form. The end points 0 and 1 are fixed, so only
  // the two control values a and b are passed.
  auto coord = [](float a, float b, double s) {
    return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
  };
  // Halving works because x(s) never falls while x1 and x2 lie between 0 and 1. Sixty halvings
  // narrow s to the precision of a double.
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (coord(x1, x2, mid) < t ? lo : hi) = mid;
  }
  return static_cast<float>(coord(y1, y2, (lo + hi) / 2));
}

TEST(BannerRules, TheMotionsTimingFollowsTheCssCubicBezier) {
  // The first two curves have a control point above 1 and pass their target before settling, so an
  // easing that cut its result to 1 would fail on the first.
  const std::array<float, 4> curves[] = {
      {0.30f, 1.38f, 0.52f, 1}, {0.22f, 1.08f, 0.32f, 1}, {0.45f, 0, 0.55f, 1}};
  for (const auto& c : curves) {
    const auto easing = gui::cubic_bezier(c[0], c[1], c[2], c[3]);
    for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f})
      EXPECT_NEAR(easing(t), css_cubic_bezier(c[0], c[1], c[2], c[3], t), 2e-3) << c[1] << " at " << t;
  }
}

// Fixture for the banner's window. The test desktop records bounds, opacity and display instead of
// showing anything, the clipboard is in memory and opened links are collected, so each step can be
// checked on the virtual clock.
class Banner : public AppTest {
 protected:
  void SetUp() override {
    cx.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
      if (auto bytes = embedded::embedded(path)) return std::string(*bytes);
      return std::nullopt;
    });
    cx.set_clipboard(clipboard);
    // Returning true reports that the link was opened.
    cx.set_url_opener([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    start();
    settle();
    // This needs the application's preferences, so it comes after start().
    with([](MailApp& a, MailApp::Cx& c) { install_globals(c.app, a.prefs, false); });
  }
  void TearDown() override {
    // The status item and the still mode live outside the fixture; left as they are, they would
    // reach into the next test.
    menubar::mac::hide(cx);
    gui::set_still_mode(std::nullopt);
  }
  // The full path for an alert: it updates the recent list and then opens the window. Tests that
  // need a handle on the banner call open_banner instead.
  void show(AccessAlert alert) {
    with([&](MailApp& a, MailApp::Cx& c) { access::show_alert(a, std::move(alert), c); });
  }
  const gui::testing::TestDesktop::Record* last_record() {
    auto opened_windows = desktop->opened();
    return opened_windows.empty() ? nullptr : desktop->record(*opened_windows.back());
  }
  template <class F>
  void on_banner(const gui::WeakEntity<AccessBanner>& weak, gui::Window& w, F&& f) {
    weak.update(cx, [&](AccessBanner& b, AccessBanner::Cx& c) { f(b, w, c); });
  }

  // Installed while the fixture is being built, before SetUp starts the application, so that every
  // window is opened on the recording desktop.
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  std::shared_ptr<gui::MemoryClipboard> clipboard = std::make_shared<gui::MemoryClipboard>();
  std::vector<std::string> opened;
};

// The second "a" replaces the first and moves to the front. After "f" the order is f, e, d, c, a,
// b, and the limit of five drops "b".
TEST_F(Banner, RecentKeepsOneAlertPerMessageAndAtMostFive) {
  for (const char* id : {"a", "b", "a", "c", "d", "e", "f"})
    show(make_alert(id, "111222", std::nullopt));
  std::vector<std::string> ids;
  for (const auto& a : m().access.recent)
    ids.push_back(a.message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f", "e", "d", "c", "a"}));
}

TEST_F(Banner, TheWindowPopsUpGrowsAndShowsTheCardOnTime) {
  desktop->screens = {{1, {{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, true},
                      {2, {{1440, -120}, {1920, 1080}}, {{1440, -120}, {1920, 1080}}, false}};
  // The pointer's x of 2000 lies between 1440 and 3360, on the second display, which is not the
  // primary one.
  desktop->pointer = gui::Point{2000, 300};
  std::optional<gui::WeakEntity<AccessBanner>> weak;
  with([&](MailApp& a, MailApp::Cx& c) {
    // open_banner does not fill the recent list itself, so the alert is put there by hand.
    a.access.recent.insert(a.access.recent.begin(), make_alert("m1", "736205", std::nullopt));
    weak = access::open_banner(a, a.access.recent.front(), c);
  });
  ASSERT_TRUE(weak);
  const auto* r = last_record();
  ASSERT_TRUE(r);
  gui::Window& w = *desktop->opened().back();
  EXPECT_TRUE(r->options.floating_panel);
  EXPECT_TRUE(r->options.show_without_activating);
  EXPECT_EQ(r->display, 2u) << "the display under the pointer";
  const gui::Point origin = access::banner_origin(gui::Bounds{{1440, -120}, {1920, 1080}});
  // The first recorded bounds are those at creation; the motion adds its own after them.
  EXPECT_EQ(r->bounds_changes.front(), (gui::Bounds{origin, {64, 64}}));
  EXPECT_EQ(r->opacity, 0) << "transparent at creation";
  EXPECT_EQ(desktop->active_window(), nullptr) << "the banner never takes the focus";

  // 255 stands for a banner that no longer exists, so a lost one fails the comparison instead of
  // being read.
  auto phase = [&] { return weak->upgrade() ? weak->upgrade()->read(cx).phase : 255; };
  // Performs the main action and holds if nothing was copied. It is only meaningful while the
  // clipboard is still empty, so it must be used before the first real copy.
  auto clicks_ignored = [&] {
    on_banner(*weak, w,
              [](AccessBanner& b, gui::Window& win, AccessBanner::Cx& c) { b.main_action(win, c); });
    return !clipboard->read();
  };
  dispatcher->advance(40ms);
  // 28.8 is 0.45 of the icon's 64 points.
  EXPECT_NEAR(r->bounds.size.width, 28.8, 0.01) << "the icon starts small";
  dispatcher->advance(620ms);
  EXPECT_EQ(r->opacity, 1);
  EXPECT_NEAR(r->bounds.size.width, 64, 0.01);
  EXPECT_EQ(phase(), 0);
  EXPECT_TRUE(clicks_ignored()) << "phase 0";
  dispatcher->advance(240ms);  // 900 ms
  EXPECT_EQ(phase(), 1);
  EXPECT_TRUE(clicks_ignored()) << "phase 1";
  // 900 + 329 = 1229 ms, one short of the change to phase 2, so the two steps fix the moment to
  // the millisecond.
  dispatcher->advance(329ms);
  EXPECT_EQ(phase(), 1);
  dispatcher->advance(1ms);  // 1,230 ms
  EXPECT_EQ(phase(), 2);
  // 1230 + 490 = 1720 ms, which is 820 ms after the growth began at 900.
  dispatcher->advance(490ms);  // the growth's 820 ms are over
  EXPECT_NEAR(r->bounds.size.width, 368, 0.01);
  EXPECT_NEAR(r->bounds.size.height, 118, 0.01);
  // Half the card is 184 by 59 and half the icon 32 by 32. Both give the same centre, so the
  // window must move up and left as it grows.
  const gui::Point centre{origin.x + 32, origin.y + 32};
  EXPECT_NEAR(r->bounds.origin.x + 184, centre.x, 0.01) << "it grows about its centre";
  EXPECT_NEAR(r->bounds.origin.y + 59, centre.y, 0.01);

  // The card's click copies the code itself, not its grouped text, and the banner leaves 700 ms later.
  on_banner(*weak, w, [](AccessBanner& b, gui::Window& win, AccessBanner::Cx& c) { b.main_action(win, c); });
  ASSERT_TRUE(clipboard->read());
  EXPECT_EQ(clipboard->read()->text, "736205");
  EXPECT_TRUE(weak->upgrade()->read(cx).copied);
  dispatcher->advance(699ms);
  EXPECT_FALSE(weak->upgrade()->read(cx).leaving);
  EXPECT_TRUE(m().access.banner);
  dispatcher->advance(1ms);
  EXPECT_TRUE(weak->upgrade()->read(cx).leaving);
  EXPECT_FALSE(m().access.banner) << "a leaving banner is no longer the application's";
  // A different text goes in first, because a second copy of the same code could not be told from
  // no copy at all.
  clipboard->write(gui::ClipboardItem{"other", std::nullopt});
  on_banner(*weak, w, [](AccessBanner& b, gui::Window& win, AccessBanner::Cx& c) { b.main_action(win, c); });
  EXPECT_EQ(clipboard->read()->text, "other") << "clicks after leave are ignored";
  // One millisecond before the end the window is still open, already transparent and shrunk to
  // 0.94 of its width: 368 * 0.94 = 345.92.
  dispatcher->advance(379ms);
  // The motion's last step is due with the close.
  EXPECT_NEAR(r->opacity, 0, 0.01);
  EXPECT_NEAR(r->bounds.size.width, 345.92, 0.1);
  EXPECT_EQ(desktop->opened().size(), 1u);
  dispatcher->advance(1ms);
  EXPECT_TRUE(desktop->opened().empty()) << "closed 380 ms after leaving";
}

TEST_F(Banner, WithoutActivatingItOpensOnThePrimaryDisplay) {
  setenv("CORVENZO_NO_ACTIVATE", "1", 1);
  desktop->screens = {{1, {{-1280, 0}, {1280, 800}}, {{-1280, 0}, {1280, 800}}, false},
                      {2, {{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, true}};
  desktop->pointer = gui::Point{-600, 300};
  show(make_alert("m1", "736205", std::nullopt));
  // Unset before the first assertion that can end the test, since the variable belongs to the
  // whole process.
  unsetenv("CORVENZO_NO_ACTIVATE");
  const auto* r = last_record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->display, 2u);
  // The place is worked out from the whole display, not from its usable part that begins at y =
  // 25.
  EXPECT_EQ(r->bounds_changes.front().origin, access::banner_origin(gui::Bounds{{0, 0}, {1440, 900}}));
}

TEST_F(Banner, ItLeavesAfterThreeMinutesAndANewAlertTakesItsPlaceAtOnce) {
  show(make_alert("m1", "736205", std::nullopt));
  ASSERT_EQ(desktop->opened().size(), 1u);
  // The banner stays for 180 seconds in all, then takes the usual 380 ms to close.
  dispatcher->advance(179s);
  EXPECT_TRUE(m().access.banner);
  dispatcher->advance(1s);
  EXPECT_FALSE(m().access.banner);
  dispatcher->advance(380ms);
  EXPECT_TRUE(desktop->opened().empty());

  show(make_alert("m2", "111222", std::nullopt));
  ASSERT_EQ(desktop->opened().size(), 1u);
  dispatcher->advance(2s);
  // The second banner is fully shown before the third comes. Opacity 0 and phase 0 below therefore
  // prove a new window that starts from the beginning, not the old one with new content.
  EXPECT_EQ(desktop->record(*desktop->opened()[0])->opacity, 1);
  std::optional<gui::WeakEntity<AccessBanner>> second;
  with([&](MailApp& a, MailApp::Cx& c) {
    second = access::open_banner(a, make_alert("m3", std::nullopt, "https://tavolozza.example/auth"), c);
  });
  ASSERT_EQ(desktop->opened().size(), 1u) << "the old window closed at once";
  EXPECT_EQ(second->upgrade()->read(cx).phase, 0);
  EXPECT_EQ(desktop->record(*desktop->opened()[0])->opacity, 0);
}

TEST_F(Banner, AWindowThatCannotOpenStillUpdatesRecentAndTheMenu) {
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  // The desktop now refuses to open windows. The alert must still be listed in recent and in the
  // status menu, where the entry shows the grouped code and the sender.
  desktop->refuse_windows = true;
  show(make_alert("m1", "736205", std::nullopt));
  EXPECT_FALSE(m().access.banner);
  ASSERT_EQ(m().access.recent.size(), 1u);
  ASSERT_TRUE(menubar::live_status_item());
  bool listed = false;
  for (QAction* action : menubar::live_status_item()->menu()->actions())
    listed |= action->text().toStdString() == "Copia 736 205 · Banca Fiora";
  EXPECT_TRUE(listed);
}

TEST_F(Banner, OpeningTheLinkLeavesAndTheCloseButtonToo) {
  std::optional<gui::WeakEntity<AccessBanner>> weak;
  with([&](MailApp& a, MailApp::Cx& c) {
    weak = access::open_banner(a, make_alert("m1", std::nullopt, "https://tavolozza.example/auth/magic"), c);
  });
  gui::Window& w = *desktop->opened().back();
  // Clicks count only from phase 2, which begins at 1230 ms.
  dispatcher->advance(1230ms);
  on_banner(*weak, w, [](AccessBanner& b, gui::Window& win, AccessBanner::Cx& c) { b.main_action(win, c); });
  // With no code the main action opens the link, and the banner leaves at once, without the 700 ms
  // that follow a copy.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://tavolozza.example/auth/magic"}));
  EXPECT_TRUE(weak->upgrade()->read(cx).leaving);
  on_banner(*weak, w, [](AccessBanner& b, gui::Window& win, AccessBanner::Cx& c) { b.copy(win, c); });
  EXPECT_FALSE(clipboard->read()) << "a link has no code to copy";
}

// --- The card's look ---

class BannerLook : public Banner {
 protected:
  // The card names the program's own family; without its faces loaded it would be drawn in a stand-in.
  void SetUp() override {
    // The base set-up runs first, and the tear-down below keeps the same order.
    Banner::SetUp();
    corvenzo::testing::load_application_fonts();
  }
  void TearDown() override {
    Banner::TearDown();
    corvenzo::testing::unload_application_fonts();
  }
  // Draws the finished card in both themes and at both scales, so each name has four goldens, such
  // as access-banner-code-dark@2x.
  void check(const std::string& name, AccessAlert alert, bool copied = false) {
    for (const bool dark : {false, true})
      for (const float scale : {1.0f, 2.0f}) {
        with([&](MailApp& a, MailApp::Cx& c) { install_globals(c.app, a.prefs, dark); });
        // Stops motion, so that a picture does not depend on when it is taken. The base tear-down
        // lifts it again.
        gui::set_still_mode(true);
        // The banner is built directly in phase 2 and outside open_banner, so no timers or growth
        // are involved.
        auto banner = cx.new_entity<AccessBanner>(AccessBanner{alert, {}, copied, false, 2});
        gui::testing::TestWindow window(cx, access::kCardSize, scale);
        window.window().set_root_view(banner);
        const auto clear = dark ? gui::Hsla{0, 0, 0.12f, 1} : gui::Hsla{0, 0, 0.9f, 1};
        // The first drawing may start work that settle() then completes; only the second is
        // compared.
        window.render(clear);
        settle();
        expect_golden(window.render(clear), "access-banner-" + name + (dark ? "-dark" : "-light") + "@" +
                                                std::to_string(static_cast<int>(scale)) + "x");
      }
  }
};

TEST_F(BannerLook, ACode) {
  check("code", make_alert("m1", "736205", std::nullopt));
}
TEST_F(BannerLook, ALinkOnly) {
  check("link",
        make_alert("m1", std::nullopt, "https://www.tavolozza.example/auth/magic?token=demo", "Tavolozza"));
}
TEST_F(BannerLook, Both) {
  check("both", make_alert("m1", "736205", "https://tavolozza.example/auth/magic?token=demo"));
}
TEST_F(BannerLook, Copied) {
  check("copied", make_alert("m1", "736205", std::nullopt), true);
}
// The link has a path but an empty host, so the card has no site name to take from it.
TEST_F(BannerLook, ALinkWithoutHost) {
  check("link-without-host", make_alert("m1", std::nullopt, "https:///auth", "Tavolozza"));
}

}  // namespace
}  // namespace corvenzo::app::testing
