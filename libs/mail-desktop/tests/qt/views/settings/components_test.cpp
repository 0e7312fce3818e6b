// The settings widgets in a window over a real MailApp: row heights and dividers, steps, a disabled switch
// row, the switches' writes, menu rows, value rows and the copied mark's timers.
#include "corvenzo/views/settings/components.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "corvenzo/views/settings/menu.hpp"
#include "corvenzo/views/settings/value_row.hpp"
#include "settings_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using namespace views::settings::components;
namespace mp = mail_platform;

// Wraps a widget in a div with an id, so that bounds(id) can measure widgets that carry no id of
// their own.
gui::AnyElement named(const char* id, gui::Div element) {
  return gui::into_any(gui::div().id(id).child(std::move(element)));
}

// Takes a position in points and scales it to pixels: at scale 2 the point (10, 5) reads pixel
// (20, 10). darkest() and same_region() below use points as pixels directly, so they fit windows
// opened at scale 1.
QRgb at(const QImage& image, gui::Point p) {
  const qreal s = image.devicePixelRatio();
  return image.pixel(static_cast<int>(p.x * s), static_cast<int>(p.y * s));
}

// The darkest pixel of a region: where text is drawn, its colour at full coverage.
int darkest(const QImage& image, const gui::Bounds& b) {
  // The sum of a white pixel's channels, 765, is the upper bound, so an empty region also returns
  // 765.
  int best = 255 * 3;
  for (int y = static_cast<int>(b.origin.y); y < static_cast<int>(b.origin.y + b.size.height); ++y)
    for (int x = static_cast<int>(b.origin.x); x < static_cast<int>(b.origin.x + b.size.width); ++x) {
      const QRgb p = image.pixel(x, y);
      best = std::min(best, qRed(p) + qGreen(p) + qBlue(p));
    }
  return best;
}

// Exact pixel equality within the region, with fractional bounds cut to whole pixels. It shows
// that nothing was redrawn differently there, whatever changed elsewhere in the window.
bool same_region(const QImage& a, const QImage& b, const gui::Bounds& r) {
  return a.copy(QRect(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y),
                      static_cast<int>(r.size.width), static_cast<int>(r.size.height))) ==
         b.copy(QRect(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y),
                      static_cast<int>(r.size.width), static_cast<int>(r.size.height)));
}

TEST_F(SettingsTest, RowsAreFortySixOrFiftySixHighAndThreeRowsHaveTwoDividers) {
  open([](MailApp&, gui::Window&, MailApp::Cx& c) {
    std::vector<gui::AnyElement> rows;
    rows.push_back(named("plain", row("Suono", std::nullopt, std::nullopt, std::nullopt, c)));
    rows.push_back(
        named("described", row("Suono", std::string("Quando arriva un messaggio"), "bell", std::nullopt, c)));
    rows.push_back(named("iconned", row("Suono", std::nullopt, "bell", std::nullopt, c)));
    return gui::into_any(gui::div().w(600).p(20).child(
        gui::div().id("group").child(group(std::nullopt, std::nullopt, std::move(rows), c))));
  });
  const QImage image = draw();
  const gui::Bounds plain = bounds("plain"), described = bounds("described"), iconned = bounds("iconned");
  EXPECT_EQ(plain.size.height, kRowHeight);
  EXPECT_EQ(described.size.height, kRowHeightWithDescription);
  EXPECT_EQ(iconned.size.height, kRowHeight) << "a 30-point tile fits a row without description";
  // One 1-point divider between consecutive rows, none after the last; the card's border around them.
  EXPECT_EQ(described.origin.y, plain.origin.y + plain.size.height + 1);
  EXPECT_EQ(iconned.origin.y, described.origin.y + described.size.height + 1);
  // The first 2 is the two dividers, the second the card's top and bottom border. Rows of 46, 56
  // and 46 points give 152.
  EXPECT_EQ(bounds("group").size.height,
            plain.size.height + described.size.height + iconned.size.height + 2 + 2);
  const theme::Theme& t = cx.global<theme::Theme>();
  // Half a point down is the middle of the 1-point divider. On that line x + 100 lies on the
  // divider, while x + 8 lies left of where its inset ends.
  const float line = plain.origin.y + plain.size.height + 0.5f;
  EXPECT_EQ(at(image, {plain.origin.x + 100, line}), t.border.to_qcolor().rgb()) << "the divider";
  EXPECT_EQ(at(image, {plain.origin.x + 8, line}), at(image, {plain.origin.x + 8, plain.origin.y + 4}))
      << "inset 16 from the left: the row's own background there";
}

