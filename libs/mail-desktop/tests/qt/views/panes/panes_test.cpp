// The two pane handles dragged through the layer's dispatch in the main window, with the real preferences
// file of a temporary data folder and the virtual clock: the bounds of each pane, each parent moving only its
// own pane, the save put off until 300 ms after the last move, the double click's reset written at once, and
// a save that fails.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../mailbox/page_fixture.hpp"
#include "corvenzo/views/panes/panes.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Panes : public MailboxPage {
 protected:
  void SetUp() override { add_message(inbox, 1, 60); }
  const std::string& file() { return m().paths.preferences_path; }
  std::optional<mail_platform::Preferences> stored() {
    if (!fs::exists(file())) return std::nullopt;
    return test_support::must(mail_platform::Preferences::load(file()));
  }
  void set_widths(float sidebar, float list) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.prefs.sidebarWidth = sidebar;
      a.prefs.listWidth = list;
      c.notify();
    });
    window->render();
    fs::remove(file());
  }
  gui::Point grip(const char* handle) { return bounds(handle).center(); }
  // Press the handle, move the pointer a few points to start the drag, then to each x, and let go.
  void drag(const char* handle, std::vector<float> xs, std::chrono::milliseconds between = 0ms) {
    const gui::Point start = grip(handle);
    window->simulate_mouse_down(start);
    window->simulate_mouse_move({start.x + 4, start.y}, gui::MouseButton::Left);
    for (float x : xs) {
      if (between > 0ms) dispatcher->advance(between);
      window->simulate_mouse_move({x, start.y}, gui::MouseButton::Left);
    }
    window->simulate_mouse_up({xs.back(), start.y});
    window->render();
  }
  float page_left() { return bounds("mailbox-page").left(); }
};

TEST_F(Panes, EachHandleMovesItsOwnPaneWithinItsBounds) {
  struct Case {
    float window, sidebar, list;
    const char* handle;
    float to;  // the pointer's x inside the handle's parent
    float sidebar_after, list_after;
  };
  const Case cases[] = {
      {1440, 260, 380, "sidebar-resize", 100, 220, 380},
      {1440, 260, 380, "sidebar-resize", 500, 360, 380},
      {1440, 260, 380, "sidebar-resize", 301, 301, 380},
      {1440, 260, 380, "list-resize", 900, 260, 640},  // 1440 - 260 - 420 = 760: clamped to 640
      {1440, 260, 380, "list-resize", 100, 260, 300},
      {1440, 260, 380, "list-resize", 455, 260, 455},
      {1080, 360, 300, "list-resize", 500, 360, 300},  // 1080 - 360 - 420 < 300: no room to resize
  };
  open({1440, 900});
  for (const auto& c : cases) {
    window.emplace(cx, gui::Size{c.window, 800}, 1);
    window->window().set_root_view(app);
    set_widths(c.sidebar, c.list);
    const float origin = std::string(c.handle) == "sidebar-resize" ? 0 : page_left();
    drag(c.handle, {origin + c.to});
    EXPECT_FLOAT_EQ(m().prefs.sidebarWidth, c.sidebar_after) << c.handle << " to " << c.to;
    EXPECT_FLOAT_EQ(m().prefs.listWidth, c.list_after) << c.handle << " to " << c.to;
    EXPECT_FLOAT_EQ(bounds("sidebar").size.width, c.sidebar_after);
    EXPECT_FLOAT_EQ(bounds("mailbox-list").size.width, c.list_after);
    // The handle follows the boundary it moves.
    EXPECT_FLOAT_EQ(bounds("list-resize").left(), page_left() + c.list_after - 3);
    EXPECT_FLOAT_EQ(bounds("sidebar-resize").left(), c.sidebar_after - 3);
  }
}

TEST_F(Panes, TenMovesWithin200MillisecondsWriteOnce300MillisecondsAfterTheLast) {
  open();
  set_widths(260, 380);
  ASSERT_FALSE(stored());
  const float left = page_left();
  std::vector<float> xs;
  for (int i = 0; i < 10; ++i)
    xs.push_back(left + 400 + 10 * static_cast<float>(i));
  drag("list-resize", xs, 20ms);  // the last move at 200 ms
  EXPECT_FLOAT_EQ(m().prefs.listWidth, 490);
  EXPECT_FALSE(stored()) << "nothing written while dragging";
  dispatcher->advance(299ms);
  EXPECT_FALSE(stored());
  dispatcher->advance(1ms);
  auto written = stored();
  ASSERT_TRUE(written) << "written 300 ms after the last move";
  EXPECT_FLOAT_EQ(written->listWidth, 490);
  EXPECT_FLOAT_EQ(written->sidebarWidth, 260);
  fs::remove(file());
  dispatcher->advance(5s);
  EXPECT_FALSE(stored()) << "and only once";
  EXPECT_EQ(toast_text(), "");
}

TEST_F(Panes, ADoubleClickPutsTheDefaultWidthBackAndWritesAtOnce) {
  open();
  set_widths(300, 500);
  // A single click does nothing.
  window->simulate_click(grip("list-resize"));
  EXPECT_FLOAT_EQ(m().prefs.listWidth, 500);
  EXPECT_FALSE(stored());
  dispatcher->advance(1s);

  window->simulate_click(grip("list-resize"));
  window->simulate_click(grip("list-resize"));
  EXPECT_FLOAT_EQ(m().prefs.listWidth, 380);
  auto written = stored();
  ASSERT_TRUE(written) << "written at once";
  EXPECT_FLOAT_EQ(written->listWidth, 380);
  EXPECT_FLOAT_EQ(written->sidebarWidth, 300) << "the other pane as it is";
  window->render();
  EXPECT_FLOAT_EQ(bounds("mailbox-list").size.width, 380);

  dispatcher->advance(1s);
  window->simulate_click(grip("sidebar-resize"));
  window->simulate_click(grip("sidebar-resize"));
  EXPECT_FLOAT_EQ(m().prefs.sidebarWidth, 260);
  EXPECT_FLOAT_EQ(stored()->sidebarWidth, 260);
}

TEST_F(Panes, AFailedSaveShowsTheToastAndKeepsTheWidths) {
  open();
  set_widths(260, 380);
  // A folder where the file should be: the replacing rename fails.
  fs::create_directories(file());
  std::ofstream(file() + "/inside") << "x";
  drag("list-resize", {page_left() + 520});
  dispatcher->advance(300ms);
  window->render();
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  EXPECT_EQ(toast_text().rfind("Impossibile salvare le preferenze: ", 0), 0u) << toast_text();
  EXPECT_GT(toast_text().size(), std::string("Impossibile salvare le preferenze: ").size());
  EXPECT_FLOAT_EQ(m().prefs.listWidth, 520);
  EXPECT_FLOAT_EQ(bounds("mailbox-list").size.width, 520);
}

}  // namespace
}  // namespace corvenzo::app::testing
