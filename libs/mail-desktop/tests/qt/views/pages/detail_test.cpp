// The page dispatcher: the three rules as a table over every selection, and the search taking over and
// giving back the page in a window, the selection untouched.
#include "corvenzo/views/detail.hpp"

#include "pages_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using views::detail_page;
using views::DetailPage;
using views::mailbox::MailboxSource;
using Kind = DetailPage::Kind;

// Checks which page a selection and a search text lead to, first by calling detail_page on a table
// of pairs, then by drawing the main area and asking which page ids have bounds. The window tests
// go through DispatcherWindow, which sets the text in MailApp's search field and reads back the
// source that the mailbox page holds. They call open() first, since that starts MailApp and
// creates the window. The selection is compared as well, to prove that a search covers the page
// without navigating.
const Selection kAwaiting{Selection::Mailbox{MailboxView{MailboxView::AwaitingReply{}}}};
const Selection kFlagged{Selection::Mailbox{MailboxView{MailboxView::Flagged{}}}};
const Selection kSentView{Selection::Mailbox{MailboxView{MailboxView::Unified{FolderRole::sent}}}};

// Whole DetailPage values are compared, so the source and section are checked along with the kind.
// The numbers 0, 1, 7 and 8 are pinned here: giving one of those four views another number fails
// its row.
TEST(Dispatcher, EachSelectionItsPageAndEverySearchButSettingsTheListing) {
  const struct {
    Selection selection;
    std::string query;
    DetailPage page;
  } cases[] = {
      {{Selection::Home{}}, "", {Kind::Home}},
      {{Selection::Tasks{}}, "", {Kind::Tasks}},
      {{Selection::Style{}}, "", {Kind::Style}},
      {{Selection::Agents{}}, "", {Kind::Agents}},
      {{Selection::Outbox{}}, "", {Kind::Outbox}},
      {Selection::unified_inbox(), "", {Kind::Mailbox, MailboxSource::mailbox(0)}},
      {kSentView, "", {Kind::Mailbox, MailboxSource::mailbox(1)}},
      {kAwaiting, "", {Kind::Mailbox, MailboxSource::mailbox(7)}},
      {kFlagged, "", {Kind::Mailbox, MailboxSource::mailbox(8)}},
      // Ids that no longer exist still reach the mailbox page, which decides what they list.
      {{Selection::Account{"gone"}}, "", {Kind::Mailbox, MailboxSource::account("gone")}},
      {{Selection::Folder{"gone"}}, "", {Kind::Mailbox, MailboxSource::folder("gone")}},
      {{Selection::Filter{"gone"}}, "", {Kind::Mailbox, MailboxSource::filter("gone")}},
      {{Selection::Label{"gone"}}, "", {Kind::Mailbox, MailboxSource::label("gone")}},
      {{Selection::Settings{SettingsSection::Labels}}, "", {Kind::Settings, {}, SettingsSection::Labels}},
      // A search never replaces the settings page ...
      {{Selection::Settings{SettingsSection::Ai}}, "fattura", {Kind::Settings, {}, SettingsSection::Ai}},
      // ... and replaces every other page.
      {{Selection::Home{}}, "a", {Kind::Mailbox, MailboxSource::search("a")}},
      {{Selection::Tasks{}}, "a", {Kind::Mailbox, MailboxSource::search("a")}},
      {{Selection::Style{}}, "a", {Kind::Mailbox, MailboxSource::search("a")}},
      {{Selection::Agents{}}, "a", {Kind::Mailbox, MailboxSource::search("a")}},
      {{Selection::Outbox{}}, "a", {Kind::Mailbox, MailboxSource::search("a")}},
      {{Selection::Folder{"f1"}}, "fattura marzo", {Kind::Mailbox, MailboxSource::search("fattura marzo")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail_page(c.selection, c.query), c.page) << c.selection.text() << " / " << c.query;
  // The unified inbox and the awaiting-reply view are both mailbox views, and still two pages.
  EXPECT_NE(detail_page(Selection::unified_inbox(), ""), detail_page(kAwaiting, ""));
  // The selections themselves must differ too, or the checks elsewhere that a selection stayed the
  // same would prove little.
  EXPECT_NE(Selection::unified_inbox(), kAwaiting);
}

class DispatcherWindow : public PagesTest {
 protected:
  // Sets the text through the field's own update, as input does, then draws twice with the reads
  // in between, so a listing the text started has come back on return.
  void search(std::string text) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.search.update(c.app, [&](input::TextInput& t, input::Cx& fc) { t.set_value(fc, text); });
    });
    draw();
  }
  // The pending read wins over the shown one: while it runs, shown can still hold the listing
  // before it. Gives nullopt when neither exists.
  std::optional<MailboxSource> listed() {
    const auto& shown = m().mailbox.shown;
    const auto& pending = m().mailbox.pending;
    if (pending) return pending->source;
    if (shown) return shown->source;
    return std::nullopt;
  }
};

TEST_F(DispatcherWindow, ABlankSearchKeepsThePageAndOneLetterShowsTheResultsUntilEmptied) {
  add_account("anna");
  open({Selection::Home{}});
  EXPECT_TRUE(shown("home-page"));

  // Three spaces leave the field non-empty but do not count as a search, so home must stay.
  search("   ");
  EXPECT_TRUE(shown("home-page"));
  EXPECT_FALSE(shown("mailbox-page"));

  search("a");
  EXPECT_FALSE(shown("home-page"));
  EXPECT_TRUE(shown("mailbox-page"));
  EXPECT_EQ(listed(), MailboxSource::search("a"));
  EXPECT_EQ(m().selection, Selection{Selection::Home{}});

  // Nothing has to be selected again to get home back: the selection was Home throughout, and only
  // the text hid it.
  search("");
  EXPECT_TRUE(shown("home-page"));
  EXPECT_FALSE(shown("mailbox-page"));
  EXPECT_EQ(m().selection, Selection{Selection::Home{}});
}

TEST_F(DispatcherWindow, SettingsStaysWithSearchTextAndLeavingItShowsTheResults) {
  add_account("anna");
  open({Selection::Settings{SettingsSection::General}});
  search("fattura");
  EXPECT_TRUE(shown(gui::ElementId(section_page_id(SettingsSection::General))));
  EXPECT_FALSE(shown("mailbox-page"));

  // Another selection with the text still in the field (select() itself would empty it): the dispatcher
  // alone decides.
  with([](MailApp& a, MailApp::Cx& c) {
    a.selection = {Selection::Outbox{}};
    // The selection was assigned directly, without select(), so the change has to be announced by
    // hand.
    c.notify();
  });
  draw();
  EXPECT_TRUE(shown("mailbox-page"));
  EXPECT_FALSE(shown("outbox-page"));
  EXPECT_EQ(listed(), MailboxSource::search("fattura"));
}

TEST_F(DispatcherWindow, EveryPageOfItsOwnIsDrawnByTheDispatcher) {
  add_account("anna");
  const struct {
    Selection selection;
    const char* id;
  } cases[] = {
      {{Selection::Home{}}, "home-page"},
      {{Selection::Agents{}}, "agents-page"},
      {{Selection::Outbox{}}, "outbox-page"},
      {{Selection::Style{}}, "style-page"},
      {{Selection::Folder{"gone"}}, "mailbox-page"},
  };
  // open() makes a new window for each case but keeps the one MailApp, so the cases also run as a
  // chain of selections.
  for (const auto& c : cases) {
    open(c.selection);
    EXPECT_TRUE(shown(c.id)) << c.id;
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
