// The message and task operations against a real archive and the recording transport.
#include "app_fixture.hpp"
#include "corvenzo/views/sheets.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/sqlite.hpp"

namespace corvenzo::app::testing {
namespace {

using mail_core::tasks::TaskStatus;

// Follows message, label, task, filter and account operations from the request to the transport
// call, the archive and the toast. Members seed the archive before the app starts, then `run`
// issues an operation and waits until it settles. Tests that need the state between request and
// completion use `with`, assert inside it and settle afterwards. Outside demo mode the recorded
// calls show what a server would be asked; the demo test reads the archive instead and expects no
// recorded call.
class OperationsTest : public AppTest {
 protected:
  // Members are initialised in the order they are declared, so the account has to come before its
  // folders and the folders before their messages. No junk folder is seeded, and the demo test
  // relies on that.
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
  // Saves straight into the archive, behind the app's back: a label added after start() is known
  // to the app only once it reloads.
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
    // The listing is put together by hand, so the rows are exactly a, b and c whatever the app has
    // loaded.
    views::mailbox::apply_listing(x, views::mailbox::Listing::from({a, b, c}, {}, {}), false);
    x.mailbox.picker.selected = {a.id, c.id};
    // a.id is given twice. The pending set holds it once, the transport receives two ids and the
    // toast says 2, not 3.
    x.move_messages({a.id, b.id, a.id}, models::FolderRole::archive, cx2);
    EXPECT_EQ(x.pending, (std::set<std::string>{a.id, b.id}));
    EXPECT_EQ(x.mailbox.listing->ids, std::vector<std::string>{c.id});
    EXPECT_EQ(x.mailbox.list_state.item_count(), 1u);
    // The selection was a and c. The row of a is gone, so its id must leave the selection too, or
    // a later action would reach a hidden message.
    EXPECT_EQ(x.mailbox.picker.selected, (std::unordered_set<std::string>{c.id}));
    // The same ids again, while the first move runs: nothing.
    x.move_messages({a.id, b.id}, models::FolderRole::archive, cx2);
    // A second job would wait here behind the running one, so an empty queue shows that the
    // repeated request was dropped.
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
  // Deleted behind the running app: the request still names three ids, the transport gets the two
  // that exist, and the toast counts three.
  test_support::must(seed->delete_messages({c.id}));
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.move_messages({a.id, b.id, c.id}, models::FolderRole::archive, cx2);
  });
  EXPECT_EQ(transport->calls.at(0).ids, (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ(toast_text(), "Archiviati: 3");

  // The parts of the error are joined with ": " and follow the toast's own opening words.
  transport->fail_with = {"Spostamento su uno", "connessione chiusa"};
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({a.id}, models::FolderRole::junk, cx2); });
  EXPECT_EQ(toast_text(), "Spostamento non riuscito: Spostamento su uno: connessione chiusa");
  EXPECT_TRUE(m().toast->error);
  // A failed move has to release its ids as well. Left in the pending set, they would make later
  // moves of the same messages be ignored.
  EXPECT_TRUE(m().pending.empty());
}

