// The live filter and the saved filter being edited, on a real archive file: which one a change goes to,
// the write-back and its store, the fields' events and echoes, the chips, the reset and the accounts.
#include <gtest/gtest.h>

#include "../../app/app_fixture.hpp"
#include "base/unicode.hpp"
#include "corvenzo/views/mailbox/filters.hpp"
#include "mail_core/store/direct_access.hpp"

namespace corvenzo::app::testing {
namespace {

namespace mb = views::mailbox;
using mail_core::filter::MessageFilter;
using mail_core::filter::Period;
using mail_core::filter::ReadState;
using mail_core::filter::SavedFilter;
using mb::Criterion;
using mb::FilterField;

// Nothing of the panel is drawn here: the tests change the text fields and call the filter
// functions inside an update of MailApp, then settle so that events and follow-up work are
// delivered before anything is checked. A change may land in the live filter, in the app's list of
// saved filters or in the archive, and most checks look at one place that must change and another
// that must not.
class FiltersTest : public AppTest {
 protected:
  // Built anew for each test, since gtest creates a fixture object per test. Its id is fixed from
  // the start, so a test can select the filter by id without reading it back.
  SavedFilter saved = [] {
    MessageFilter f;
    f.subject = "preventivo";
    auto s = SavedFilter::create("Preventivi", f);
    s.folder = models::FolderRole::inbox;
    return s;
  }();

  void begin(bool with_saved = true) {
    // Written before start() so that the first load already finds it. With false the archive
    // begins without saved filters, which suits the tests that count what is stored.
    if (with_saved) test_support::must(seed->set_saved_filters({saved}));
    start();
    settle();
  }
  // As the user types: the field's whole text replaced, its events delivered.
  void type(FilterField field, std::string_view text) {
    m().mailbox.inputs[field].update(cx, [&](input::TextInput& t, input::Cx& c) {
      // The range is in bytes, so the text's size() covers all of it even with accented letters.
      t.replace_text_in_range(c, input::ByteRange{0, t.text->size()}, text);
    });
    settle();
  }
  // What the field shows, which can differ from the filter's value if the two fall out of step.
  std::string field_text(FilterField field) { return *m().mailbox.inputs[field].read(cx).text; }
  void search(std::string_view text) {
    m().search.update(cx, [&](input::TextInput& t, input::Cx& c) { t.set_value(c, text); });
    settle();
  }
  void select(Selection s) {
    with([&](MailApp& a, MailApp::Cx& c) { a.select(std::move(s), c); });
    settle();
  }
  std::vector<SavedFilter> stored() { return test_support::must(seed->saved_filters()); }
};

TEST_F(FiltersTest, ChangesGoToTheShownSavedFilterUnlessASearchIsTyped) {
  begin();
  select({Selection::Filter{saved.id}});
  // This id decides where the next change goes; without one, changes go to the live filter.
  EXPECT_EQ(mb::editing_saved(m(), cx), saved.id);
  EXPECT_EQ(field_text(FilterField::Name), "Preventivi");
  EXPECT_EQ(field_text(FilterField::Subject), "preventivo");

  type(FilterField::From, "anna");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].filter.from, "anna") << "stored at once";
  EXPECT_EQ(stored()[0].folder, models::FolderRole::inbox);
  EXPECT_EQ(m().data().saved_filters[0].filter.from, "anna");
  // The live filter has to stay empty, or the same criterion would apply again on the next
  // ordinary page.
  EXPECT_EQ(m().mailbox.filter.from, "");
  const std::string json = test_support::must(seed->setting("mail.savedFilters")).value_or("");
  EXPECT_NE(json.find("\"from\":\"anna\""), std::string::npos) << json;
  type(FilterField::Name, "");
  EXPECT_EQ(stored()[0].name, "") << "an empty name is stored as it is";

  search("fattura");
  // The saved filter is still the selection, but the typed search takes precedence over it.
  EXPECT_FALSE(mb::editing_saved(m(), cx));
  type(FilterField::To, "bruno");
  EXPECT_EQ(m().mailbox.filter.to, "bruno") << "the live filter, while a search is typed";
  EXPECT_EQ(stored()[0].filter.to, "");
  // The live filter has no name, so during a search this text has nowhere to go and the stored
  // name must stay empty.
  type(FilterField::Name, "ignorato");
  EXPECT_EQ(stored()[0].name, "");

