// The bulk panel's actions and a row's context menu in the main window over a real archive: which entries
// the targets get, what choosing them does, where the menu opens near each window edge and what closes it.
// The search page lists every folder, so messages of the inbox, the archive and the trash can be selected
// together.
#include <set>
#include <string>
#include <vector>

#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/mailbox/state.hpp"
#include "page_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

class BulkAndMenu : public MailboxPage {
 protected:
  std::vector<models::MailMessage> in_inbox, in_archive, in_trash;
  models::MailMessage of_bruno;

  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      in_inbox.push_back(add_message(inbox, i + 1, 60 * (i + 1)));
      in_archive.push_back(add_message(archive, i + 1, 600 + 60 * i, /*seen=*/true));
      in_trash.push_back(add_message(trash, i + 1, 1200 + 60 * i, /*seen=*/true));
    }
    of_bruno = add_message(bruno_inbox, 1, 30);
    open();
    search("Message");
    ASSERT_EQ(m().mailbox.listing->ids.size(), 10u);
  }
  void select(const std::vector<models::MailMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& x : messages)
      ids.push_back(x.id);
    select_ids(ids);
  }
  std::vector<RecordingTransport::Call> moves() {
    std::vector<RecordingTransport::Call> out;
    for (const auto& c : transport->calls)
      if (c.op == "move_messages") out.push_back(c);
    return out;
  }
  size_t row_of(const models::MailMessage& message) { return *m().mailbox.listing->row_of(message.id); }
  void menu_at(const models::MailMessage& message, gui::Point at) {
    with([&](MailApp& a, MailApp::Cx& c) {
      a.mailbox.context_target = {{message.id, at}};
      c.notify();
    });
    window->render();
  }
  std::set<std::string> move_entries(const std::string& prefix) {
    std::set<std::string> out;
    for (const auto& f : {inbox, archive, trash, junk})
      if (shown(prefix + f.id)) out.insert(f.name);
    return out;
  }
};

TEST_F(BulkAndMenu, TheBulkRowByWhereTheTargetsAre) {
  const struct {
    const char* name;
    std::vector<models::MailMessage> targets;
    bool archive_button;
    bool move_menu;
  } cases[] = {
      {"all archived", {in_archive[0], in_archive[1]}, false, true},
      {"archive and inbox", {in_archive[0], in_inbox[0]}, true, true},
      {"all in the trash", {in_trash[0], in_trash[1]}, true, true},
      {"two accounts", {in_inbox[0], of_bruno}, true, false},
  };
  for (const auto& c : cases) {
    select(c.targets);
    EXPECT_EQ(shown("bulk-archive"), c.archive_button) << c.name;
    EXPECT_EQ(shown("bulk-move-button"), c.move_menu) << c.name;
    for (const char* always : {"bulk-trash", "bulk-seen", "bulk-flag", "bulk-labels-button", "bulk-clear"})
      EXPECT_TRUE(shown(always)) << c.name << ": " << always;
  }
}

TEST_F(BulkAndMenu, TheBulkMoveMenuOffersTheOtherRolesOfTheAccountAndMovesThere) {
  select({in_archive[0], in_archive[1]});
  click("bulk-move-button");
  EXPECT_EQ(move_entries("bulk-move-"), (std::set<std::string>{"INBOX", "Trash", "Junk"}));
  click(gui::ElementId("bulk-move-" + junk.id));
  EXPECT_EQ(m().mailbox.listing->message(in_archive[0].id), nullptr) << "left the listing at once";
  EXPECT_EQ(m().mailbox.listing->message(in_archive[1].id), nullptr);
  settle();
  const auto move = moves();
  ASSERT_EQ(move.size(), 1u);
  EXPECT_EQ(move[0].role, models::FolderRole::junk);
  EXPECT_EQ(move[0].ids.size(), 2u);

  select({in_archive[2], in_inbox[0]});
  click("bulk-move-button");
  EXPECT_EQ(move_entries("bulk-move-"), (std::set<std::string>{"INBOX", "Archive", "Trash", "Junk"}));
}

