/*
 * Exercises the mail store's tasks, scan marks, outbox and priority context through its public
 * calls, mostly on in-memory stores. A fixed clock drives the stamps where they are checked, and
 * raw SQL puts rows into states that the calls under test must cope with. The outbox tests follow
 * a row from queued through a claim to sending, and from there to sent or failed, checking which
 * moves are refused. Threads and then separate processes compete for the same rows, where each row
 * must have one winner.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store_fixture.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

using namespace mail_core;
using namespace mail_core::tasks;
using mail_core::outbox::OutboxItem;
using mail_core::outbox::OutboxStatus;
using mail_core::sqlite::Connection;
using mail_core::store::MailStore;

namespace {

// The 250,000,000 nanoseconds are 250 ms, so the instant survives storage in milliseconds
// unchanged and the fraction shows in stored texts.
const UtcInstant kNow = from_civil_utc({2024, 6, 1, 12, 0, 0, 250'000'000});

// Tests that check stamps pass a clock and keep their own pointer to it, so they can move the time
// between two calls. Most outbox tests pass none, since their items carry their own times.
MailStore memory_store(std::shared_ptr<const base::Clock> clock = nullptr) {
  auto s = MailStore::open_in_memory(std::move(clock));
  EXPECT_TRUE(s);
  return std::move(*s);
}

// ASSERT_TRUE returns from this helper alone: the test is marked failed, but the caller goes on
// with its next line.
void exec(const MailStore& s, const std::string& sql) {
  auto r = with_db(s, [&](Connection& c) { return c.exec(sql); });
  ASSERT_TRUE(r) << r.error().message();
}

// Builds the same item for the same arguments, so a stored row can be compared with a second call.
// An offset above 60 seconds counts as scheduled: 3600 does, while 10 and 20 do not.
OutboxItem item(const std::string& id, OutboxStatus status, int64_t send_offset = 0) {
  OutboxItem it;
  it.id = id;
  it.accountId = "A";
  it.sendAt = kNow.plus_seconds(send_offset);
  it.scheduled = send_offset > 60;
  it.status = status;
  it.createdAt = kNow;
  it.subject = "Oggetto " + id;
  it.recipients = "Marco <marco@example.it>";
  it.mail = R"({"to":["marco@example.it"]})";
  it.composer = "{}";
  return it;
}

using test_support::TempDir;

}  // namespace

// The store shares the clock with the test, so each clock->set decides the stamps of the save
// after it. Tasks finished 13 and 15 days ago lie on either side of the window's limit.
TEST(StoreTasks, StampsAndTheRecentlyDoneWindow) {
  auto clock = std::make_shared<base::FixedClock>(kNow);
  MailStore s = memory_store(clock);
  TaskItem open = TaskItem::new_at("Aperto", "Tu", kNow);
  open.labels = {"Cliente", "urgente"};
  ASSERT_TRUE(s.save_task(open));
  auto labels = with_db(s, [](Connection& c) -> Result<std::string> {
    // Reads the raw column to see the stored form itself, a compact JSON array in the order given.
    auto st = c.prepare("SELECT labels FROM task");
    test_support::ok(st->step());
    return std::string(st->column_text(0));
  });
  EXPECT_EQ(*labels, R"(["Cliente","urgente"])");

  TaskItem recent = TaskItem::new_at("Fatto da poco", "Tu", kNow);
  recent.status = TaskStatus::done;
  clock->set(kNow.plus_seconds(-13 * 86400));
  ASSERT_TRUE(s.save_task(recent));
  TaskItem old = TaskItem::new_at("Fatto da tempo", "Tu", kNow);
  old.status = TaskStatus::done;
  clock->set(kNow.plus_seconds(-15 * 86400));
  ASSERT_TRUE(s.save_task(old));
  clock->set(kNow);
  TaskItem never = TaskItem::new_at("Fatto senza data", "Tu", kNow);
  never.status = TaskStatus::done;
  ASSERT_TRUE(s.save_task(never));
  // Saving a done task stamps completedAt, so the missing date has to be made by SQL.
  exec(s, "UPDATE task SET completedAt=NULL WHERE title='Fatto senza data'");

  // Collects titles into a set, since the order of the list is not what is tested here.
  auto titles = [&](bool include) {
    std::set<std::string> out;
    auto list = s.tasks(include);
    for (const auto& t : *list)
      out.insert(t.title);
    return out;
  };
  EXPECT_EQ(titles(false), (std::set<std::string>{"Aperto"}));
  // Asking for done tasks adds the one of 13 days ago, but neither the one of 15 days ago nor the
  // one without a date.
  EXPECT_EQ(titles(true), (std::set<std::string>{"Aperto", "Fatto da poco"}));

  // Done without completedAt: completedAt = updatedAt; saving it again keeps completedAt and moves updatedAt.
  auto stored = *s.tasks(true);
  TaskItem r =
      *std::find_if(stored.begin(), stored.end(), [](auto& t) { return t.title == "Fatto da poco"; });
  UtcInstant first = kNow.plus_seconds(-13 * 86400).truncated_to_millis();
  EXPECT_EQ(r.completedAt, first);
  EXPECT_EQ(r.updatedAt, first);
  // The clock stands at kNow again, so this save could move both stamps by 13 days; just updatedAt
  // may change.
  ASSERT_TRUE(s.save_task(r));
  auto again = *s.tasks(true);
  r = *std::find_if(again.begin(), again.end(), [](auto& t) { return t.title == "Fatto da poco"; });
  EXPECT_EQ(r.completedAt, first);
  EXPECT_EQ(r.updatedAt, kNow.truncated_to_millis());
  // Back to todo: completedAt is cleared; the caller's record is untouched.
  TaskItem reopened = r;
  reopened.status = TaskStatus::todo;
  ASSERT_TRUE(s.save_task(reopened));
  // The store cleared the date in what it saved, not in the record passed to it.
  EXPECT_TRUE(reopened.completedAt.has_value());
  auto after = *s.tasks(false);
  // The open task and the reopened one; the other two are still done and stay out of this list.
  EXPECT_EQ(after.size(), 2u);
  for (const auto& t : after)
    EXPECT_FALSE(t.completedAt.has_value());

  ASSERT_TRUE(s.delete_task(open.id));
  // Deleting an id that does not exist succeeds, so a repeated delete does no harm.
  ASSERT_TRUE(s.delete_task("missing"));
  EXPECT_EQ(s.tasks(false)->size(), 1u);
}

TEST(StoreTasks, MarkScannedReplaces) {
  auto clock = std::make_shared<base::FixedClock>(kNow);
  MailStore s = memory_store(clock);
  ASSERT_TRUE(s.mark_scanned("A|INBOX|1", 2));
  clock->set(kNow.plus_seconds(60));
  // The count is larger than SQLite's signed 64-bit integer can hold and is stored as the largest
  // one, 9223372036854775807, rather than wrapping to -1.
  ASSERT_TRUE(s.mark_scanned("A|INBOX|1", UINT64_MAX));
  auto row = with_db(s, [](Connection& c) -> Result<std::string> {
    // Joins time, count and number of rows into one text, so a single comparison also shows that
    // the second mark replaced the first.
    auto st =
        c.prepare("SELECT scannedAt||' '||taskCount||' '||(SELECT COUNT(*) FROM taskScan) FROM taskScan");
    test_support::ok(st->step());
    return std::string(st->column_text(0));
  });
  EXPECT_EQ(*row, "2024-06-01 12:01:00.250 9223372036854775807 1");
}

// A tool call's audit row is finished in the transaction of its marks: both land, or (the row missing, the
// finish failing) neither.
TEST(StoreTasks, MarksAndTheAuditRowLandTogether) {
  MailStore s = memory_store(std::make_shared<base::FixedClock>(kNow));
  models::AgentAuditEntry started{std::nullopt, "mark_triaged", "Claude: richiesta avviata", false, kNow};
  const int64_t row = test_support::ok(s.log_attempt(started));
  auto count = [&](const std::string& sql) {
    // -1 stands for a query without a value and cannot be mistaken for a real count.
    return test_support::ok(with_db(s, [&](Connection& c) { return c.query_int(sql); })).value_or(-1);
  };

  // The finish starts as a copy of the logged attempt and changes just its outcome and summary;
  // row says which audit row to complete.
  store::AuditFinish done{row, started, false};
  done.entry.allowed = true;
  done.entry.summary = "Claude: completato";
  ASSERT_TRUE(s.mark_scanned({"A|INBOX|1", "A|INBOX|2"}, 0, kNow, &done));
  EXPECT_TRUE(done.written);
  EXPECT_EQ(count("SELECT COUNT(*) FROM taskScan"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agentAudit WHERE summary='Claude: completato' AND allowed=1"), 1);

  // One attempt was logged, so row + 1 names no audit row and the finish has nothing to update.
  store::AuditFinish missing{row + 1, done.entry, false};
  auto refused = s.mark_scanned({"A|INBOX|3"}, 0, kNow, &missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Agent audit attempt missing");
  EXPECT_FALSE(missing.written);
  // Still 2: the mark for the third message was undone together with the failed finish.
  EXPECT_EQ(count("SELECT COUNT(*) FROM taskScan"), 2);
}

TEST(StoreTasks, UndecodableRowFailsTheList) {
  MailStore s = memory_store(std::make_shared<base::FixedClock>(kNow));
  ASSERT_TRUE(s.save_task(TaskItem::new_at("ok", "Tu", kNow)));
  ASSERT_TRUE(s.save_task(TaskItem::new_at("bad", "Tu", kNow)));
  // No task status has this text. SQL is needed because the enum offers no such value.
  exec(s, "UPDATE task SET status='later' WHERE title='bad'");
  auto r = s.tasks(false);
  // One unreadable row fails the whole list; the good task is not returned without a word about
  // the bad one.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Decode task record");
  // rfind with position 0 tests for a prefix, so whatever follows the named value in the message
  // is left open.
  EXPECT_EQ(r.error().root_cause().rfind("unknown variant `later`", 0), 0u);
  // Nothing else was touched: the good row is still there.
  exec(s, "UPDATE task SET status='todo' WHERE title='bad'");
  EXPECT_EQ(s.tasks(false)->size(), 2u);
}

TEST(StoreOutbox, RowOperations) {
  MailStore s = memory_store();
  ASSERT_TRUE(s.save_outbox(item("late", OutboxStatus::queued, 3600)));
  ASSERT_TRUE(s.save_outbox(item("soon", OutboxStatus::queued, 10)));
  ASSERT_TRUE(s.save_outbox(item("bad", OutboxStatus::failed, 20)));
  auto list = s.outbox();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // The list is ordered by send time, not by insertion: soon at +10 s, bad at +20 s, late at +3600
  // s.
  EXPECT_EQ((*list)[0].id, "soon");
  EXPECT_EQ((*list)[2].id, "late");
  // Compares all that equality covers with a freshly built item, which works because kNow has no
  // fraction below a millisecond.
  EXPECT_EQ((*list)[2], item("late", OutboxStatus::queued, 3600));
  EXPECT_TRUE((*list)[2].scheduled);

  EXPECT_TRUE(*s.claim_outbox("soon"));
  // A claim succeeds on a queued row alone. The second call finds the row sending, bad is failed
  // and the last id does not exist; these are answers of false, not errors.
  EXPECT_FALSE(*s.claim_outbox("soon"));
  EXPECT_FALSE(*s.claim_outbox("bad"));
  EXPECT_FALSE(*s.claim_outbox("missing"));
  EXPECT_EQ((*s.outbox_item("soon"))->status, OutboxStatus::sending);
  EXPECT_FALSE((*s.outbox_item("soon"))->error.has_value());

  // A row being sent cannot be withdrawn and stays in the table, whereas the failed one below can
  // be, once.
  EXPECT_FALSE(*s.withdraw_outbox("soon"));
  EXPECT_TRUE(s.outbox_item("soon")->has_value());
  EXPECT_TRUE(*s.withdraw_outbox("bad"));
  EXPECT_FALSE(*s.withdraw_outbox("bad"));
  EXPECT_FALSE(s.outbox_item("bad")->has_value());

  // Send time kept without one, replaced with one; no error clears it.
  ASSERT_TRUE(s.save_outbox(item("f", OutboxStatus::failed, 5)));
  // Gives the row an error, so that the requeue below has something to clear.
  exec(s, "UPDATE outbox SET error='x' WHERE id='f'");
  EXPECT_TRUE(*s.set_outbox_status("f", OutboxStatus::queued, std::nullopt, std::nullopt));
  auto f = **s.outbox_item("f");
  EXPECT_EQ(f.sendAt, kNow.plus_seconds(5).truncated_to_millis());
  EXPECT_FALSE(f.error.has_value());
  EXPECT_TRUE(*s.set_outbox_status("f", OutboxStatus::queued, std::nullopt, kNow.plus_seconds(99)));
  EXPECT_EQ((**s.outbox_item("f")).sendAt, kNow.plus_seconds(99).truncated_to_millis());
  ASSERT_TRUE(s.delete_outbox("f"));
  // The second delete finds no row and succeeds all the same.
  ASSERT_TRUE(s.delete_outbox("f"));

  // Status texts other than the two known ones read as failed; any non-zero scheduled is true.
  exec(s, "UPDATE outbox SET status='Failed', scheduled=2 WHERE id='late'");
  auto late = **s.outbox_item("late");
  EXPECT_EQ(late.status, OutboxStatus::failed);
  EXPECT_TRUE(late.scheduled);

  // The text is not a time, so both the list and the read of this single row fail.
  exec(s, "UPDATE outbox SET createdAt='ieri' WHERE id='late'");
  auto broken = s.outbox();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Conversion error from type Text at index: 6");
  EXPECT_FALSE(s.outbox_item("late"));
}

TEST(StoreOutbox, SendNowAfterClaimNeverRequeues) {
  MailStore s = memory_store();
  ASSERT_TRUE(s.save_outbox(item("m", OutboxStatus::queued)));
  ASSERT_TRUE(*s.claim_outbox("m"));
  // The user presses "send now" while the timer's sender holds the row.
  EXPECT_FALSE(*s.set_outbox_status("m", OutboxStatus::queued, std::nullopt, kNow));
  EXPECT_EQ((**s.outbox_item("m")).status, OutboxStatus::sending);
  // If the refused change had set the row back to queued, this claim would succeed and the message
  // would go out twice.
  EXPECT_FALSE(*s.claim_outbox("m"));
  // The sender's failure applies to its own attempt; a stale one on a requeued row does not.
  EXPECT_TRUE(*s.set_outbox_status("m", OutboxStatus::failed, std::string("SMTP 451"), std::nullopt));
  EXPECT_EQ((**s.outbox_item("m")).error, "SMTP 451");
  // Once the attempt has failed, the user may queue the row again.
  EXPECT_TRUE(*s.set_outbox_status("m", OutboxStatus::queued, std::nullopt, kNow));
  // The row is queued now, not sending, so a failure reported late has no attempt to apply to and
  // must not overwrite the new state.
  EXPECT_FALSE(*s.set_outbox_status("m", OutboxStatus::failed, std::string("stale"), std::nullopt));
  EXPECT_EQ((**s.outbox_item("m")).status, OutboxStatus::queued);
}

TEST(StoreOutbox, AnAcceptedRowIsNeverQueuedAgain) {
  MailStore s = memory_store();
  ASSERT_TRUE(s.save_outbox(item("m", OutboxStatus::queued)));
  // Only the attempt that holds the row records that the server accepted it.
  EXPECT_FALSE(*s.set_outbox_status("m", OutboxStatus::sent, std::nullopt, std::nullopt));
  ASSERT_TRUE(*s.claim_outbox("m"));
  EXPECT_TRUE(*s.set_outbox_status("m", OutboxStatus::sent, std::nullopt, std::nullopt));
  EXPECT_EQ((**s.outbox_item("m")).status, OutboxStatus::sent);

  EXPECT_FALSE(*s.claim_outbox("m"));
  // Recovery counts rows left in sending; a sent row is not one of them, so the result is 0.
  EXPECT_EQ(*s.recover_interrupted_outbox("interrotto"), 0);
  // Neither a resend nor a late failure moves a row out of sent, and the refused failure leaves no
  // error text behind.
  EXPECT_FALSE(*s.set_outbox_status("m", OutboxStatus::queued, std::nullopt, kNow));
  EXPECT_FALSE(*s.set_outbox_status("m", OutboxStatus::failed, std::string("late"), std::nullopt));
  auto kept = **s.outbox_item("m");
  EXPECT_EQ(kept.status, OutboxStatus::sent);
  EXPECT_FALSE(kept.error.has_value());
}

TEST(StoreOutbox, RecoveryMarksInterruptedRowsFailed) {
  MailStore s = memory_store();
  for (const char* id : {"a", "b", "c"})
    ASSERT_TRUE(s.save_outbox(item(id, OutboxStatus::queued)));
  // a and b are left in sending, as a process that stopped midway would leave them; c stays queued
  // and must not be touched.
  ASSERT_TRUE(*s.claim_outbox("a"));
  ASSERT_TRUE(*s.claim_outbox("b"));
  const std::string text =
      "Invio interrotto: controlla nella cartella Inviata se è partito prima di riprovare.";
  EXPECT_EQ(*s.recover_interrupted_outbox(text), 2);
  for (const char* id : {"a", "b"}) {
    auto it = **s.outbox_item(id);
    EXPECT_EQ(it.status, OutboxStatus::failed);
    EXPECT_EQ(it.error, text);
  }
  EXPECT_EQ((**s.outbox_item("c")).status, OutboxStatus::queued);
  EXPECT_FALSE(*s.claim_outbox("a"));  // a failed row is not sent again by itself
}

// Both threads walk the rows in the same order, so they keep meeting at the same ones. The store
// is shared, which tests the claim within one process.
TEST(StoreOutbox, ExactlyOneClaimantAcrossThreads) {
  MailStore s = memory_store();
  constexpr int kRows = 300;
  for (int i = 0; i < kRows; ++i)
    ASSERT_TRUE(s.save_outbox(item("r" + std::to_string(i), OutboxStatus::queued)));
  std::vector<std::atomic<int>> wins(kRows);
  auto claimer = [&] {
    for (int i = 0; i < kRows; ++i) {
      auto r = s.claim_outbox("r" + std::to_string(i));
      // A claim that fails with an error counts as no win, so a row that neither thread gets shows
      // as 0 below.
      if (r && *r) wins[i]++;
    }
  };
  std::thread t1(claimer), t2(claimer);
  t1.join();
  t2.join();
  for (int i = 0; i < kRows; ++i)
    EXPECT_EQ(wins[i].load(), 1) << i;
}

// The same race between two processes, each with its own store on one file, since an in-memory
// database could not be shared. The children report their wins through pipes, because memory
// changed after fork is not seen by the parent.
TEST(StoreOutbox, ExactlyOneClaimantAcrossProcesses) {
  TempDir dir;
  std::string path = dir.file("mail.sqlite");
  constexpr int kRows = 120;
  for (int round = 0; round < 3; ++round) {
    {
      // The block closes this store before the forks: an SQLite connection must not be carried
      // into a child process.
      auto s = MailStore::open(path);
      ASSERT_TRUE(s);
      exec(*s, "DELETE FROM outbox");
      for (int i = 0; i < kRows; ++i)
        ASSERT_TRUE(s->save_outbox(item("r" + std::to_string(i), OutboxStatus::queued)));
    }
    int pipes[2][2];
    pid_t kids[2];
    for (int p = 0; p < 2; ++p) {
      // The pipe must exist before the fork for both processes to hold its ends.
      ASSERT_EQ(pipe(pipes[p]), 0);
      kids[p] = fork();
      ASSERT_GE(kids[p], 0);
      if (kids[p] == 0) {
        close(pipes[p][0]);
        auto s = MailStore::open(path);
        // The exit codes 3, 4 and 5 tell a failed open, claim or write apart; the parent prints
        // the status.
        if (!s) _exit(3);
        // One character per row, '1' for a claim won, so row i is found at position i in both
        // reports.
        std::string won(kRows, '0');
        for (int i = 0; i < kRows; ++i) {
          auto r = s->claim_outbox("r" + std::to_string(i));
          if (!r) _exit(4);
          if (*r) won[i] = '1';
        }
        // 120 bytes fit into a pipe's buffer, so the child can finish even while the parent is
        // still reading the other pipe.
        if (write(pipes[p][1], won.data(), won.size()) != static_cast<ssize_t>(won.size())) _exit(5);
        // _exit ends the child here without running the exit handlers inherited from the test
        // program, and it never returns into the test loop.
        _exit(0);
      }
      // While the parent held this write end, its read would not see the end of the data if a
      // child died early. Closing it before the next fork also keeps it out of the second child.
      close(pipes[p][1]);
    }
    std::string results[2];
    for (int p = 0; p < 2; ++p) {
      char buf[kRows];
      size_t got = 0;
      while (got < sizeof buf) {
        // One read may bring just part of the data, so reading goes on until the buffer is full,
        // the pipe ends or an error occurs.
        ssize_t n = read(pipes[p][0], buf + got, sizeof buf - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      close(pipes[p][0]);
      results[p].assign(buf, got);
      int status = 0;
      // Collects the child's status after its pipe was read, so no finished process is left over
      // for the next round.
      waitpid(kids[p], &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << p << " status " << status;
    }
    // The lengths are checked first, because the loop below indexes both strings up to kRows.
    ASSERT_EQ(results[0].size(), static_cast<size_t>(kRows));
    ASSERT_EQ(results[1].size(), static_cast<size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
      // Each comparison adds 0 or 1: a sum of 0 means that nobody got the row, 2 that both would
      // send it.
      EXPECT_EQ((results[0][i] == '1') + (results[1][i] == '1'), 1) << "round " << round << " row " << i;
    }
  }
}

#include "mail_core/models/style.hpp"

namespace {
models::MailMessage sent_message(const std::string& account, int64_t uid, std::vector<std::string> to) {
  models::NewMessage n;
  n.accountId = account;
  n.folderId = account + "|Sent";
  n.folderRole = models::FolderRole::sent;
  n.uid = uid;
  n.subject = "s";
  n.from = models::MailAddress::create(std::nullopt, "me@example.it");
  for (auto& a : to)
    n.to.push_back(models::MailAddress{std::nullopt, a});
  // The uid also sets the date, so messages with different uids have different times: uid 3 is
  // three seconds before kNow.
  n.date = kNow.plus_seconds(-uid);
  return models::MailMessage::create(n);
}

void add_sent_folder(const MailStore& s, const std::string& account) {
  store_fixture::add_account(s, account, account + "@example.it", {{"Sent", models::FolderRole::sent}});
}
}  // namespace

TEST(StoreTasks, PriorityContextFromProfileOrSentMail) {
  MailStore s = memory_store(std::make_shared<base::FixedClock>(kNow));
  add_sent_folder(s, "A");
  add_sent_folder(s, "B");
  // The first message names one address twice in different case and the third names it again from
  // account B, which makes 3 in total and 2 for account A.
  ASSERT_TRUE(s.save_messages({sent_message("A", 1, {"Marco@Example.it", "marco@example.it"}),
                               sent_message("A", 2, {"anna@example.de"}),
                               sent_message("B", 3, {"marco@example.it"})}));
  // The argument separates two cases: nullopt means all accounts, while an empty set selects none
  // and so yields no counts.
  auto counts = [&](const std::optional<std::set<std::string>>& accounts) {
    auto ctx = s.priority_context(accounts);
    EXPECT_TRUE(ctx);
    EXPECT_EQ(ctx->now, kNow);
    return ctx->sent_counts;
  };
  using Counts = std::map<std::string, int64_t>;
  // No profile: the sent folders' recipients, a repeated address counted twice.
  EXPECT_EQ(counts(std::nullopt), (Counts{{"marco@example.it", 3}, {"anna@example.de", 1}}));
  EXPECT_EQ(counts(std::set<std::string>{"B"}), (Counts{{"marco@example.it", 1}}));
  EXPECT_EQ(counts(std::set<std::string>{}), Counts{});

  // An unreadable profile is ignored; a profile without contacts falls back too.
  ASSERT_TRUE(s.set_setting("style.profile", std::string("{not json")));
  // Two entries are the two addresses from the sent mail, so the broken setting neither fails the
  // call nor empties the counts.
  EXPECT_EQ(counts(std::nullopt).size(), 2u);
  style::WritingStyleProfile profile;
  ASSERT_TRUE(s.set_codable_setting("style.profile", profile));
  EXPECT_EQ(counts(std::nullopt).size(), 2u);

  // A profile with contacts is used alone, and only when no account set is given.
  style::ContactStyle c;
  c.address = "Giulia@Example.IT";
  c.messageCount = 12;
  profile.contacts = {c};
  ASSERT_TRUE(s.set_codable_setting("style.profile", profile));
  // The address is folded to lower case and its count is the profile's 12; the sent mail adds
  // nothing.
  EXPECT_EQ(counts(std::nullopt), (Counts{{"giulia@example.it", 12}}));
  // With an account set the profile is passed over, although it is still stored, and the sent mail
  // of A is counted.
  EXPECT_EQ(counts(std::set<std::string>{"A"}), (Counts{{"marco@example.it", 2}, {"anna@example.de", 1}}));
}
