// The command palette on the main window over a real archive, driven through the layer's dispatch: the
// rows of both modes, folding, the highlight's wrap and its scrolling into view, the one search per query
// and data revision, what each row does, and the toolbar search pill that opens it.
#include <gtest/gtest.h>

#include "../labels/window_fixture.hpp"
#include "corvenzo/views/palette/palette.hpp"
#include "corvenzo/views/palette/placement.hpp"
#include "gui/testing_desktop.hpp"
#include "mail_core/store/direct_access.hpp"

namespace corvenzo::app::testing {
namespace {

namespace palette = views::palette;
using palette::Item;

class PaletteTest : public WindowTest {
 protected:
  // Members are initialised in the order of declaration, so the account must stay above the two
  // folders that are added to it. All three exist before a test body mounts the window.
  models::Account anna = add_account("anna");
  models::Folder inbox = add_folder(anna, models::FolderRole::inbox, "INBOX");
  models::Folder archive = add_folder(anna, models::FolderRole::archive, "Archive");

  // Stores a message from a fixed sender, dated age seconds before kNow, so a larger age means an
  // older message. The message is returned so that a test can compare its id with a selection.
  models::MailMessage save(const models::Folder& f, int64_t uid, std::string subject, int64_t age = 60) {
    models::NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = uid;
    n.subject = std::move(subject);
    n.from = {std::string("Carla Neri"), "carla@studio.example"};
    n.date = base::UtcInstant::from_unix(kNow - age);
    auto message = models::MailMessage::create(std::move(n));
    test_support::must(seed->save_messages({message}));
    return message;
  }
  // Typed into the focused field, then the frame that builds the rows.
  void type(std::string_view text) {
    // The qualifier picks the base fixture's method; without it this one would call itself without
    // end. The text is added to what the field holds: "zzz" after "creativita" makes
    // "creativitazzz".
    WindowTest::type(text);
    draw();
  }
  // Takes one or more keystrokes separated by spaces, such as "down enter". The frame is drawn
  // after the last of them, not between them.
  void keys(std::string_view k) {
    window->simulate_keystrokes(k);
    draw();
  }
  // Asks the palette for its rows from the current state, so the result includes rows that are
  // scrolled out of view.
  std::vector<Item> rows() {
    std::vector<Item> out;
    with([&](MailApp& a, MailApp::Cx& c) { out = palette::items(a, c.app); });
    return out;
  }
  // Each row as its kind and its text, for comparing whole lists.
  std::vector<std::string> described() {
    std::vector<std::string> out;
    for (const Item& item : rows())
      out.push_back(std::visit(
          [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Item::Message>) return "message " + v.message.subject;
            if constexpr (std::is_same_v<T, Item::AllResults>) return "all " + v.query;
            if constexpr (std::is_same_v<T, Item::Go>) return "go " + std::string(v.title);
            if constexpr (std::is_same_v<T, Item::Compose>) return std::string("compose");
            if constexpr (std::is_same_v<T, Item::Label>) return "label " + v.name;
            // A setting row stands for a single option when option is set and for a whole section
            // otherwise, which gives "option Creatività" or "section AI sul Mac".
            if constexpr (std::is_same_v<T, Item::Setting>)
              return v.option ? "option " + std::string(*v.option)
                              : "section " + std::string(section_title(v.section));
          },
          item.value));
    return out;
  }
  // How many headings the results show.
  size_t headings() {
    // Heading ids are numbered from 0, so the count ends at the first number without bounds in the
    // last drawn frame.
    size_t n = 0;
    while (window->bounds_of(gui::ElementId("palette-heading", n)))
      ++n;
    return n;
  }
  // True only when the whole row lies between the top and the bottom of the results. A row cut by
  // an edge counts as out of view, and so does one that was not drawn.
  bool row_in_view(size_t index) {
    const auto row = window->bounds_of(gui::ElementId("palette-item", index));
    const auto results = find("palette-results");
    if (!row || !results) return false;
    return row->top() >= results->top() && row->bottom() <= results->bottom();
  }
  // The archive's full-text searches started since the count began.
  int searches = 0;
  // Watches the statements on the app's own store and counts those with MATCH, SQLite's full-text
  // operator. The callback holds this fixture's pointer, so the test that installs it replaces it
  // with an empty one before it ends.
  void count_searches() {
    test_support::must(mail_core::store::with_db(*m().store, [&](mail_core::sqlite::Connection& conn) {
      conn.trace_statements([this](std::string_view sql) {
        if (sql.find("MATCH") != std::string_view::npos) ++searches;
      });
      return base::Result<void>{};
    }));
  }
};

TEST_F(PaletteTest, ABlankQueryOffersTheCommandsAndInSettingsTheSections) {
  mount();
  keys("cmd-k");
  ASSERT_TRUE(m().palette.open);
  EXPECT_FALSE(m().palette.settings);
  // Spaces alone count as a blank query, so the list is the full set of commands and not a search.
  type("   ");
  EXPECT_EQ(described(), (std::vector<std::string>{"compose", "go Home", "go In arrivo", "go Da rispondere",
                                                   "go Inviata", "go To-do", "go Contrassegnati",
                                                   "go Stile di scrittura", "go Agenti", "go Impostazioni"}));
  EXPECT_EQ(headings(), 1u) << "one \"Vai a\"";
  EXPECT_EQ(m().palette.selected, 0u);
  // Row ids start at 0: ten rows end at id 9, and id 10 must not exist.
  EXPECT_TRUE(window->bounds_of(gui::ElementId("palette-item", 9)));
  EXPECT_FALSE(window->bounds_of(gui::ElementId("palette-item", 10)));

  // The palette is closed before the page changes, since an open one would keep the commands mode.
  keys("escape");
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::Reading}}, c); });
  draw();
  keys("cmd-k");
  EXPECT_TRUE(m().palette.settings);
  std::vector<std::string> sections;
  // The expected list is built from the enum's own order, so the rows must follow it from the
  // first section to the last.
  for (size_t i = 0; i < kSettingsSectionCount; ++i)
    sections.push_back("section " + std::string(section_title(static_cast<SettingsSection>(i))));
  EXPECT_EQ(described(), sections);
  EXPECT_EQ(headings(), 1u) << "one \"Sezioni\"";
}

