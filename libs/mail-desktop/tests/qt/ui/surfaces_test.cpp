/*
 * Builds the shared surfaces (pages, headers, cards, rows, notices, tiles) and checks them by
 * child count, by style, or by drawing them in a test window. For a drawn check, show() renders
 * what a callback builds, then bounds_of() finds boxes by element id and the returned image gives
 * pixels. Simulated input takes visible effect at the next render, so those tests draw again
 * before they measure. Expected heights are sums of paddings, gaps and font sizes times the line
 * height.
 */
#include "corvenzo/ui/surfaces.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <chrono>
#include <vector>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::surfaces {
namespace {

// Text lines inherit the framework's line height of 1.3 font sizes.
constexpr float kLine = 1.3f;

// The members are built in order: the virtual clock is installed in app before the window is made
// from it.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w;
  explicit Fixture(gui::Size size = {800, 400}, bool dark = false) : w(app, size) {
    // Text asked for in the first family falls back to the second where the first is not
    // installed. Qt keeps this table for the whole process.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    // The theme must be set before the first show(), since theme() and the builders that take the
    // app rely on it.
    app.set_global(theme::Theme::create(dark, 0));
  }
  const theme::Theme& theme() { return app.global<theme::Theme>(); }
  template <class F>
  QImage show(F build) {
    // The builder is copied into the root, and a later w.render() without arguments runs it again.
    // Whatever it captures by reference must live until the last render of the test.
    return w.render([build](gui::Window& window, gui::App& a) { return gui::into_any(build(window, a)); });
  }
};

gui::Div page_of(gui::App& app, float content_height) {
  // 600 is the greatest width of the column, inside which the content loses 32 on each side.
  Page p = page("settings-page", app, 600);
  // Without flex_shrink_0 a long content could be squeezed into the window instead of overflowing
  // it. child() changes the column in place, so its result can be dropped.
  std::move(p.column).child(gui::div().id("content").h(content_height).flex_shrink_0());
  return page_finish(std::move(p));
}

TEST(Page, CentredColumnScrollingOnlyWhenLonger) {
  struct Case {
    float window_width, content_height, content_x, content_width;
    bool scrolls;
  };
  // In the 800-wide window the column starts at (800 − 600) / 2 = 100, so the content starts at
  // 132 and is 536 wide. At 500 the column fills the window and the content is 436 wide from 32.
  const Case cases[] = {
      {800, 100, 100 + 32, 600 - 64, false},  // wider than the maximum: centred
      {800, 1000, 100 + 32, 600 - 64, true},
      {500, 100, 32, 500 - 64, false},  // narrower: the whole width
  };
  for (const Case& c : cases) {
    Fixture f({c.window_width, 400});
    QImage img = f.show([&](gui::Window&, gui::App& a) { return page_of(a, c.content_height); });
    EXPECT_EQ(f.w.bounds_of("settings-page")->size, (gui::Size{c.window_width, 400}));
    auto content = f.w.bounds_of("content");
    EXPECT_EQ(content->origin, (gui::Point{c.content_x, 56}));
    EXPECT_EQ(content->size.width, c.content_width);
    // Short content ends at 56 + 100 = 156, so a pixel at height 390 shows the page. Long content
    // would cover that pixel.
    if (!c.scrolls) {
      // Below the content, the page's background.
      EXPECT_EQ(img.pixel(static_cast<int>(c.window_width / 2), 390), f.theme().background.to_qcolor().rgb());
    }
    // The scroll also has a sideways part, which must move nothing. Downwards, long content goes
    // from 56 to 56 − 100 = −44, while a page that fits stays at 56.
    f.w.simulate_scroll({50, 200}, {-40, -100});
    f.w.render();
    EXPECT_EQ(f.w.bounds_of("content")->origin, (gui::Point{c.content_x, c.scrolls ? -44.f : 56.f}))
        << c.content_height;
  }
}

TEST(Headers, TitleSubtitleAndTrailing) {
  Fixture f({240, 400});
  EXPECT_EQ(page_header("Impostazioni", std::nullopt, std::nullopt, f.app).child_count(), 1u);
  // A subtitle and a trailing element together add just one child to the header.
  EXPECT_EQ(page_header("Impostazioni", "Sub", gui::into_any(gui::div()), f.app).child_count(), 2u);
  EXPECT_EQ(section_header("Account", std::nullopt, gui::into_any(gui::div()), f.app).child_count(), 2u);
  // A long subtitle is held to two lines below the 34-point title.
  const std::string long_text(40, 'w');
  f.show([&](gui::Window&, gui::App& a) {
    return gui::div().flex_col().child(gui::div().id("header").child(page_header(
        "Title", long_text + " " + long_text + " " + long_text + " " + long_text, std::nullopt, a)));
  });
  // Two lines of 14-point text take 2 × 14 × 1.3 = 36.4, which makes 74.4 in all; a third line
  // would add 18.2.
  EXPECT_NEAR(f.w.bounds_of("header")->size.height, 34 + 4 + 2 * 14 * kLine, 1e-3);
}

