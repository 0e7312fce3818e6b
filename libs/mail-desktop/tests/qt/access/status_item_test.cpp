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

// Tags 1 to 5 stand for the fixed commands, while the indexed ones start at a base: CopyCode{0} is
// 100 and CopyCode{99} is 199, OpenLink{1} is 201 and OpenLink{99} is 299. An index above 99 would
// run into the next range.
TEST(MenuCommandTags, EachCommandHasItsTagAndTagsDecodeBack) {
  const std::pair<MenuCommand, int64_t> cases[] = {
      {{MenuCommand::OpenMain{}}, 1},     {{MenuCommand::NewMessage{}}, 2},
      {{MenuCommand::SyncMail{}}, 3},     {{MenuCommand::ShowSettings{}}, 4},
      {{MenuCommand::QuitApp{}}, 5},      {{MenuCommand::CopyCode{0}}, 100},
      {{MenuCommand::CopyCode{99}}, 199}, {{MenuCommand::OpenLink{1}}, 201},
      {{MenuCommand::OpenLink{99}}, 299},
  };
  // Both directions are checked, because a click carries nothing but the tag and the command has
  // to be rebuilt from it.
  for (const auto& [command, tag] : cases) {
    EXPECT_EQ(command.tag(), tag);
    EXPECT_EQ(MenuCommand::from_tag(tag), command) << tag;
  }
  // 0, 6 and 99 fall in the gaps around the fixed commands, 300 lies just past the last link tag,
  // and -1 is negative. Each has to decode to nothing rather than to a neighbouring command.
  for (int64_t tag : {0, 6, 99, 300, -1})
    EXPECT_FALSE(MenuCommand::from_tag(tag)) << tag;
}

class StatusItemTest : public AppTest {
 protected:
  // The loader answers from the resources embedded in the binary and gives nullopt for a path it
  // doesn't know. The first test relies on it when it expects the tray icon not to be null.
  void SetUp() override {
    cx.set_asset_loader([](const std::string& path) -> std::optional<std::string> {
      if (auto bytes = embedded::embedded(path)) return std::string(*bytes);
      return std::nullopt;
    });
  }
  // Runs after a failed assertion too, so no item stays up for the next test. Hiding twice is
  // harmless, which the first test checks.
  void TearDown() override { menubar::mac::hide(cx); }
  // Flattens a menu to one string per row: a separator without text is "---", a separator with
  // text is a section header in brackets, and any other row is its tag, a space and its label, as
  // in "100 123456".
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
  // Two channels, so that the test can tell which sender a click went to.
  auto first = std::make_shared<MenuChannel>(), second = std::make_shared<MenuChannel>();
  // An entry without a command turns into a section header when it has text and into a plain
  // separator when its text is empty.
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
  // Stands for a click on the row tagged 201. The command is in the channel as soon as choose()
  // returns, so no settle() is needed before reading it.
  EXPECT_TRUE(item->choose(201));
  EXPECT_EQ(first->try_receive(), (MenuCommand{MenuCommand::OpenLink{1}}));

  // The cache key identifies the icon's contents, so a different key after the next show() proves
  // that the icon was replaced.
  const qint64 plain = item->tray().icon().cacheKey();
  EXPECT_FALSE(item->tray().icon().isNull());
  // Showing again while the item is up updates it in place: the pointer taken earlier stays valid,
  // and later clicks go to the new sender alone.
  menubar::mac::show(entries, true, MenuSender{second}, cx);
  EXPECT_EQ(menubar::live_status_item(), item) << "the badge swaps the icon on the same item";
  EXPECT_NE(item->tray().icon().cacheKey(), plain);
  EXPECT_TRUE(item->choose(1));
  EXPECT_FALSE(first->try_receive()) << "a new sender takes over";
  EXPECT_EQ(second->try_receive(), (MenuCommand{MenuCommand::OpenMain{}}));

