// The status item: its menu from the entries, clicks through the command channel, hiding and showing, the
// badge, and the commands carried out on the main window's state.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "../app/app_fixture.hpp"
#include "corvenzo/access/access.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/menubar/status_item.hpp"
#include "gui/testing_desktop.hpp"
#include "gui/widgets/native_menus.hpp"

namespace corvenzo::app::testing {
namespace {

using menubar::MenuChannel;
using menubar::MenuCommand;
using menubar::MenuEntry;
using menubar::MenuSender;

TEST(MenuCommandTags, EachCommandHasItsTagAndTagsDecodeBack) {
  const std::pair<MenuCommand, int64_t> cases[] = {
      {{MenuCommand::OpenMain{}}, 1},     {{MenuCommand::NewMessage{}}, 2},
      {{MenuCommand::SyncMail{}}, 3},     {{MenuCommand::ShowSettings{}}, 4},
      {{MenuCommand::QuitApp{}}, 5},      {{MenuCommand::CopyCode{0}}, 100},
      {{MenuCommand::CopyCode{99}}, 199}, {{MenuCommand::OpenLink{1}}, 201},
      {{MenuCommand::OpenLink{99}}, 299},
  };
  for (const auto& [command, tag] : cases) {
    EXPECT_EQ(command.tag(), tag);
    EXPECT_EQ(MenuCommand::from_tag(tag), command) << tag;
  }
  for (int64_t tag : {0, 6, 99, 300, -1})
    EXPECT_FALSE(MenuCommand::from_tag(tag)) << tag;
}

class StatusItemTest : public AppTest {
 protected:
  void SetUp() override {
    cx.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
      if (auto bytes = embedded::embedded(path)) return std::string(*bytes);
      return std::nullopt;
    });
  }
  void TearDown() override { menubar::mac::hide(cx); }
  static std::vector<std::string> lines(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions())
      out.push_back(a->isSeparator()
                        ? (a->text().isEmpty() ? "---" : "[" + a->text().toStdString() + "]")
                        : std::to_string(a->data().toLongLong()) + " " + a->text().toStdString());
    return out;
  }
};

TEST_F(StatusItemTest, EntriesGiveASectionTaggedItemsAndSeparatorsAndClicksGoToTheLatestSender) {
  auto first = std::make_shared<MenuChannel>(), second = std::make_shared<MenuChannel>();
  const std::vector<MenuEntry> entries = {
      {std::nullopt, "Codici e link di accesso"},
      {MenuCommand{MenuCommand::CopyCode{0}}, "123456"},
      {MenuCommand{MenuCommand::OpenLink{1}}, "Accedi"},
      {std::nullopt, ""},
      {MenuCommand{MenuCommand::OpenMain{}}, "Apri Corvenzo"},
      {MenuCommand{MenuCommand::QuitApp{}}, "Esci da Corvenzo"},
  };
  menubar::mac::show(entries, false, MenuSender{first}, cx);
  auto* item = menubar::live_status_item();
  ASSERT_TRUE(item);
  EXPECT_EQ(lines(item->menu()),
            (std::vector<std::string>{"[Codici e link di accesso]", "100 123456", "201 Accedi", "---",
                                      "1 Apri Corvenzo", "5 Esci da Corvenzo"}));
  EXPECT_TRUE(item->choose(201));
  EXPECT_EQ(first->try_receive(), (MenuCommand{MenuCommand::OpenLink{1}}));

  const qint64 plain = item->tray().icon().cacheKey();
  EXPECT_FALSE(item->tray().icon().isNull());
  menubar::mac::show(entries, true, MenuSender{second}, cx);
  EXPECT_EQ(menubar::live_status_item(), item) << "the badge swaps the icon on the same item";
  EXPECT_NE(item->tray().icon().cacheKey(), plain);
  EXPECT_TRUE(item->choose(1));
  EXPECT_FALSE(first->try_receive()) << "a new sender takes over";
  EXPECT_EQ(second->try_receive(), (MenuCommand{MenuCommand::OpenMain{}}));

  menubar::mac::hide(cx);
  EXPECT_FALSE(menubar::live_status_item());
  menubar::mac::hide(cx);  // nothing to hide
  menubar::mac::show(entries, false, MenuSender{second}, cx);
  ASSERT_TRUE(menubar::live_status_item());
  EXPECT_EQ(lines(menubar::live_status_item()->menu()).size(), 6u);
}

TEST_F(StatusItemTest, StartWiresTheCommandsOutsideTheDemoAndTheyActOnTheMainThread) {
  auto desktop = gui::testing::TestDesktop::install(cx);
  start();
  settle();
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  ASSERT_TRUE(m().access.menu_sender);
  auto* item = menubar::live_status_item();
  ASSERT_TRUE(item);
  EXPECT_EQ(lines(item->menu()),
            (std::vector<std::string>{"1 Apri Corvenzo", "2 Nuovo messaggio", "3 Sincronizza ora", "---",
                                      "4 Impostazioni…", "5 Esci da Corvenzo"}));
  const auto sender = m().access.menu_sender;
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  EXPECT_EQ(m().access.menu_sender, sender) << "a second start only refreshes";

  EXPECT_TRUE(item->choose(4));
  EXPECT_TRUE(item->choose(2));
  EXPECT_FALSE(m().selection.is_settings()) << "carried out after the click, on the main thread";
  settle();
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::General}}));
  ASSERT_EQ(desktop->opened().size(), 1u);
  EXPECT_EQ(desktop->record(*desktop->opened()[0])->options.title, "Nuovo messaggio");

  with([](MailApp& a, MailApp::Cx& c) {
    a.prefs.menuBarIcon = false;
    access::refresh_menu_bar(a, c.app);
  });
  EXPECT_FALSE(menubar::live_status_item());
  EXPECT_FALSE(menubar::status_item_shown(cx));
}

// Before, a reload refreshed a stand-in: the tray kept its first icon and stayed after the preference went
// off.
TEST_F(StatusItemTest, AReloadRefreshesTheItemFromThePreference) {
  start();
  settle();
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  ASSERT_TRUE(menubar::live_status_item());
  with([](MailApp& a, MailApp::Cx& c) {
    a.prefs.menuBarIcon = false;
    a.reload(c);
  });
  settle();
  EXPECT_FALSE(menubar::live_status_item());
  EXPECT_FALSE(menubar::status_item_shown(cx));
  with([](MailApp& a, MailApp::Cx& c) {
    a.prefs.menuBarIcon = true;
    a.reload(c);
  });
  settle();
  EXPECT_TRUE(menubar::live_status_item());
}

TEST_F(StatusItemTest, TheDemoShowsTheItemWithoutWiringItsCommands) {
  start(/*demo=*/true);
  settle();
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  EXPECT_FALSE(m().access.menu_sender);
  ASSERT_TRUE(menubar::live_status_item());
  EXPECT_TRUE(menubar::live_status_item()->choose(3));  // dropped: nothing receives it
  settle();
  EXPECT_TRUE(transport->calls.empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
