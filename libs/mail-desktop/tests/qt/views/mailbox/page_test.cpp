// The mailbox page in the main window, drawn offscreen over a real archive with background loads on the
// virtual dispatcher: what the reader column shows for each selection, the bulk panel's counts and cards, the
// pending selection (kept while its page is loading, applied and revealed when a load brings it, dropped once
// the page's listing is current without it), and the list width the window gives.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "gui/animation.hpp"
#include "page_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

TEST_F(MailboxPage, OneSelectedMessageHiddenByAMoveShowsTheEmptyStateAndClosesTheReader) {
  const auto a = add_message(inbox, 1, 60);
  add_message(inbox, 2, 120);
  open();
  select_ids({a.id});
  EXPECT_EQ(m().reader.open_id, std::optional(a.id));
  EXPECT_FALSE(shown("empty-reader"));

  // The move hides the row at once; a selection still naming it finds no listed message.
  with([&](MailApp& x, MailApp::Cx& c) {
    x.move_messages({a.id}, models::FolderRole::archive, c);
    x.mailbox.picker.select(a.id);
  });
  window->render();
  EXPECT_EQ(m().mailbox.listing->message(a.id), nullptr);
  EXPECT_TRUE(shown("empty-reader"));
  EXPECT_FALSE(m().reader.open_id) << "the reader is synced with no message";
}

TEST_F(MailboxPage, TheBulkPanelCountsOnlyTheListedMessagesOfTheSelection) {
  const auto a = add_message(inbox, 1, 60);
  add_message(inbox, 2, 120);
  open();
  select_ids({a.id, "gone-from-the-listing"});
  EXPECT_TRUE(shown("bulk-actions"));
  EXPECT_FALSE(m().reader.open_id);
  EXPECT_EQ(cards(), 1u);
  const auto listed = mailbox::selected_listed(m());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(mailbox::bulk_title(listed.size(), cx), "1 messaggio selezionato");
  EXPECT_EQ(mailbox::bulk_summary(listed, cx), "1 non letto");
}

// Title, summary and cards for the selections the panel words differently.
TEST_F(MailboxPage, TheBulkPanelTitleSummaryAndCards) {
  std::vector<models::MailMessage> anna_mail, bruno_mail;
  for (int i = 0; i < 4; ++i)
    anna_mail.push_back(add_message(inbox, i + 1, 60 * (i + 1), /*seen=*/i >= 2));
  for (int i = 0; i < 2; ++i)
    bruno_mail.push_back(add_message(bruno_inbox, i + 1, 600 + 60 * i, /*seen=*/true));
  open();
  const struct {
    std::vector<std::string> ids;
    const char* title;
    const char* summary;
    size_t cards;
  } cases[] = {
      // Five, two unread, two accounts.
      {{anna_mail[0].id, anna_mail[1].id, anna_mail[2].id, anna_mail[3].id, bruno_mail[0].id},
       "5 messaggi selezionati",
       "2 non letti · da 2 caselle · e altri 2",
       3},
      // Two seen from one account.
      {{anna_mail[2].id, anna_mail[3].id},
       "2 messaggi selezionati",
       "Scegli cosa fare con i messaggi selezionati.",
       2},
      // Seen, over two accounts.
      {{anna_mail[3].id, bruno_mail[0].id, bruno_mail[1].id}, "3 messaggi selezionati", "da 2 caselle", 3},
      // Four seen from one account: the invitation, then the rest counted.
      {{anna_mail[2].id, anna_mail[3].id, bruno_mail[0].id, bruno_mail[1].id},
       "4 messaggi selezionati",
       "da 2 caselle · e altri 1",
       3},
  };
  for (const auto& c : cases) {
    select_ids(c.ids);
    const auto listed = mailbox::selected_listed(m());
    EXPECT_EQ(mailbox::bulk_title(listed.size(), cx), c.title);
    EXPECT_EQ(mailbox::bulk_summary(listed, cx), c.summary);
    EXPECT_EQ(cards(), c.cards) << c.title;
    EXPECT_TRUE(shown("bulk-title") && shown("bulk-summary") && shown("bulk-clear"));
  }
  // The listing's order, not the order of selecting: the newest is the front card's.
  select_ids({anna_mail[3].id, anna_mail[0].id});
  EXPECT_EQ(mailbox::selected_listed(m()).front().id, anna_mail[0].id);
  // The front card is the widest and lowest.
  const auto front = window->bounds_of(gui::ElementId("bulk-card", 0));
  const auto back = window->bounds_of(gui::ElementId("bulk-card", 1));
  ASSERT_TRUE(front && back);
  EXPECT_FLOAT_EQ(front->size.width - back->size.width, 28);
  EXPECT_FLOAT_EQ(front->origin.y - back->origin.y, 10);
}