TEST_F(OperationsTest, TrashMovesOnlyMessagesOutsideItAndAsksBeforeDeletingTheOthers) {
  start();
  settle();
  // One request splits in two: a and b are outside Trash and move at once, while t1 is already
  // there and goes into the confirmation.
  run([&](MailApp& x, MailApp::Cx& cx2) { x.trash_or_delete({a.id, t1.id, b.id}, cx2); });
  ASSERT_EQ(transport->calls.size(), 1u);
  EXPECT_EQ(transport->calls[0].op, "move_messages");
  EXPECT_EQ(transport->calls[0].ids, (std::vector<std::string>{a.id, b.id}));
  EXPECT_EQ(toast_text(), "Spostati nel Cestino: 2");
  ASSERT_TRUE(m().sheet);
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::EmptyTrash{{t1.id}}}}}));
  EXPECT_EQ(views::sheet_text(*m().sheet), "Confirm(EmptyTrash([" + t1.id + "]))");
  EXPECT_TRUE(test_support::must(seed->message(t1.id)).has_value());

  // Only in Trash: the confirmation alone, and nothing deleted until it is given.
  transport->calls.clear();
  run([&](MailApp& x, MailApp::Cx& cx2) {
    // The sheet of the previous request is still open, so it is cleared to make sure the one
    // checked below is new.
    x.sheet.reset();
    x.trash_or_delete({t1.id, t2.id}, cx2);
  });
  EXPECT_TRUE(transport->calls.empty());
  EXPECT_EQ(*m().sheet, (Sheet{Sheet::Confirm{Confirmation{Confirmation::EmptyTrash{{t1.id, t2.id}}}}}));
  run([&](MailApp& x, MailApp::Cx& cx2) {
    // Confirms with the value the app itself put in the sheet, so the ids deleted are those the
    // user was asked about.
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
  // This calls the move directly, without the split made by trash_or_delete, so the move itself
  // must leave out t1. With t2 alone nothing remains, and the transport is not called at all.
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
    // An open context menu target is set by hand, to see that labelling closes it.
    x.mailbox.context_target = {{a.id, gui::Point{10, 20}}};
    x.set_label({a}, label.id, true, cx2);
  });
  EXPECT_FALSE(m().mailbox.context_target);
  // One message is labelled without a toast; two or more ids are not the same case, as the next
  // call with b and c shows.
  EXPECT_FALSE(m().toast);
  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_label({b, c}, label.id, true, cx2); });
  EXPECT_EQ(toast_text(), "«Lavoro» aggiunta a 2 messaggi");
  // a was labelled first, then b and c: three unread messages under one label.
  EXPECT_EQ(m().data().label_unread.at(label.id), 3);

  // These labels were put on by the user, so clearing the local ones removes 0 and the unread
  // count stays at 3.
  run([](MailApp& x, MailApp::Cx& cx2) { x.clear_local_labels(cx2); });
  EXPECT_EQ(toast_text(), "Etichette tolte: 0");
  EXPECT_EQ(m().data().label_unread.at(label.id), 3);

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
  // The label was saved after the app had started; without this reload the app would still see no
  // labels and the next call would test the earlier case again.
  run([](MailApp& x, MailApp::Cx& cx2) { x.reload(cx2); });
  // The automatic form: a label without description or examples leaves nothing to work from, and
  // that passes without a toast.
  run([](MailApp& x, MailApp::Cx& cx2) { x.catalogue_locally(true, cx2); });
  EXPECT_FALSE(m().toast);
  EXPECT_FALSE(m().labels_view.cataloguing);
  run([](MailApp& x, MailApp::Cx& cx2) {
    x.catalogue_locally(false, cx2);
    // The flag goes up within the call, before the job has done anything. That is what lets the
    // second request be recognised and dropped.
    EXPECT_TRUE(x.labels_view.cataloguing);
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
  // Moves the time away from the task's creation, so the stamps below can only come from the move.
  clock->advance(100);
  const uint64_t revision = m().revision;
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_task(task.id, TaskStatus::done, cx2); });
  EXPECT_EQ(m().data().tasks.at(0).status, TaskStatus::done);
  EXPECT_EQ(m().data().tasks.at(0).completedAt, clock->now());
  EXPECT_EQ(m().data().tasks.at(0).updatedAt, clock->now());
  EXPECT_EQ(m().revision, revision + 1);

  // Leaving the done column clears the completion time, so a task that is not done carries none.
  run([&](MailApp& x, MailApp::Cx& cx2) { x.move_task(task.id, TaskStatus::doing, cx2); });
  EXPECT_FALSE(m().data().tasks.at(0).completedAt);
  const uint64_t after = m().revision;
  run([&](MailApp& x, MailApp::Cx& cx2) {
    // The task is already in this status and the next id does not exist. Neither is a change, so
    // the revision stays where it was.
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
    // The label is on show when it is deleted. The app has to leave it first, or the selection
    // would point to a label that no longer exists.
    x.select({Selection::Label{label.id}}, cx2);
    x.sheet = Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteLabel{label.id}}}};
    x.confirm(Confirmation{Confirmation::DeleteLabel{label.id}}, cx2);
  });
  EXPECT_EQ(m().selection, Selection::unified_inbox());
  EXPECT_FALSE(m().sheet);
  EXPECT_TRUE(m().data().labels.empty());
}

