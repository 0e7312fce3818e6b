// The message and task operations against a real archive and the recording transport.
#include "app_fixture.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::tasks::TaskStatus;

class OperationsTest : public AppTest {
 protected:
  models::Account account = add_account("uno");
  models::Folder inbox = add_folder(account, models::FolderRole::inbox, "INBOX");
  models::Folder trash = add_folder(account, models::FolderRole::trash, "Cestino");
  models::Folder archive = add_folder(account, models::FolderRole::archive, "Archivio");
  models::MailMessage a = add_message(inbox, 1, 60);
  models::MailMessage b = add_message(inbox, 2, 60);
  models::MailMessage c = add_message(inbox, 3, 60);
  models::MailMessage t1 = add_message(trash, 4, 60);
  models::MailMessage t2 = add_message(trash, 5, 60);

  void run(std::function<void(MailApp&, MailApp::Cx&)> f) {
    with(f);
    settle();
  }
  mail_core::labels::MailLabel add_label(std::string name, std::string description = "") {
    auto l = mail_core::labels::MailLabel::create(name, "#ff0000");
    l.description = description;
    test_support::must(seed->save_label(l));
    return l;
  }
};

TEST_F(OperationsTest, MovingCountsEachIdOnceAndIgnoresIdsAlreadyOnTheirWay) {
  start();
  settle();
  with([&](MailApp& x, MailApp::Cx& cx2) {
    x.mailbox.listed = {a, b, c};
    x.mailbox.picked = {a.id, c.id};
    x.move_messages({a.id, b.id, a.id}, models::FolderRole::archive, cx2);
    EXPECT_EQ(x.pending, (std::set<std::string>{a.id, b.id}));
    EXPECT_EQ(x.mailbox.listed.size(), 1u);
    EXPECT_EQ(x.mailbox.picked, (std::set<std::string>{c.id}));
    // The same ids again, while the first move runs: nothing.
    x.move_messages({a.id, b.id}, models::FolderRole::archive, cx2);
    EXPECT_EQ(x.queue.size(), 0u);
  });
  settle();
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].ids, (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ(toast_text(), "Archiviati: 2");
  EXPECT_TRUE(m().pending.empty());
}

TEST_F(OperationsTest, TheToastCountsTheIdsAskedForEvenWhenOneIsGoneAndFailuresSayWhy) {
  start();
  settle();
  test_support::must(seed->delete_messages({c.id}));
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.move_messages({a.id, b.id, c.id}, models::FolderRole::archive, cx2);
  });
  EXPECT_EQ(transport->calls.at(0).ids, (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ(toast_text(), "Archiviati: 3");

  transport->fail_with = {"Spostamento su uno", "connessione chiusa"};
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({a.id}, models::FolderRole::junk, cx2); });
  EXPECT_EQ(toast_text(), "Spostamento non riuscito: Spostamento su uno: connessione chiusa");
  EXPECT_TRUE(m().toast->error);
  EXPECT_TRUE(m().pending.empty());
}

TEST_F(OperationsTest, TrashMovesOnlyMessagesOutsideItAndAsksBeforeDeletingTheOthers) {
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) { x.trash_or_delete({a.id, t1.id, b.id}, cx2); });
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].op, "move_messages");
  EXPECT_EQ(transport->calls[0].ids, (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ(toast_text(), "Spostati nel Cestino: 2");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::EmptyTrash{{t1.id}}}}}));
  EXPECT_EQ(m().mailbox.prepared_sheets, 1u);
  EXPECT_TRUE(test_support::must(seed->message(t1.id)).has_value());

  // Only in Trash: the confirmation alone, and nothing deleted until it is given.
  transport->calls.clear();
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.sheet.reset();
    x.trash_or_delete({t1.id, t2.id}, cx2);
  });
  EXPECT_TRUE(transport->calls.empty());
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::EmptyTrash{{t1.id, t2.id}}}}}));
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.confirm(std::get<Sheet::Confirm>(x.sheet->value).confirmation, cx2);
  });
  EXPECT_FALSE(m().sheet);
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].op, "delete_messages");
  EXPECT_EQ(transport->calls[0].ids, (std::vector<std::string>{t1.id, t2.id}));
}

TEST_F(OperationsTest, AMoveToTrashNeverHandsTheTransportAMessageAlreadyThere) {
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({t1.id, a.id}, models::FolderRole::trash, cx2); });
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].ids, (std::vector<std::string>{a.id}));
  transport->calls.clear();
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({t2.id}, models::FolderRole::trash, cx2); });
  EXPECT_TRUE(transport->calls.empty());
}

TEST_F(OperationsTest, LabelsOnOneAndTwoMessagesAreTheUsersAndSurviveClearingLocalOnes) {
  auto label = add_label("Lavoro");
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.mailbox.label_menu_open = true;
    x.set_label({a}, label.id, true, cx2);
  });
  EXPECT_FALSE(m().mailbox.label_menu_open);
  EXPECT_FALSE(m().toast);
  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_label({b, c}, label.id, true, cx2); });
  EXPECT_EQ(toast_text(), "«Lavoro» aggiunta a 2 messaggi");
  EXPECT_EQ(m().label_unread.at(label.id), 3);

  run([](MailApp& x, MailApp::Cx& cx2) { x.clear_local_labels(cx2); });
  EXPECT_EQ(toast_text(), "Etichette tolte: 0");
  EXPECT_EQ(m().label_unread.at(label.id), 3);

  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_label({b, c}, label.id, false, cx2); });
  EXPECT_EQ(toast_text(), "«Lavoro» tolta da 2 messaggi");
}