  // A saved id that is gone: the change is dropped and the fields show the live values.
  search("");
  // The search had to be emptied first: with "fattura" still typed the words would go to the live
  // filter instead of being dropped.
  select({Selection::Filter{"gone"}});
  type(FilterField::Words, "ciao");
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(m().mailbox.filter.words, "");
  // The live filter has no name, so the field that belongs only to saved filters is empty.
  EXPECT_EQ(field_text(FilterField::Name), "");
}

TEST_F(FiltersTest, TheLiveFilterFollowsTheFieldAndTheSameTextAgainChangesNothing) {
  begin(false);
  select(Selection::unified_inbox());
  type(FilterField::From, "x");
  EXPECT_EQ(m().mailbox.filter.from, "x");
  EXPECT_EQ(mb::chip_texts(m().mailbox.filter, {}, cx),
            (std::vector<std::pair<Criterion, std::string>>{{Criterion::From, "Da: x"}}));
  size_t redraws = 0;
  // Counts each notification from MailApp, so any needless one made after this line shows up as a
  // number above 0.
  auto sub = cx.observe(app, [&redraws](gui::App&) { ++redraws; });
  with([](MailApp& a, MailApp::Cx& c) { mb::set_filter_text(a, FilterField::From, "x", c); });
  settle();
  EXPECT_EQ(redraws, 0u) << "the same text again: no redraw";
  // An echo of sync_filter_inputs, inside and outside an update of MailApp, finds nothing to change.
  with([](MailApp& a, MailApp::Cx& c) {
    // Forgetting what the fields were last filled for makes the sync go through them again,
    // although nothing in the filter has changed.
    a.mailbox.synced_inputs.reset();
    mb::sync_filter_inputs(a, c);
  });
  settle();
  EXPECT_EQ(field_text(FilterField::From), "x");
  EXPECT_EQ(m().mailbox.filter.from, "x");

  // Enter and Escape close the panel; the text stays in force.
  for (const char* key : {"enter", "escape"}) {
    // Set again on each pass, because the key before has closed the panel.
    with([](MailApp& a, MailApp::Cx&) { a.mailbox.panel_open = true; });
    m().mailbox.inputs[FilterField::From].update(cx, [&](input::TextInput& t, input::Cx& c) {
      // A string_view compares the characters; comparing the const char* itself with "enter" would
      // compare addresses.
      std::string_view k = key;
      if (k == "enter")
        t.on_submit(c);
      else
        c.emit(input::InputEvent::Escape);
    });
    settle();
    EXPECT_FALSE(m().mailbox.panel_open) << key;
    EXPECT_EQ(m().mailbox.filter.from, "x") << key;
  }
}

