// The synchronisation engine against a real Dovecot (directly, through the fault proxy) and a scripted
// server, with the archive read back after each pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_sync/engine.hpp"
#include "mail_sync/imap/mailbox.hpp"
#include "mail_sync/mime/mime.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/fake_imap.hpp"
#include "test_peers/fault_proxy.hpp"
#include "test_peers/maildir.hpp"
#include "test_peers/memory_credentials.hpp"
#include "test_peers/test_ca.hpp"
#include "test_support/result.hpp"

namespace {

using namespace std::chrono_literals;
using mail_core::SecretString;
using mail_core::models::Account;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mail_core::models::MailMessage;
using mail_core::store::MailStore;
using mail_sync::engine::MailSyncEngine;
using mail_sync::engine::SyncReport;
using test_peers::Dovecot;
using test_peers::FaultProxy;
using test_peers::MaildirWriter;
using test_support::ok;
using testing::HasSubstr;
using testing::StartsWith;

using test_peers::MemoryCredentials;

// Users u1 to u12. The tests take different users because the server and its mailboxes outlive a
// single test, so one test's mail would otherwise change another's UIDs and counts.
constexpr int kUsers = 12;

// One Dovecot serves the whole suite, while the archive, credential store, clock and engine are
// built anew for each test. A typical test stores an account, drops mail into the user's Maildir
// on disk, runs a pass over IMAP, then reads the archive to see what the pass left there.
class SyncEngine : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    Dovecot::Options o;
    // Whatever users the options start with are dropped, so the login list holds just the numbered
    // ones.
    o.users.clear();
    for (int i = 1; i <= kUsers; ++i)
      o.users.emplace_back("u" + std::to_string(i), "secret");
    // The suite owns the server through a plain static pointer from here until TearDownTestSuite
    // deletes it.
    server_ = Dovecot::start(o).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The fixed clock lets tests compare lastSyncAt with clock_.now() exactly. The 10-second socket
  // timeout bounds how long a silent connection can hold a pass.
  SyncEngine() : store_(ok(MailStore::open_in_memory())) {
    mail_sync::engine::EngineOptions options;
    options.connect.socket_timeout = 10s;
    options.clock = &clock_;
    engine_ = std::make_unique<MailSyncEngine>(credentials_, options);
  }

  // An account of user `user`, stored, its password known to the credential store.
  Account account(const std::string& user, int sort_order = 0, uint16_t port = 0) {
    Account a;
    a.id = "ACC-" + user;
    a.displayName = "Conto " + user;
    a.email = user + "@example.com";
    a.imapHost = "127.0.0.1";
    // Port 0 means straight to Dovecot. A test that wants to disturb the connection passes its
    // FaultProxy's port instead.
    a.imapPort = port != 0 ? port : server_->port();
    a.username = user;
    a.sortOrder = sort_order;
    ok(store_.save_account(a));
    // This is the password given to the server's users in SetUpTestSuite. A test that needs a bad
    // login overwrites it after calling this helper.
    credentials_->put(a.id, "secret");
    return a;
  }
  // An empty folder name stands for the inbox, so callers turn the path "INBOX" into "". Mail
  // written here reaches the archive at the next pass.
  MaildirWriter maildir(const std::string& user, const std::string& folder = "") {
    return MaildirWriter(server_->home(user) + "/Maildir", folder);
  }
  SyncReport sync_all() { return ok(engine_->synchronize_all(store_)); }
  // Returns a snapshot: lastUID and the counts do not follow later passes, so tests call it again
  // after syncing. A missing path throws, which fails the test instead of letting it go on with an
  // empty folder.
  Folder folder(const Account& a, const std::string& path) {
    for (const Folder& f : ok(store_.folders(a.id)))
      if (f.path == path) return f;
    throw std::runtime_error("no archived folder " + path);
  }
  std::vector<MailMessage> messages(const Folder& f) {
    mail_core::store::MessageQuery q;
    q.folder_id = f.id;
    // Far above what any test archives, so a size check sees the whole folder and not one page.
    q.limit = 1'000'000;
    return ok(store_.messages(q));
  }
  // Sorted by UID, so begin() is the lowest stored one. Two rows with the same UID would collapse
  // into one entry here, so tests looking for doubled mail use messages() instead.
  std::map<int64_t, MailMessage> by_uid(const Folder& f) {
    std::map<int64_t, MailMessage> out;
    for (auto& m : messages(f))
      out[m.uid] = m;
    return out;
  }
  void doveadm(const std::vector<std::string>& args) { server_->doveadm(args); }
  // Rows whose text the search's bitmaps of common words have not taken in yet.
  int64_t rows_waiting_for_search() {
    // Looks into the store's own table. No value becomes -1, which cannot be mistaken for the 0
    // the tests expect.
    return ok(mail_core::store::with_db(store_,
                                        [](mail_core::sqlite::Connection& c) {
                                          return c.query_int("SELECT count(*) FROM wordBitmapChanged");
                                        }))
        .value_or(-1);
  }