TEST_F(OperationsTest, TaskAndFilterConfirmationsDeleteAndCloseTheSheet) {
  auto task = mail_core::tasks::TaskItem::new_at("Da togliere", "user", clock->now());
  test_support::must(seed->save_task(task));
  auto gone = mail_core::filter::SavedFilter::create("Fatture", {});
  // A second filter stays behind, to show that the deletion goes by id and does not empty the
  // list.
  auto kept = mail_core::filter::SavedFilter::create("Viaggi", {});
  gone.id = "f1";
  test_support::must(seed->set_saved_filters({gone, kept}));
  start();
  settle();
  ASSERT_EQ(m().data().tasks.size(), 1u);
  ASSERT_EQ(m().data().saved_filters.size(), 2u);
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.sheet = Sheet{Sheet::Confirm{Confirmation{Confirmation::DeleteTask{task.id}}}};
    // This closes the sheet. The next confirmation therefore runs with none open, which shows that
    // confirm works from its argument and not from the sheet.
    x.confirm(Confirmation{Confirmation::DeleteTask{task.id}}, cx2);
    x.confirm(Confirmation{Confirmation::DeleteFilter{"f1"}}, cx2);
  });
  EXPECT_FALSE(m().sheet);
  EXPECT_TRUE(m().data().tasks.empty());
  EXPECT_EQ(toast_text(), "Filtro eliminato");
  // Both the archive and the app's loaded data are compared, since either could keep the deleted
  // filter alone.
  EXPECT_EQ(test_support::must(seed->saved_filters()), std::vector<mail_core::filter::SavedFilter>{kept});
  EXPECT_EQ(m().data().saved_filters, std::vector<mail_core::filter::SavedFilter>{kept});
}

TEST_F(OperationsTest, RemovingTheShownAccountGoesHomeAndRunsTheJob) {
  start();
  settle();
  run([&](MailApp& x, MailApp::Cx& cx2) {
    x.select({Selection::Account{account.id}}, cx2);
    x.confirm(Confirmation{Confirmation::RemoveAccount{account.id}}, cx2);
    // An account the app does not know starts no job, so the transport records a single removal.
    x.confirm(Confirmation{Confirmation::RemoveAccount{"nobody"}}, cx2);
  });
  EXPECT_EQ(m().selection, (Selection{Selection::Home{}}));
  EXPECT_EQ(transport->ops(), (std::vector<std::string>{"remove_account"}));
}

TEST_F(OperationsTest, FlagsArePatchedAtOnceAndOnlyFailuresShowAToast) {
  start();
  settle();
  with([&](MailApp& x, MailApp::Cx& cx2) {
    views::mailbox::apply_listing(x, views::mailbox::Listing::from({a, b}, {}, {}), false);
    x.set_flag({a.id}, MessageFlag::seen, true, cx2);
    // The row shows the change before the server confirms it.
    EXPECT_TRUE(x.mailbox.listing->message(a.id)->isSeen);
    // b is the control: the patch touches the id asked for and leaves its neighbour alone.
    EXPECT_FALSE(x.mailbox.listing->message(b.id)->isSeen);
  });
  settle();
  EXPECT_EQ(transport->ops(), std::vector<std::string>{"set_flag"});
  EXPECT_FALSE(m().toast);
  transport->fail_with = {"rifiutato"};
  run([&](MailApp& x, MailApp::Cx& cx2) { x.set_flag({a.id}, MessageFlag::flagged, true, cx2); });
  EXPECT_EQ(toast_text(), "Il server non ha confermato la modifica: rifiutato");
}