// "Elimina" in the panel and "Sposta nel Cestino" in the menu both ask before deleting what is in the trash.
TEST_F(BulkAndMenu, TrashOnMessagesAllInTheTrashAsksBeforeDeleting) {
  select({in_trash[0], in_trash[1]});
  click("bulk-trash");
  ASSERT_TRUE(m().sheet);
  const auto* confirm = std::get_if<Sheet::Confirm>(&m().sheet->value);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(std::get<Confirmation::EmptyTrash>(confirm->confirmation.value).message_ids,
            (std::vector<std::string>{in_trash[0].id, in_trash[1].id}));
  with([&](MailApp& a, MailApp::Cx&) { a.sheet.reset(); });

  select({});
  menu_at(in_trash[2], {500, 300});
  click("ctx-trash");
  ASSERT_TRUE(m().sheet);
  EXPECT_TRUE(std::holds_alternative<Sheet::Confirm>(m().sheet->value));
  EXPECT_FALSE(m().mailbox.context_target) << "choosing closes the menu";
}

// In demo mode, whose transport writes the flags into the archive: what the rows show after each action is
// what the archive holds.
class DemoBulkAndMenu : public BulkAndMenu {
 protected:
  DemoBulkAndMenu() { demo_mode = true; }
};

TEST_F(DemoBulkAndMenu, ReadAndFlaggedTargetsGetTheReverseActions) {
  select({in_archive[0], in_archive[1]});
  click("bulk-flag");  // some unflagged: flag them
  EXPECT_TRUE(m().mailbox.listing->message(in_archive[0].id)->isFlagged);
  EXPECT_TRUE(m().mailbox.listing->message(in_archive[1].id)->isFlagged);
  click("bulk-flag");  // all flagged now: unflag
  EXPECT_FALSE(m().mailbox.listing->message(in_archive[0].id)->isFlagged);
  click("bulk-seen");  // all read: mark unread
  EXPECT_FALSE(m().mailbox.listing->message(in_archive[0].id)->isSeen);
  EXPECT_FALSE(m().mailbox.listing->message(in_archive[1].id)->isSeen);

  // The menu of one read, flagged message: unread, unflag.
  with([&](MailApp& a, MailApp::Cx& c) { a.set_flag({in_trash[0].id}, MessageFlag::flagged, true, c); });
  select({});
  menu_at(in_trash[0], {500, 300});
  click("ctx-seen");
  EXPECT_FALSE(m().mailbox.listing->message(in_trash[0].id)->isSeen);
  menu_at(in_trash[0], {500, 300});
  click("ctx-flag");
  EXPECT_FALSE(m().mailbox.listing->message(in_trash[0].id)->isFlagged);
}

TEST_F(BulkAndMenu, TheMenuTargetsTheSelectionOnlyWhenItsRowIsPartOfIt) {
  select({in_inbox[0], in_inbox[1], in_inbox[2]});
  right_click(gui::ElementId("message-row", row_of(in_archive[0])));
  ASSERT_TRUE(m().mailbox.context_target);
  EXPECT_EQ(mailbox::context_targets(m()).size(), 1u) << "an unselected row: that message alone";
  EXPECT_FALSE(shown("ctx-count"));
  EXPECT_EQ(m().mailbox.picker.selected.size(), 3u) << "the right press leaves the selection";

  right_click(gui::ElementId("message-row", row_of(in_inbox[1])));
  EXPECT_EQ(mailbox::context_targets(m()).size(), 3u);
  EXPECT_TRUE(shown("ctx-count"));
  click("ctx-archive");
  for (const auto& x : in_inbox)
    EXPECT_EQ(m().mailbox.listing->message(x.id), nullptr);
}