// Goes through one query after another in the same palette, then repeats the exercise in settings
// mode. It pins the order of the groups: messages, the all-results row, commands, labels.
TEST_F(PaletteTest, ATypedQueryListsMessagesAllResultsCommandsAndLabelsFolded) {
  add_label("Inviti", "#34A181");
  add_label("Fatture", "not a colour");
  // The two messages lie in different folders, and the April one is newer (30 seconds against 60),
  // so it must come first although it was saved second and is in the archive.
  save(inbox, 1, "Fattura di marzo", 60);
  save(archive, 2, "Fattura di aprile", 30);
  mount();
  keys("cmd-k");
  type("invi");
  EXPECT_EQ(described(), (std::vector<std::string>{"all invi", "go Inviata", "label Inviti"}))
      << "no message: the heading and the all-results row stay";
  EXPECT_EQ(headings(), 2u) << "\"Messaggi\", then \"Vai a\"";

  // Sets the whole text, spaces included, because typing would add to "invi". The all-results row
  // then shows the query trimmed but with its capitals.
  with([](MailApp& a, MailApp::Cx& c) {
    a.palette.input.update(c.app, [](input::TextInput& f, input::Cx& fc) { f.set_value(fc, "  FATTUR "); });
  });
  draw();
  EXPECT_EQ(described(), (std::vector<std::string>{"message Fattura di aprile", "message Fattura di marzo",
                                                   "all FATTUR", "label Fatture"}))
      << "newest first, trimmed, case folded";
  const auto labels = rows();
  EXPECT_EQ(std::get<Item::Label>(labels.back().value).colour, cx.global<theme::Theme>().text_muted)
      << "a colour that does not parse is muted";

  // The command for a new message is found in spite of the capitals. No message matches, yet the
  // all-results row remains.
  with([](MailApp& a, MailApp::Cx& c) {
    a.palette.input.update(c.app, [](input::TextInput& f, input::Cx& fc) { f.set_value(fc, "NUOVO"); });
  });
  draw();
  EXPECT_EQ(described(), (std::vector<std::string>{"all NUOVO", "compose"}));

  keys("escape");
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::General}}, c); });
  draw();
  keys("cmd-k");
  // Typed without the accent, the query still finds "Creatività".
  type("creativita");
  EXPECT_EQ(described(), (std::vector<std::string>{"option Creatività", "section AI sul Mac"}))
      << "the option by its text, the section by its keyword";
  EXPECT_EQ(headings(), 2u) << "\"Opzioni\", then \"Sezioni\"";
  // Added to the text already there, this searches for "creativitazzz", which matches nothing.
  type("zzz");
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(find("palette-results")) << "\"Nessuna impostazione per «creativitazzz»\"";
  keys("enter");
  EXPECT_TRUE(m().palette.open) << "Enter without rows does nothing";
}