TEST_F(SettingsTest, DoneStepsShowCheckMarksAndTheOthersTheirNumbers) {
  open(
      [](MailApp&, gui::Window&, MailApp::Cx& c) {
        return gui::into_any(gui::div().w(500).p(20).child(
            steps({{"Apri **Claude**", true}, {"Collega", true}, {"Riavvia", false}, {"Chiedi", false}}, c)));
      },
      {900, 700}, 2);
  // Drawn at scale 2, so each 22-point step covers 44 by 44 pixels and its glyph has enough fully
  // covered pixels to recognise by colour.
  const QImage image = draw();
  std::vector<QRgb> edge;
  for (int i = 1; i <= 4; ++i) {
    const gui::Bounds b = bounds("step-" + std::to_string(i));
    EXPECT_EQ(b.size, (gui::Size{22, 22}));
    // Four points in from the left at half height is inside the mark but beside the centred glyph,
    // so this reads the background colour.
    edge.push_back(at(image, {b.origin.x + 4, b.origin.y + 11}));
  }
  EXPECT_EQ(edge[0], edge[1]);
  EXPECT_EQ(edge[2], edge[3]);
  EXPECT_NE(edge[0], edge[2]) << "done steps on the soft success colour, open ones on the soft accent";
  const theme::Theme& t = cx.global<theme::Theme>();
  // Looks through a step's pixels for one close to the given colour. The factor 2 is the window's
  // scale. Red, green and blue differences are added and must stay under 60, which lets slightly
  // blended edge pixels count: a difference of 10 in each channel matches, 20 in each does not.
  const auto glyph_in = [&](int step, QColor colour) {
    const gui::Bounds b = bounds("step-" + std::to_string(step));
    for (int y = static_cast<int>(b.origin.y * 2); y < static_cast<int>((b.origin.y + 22) * 2); ++y)
      for (int x = static_cast<int>(b.origin.x * 2); x < static_cast<int>((b.origin.x + 22) * 2); ++x)
        if (const QColor c(image.pixel(x, y)); std::abs(c.red() - colour.red()) +
                                                   std::abs(c.green() - colour.green()) +
                                                   std::abs(c.blue() - colour.blue()) <
                                               60)
          return true;
    return false;
  };
  EXPECT_TRUE(glyph_in(1, t.success.to_qcolor())) << "a check mark in the success colour";
  EXPECT_FALSE(glyph_in(3, t.success.to_qcolor()));
}