// Needs neither archive nor MailApp: the chip functions work on the filter, the labels and the app
// context they are given.
TEST(FilterChips, ValuesCountCharactersAndNeedALetterOrDigit) {
  gui::App cx;
  // The runs of spaces are deliberate, as the shortened chip must keep the inner ones as typed.
  const std::string thirty = "Preventivo  per   la   cucina!";  // 30 characters
  struct Case {
    std::string text;
    std::optional<std::string> shown;
  };
  // A text of 22 characters stays whole. A longer one keeps its first 21, loses any space at the
  // cut and gets "…". The 30-character text gives 10+2+3+3+2 = 20 characters and a space, which is
  // dropped. The "città" text gives 5+1+5+1+5+1+3 = 21, counted in characters: each "à" takes two
  // bytes, so a cut by bytes would come too early. Texts of only separators or punctuation give no
  // chip.
  const Case cases[] = {
      {"x", "x"},
      {"  , ;  ,", std::nullopt},
      {"!!!", std::nullopt},
      {"  anna  ", "anna"},
      {std::string(22, 'a'), std::string(22, 'a')},
      {thirty, "Preventivo  per   la…"},
      {"città città città città città", "città città città cit…"},
      {"123", "123"},
      {"日本", "日本"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mb::chip_value(c.text), c.shown) << c.text;
  // Guards the constant above: if an edit made it 22 characters or shorter, the case would no
  // longer test the cut.
  EXPECT_EQ(base::unicode::scalar_count(thirty), 30u);

  MessageFilter f;
  f.subject = thirty;
  f.read = ReadState::Unread;
  f.period = Period::Quarter;
  // All the criteria are set at once except the other texts, so the result shows both which ones
  // get a chip and in which order the chips come.
  f.flagged = f.unanswered = f.attachments = true;
  f.label = "gone";
  auto label = mail_core::labels::MailLabel::create("Clienti", "#34A181");
  EXPECT_EQ(mb::chip_texts(f, {label}, cx), (std::vector<std::pair<Criterion, std::string>>{
                                                {Criterion::Subject, "Oggetto: Preventivo  per   la…"},
                                                {Criterion::Period, "Ultimi 3 mesi"},
                                                {Criterion::Flagged, "Contrassegnati"},
                                                {Criterion::Unanswered, "Senza risposta"}}))
      << "no chip for unread, attachments or an unknown label";
  // Read gets a chip where Unread does not. It comes after subject and period, hence index 2, and
  // the label, known this time, comes last.
  f.read = ReadState::Read;
  f.label = label.id;
  const auto chips = mb::chip_texts(f, {label}, cx);
  EXPECT_EQ(chips[2], (std::pair<Criterion, std::string>{Criterion::Read, "Lette"}));
  EXPECT_EQ(chips.back(), (std::pair<Criterion, std::string>{Criterion::Label, "Etichetta: Clienti"}));
  EXPECT_EQ(mb::criterion_name(Criterion::Unanswered), "unanswered");
}

TEST_F(FiltersTest, AChipClearsItsCriterionAndItsFieldAndTheUnreadPillCycles) {
  begin(false);
  select(Selection::unified_inbox());
  type(FilterField::Subject, "preventivo");
  // Both the criterion and the text field must be emptied; a field left filled would show a text
  // that no longer filters anything.
  with([](MailApp& a, MailApp::Cx& c) { mb::clear_criterion(a, Criterion::Subject, c); });
  settle();
  EXPECT_EQ(m().mailbox.filter.subject, "");
  EXPECT_EQ(field_text(FilterField::Subject), "");

  // Starts from Read, the state the pill itself can't produce. The first toggle goes to Unread,
  // the next to Any, the third back to Unread, so Read is never reached again.
  with([](MailApp& a, MailApp::Cx&) { a.mailbox.filter.read = ReadState::Read; });
  const ReadState expected[] = {ReadState::Unread, ReadState::Any, ReadState::Unread};
  for (const ReadState r : expected) {
    with([](MailApp& a, MailApp::Cx& c) { mb::update_filter(a, c, mb::change::toggle_unread()); });
    EXPECT_EQ(m().mailbox.filter.read, r);
  }
}

TEST_F(FiltersTest, ResetClearsTheTargetAndKeepsASavedFiltersNameAndFolder) {
  begin();
  select(Selection::unified_inbox());
  size_t redraws = 0;
  auto sub = cx.observe(app, [&redraws](gui::App&) { ++redraws; });
  // There is nothing to clear on this page, and the reset must notify all the same.
  with([](MailApp& a, MailApp::Cx& c) { mb::reset_filters(a, c); });
  EXPECT_GT(redraws, 0u) << "an empty live filter still redraws";

  select({Selection::Filter{saved.id}});
  with([](MailApp& a, MailApp::Cx& c) {
    // Added as "b" then "a" and stored as "a", "b": the saved list is kept sorted, so the order of
    // the clicks doesn't change what is written.
    mb::update_accounts(a, c, std::string("b"));
    mb::update_accounts(a, c, std::string("a"));
  });
  EXPECT_EQ(stored()[0].accounts, (std::vector<std::string>{"a", "b"}));
  // The criteria and the accounts go, while the name and the folder say which filter this is and
  // where it looks, and stay.
  with([](MailApp& a, MailApp::Cx& c) { mb::reset_filters(a, c); });
  settle();
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].filter, MessageFilter{});
  EXPECT_TRUE(stored()[0].accounts.empty());
  EXPECT_EQ(stored()[0].name, "Preventivi");
  EXPECT_EQ(stored()[0].folder, models::FolderRole::inbox);
  EXPECT_EQ(field_text(FilterField::Name), "Preventivi");
  // The saved filter began with the subject "preventivo", so the empty field proves that the
  // fields were filled again after the reset.
  EXPECT_EQ(field_text(FilterField::Subject), "");

  // "Tutte le caselle" on a saved filter stores an empty list.
  with([](MailApp& a, MailApp::Cx& c) { mb::update_accounts(a, c, std::string("a")); });
  EXPECT_EQ(stored()[0].accounts, (std::vector<std::string>{"a"}));
  with([](MailApp& a, MailApp::Cx& c) { mb::update_accounts(a, c, std::nullopt); });
  EXPECT_TRUE(stored()[0].accounts.empty());
  const std::string json = test_support::must(seed->setting("mail.savedFilters")).value_or("");
  // The key stays in the JSON with an empty list; it isn't left out.
  EXPECT_NE(json.find("\"accounts\":[]"), std::string::npos) << json;
}