  static Dovecot* server_;
  // The engine is given this clock's address. Members are destroyed in reverse order, so the clock
  // must stay declared before engine_ to outlive it.
  base::FixedClock clock_{base::UtcInstant::from_unix(1'800'000'000)};
  std::shared_ptr<MemoryCredentials> credentials_ = std::make_shared<MemoryCredentials>();
  MailStore store_;
  std::unique_ptr<MailSyncEngine> engine_;
};
Dovecot* SyncEngine::server_ = nullptr;

// One mailbox is followed through a first pass, arrivals, flag changes, deletions and emptying.
// The steps build on each other: the expected UIDs and totals depend on all that came before.
TEST_F(SyncEngine, InboxPassesFollowTheServer) {
  Account a = account("u1");
  MaildirWriter inbox = maildir("u1");
  inbox.write(0, 1000);  // message n has UID n + 1

  // First pass: the newest 300, reported as nothing new.
  SyncReport first = sync_all();
  EXPECT_THAT(first.errors, testing::IsEmpty());
  EXPECT_EQ(first.new_count, 0u);
  Folder f = folder(a, "INBOX");
  EXPECT_EQ(f.role, FolderRole::inbox);
  // lastUID follows the server's newest message, while totalCount counts archived rows: 1000
  // messages on the server, 300 here.
  EXPECT_EQ(f.lastUID, 1000);
  EXPECT_EQ(f.totalCount, 300);
  EXPECT_EQ(f.unreadCount, 100);  // n = 702, 705, ..., 999
  auto stored = by_uid(f);
  ASSERT_EQ(stored.size(), 300u);
  // The newest 300 of UIDs 1 to 1000 start at 1000 - 300 + 1 = 701.
  EXPECT_EQ(stored.begin()->first, 701);
  EXPECT_EQ(stored.at(1000).subject, "Messaggio 999 in INBOX");
  EXPECT_EQ(stored.at(1000).messageId, "<" + inbox.message_id(999) + ">");
  // Messages whose n divides by 3 are written unread. UID 1000 is n = 999, unread; UID 999 is n =
  // 998, read.
  EXPECT_FALSE(stored.at(1000).isSeen);
  EXPECT_TRUE(stored.at(999).isSeen);
  Account stamped = *ok(store_.account(a.id));
  EXPECT_EQ(stamped.lastSyncAt, clock_.now());
  EXPECT_EQ(stamped.lastError, std::nullopt);
  EXPECT_EQ(rows_waiting_for_search(), 0) << "the pass leaves the search's bitmaps up to date";

  // Five more arrive.
  inbox.write(1000, 5);
  EXPECT_EQ(sync_all().new_count, 5u);
  EXPECT_EQ(folder(a, "INBOX").lastUID, 1005);
  // 300 + 5: new mail is added to the archive, which is not trimmed back to 300.
  EXPECT_EQ(messages(folder(a, "INBOX")).size(), 305u);
  EXPECT_EQ(sync_all().new_count, 0u) << "a pass with nothing new";

  // Flags changed on the server are read back.
  doveadm({"flags", "add", "-u", "u1", "\\Flagged", "mailbox", "INBOX", "uid", "1005"});
  // UID 1004 is n = 1003, written as read, and UID 1003 is n = 1002, written as unread, so both
  // commands on \Seen change something the next pass has to pick up.
  doveadm({"flags", "remove", "-u", "u1", "\\Seen", "mailbox", "INBOX", "uid", "1004"});
  doveadm({"flags", "add", "-u", "u1", "\\Seen \\Answered", "mailbox", "INBOX", "uid", "1003"});
  // A deletion inside the flag window goes; one older than the window (the 305 stored, 300 re-read) stays.
  doveadm({"expunge", "-u", "u1", "mailbox", "INBOX", "uid", "1002"});
  // The archive holds UIDs 701 to 1005, and its newest 300 begin at 706. UID 702 lies below that,
  // so its deletion goes unnoticed.
  doveadm({"expunge", "-u", "u1", "mailbox", "INBOX", "uid", "702"});
  EXPECT_EQ(sync_all().new_count, 0u);
  stored = by_uid(folder(a, "INBOX"));
  EXPECT_TRUE(stored.at(1005).isFlagged);
  EXPECT_FALSE(stored.at(1004).isSeen);
  EXPECT_TRUE(stored.at(1003).isSeen);
  EXPECT_TRUE(stored.at(1003).isAnswered);
  EXPECT_EQ(stored.count(1002), 0u);
  EXPECT_EQ(stored.count(702), 1u);
  // 305 less UID 1002. UID 702 is still counted although the server no longer has it.
  EXPECT_EQ(stored.size(), 304u);
  EXPECT_EQ(folder(a, "INBOX").totalCount, 304);
  EXPECT_EQ(rows_waiting_for_search(), 0) << "deletions are taken in too";

  // The mailbox emptied on the server empties the folder.
  doveadm({"expunge", "-u", "u1", "mailbox", "INBOX", "all"});
  // An empty mailbox is not limited to the flag window: UID 702, kept by the previous pass, goes
  // too, and lastUID returns to 0.
  EXPECT_EQ(sync_all().new_count, 0u);
  f = folder(a, "INBOX");
  EXPECT_TRUE(messages(f).empty());
  EXPECT_EQ(f.lastUID, 0);
  EXPECT_EQ(f.totalCount, 0);
  EXPECT_EQ(f.unreadCount, 0);
}

// UIDs mean something only together with the folder's UIDVALIDITY. When that changes, the archived
// rows can no longer be matched to the server's and have to be replaced.
TEST_F(SyncEngine, ChangedUidValidityStartsTheFolderAgain) {
  Account a = account("u2");
  MaildirWriter archive = maildir("u2", "Archive");
  archive.write(0, 10);
  sync_all();
  Folder before = folder(a, "Archive");
  ASSERT_EQ(before.role, FolderRole::archive);
  ASSERT_EQ(messages(before).size(), 10u);

  // Deleting and recreating the mailbox gives it a new UIDVALIDITY and starts its UIDs at 1 again.
  doveadm({"mailbox", "delete", "-u", "u2", "Archive"});
  doveadm({"mailbox", "create", "-u", "u2", "Archive"});
  MaildirWriter again = maildir("u2", "Archive");
  // The new mail gets UIDs 1 to 3, below the archived lastUID of 10, so a pass that went by
  // lastUID alone would find nothing. Numbers 100 to 102 give subjects that none of the old
  // messages, 0 to 9, can match.
  again.write(100, 3);
  SyncReport report = sync_all();
  EXPECT_THAT(report.errors, testing::IsEmpty());
  EXPECT_EQ(report.new_count, 0u) << "a reset folder reports nothing new";
  Folder after = folder(a, "Archive");
  EXPECT_NE(after.uidValidity, before.uidValidity);
  auto stored = messages(after);
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& m : stored)
    EXPECT_THAT(m.subject, HasSubstr("Messaggio 10"));
  // lastUID goes down, from 10 to 3, which happens here because the folder was reset.
  EXPECT_EQ(after.lastUID, 3);
}

TEST_F(SyncEngine, FolderOfRoleOtherOnlyOnRequest) {
  Account a = account("u3");
  maildir("u3", "Progetti").write(0, 4);
  EXPECT_EQ(sync_all().new_count, 0u);
  // The pass still archives the folder's record; what it skips is the folder's mail.
  Folder f = folder(a, "Progetti");
  ASSERT_EQ(f.role, FolderRole::other);
  EXPECT_TRUE(messages(f).empty()) << "synchronize_all skips role other";

  // The folder's first filling counts as nothing new, as in a full pass, though four messages are
  // stored.
  EXPECT_EQ(ok(engine_->synchronize_folder(store_, f)), 0u);
  EXPECT_EQ(messages(f).size(), 4u);
  maildir("u3", "Progetti").write(4, 1);
  // Its path is left empty, so the engine has to find the real folder in the archive by id.
  Folder caller_copy;  // only its id and account id count
  caller_copy.id = f.id;
  caller_copy.accountId = f.accountId;
  EXPECT_EQ(ok(engine_->synchronize_folder(store_, caller_copy)), 1u);
  EXPECT_EQ(messages(f).size(), 5u);
  EXPECT_EQ(ok(store_.account(a.id))->lastSyncAt, clock_.now()) << "from the first pass only";

  Folder unknown = f;
  // The path still names a folder that exists, so the failure shows that the lookup goes by id.
  unknown.id = a.id + "|Nessuna";
  auto missing = engine_->synchronize_folder(store_, unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), mail_sync::engine::kFolderNotFound);
  // Kinds are compared by address, not by text.
  EXPECT_EQ(missing.error().kind(), &mail_sync::kFolderFailure);
}