TEST_F(SettingsTest, ADisabledSwitchRowIgnoresClicksAndHoverWhileItsTextsStayOpaque) {
  // Both switches are on, so any difference between them in the first frame comes from one being
  // disabled, not from their values.
  prefs.menuBarIcon = true;
  prefs.notifySound = true;
  open([](MailApp& m, gui::Window&, MailApp::Cx& c) {
    return gui::into_any(gui::div()
                             .w(600)
                             .p(20)
                             .flex_col()
                             .gap(10)
                             .child(named("off", toggle_row(toggles::kMenuBarIcon, std::nullopt, std::nullopt,
                                                            m.prefs.menuBarIcon, true, c)))
                             .child(named("on", toggle_row(toggles::kNotifySound, std::nullopt, std::nullopt,
                                                           m.prefs.notifySound, false, c))));
  });
  const QImage before = draw();
  // Saving leaves a file with another inode, as the menu test below also relies on. An unchanged
  // inode therefore shows that no save took place, even one that would have written the same
  // contents.
  const ino_t node = inode(prefs_path());
  const gui::Bounds disabled = bounds("pref-menu-bar-icon"), enabled = bounds("notify-sound");
  // The pointer rests on the disabled switch itself, and the comparison covers just that switch's
  // bounds.
  window->simulate_mouse_move(disabled.center());
  const QImage hovered = draw();
  EXPECT_TRUE(same_region(before, hovered, disabled)) << "no hover";
  click("pref-menu-bar-icon");
  // Any save the click had started would be finished after this, so the two checks that follow
  // cannot pass merely by being early.
  settle_and_draw();
  EXPECT_TRUE(m().prefs.menuBarIcon);
  EXPECT_EQ(inode(prefs_path()), node) << "nothing written";
  // The switch itself is dimmed, the titles are not.
  const gui::Bounds off_row = bounds("off"), on_row = bounds("on");
  // The strip starts 16 points in, where the titles begin, and is 120 wide, which keeps the
  // switches out of it. The two titles have different letters, so their darkest pixels are
  // compared rather than the images. A dimmed title would be lighter.
  EXPECT_EQ(darkest(before, {{off_row.origin.x + 16, off_row.origin.y}, {120, off_row.size.height}}),
            darkest(before, {{on_row.origin.x + 16, on_row.origin.y}, {120, on_row.size.height}}));
  EXPECT_NE(at(before, disabled.center()), at(before, enabled.center())) << "the same state at 45 %";

  // The counterpart: the same click on the enabled row changes the value in memory and in the
  // file, so the silence of the disabled one is not due to the way the test clicks.
  click("notify-sound");
  settle_and_draw();
  EXPECT_FALSE(m().prefs.notifySound);
  EXPECT_FALSE(test_support::must(mp::Preferences::load(prefs_path())).notifySound);
}

TEST_F(SettingsTest, APerAccountSwitchTurnedOffTwiceKeepsTheIdOnce) {
  open([](MailApp&, gui::Window&, MailApp::Cx& c) {
    // Drawn on both times, as a frame drawn before either click would show it.
    return gui::into_any(gui::div().p(20).child(
        pref_switch("notify-account-a1", true, false, "a1", &change::account_notifications, c)));
  });
  draw();
  // The switch is drawn on for both clicks, so both ask for off. The second finds a1 already muted
  // and must leave the list at one entry, not {"a1", "a1"}.
  click("notify-account-a1");
  settle();
  click("notify-account-a1");
  settle();
  EXPECT_EQ(m().prefs.notifyMutedAccounts, std::vector<std::string>{"a1"});
  EXPECT_EQ(test_support::must(mp::Preferences::load(prefs_path())).notifyMutedAccounts,
            std::vector<std::string>{"a1"});
}

TEST_F(SettingsTest, ALinkRowSelectsItsDestination) {
  // This root does not follow the selection, so both rows stay in place after the first click and
  // the second can be clicked without opening anything again.
  open([](MailApp&, gui::Window&, MailApp::Cx& c) {
    return gui::into_any(gui::div()
                             .w(500)
                             .flex_col()
                             .child(link_row(links::kLinkSignatures, std::nullopt, c))
                             .child(link_row(links::kLinkStyle, std::nullopt, c)));
  });
  draw();
  click("link-signatures");
  settle();
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::Signatures}}));
  click("link-style");
  settle();
  EXPECT_EQ(m().selection, (Selection{Selection::Style{}}));
}

// ---- Menu rows

class MenuRowTest : public SettingsTest {
 protected:
  // Item ids come from the position in this list: ai-length-0 is detailed and ai-length-2 is
  // short_. The root reads the list through this on each frame, so a test may replace it before or
  // after opening.
  MenuOptions<mp::AiLength> options{{mp::AiLength::detailed, "Dettagliati"},
                                    {mp::AiLength::balanced, "Equilibrati"},
                                    {mp::AiLength::short_, "Brevi"}};