TEST(Cards, ListCardBorderAndShadowsByAppearance) {
  for (bool dark : {false, true}) {
    Fixture f({100, 100}, dark);
    const theme::Theme& t = f.theme();
    // The style is read straight from the built element, so no drawing is needed.
    const gui::Style s = list_card(f.app).style();
    EXPECT_EQ(s.border_color, dark ? gui::white().alpha(0.12f) : t.shadow.alpha(0.12f)) << dark;
    EXPECT_EQ(s.corner_radii.top_left, 20);
    // This must stop the test on failure, because the second shadow is read by index just below.
    ASSERT_EQ(s.box_shadows.size(), 2u);
    EXPECT_EQ(s.box_shadows[1].offset, (gui::Point{0, 8}));
    const gui::Style card = card_with(f.app, 16, 14).style();
    EXPECT_EQ(card.border_color, t.border);
    EXPECT_EQ(card.background.color, t.surface);
    EXPECT_EQ(card.box_shadows[0].color, t.shadow.alpha(0.05f));
  }
}

TEST(ListRow, TintAtRestHoveredAndPressed) {
  struct Case {
    bool dark;
    float hovered, pressed;  // the red channel over the row's surroundings
  };
  // Light: #161618 at 0.04 and 0.08 over white. Dark: white at the same over black.
  for (const Case& c : {Case{false, 255 - 0.04f * (255 - 0x16), 255 - 0.08f * (255 - 0x16)},
                        Case{true, 0.04f * 255, 0.08f * 255}}) {
    Fixture f({200, 100}, c.dark);
    int clicks = 0;
    const gui::Hsla under = c.dark ? gui::black() : gui::white();
    // The builder runs again at each render below, after the mouse has changed the row's state.
    auto build = [&](gui::Window&, gui::App& a) {
      return gui::div().size_full().bg(under).child(
          list_row("row", a).on_click([&](auto&, auto&, auto&) { ++clicks; }).child(gui::div().h(20)));
    };
    QImage img = f.show(build);
    EXPECT_EQ(f.w.bounds_of("row")->size, (gui::Size{200, 44}));
    // At rest the row adds no tint, so the pixel equals the surroundings exactly.
    EXPECT_EQ(img.pixel(100, 20), under.to_qcolor().rgb()) << c.dark;
    f.w.simulate_mouse_move({100, 20});
    img = f.w.render();
    // In the light theme 0.04 × (255 − 22) = 9.32 is taken off, giving 245.68; in the dark one
    // 0.04 × 255 = 10.2 is added to black. The tolerance of 1 covers rounding to whole channel
    // values.
    EXPECT_NEAR(img.pixelColor(100, 20).red(), c.hovered, 1) << c.dark;
    EXPECT_EQ(f.w.window().cursor_style(), gui::CursorStyle::PointingHand);
    f.w.simulate_mouse_down({100, 20});
    img = f.w.render();
    // A press doubles the tint: about 236.36 in the light theme and 20.4 in the dark one.
    EXPECT_NEAR(img.pixelColor(100, 20).red(), c.pressed, 1) << c.dark;
    f.w.simulate_mouse_up({100, 20});
    EXPECT_EQ(clicks, 1);
  }
}

