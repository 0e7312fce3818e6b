/*
 * Exercises the drop-down, its styled trigger, the context menu and the anchored layer by drawing
 * them, clicking and pressing keys, then reading back bounds and open state. The fixture's root
 * builds the drop-down afresh on every draw from fields that a test may change, and the trigger
 * records whether it was last drawn open. Input changes state, but bounds and the recorded flag
 * follow only on the next draw, so tests call settle between an action and its checks. A few tests
 * replace the root to draw another component in the same window.
 */
#include "corvenzo/ui/dropdown.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <chrono>
#include <functional>

#include "corvenzo/theme/theme.hpp"
#include "gui/testing.hpp"

namespace corvenzo::ui::dropdown {
namespace {

using namespace std::chrono_literals;

// The edge cases compute from this size: with the 8-point margin a panel may reach at most x 792
// and y 592.
constexpr gui::Size kWindow{800, 600};

// The root closure holds a pointer to the fixture, so the fixture has to stay where it was built.
// It reads at, configure and menu while drawing, which lets tests set them after construction.
struct Fixture {
  gui::App app;
  std::shared_ptr<gui::testing::VirtualDispatcher> clock = gui::testing::install_virtual_dispatcher(app);
  gui::testing::TestWindow w{app, kWindow};
  // Where the trigger's top-left corner goes, and how the drop-down is made.
  gui::Point at{100, 100};
  std::function<Dropdown(Dropdown)> configure = [](Dropdown d) { return d; };
  // Left empty, no menu is attached and the drop-down has a trigger but no panel.
  MenuBuilder menu;
  // Written by the trigger builder during a draw, so it tells the state of the last frame and not
  // of the last click.
  bool last_open = false;
  std::vector<std::string> ran;

