// The list pane in the main window over a real archive: its title for every kind of page (records missing or
// blank included), the number the filter toggle shows, the empty states and their actions, and Escape, which
// the list answers first (menu, then panel, then a selection of two or more) and otherwise lets go on to the
// window.
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "page_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::filter::MessageFilter;
using mail_core::filter::ReadState;
using mail_core::filter::SavedFilter;
using mailbox::MailboxSource;

// Calls list_title directly with each source, so the window doesn't have to visit the pages; only
// the search button at the end is checked on the drawn window.
TEST_F(MailboxPage, TheTitleOfEveryKindOfPage) {
  // The folder and the label are put in the archive before open(), so that the first load brings
  // them in.
  const auto projects = add_folder(anna, models::FolderRole::other, "Progetti");
  auto clients = mail_core::labels::MailLabel::create("Clienti", "#1a73e8");
  test_support::must(seed->save_label(clients));
  open();
  // Only spaces and a tab: a name that isn't empty but shows nothing has to be treated like a
  // missing one.
  auto blank = SavedFilter::create("   \t", MessageFilter{});
  auto named = SavedFilter::create("Fornitori", MessageFilter{});
  // The two filters are added to the app's list in memory and not to the archive, which is enough
  // because the titles are made from the loaded data.
  with([&](MailApp& a, MailApp::Cx&) {
    a.edited_saved_filters().push_back(blank);
    a.edited_saved_filters().push_back(named);
  });
  // Each kind of page has a fallback for a record that isn't found: "Account", "Cartella", "Filtro
  // senza nome" and "Etichetta". A folder with a known role gets the title of the role, and one
  // with the role `other` gets its own name.
  const struct {
    MailboxSource source;
    const char* title;
  } cases[] = {
      {MailboxSource::search("fattura"), "Risultati per «fattura»"},
      {MailboxSource::mailbox(0), "In arrivo"},
      {MailboxSource::mailbox(1), "Inviata"},
      {MailboxSource::mailbox(5), "Spam"},
      {MailboxSource::mailbox(6), "Cartella"},
      {MailboxSource::mailbox(7), "Da rispondere"},
      {MailboxSource::mailbox(8), "Contrassegnati"},
      {MailboxSource::account(bruno.id), "bruno"},
      {MailboxSource::account("gone"), "Account"},
      {MailboxSource::folder(archive.id), "Archivio"},
      {MailboxSource::folder(projects.id), "Progetti"},  // role other: its own name
      {MailboxSource::folder("vanished"), "Cartella"},
      {MailboxSource::filter(named.id), "Fornitori"},
      {MailboxSource::filter(blank.id), "Filtro senza nome"},
      {MailboxSource::filter("gone"), "Filtro senza nome"},
      {MailboxSource::label(clients.id), "Clienti"},
      {MailboxSource::label("gone"), "Etichetta"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mailbox::list_title(m(), c.source, cx), c.title) << c.title;

  // A search page adds the button that ends the search.
  EXPECT_FALSE(shown("clear-search"));
  // The button exists only while a search is typed, and clicking it must empty the query and so
  // remove the button itself.
  search("fattura");
  click("clear-search");
  EXPECT_TRUE(m().search_query(cx).empty());
  EXPECT_FALSE(shown("clear-search"));
}

// The pills show unread and attachments; the toggle counts the rest.
TEST_F(MailboxPage, TheFilterToggleCountsWhatThePillsDoNotShow) {
  // Unread and attachments have pills of their own and count 0. Read counts 1, because the unread
  // pill can't show it. In the last case Unread is left out again, and flagged and the sender make
  // 2.
  const struct {
    MessageFilter filter;
    size_t shown;
  } cases[] = {
      {{}, 0},
      {[] {
         MessageFilter f;
         f.read = ReadState::Unread;
         f.attachments = true;
         return f;
       }(),
       0},
      {[] {
         MessageFilter f;
         f.read = ReadState::Read;
         f.attachments = true;
         return f;
       }(),
       1},
      {[] {
         MessageFilter f;
         f.read = ReadState::Unread;
         f.flagged = true;
         f.from = "anna";
         return f;
       }(),
       2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mailbox::toggle_count(c.filter), c.shown);

  add_message(inbox, 1, 60);
  open();
  // The pills write to the same live filter as the panel. The second click on the unread pill
  // further down takes it back to Any.
  click("filter-unread");
  click("filter-attachments");
  EXPECT_EQ(m().mailbox.filter.read, ReadState::Unread);
  EXPECT_TRUE(m().mailbox.filter.attachments);
  click("filter-panel-toggle");
  EXPECT_TRUE(m().mailbox.panel_open);
  click("filter-panel-toggle");
  EXPECT_FALSE(m().mailbox.panel_open);
  click("filter-unread");
  EXPECT_EQ(m().mailbox.filter.read, ReadState::Any);

  // The accounts drop-down only where a page spans accounts.
  EXPECT_TRUE(shown("mailbox-accounts-button"));
  // The page of a single account leaves nothing to choose between, so the drop-down must go.
  with([&](MailApp& a, MailApp::Cx& c) { a.select({Selection::Account{anna.id}}, c); });
  draw();
  EXPECT_FALSE(shown("mailbox-accounts-button"));
}

TEST_F(MailboxPage, TheEmptyStatesAndTheirActions) {
  auto urgent = mail_core::labels::MailLabel::create("Urgente", "#d93025");
  test_support::must(seed->save_label(urgent));
  add_message(inbox, 1, 60);
  open();
  // No message comes from this sender, so the page of this filter is empty although the inbox
  // holds a message.
  auto saved = SavedFilter::create("Vuoto", [] {
    MessageFilter f;
    f.from = "nessuno.qui";
    return f;
  }());
  with([&](MailApp& a, MailApp::Cx&) { a.edited_saved_filters().push_back(saved); });

  using Action = mailbox::EmptyList::Action;
  // Writing to the state directly tells nobody, so notify() is needed for the next draw to show
  // the change.
  const auto live = [&](auto change) {
    with([&](MailApp& a, MailApp::Cx& c) {
      change(a.mailbox);
      c.notify();
    });
  };
  // A null `setup` leaves the live filter as it is, and a null `button` means that none of the
  // action buttons may appear.
  struct Case {
    const char* name;
    Selection selection;
    std::function<void(mailbox::MailboxState&)> setup;
    std::string search;
    const char* icon;
    const char* title;
    const char* text;
    Action action;
    const char* button;
  };
  // The text and the action depend on what empties the list. A live criterion or an account
  // restriction offers the reset; a saved filter offers to edit it, as its criteria are its own; a
  // search offers nothing. The icon follows the page first: a label keeps its tag even when
  // filtered, while a folder changes from the tray to the filter icon.
  const std::vector<Case> cases = {
      {"empty folder",
       {Selection::Folder{archive.id}},
       nullptr,
       "",
       "tray",
       "Nessun messaggio",
       "Qui non c'è niente, per ora.",
       Action::None,
       nullptr},
      {"label",
       {Selection::Label{urgent.id}},
       nullptr,
       "",
       "tag",
       "Nessun messaggio",
       "Nessuna email ha ancora questa etichetta. Assegnala dal menu «Etichette» di un messaggio, o fai "
       "catalogare la posta in Impostazioni › Etichette.",
       Action::None,
       nullptr},
      {"filtered",
       {Selection::Folder{inbox.id}},
       [](mailbox::MailboxState& s) { s.filter.flagged = true; },
       "",
       "line.3.horizontal.decrease",
       "Nessun messaggio",
       "Nessun messaggio corrisponde ai filtri.",
       Action::ResetFilters,
       "empty-reset-filters"},
      {"accounts",
       {Selection::Folder{archive.id}},
       [&](mailbox::MailboxState& s) { s.accounts = {bruno.id}; },
       "",
       "line.3.horizontal.decrease",
       "Nessun messaggio",
       "Nessun messaggio corrisponde ai filtri.",
       Action::ResetFilters,
       "empty-reset-filters"},
      {"filtered label",
       {Selection::Label{urgent.id}},
       [](mailbox::MailboxState& s) { s.filter.flagged = true; },
       "",
       "tag",
       "Nessun messaggio",
       "Nessun messaggio corrisponde ai filtri.",
       Action::ResetFilters,
       "empty-reset-filters"},
      {"saved filter",
       {Selection::Filter{saved.id}},
       nullptr,
       "",
       "line.3.horizontal.decrease",
       "Nessun messaggio",
       "Nessun messaggio corrisponde ai filtri.",
       Action::EditFilter,
       "empty-edit-filter"},
      {"search", Selection::unified_inbox(), nullptr, "zzzz", "magnifyingglass", "Nessun risultato",
       "Prova con altre parole o rimuovi i filtri.", Action::None, nullptr},
  };
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx& x) { a.select(c.selection, x); });
    // A change of the search text resets the view: the live restriction goes with it.
    search(c.search);
    // Last of the three steps, since choosing the page and changing the search would both come too
    // late if the restriction were already set.
    if (c.setup) live(c.setup);
    draw();
    // empty_list takes the source as an argument, so the one that matches the selection is worked
    // out here. In this table each row without a search selects a folder, a filter or a label, so
    // the final mailbox(0) is not reached.
    const auto source = c.search.empty() ? [&] {
      if (auto* f = std::get_if<Selection::Folder>(&c.selection.value)) return MailboxSource::folder(f->id);
      if (auto* f = std::get_if<Selection::Filter>(&c.selection.value)) return MailboxSource::filter(f->id);
      if (auto* l = std::get_if<Selection::Label>(&c.selection.value)) return MailboxSource::label(l->id);
      return MailboxSource::mailbox(0);
    }()
                                         : MailboxSource::search(c.search);
    const auto empty = mailbox::empty_list(m(), source, cx);
    EXPECT_EQ(empty.icon, c.icon) << c.name;
    EXPECT_EQ(empty.title, c.title) << c.name;
    EXPECT_EQ(empty.text, c.text) << c.name;
    EXPECT_EQ(empty.action, c.action) << c.name;
    EXPECT_TRUE(shown("mailbox-empty")) << c.name;
    // All three buttons are looked for in each case, so a wrong extra one fails as well as a
    // missing one. The button for adding an account is never expected, because this archive has
    // accounts.
    for (const char* button : {"empty-reset-filters", "empty-edit-filter", "empty-add-account"})
      EXPECT_EQ(shown(button), c.button && std::string(c.button) == button) << c.name << ": " << button;
  }

  // The actions: the saved filter's panel opens; a reset clears the live criteria and restriction.
  with([&](MailApp& a, MailApp::Cx& x) { a.select({Selection::Filter{saved.id}}, x); });
  // The last case left "zzzz" in the search; until it is emptied, the search page is shown and not
  // the saved filter's.
  search("");
  click("empty-edit-filter");
  EXPECT_TRUE(m().mailbox.panel_open);
  with([&](MailApp& a, MailApp::Cx& x) { a.select({Selection::Folder{archive.id}}, x); });
  // A criterion and a restriction are set together, because one click on the reset has to clear
  // both.
  live([&](mailbox::MailboxState& s) {
    s.filter.flagged = true;
    s.accounts = {anna.id};
  });
  draw();
  click("empty-reset-filters");
  EXPECT_EQ(m().mailbox.filter, MessageFilter{});
  EXPECT_TRUE(m().mailbox.accounts.empty());
}