TEST(Notice, DismissButtonAndActions) {
  // One window serves all four cases, so each pass must clear the recorded clicks and move the
  // pointer off the button before the next.
  Fixture f({500, 300});
  std::vector<std::string> dismissed;
  struct Case {
    size_t actions;
    bool dismissable;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{0, true}, Case{2, true}}) {
    f.show([&](gui::Window&, gui::App& a) {
      std::vector<gui::AnyElement> actions;
      for (size_t i = 0; i < c.actions; ++i)
        actions.push_back(gui::into_any(gui::div().id(gui::ElementId("action", i)).w(60).h(20)));
      std::optional<DismissHandler> handler;
      if (c.dismissable)
        handler = [&](const gui::ClickEvent&, gui::Window&, gui::App&) { dismissed.push_back("sync"); };
      return gui::div().flex_col().items_start().child(notice("sync", "exclamationmark.triangle",
                                                              "Sincronizzazione", "Il server non risponde.",
                                                              std::move(actions), std::move(handler), a));
    });
    // Card padding and border, then the title and the body; an action row only when there are actions.
    const float texts = 14 * kLine + 4 + 13 * kLine + (c.actions ? 4 + 8 + 20 : 0);
    // Without actions the height is 34 + 18.2 + 4 + 16.9 = 73.1. An action row adds 32, however
    // many buttons it holds.
    EXPECT_NEAR(f.w.bounds_of("sync")->size.height, 2 * 16 + 2 + texts, 1e-3) << c.actions;
    // Indexes start at 0, so the second action exists only in the case with two.
    EXPECT_EQ(f.w.bounds_of(gui::ElementId("action", 1)).has_value(), c.actions > 1);
    auto close = f.w.bounds_of("sync-dismiss");
    ASSERT_EQ(close.has_value(), c.dismissable);
    if (!close) continue;
    EXPECT_EQ(close->size, (gui::Size{30, 30}));
    const gui::Point centre{close->origin.x + 15, close->origin.y + 15};
    f.w.simulate_mouse_move(centre);
    // The tooltip waits for the pointer to rest, so the clock moves on 500 ms before the window is
    // drawn again.
    f.clock->advance(std::chrono::milliseconds(500));
    f.w.run_until_drawn();
    EXPECT_TRUE(f.w.window().tooltip_visible());
    f.w.simulate_click(centre);
    EXPECT_EQ(dismissed.size(), 1u);
    dismissed.clear();
    f.w.simulate_mouse_move({1, 299});
  }
}

TEST(Notice, DismissTooltipIsTranslated) {
  // "Hide" is narrower than the Italian "Nascondi".
  float widths[2] = {0, 0};
  // Pass 0 installs no catalogue and shows the Italian source text; pass 1 installs the English
  // one before drawing. Each pass has its own fixture, so the catalogue cannot leak into the
  // other.
  for (int english = 0; english < 2; ++english) {
    Fixture f({500, 300});
    if (english) i18n::install_catalog(f.app, "en");
    f.show([&](gui::Window&, gui::App& a) {
      return gui::div().flex_col().items_start().child(
          notice("n", "tray", "Titolo", "Testo.", {}, DismissHandler([](auto&, auto&, auto&) {}), a));
    });
    const auto close = f.w.bounds_of("n-dismiss");
    ASSERT_TRUE(close);
    f.w.simulate_mouse_move({close->origin.x + 15, close->origin.y + 15});
    f.clock->advance(std::chrono::milliseconds(500));
    f.w.run_until_drawn();
    const auto bubble = f.w.bounds_of("tooltip-bubble");
    ASSERT_TRUE(bubble);
    widths[english] = bubble->size.width;
  }
  // The margin of 10 keeps a rounding difference from passing as a translation.
  EXPECT_LT(widths[1], widths[0] - 10);
}

TEST(Surfaces, EmptyStateKeycapAndStatTile) {
  Fixture f({120, 300});
  EXPECT_EQ(empty_state("tray", "Niente", "Nessun messaggio.", {}, f.app).child_count(), 3u);
  std::vector<gui::AnyElement> one;
  one.push_back(gui::into_any(gui::div()));
  // The fourth child appears only when the list of actions is not empty.
  EXPECT_EQ(empty_state("tray", "Niente", "Nessun messaggio.", std::move(one), f.app).child_count(), 4u);

  f.show([&](gui::Window&, gui::App& a) {
    return gui::div()
        .flex_col()
        .items_start()
        .child(gui::div().id("key").child(keycap("⌘K", a)))
        .child(gui::div().id("tiles").w(120).flex_row().child(
            stat_tile("1.204", "Messaggi archiviati negli ultimi trenta giorni",
                      "in aumento rispetto al mese scorso", a)));
  });
  EXPECT_EQ(f.w.bounds_of("key")->size.height, 20);
  // Label and hint stay on one line each, however long.
  auto tiles = f.w.bounds_of("tiles");
  EXPECT_EQ(tiles->size.width, 120);
  // One line each gives 16.9 + 6 + 30 + 6 + 15.6 = 74.5. A label wrapped onto a second line would
  // add another 16.9.
  EXPECT_NEAR(tiles->size.height, 13 * kLine + 6 + 30 + 6 + 12 * kLine, 1e-3);
}

}  // namespace
}  // namespace corvenzo::ui::surfaces