TEST_F(PaletteTest, UpAndDownWrapAndKeepTheHighlightInView) {
  add_label("Fatture");
  // The three messages, the all-results row and the label "Fatture" make the five rows the wrap is
  // checked on.
  for (int i = 0; i < 3; ++i)
    save(inbox, i + 1, "Fattura " + std::to_string(i), 60 * (i + 1));
  mount();
  keys("cmd-k");
  type("fattur");
  ASSERT_EQ(rows().size(), 5u);
  // Five presses of Down start at row 0 and go through 1, 2, 3 and 4, and the fifth returns to 0.
  for (size_t expected : {1u, 2u, 3u, 4u, 0u}) {
    keys("down");
    EXPECT_EQ(m().palette.selected, expected);
  }
  keys("up");
  EXPECT_EQ(m().palette.selected, 4u) << "Up from the first row: the last";
  // The query becomes "fatture" while the highlight is on row 4, so the reset to 0 is a real
  // change.
  type("e");
  EXPECT_EQ(m().palette.selected, 0u) << "a text change goes back to the first row";

  // Twelve sections of two lines each are taller than the results: the keys scroll the highlight into view.
  keys("escape");
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::General}}, c); });
  draw();
  keys("cmd-k");
  // If the last row were visible from the start, the checks below would pass without any
  // scrolling.
  ASSERT_FALSE(row_in_view(11)) << "the last section starts out of view";
  for (int i = 0; i < 10; ++i)
    keys("down");
  EXPECT_EQ(m().palette.selected, 10u);
  EXPECT_TRUE(row_in_view(10)) << "Down past the fold";
  // From row 10 the first press reaches 11, the last, and the second wraps to 0, so the list must
  // scroll all the way back.
  keys("down down");
  EXPECT_EQ(m().palette.selected, 0u);
  EXPECT_TRUE(row_in_view(0)) << "wrapped to the top";
  keys("up");
  EXPECT_EQ(m().palette.selected, 11u);
  EXPECT_TRUE(row_in_view(11)) << "Up from the first row";
  keys("enter");
  EXPECT_FALSE(m().palette.open);
  EXPECT_EQ(m().selection, (Selection{Selection::Settings{SettingsSection::Support}})) << "the row in view";
}

// Follows the cached answer through its life: filled by typing, reused by later frames, replaced
// after a reload and dropped on closing.
TEST_F(PaletteTest, OneSearchPerQueryAndDataRevisionAndClosingDropsIt) {
  save(inbox, 1, "Preventivo cucina");
  mount();
  count_searches();
  keys("cmd-k");
  type("preventivo");
  // Typing may start more than one search, so the count reached here is the baseline and only its
  // minimum is checked.
  const int first = searches;
  EXPECT_GE(first, 1);
  ASSERT_TRUE(m().palette.results);
  EXPECT_EQ(m().palette.results->messages.size(), 1u);
  draw();
  keys("down");
  keys("up");
  EXPECT_EQ(searches, first) << "the same query at the same revision: the cached answer";

  // Read before the reload, which must raise the revision. The cached results carry the revision
  // they were made for, and the same query is searched again once the two differ.
  const uint64_t revision = m().revision;
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  draw();
  ASSERT_GT(m().revision, revision);
  EXPECT_GT(searches, first) << "a reload brings a new search";
  EXPECT_EQ(m().palette.results->revision, m().revision);

  keys("escape");
  EXPECT_FALSE(m().palette.open);
  EXPECT_FALSE(m().palette.results) << "closing drops the cache";
  keys("cmd-k");
  EXPECT_EQ(*m().palette.input.read(cx).text, "") << "each opening starts empty";
  // Takes the counting callback off the connection, because it points to this fixture.
  test_support::must(mail_core::store::with_db(*m().store, [](mail_core::sqlite::Connection& conn) {
    conn.trace_statements({});
    return base::Result<void>{};
  }));
}

// The sheet stays open under the palette throughout. Escape and a click on the backdrop must each
// close the upper layer alone.
TEST_F(PaletteTest, EscapeOverASheetClosesOnlyThePalette) {
  mount();
  open({Sheet::NewTask{}});
  keys("cmd-k");
  ASSERT_TRUE(m().palette.open);
  ASSERT_TRUE(find("palette"));
  keys("escape");
  EXPECT_FALSE(m().palette.open);
  EXPECT_TRUE(m().sheet);
  EXPECT_FALSE(find("palette"));

  // A click on the card stays there; one on the backdrop closes.
  keys("cmd-k");
  const auto card = bounds("palette");
  window->simulate_click({card.left() + 30, card.top() + 30});
  settle();
  EXPECT_TRUE(m().palette.open) << "by the search field";
  window->simulate_click({20, 880});
  settle();
  EXPECT_FALSE(m().palette.open);
  EXPECT_TRUE(m().sheet);
}