TEST_F(SyncEngine, AFailedLoginIsOneLineAndTheNextAccountSyncs) {
  Account first = account("u4", 0);
  Account second = account("u5", 1);
  // Replaces the good password that account() stored. With sort order 0 the failing account comes
  // before the good one.
  credentials_->put(first.id, "wrong");
  maildir("u5").write(0, 1);
  // Gets u5 past its first pass, which reports nothing new, so that the three messages written
  // next are counted.
  sync_all();
  maildir("u5").write(1, 3);
  SyncReport report = sync_all();
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_THAT(report.errors[0], StartsWith("Conto u4: Accesso IMAP fallito"));
  EXPECT_EQ(report.new_count, 3u);
  Account a1 = *ok(store_.account(first.id)), a2 = *ok(store_.account(second.id));
  // A failed login stamps lastSyncAt too: u4 has not had a successful pass.
  EXPECT_EQ(a1.lastSyncAt, clock_.now());
  EXPECT_EQ(a2.lastSyncAt, clock_.now());
  ASSERT_TRUE(a1.lastError);
  // lastError holds the bare text; the report puts the account's display name in front.
  EXPECT_EQ("Conto u4: " + *a1.lastError, report.errors[0]);
  EXPECT_EQ(a2.lastError, std::nullopt);

  // No password at all.
  ok(credentials_->delete_password(first.id));
  report = sync_all();
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], "Conto u4: " + std::string(mail_sync::engine::kNoPassword));
}