TEST_F(FiltersTest, AFailedStoreIsAnErrorToastAndMemoryKeepsTheChange) {
  begin();
  select({Selection::Filter{saved.id}});
  // The saved filters live in the `setting` table, so these triggers make each write of them fail
  // with an SQLite error. Both kinds of write are refused, so it doesn't matter whether the store
  // inserts or updates. Reads still work, which lets stored() show the old state below.
  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& conn) {
    return conn.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT,'disco pieno'); END;"
        "CREATE TRIGGER refuse_i BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT,'disco pieno'); END");
  }));
  type(FilterField::From, "anna");
  ASSERT_TRUE(m().toast);
  EXPECT_TRUE(m().toast->error);
  // Only the beginning is compared, because the rest depends on the error that the database
  // reports.
  EXPECT_TRUE(toast_text().starts_with("Salvataggio del filtro non riuscito: ")) << toast_text();
  EXPECT_EQ(m().data().saved_filters[0].filter.from, "anna");
  // Memory and archive now differ on purpose: the user keeps what was typed, and the archive keeps
  // the last version that was written.
  EXPECT_EQ(stored()[0].filter.from, "");
}

// ---- Saved filters

TEST_F(FiltersTest, NewFilterTwiceGivesTwoAndTheSecondIsShownWithItsNameSelected) {
  begin(false);
  // A window is needed here because the new filter's name field must take the focus; the tests
  // that pass nullptr check no focus.
  gui::testing::TestWindow window{cx, {800, 600}};
  // Both calls are made in one update, with nothing delivered between them. The second must
  // already see the first in the list, or its write would replace the first one.
  with([&](MailApp& a, MailApp::Cx& c) {
    mb::new_saved_filter(a, &window.window(), c);
    mb::new_saved_filter(a, &window.window(), c);
  });
  settle();
  const auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Nuovo filtro");
  EXPECT_EQ(list[1].name, "Nuovo filtro");
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(m().selection, (Selection{Selection::Filter{list[1].id}}));
  EXPECT_TRUE(m().mailbox.panel_open);
  const auto& name = m().mailbox.inputs[FilterField::Name].read(cx);
  EXPECT_EQ(*name.text, "Nuovo filtro");
  // The whole name is selected, so the first key typed replaces the default text.
  EXPECT_EQ(name.selected_range, (input::ByteRange{0, name.text->size()}));
  EXPECT_TRUE(name.focus_handle.is_focused(window.window()));
}

