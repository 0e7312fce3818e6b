// Mail mode's navigation in the main window over a real archive: which rows a state draws, which one carries
// the selection, the outbox row's coming and going, the titles of unnamed filters and of folders, the dots of
// accounts, labels and agents, and the chevron that expands an account and selects it too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvenzo/i18n/tr.hpp"
#include "sidebar_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using namespace std::chrono_literals;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;

// These tests put accounts, folders, labels and filters into the archive or the model, let the
// window draw, and then read the sidebar back by element id and by pixel colour. The frame call
// settles the window and takes the picture that drawn_selected, row_shows and ink look at, so it
// must come after a change and before those checks. Clicks and selections travel the other way,
// from a row into the model's selection, sheet or set of expanded accounts. Several cases loop
// over a table in a single window, so each entry also tests the change from the state before it.
class Navigation : public SidebarTest {};

TEST_F(Navigation, WithoutAccountsTheFixedRowsAndNoSyncControl) {
  mount();
  frame();
  for (const char* id : {"compose", "sidebar-scroll", "nav-home", "nav-tasks", "nav-inbox", "nav-awaiting",
                         "nav-flagged", "nav-sent", "nav-drafts", "nav-archive", "nav-new-filter",
                         "nav-new-label", "nav-add-account", "nav-style", "nav-agents", "settings-open"})
    EXPECT_TRUE(drawn(id)) << id;
  for (const char* id : {"nav-outbox", "sync", "sync-errors", "update-banner", "settings-back"})
    EXPECT_FALSE(drawn(id)) << id;
  // The add-account row comes right after its caption: no account rows in between.
  EXPECT_GT(bounds("nav-add-account").top() - bounds("nav-new-label").bottom(), 20);
  // The two limits work together: more than 20 points leaves room for the caption, and less than
  // 45 leaves none for an account row besides.
  EXPECT_LT(bounds("nav-add-account").top() - bounds("nav-new-label").bottom(), 45);

  hover("nav-inbox");
  frame();
  EXPECT_FALSE(drawn("sync")) << "nothing to synchronise";
  with([](MailApp& a, MailApp::Cx& c) {
    // The control stays away under the real pointer and under this flag alike, because the archive
    // holds no account.
    a.demo_hover = true;
    c.notify();
  });
  frame();
  EXPECT_FALSE(drawn("sync"));
}

TEST_F(Navigation, ASearchHidesTheHighlightAndClearingItBringsItBack) {
  add_account("Lavoro");
  mount();
  select({Selection::Tasks{}});
  frame();
  EXPECT_TRUE(drawn_selected("nav-tasks"));
  // Checked beside the selected row, so that a highlight drawn on every row could not pass.
  EXPECT_FALSE(drawn_selected("nav-home"));
  search("fattura");
  frame();
  EXPECT_FALSE(drawn_selected("nav-tasks"));
  // Nothing is selected again here: the search hides only the highlight, and the selection
  // underneath has to survive it.
  search("");
  frame();
  EXPECT_TRUE(drawn_selected("nav-tasks"));
}

TEST_F(Navigation, TheOutboxRowWhileItHasItemsOrIsShown) {
  mount();
  mail_core::outbox::OutboxItem item;
  item.id = "o1";
  const struct {
    bool items;
    bool selected;
    bool drawn;
  } cases[] = {{true, false, true}, {false, false, false}, {false, true, true}};
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx& x) {
      a.outbox.items = c.items ? std::vector{item} : std::vector<mail_core::outbox::OutboxItem>{};
      a.select(c.selected ? Selection{Selection::Outbox{}} : Selection{Selection::Home{}}, x);
      x.notify();
    });
    frame();
    EXPECT_EQ(drawn("nav-outbox"), c.drawn) << c.items << c.selected;
    // Selection and counter are read from the row's bounds, which exist only when the row is
    // drawn.
    if (c.drawn) {
      EXPECT_EQ(drawn_selected("nav-outbox"), c.selected);
      // Looking from 150 points onwards skips the icon and the title, so whatever ink is found
      // there belongs to the counter.
      EXPECT_EQ(ink("nav-outbox", 150).has_value(), c.items) << "the counter only with items";
    }
  }
}