  // The open panel's items, drawn as a column; the current value is the stored one.
  void open_panel() {
    // The picker's items are drawn directly, with an empty menu handle and no dropdown around
    // them. A click therefore leaves them on screen, and marked() can look at them afterwards.
    open([this](MailApp& m, gui::Window& w, MailApp::Cx& c) {
      auto items = picker<mp::AiLength>(std::make_shared<const std::string>("ai-length"), options,
                                        m.prefs.aiLength, c.weak_entity(),
                                        std::make_shared<const MenuSetter<mp::AiLength>>(
                                            [](mp::Preferences& p, mp::AiLength v) { p.aiLength = v; }));
      return gui::into_any(
          gui::div().w(260).flex_col().children(items(ui::dropdown::MenuHandle({}), w, c.app)));
    });
    draw();
  }
  // Whether the item draws a check mark: anything but its background in its last 30 points.
  bool marked(const std::string& id) {
    // Draws a new frame first, so the answer reflects the state after the last click. The
    // background is sampled 2 points from the right edge of that same frame, so a hovered item is
    // compared with its own hover colour. For an item 260 wide starting at 0, the sample is at x
    // 258 and the scan covers 230 to 257.
    const QImage image = draw();
    const gui::Bounds b = bounds(id);
    const QRgb background =
        image.pixel(static_cast<int>(b.origin.x + b.size.width - 2), static_cast<int>(b.center().y));
    for (int y = static_cast<int>(b.origin.y + 2); y < static_cast<int>(b.origin.y + b.size.height - 2); ++y)
      for (int x = static_cast<int>(b.origin.x + b.size.width - 30);
           x < static_cast<int>(b.origin.x + b.size.width - 2); ++x)
        if (image.pixel(x, y) != background) return true;
    return false;
  }
};

TEST_F(MenuRowTest, ChoicesAreNumberedByPositionMarkedByValueAndStoreTheirOwnValue) {
  // The stored value is the last option, so an implementation that marked the first item by
  // default would fail here.
  prefs.aiLength = mp::AiLength::short_;
  open_panel();
  EXPECT_TRUE(window->bounds_of("ai-length-0")) << "the first choice, whatever its value";
  EXPECT_TRUE(window->bounds_of("ai-length-2"));
  EXPECT_FALSE(window->bounds_of("ai-length-3"));
  EXPECT_FALSE(marked("ai-length-0"));
  EXPECT_TRUE(marked("ai-length-2"));
  click("ai-length-0");
  settle();
  // Position 0 stores detailed, the value listed there. It is checked in memory, in the file and
  // then in the redrawn mark.
  EXPECT_EQ(m().prefs.aiLength, mp::AiLength::detailed);
  EXPECT_EQ(test_support::must(mp::Preferences::load(prefs_path())).aiLength, mp::AiLength::detailed);
  EXPECT_TRUE(marked("ai-length-0")) << "the redraw follows the choice";

  // The current choice again: saved again, reloaded again.
  const ino_t node = inode(prefs_path());
  // The fixture's load counter is compared with its value just before the click, because the
  // earlier choice has already raised it.
  const int loads_before = loads;
  click("ai-length-0");
  settle();
  EXPECT_NE(inode(prefs_path()), node);
  EXPECT_GT(loads, loads_before);
}

TEST_F(MenuRowTest, EqualValuesAreBothMarkedAndNoOptionsMeansNoItems) {
  // Two options share the value balanced. No preference is set here, so the test depends on
  // balanced being the default aiLength.
  options = {{mp::AiLength::balanced, "Uno"}, {mp::AiLength::balanced, "Due"}, {mp::AiLength::short_, "Tre"}};
  open_panel();
  EXPECT_TRUE(marked("ai-length-0"));
  EXPECT_TRUE(marked("ai-length-1"));
  EXPECT_FALSE(marked("ai-length-2"));
  options.clear();
  // Clearing the list changes nothing the application watches, so the frame has to be requested by
  // hand. Without it the old items could stay on screen.
  window->window().request_frame();
  draw();
  EXPECT_FALSE(window->bounds_of("ai-length-0"));
}