TEST_F(MailboxPage, ANamelessSenderIsNamedByItsAddressUpToTheAtSign) {
  const struct {
    std::optional<std::string> name;
    const char* address;
    const char* shown;
  } cases[] = {
      {std::nullopt, "giulia.neri@example.org", "giulia.neri"},
      {std::string(), "giulia.neri@example.org", "giulia.neri"},
      {std::string("Giulia Neri"), "giulia.neri@example.org", "Giulia Neri"},
      {std::nullopt, "postmaster", "postmaster"},
      {std::nullopt, "a@b@example.org", "a"},
  };
  for (const auto& c : cases) {
    models::MailMessage message;
    message.fromName = c.name;
    message.fromAddress = c.address;
    EXPECT_EQ(mailbox::sender_display_name(message), c.shown) << c.address;
  }
}

TEST_F(MailboxPage, ClearingTheSelectionFromThePanelBringsBackTheEmptyReader) {
  const auto a = add_message(inbox, 1, 60);
  const auto b = add_message(inbox, 2, 120);
  open();
  select_ids({a.id, b.id});
  const auto clear = window->bounds_of("bulk-clear");
  ASSERT_TRUE(clear);
  window->simulate_click(clear->center());
  window->render();
  EXPECT_TRUE(m().mailbox.picker.empty());
  EXPECT_TRUE(shown("empty-reader"));
}

// A message that a later load brings is selected, opened and scrolled into view at the first draw after it.
TEST_F(MailboxPage, APendingMessageArrivingWithALaterLoadIsSelectedAndRevealed) {
  for (int i = 0; i < 40; ++i)
    add_message(inbox, i + 1, 60 * (i + 1));
  open({1440, 900}, {Selection::Folder{inbox.id}});
  const auto late = add_message(inbox, 100, 86400 * 30);  // the oldest: the last row
  with([&](MailApp& a, MailApp::Cx& c) {
    a.reload(c);
    a.mailbox.pending_select = late.id;
  });
  settle();          // the reload lands: a new data generation
  window->render();  // the listing's read for it starts
  EXPECT_EQ(m().mailbox.pending_select, std::optional(late.id)) << "kept while the page's listing loads";
  EXPECT_TRUE(m().mailbox.picker.empty());

  settle();
  window->render();
  settle();
  window->render();
  EXPECT_FALSE(m().mailbox.pending_select);
  EXPECT_EQ(m().mailbox.picker.selected, (std::unordered_set<std::string>{late.id}));
  EXPECT_EQ(m().reader.open_id, std::optional(late.id));
  const auto row = m().mailbox.listing->row_of(late.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, 40u);
  const auto drawn = window->bounds_of(gui::ElementId("message-row", *row));
  const auto list = window->bounds_of("mailbox-list");
  ASSERT_TRUE(drawn && list) << "the row is drawn";
  EXPECT_GE(drawn->top(), list->top());
  EXPECT_LE(drawn->bottom(), list->bottom()) << "and wholly in view";
}