// With no account every page invites to add one, a search page keeping its own icon.
class NoAccountPage : public AppTest {
 protected:
  // Empty until the test body fills it, since the app has to be started before it can become the
  // window's root view.
  std::optional<gui::testing::TestWindow> window;
  // The still mode is set through a free function and not on the window, so it would outlast this
  // test; the destructor gives it back even when an assertion ends the test early.
  ~NoAccountPage() override { gui::set_still_mode(std::nullopt); }
};

TEST_F(NoAccountPage, EveryPageInvitesToAddAnAccount) {
  gui::set_still_mode(true);
  cx.set_asset_source(std::make_shared<Assets>());
  start();
  settle();
  window.emplace(cx, gui::Size{1200, 800}, 1);
  window->window().set_root_view(app);
  with([&](MailApp& a, MailApp::Cx& c) { a.select(Selection::unified_inbox(), c); });
  window->render();
  // The title, the text and the action are the same for all the sources; only the icon differs.
  // Search and label keep theirs, and the mailbox and the saved filter get the one for adding an
  // account.
  const struct {
    MailboxSource source;
    const char* icon;
  } cases[] = {{MailboxSource::search("ciao"), "magnifyingglass"},
               {MailboxSource::label("x"), "tag"},
               {MailboxSource::mailbox(0), "person.crop.circle.badge.plus"},
               {MailboxSource::filter("x"), "person.crop.circle.badge.plus"}};
  for (const auto& c : cases) {
    const auto empty = mailbox::empty_list(m(), c.source, cx);
    EXPECT_EQ(empty.icon, c.icon);
    EXPECT_EQ(empty.title, "Nessuna casella collegata");
    EXPECT_EQ(empty.text, "Collega una casella Gmail, iCloud, Yahoo, Aruba o IMAP per iniziare.");
    EXPECT_EQ(empty.action, mailbox::EmptyList::Action::AddAccount);
  }
  // The loop checked only the computed values. From here the button is found in the drawn window
  // and clicked at its centre, so its handler is tested too.
  const auto add = window->bounds_of("empty-add-account");
  ASSERT_TRUE(add);
  window->simulate_click(add->center());
  settle();
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<Sheet::AddAccount>(m().sheet->value));
}