TEST_F(MenuRowTest, AChoiceClickedAfterMailAppIsGoneDoesNothing) {
  open_panel();
  const std::string before = file_text(prefs_path());
  // Taken before the last handle is dropped. The upgrade that fails below proves that neither the
  // window nor the open panel keeps MailApp alive; otherwise the click would reach a live
  // application and the test would show nothing.
  const gui::WeakEntity<MailApp> weak = app.downgrade();
  app = gui::Entity<MailApp>();
  ASSERT_FALSE(weak.upgrade()) << "MailApp is gone";
  // The same choices, holding the handle of the MailApp that is gone.
  window->window().set_root([this, weak](gui::Window& w, gui::App& a) {
    // The current value is a constant here because there is no MailApp left to read it from.
    // Choosing detailed would differ from it, so a setter that still ran and saved would change
    // the file.
    auto items = picker<mp::AiLength>(std::make_shared<const std::string>("ai-length"), options,
                                      mp::AiLength::balanced, weak,
                                      std::make_shared<const MenuSetter<mp::AiLength>>(
                                          [](mp::Preferences& p, mp::AiLength v) { p.aiLength = v; }));
    return gui::into_any(gui::div().w(260).flex_col().children(items(ui::dropdown::MenuHandle({}), w, a)));
  });
  draw();
  click("ai-length-0");
  settle();
  EXPECT_EQ(file_text(prefs_path()), before);
}

TEST_F(SettingsTest, AMenuRowShowsTheCurrentChoiceOrADashAndOpensItsPanel) {
  struct Case {
    mp::AiCreativity stored;
    MenuOptions<mp::AiCreativity> options;
  };
  // The stored value, creative, is missing from the options, so no item matches it when the row is
  // first drawn. Choosing item 1 later brings the stored value back among them.
  Case c{mp::AiCreativity::creative,
         {{mp::AiCreativity::precise, "Precisa"}, {mp::AiCreativity::balanced, "Equilibrata"}}};
  bool disabled = false;
  prefs.aiCreativity = c.stored;
  // Options and the disabled flag are captured by reference, so changing the flag further down
  // takes effect at the next frame without opening the window again.
  open([&](MailApp& m, gui::Window& w, MailApp::Cx& cc) {
    return gui::into_any(gui::div().w(600).p(20).child(menu_row<mp::AiCreativity>(
        "ai-creativity", "Creatività", std::nullopt, m.prefs.aiCreativity, c.options, disabled, w, cc,
        [](mp::Preferences& p, mp::AiCreativity v) { p.aiCreativity = v; })));
  });
  draw();
  click("ai-creativity-trigger");
  // The order matters: this frame builds the panel and starts its animation, the clock then runs
  // past the end, and the next frame gives the final bounds that are measured.
  draw();
  dispatcher->advance(500ms);  // the panel's opening animation
  draw();
  EXPECT_TRUE(window->bounds_of("ai-creativity-1")) << "the panel opened";
  const gui::Bounds trigger = bounds("ai-creativity-trigger"), panel_item = bounds("ai-creativity-0");
  EXPECT_LE(panel_item.size.width, kMenuPanelWidth);
  // An item lies inside the panel, so its right edge may differ from the trigger's by the panel's
  // own margins, up to 12 points.
  EXPECT_NEAR(panel_item.origin.x + panel_item.size.width, trigger.origin.x + trigger.size.width, 12)
      << "the panel hangs from the trigger's right edge";
  click("ai-creativity-1");
  settle_and_draw();
  EXPECT_EQ(m().prefs.aiCreativity, mp::AiCreativity::balanced);
  EXPECT_FALSE(window->bounds_of("ai-creativity-1")) << "the click closed the panel";

  disabled = true;
  window->window().request_frame();
  draw();
  // The same click, frame, wait and frame as for the enabled row, so a missing item means that the
  // panel did not open, not that it was looked for too soon.
  click("ai-creativity-trigger");
  draw();
  dispatcher->advance(500ms);
  draw();
  EXPECT_FALSE(window->bounds_of("ai-creativity-0")) << "a disabled row does not open";
}

// ---- Value rows and the copied mark

class ValueRowTest : public SettingsTest {
 protected:
  // Far too long for the 800-point row, so the value must be cut to one line rather than wrapped,
  // or the row's height would grow.
  std::string long_value = std::string(300, 'x');
  // Three value rows, the last without a copy button. A row's button has the row's id with "-copy"
  // added, while the mark in settings_view.copied holds the row's id alone.
  void open_rows() {
    open([this](MailApp& m, gui::Window&, MailApp::Cx& c) {
      return gui::into_any(
          gui::div()
              .w(800)
              .p(20)
              .flex_col()
              .child(named("email", value_row("support-email", "Email", "aiuto@corvenzo.it", true, m, c)))
              .child(named("version", value_row("diag-version", "Versione", "1.0.1", true, m, c)))
              .child(
                  named("os", value_row("diag-os", std::string_view("Sistema"), long_value, false, m, c))));
    });
    draw();
  }
  // No mark reads as an empty string, so the tests can compare one value in both cases.
  std::string copied() { return m().settings_view.copied ? *m().settings_view.copied : std::string(); }
  void copy(const char* id) {
    click(id);
    settle();
  }
};

