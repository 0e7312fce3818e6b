// The message list kept in step with its page: what stays on screen while a new listing loads, which
// results are dropped as stale, rows hidden while their move runs, and flags patched before the server
// answers. The loads run on the virtual dispatcher, so each test decides when they finish.
#include <memory>
#include <string>
#include <vector>

#include "../../app/app_fixture.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::app::testing {
namespace {

using views::mailbox::Listing;
using views::mailbox::MailboxSource;
using Top = gui::ListState::ScrollTop;

class ListingState : public AppTest {
 protected:
  gui::testing::TestWindow window{cx, {800, 600}};
  models::Account account = add_account("anna");
  models::Folder inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  models::Folder sent = add_folder(account, models::FolderRole::sent, "Sent");
  models::Folder archive = add_folder(account, models::FolderRole::archive, "Archive");
  std::vector<models::MailMessage> in;
  std::vector<models::MailMessage> out;

  void SetUp() override {
    for (int i = 0; i < 30; ++i)
      in.push_back(add_message(inbox, i + 1, 60 * (i + 1)));
    for (int i = 0; i < 5; ++i)
      out.push_back(add_message(sent, 100 + i, 60 * (i + 1)));
    start();
    settle();
  }
  void refresh(const MailboxSource& source) {
    with([&](MailApp& a, MailApp::Cx& c) { views::mailbox::refresh(a, source, window.window(), c); });
  }
  const views::mailbox::MailboxState& state() { return m().mailbox; }
  size_t rows() { return state().listing->rows.size(); }
  Top top() { return state().list_state.logical_scroll_top(); }
  void reload() {
    with([](MailApp& a, MailApp::Cx& c) { a.reload(c); });
    settle();
  }
};

TEST_F(ListingState, AReloadKeepsRowsAndScrollUntilTheNewRowsArriveThenStaysPut) {
  const auto inbox_view = MailboxSource::mailbox(0);
  refresh(inbox_view);
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(state().pending);
  settle();
  ASSERT_EQ(rows(), 30u);
  EXPECT_FALSE(state().pending);
  with([&](MailApp& a, MailApp::Cx&) {
    a.mailbox.list_state.scroll_to({7, 12});
    a.mailbox.picker.select(in[3].id);
  });
  // Nothing changed: no load at all.
  refresh(inbox_view);
  EXPECT_FALSE(state().pending);

  // One more message arrives; the reload raises the generation, the list loads again.
  const auto fresh = add_message(inbox, 31, 5);
  reload();
  refresh(inbox_view);
  EXPECT_TRUE(state().pending);
  EXPECT_EQ(rows(), 30u);
  EXPECT_EQ(top(), (Top{7, 12}));
  settle();
  EXPECT_EQ(rows(), 31u);
  EXPECT_EQ(state().listing->ids.front(), fresh.id);
  EXPECT_EQ(top(), (Top{7, 12}));
  EXPECT_TRUE(state().picker.selected.contains(in[3].id));

  // The same count again: re-measured in place.
  reload();
  refresh(inbox_view);
  settle();
  EXPECT_EQ(rows(), 31u);
  EXPECT_EQ(top(), (Top{7, 12}));
}

TEST_F(ListingState, ANewViewEmptiesAtOnceScrollsToTheTopAndEmptiesTheSelection) {
  refresh(MailboxSource::mailbox(0));
  settle();
  with([&](MailApp& a, MailApp::Cx&) {
    a.mailbox.list_state.scroll_to({7, 12});
    a.mailbox.picker.select(in[3].id);
  });
  refresh(MailboxSource::mailbox(1));
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(top(), (Top{0, 0}));
  EXPECT_TRUE(state().picker.selected.empty());
  settle();
  EXPECT_EQ(rows(), 5u);
  EXPECT_EQ(state().listing->ids.front(), out.front().id);
}

TEST_F(ListingState, OfTwoQuickSourceChangesOnlyTheSecondIsShown) {
  refresh(MailboxSource::mailbox(0));
  refresh(MailboxSource::mailbox(1));
  settle();
  EXPECT_EQ(rows(), 5u);
  EXPECT_EQ(state().listing->ids.front(), out.front().id);
  EXPECT_FALSE(state().pending);
}

TEST_F(ListingState, AReloadFinishingDuringALoadMakesItStaleAndTheNextRenderLoadsAgain) {
  refresh(MailboxSource::mailbox(0));
  with([](MailApp& a, MailApp::Cx& c) { a.apply_reload(AppData::load(*a.store, 7), c); });
  settle();
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(state().pending);  // it belongs to the dropped load; the next render starts a new one
  refresh(MailboxSource::mailbox(0));
  settle();
  EXPECT_EQ(rows(), 30u);
  EXPECT_FALSE(state().pending);
}

TEST_F(ListingState, ALoadFinishingAfterMailAppIsGoneDoesNothing) {
  refresh(MailboxSource::mailbox(0));
  std::weak_ptr<mail_core::store::MailStore> store = m().store;
  app = {};
  settle();
  EXPECT_TRUE(store.expired());
}

TEST_F(ListingState, AMovedRowStaysHiddenInALateListingAndComesBackWhenTheJobFails) {
  refresh(MailboxSource::mailbox(0));
  settle();
  const std::string moved = in[1].id;
  with([&](MailApp& a, MailApp::Cx& c) {
    a.mailbox.picker.select(moved);
    a.reload(c);
  });
  settle();
  // The load for the new generation starts before the move and arrives after it.
  refresh(MailboxSource::mailbox(0));
  transport->fail_with = {"Spostamento", "server offline"};
  with([&](MailApp& a, MailApp::Cx& c) { a.move_messages({moved}, models::FolderRole::archive, c); });
  EXPECT_EQ(rows(), 29u);
  EXPECT_EQ(state().listing->message(moved), nullptr);
  EXPECT_TRUE(state().picker.selected.contains(in[2].id));
  EXPECT_EQ(state().list_state.item_count(), 29u);
  dispatcher->run_until_parked();
  // The job failed and the data reloaded: the next render lists what the archive holds.
  EXPECT_FALSE(m().pending.contains(moved));
  refresh(MailboxSource::mailbox(0));
  settle();
  EXPECT_NE(state().listing->message(moved), nullptr);
  EXPECT_EQ(rows(), 30u);
}

TEST_F(ListingState, ALateListingLoadedBeforeTheMoveStillHidesTheRow) {
  refresh(MailboxSource::mailbox(0));
  settle();
  const std::string moved = in[0].id;
  reload();
  refresh(MailboxSource::mailbox(0));  // reads the archive, where the message still is
  with([&](MailApp& a, MailApp::Cx&) { a.pending.insert(moved); });
  settle();
  EXPECT_EQ(state().listing->message(moved), nullptr);
  EXPECT_EQ(rows(), 29u);
}

TEST_F(ListingState, CachedFlagsPatchACopyOnlyWhileSharedAndOnlyListedMessages) {
  refresh(MailboxSource::mailbox(0));
  settle();
  const auto before = state().listing;  // a frame still reading it
  with([&](MailApp& a, MailApp::Cx&) {
    a.mailbox.set_cached_flag({"not listed"}, transport::MessageFlag::seen, true);
  });
  EXPECT_EQ(state().listing, before);

  with([&](MailApp& a, MailApp::Cx&) {
    a.mailbox.set_cached_flag({in[2].id, "not listed"}, transport::MessageFlag::flagged, true);
  });
  ASSERT_NE(state().listing, before);
  EXPECT_FALSE(before->messages[2]->isFlagged);
  EXPECT_TRUE(state().listing->messages[2]->isFlagged);
  EXPECT_NE(state().listing->messages[2], before->messages[2]);
  EXPECT_EQ(state().listing->messages[3], before->messages[3]);  // unpatched records are shared
  for (size_t i = 0; i < 30; ++i) {
    if (i != 2) {
      EXPECT_FALSE(state().listing->messages[i]->isFlagged) << i;
    }
  }

  // Held by nobody else: patched in place.
  const Listing* installed = state().listing.get();
  with([&](MailApp& a, MailApp::Cx&) {
    a.mailbox.set_cached_flag({in[4].id}, transport::MessageFlag::seen, true);
  });
  EXPECT_EQ(state().listing.get(), installed);
  EXPECT_TRUE(state().listing->messages[4]->isSeen);
}

TEST_F(ListingState, DemoModeReadsAtOnceOnTheMainThread) {
  app = {};
  start(/*demo=*/true);
  refresh(MailboxSource::mailbox(0));
  EXPECT_EQ(rows(), 30u);
  EXPECT_FALSE(state().pending);
  EXPECT_TRUE(state().shown);
}

TEST_F(ListingState, TheFilterInputsHaveTheirPlaceholders) {
  using views::mailbox::FilterField;
  EXPECT_EQ(*state().inputs[FilterField::Name].read(cx).placeholder, "Nome del filtro");
  EXPECT_EQ(*state().inputs[FilterField::Without].read(cx).placeholder,
            "Esclude i messaggi che le contengono");
  EXPECT_EQ(state().list_state.overdraw(), views::mailbox::kListOverdraw);
}

}  // namespace
}  // namespace corvenzo::app::testing
