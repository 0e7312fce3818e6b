// Opening composer windows from the main window's state: the window's options, its cascade, the focus it
// asks for, and the toast of a window that cannot be made.
#include "corvenzo/views/composer/open_window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "../../app/app_fixture.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/desktop.hpp"
#include "gui/testing_desktop.hpp"

namespace corvenzo::app::testing {
namespace {

using views::composer::ComposeRequest;

class OpenComposerTest : public AppTest {
 protected:
  std::shared_ptr<gui::testing::TestDesktop> desktop = gui::testing::TestDesktop::install(cx);
  void SetUp() override {
    cx.set_global(theme::Theme::create(false, 0));
    start();
    settle();
  }
  base::Result<void> open(const ComposeRequest& request) {
    base::Result<void> r;
    with([&](MailApp& a, MailApp::Cx& c) { r = views::composer::open_window(a, request, c); });
    return r;
  }
};

TEST_F(OpenComposerTest, OptionsCascadeAndFocus) {
  gui::testing::TestWindow main_window(cx, gui::Size{800, 600});
  unsetenv("CORVENZO_NO_ACTIVATE");
  ASSERT_TRUE(open(ComposeRequest::from_mailto("mailto:anna@x.it")));
  setenv("CORVENZO_NO_ACTIVATE", "1", 1);
  ASSERT_TRUE(open({}));
  unsetenv("CORVENZO_NO_ACTIVATE");
  const auto opened = desktop->opened();
  ASSERT_EQ(opened.size(), 2u);
  const auto& first = desktop->record(*opened[0])->options;
  const auto& second = desktop->record(*opened[1])->options;
  EXPECT_EQ(first.title, "Nuovo messaggio");
  EXPECT_EQ(first.bounds.size, (gui::Size{760, 680}));
  EXPECT_EQ(first.min_size, (gui::Size{640, 560}));
  EXPECT_TRUE(first.transparent_titlebar);
  EXPECT_EQ(first.window_buttons, (gui::Point{20, 20}));
  EXPECT_FALSE(first.show_without_activating);
  EXPECT_TRUE(second.show_without_activating) << "CORVENZO_NO_ACTIVATE leaves the focus where it is";
  // With the main window open the first composer is centred, the second one step further.
  EXPECT_EQ(first.bounds, gui::centered_bounds({760, 680}, *gui::primary_display_area()));
  EXPECT_EQ(second.bounds.origin.x - first.bounds.origin.x, 24);
  EXPECT_EQ(second.bounds.origin.y - first.bounds.origin.y, 24);
}

TEST_F(OpenComposerTest, AWindowThatCannotBeMadeIsAnErrorToast) {
  desktop->refuse_windows = true;
  const auto r = open({});
  ASSERT_FALSE(r);
  EXPECT_EQ(toast_text(), "Impossibile aprire il compositore");
  EXPECT_TRUE(m().toast->error);
  EXPECT_TRUE(desktop->opened().empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