// The mark holds a row's id, not which copy set it. With copies at 0 s and 1 s, the first timer at
// 1.5 s finds the same id and clears it, half a second after the second copy. The second timer, at
// 2.5 s, finds nothing left to clear.
TEST_F(ValueRowTest, TheSameRowTwiceASecondApartClearsHalfASecondAfterTheSecond) {
  open_rows();
  copy("support-email-copy");
  EXPECT_EQ(copied(), "support-email");
  EXPECT_EQ(clipboard->read(), (gui::ClipboardItem{"aiuto@corvenzo.it", std::nullopt}));
  dispatcher->advance(1s);
  copy("support-email-copy");
  dispatcher->advance(499ms);
  EXPECT_EQ(copied(), "support-email");
  dispatcher->advance(1ms);
  EXPECT_EQ(copied(), "") << "the first copy's timer: 1.5 s after it";
  dispatcher->advance(1s);
  EXPECT_EQ(copied(), "");
}

// Here the ids differ. A is copied at 0 s and B at 0.5 s, so A's timer at 1.5 s finds B's id and
// leaves it alone. The mark is still there at 1.999 s and goes at 2 s, 1.5 s after B's copy.
TEST_F(ValueRowTest, ACopyOfBMovesTheMarkAndOnlyBsTimerClearsIt) {
  open_rows();
  copy("support-email-copy");
  dispatcher->advance(500ms);
  copy("diag-version-copy");
  EXPECT_EQ(copied(), "diag-version");
  EXPECT_EQ(clipboard->read()->text, "1.0.1");
  dispatcher->advance(1s);  // A's timer
  EXPECT_EQ(copied(), "diag-version");
  dispatcher->advance(499ms);
  EXPECT_EQ(copied(), "diag-version");
  dispatcher->advance(1ms);
  EXPECT_EQ(copied(), "");
}

TEST_F(ValueRowTest, ALongValueIsCutButCopiedWholeAndAPlainRowHasNoButton) {
  open_rows();
  EXPECT_FALSE(window->bounds_of("diag-os-copy"));
  EXPECT_EQ(bounds("os").size.height, kRowHeight) << "one line";
  EXPECT_EQ(bounds("email").size.height, kRowHeight);
  // The row has no button to click, so the mark is set by calling the function directly. It takes
  // any row id and does not need a button.
  with([&](MailApp& a, MailApp::Cx& c) { mark_copied(a, "diag-os", c); });
  EXPECT_EQ(copied(), "diag-os");
  // The whole value goes to the clipboard even when the box cuts it.
  open([this](MailApp& m, gui::Window&, MailApp::Cx& c) {
    return gui::into_any(
        gui::div().w(800).p(20).child(named("long", value_row("long", "Lungo", long_value, true, m, c))));
  });
  draw();
  EXPECT_EQ(bounds("long").size.height, kRowHeight);
  copy("long-copy");
  EXPECT_EQ(clipboard->read()->text, long_value);
  // The limit comes to 800.5: the right edge of the 800-point box, with half a point for rounding.
  // A long value that pushed the button out of the box would exceed it.
  EXPECT_LE(bounds("long-copy").origin.x + 30, 20 + 800 - 20 + 0.5f);
}

TEST_F(ValueRowTest, ClosingTheWindowBeforeTheTimerLeavesItWithoutEffect) {
  open_rows();
  copy("support-email-copy");
  // The window goes first, then the last handle to MailApp, while the 1.5 s timer is still
  // pending. The clock then passes it by half a second. There is no state left to compare, so the
  // test passes by getting to its end without a crash.
  window.reset();
  app = gui::Entity<MailApp>();
  dispatcher->advance(2s);
  settle();
  SUCCEED() << "the pending timer found nothing to update";
}

}  // namespace
}  // namespace corvenzo::app::testing