TEST_F(Navigation, FilterAndFolderTitlesCountersAndTooltips) {
  mount();
  using mail_core::filter::SavedFilter;
  // A name made only of blanks counts as missing, but the blanks around a real name are kept as
  // they are.
  const std::pair<std::string, std::string> filters[] = {
      {"   ", "Filtro senza nome"}, {"", "Filtro senza nome"}, {"  Fatture ", "  Fatture "}};
  for (const auto& [name, shown] : filters)
    EXPECT_EQ(views::sidebar::filter_title(SavedFilter::create(name, {}), cx), shown) << "'" << name << "'";

  using models::FolderRole;
  // Only inbox and other folders report their unread number; the remaining roles give 0 even with
  // 3 unread. A negative number also gives 0: the count is unsigned, so -2 passed straight through
  // would become an enormous value.
  const struct {
    FolderRole role;
    int64_t unread;
    const char* it;
    const char* en;
    uint64_t count;
  } folders[] = {
      {FolderRole::inbox, 5, "In arrivo", "Inbox", 5},   {FolderRole::sent, 3, "Inviata", "Sent", 0},
      {FolderRole::drafts, 3, "Bozze", "Drafts", 0},     {FolderRole::archive, 3, "Archivio", "Archive", 0},
      {FolderRole::trash, 3, "Cestino", "Trash", 0},     {FolderRole::junk, 3, "Spam", "Junk", 0},
      {FolderRole::other, 4, "Progetti", "Progetti", 4}, {FolderRole::other, -2, "Progetti", "Progetti", 0},
      {FolderRole::inbox, -1, "In arrivo", "Inbox", 0},
  };
  for (const bool english : {false, true}) {
    i18n::install_catalog(cx, english ? "en" : "it");
    for (const auto& f : folders) {
      // Every folder bears the same name, so a title such as Inbox can only come from the role,
      // while the role other falls back to the name in both languages.
      models::Folder folder{"a/x", "a", "Progetti", "Progetti", f.role};
      folder.unreadCount = f.unread;
      EXPECT_EQ(views::sidebar::folder_title(folder, cx), english ? f.en : f.it);
      EXPECT_EQ(views::sidebar::folder_count(folder), f.count) << f.it << " " << f.unread;
    }
  }

  auto account =
      models::Account::create("Lavoro", "lavoro@example.com", "Lavoro", models::MailProvider::custom,
                              {"imap.example.com", "smtp.example.com", 993, 465}, "Lavoro", "#336699");
  EXPECT_EQ(views::sidebar::account_tooltip(account), "lavoro@example.com");
  // The error takes the place of the address in the tooltip instead of being added to it.
  account.lastError = "Accesso negato";
  EXPECT_EQ(views::sidebar::account_tooltip(account), "Accesso negato");
}

TEST_F(Navigation, AnUnnamedFilterAndALabelWhoseColourDoesNotParse) {
  test_support::must(seed->set_saved_filters({mail_core::filter::SavedFilter::create("   ", {})}));
  auto good = add_label("Clienti", "#34A181", 0);
  // The word is not a hex colour, so there is nothing to parse and the tag has to fall back to the
  // theme's muted text colour.
  auto bad = add_label("Strana", "verde", 1);
  mount();
  frame();
  ASSERT_EQ(m().data().saved_filters.size(), 1u);
  // The id is read back from the model, since the test did not choose it when creating the filter.
  EXPECT_TRUE(drawn("nav-filter-" + m().data().saved_filters[0].id));
  EXPECT_TRUE(row_shows("nav-label-" + good.id, theme::hex_or("#34A181", {}), 30));
  EXPECT_FALSE(row_shows("nav-label-" + bad.id, theme::hex_or("#34A181", {}), 30));
  EXPECT_TRUE(row_shows("nav-label-" + bad.id, theme().text_muted, 12)) << "its tag in muted text";
}

TEST_F(Navigation, AnAccountInErrorShowsTheWarningDot) {
  auto ok = add_account("Casa", 0);
  auto failing = add_account("Lavoro", 1);
  // Only this account gets an error and is saved again; the other stays as it was and shows that
  // the dot is not drawn for everyone.
  failing.lastError = "Accesso negato";
  test_support::must(seed->save_account(failing));
  mount();
  frame();
  EXPECT_TRUE(row_shows("account-" + failing.id, theme().warning, 12));
  EXPECT_FALSE(row_shows("account-" + ok.id, theme().warning, 12));
}