// The demo takes the path of every mode, through its own transport: the rows are hidden while the job runs,
// the toasts are the same, and the archive's errors come back as a server's would.
TEST_F(OperationsTest, DemoWritesTheArchiveAndAMoveToAMissingRoleRemovesTheMessage) {
  start(/*demo=*/true);
  // While the trigger exists, SQLite aborts an update of a message row with this text. The trigger
  // is stored in the database and outlives the statement, so the step that turns it on must also
  // turn it off.
  const auto refuse = [&](bool on) {
    test_support::must(mail_core::store::with_db(*seed, [&](mail_core::sqlite::Connection& conn) {
      return conn.exec(on ? "CREATE TRIGGER refuse BEFORE UPDATE ON message BEGIN "
                            "SELECT RAISE(ABORT,'archivio in sola lettura'); END"
                          : "DROP TRIGGER refuse");
    }));
  };
  // One step of the demo: `run` issues it, `toast` is how the message must begin, and `check`
  // looks at the result once the app has settled.
  struct Case {
    std::string operation;
    std::function<void(MailApp&, MailApp::Cx&)> run;
    std::string toast;  // empty: none
    std::function<void()> check;
  };
  // The steps share one archive and their order matters. a is archived, b disappears, c is
  // flagged, then refused, then moved to Trash, and t1 is deleted. The account goes last because
  // the earlier steps need its messages.
  const std::vector<Case> cases = {
      {"move to the archive",
       [&](MailApp& x, MailApp::Cx& cx2) {
         x.move_messages({a.id}, models::FolderRole::archive, cx2);
         EXPECT_TRUE(x.pending.contains(a.id)) << "hidden while the job runs";
       },
       "Archiviati: 1",
       [&] {
         auto moved = test_support::must(seed->message(a.id));
         ASSERT_TRUE(moved);
         EXPECT_EQ(moved->folderId, archive.id);
         EXPECT_EQ(moved->folderRole, models::FolderRole::archive);
       }},
      {"move to a role without a folder",
       [&](MailApp& x, MailApp::Cx& cx2) { x.move_messages({b.id}, models::FolderRole::junk, cx2); },
       "Spostati in Spam: 1", [&] { EXPECT_FALSE(test_support::must(seed->message(b.id))); }},
      {"flag", [&](MailApp& x, MailApp::Cx& cx2) { x.set_flag({c.id}, MessageFlag::flagged, true, cx2); }, "",
       [&] { EXPECT_TRUE(test_support::must(seed->message(c.id))->isFlagged); }},
      {"move the archive refuses",
       [&](MailApp& x, MailApp::Cx& cx2) {
         refuse(true);
         x.trash_or_delete({c.id}, cx2);
       },
       "Spostamento non riuscito: ",
       [&] {
         // Dropped before anything else in the check, so the next step can move the same message.
         refuse(false);
         EXPECT_NE(toast_text().find("archivio in sola lettura"), std::string::npos) << toast_text();
         EXPECT_EQ(test_support::must(seed->message(c.id))->folderRole, models::FolderRole::inbox);
         EXPECT_TRUE(m().toast->error);
       }},
      {"trash", [&](MailApp& x, MailApp::Cx& cx2) { x.trash_or_delete({c.id}, cx2); },
       "Spostati nel Cestino: 1",
       [&] { EXPECT_EQ(test_support::must(seed->message(c.id))->folderRole, models::FolderRole::trash); }},
      {"delete forever",
       [&](MailApp& x, MailApp::Cx& cx2) {
         // t1 is already in Trash, so this opens the confirmation and deletes nothing; the confirm
         // below does the deleting.
         x.trash_or_delete({t1.id}, cx2);
         x.confirm(std::get<Sheet::Confirm>(x.sheet->value).confirmation, cx2);
       },
       "", [&] { EXPECT_FALSE(test_support::must(seed->message(t1.id))); }},
      {"remove the account",
       [&](MailApp& x, MailApp::Cx& cx2) {
         x.confirm(Confirmation{Confirmation::RemoveAccount{account.id}}, cx2);
       },
       "", [&] { EXPECT_TRUE(m().data().accounts.empty()); }},
  };
  for (const auto& step : cases) {
    SCOPED_TRACE(step.operation);
    run(step.run);
    if (step.toast.empty()) {
      EXPECT_EQ(toast_text(), "");
    } else {
      // Compared by its beginning, because the refused move continues with the archive's own
      // error.
      EXPECT_TRUE(toast_text().starts_with(step.toast)) << toast_text();
    }
    EXPECT_FALSE(m().job);
    EXPECT_TRUE(m().pending.empty());
    step.check();
    // A toast stays until it is replaced or cleared. Left here, it would fail the next step that
    // expects none.
    with([](MailApp& x, MailApp::Cx&) { x.toast.reset(); });
  }
  // The demo uses a transport of its own, so the recording one must have seen nothing through all
  // the steps.
  EXPECT_TRUE(transport->calls.empty());
}

}  // namespace
}  // namespace corvenzo::app::testing
