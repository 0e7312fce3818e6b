/*
 * Tests buttons, icon tiles and square buttons in two ways. Sizes, clicks and cursors are checked
 * on a button drawn in an offscreen window, where layout and mouse events are real; colours,
 * shadows and opacity are read from the style of the element that render returns, without drawing
 * it. Both ways need the theme that the fixture installs first, since the expected colours come
 * from it. Rendering consumes the button, so each check builds a new one.
 */
#include "corvenzo/ui/button.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <vector>

#include "corvenzo/theme/theme.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::button {
namespace {

// The app is declared before the window because the window is built from it and must be destroyed
// first.
struct Fixture {
  gui::App app;
  gui::testing::TestWindow w{app, {500, 200}};
  Fixture() {
    // Replaces the interface font with one family where it is not installed.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(theme::Theme::create(false, 0));
  }
  // Draws what build returns at the top left of the window. The row with items_start lets the
  // button keep its own size instead of being stretched. The window keeps the closure for later
  // frames, so whatever build captures by reference must outlive the last of them.
  template <class F>
  void show(F build) {
    w.render([build](gui::Window& window, gui::App& a) {
      return gui::into_any(gui::div().flex_row().items_start().child(build(window, a)));
    });
  }
};

TEST(Button, SizesGiveHeightsAndPaddings) {
  struct Case {
    Size size;
    float height, padding;
  };
  // With a content 50 wide, the widths come to 74, 82 and 90.
  for (const Case& c : {Case{Size::Small, 32, 12}, Case{Size::Medium, 38, 16}, Case{Size::Large, 44, 20}}) {
    Fixture f;
    f.show([&](gui::Window& w, gui::App& a) {
      Button b("b", std::nullopt);
      b.size = c.size;
      b.variant = Variant::Ghost;  // borderless, so the width is the content and the padding
      return std::move(b).render(w, a).child(gui::div().id("content").w(50).h(10));
    });
    auto box = f.w.bounds_of("b");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size.height, c.height);
    EXPECT_EQ(box->size.width, 50 + 2 * c.padding);
    // The formula relies on the sizes being numbered 0, 1 and 2 in this order: 32, 38, 44.
    EXPECT_EQ(metrics(c.size).height, 32 + 6 * static_cast<float>(c.size));
  }
}

TEST(Button, DisabledIgnoresClicksAndShowsNoPointer) {
  Fixture f;
  int clicks = 0;
  for (Variant v : {Variant::Primary, Variant::Ghost}) {
    f.show([&](gui::Window& w, gui::App& a) {
      Button b("b", "Save");
      b.variant = v;
      b.disabled = true;
      return std::move(b).on_click([&](auto&, auto&, auto&) { ++clicks; }).render(w, a);
    });
    f.w.simulate_mouse_move({10, 10});
    f.w.simulate_click({10, 10});
    EXPECT_EQ(clicks, 0);
    EXPECT_NE(f.w.window().cursor_style(), gui::CursorStyle::PointingHand);
  }

  // The enabled button adds 10 instead of 1, so a final count of exactly 10 shows one call from it
  // and none from the disabled ones. It also shows that the point used above does hit a button.
  f.show([&](gui::Window& w, gui::App& a) {
    return Button("b", "Save").on_click([&](auto&, auto&, auto&) { clicks += 10; }).render(w, a);
  });
  f.w.simulate_mouse_move({10, 10});
  f.w.simulate_click({10, 10});
  EXPECT_EQ(clicks, 10);
  EXPECT_EQ(f.w.window().cursor_style(), gui::CursorStyle::PointingHand);
}

TEST(Button, SecondOnClickReplacesTheFirst) {
  Fixture f;
  std::vector<int> calls;
  f.show([&](gui::Window& w, gui::App& a) {
    return Button("b", "Go")
        .on_click([&](auto&, auto&, auto&) { calls.push_back(1); })
        .on_click([&](auto&, auto&, auto&) { calls.push_back(2); })
        .render(w, a);
  });
  f.w.simulate_click({10, 10});
  EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST(Button, VariantStyles) {
  Fixture f;
  // This reference is to the theme held by the app, so it must not be used after the global is
  // replaced.
  const theme::Theme& t = f.app.global<theme::Theme>();
  gui::Window& w = f.w.window();
  Button primary("p", "Send");
  primary.variant = Variant::Primary;
  gui::Div p = std::move(primary).render(w, f.app);
  EXPECT_EQ(p.style().background.color, t.primary);
  EXPECT_EQ(p.style().box_shadows, theme::primary_shadows(t, true));
  EXPECT_EQ(p.style().text.color, t.on_primary);

  Button off("p", "Send");
  off.variant = Variant::Primary;
  off.disabled = true;
  gui::Div d = std::move(off).render(w, f.app);
  // A disabled primary button changes its fill and loses its shadows but stays opaque, whereas a
  // disabled ghost button is faded to 0.48.
  EXPECT_EQ(d.style().background.color, t.disabled_fill);
  EXPECT_TRUE(d.style().box_shadows.empty());
  EXPECT_EQ(d.style().opacity, 1);

  Button ghost("g", "Later");
  ghost.variant = Variant::Ghost;
  ghost.disabled = true;
  EXPECT_EQ(std::move(ghost).render(w, f.app).style().opacity, 0.48f);

  Button accent("s", "Open");
  accent.accent_label = true;
  EXPECT_EQ(std::move(accent).render(w, f.app).style().text.color, t.accent);
  EXPECT_EQ(Button("s", "Open").render(w, f.app).style().text.color, t.text);

  // Without an icon, motion creates no hover state.
  Button moving("m", "Plain");
  moving.motion = true;
  std::move(moving).render(w, f.app);
  EXPECT_EQ(w.stats().element_states, 0u);
}

TEST(Button, IconTileAndSquareButton) {
  Fixture f;
  gui::Div tile = icon_tile("gearshape", std::nullopt, 28, f.app);
  // The corner radius is three tenths of the tile's side: 28 × 0.3 = 8.4.
  EXPECT_FLOAT_EQ(tile.style().corner_radii.top_left, 8.4f);
  f.show([&](gui::Window&, gui::App& a) {
    return gui::div().id("tile").child(icon_tile("gearshape", {}, 28, a));
  });
  EXPECT_EQ(f.w.bounds_of("tile")->size.width, 28);

  const theme::Theme light = theme::Theme::create(false, 3), dark = theme::Theme::create(true, 3);
  f.app.set_global(light);
  // With the last field true the fill is the same in both appearances; with false it follows the
  // current theme's surface. The global has to be switched before render, which picks the colours
  // at that moment.
  SquareButton a{"sq", "plus", {}, {}, true};
  const gui::Hsla light_fill = std::move(a).render(f.w.window(), f.app).style().background.color;
  f.app.set_global(dark);
  SquareButton b{"sq", "plus", {}, {}, true};
  EXPECT_EQ(std::move(b).render(f.w.window(), f.app).style().background.color, light_fill);
  SquareButton plain{"sq", "plus", {}, {}, false};
  EXPECT_EQ(std::move(plain).render(f.w.window(), f.app).style().background.color, dark.surface);
}

}  // namespace
}  // namespace corvenzo::ui::button