TEST_F(Navigation, TheChevronExpandsTheAccountAndTheClickSelectsItToo) {
  auto a = add_account("Lavoro");
  // Folders keep the counts the server gave them.
  auto folder = [&](models::FolderRole role, std::string name, int64_t unread) {
    // The id joins account and folder name, and it is also what the row's element id is built from
    // in the checks below.
    models::Folder f{a.id + "/" + name, a.id, name, name, role};
    f.unreadCount = unread;
    test_support::must(seed->save_folder(f));
    return f;
  };
  auto inbox = folder(models::FolderRole::inbox, "INBOX", 2);
  // The three unread messages matter: the missing counter on this row must come from the folder's
  // role, not from a count of zero.
  auto sent = folder(models::FolderRole::sent, "Sent", 3);
  auto other = folder(models::FolderRole::other, "Progetti", 1);
  mount();
  frame();
  EXPECT_FALSE(drawn("nav-folder-" + inbox.id));

  // One click has two effects, both checked below: the chevron toggles the account's folders, and
  // the row beneath it selects the account.
  click("account-chevron-" + a.id);
  frame();
  EXPECT_TRUE(m().expanded_accounts.contains(a.id));
  EXPECT_EQ(m().selection, (Selection{Selection::Account{a.id}})) << "the click reached the row";
  EXPECT_TRUE(drawn_selected("account-" + a.id));
  for (const auto& f : {inbox, sent, other}) {
    ASSERT_TRUE(drawn("nav-folder-" + f.id)) << f.name;
    // Indented: nothing drawn in the first 32 points, where other rows have their icon.
    const auto folder_ink = ink("nav-folder-" + f.id);
    ASSERT_TRUE(folder_ink);
    EXPECT_GT(folder_ink->first, 32) << f.name;
  }
  // An unindented row gives the comparison: its icon begins before 20 points, so the 32 above does
  // measure an indent.
  EXPECT_LT(ink("nav-home")->first, 20);
  EXPECT_TRUE(ink("nav-folder-" + inbox.id, 150)) << "the inbox counts";
  EXPECT_FALSE(ink("nav-folder-" + sent.id, 150)) << "sent never counts";
  EXPECT_TRUE(ink("nav-folder-" + other.id, 150)) << "other folders count";

  click("nav-folder-" + other.id);
  EXPECT_EQ(m().selection, (Selection{Selection::Folder{other.id}}));
  // The second click on the same chevron removes the folder rows, even though one of those folders
  // is the current selection.
  click("account-chevron-" + a.id);
  frame();
  EXPECT_FALSE(drawn("nav-folder-" + other.id)) << "collapsed again";
}

TEST_F(Navigation, TheAgentsDotWhileAgentsHaveAccess) {
  mount();
  const struct {
    AccessMode mode;
    std::optional<base::UtcInstant> until;
    bool dot;
  } cases[] = {
      {AccessMode::always, std::nullopt, true},
      {AccessMode::timed, base::UtcInstant::from_unix(kNow - 60), false},
      {AccessMode::timed, base::UtcInstant::from_unix(kNow + 600), true},
      {AccessMode::timed, std::nullopt, false},
      {AccessMode::off, std::nullopt, false},
  };
  for (const auto& c : cases) {
    with([&](MailApp& a, MailApp::Cx& x) {
      AgentAccessPolicy policy;
      policy.mode = c.mode;
      policy.until = c.until;
      a.set_agent_policy(policy);
      x.notify();
    });
    frame();
    EXPECT_EQ(row_shows("nav-agents", theme().success, 12), c.dot) << static_cast<int>(c.mode);
  }
}

TEST_F(Navigation, TheActionRowsOpenWhatTheyName) {
  mount();
  click("nav-add-account");
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<Sheet::AddAccount>(m().sheet->value));
  // The open sheet has to go first, because its backdrop would stop the press meant for the next
  // row.
  with([](MailApp& a, MailApp::Cx& c) { views::close_sheet(a, c); });
  draw();
  click("nav-new-label");
  ASSERT_TRUE(m().sheet);
  // A label sheet without an id is the one for a new label, not for editing an existing one.
  EXPECT_EQ(m().sheet->value, (Sheet{Sheet::Label{}}.value));
  with([](MailApp& a, MailApp::Cx& c) { views::close_sheet(a, c); });
  draw();
  click("nav-new-filter");
  // Unlike the two rows above, this one opens no sheet to fill in: the click itself creates the
  // filter under a default name and selects it.
  ASSERT_EQ(m().data().saved_filters.size(), 1u);
  EXPECT_EQ(m().data().saved_filters[0].name, "Nuovo filtro");
  EXPECT_EQ(m().selection, (Selection{Selection::Filter{m().data().saved_filters[0].id}}));
  click("nav-style");
  EXPECT_EQ(m().selection, (Selection{Selection::Style{}}));
}

}  // namespace
}  // namespace corvenzo::app::testing
