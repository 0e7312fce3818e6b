// The menus popup and the status item's menu on Qt Widgets.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "gui/elements.hpp"
#include "gui/testing.hpp"
#include "gui/widgets/native_menus.hpp"

namespace gui::widgets {
namespace {

GUI_ACTION(SyncNow, "widgets_test::SyncNow");
GUI_ACTION(Quit, "widgets_test::Quit");

// Triggers the popup's actions directly, without showing it. One action is handled by an element
// in the window and the other by the application, so both destinations of a dispatch are covered.
TEST(MenuPopup, OneSubmenuPerMenuWithKeysAndItemsDispatchLikeTheirBindings) {
  App cx;
  testing::TestWindow window(cx, {200, 100});
  std::vector<std::string> handled;
  window.window().set_root([&](Window&, App&) {
    return into_any(div().size_full().on_action<SyncNow>(
        [&](const SyncNow&, Window&, App&) { handled.push_back("window: sync"); }));
  });
  window.render();
  cx.on_action<Quit>([&](const Quit&, App&) { handled.push_back("app: quit"); });
  cx.bind_keys({*KeyBinding::create("cmd-shift-r", SyncNow{})});
  // The true in the second menu is its disabled flag, checked below through the submenu's enabled
  // state.
  const std::vector<Menu> menus = {
      {"Posta",
       {MenuItem::of("Sincronizza ora", SyncNow{}), MenuItem::separator(), MenuItem::of("Esci", Quit{})}},
      {"Aiuto", {}, true},
  };
  auto popup = build_menu_popup(menus, window.window());
  const auto subs = popup->actions();
  ASSERT_EQ(subs.size(), 2);
  EXPECT_EQ(subs[0]->text(), "Posta");
  EXPECT_FALSE(subs[1]->menu()->isEnabled());
  const auto items = subs[0]->menu()->actions();
  ASSERT_EQ(items.size(), 3);
  // Only the label and the tab are compared, so the test does not depend on how the keymap writes
  // cmd-shift-r.
  EXPECT_TRUE(items[0]->text().startsWith("Sincronizza ora\t")) << items[0]->text().toStdString();
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), "Esci") << "an item without a binding shows no keys";
  items[0]->trigger();
  items[2]->trigger();
  // Each trigger must reach its handler exactly once, in the order of the calls.
  EXPECT_EQ(handled, (std::vector<std::string>{"window: sync", "app: quit"}));
}

// Checks the rows through Qt's own view of the menu, then chooses by tag without a real click.
TEST(StatusItem, LinesGiveSectionsSeparatorsAndTaggedItemsAndTheIconChangesInPlace) {
  StatusItem item;
  std::vector<int64_t> chosen;
  item.on_choose([&](int64_t tag) { chosen.push_back(tag); });
  item.set_menu({{"Codici e link di accesso", std::nullopt},
                 {"Codice 123456", 100},
                 {"Link di accesso", 201},
                 {"", std::nullopt},
                 {"Apri Corvenzo", 1},
                 {"Esci da Corvenzo", 5}});
  ASSERT_TRUE(item.menu());
  const auto actions = item.menu()->actions();
  ASSERT_EQ(actions.size(), 6);
  EXPECT_TRUE(actions[0]->isSeparator());  // a section is a separator with a title
  EXPECT_EQ(actions[0]->text(), "Codici e link di accesso");
  // Rows 1, 2, 4 and 5 carry tags; row 0 is the section and row 3 the separator.
  std::vector<qlonglong> tags;
  for (int i : {1, 2, 4, 5})
    tags.push_back(actions[i]->data().toLongLong());
  EXPECT_EQ(tags, (std::vector<qlonglong>{100, 201, 1, 5}));
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_TRUE(actions[3]->text().isEmpty());
  // Tag 201 is found and reported through the callback. Tag 7 belongs to no row, so it returns
  // false and adds nothing to chosen.
  EXPECT_TRUE(item.choose(201));
  EXPECT_FALSE(item.choose(7));
  EXPECT_EQ(chosen, (std::vector<int64_t>{201}));
  EXPECT_EQ(item.tray().contextMenu(), item.menu());

  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16'/></svg>";
  QSystemTrayIcon* tray = &item.tray();
  item.set_icon_svg(svg, "Corvenzo");
  // A cache key identifies an icon's contents. The second call builds a new QIcon even from the
  // same SVG, so the key changes while the tray object keeps its address.
  const qint64 first = item.tray().icon().cacheKey();
  item.set_icon_svg(svg, "Corvenzo");
  EXPECT_EQ(&item.tray(), tray);
  EXPECT_NE(item.tray().icon().cacheKey(), first);
  EXPECT_EQ(item.tray().toolTip(), "Corvenzo");
}

}  // namespace
}  // namespace gui::widgets