TEST_F(SyncEngine, AFailingFolderEndsThePassButKeepsWhatWasSaved) {
  Account a = account("u6");
  // With the mailboxes still empty, this pass serves to bring the folder records into the archive.
  sync_all();
  // The first two folders the pass visits, in archive order.
  std::vector<Folder> visited;
  // synchronize_all skips role other, so those folders are left out to find the two it really
  // visits first.
  for (const Folder& f : ok(store_.folders(a.id)))
    if (f.role != FolderRole::other) visited.push_back(f);
  ASSERT_GE(visited.size(), 2u);
  const Folder& first = visited[0];
  MaildirWriter writer = maildir("u6", first.path == "INBOX" ? "" : first.path);
  writer.write(0, 3);
  sync_all();
  // The second, not empty on the server, gets a lastUID no IMAP UID can be.
  maildir("u6", visited[1].path == "INBOX" ? "" : visited[1].path).write(0, 1);
  Folder second = visited[1];
  // 2^32, one more than the largest 32-bit UID, 4'294'967'295.
  second.lastUID = 4'294'967'296;
  ok(store_.save_folder(second));

  writer.write(3, 2);
  SyncReport report = sync_all();
  ASSERT_EQ(report.errors.size(), 1u);
  // The failing folder is named, in the line and in lastError.
  const std::string named = "Cartella " + second.path + ": " + std::string(mail_sync::engine::kBadLocalUid);
  EXPECT_EQ(report.errors[0], "Conto u6: " + named);
  // The two messages from the first folder were saved before the second failed, yet they are
  // missing from the count: the archive and new_count differ on purpose after a failure.
  EXPECT_EQ(report.new_count, 0u) << "a failed account adds nothing";
  EXPECT_EQ(messages(folder(a, first.path)).size(), 5u) << "the two new ones stay saved";
  EXPECT_EQ(folder(a, first.path).lastUID, 5);
  EXPECT_EQ(ok(store_.account(a.id))->lastError, named);

  // An archived message inside the flag window with UID 0.
  Folder f = folder(a, first.path);
  // The folder now holds six messages, fewer than the 300 re-read for flags, so the one with UID 0
  // is bound to be among them.
  MailMessage zero = mail_sync::mime::parse_header(
      "Subject: zero\r\nDate: Mon, 1 Jan 2035 00:00:00 +0000\r\nMessage-ID: <zero@x>\r\n\r\n", f, 0,
      base::UtcInstant::from_unix(2'000'000'000), true, false, false);
  ok(store_.save_messages({zero}));
  auto failed = engine_->synchronize_folder(store_, f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), mail_sync::imap::kBadUid);
}

TEST_F(SyncEngine, AFolderGoneFromTheServerIsLeftAlone) {
  Account a = account("u7");
  // Archived before every folder the server lists, as if it had been deleted on the server since.
  Folder gone;
  gone.id = a.id + "|Vecchia";
  gone.accountId = a.id;
  gone.path = "Vecchia";
  gone.name = "Vecchia";
  // Role other would be skipped by synchronize_all anyway, so the folder has a role that the pass
  // does visit.
  gone.role = FolderRole::archive;
  gone.uidValidity = 5;
  gone.lastUID = 1;
  ok(store_.save_folder(gone));
  ok(store_.save_messages({mail_sync::mime::parse_header(
      "Subject: vecchio\r\n\r\n", gone, 1, base::UtcInstant::from_unix(1'700'000'000), true, false, false)}));
  maildir("u7").write(0, 2);
  SyncReport report = sync_all();
  EXPECT_THAT(report.errors, testing::IsEmpty());
  EXPECT_EQ(messages(folder(a, "INBOX")).size(), 2u) << "the folders after it still sync";
  EXPECT_EQ(messages(folder(a, "Vecchia")).size(), 1u) << "its archived mail stays";
  EXPECT_EQ(ok(store_.account(a.id))->lastError, std::nullopt);
  // Asked for by itself, it fails at its SELECT.
  EXPECT_FALSE(engine_->synchronize_folder(store_, gone));
}

TEST_F(SyncEngine, ACutInsideAHeaderBatchLosesNothingAndDoublesNothing) {
  FaultProxy proxy("127.0.0.1", server_->port());
  Account a = account("u8", 0, proxy.port());
  MaildirWriter inbox = maildir("u8");
  inbox.write(0, 10);
  sync_all();
  // What a pass with nothing new receives; the inbox is visited last, so 60 new headers (some 27 KB) come
  // after that much, before the inbox's flags. The cut falls inside them.
  const uint64_t before = proxy.forwarded(FaultProxy::to_client);
  sync_all();
  // The proxy's counter is a running total, so the size of one pass is the difference between two
  // readings.
  const uint64_t plain_pass = proxy.forwarded(FaultProxy::to_client) - before;
  // The measured size is a good guess of what precedes the new headers only if the inbox comes
  // last.
  ASSERT_EQ(ok(store_.folders(a.id)).back().path, "INBOX");
  inbox.write(10, 60);
  // The limit is an absolute total too. The idle pass also included the inbox's flags, which now
  // come after the headers, so the cut falls somewhat more than 5'000 bytes into the roughly
  // 27'000 of headers.
  proxy.cut_after(FaultProxy::to_client, proxy.forwarded(FaultProxy::to_client) + plain_pass + 5'000);
  SyncReport cut = sync_all();
  ASSERT_EQ(cut.errors.size(), 1u);
  EXPECT_EQ(cut.new_count, 0u);
  Folder f = folder(a, "INBOX");
  // lastUID did not move past the interrupted batch, so the next pass asks again from UID 11 and
  // gets all 60.
  EXPECT_EQ(f.lastUID, 10);
  EXPECT_EQ(messages(f).size(), 10u) << "what was saved stays";

  proxy.cut_after(FaultProxy::to_client, FaultProxy::kNever);
  SyncReport next = sync_all();
  EXPECT_THAT(next.errors, testing::IsEmpty());
  EXPECT_EQ(next.new_count, 60u);
  auto stored = messages(folder(a, "INBOX"));
  // Message-IDs show doubled mail even if the copies had different UIDs: 70 rows with 70 different
  // ids means none was stored twice.
  std::set<std::string> ids;
  for (const auto& m : stored)
    ids.insert(*m.messageId);
  EXPECT_EQ(stored.size(), 70u);
  EXPECT_EQ(ids.size(), 70u);
  EXPECT_EQ(ok(store_.account(a.id))->lastError, std::nullopt);
}

// Unlike a cut in the proxy, here the server itself goes away and comes back while a pass is under
// way.
TEST_F(SyncEngine, DovecotRestartedMidPass) {
  FaultProxy proxy("127.0.0.1", server_->port());
  Account a = account("u11", 0, proxy.port());
  MaildirWriter inbox = maildir("u11");
  inbox.write(0, 5);
  sync_all();
  inbox.write(5, 300);
  // The pass is held inside its header batches (the server's answers stop reaching it) while the server goes
  // down under it; then what the server had sent before it went arrives, and the connection ends.
  const uint64_t mark = proxy.forwarded(FaultProxy::to_client) + 20'000;
  proxy.stall_after(FaultProxy::to_client, mark);
  SyncReport interrupted;
  // The pass blocks once the proxy stalls, so it needs its own thread. Its report may be read only
  // after the join.
  std::thread pass([&] { interrupted = sync_all(); });
  // Waits until the pass is known to be among the headers; restarting earlier could hit the login
  // or an older folder.
  while (proxy.forwarded(FaultProxy::to_client) < mark)
    std::this_thread::sleep_for(1ms);
  // The master's stop leaves running sessions to end by themselves: they are ended first.
  doveadm({"kick", "u11"});
  server_->restart();
  // Released after the restart and before the join: sooner, the pass might finish normally; later,
  // the join would wait on a stalled connection.
  proxy.stall_after(FaultProxy::to_client, FaultProxy::kNever);
  pass.join();
  EXPECT_EQ(interrupted.errors.size(), 1u);
  Folder f = folder(a, "INBOX");
  // How many were saved depends on the batches completed before the break, so the number is not
  // fixed. UIDs run from 1 without gaps, so the row count must equal lastUID.
  const size_t kept = messages(f).size();
  EXPECT_EQ(static_cast<int64_t>(kept), f.lastUID) << "what was saved stays, and matches lastUID";

  SyncReport next = sync_all();
  EXPECT_THAT(next.errors, testing::IsEmpty());
  // Whatever the first attempt kept, the second must bring exactly the rest of the 305.
  EXPECT_EQ(next.new_count + kept, 305u);
  auto stored = messages(folder(a, "INBOX"));
  std::set<std::string> ids;
  for (const auto& m : stored)
    ids.insert(*m.messageId);
  EXPECT_EQ(stored.size(), 305u);
  EXPECT_EQ(ids.size(), 305u) << "nothing doubled";
}

TEST_F(SyncEngine, AThrowingCredentialStoreBreaksThatLaneOnly) {
  Account broken = account("u9", 0);
  Account fine = account("u10", 1);
  maildir("u10").write(0, 2);
  credentials_->throw_for(broken.id);
  // An exception from the credential store is not turned into a report line: it leaves
  // synchronize_all as it is.
  EXPECT_THROW(engine_->synchronize_all(store_), std::runtime_error);
  // No account has an empty id, so the store stops throwing. The errors below therefore come from
  // the lane, which stays broken in this engine.
  credentials_->throw_for("");

  maildir("u10").write(2, 1);
  SyncReport report = sync_all();
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], "Conto u9: " + std::string(mail_sync::engine::kLaneBroken));
  // Differs from a failed login, which does stamp the account.
  EXPECT_EQ(ok(store_.account(broken.id))->lastSyncAt, std::nullopt) << "the record stays untouched";
  // The total is checked, not new_count, which would depend on how far u10 got during the pass
  // that threw.
  EXPECT_EQ(messages(folder(fine, "INBOX")).size(), 3u);
  auto lane = engine_->lock_lane(broken.id);
  ASSERT_FALSE(lane);
  EXPECT_EQ(lane.error().message(), mail_sync::engine::kLaneBroken);
  EXPECT_TRUE(engine_->lock_lane(fine.id));
}

// An archive account "ACC" on a fake server at 127.0.0.1 and that port, and its password.
std::shared_ptr<MemoryCredentials> fake_server_account(const MailStore& store, const std::string& name,
                                                       uint16_t port) {
  Account a;
  a.id = "ACC";
  a.displayName = name;
  a.imapHost = "127.0.0.1";
  a.imapPort = port;
  // The scripts answer OK to whatever login line they read, so the name and password need not
  // match anything.
  a.username = "x";
  ok(store.save_account(a));
  auto credentials = std::make_shared<MemoryCredentials>();
  credentials->put("ACC", "pw");
  return credentials;
}

// A folder name that is not UTF-8 in the LIST answer neither crashes nor stalls the pass.
TEST(SyncEngineFakeServer, ANameThatIsNotUtf8) {
  test_peers::TestCa::shared();
  // The script must match the client's order of commands: a read_line takes one command, and {tag}
  // in the answer stands for that command's tag. Here they are login, LIST and one SELECT. Bytes
  // ff and fe never occur in UTF-8, and c3 starts a sequence that the closing quote breaks off.
  test_peers::FakeImapServer server({
      test_peers::send("* OK fake IMAP ready\r\n"),
      test_peers::read_line(),
      test_peers::send("{tag} OK logged in\r\n"),
      test_peers::read_line(),
      test_peers::send("* LIST (\\HasNoChildren) \"/\" \"Cartella \xff\xfe\xc3\"\r\n"),
      test_peers::send("* LIST (\\HasNoChildren) \"/\" INBOX\r\n"),
      test_peers::send("{tag} OK done\r\n"),
      test_peers::read_line(),
      test_peers::send("* 0 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n{tag} OK [READ-WRITE] selected\r\n"),
      test_peers::read_until_closed(),
  });
  MailStore store = ok(MailStore::open_in_memory());
  auto credentials = fake_server_account(store, "Finto", server.port());
  mail_sync::engine::EngineOptions options;
  options.connect.socket_timeout = 3s;
  MailSyncEngine engine(credentials, options);
  SyncReport report = ok(engine.synchronize_all(store));
  EXPECT_THAT(report.errors, testing::IsEmpty());
  auto stamped = *ok(store.account("ACC"));
  EXPECT_TRUE(stamped.lastSyncAt);
}

// A server that keeps LIST alive with "* OK" lines for ever: the deadline (on a virtual clock, half a second
// a look) ends the pass, the account records the error, and the next pass, answered at once, works.
TEST(SyncEngineFakeServer, AListKeptAliveForEverMeetsTheDeadline) {
  test_peers::TestCa::shared();
  const std::vector<test_peers::ScriptStep> greet{
      test_peers::send("* OK fake IMAP ready\r\n"), test_peers::read_line(),
      test_peers::send("{tag} OK logged in\r\n"), test_peers::read_line()};
  // Both connections share the greeting, the login and the reading of LIST; they part at the
  // answer to it.
  std::vector<test_peers::ScriptStep> stalling = greet, answering = greet;
  stalling.push_back(test_peers::send_until_closed("* OK still listing\r\n"));
  for (auto step :
       {test_peers::send("* LIST (\\HasNoChildren) \"/\" INBOX\r\n"), test_peers::send("{tag} OK done\r\n"),
        test_peers::read_line(),
        test_peers::send("* 0 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n{tag} OK [READ-WRITE] selected\r\n"),
        test_peers::read_until_closed()})
    answering.push_back(step);
  // One script per connection: the first pass meets the stalling one, the second pass the
  // answering one.
  test_peers::FakeImapServer server(std::vector<std::vector<test_peers::ScriptStep>>{stalling, answering});
  MailStore store = ok(MailStore::open_in_memory());
  auto credentials = fake_server_account(store, "Lento", server.port());
  mail_sync::engine::EngineOptions options;
  // This timeout alone would not end the pass, since lines keep arriving and the socket is never
  // silent for long.
  options.connect.socket_timeout = 5s;
  // The clock moves when it is read: 0, 0.5 s, 1 s and so on, so the deadline comes after a number
  // of looks and not after real waiting. The counter is shared with the lambda, which lives on
  // inside the engine's options.
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  options.session.deadline_clock = [ticks] {
    return std::chrono::steady_clock::time_point(500ms * ticks->fetch_add(1));
  };
  MailSyncEngine engine(credentials, options);

  SyncReport stalled = ok(engine.synchronize_all(store));
  ASSERT_EQ(stalled.errors.size(), 1u);
  EXPECT_THAT(stalled.errors[0], StartsWith("Lento: "));
  EXPECT_THAT(stalled.errors[0], HasSubstr(mail_sync::imap::kDeadlineExceeded));
  const Account failed = *ok(store.account("ACC"));
  ASSERT_TRUE(failed.lastError);
  EXPECT_EQ("Lento: " + *failed.lastError, stalled.errors[0]);

  SyncReport next = ok(engine.synchronize_all(store));
  EXPECT_THAT(next.errors, testing::IsEmpty());
  const Account fine = *ok(store.account("ACC"));
  // A successful pass clears the error left by the one before.
  EXPECT_FALSE(fine.lastError);
  EXPECT_TRUE(fine.lastSyncAt);
  EXPECT_GE(server.connections(), 2);
}

// The caller's copy against the archive: flags may differ, nothing that names the message on the server.
TEST(ValidateCachedMessage, ComparesTheIdentityFieldsOnly) {
  MailStore store = ok(MailStore::open_in_memory());
  Account a;
  a.id = "ACC";
  ok(store.save_account(a));
  Folder f;
  f.id = "ACC|INBOX";
  f.accountId = "ACC";
  f.path = "INBOX";
  f.role = FolderRole::inbox;
  ok(store.save_folder(f));
  MailMessage stored = mail_sync::mime::parse_header(
      "From: Ada <ada@example.com>\r\nSubject: Ciao\r\nMessage-ID: <m@x>\r\n\r\n", f, 7,
      base::UtcInstant::from_unix(1'700'000'000, 250'000'000), false, false, false);
  // 250.4 ms into the second. Adding 0.5 ms gives 250.9, the same millisecond, which is accepted;
  // adding 1 ms gives 251.4, which is not.
  stored.date = base::UtcInstant::from_unix(1'700'000'000, 250'400'000);
  ok(store.save_messages({stored}));
  // Read back so that the cases start from the archive's own form of the message.
  stored = *ok(store.message(stored.id));

  const std::string changed(mail_sync::engine::kMessageChanged);
  struct Case {
    const char* name;
    void (*edit)(MailMessage&);
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"same", [](MailMessage&) {}, ""},
      {"flags and body",
       [](MailMessage& m) {
         m.isSeen = !m.isSeen;
         m.isFlagged = true;
         m.textBody = "x";
       },
       ""},
      {"date within the same millisecond", [](MailMessage& m) { m.date.nanos += 500'000; }, ""},
      {"date a millisecond later", [](MailMessage& m) { m.date.nanos += 1'000'000; }, changed},
      {"account", [](MailMessage& m) { m.accountId = "OTHER"; }, changed},
      {"folder", [](MailMessage& m) { m.folderId = "ACC|Archive"; }, changed},
      {"uid", [](MailMessage& m) { m.uid = 8; }, changed},
      {"message id", [](MailMessage& m) { m.messageId = "<n@x>"; }, changed},
      {"message id absent", [](MailMessage& m) { m.messageId.reset(); }, changed},
      {"subject", [](MailMessage& m) { m.subject = "Ciao!"; }, changed},
      {"from address", [](MailMessage& m) { m.fromAddress = "eve@example.com"; }, changed},
      {"from name", [](MailMessage& m) { m.fromName = "Eve"; }, changed},
      {"from name absent", [](MailMessage& m) { m.fromName.reset(); }, changed},
      {"not archived", [](MailMessage& m) { m.id = "NONE"; }, std::string(mail_sync::engine::kMessageGone)},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so one edit cannot carry over into the next.
    MailMessage copy = stored;
    c.edit(copy);
    auto r = mail_sync::engine::validate_cached_message(store, copy);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else {
      // Stops the test here, because the next lines need an error to look at.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      EXPECT_EQ(r.error().kind(), &mail_sync::kMessageFailure) << c.name;
    }
  }

  // Works on the archive alone: there is no server or engine in this test.
  ok(mail_sync::engine::remove_local(store, f, {&stored}));
  EXPECT_FALSE(ok(store.message(stored.id)).has_value());
  EXPECT_EQ(ok(store.folders("ACC"))[0].totalCount, 0);
}

}  // namespace
