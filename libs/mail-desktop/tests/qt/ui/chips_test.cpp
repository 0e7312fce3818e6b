/*
 * Draws pills, label chips, account tags, badges and segmented controls in an offscreen window and
 * checks their styles, sizes, pixels and click routing. Each test builds its own fixture, which
 * owns an app with a theme and assets, a clock moved by hand and a 400 by 100 window. Checks of
 * colour or child count can inspect the returned div directly, while checks of layout, pixels or
 * clicks go through show, which puts the control in a clickable outer div. Bounds and simulated
 * input refer to the last drawn frame, so show has to come before them.
 */
#include "corvenzo/ui/chips.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <chrono>
#include <string>
#include <vector>

#include "corvenzo/theme/theme.hpp"
#include "gui/platform.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::chips {
namespace {

// Member order matters: the clock and the window are both built from app, so app has to be
// declared first and is destroyed last.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w{app, {400, 100}};
  int outer_clicks = 0;
  Fixture() {
    // Substituting the theme's font before any text is laid out keeps label widths from depending
    // on whether that font is installed.
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(theme::Theme::create(false, 0));
  }
  const theme::Theme& theme() { return app.global<theme::Theme>(); }
  template <class F>
  QImage show(F build) {
    // The builder is captured by value because a later w.render() without arguments draws the same
    // content again after show has returned. What the builder itself refers to must still live in
    // the test body then.
    return w.render([this, build](gui::Window& window, gui::App& a) {
      return gui::into_any(gui::div()
                               .id("outer")
                               .size_full()
                               .bg(gui::white())
                               .flex_row()
                               .items_start()
                               .on_click([this](auto&, auto&, auto&) { ++outer_clicks; })
                               .child(build(window, a)));
    });
  }
};

TEST(FilterPill, CountShownOnlyWhenAboveZero) {
  Fixture f;
  struct Case {
    std::optional<uint64_t> count;
    size_t children;
  };
  // A count of 0 behaves like no count: only the label is left, so one child. Any count above zero
  // adds exactly one more child, however many digits it has.
  for (const Case& c : {Case{std::nullopt, 1}, Case{0, 1}, Case{1, 2}, Case{1234567, 2}}) {
    FilterPill pill("unread", "Non letti");
    // The result of count is dropped, so this relies on the setter changing pill in place even
    // though it is called on an rvalue.
    if (c.count) std::move(pill).count(*c.count);
    // The 99 only labels the failure message, so that a missing count can be told from a count of
    // 0.
    EXPECT_EQ(std::move(pill).render(f.app).child_count(), c.children) << c.count.value_or(99);
  }
  // Every part, in order: leading, dot, icon, label, trailing icon, count.
  gui::Div full = FilterPill("all", "Tutti")
                      .leading(gui::into_any(gui::div()))
                      .dot(gui::rgb(0xFF0000))
                      .icon("tray")
                      .trailing_icon("chevron.down")
                      .count(3)
                      .render(f.app);
  EXPECT_EQ(full.child_count(), 6u);
}

TEST(FilterPill, SelectedColoursAndHover) {
  // A new fixture for each state means the pointer left over the chip by one pass cannot tint the
  // resting image of the next.
  for (bool selected : {false, true}) {
    Fixture f;
    const theme::Theme& t = f.theme();
    const gui::Style s = FilterPill("p", "Allegati").selected(selected).render(f.app).style();
    EXPECT_EQ(s.text.color, selected ? t.accent : t.text_secondary);
    EXPECT_EQ(s.background.color, selected ? t.accent_soft : t.surface);
    EXPECT_EQ(s.border_color, selected ? t.accent_border : t.border);

    auto build = [selected](gui::Window&, gui::App& a) {
      return FilterPill("p", "Allegati").selected(selected).render(a);
    };
    const QImage rest = f.show(build);
    EXPECT_EQ(f.w.bounds_of("p")->size.height, 26);
    // Half of the 26-point height is 13, and x 6 lies near the left end, where the pixel shows the
    // chip's fill and not its label.
    f.w.simulate_mouse_move({6, 13});
    const QImage hovered = f.w.render();
    // Only an unselected chip takes the hover fill.
    EXPECT_EQ(hovered.pixel(6, 13) == rest.pixel(6, 13), selected);
    if (!selected) {
      EXPECT_EQ(hovered.pixel(6, 13), t.surface_alt.to_qcolor().rgb());
    }
  }
}