TEST_F(OperationsTest, CataloguingIsSilentWhenAutomaticAndHintsWhenAsked) {
  start();
  settle();
  // No labels: nothing at all.
  run([](MailApp& x, MailApp::Cx& cx2) { x.catalogue_locally(false, cx2); });
  EXPECT_FALSE(m().toast);

  add_label("Vuota");
  run([](MailApp& x, MailApp::Cx& cx2) { x.reload(cx2); });
  run([](MailApp& x, MailApp::Cx& cx2) { x.catalogue_locally(true, cx2); });
  EXPECT_FALSE(m().toast);
  EXPECT_FALSE(m().cataloguing);
  run([](MailApp& x, MailApp::Cx& cx2) {
    x.catalogue_locally(false, cx2);
    EXPECT_TRUE(x.cataloguing);
    x.catalogue_locally(false, cx2);  // ignored while the first waits or runs
    EXPECT_EQ(x.queue.size(), 0u);
  });
  EXPECT_EQ(
      toast_text(),
      "Nessuna email da catalogare: assegna qualche etichetta o scrivi una descrizione per aiutare l'AI "
      "locale.");
}

TEST_F(OperationsTest, MovingTasksStampsCompletionOnlyForDone) {
  auto task = mail_core::tasks::TaskItem::new_at("Fattura", "user", clock->now());
  test_support::must(seed->save_task(task));
  start();
  settle();
  clock->advance(100);
  const uint64_t revision = m().revision;
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_task(task.id, TaskStatus::done, cx2); });
  EXPECT_EQ(m().tasks.at(0).status, TaskStatus::done);
  EXPECT_EQ(m().tasks.at(0).completedAt, clock->now());
  EXPECT_EQ(m().tasks.at(0).updatedAt, clock->now());
  EXPECT_EQ(m().revision, revision + 1);

  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_task(task.id, TaskStatus::doing, cx2); });
  EXPECT_FALSE(m().tasks.at(0).completedAt);
  const uint64_t after = m().revision;
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.move_task(task.id, TaskStatus::doing, cx2);
    x.move_task("nobody", TaskStatus::done, cx2);
  });
  EXPECT_EQ(m().revision, after);
}

TEST_F(OperationsTest, DeletingTheShownLabelGoesToTheInboxFirst) {
  auto label = add_label("Viaggi");
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.select({Selection::Label{label.id}}, cx2);
    x.sheet = Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteLabel{label.id}}}};
    x.confirm(Confirmation{Confirmation::DeleteLabel{label.id}}, cx2);
  });
  EXPECT_EQ(m().selection, Selection::unified_inbox());
  EXPECT_FALSE(m().sheet);
  EXPECT_TRUE(m().labels.empty());
}

TEST_F(OperationsTest, TaskAndFilterConfirmationsDeleteAndCloseTheSheet) {
  auto task = mail_core::tasks::TaskItem::new_at("Da togliere", "user", clock->now());
  test_support::must(seed->save_task(task));
  start();
  settle();
  ASSERT_EQ(m().tasks.size(), 1u);
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.sheet = Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteTask{task.id}}}};
    x.confirm(Confirmation{Confirmation::DeleteTask{task.id}}, cx2);
    x.confirm(Confirmation{Confirmation::DeleteFilter{"f1"}}, cx2);
  });
  EXPECT_FALSE(m().sheet);
  EXPECT_TRUE(m().tasks.empty());
  EXPECT_EQ(m().mailbox.deleted_filters, (std::vector<std::string>{"f1"}));
}

TEST_F(OperationsTest, RemovingTheShownAccountGoesHomeAndRunsTheJob) {
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.select({Selection::Account{account.id}}, cx2);
    x.confirm(Confirmation{Confirmation::RemoveAccount{account.id}}, cx2);
    x.confirm(Confirmation{Confirmation::RemoveAccount{"nobody"}}, cx2);
  });
  EXPECT_EQ(m().selection, (Selection{Selection::Home{}}));
  EXPECT_EQ(transport->ops(), (std::vector<std::string>{"remove_account"}));
}

TEST_F(OperationsTest, FlagsArePatchedAtOnceAndOnlyFailuresShowAToast) {
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_flag({a.id}, MessageFlag::seen, true, cx2); });
  EXPECT_EQ(m().mailbox.cached_flags.size(), 1u);
  EXPECT_FALSE(m().toast);
  transport->fail_with = {"rifiutato"};
  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_flag({a.id}, MessageFlag::flagged, true, cx2); });
  EXPECT_EQ(toast_text(), "Il server non ha confermato la modifica: rifiutato");
}

TEST_F(OperationsTest, DemoWritesTheArchiveAndAMoveToAMissingRoleRemovesTheMessage) {
  start(/*demo=*/true);
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({a.id}, models::FolderRole::archive, cx2); });
  auto moved = test_support::must(seed->message(a.id));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->folderId, archive.id);
  EXPECT_EQ(moved->folderRole, models::FolderRole::archive);
  EXPECT_EQ(toast_text(), "Archiviati: 1");

  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({b.id}, models::FolderRole::junk, cx2); });
  EXPECT_FALSE(test_support::must(seed->message(b.id)));
  EXPECT_EQ(toast_text(), "Spostati in Spam: 1");

  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_flag({c.id}, MessageFlag::flagged, true, cx2); });
  EXPECT_TRUE(test_support::must(seed->message(c.id))->isFlagged);
  EXPECT_TRUE(transport->calls.empty());
  EXPECT_TRUE(m().pending.empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
