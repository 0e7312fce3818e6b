/*
 * Renders icons and tooltips in a small off-screen window and reads back pixels and layout bounds.
 * A fixture supplies the app, the theme and one embedded symbol, a filled square, so that a single
 * pixel tells the icon's colour. Each test hands the window a builder for its own tree and then
 * asks for the bounds by element id.
 */
#include "corvenzo/ui/icon.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <numbers>

#include "corvenzo/theme/theme.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui {
namespace {

// A symbol that fills its whole square, so the drawn colour is easy to read back.
constexpr std::string_view kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16"/></svg>)";

// The window is built from app, so app must stay declared first. Assets and theme are set in the
// constructor body, after the window exists but before the first render needs them.
struct Fixture {
  gui::App app;
  gui::testing::TestWindow w{app, {400, 200}};
  Fixture() {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    auto assets = std::make_shared<gui::EmbeddedAssets>();
    assets->add("sf/square.svg", kSquare);
    app.set_asset_source(assets);
    app.set_global(theme::Theme::create(false, 0));
  }
  const theme::Theme& theme() { return app.global<theme::Theme>(); }
};

QColor at(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

TEST(Icon, TakesTheSurroundingTextColourUnlessGivenOne) {
  Fixture f;
  const QColor danger = f.theme().danger.to_qcolor(), accent = f.theme().accent.to_qcolor();
  QImage image = f.w.render([&](gui::Window&, gui::App&) {
    return gui::into_any(gui::div()
                             .text_color(f.theme().danger)
                             .flex_row()
                             .child(Icon("square", 20).render())
                             .child(Icon("square", 20).with_color(f.theme().accent).render()));
  });
  // The two 20-point icons sit side by side from x 0, so x 10 and x 30 are their centres, far from
  // any smoothed edge.
  EXPECT_EQ(at(image, 10, 10).rgb(), danger.rgb());
  EXPECT_EQ(at(image, 30, 10).rgb(), accent.rgb());
}

TEST(Icon, KeepsItsSquareUnderAnyPose) {
  Fixture f;
  const IconTransformation poses[] = {
      {},
      {1.3f, 0.7f, {3, -2}, std::numbers::pi_v<float> / 4},
      {0.5f, 0.5f, {-6, 6}, -1},
  };
  for (const IconTransformation& t : poses) {
    f.w.render([&](gui::Window&, gui::App&) {
      // The wrapper takes its size from the icon, and items_start keeps the row from stretching
      // it. Its bounds therefore show whether a pose leaks into the layout.
      return gui::into_any(gui::div().flex_row().items_start().child(
          gui::div().id("box").child(Icon("square", 14).transformed(t).render())));
    });
    auto b = f.w.bounds_of("box");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size.width, 14);
    EXPECT_EQ(b->size.height, 14);
  }
}

TEST(Tooltip, WrapsAtItsMaximumWidth) {
  Fixture f;
  // Renders a fresh tree for each text and returns the bubble's bounds; the lookup must succeed,
  // since the result is dereferenced unchecked.
  auto bubble_of = [&](std::string text) {
    f.w.render([&](gui::Window& window, gui::App& app) {
      return gui::into_any(gui::div().flex_row().items_start().child(tooltip(text)(window, app)));
    });
    return *f.w.bounds_of("tooltip-bubble");
  };
  const gui::Bounds long_one =
      bubble_of(std::string(60, 'w') + " " + std::string(40, 'w') + " and more words");
  EXPECT_EQ(long_one.size.width, 320);
  EXPECT_GT(long_one.size.height, 30);  // more than one line
  EXPECT_EQ(long_one.origin.x, 8);      // below and right of the anchor
  EXPECT_EQ(long_one.origin.y, 10);
  // A short text shrinks the bubble, so 320 is a maximum and not a fixed width.
  const gui::Bounds short_one = bubble_of("Hi");
  EXPECT_LT(short_one.size.width, 60);
  EXPECT_LT(short_one.size.height, long_one.size.height);
}

}  // namespace
}  // namespace corvenzo::ui