  Fixture() {
    QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
    app.set_asset_source(std::make_shared<gui::EmbeddedAssets>());
    app.set_global(theme::Theme::create(false, 0));
    w.window().set_root([this](gui::Window& window, gui::App& a) {
      auto d = Dropdown::custom("dd", [this](bool open, gui::Window&, gui::App&) {
        last_open = open;
        return gui::into_any(gui::div().id("trigger-box").w(100).h(30));
      });
      if (menu) std::move(d).menu(menu);
      return gui::into_any(gui::div().size_full().relative().child(
          gui::div().absolute().left(at.x).top(at.y).child(configure(std::move(d)).render(window, a))));
    });
  }
  // Draws until the panel's animation has ended.
  void settle() {
    // The first draw lets a change take effect and starts the animation, the clock then runs past
    // its end, and the second draw records the final bounds.
    w.render();
    clock->advance(500ms);
    w.render();
  }
  // Centre of the 100 by 30 trigger box: with at {100, 100} this is {150, 115}.
  gui::Point trigger() const { return {at.x + 50, at.y + 15}; }
  void click_trigger() {
    w.simulate_click(trigger());
    settle();
  }
  std::optional<gui::Bounds> panel() const { return w.bounds_of("dropdown-panel"); }
  // A menu of `n` items made by the handle, each recording its id when chosen.
  void items(size_t n) {
    // The builder outlives this call and runs at later draws, so n is copied into it.
    menu = [this, n](const MenuHandle& h, gui::Window&, gui::App&) {
      std::vector<gui::AnyElement> out;
      for (size_t k = 0; k < n; ++k)
        out.push_back(gui::into_any(
            h.item(gui::ElementId("item", k), "Item " + std::to_string(k))
                .on_click([this, k](auto&, auto&, auto&) { ran.push_back("item-" + std::to_string(k)); })));
      return out;
    };
  }
};

TEST(Dropdown, WithoutMenuClicksOnlyToggle) {
  Fixture f;
  f.settle();
  EXPECT_FALSE(f.last_open);
  f.click_trigger();
  EXPECT_TRUE(f.last_open);
  // The open state flips even when there is no menu to show, so an open drop-down does not imply a
  // panel.
  EXPECT_FALSE(f.panel());
  f.click_trigger();
  EXPECT_FALSE(f.last_open);
}

TEST(Dropdown, ItemsCloseThroughTheirHandleOnlyAndDisabledOnesAreInert) {
  Fixture f;
  f.menu = [&](const MenuHandle& h, gui::Window&, gui::App& app) {
    std::vector<gui::AnyElement> out;
    out.push_back(gui::into_any(h.item("with-handle", "Closes").on_click([&](auto&, auto&, auto&) {
      f.ran.push_back("with-handle");
    })));
    // Built without the menu's handle, this row runs its handler but has no way to close the
    // panel.
    out.push_back(gui::into_any(DropdownItem::create("no-handle", "Stays").on_click([&](auto&, auto&, auto&) {
      f.ran.push_back("no-handle");
    })));
    out.push_back(gui::into_any(h.item("disabled", "Off").disabled().on_click([&](auto&, auto&, auto&) {
      f.ran.push_back("disabled");
    })));
    out.push_back(gui::into_any(dropdown_divider(app)));
    out.push_back(gui::into_any(dropdown_label("Caption", app)));
    return out;
  };
  f.click_trigger();
  ASSERT_TRUE(f.panel());
  struct Case {
    const char* id;
    bool runs, closes;
  };
  // The order matters: the first two clicks must leave the panel open, since all three cases share
  // it and only the last one closes it.
  for (const Case& c :
       {Case{"disabled", false, false}, Case{"no-handle", true, false}, Case{"with-handle", true, true}}) {
    // Cleared so that a handler run by an earlier row cannot count for this one.
    f.ran.clear();
    const auto b = f.w.bounds_of(c.id);
    ASSERT_TRUE(b) << c.id;
    f.w.simulate_click(b->center());
    f.settle();
    EXPECT_EQ(!f.ran.empty(), c.runs) << c.id;
    EXPECT_EQ(f.last_open, !c.closes) << c.id;
  }
}

TEST(Dropdown, OutsidePressAndEscapeWithModifiersClose) {
  for (const char* how : {"press", "escape", "shift-escape", "alt-escape"}) {
    Fixture f;
    f.items(2);
    f.click_trigger();
    ASSERT_TRUE(f.panel()) << how;
    // A press alone is enough, without a release, and the right button counts too. The panel
    // starts at x 100 and is 280 wide, so x 700 is well outside it.
    if (std::string_view(how) == "press")
      f.w.simulate_mouse_down({700, 500}, gui::MouseButton::Right);
    else
      ASSERT_TRUE(f.w.simulate_keystrokes(how)) << how;
    f.settle();
    EXPECT_FALSE(f.last_open) << how;
    EXPECT_FALSE(f.panel()) << how;
  }
}

TEST(Dropdown, TriggerClickOnAnOpenPanelClosesItForGood) {
  Fixture f;
  f.items(2);
  f.click_trigger();
  ASSERT_TRUE(f.last_open);
  // The press of this click lands outside the panel and the click lands on the trigger. If both
  // acted on the open state, the panel would close and open again at once.
  f.click_trigger();
  EXPECT_FALSE(f.last_open);
  // The extra second would reveal a panel that comes back late.
  f.clock->advance(1s);
  f.settle();
  EXPECT_FALSE(f.last_open);
  EXPECT_FALSE(f.panel());
}

TEST(Dropdown, PanelPlacementBesideTheTriggerAndInsideTheWindow) {
  struct Case {
    const char* what;
    gui::Point at;
    bool align_right, upward;
    std::function<void(const gui::Bounds& panel, const gui::Bounds& trigger)> check;
  };
  // The last four cases need a correction. At the right edge the panel would span 750 to 1030, so
  // it moves left to end at 792. At the left edge, right-aligned to 110, it would start at -170
  // and moves to 8. At the bottom it would start at 593, and at the top it would end at 17, so
  // both are moved back inside.
  const std::vector<Case> cases = {
      {"below, left edges lined up",
       {100, 100},
       false,
       false,
       [](const gui::Bounds& p, const gui::Bounds& t) {
         EXPECT_FLOAT_EQ(p.left(), t.left());
         // The trigger spans y 100 to 130, so the panel starts at 133.
         EXPECT_FLOAT_EQ(p.top(), t.bottom() + 3);
         EXPECT_FLOAT_EQ(p.size.width, 280);
       }},
      {"above, right edges lined up",
       {400, 400},
       true,
       true,
       [](const gui::Bounds& p, const gui::Bounds& t) {
         EXPECT_FLOAT_EQ(p.right(), t.right());
         // The trigger spans y 400 to 430, so a panel opening upward ends at 397.
         EXPECT_FLOAT_EQ(p.bottom(), t.top() - 3);
       }},
      {"right edge",
       {750, 100},
       false,
       false,
       [](const gui::Bounds& p, const gui::Bounds&) { EXPECT_FLOAT_EQ(p.right(), kWindow.width - 8); }},
      {"left edge",
       {10, 100},
       true,
       false,
       [](const gui::Bounds& p, const gui::Bounds&) { EXPECT_FLOAT_EQ(p.left(), 8); }},
      {"bottom edge",
       {100, 560},
       false,
       false,
       [](const gui::Bounds& p, const gui::Bounds&) { EXPECT_FLOAT_EQ(p.bottom(), kWindow.height - 8); }},
      {"top edge",
       {100, 20},
       false,
       true,
       [](const gui::Bounds& p, const gui::Bounds&) { EXPECT_FLOAT_EQ(p.top(), 8); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.at = c.at;
    f.items(3);
    f.configure = [&](Dropdown d) { return std::move(d).align_right(c.align_right).open_upward(c.upward); };
    f.click_trigger();
    const auto panel = f.panel();
    // The drop-down names its trigger by adding -trigger to its own id, dd.
    const auto trigger = f.w.bounds_of("dd-trigger");
    ASSERT_TRUE(panel) << c.what;
    ASSERT_TRUE(trigger) << c.what;
    // The checks run inside lambdas that do not know their case, so the trace adds its name to
    // failures.
    SCOPED_TRACE(c.what);
    c.check(*panel, *trigger);
  }
}

TEST(Dropdown, TallMenusScrollWithinFiveHundredTwentyPoints) {
  Fixture f;
  f.at = {100, 20};
  f.items(40);
  f.click_trigger();
  ASSERT_TRUE(f.panel());
  // The panel starts at 20 + 30 + 3 = 53 and would end at 573, inside the 592 limit, so it is the
  // height cap and not the window that cuts it to 520.
  EXPECT_FLOAT_EQ(f.panel()->size.height, 520);
  const auto first = f.w.bounds_of(gui::ElementId("item", 0));
  ASSERT_TRUE(first);
  f.w.simulate_scroll(f.panel()->center(), {0, -200});
  f.settle();
  EXPECT_LT(f.w.bounds_of(gui::ElementId("item", 0))->top(), first->top()) << "the rows moved up";
}

TEST(ContextMenu, OpensAtThePointAndClosesOnAPressOutside) {
  Fixture f;
  int closed = 0;
  // Replaces the fixture's root, so at, configure, menu and last_open play no part here.
  f.w.window().set_root([&](gui::Window&, gui::App& app) {
    std::vector<gui::AnyElement> items;
    items.push_back(gui::into_any(DropdownItem::create("only", "Only")));
    return gui::into_any(gui::div().size_full().child(context_menu(
        std::move(items), [&](gui::Window&, gui::App&) { ++closed; }, app, 300, 200)));
  });
  f.settle();
  const auto panel = f.panel();
  ASSERT_TRUE(panel);
  EXPECT_FLOAT_EQ(panel->left(), 300);
  EXPECT_FLOAT_EQ(panel->top(), 200);
  EXPECT_FLOAT_EQ(panel->size.width, 220);
  f.w.simulate_mouse_down(panel->center());
  // A press inside the panel is not reported; only the one outside calls the callback. That
  // callback just counts here, and the root goes on drawing the menu.
  EXPECT_EQ(closed, 0);
  f.w.simulate_mouse_down({50, 50});
  EXPECT_EQ(closed, 1);
}

TEST(AnchoredLayer, FloatsBesideItsParentWithoutState) {
  Fixture f;
  f.w.window().set_root([&](gui::Window&, gui::App&) {
    return gui::into_any(gui::div().size_full().child(
        gui::div().absolute().left(790).top(100).child(gui::div().id("anchor").relative().w(10).h(20).child(
            anchored_layer(gui::into_any(gui::div().id("floating").w(100).h(40)), false, false)))));
  });
  f.settle();
  const auto floating = f.w.bounds_of("floating");
  ASSERT_TRUE(floating);
  // The anchor's top of 100 plus its height of 20 plus the 3-point gap gives 123.
  EXPECT_FLOAT_EQ(floating->top(), 123) << "3 points below its parent";
  // Starting at x 790, the 100-point layer would end at 890, so it is moved left to end at 792.
  EXPECT_FLOAT_EQ(floating->right(), kWindow.width - 8) << "pushed back inside the window";
}

}  // namespace
}  // namespace corvenzo::ui::dropdown

namespace corvenzo::ui::dropdown {
namespace {

TEST(Dropdown, StyledTriggerIsAButtonNamedAfterTheDropdown) {
  Fixture f;
  f.w.window().set_root([&](gui::Window& window, gui::App& a) {
    return gui::into_any(gui::div().size_full().child(
        Dropdown::styled("sort", "Data", std::nullopt, button::Variant::Secondary, button::Size::Small, false)
            .render(window, a)));
  });
  f.settle();
  // A styled trigger holds a button whose id is the drop-down's id plus -button.
  const auto b = f.w.bounds_of("sort-button");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size.height, button::metrics(button::Size::Small).height);
  f.w.simulate_click(b->center());
  f.settle();
  EXPECT_TRUE(f.w.bounds_of("sort-button")) << "still drawn while open";
}

}  // namespace
}  // namespace corvenzo::ui::dropdown