TEST(FilterPill, ClickStopsAtTheChipAndTheLastHandlerWins) {
  Fixture f;
  std::vector<int> calls;
  f.show([&](gui::Window&, gui::App& a) {
    return FilterPill("p", "Tutti")
        .on_click([&](auto&, auto&, auto&) { calls.push_back(1); })
        .on_click([&](auto&, auto&, auto&) { calls.push_back(2); })
        .render(a);
  });
  f.w.simulate_click({10, 10});
  // The second on_click replaces the first instead of adding to it, otherwise this would hold 1
  // and 2.
  EXPECT_EQ(calls, (std::vector<int>{2}));
  EXPECT_EQ(f.outer_clicks, 0);
  // Without a handler the click reaches what is around the chip.
  f.show([&](gui::Window&, gui::App& a) { return FilterPill("p", "Tutti").render(a); });
  f.w.simulate_click({10, 10});
  // Going from 0 to 1 also proves that the outer div does receive clicks here, so the zero above
  // came from the chip stopping the click.
  EXPECT_EQ(f.outer_clicks, 1);
}

TEST(LabelChip, AtMost160WithItsDotWhole) {
  Fixture f;
  const gui::Hsla red = gui::rgb(0xFF0000);
  struct Case {
    std::string name;
    bool capped;
  };
  // Eighty capital Ws are far wider than 160 points and hit the cap, while the short name keeps
  // its natural width below it.
  for (const Case& c : {Case{"Lavoro", false}, Case{std::string(80, 'W'), true}}) {
    const QImage img = f.show(
        [&](gui::Window&, gui::App& a) { return gui::div().id("chip").child(label_chip(c.name, red, a)); });
    const auto chip = f.w.bounds_of("chip");
    if (c.capped)
      EXPECT_EQ(chip->size.width, 160);
    else
      EXPECT_LT(chip->size.width, 160);
    EXPECT_EQ(chip->size.height, 18);
    // The 6-point dot after the 6-point padding, centred on the chip's middle line.
    const QColor centre = img.pixelColor(9, 9);
    // The sampled pixel is 6 + 6 / 2 = 9 across and 18 / 2 = 9 down. Testing it for the capped
    // name too shows that the label gives way and not the dot. The limits leave room for slight
    // blending at the dot's edge.
    EXPECT_GT(centre.red(), 240) << c.name;
    EXPECT_LT(centre.green(), 40) << c.name;
  }
}

TEST(AccountTag, ShrinksInsideItsSpace) {
  Fixture f;
  f.show([&](gui::Window&, gui::App& a) {
    return gui::div().id("box").w(60).flex_row().child(
        account_tag("Posta di lavoro molto lunga", gui::rgb(0x00FF00), a));
  });
  // The name needs more than 60 points, so a fixed width here together with a height under 20
  // means it is cut to one line and neither widens the box nor wraps.
  EXPECT_EQ(f.w.bounds_of("box")->size.width, 60);
  EXPECT_LT(f.w.bounds_of("box")->size.height, 20);
}

