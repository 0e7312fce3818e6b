// The main window's root: the sidebar's width, the page fade's key, the toast and its close button, and the
// mailto links turned into compose requests.
#include "corvenzo/app/render.hpp"
#include "app_fixture.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/menus/menus.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/elements.hpp"

#include <QApplication>
#include <QMenu>

namespace corvenzo::app::testing {
namespace {

// The window is a fixture member, so it exists before the application does and has no root until
// mount runs. That gap lets a test install an appearance source first, which the very first frame
// then obeys.
class RenderTest : public AppTest {
 protected:
  gui::testing::TestWindow window{cx, {1440, 900}};
  void mount() {
    // The loader is set before the first render, so that the icons of that frame can be found. A
    // path that is not embedded gives nullopt.
    cx.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
      if (auto bytes = embedded::embedded(path)) return std::string(*bytes);
      return std::nullopt;
    });
    start();
    settle();
    window.window().set_root_view(app);
    window.render();
  }
};

TEST_F(RenderTest, TheSidebarWidthIsClampedToItsRange) {
  mount();
  // Each pair is the stored preference and the drawn width: 100 is raised to 220, 260 lies within
  // the range and passes unchanged, and 900 is lowered to 360.
  const std::pair<float, float> cases[] = {{100, 220}, {260, 260}, {900, 360}};
  for (const auto& [preference, drawn] : cases) {
    with([&](MailApp& a, MailApp::Cx& c) {
      // The field is written directly, so the view has to be told with notify before the next
      // render.
      a.prefs.sidebarWidth = preference;
      c.notify();
    });
    window.render();
    auto bounds = window.bounds_of("sidebar");
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->size.width, drawn) << preference;
  }
}

TEST(PageFade, ListPagesShareOneKeySoOnlyOtherMovesReplayIt) {
  const Selection folder_a{Selection::Folder{"a"}}, folder_b{Selection::Folder{"b"}}, home{Selection::Home{}};
  EXPECT_EQ(page_motion_key(folder_a), page_motion_key(folder_b));
  // The unified inbox counts as a list page too, so going from it to a folder keeps the fade as it
  // is.
  EXPECT_EQ(page_motion_key(folder_a), page_motion_key(Selection::unified_inbox()));
  EXPECT_NE(page_motion_key(folder_a), page_motion_key(home));
  EXPECT_NE(page_motion_key(home), page_motion_key({Selection::Settings{SettingsSection::Ai}}));
}

TEST_F(RenderTest, ANewToastReplacesTheShownOneAndOnlyItsOwnCloseRemovesIt) {
  mount();
  with([](MailApp& a, MailApp::Cx& c) { a.push_toast("Archiviati: 2", false, c); });
  // The id is copied now because the second push replaces the toast it belongs to.
  const uint64_t first = m().toast->id;
  window.render();
  ASSERT_TRUE(window.bounds_of("toast"));
  with([](MailApp& a, MailApp::Cx& c) { a.push_toast("Spostamento non riuscito", true, c); });
  window.render();
  // Calling the callback directly plays a late close of the first toast: its id no longer matches
  // the one shown, so nothing is removed.
  close_toast_callback(app.downgrade(), first)(cx);
  ASSERT_TRUE(m().toast) << "an older toast's close leaves the newer one";
  EXPECT_EQ(toast_text(), "Spostamento non riuscito");
  auto toast = window.bounds_of("toast");
  ASSERT_TRUE(toast);
  EXPECT_GE(toast->left(), 260) << "the toast starts at the sidebar's edge";
  EXPECT_LE(toast->size.width, 560);
  dispatcher->advance(std::chrono::milliseconds(300));  // the rise has ended
  window.render();
  toast = window.bounds_of("toast");
  // Measured only after the rise, since the position moves during it: the toast rests 20 points
  // above the bottom of the 900 point window.
  EXPECT_EQ(toast->bottom(), 900 - 20);
  const auto close = window.bounds_of("toast-close");
  ASSERT_TRUE(close);
  window.simulate_click({close->left() + close->size.width / 2, close->top() + close->size.height / 2});
  EXPECT_FALSE(m().toast);
  // The click clears the state at once, but bounds_of tells what the last frame drew, so another
  // render is needed before the toast's bounds are gone.
  window.render();
  EXPECT_FALSE(window.bounds_of("toast"));
}

TEST_F(RenderTest, TheWindowsAppearanceDecidesTheThemeUnderTheSystemSetting) {
  auto appearance = std::make_shared<gui::FixedAppearance>(gui::Appearance::Dark);
  window.window().set_appearance_source(appearance);
  mount();
  EXPECT_TRUE(cx.global<theme::Theme>().dark);
  appearance->set(gui::Appearance::Light);
  window.render();
  EXPECT_FALSE(cx.global<theme::Theme>().dark);
  // The system source still says light here, so a dark theme can come only from the preference.
  // Nothing notifies the view, hence the explicit request for a frame.
  with([](MailApp& a, MailApp::Cx&) { a.prefs.appearance = mail_platform::Appearance::dark; });
  window.window().request_frame();
  window.render();
  EXPECT_TRUE(cx.global<theme::Theme>().dark) << "a set appearance wins over the system's";
}

TEST_F(RenderTest, DragStripsMoveTheWindowADoublePressZoomsAndTheMenuButtonOpensTheMenus) {
  struct Platform : gui::Window::Platform {
    std::vector<std::string> calls;
    void show() override {}
    void hide() override {}
    void activate() override {}
    void set_title(const std::string&) override {}
    bool is_visible() const override { return true; }
    void zoom() override { calls.push_back("zoom"); }
    void start_move() override { calls.push_back("move"); }
  } platform;
  mount();
  menus::install(cx);
  window.window().set_platform(&platform);
  // The strip across the window, above the search pill that stands on it from 10 points down.
  window.simulate_mouse_down({800, 4});
  window.simulate_mouse_up({800, 4});
  // A second press at the same spot makes a double press and zooms instead of starting another
  // move. The third press is elsewhere and counts as single again, which gives move, zoom, move.
  window.simulate_mouse_down({800, 4});
  window.simulate_mouse_up({800, 4});
  window.simulate_mouse_down({100, 38});  // the sidebar's taller strip
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"move", "zoom", "move"}));
  window.simulate_mouse_up({100, 38});
  // The recorder is a local of this test while the window belongs to the fixture and outlives it,
  // so the pointer is taken back before the test can return.
  window.window().set_platform(nullptr);

  const auto button = window.bounds_of("menu-button");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->origin, kWindowButtons);
  window.simulate_click({button->left() + 4, button->top() + 4});
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_TRUE(popup);
  auto* menu = qobject_cast<QMenu*>(popup);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->actions().size(), 6);
  EXPECT_EQ(menu->actions()[3]->text(), "Posta");
  // An open popup would stay the application's active one after the test.
  menu->close();
}

}  // namespace
}  // namespace corvenzo::app::testing