// Escape goes to the list first while it has the focus: the context menu, then the panel, then a selection of
// two or more; with nothing of its own to close it reaches the window, which clears the focus.
TEST_F(MailboxPage, EscapeClosesTheMenuThenThePanelThenTheSelectionThenReachesTheWindow) {
  const auto a = add_message(inbox, 1, 60);
  const auto b = add_message(inbox, 2, 120);
  open();
  // Clicking the row selects its message and gives the list the focus, and both are needed for
  // what follows.
  click(gui::ElementId("message-row", 0));
  const auto list_focus = m().mailbox.focus;
  ASSERT_TRUE(list_focus.is_focused(window->window()));

  // One selected, nothing open: the window's own handling.
  ASSERT_TRUE(window->simulate_keystrokes("escape"));
  EXPECT_FALSE(window->window().focused()) << "the window cleared the focus";
  // One selected message isn't something to close, so Escape leaves it selected.
  EXPECT_EQ(m().mailbox.picker.selected.size(), 1u);

  // The menu, the panel and a selection of two are put in place together, so each Escape must
  // close exactly one of them, and in the right order.
  with([&](MailApp& x, MailApp::Cx& c) {
    x.mailbox.picker.selected = {a.id, b.id};
    x.mailbox.context_target = {{a.id, gui::Point{400, 300}}};
    x.mailbox.panel_open = true;
    c.notify();
  });
  // The Escape above cleared the focus. Without giving it back the keys would not go to the list,
  // and without the render the menu would not be there to close.
  window->window().focus(list_focus);
  window->render();
  ASSERT_TRUE(shown("ctx-seen"));
  window->simulate_keystrokes("escape");
  window->render();
  EXPECT_FALSE(m().mailbox.context_target) << "the menu first";
  EXPECT_FALSE(shown("ctx-seen"));
  EXPECT_TRUE(m().mailbox.panel_open);
  window->simulate_keystrokes("escape");
  EXPECT_FALSE(m().mailbox.panel_open) << "then the panel";
  // Closing the panel used up the key, so both messages are still selected; the next Escape is the
  // one that clears them.
  EXPECT_EQ(m().mailbox.picker.selected.size(), 2u);
  window->simulate_keystrokes("escape");
  EXPECT_TRUE(m().mailbox.picker.empty()) << "then the selection";
  EXPECT_TRUE(list_focus.is_focused(window->window())) << "all three kept the focus in the list";
  // The fourth Escape finds nothing of the list's own to close, so it goes on to the window as the
  // very first one did.
  window->simulate_keystrokes("escape");
  EXPECT_FALSE(window->window().focused());
}

}  // namespace
}  // namespace corvenzo::app::testing