TEST_F(FiltersTest, SaveCurrentFilterAdjustsToTheSourceAndNamesTheFilter) {
  auto account = add_account("Lavoro");
  auto inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  begin(false);
  // `live` and `accounts` are the state of the view before saving; `source` is the page shown,
  // which adds criteria or a scope of its own.
  struct Case {
    const char* name;
    mb::MailboxSource source;
    MessageFilter live;
    std::set<std::string> accounts;
    std::string expected_name;
    std::function<void(const SavedFilter&)> check;
  };
  MessageFilter blank_first;
  blank_first.from = " , ;anna@example.org, bruno";
  MessageFilter words;
  // The two leading spaces matter: the search and the words are joined with one more space and
  // nothing is trimmed, which gives the three spaces expected below.
  words.words = "  cucina";
  const Case cases[] = {
      {"a blank first sender part",
       mb::MailboxSource::mailbox(0),
       blank_first,
       {},
       "Da anna@example.org",
       [](const SavedFilter& s) { EXPECT_EQ(s.folder, models::FolderRole::inbox); }},
      {"flagged view",
       mb::MailboxSource::mailbox(8),
       {},
       {},
       "Contrassegnati",
       [](const SavedFilter& s) {
         EXPECT_TRUE(s.filter.flagged);
         // This view spans folders, so the filter gets no folder scope.
         EXPECT_FALSE(s.folder);
       }},
      {"awaiting reply",
       mb::MailboxSource::mailbox(7),
       {},
       {},
       "Senza risposta",
       [](const SavedFilter& s) {
         EXPECT_TRUE(s.filter.unanswered);
         // Unlike the flagged view, this one adds its criterion and also stays within the inbox.
         EXPECT_EQ(s.folder, models::FolderRole::inbox);
       }},
      {"a search with words",
       mb::MailboxSource::search("preventivo"),
       words,
       {},
       "«preventivo   cucina»",
       [](const SavedFilter& s) {
         EXPECT_EQ(s.filter.words, "preventivo   cucina");
         EXPECT_FALSE(s.folder);
       }},
      {"an account's inbox",
       mb::MailboxSource::account(account.id),
       {},
       {"zzz", "aaa"},
       "Nuovo filtro",
       [&](const SavedFilter& s) {
         // The page's own account replaces the live restriction to "zzz" and "aaa", which must not
         // reach the saved filter.
         EXPECT_EQ(s.accounts, (std::vector<std::string>{account.id}));
         EXPECT_EQ(s.folder, models::FolderRole::inbox);
       }},
      {"a folder",
       mb::MailboxSource::folder(inbox.id),
       {},
       {},
       "Nuovo filtro",
       [&](const SavedFilter& s) {
         // The folder's id isn't kept as such: it is turned into the account it belongs to and its
         // role.
         EXPECT_EQ(s.accounts, (std::vector<std::string>{account.id}));
         EXPECT_EQ(s.folder, models::FolderRole::inbox);
       }},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    // Leaves the filter saved by the case before. It comes ahead of the next update, which sets
    // the view's state and saves in one go, so nothing can change that state in between.
    select(Selection::unified_inbox());
    with([&](MailApp& a, MailApp::Cx& cx2) {
      a.mailbox.filter = c.live;
      a.mailbox.accounts = c.accounts;
      mb::save_current_filter(a, c.source, nullptr, cx2);
    });
    settle();
    const auto list = stored();
    // The filters pile up from case to case, one for each, so back() is the one just saved.
    ASSERT_EQ(list.size(), ++count) << c.name;
    EXPECT_EQ(list.back().name, c.expected_name) << c.name;
    c.check(list.back());
    EXPECT_EQ(m().mailbox.filter, MessageFilter{}) << c.name << ": the criteria continue in the saved filter";
    EXPECT_TRUE(m().mailbox.accounts.empty()) << c.name;
  }
  // A saved filter's own page creates nothing.
  with([&](MailApp& a, MailApp::Cx& cx2) {
    // The page already belongs to a saved filter, so there is nothing to create and the count
    // stays at the six cases above.
    mb::save_current_filter(a, mb::MailboxSource::filter(stored()[0].id), nullptr, cx2);
  });
  EXPECT_EQ(stored().size(), count);
}