// Past the folder's 500 newest messages a message never enters its listing: once that listing is current the
// request goes, and a later page that lists the message is not opened at it.
TEST_F(MailboxPage, APendingMessageOutsideTheCurrentListingIsDroppedAndNotSelectedLater) {
  std::vector<models::MailMessage> batch;
  for (int i = 0; i < 500; ++i) {
    models::NewMessage n;
    n.accountId = anna.id;
    n.folderId = inbox.id;
    n.folderRole = inbox.role;
    n.uid = i + 1;
    n.subject = "Recente " + std::to_string(i);
    n.from = {std::nullopt, "someone@example.org"};
    n.date = base::UtcInstant::from_unix(kNow - 60 * (i + 1));
    n.isSeen = true;
    batch.push_back(models::MailMessage::create(std::move(n)));
  }
  // The 501st newest, flagged.
  models::NewMessage n;
  n.accountId = anna.id;
  n.folderId = inbox.id;
  n.folderRole = inbox.role;
  n.uid = 1000;
  n.subject = "Vecchio";
  n.from = {std::nullopt, "someone@example.org"};
  n.date = base::UtcInstant::from_unix(kNow - 86400 * 400);
  n.isSeen = true;
  n.isFlagged = true;
  const auto old = models::MailMessage::create(std::move(n));
  batch.push_back(old);
  test_support::must(seed->save_messages(batch));
  open({1440, 900}, Selection::unified_inbox());

  with([&](MailApp& a, MailApp::Cx& c) {
    a.select({Selection::Folder{inbox.id}}, c);
    a.mailbox.pending_select = old.id;
  });
  window->render();
  EXPECT_EQ(m().mailbox.pending_select, std::optional(old.id)) << "the folder's listing is still loading";
  settle();
  window->render();
  ASSERT_EQ(m().mailbox.listing->ids.size(), 500u);
  EXPECT_FALSE(m().mailbox.pending_select) << "current without it: dropped";
  EXPECT_TRUE(m().mailbox.picker.empty());

  with([&](MailApp& a, MailApp::Cx& c) { a.select({Selection::Mailbox{{MailboxView::Flagged{}}}}, c); });
  draw();
  ASSERT_NE(m().mailbox.listing->message(old.id), nullptr) << "the flagged page lists it";
  EXPECT_TRUE(m().mailbox.picker.empty()) << "and is not opened at it";
  EXPECT_FALSE(m().reader.open_id);
}

TEST_F(MailboxPage, ANewPageDropsTheRequestOfTheOldOne) {
  const auto a = add_message(inbox, 1, 60);
  open();
  with([&](MailApp& x, MailApp::Cx& c) {
    x.mailbox.pending_select = a.id;
    x.select({Selection::Folder{archive.id}}, c);
  });
  EXPECT_FALSE(m().mailbox.pending_select);
  // Set after the selection, as every opener does, it holds.
  with([&](MailApp& x, MailApp::Cx& c) {
    x.select({Selection::Folder{inbox.id}}, c);
    x.mailbox.pending_select = a.id;
  });
  draw();
  EXPECT_EQ(m().mailbox.picker.selected.size(), 1u);
  EXPECT_TRUE(m().mailbox.picker.selected.contains(a.id));
}

// The list is 420 short of the window beside the clamped sidebar, within [300, 640].
TEST_F(MailboxPage, TheListWidthTheWindowGives) {
  add_message(inbox, 1, 60);
  const struct {
    float window, sidebar, stored, drawn;
  } cases[] = {
      {1080, 280, 500, 380}, {1080, 280, 200, 300}, {1440, 260, 900, 640},
      {1080, 360, 500, 300}, {1440, 260, 420, 420},
  };
  prefs.sidebarWidth = 260;
  open({1440, 900});
  for (const auto& c : cases) {
    window.emplace(cx, gui::Size{c.window, 800}, 1);
    window->window().set_root_view(app);
    with([&](MailApp& a, MailApp::Cx& x) {
      a.prefs.sidebarWidth = c.sidebar;
      a.prefs.listWidth = c.stored;
      x.notify();
    });
    window->render();
    const auto list = window->bounds_of("mailbox-list");
    ASSERT_TRUE(list);
    EXPECT_FLOAT_EQ(list->size.width, c.drawn) << c.window << "/" << c.sidebar << "/" << c.stored;
    EXPECT_FLOAT_EQ(m().prefs.listWidth, c.stored) << "drawn clamped, stored as it is";
  }
}

}  // namespace
}  // namespace corvenzo::app::testing