TEST_F(BulkAndMenu, TheMenuMovesOfferTheOtherRolesAndNoneOverTwoAccounts) {
  menu_at(in_archive[0], {500, 300});
  EXPECT_EQ(move_entries("ctx-move-"), (std::set<std::string>{"INBOX", "Trash", "Junk"}));
  select({in_archive[0], in_inbox[0]});
  menu_at(in_archive[0], {500, 300});
  EXPECT_EQ(move_entries("ctx-move-"), (std::set<std::string>{"INBOX", "Archive", "Trash", "Junk"}));
  select({in_inbox[0], of_bruno});
  menu_at(of_bruno, {500, 300});
  EXPECT_TRUE(move_entries("ctx-move-").empty());
  EXPECT_TRUE(shown("ctx-archive") && shown("ctx-trash"));

  select({});
  menu_at(in_archive[0], {500, 300});
  click(gui::ElementId("ctx-move-" + inbox.id));
  EXPECT_EQ(m().mailbox.listing->message(in_archive[0].id), nullptr);
  settle();
  ASSERT_EQ(moves().size(), 1u);
  EXPECT_EQ(moves()[0].role, models::FolderRole::inbox);
}

// Opened at a point near any corner, the menu stays 8 points inside the window.
TEST_F(BulkAndMenu, TheMenuKeepsEightPointsInsideEachWindowEdge) {
  const float w = 1440, h = 900;
  for (const gui::Point at : {gui::Point{1, 1}, gui::Point{w - 1, 1}, gui::Point{1, h - 1},
                              gui::Point{w - 1, h - 1}, gui::Point{600, 400}}) {
    menu_at(in_inbox[0], at);
    const auto first = bounds("ctx-seen"), last = bounds("ctx-trash");
    EXPECT_GE(first.left(), 8) << at.x << "," << at.y;
    EXPECT_GE(first.top(), 8) << at.x << "," << at.y;
    EXPECT_LE(last.right(), w - 8) << at.x << "," << at.y;
    EXPECT_LE(last.bottom(), h - 8) << at.x << "," << at.y;
    EXPECT_FLOAT_EQ(first.size.width, last.size.width);
  }
  // Away from the edges it opens where the press was.
  const auto first = bounds("ctx-seen");
  EXPECT_GE(first.left(), 600);
  EXPECT_LT(first.left(), 620);
  EXPECT_GE(first.top(), 400);
  EXPECT_LT(first.top(), 420);
}

TEST_F(BulkAndMenu, WhatClosesTheMenu) {
  auto label = mail_core::labels::MailLabel::create("Clienti", "#1a73e8");
  test_support::must(seed->save_label(label));
  with([&](MailApp& a, MailApp::Cx& c) { a.reload(c); });
  settle();
  window->render();

  // A press outside it.
  menu_at(in_inbox[0], {600, 400});
  window->simulate_mouse_down({100, 800});
  EXPECT_FALSE(m().mailbox.context_target);

  // A keyboard move of the selection.
  click(gui::ElementId("message-row", 0));
  menu_at(in_inbox[1], {600, 400});
  ASSERT_TRUE(window->simulate_keystrokes("down"));
  EXPECT_FALSE(m().mailbox.context_target);

  // A label applied from it.
  menu_at(in_inbox[1], {600, 400});
  click(gui::ElementId("label-toggle-" + label.id));
  EXPECT_FALSE(m().mailbox.context_target);
  settle();
  window->render();
  EXPECT_EQ(mailbox::labels_of(*m().mailbox.listing, {in_inbox[1].id}).count(label.id), 1u);

  // Its message leaving the listing by other means.
  menu_at(in_inbox[2], {600, 400});
  ASSERT_TRUE(shown("ctx-seen"));
  with(
      [&](MailApp& a, MailApp::Cx& c) { a.move_messages({in_inbox[2].id}, models::FolderRole::archive, c); });
  window->render();
  EXPECT_FALSE(m().mailbox.context_target);
  EXPECT_FALSE(shown("ctx-seen"));
}

}  // namespace
}  // namespace corvenzo::app::testing