  menubar::mac::hide(cx);
  EXPECT_FALSE(menubar::live_status_item());
  menubar::mac::hide(cx);  // nothing to hide
  // After a hide, show() has to build the item and its whole menu again, so the old pointer is not
  // used from here on.
  menubar::mac::show(entries, false, MenuSender{second}, cx);
  ASSERT_TRUE(menubar::live_status_item());
  EXPECT_EQ(lines(menubar::live_status_item()->menu()).size(), 6u);
}

TEST_F(StatusItemTest, StartWiresTheCommandsOutsideTheDemoAndTheyActOnTheMainThread) {
  // Records the windows that get opened, so the composer asked for below can be counted and its
  // title read.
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
  // The sender is kept to compare after the second start; a new one would mean that the commands
  // had been wired twice.
  const auto sender = m().access.menu_sender;
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  EXPECT_EQ(m().access.menu_sender, sender) << "a second start only refreshes";

  // Both clicks only queue their commands. The state is read once before settle(), where nothing
  // has changed, and once after it, where both have been carried out.
  EXPECT_TRUE(item->choose(4));
  EXPECT_TRUE(item->choose(2));
  EXPECT_FALSE(m().selection.is_settings()) << "carried out after the click, on the main thread";
  settle();
  // Tag 4 changes the selection in the main window, while tag 2 opens a window of its own, hence
  // exactly one opened window.
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::General}}));
  ASSERT_EQ(desktop->opened().size(), 1u);
  EXPECT_EQ(desktop->record(*desktop->opened()[0])->options.title, "Nuovo messaggio");

  // Turning the preference off takes effect at the next refresh, which removes the item and also
  // clears the shown state that other code can ask for.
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
  // Only the preference and a reload are used here, with no direct call to refresh_menu_bar, so
  // the reload itself has to bring the item into line.
  with([](MailApp& a, MailApp::Cx& c) {
    a.prefs.menuBarIcon = false;
    a.reload(c);
  });
  settle();
  EXPECT_FALSE(menubar::live_status_item());
  EXPECT_FALSE(menubar::status_item_shown(cx));
  // The way back: the same reload has to create the item again once the preference is on.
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
  // Without a stored sender there is no receiving side, although the item and its rows are shown
  // as usual.
  EXPECT_FALSE(m().access.menu_sender);
  ASSERT_TRUE(menubar::live_status_item());
  // choose() reports whether a row has the tag, not whether the command was received, so it is
  // true even here.
  EXPECT_TRUE(menubar::live_status_item()->choose(3));  // dropped: nothing receives it
  settle();
  EXPECT_TRUE(transport->calls.empty());
}

// Builds an alert of a given age. The code is the shown text without its spaces, so "736 205"
// gives "736205"; without a text both stay unset.
access::AccessAlert alert(std::string id, std::string sender, std::optional<std::string> code_text,
                          std::optional<std::string> link, int64_t age_seconds) {
  access::AccessAlert a;
  a.message_id = std::move(id);
  a.sender = std::move(sender);
  if (code_text) {
    a.info.code_text = code_text;
    std::string digits;
    for (char ch : *code_text)
      if (ch != ' ') digits += ch;
    a.info.code = digits;
  }
  a.info.link = std::move(link);
  // Ages count back from one fixed moment, which the test clock must share for the 899 and 901
  // second cases to fall on different sides of the limit.
  a.at = base::UtcInstant::from_unix(1'790'000'000 - age_seconds);
  return a;
}

TEST_F(StatusItemTest, TheRecentCodesAndLinksComeFirstUnderTheirHeader) {
  start();
  settle();
  with([](MailApp& a, MailApp::Cx& c) { access::start(a, c); });
  struct Case {
    std::string what;
    std::vector<access::AccessAlert> recent;
    std::vector<std::string> rows;  // before the fixed ones
  };
  const std::vector<Case> cases = {
      {"nothing recent", {}, {}},
      {"a code, a link, a link without host, one with neither",
       {alert("m1", "Banca Fiora", "736 205", std::nullopt, 10),
        alert("m2", "Tavolozza", std::nullopt, "https://www.Tavolozza.example/auth/magic?token=x", 20),
        alert("m3", "Senza Host", std::nullopt, "https:///percorso", 30),
        alert("m4", "Niente", std::nullopt, std::nullopt, 40)},
       {"[Codici e link di accesso]", "100 Copia 736 205 · Banca Fiora",
        "201 Apri tavolozza.example · Tavolozza", "202 Apri Senza Host · Senza Host", "---"}},
      {"16 minutes old is left out, the index stays the alert's place",
       {alert("old", "Vecchia", "111 222", std::nullopt, 960),
        alert("new", "Nuova", "3334444", std::nullopt, 899)},
       {"[Codici e link di accesso]", "101 Copia 3334444 · Nuova", "---"}},
      {"only old ones", {alert("old", "Vecchia", "111 222", std::nullopt, 901)}, {}},
  };
  const std::vector<std::string> fixed = {"1 Apri Corvenzo", "2 Nuovo messaggio", "3 Sincronizza ora", "---",
                                          "4 Impostazioni…", "5 Esci da Corvenzo"};
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx& x) {
      a.access.recent = c.recent;
      access::refresh_menu_bar(a, x.app);
    });
    auto expected = c.rows;
    // The fixed rows follow in every case; when no alert qualifies, the header and its closing
    // separator are missing as well.
    expected.insert(expected.end(), fixed.begin(), fixed.end());
    ASSERT_TRUE(menubar::live_status_item());
    EXPECT_EQ(lines(menubar::live_status_item()->menu()), expected) << c.what;
  }
}