// Runs the rows in sequence in one window, so each step starts from the page and the search text
// that the previous one left.
TEST_F(PaletteTest, RowsSelectTheirPages) {
  add_label("Viaggi");
  const auto found = save(archive, 7, "Biglietti per Lisbona", 3600);
  // Thirty matches are more than the palette lists, so the all-results row has something to add.
  for (int i = 0; i < 30; ++i)
    save(archive, 100 + i, "Riunione " + std::to_string(i), 60 * (i + 1));
  mount();
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Home{}}, c); });
  draw();

  // A found message: its folder, and the message selected once the folder is listed.
  keys("cmd-k");
  type("lisbona");
  keys("enter");
  EXPECT_FALSE(m().palette.open);
  EXPECT_EQ(m().selection, (Selection{Selection::Folder{archive.id}}));
  // The folder's listing arrives over several frames. pending_select holds the message until then
  // and is empty once the message has been selected.
  for (int i = 0; i < 4; ++i)
    draw();
  EXPECT_FALSE(m().mailbox.pending_select);
  EXPECT_EQ(m().mailbox.picker.selected, (std::unordered_set<std::string>{found.id}));

  // All results: the unified inbox with the search listing.
  keys("cmd-k");
  type("riunione");
  // Goes down past the listed messages. The assertion below makes sure the highlight is on the
  // all-results row before Enter is pressed.
  for (int i = 0; i < 7; ++i)
    keys("down");
  ASSERT_TRUE(std::holds_alternative<Item::AllResults>(rows()[m().palette.selected].value));
  keys("enter");
  EXPECT_EQ(m().selection, Selection::unified_inbox());
  EXPECT_EQ(m().search_query(cx), "riunione");
  draw();
  draw();
  ASSERT_TRUE(m().mailbox.shown);
  EXPECT_EQ(m().mailbox.listing->ids.size(), 30u) << "the search listing";

  // A label, a command and the new message.
  keys("cmd-k");
  type("viaggi");
  // No message matches, so row 0 is the all-results row and one Down reaches the label. The same
  // holds for the two commands below.
  keys("down enter");
  EXPECT_EQ(m().selection, (Selection{Selection::Label{m().data().labels.front().id}}));
  EXPECT_EQ(m().search_query(cx), "") << "a page other than settings empties the search";
  keys("cmd-k");
  type("to-do");
  keys("down enter");
  EXPECT_EQ(m().selection, (Selection{Selection::Tasks{}}));

  const auto desktop = gui::testing::TestDesktop::install(cx);
  // Counted before the command runs, so that the composer shows as exactly one window more.
  const size_t windows = cx.windows().size();
  keys("cmd-k");
  type("nuovo messaggio");
  keys("down enter");
  settle();
  EXPECT_EQ(cx.windows().size(), windows + 1) << "a composer window";
}

TEST_F(PaletteTest, TheModeIsFixedAtOpeningAndThePickerTakesTheRequest) {
  mount();
  keys("cmd-k");
  // The page changes under the open palette, which must go on offering the ten commands it was
  // opened with.
  with([](MailApp& a, MailApp::Cx& c) { a.select({Selection::Settings{SettingsSection::Labels}}, c); });
  draw();
  EXPECT_FALSE(m().palette.settings);
  EXPECT_EQ(rows().size(), 10u) << "still the commands";
  keys("escape");

  open({Sheet::AddAccount{}});
  keys("cmd-k");
  EXPECT_FALSE(m().palette.open) << "the provider search took the focus";
}

// ---- The toolbar search pill

TEST_F(PaletteTest, ThePillStandsBesideTheListOrCentredAndOpensTheMode) {
  prefs.sidebarWidth = 260;
  prefs.listWidth = 380;
  mount({1440, 900});
  const struct {
    Selection selection;
    std::string query;
    float left;
  } cases[] = {
      {Selection::unified_inbox(), "", 656},
      {{Selection::Folder{inbox.id}}, "", 656},
      {{Selection::Home{}}, "", 700},
      {{Selection::Tasks{}}, "", 700},
      {{Selection::Home{}}, "fattura", 656},
      {{Selection::Agents{}}, "fattura", 656},
      {{Selection::Settings{SettingsSection::Reading}}, "", 700},
  };
  for (const auto& c : cases) {
    // The page is selected before the query is set, because selecting a page other than settings
    // empties the search.
    with([&](MailApp& a, MailApp::Cx& x) {
      a.select(c.selection, x);
      a.search.update(x.app, [&](input::TextInput& f, input::Cx& fc) { f.set_value(fc, c.query); });
    });
    draw();
    const auto pill = bounds("top-search");
    EXPECT_EQ(pill.left(), c.left) << c.selection.text() << " " << c.query;
    EXPECT_EQ(pill.top(), palette::kTopSearchTop);
    EXPECT_EQ(pill.size.width, 300);
    EXPECT_EQ(pill.size.height, 32);
  }
  // The last case left the settings page selected, so this click opens the palette in settings
  // mode.
  click("top-search");
  EXPECT_TRUE(m().palette.open);
  EXPECT_TRUE(m().palette.settings) << "on the settings page it searches the settings";
  keys("escape");
  with([](MailApp& a, MailApp::Cx& x) { a.select({Selection::Home{}}, x); });
  draw();
  click("top-search");
  EXPECT_TRUE(m().palette.open);
  EXPECT_FALSE(m().palette.settings);
}