TEST(Badge, TonesPickTheirColourPairs) {
  Fixture f;
  const theme::Theme& t = f.theme();
  struct Case {
    BadgeTone tone;
    gui::Hsla text, background;
  };
  const Case cases[] = {
      {BadgeTone::Neutral, t.text_secondary, t.surface_alt},
      {BadgeTone::Success, t.success, t.success_soft},
      {BadgeTone::Info, t.accent, t.accent_soft},
      {BadgeTone::Warning, t.warning, t.warning_soft},
      {BadgeTone::Danger, t.danger, t.danger_soft},
      {BadgeTone::Positive, t.positive, t.positive_soft},
  };
  for (const Case& c : cases) {
    // The badge is inspected as a plain div, so colours are compared exactly and no frame has to
    // be drawn. Without an icon the label is its only child; an icon adds a second.
    const gui::Div b = badge("Pronta", c.tone, std::nullopt, f.app);
    EXPECT_EQ(b.style().text.color, c.text) << static_cast<int>(c.tone);
    EXPECT_EQ(b.style().background.color, c.background) << static_cast<int>(c.tone);
    EXPECT_EQ(b.child_count(), 1u);
  }
  EXPECT_EQ(badge("Pronta", BadgeTone::Success, "circle.fill", f.app).child_count(), 2u);
  f.show([&](gui::Window&, gui::App& a) {
    return gui::div().id("b").child(badge("Collegato", BadgeTone::Success, "checkmark", a));
  });
  EXPECT_EQ(f.w.bounds_of("b")->size.height, 20);
}

enum class Sort { Due, Priority, Created };

TEST(Segmented, ClicksReportTheValueAndPropagate) {
  Fixture f;
  std::vector<Sort> picked;
  // Returns a builder for the given selection. The selection is copied because the parameter is
  // gone once control returns, while picked is referred to and outlives each draw.
  auto control = [&](Sort selected) {
    return [&, selected](gui::Window&, gui::App& a) {
      return segmented<Sort>(
          "sort", selected,
          {{Sort::Due, "Scadenza"}, {Sort::Priority, "Priorità"}, {Sort::Created, "Creazione"}},
          [&](const Sort& s, gui::Window&, gui::App&) { picked.push_back(s); }, a);
    };
  };
  f.show(control(Sort::Priority));
  // Options get the control's id plus their index, so Due is sort-0 and Created is sort-2.
  const auto first = f.w.bounds_of("sort-0"), second = f.w.bounds_of("sort-1"),
             third = f.w.bounds_of("sort-2");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->size.height, 26);
  EXPECT_EQ(f.w.bounds_of("sort")->size.height, 32);
  f.w.simulate_click({first->origin.x + 5, first->origin.y + 5});
  f.w.simulate_click({second->origin.x + 5, second->origin.y + 5});  // the selected one
  f.w.simulate_click({third->origin.x + 5, third->origin.y + 5});
  // The already selected option reports its value as well, so a caller must accept a value equal
  // to the current one.
  EXPECT_EQ(picked, (std::vector<Sort>{Sort::Due, Sort::Priority, Sort::Created}));
  // Three clicks reach the outer div: unlike a pill with a handler, the options let the click
  // travel on.
  EXPECT_EQ(f.outer_clicks, 3);
}

TEST(Segmented, IndicatorOnlyUnderTheSelectedOption) {
  Fixture f;
  const theme::Theme& t = f.theme();
  for (std::optional<size_t> selected : {std::optional<size_t>{}, std::optional<size_t>{1}}) {
    f.show([&](gui::Window&, gui::App& a) {
      return segmented_options("kind", selected, {"Testo", "HTML"}, {}, a);
    });
    f.clock->advance(std::chrono::milliseconds(170));  // the indicator has faded in
    // Moving the clock draws nothing by itself, so a frame is requested to pick up the new time.
    f.w.window().request_frame();
    const QImage img = f.w.render();
    for (size_t i = 0; i < 2; ++i) {
      const auto box = f.w.bounds_of(gui::ElementId("kind-" + std::to_string(i)));
      ASSERT_TRUE(box);
      // Just inside the option's corner rounding, left of its label.
      const QColor under =
          img.pixelColor(static_cast<int>(box->origin.x + 4), static_cast<int>(box->origin.y + 13));
      // An empty selection compares unequal to both indices, so both options must show the plain
      // fill. With 1 selected, option 0 shows the fill and option 1 the surface colour of the
      // indicator.
      EXPECT_EQ(under, (selected == i ? t.surface : t.fill).to_qcolor().rgb()) << i;
    }
  }
}

}  // namespace
}  // namespace corvenzo::ui::chips