TEST_F(FiltersTest, DeletingTheShownFilterSelectsTheInboxAndAFailedStoreSaysNothingWasDeleted) {
  auto other = SavedFilter::create("Viaggi", {});
  test_support::must(seed->set_saved_filters({saved, other}));
  start();
  settle();
  select({Selection::Filter{other.id}});
  // The filter deleted is not the one shown, so the selection must not move.
  with([&](MailApp& a, MailApp::Cx& c) { mb::delete_saved_filter(a, saved.id, c); });
  EXPECT_EQ(m().selection, (Selection{Selection::Filter{other.id}})) << "another one keeps the view";
  EXPECT_EQ(toast_text(), "Filtro eliminato");
  // With `saved` gone, `other` is the only filter left, so it is now at index 0 and takes the new
  // folder.
  with([&](MailApp& a, MailApp::Cx& c) { mb::update_saved(a, c, models::FolderRole::drafts); });
  EXPECT_EQ(stored()[0].folder, models::FolderRole::drafts) << "the folder scope stored at once";

  test_support::must(mail_core::store::with_db(*seed, [](mail_core::sqlite::Connection& conn) {
    // The setting's row already exists from the writes above, so refusing updates is enough here.
    return conn.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT,'disco pieno'); END");
  }));
  with([&](MailApp& a, MailApp::Cx& c) { mb::delete_saved_filter(a, other.id, c); });
  // The view leaves the deleted filter even though the write failed, and the toast tells of the
  // failure in place of "Filtro eliminato".
  EXPECT_EQ(m().selection, Selection::unified_inbox());
  EXPECT_TRUE(toast_text().starts_with("Salvataggio del filtro non riuscito: ")) << toast_text();
  EXPECT_EQ(stored().size(), 1u) << "still stored: the next reload brings it back";
}

TEST_F(FiltersTest, TheDemoFilterLiveWithThePanelOrSavedWithItClosed) {
  begin(false);
  // With false the demo criteria go into the live filter, the panel opens and the archive is left
  // alone.
  with([](MailApp& a, MailApp::Cx& c) { mb::demo_filters(a, false, nullptr, c); });
  settle();
  EXPECT_EQ(m().mailbox.filter.period, Period::Month);
  EXPECT_EQ(m().mailbox.filter.from, mb::kDemoSenders);
  EXPECT_TRUE(m().mailbox.panel_open);
  EXPECT_EQ(field_text(FilterField::From), mb::kDemoSenders);
  EXPECT_TRUE(stored().empty());

  // Called on top of the live demo state, so this also checks that saving moves the criteria out
  // of the live filter and closes the panel.
  with([](MailApp& a, MailApp::Cx& c) { mb::demo_filters(a, true, nullptr, c); });
  settle();
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, "Clienti");
  EXPECT_EQ(stored()[0].filter.period, Period::Month);
  EXPECT_EQ(m().selection, (Selection{Selection::Filter{stored()[0].id}}));
  EXPECT_FALSE(m().mailbox.panel_open);
  EXPECT_EQ(m().mailbox.filter, MessageFilter{});
}

TEST_F(FiltersTest, AReloadReadBeforeAnEditKeepsTheEditedListWhenItLands) {
  begin();
  select({Selection::Filter{saved.id}});
  // The read of the next reload sees the archive as it was; the edit is made and stored while it runs.
  after_load = [this](int) {
    after_load = nullptr;
    with([](MailApp& a, MailApp::Cx& c) { mb::set_filter_text(a, FilterField::Name, "Rinominato", c); });
  };
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  ASSERT_EQ(m().data().saved_filters.size(), 1u);
  // The reload carried the list as read before the rename, with "Preventivi". Taking it over would
  // undo the edit on screen, and the next store would write the old name back.
  EXPECT_EQ(m().data().saved_filters[0].name, "Rinominato") << "the landed reload kept the edited list";
  type(FilterField::From, "anna");
  EXPECT_EQ(stored()[0].name, "Rinominato") << "the next store keeps the rename";
  EXPECT_EQ(stored()[0].filter.from, "anna");
  // A reload with no edit during its read replaces the list as usual.
  test_support::must(seed->set_saved_filters({}));
  with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  EXPECT_TRUE(m().data().saved_filters.empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