TEST_F(PaletteTest, ThePillKeepsToTheSidebarsClampedWidth) {
  mount({1440, 900});
  // The stored width is kept between 220 and 360 before it is used: 180 counts as 220 and gives
  // 616, 500 counts as 360 and gives 756, and 300 stays and gives 696.
  const struct {
    float sidebar;
    float left;
  } cases[] = {{180, 220 + 380 + 16}, {500, 360 + 380 + 16}, {300, 300 + 380 + 16}};
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx& x) {
      a.prefs.sidebarWidth = c.sidebar;
      a.select(Selection::unified_inbox(), x);
      x.notify();
    });
    draw();
    EXPECT_EQ(bounds("top-search").left(), c.left) << c.sidebar;
  }
}

TEST_F(PaletteTest, InANarrowWindowThePillStaysClearOfTheSidebar) {
  mount({560, 600});
  with([](MailApp& a, MailApp::Cx& x) { a.select({Selection::Home{}}, x); });
  draw();
  // Centring would put the pill at 260 + (560 - 260 - 300) / 2 = 260, right against the sidebar,
  // so the 16 of clearance decides.
  EXPECT_EQ(bounds("top-search").left(), 260 + 16);
}

// The pill floats 16 into the reading column; the reader's action bar keeps below it at any width.
TEST_F(PaletteTest, ThePillCoversNoneOfTheReadersButtons) {
  const auto message = save(inbox, 9, "Preventivo");
  for (const gui::Size size : {gui::Size{1440, 900}, gui::Size{1280, 800}, gui::Size{1000, 700}}) {
    mount(size);
    // Selects the message through pending_select, and the frames that follow let the inbox load
    // and the reader draw its buttons.
    with([&](MailApp& a, MailApp::Cx& c) {
      a.select(Selection::unified_inbox(), c);
      a.mailbox.pending_select = message.id;
    });
    for (int i = 0; i < 4; ++i)
      draw();
    const auto pill = bounds("top-search");
    for (const char* id : {"reader-reply", "reader-reply-all", "reader-forward"})
      EXPECT_FALSE(pill.intersects(bounds(id))) << id << " at " << size.width;
  }
}

// Draws the pill alone in a second window, over a layer that counts the presses reaching it. Both
// windows share the same app state, so the palette's opening is visible in m().
TEST_F(PaletteTest, APressOnThePillReachesNothingBelowIt) {
  mount();
  int below = 0;
  gui::testing::TestWindow tw{cx, {1440, 900}};
  auto render = [&] {
    tw.render([&](gui::Window& w, gui::App& a) {
      // Starts as an empty element because the real one can be built only inside the update below,
      // which assigns it.
      gui::AnyElement pill = gui::into_any(gui::div());
      app.update(a, [&](MailApp& x, MailApp::Cx& c) { pill = palette::top_search(x, w, c); });
      return gui::into_any(gui::div()
                               .size_full()
                               .child(gui::div().id("under").absolute().inset(0).on_mouse_down(
                                   gui::MouseButton::Left,
                                   [&](const gui::MouseDownEvent&, gui::Window&, gui::App&) { ++below; }))
                               .child(std::move(pill)));
    });
  };
  render();
  const auto pill = tw.bounds_of(gui::ElementId("top-search"));
  ASSERT_TRUE(pill);
  // This press proves that the layer below does count. Without it, an unchanged count after the
  // click on the pill would show nothing.
  tw.simulate_click({pill->left() - 20, pill->center().y});
  EXPECT_EQ(below, 1) << "beside the pill the press arrives";
  tw.simulate_click(pill->center());
  settle();
  EXPECT_EQ(below, 1) << "on the pill it stops there";
  EXPECT_TRUE(m().palette.open);
}

}  // namespace
}  // namespace corvenzo::app::testing