// Before, a row named a position in the recent alerts: a click handled after a newer alert copied that
// newer sender's code.
TEST_F(StatusItemTest, AQueuedClickActsOnItsRowsAlertWhereverItMovedAndOnNothingOnceItHasGone) {
  // The clipboard and the URL opener are replaced by recorders, so the test sees what a click
  // copied or opened without touching the desktop.
  auto clipboard = std::make_shared<gui::MemoryClipboard>();
  cx.set_clipboard(clipboard);
  std::vector<std::string> opened;
  cx.set_url_opener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  start();
  settle();
  with([](MailApp& a, MailApp::Cx& c) {
    access::start(a, c);
    access::show_alert(a, alert("A", "Banca A", "111 111", std::nullopt, 0), c);
  });
  auto* item = menubar::live_status_item();
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->choose(100));  // A's row; carried out only after B arrives
  // B goes in at the front and moves A from index 0 to 1, so tag 100 now belongs to B's row. The
  // waiting click must still copy A's code, "111111", without the space.
  with([](MailApp& a, MailApp::Cx& c) {
    access::show_alert(a, alert("B", "Banca B", "222 222", "https://b.example/x", 0), c);
  });
  settle();
  ASSERT_TRUE(clipboard->read());
  EXPECT_EQ(clipboard->read()->text, "111111");

  // B's link row, then five newer alerts push B out before the click is carried out.
  EXPECT_EQ(lines(item->menu())[1], "100 Copia 222 222 · Banca B");
  // B has both a code and a link, and the code wins the row. Dropping the code text turns the row
  // into a link row, with tag 200 instead of 100.
  with([](MailApp& a, MailApp::Cx& c) {
    a.access.recent.front().info.code_text.reset();
    access::refresh_menu_bar(a, c.app);
  });
  EXPECT_EQ(lines(item->menu())[1], "200 Apri b.example · Banca B");
  EXPECT_TRUE(item->choose(200));
  // The click on B's link is still waiting while these arrive. Each of them has a link too, so
  // acting on the position instead of the alert would open one of theirs.
  with([](MailApp& a, MailApp::Cx& c) {
    for (int i = 0; i < 5; ++i)
      access::show_alert(a, alert("N" + std::to_string(i), "Nuova", "999 999", "https://n.example", 0), c);
  });
  settle();
  EXPECT_TRUE(opened.empty()) << "B has left the recent alerts";
  EXPECT_EQ(clipboard->read()->text, "111111");
  // 299 is a valid link tag, but choose() accepts only tags that the current menu holds.
  EXPECT_FALSE(item->choose(299)) << "no row has that tag";
}

}  // namespace
}  // namespace corvenzo::app::testing
