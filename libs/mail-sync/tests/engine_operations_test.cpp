// The engine's message operations and the inbox watch against a real Dovecot, in each capability variant,
// with the server and the archive read back after each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail_core/store/store.hpp"
#include "mail_sync/engine.hpp"
#include "test_peers/dovecot.hpp"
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
using test_peers::Dovecot;
using test_support::ok;
using testing::HasSubstr;
using Caps = Dovecot::Capabilities;

using test_peers::MemoryCredentials;

// A function-local static, built on first use. The map owns its raw pointers, and
// TearDownTestSuite deletes them.
std::map<Caps, Dovecot*>& servers() {
  static std::map<Caps, Dovecot*> map;
  return map;
}

// Runs each test once per capability variant. The archive, the credentials and the engine are new
// for each test, but the servers are shared, so mail left by a test stays on the server and the
// users keep the tests apart.
class EngineOperations : public testing::TestWithParam<Caps> {
 protected:
  static void SetUpTestSuite() { test_peers::TestCa::shared(); }
  static void TearDownTestSuite() {
    for (auto& [caps, server] : servers())
      delete server;
    // Without clearing, a repeated run of the suite in the same process would find the deleted
    // servers in the map and use them.
    servers().clear();
  }

  EngineOperations() : store_(ok(MailStore::open_in_memory())) {
    server_ = server_for(GetParam());
    mail_sync::engine::EngineOptions options;
    options.connect.socket_timeout = 10s;
    // Short rounds and poll steps keep the tests quick; WatchInbox copies these options and sets
    // its own round length.
    options.watch_round = 3s;
    options.session.poll_step = 100ms;
    engine_ = std::make_unique<MailSyncEngine>(credentials_, options);
  }

  // One server per capability variant for the whole suite, so a fresh user per test (u*) and per watch
  // case (w*).
  static Dovecot* server_for(Caps caps) {
    // A reference to the map's slot: a variant asked for the first time gets a null entry, and the
    // server started below is stored through it. A variant no test asks for is never started.
    Dovecot*& server = servers()[caps];
    if (server == nullptr) {
      Dovecot::Options o;
      o.capabilities = caps;
      // Removes whatever users the options start with, leaving the u and w users added below.
      o.users.clear();
      // Gives u1 to u8 and w1 to w8. WatchInbox takes one w user per case, so its table can hold
      // eight cases before this bound must grow.
      for (int i = 1; i <= 8; ++i) {
        o.users.emplace_back("u" + std::to_string(i), "secret");
        o.users.emplace_back("w" + std::to_string(i), "secret");
      }
      server = Dovecot::start(o).release();
    }
    return server;
  }
  // A fresh user per test: the servers live for the whole suite.
  Account account(const std::string& user) {
    Account a;
    a.id = "ACC-" + user;
    a.displayName = "Conto " + user;
    a.email = user + "@example.com";
    a.imapHost = "127.0.0.1";
    a.imapPort = server_->port();
    a.username = user;
    // The archive and the credentials are filled under the same id, since the engine looks up the
    // password by account id.
    ok(store_.save_account(a));
    ok(credentials_->set_password(a.id, SecretString(std::string_view("secret"))));
    return a;
  }
  Folder folder(const Account& a, const std::string& path) {
    // Reads the folder afresh from the archive at each call, so a test sees the state after the
    // last engine step.
    for (const Folder& f : ok(store_.folders(a.id)))
      if (f.path == path) return f;
    // An absent folder throws, so the test stops here instead of going on with a blank one.
    throw std::runtime_error("no archived folder " + path);
  }
  std::vector<MailMessage> messages(const Folder& f) {
    mail_core::store::MessageQuery q;
    q.folder_id = f.id;
    q.limit = 1000;
    auto list = ok(store_.messages(q));
    // Sorted by UID so that the tests can name messages by index: inbox[0] is the lowest UID,
    // whatever order the archive returns.
    std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.uid < y.uid; });
    return list;
  }
  size_t on_server(const std::string& user, const std::string& mailbox) {
    // doveadm prints one line per matching message and nothing for an empty mailbox, so the
    // non-empty lines are the count. This bypasses the engine and its archive.
    std::istringstream lines(server_->doveadm({"search", "-u", user, "mailbox", mailbox, "all"}));
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
      n += !line.empty();
    return n;
  }
  // INBOX with `count` messages, Archive and Trash, all synchronised.
  Account prepared(const std::string& user, int count) {
    Account a = account(user);
    // The mail is written straight into the user's Maildir before the first synchronisation. A
    // count of 0 leaves INBOX empty.
    test_peers::MaildirWriter(server_->home(user) + "/Maildir", "").write(0, count);
    server_->doveadm({"mailbox", "create", "-u", user, "Archive"});
    server_->doveadm({"mailbox", "create", "-u", user, "Trash"});
    // Synchronises all accounts in store_, not just the new one, so the accounts prepared earlier
    // in the same test must still be able to log in.
    auto report = ok(engine_->synchronize_all(store_));
    EXPECT_THAT(report.errors, testing::IsEmpty());
    return a;
  }
  // Also decides whether deletion works: among the variants the suite runs with, the one without
  // both extensions is the one that lacks UIDPLUS. Without MOVE alone, a move still goes through
  // copy, mark and expunge.
  bool can_move() const { return GetParam() != Caps::without_move_and_uidplus; }

  Dovecot* server_ = nullptr;
  std::shared_ptr<MemoryCredentials> credentials_ = std::make_shared<MemoryCredentials>();
  MailStore store_;
  std::unique_ptr<MailSyncEngine> engine_;
};

TEST_P(EngineOperations, MovesAndDeletionsLandOnTheServerThenInTheArchive) {
  Account a = prepared("u1", 6);
  // This list is a snapshot. Later steps pick messages from it by index, while the counts are
  // always read again from the server and the archive.
  auto inbox = messages(folder(a, "INBOX"));
  ASSERT_EQ(inbox.size(), 6u);

  auto moved = engine_->for_each_group(store_, {inbox[0], inbox[1]},
                                       mail_sync::engine::move_step(FolderRole::archive));
  // Two of six messages move, leaving four in INBOX on both sides. A refused move leaves all six
  // on both.
  if (can_move()) {
    ok(moved);
    EXPECT_EQ(on_server("u1", "Archive"), 2u);
    EXPECT_EQ(on_server("u1", "INBOX"), 4u);
    EXPECT_EQ(messages(folder(a, "INBOX")).size(), 4u);
  } else {
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), mail_sync::engine::kNoSafeMove);
    EXPECT_EQ(on_server("u1", "INBOX"), 6u);
    EXPECT_EQ(messages(folder(a, "INBOX")).size(), 6u);
  }

  // Another client's \Deleted mark on a message that is not ours to delete survives our deletion.
  server_->doveadm(
      {"flags", "add", "-u", "u1", "\\Deleted", "mailbox", "INBOX", "uid", std::to_string(inbox[5].uid)});
  // The marked message still counts here, as a mark alone removes nothing: 4 where the move
  // worked, otherwise 6.
  size_t before = on_server("u1", "INBOX");
  auto deleted = engine_->for_each_group(store_, {inbox[2]}, mail_sync::engine::delete_group);
  if (can_move()) {
    ok(deleted);
    // Exactly one fewer. An expunge not limited to our UID would also take the other client's
    // marked message and give before - 2.
    EXPECT_EQ(on_server("u1", "INBOX"), before - 1);
    auto left = messages(folder(a, "INBOX"));
    // The count alone could hide the loss of a different message, so the deleted one is looked for
    // by id.
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](auto& m) { return m.id == inbox[2].id; }));
  } else {
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(),
              "Eliminazione sicura non disponibile: il server deve supportare UIDPLUS");
    EXPECT_EQ(on_server("u1", "INBOX"), before);
  }

  // Already in the destination: nothing changes, whatever the server offers; the trash included.
  ok(engine_->for_each_group(store_, {inbox[3]}, mail_sync::engine::move_step(FolderRole::inbox)));
  // Still 3 where the deletion worked, or 6 where it was refused: a move of a message to its own
  // folder must succeed even without MOVE and UIDPLUS.
  EXPECT_EQ(on_server("u1", "INBOX"), before - (can_move() ? 1 : 0));
  if (can_move()) {
    ok(engine_->for_each_group(store_, {inbox[3]}, mail_sync::engine::move_step(FolderRole::trash)));
    // A move takes the message out of the archive and does not file it under the destination;
    // synchronising Trash brings it back with its new UID.
    ok(engine_->synchronize_folder(store_, folder(a, "Trash")));
    auto trash = messages(folder(a, "Trash"));
    ASSERT_EQ(trash.size(), 1u);
    // Moving trash to the trash must not turn into a deletion, so both counts stay at 1.
    ok(engine_->for_each_group(store_, trash, mail_sync::engine::move_step(FolderRole::trash)));
    EXPECT_EQ(on_server("u1", "Trash"), 1u);
    EXPECT_EQ(messages(folder(a, "Trash")).size(), 1u);
  }

  // A role without a folder names the role. The peer has every special folder, so the archive forgets
  // that one of them is the junk folder.
  if (auto junk = ok(store_.folder(a.id, FolderRole::junk))) {
    auto plain = *junk;
    plain.role = FolderRole::other;
    // Saved under the same id, so the folder stays in the archive and just its role is gone.
    ok(store_.save_folder(plain));
  }
  size_t missing_roles = 0;
  for (FolderRole role : {FolderRole::junk, FolderRole::drafts, FolderRole::sent}) {
    // A role that still has a folder is passed over, because the move would then be a real one.
    if (ok(store_.folder(a.id, role))) continue;
    ++missing_roles;
    // The same text is expected in the variant that cannot move at all, so the missing folder must
    // be reported before the capabilities are.
    auto missing = engine_->for_each_group(store_, {inbox[4]}, mail_sync::engine::move_step(role));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Cartella " + std::string(mail_sync::engine::role_name(role)) +
                                             " non trovata nella casella: sincronizzare e riprovare");
  }
  // Makes sure the loop tested something and did not pass over all three roles.
  EXPECT_GE(missing_roles, 1u);
}

TEST_P(EngineOperations, TwoAccountsTheFirstFailingItsLogin) {
  if (!can_move()) GTEST_SKIP() << "deletion needs UIDPLUS";
  Account first = prepared("u2", 2);
  Account second = prepared("u3", 2);
  // Changed after both accounts are prepared, since preparing the second synchronises the first as
  // well and expects no errors.
  ok(credentials_->set_password(first.id, SecretString(std::string_view("wrong"))));
  auto one = messages(folder(first, "INBOX"));
  auto two = messages(folder(second, "INBOX"));
  // The messages of both accounts go into one call, with the failing account's message last.
  auto deleted = engine_->for_each_group(store_, {two[0], one[0]}, mail_sync::engine::delete_group);
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error().to_string(), HasSubstr("Accesso IMAP fallito"));
  // One account's failed login is reported, yet the other account's deletion is done: u3 goes from
  // 2 to 1 while u2 keeps both.
  EXPECT_EQ(on_server("u3", "INBOX"), 1u);
  EXPECT_EQ(on_server("u2", "INBOX"), 2u);
}

TEST_P(EngineOperations, FlagsByFolderAndAnsweredFromTheServer) {
  if (GetParam() != Caps::full) GTEST_SKIP() << "flags do not depend on the capabilities";
  Account a = prepared("u4", 3);
  auto inbox = messages(folder(a, "INBOX"));
  // Two of the three messages are flagged, so the third shows that the change stays within the
  // UIDs given.
  ok(engine_->set_flag(store_, {inbox[0], inbox[1]}, mail_sync::engine::MessageFlag::flagged, true));
  auto after = messages(folder(a, "INBOX"));
  EXPECT_TRUE(after[0].isFlagged);
  EXPECT_TRUE(after[1].isFlagged);
  EXPECT_FALSE(after[2].isFlagged);

  // Answered is what the server holds after the STORE, not the value asked for.
  ok(engine_->set_flag(store_, {inbox[2]}, mail_sync::engine::MessageFlag::answered, true));
  EXPECT_TRUE(messages(folder(a, "INBOX"))[2].isAnswered);

  // A changed cached copy is refused before anything is fetched.
  MailMessage changed = inbox[0];
  // The copy keeps its id and UID and differs from the archive in the subject alone, which is
  // enough for the engine to refuse it.
  changed.subject += " (altro)";
  auto refused = engine_->fetch_body(store_, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), mail_sync::engine::kMessageChanged);
  EXPECT_EQ(refused.error().kind(), &mail_sync::kMessageFailure);

  // This copy was read before the message was flagged and is still accepted: an outdated flag does
  // not count as a changed message.
  MailMessage fetched = ok(engine_->fetch_body(store_, inbox[1]));
  EXPECT_TRUE(fetched.bodyFetched);

  // The archive's UIDVALIDITY no longer the server's (the folder was made again there): refused.
  Folder changed_folder = folder(a, "INBOX");
  // Adding one is certain to differ from the server's value, whatever that is.
  changed_folder.uidValidity += 1;
  ok(store_.save_folder(changed_folder));
  auto stale = engine_->fetch_body(store_, inbox[2]);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), mail_sync::engine::kUidValidityChanged);
  // A failure of the folder, not of the message: a changed UIDVALIDITY makes all UIDs archived for
  // that folder meaningless.
  EXPECT_EQ(stale.error().kind(), &mail_sync::kFolderFailure);
}

TEST_P(EngineOperations, FlagsOverTwoFoldersStopAtTheFirstFailingOne) {
  if (GetParam() != Caps::full) GTEST_SKIP() << "flags do not depend on the capabilities";
  Account a = prepared("u6", 4);
  auto inbox = messages(folder(a, "INBOX"));
  ok(engine_->for_each_group(store_, {inbox[0]}, mail_sync::engine::move_step(FolderRole::archive)));
  // The moved message has to be fetched from Archive again before the archive can offer it as a
  // message of that folder.
  ok(engine_->synchronize_folder(store_, folder(a, "Archive")));
  MailMessage in_archive = messages(folder(a, "Archive")).at(0);
  MailMessage in_inbox = inbox[1];
  // The engine visits the folder groups in the order of their ids: the stale copy goes into the first.
  const bool inbox_first = in_inbox.folderId < in_archive.folderId;
  // A reference, so the edit below reaches the copy that is passed to set_flag. The other message
  // is copied as it is, for the checks at the end.
  MailMessage& stale = inbox_first ? in_inbox : in_archive;
  const MailMessage untouched = inbox_first ? in_archive : in_inbox;
  stale.subject += " (altro)";

  auto flagged =
      engine_->set_flag(store_, {in_archive, in_inbox}, mail_sync::engine::MessageFlag::flagged, true);
  ASSERT_FALSE(flagged);
  EXPECT_EQ(flagged.error().message(), mail_sync::engine::kMessageChanged);
  // The folder visited second, where no command may have arrived once the first had failed.
  const std::string mailbox = inbox_first ? "Archive" : "INBOX";
  EXPECT_EQ(
      server_
          ->doveadm({"fetch", "-u", "u6", "flags", "mailbox", mailbox, "uid", std::to_string(untouched.uid)})
          .find("\\Flagged"),
      std::string::npos);
  // The archive must agree with the server: the message in the second folder is not shown as
  // flagged.
  EXPECT_FALSE(ok(store_.message(untouched.id)).value().isFlagged);
}

TEST_P(EngineOperations, ReadsOfAStoredMultipartMessage) {
  if (GetParam() != Caps::full) GTEST_SKIP() << "reads do not depend on the capabilities";
  // Starts from an empty INBOX, so the message saved below is the single one there.
  Account a = prepared("u7", 0);
  // The contents expected after decoding; the same two parts travel as base64 in the message
  // below, so the engine has to undo the transfer encoding.
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string pdf = "%PDF-1.4\n";
  server_->doveadm({"save", "-u", "u7", "-m", "INBOX"},
                   "From: a@example.org\r\nSubject: Con allegati\r\nMessage-ID: <multi@example.org>\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                   "--m\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
                   "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                   "<p>Ciao <img src=\"cid:logo@x\"></p>\r\n"
                   "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n"
                   "--m\r\nContent-Type: application/pdf; name=\"conto.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"conto.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n");
  ok(engine_->synchronize_folder(store_, folder(a, "INBOX")));
  auto inbox = messages(folder(a, "INBOX"));
  ASSERT_EQ(inbox.size(), 1u);

  MailMessage fetched = ok(engine_->fetch_body(store_, inbox[0]));
  EXPECT_TRUE(fetched.bodyFetched);
  EXPECT_THAT(fetched.htmlBody.value_or(""), HasSubstr("Ciao"));
  // Looked up by file name, so the test does not depend on the order of the attachments or on what
  // else is listed among them.
  auto pdf_part = std::find_if(fetched.attachments.begin(), fetched.attachments.end(),
                               [](const auto& at) { return at.filename == "conto.pdf"; });
  ASSERT_NE(pdf_part, fetched.attachments.end());
  EXPECT_EQ(ok(engine_->attachment_bytes(store_, fetched, *pdf_part)), pdf);

  // One image is expected: the PDF is an ordinary attachment and must not appear here.
  auto images = ok(engine_->inline_images(store_, fetched));
  ASSERT_EQ(images.size(), 1u);
  // The id comes without the angle brackets of its header, in the form the cid: link in the HTML
  // uses.
  EXPECT_EQ(images[0].contentId, "logo@x");
  EXPECT_EQ(images[0].bytes, png);
  // Checked after the body, the attachment and the images have been read, so it covers all three
  // ways of fetching.
  EXPECT_EQ(server_->doveadm({"fetch", "-u", "u7", "flags", "mailbox", "INBOX", "all"}).find("\\Seen"),
            std::string::npos)
      << "reading is no reason to mark the message read";
}

// Each case acts at the watcher's waits (the n-th wait has begun when on_wait(n) runs, on the watcher's
// thread); the change callback sets the stop flag.
TEST_P(EngineOperations, WatchInbox) {
  if (GetParam() != Caps::full) GTEST_SKIP() << "the watch is tested on its own servers";
  // What a case may act on during a wait. stop and calls are references to the very atomics the
  // watch uses, so a case can end the watch or see whether the callback has run.
  struct Watch {
    Dovecot* server;
    std::string user;
    test_peers::FaultProxy* proxy;
    std::atomic<bool>& stop;
    std::atomic<int>& calls;
    void arrive() const {
      server->doveadm({"save", "-u", user, "-m", "INBOX"}, "Subject: nuovo\r\n\r\nbody\r\n");
    }
  };
  // on_wait gets the number of the wait, starting at 0. calls and waits are the exact totals
  // expected when the watch has returned.
  struct Case {
    std::string name;
    Caps caps;
    bool archived;  // the account's folders synchronised first
    bool stopped_at_start;
    std::function<void(int, const Watch&)> on_wait;
    bool ends_normally;
    int calls;
    int waits;
    std::string archived_inbox_path = {};  // set: the archive's inbox folder names this path instead
  };
  // In the first row the arrival during wait 0 ends the round and the callback sets stop, giving
  // one call and one wait. In the polling row wait 0 meets a flag change and passes without a
  // call, then wait 1 meets the arrival: one call, two waits.
  const Case cases[] = {
      {"IDLE: an arrival calls back", Caps::full, true, false, [](int, const Watch& w) { w.arrive(); }, true,
       1, 1},
      {"no archived inbox: INBOX is watched", Caps::full, false, false,
       [](int, const Watch& w) { w.arrive(); }, true, 1, 1},
      {"polling: a flag change goes unreported, an arrival does not", Caps::without_idle, true, false,
       [](int n, const Watch& w) {
         if (n == 0) {
           w.server->doveadm({"flags", "add", "-u", w.user, "\\Flagged", "mailbox", "INBOX", "uid", "1"});
         } else {
           EXPECT_EQ(w.calls.load(), 0) << "after the round of the flag change";
           w.arrive();
         }
       },
       true, 1, 2},
      {"stop set during a round: no callback", Caps::full, true, false,
       [](int, const Watch& w) {
         // The mail does arrive, but with stop already set it must not reach the callback, so the
         // calls stay at 0.
         w.stop = true;
         w.arrive();
       },
       true, 0, 1},
      {"stop set before the call: connected and examined all the same", Caps::full, true, true,
       [](int, const Watch&) {}, true, 0, 0},
      {"stop set before the call on a vanished inbox: the EXAMINE still runs, and fails", Caps::full, true,
       true, [](int, const Watch&) {}, false, 0, 0, "Sparita"},
      {"connection cut during the wait", Caps::full, true, false,
       [](int, const Watch& w) {
         // The limit is the number of bytes already forwarded, so not one more reaches the client.
         // The arrival then makes the server speak, and the watch has to end with an error instead
         // of waiting on.
         w.proxy->cut_after(test_peers::FaultProxy::to_client,
                            w.proxy->forwarded(test_peers::FaultProxy::to_client));
         w.arrive();
       },
       false, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dovecot* server = server_for(c.caps);
    // A new user for each case, as several cases share the same server and would otherwise find
    // each other's mail.
    const std::string user = "w" + std::to_string(++n);
    test_peers::MaildirWriter(server->home(user) + "/Maildir", "").write(0, 1);
    // The account connects through this proxy, which lets a case cut the line and lets the test
    // count connections.
    test_peers::FaultProxy proxy("127.0.0.1", server->port());
    Account a;
    a.id = "ACC-" + user;
    a.displayName = user;
    a.email = user + "@example.com";
    a.imapHost = "127.0.0.1";
    a.imapPort = proxy.port();
    a.username = user;
    ok(store_.save_account(a));
    ok(credentials_->set_password(a.id, SecretString(std::string_view("secret"))));
    // Accounts of earlier cases are still in store_ and are synchronised too; the call itself must
    // succeed, but its list of errors is not examined.
    if (c.archived) ok(engine_->synchronize_all(store_));
    if (!c.archived_inbox_path.empty()) {
      Folder inbox = folder(a, "INBOX");
      // The watch takes the mailbox name from the archive, so this path sends the EXAMINE to a
      // mailbox the server does not have.
      inbox.path = c.archived_inbox_path;
      ok(store_.save_folder(inbox));
    }
    // The synchronisation above may already have connected through the proxy, so its connections
    // are left out of the count.
    const int connections_before = proxy.connections();

    std::atomic<bool> stop{c.stopped_at_start};
    std::atomic<int> calls{0};
    int waits = 0;
    Watch w{server, user, &proxy, stop, calls};
    // A copy: the fixture's engine keeps its own options, and a separate engine is made for the
    // watch.
    mail_sync::engine::EngineOptions options = engine_->options();
    // Polling must sit a round out without a change; an IDLE round ends at the change.
    options.watch_round = c.caps == Caps::without_idle ? 1s : 20s;
    // The first wait passes 0 and leaves waits at 1, so afterwards waits holds how many were
    // begun. The locals are captured by reference and are declared before the watcher, so they
    // outlive it.
    options.session.on_waiting = [&] { c.on_wait(waits++, w); };
    MailSyncEngine watcher(credentials_, options);
    // Returns when the watch is over. An arrival that goes unnoticed would leave stop unset, and
    // the watch would go on round after round.
    auto watched = watcher.watch_inbox(store_, a.id, stop, [&] {
      ++calls;
      stop = true;
    });
    EXPECT_EQ(watched.has_value(), c.ends_normally) << (watched ? "" : watched.error().to_string());
    EXPECT_EQ(calls.load(), c.calls);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(proxy.connections() - connections_before, 1) << "one connection of its own";
  }
}

// without_idle is not in the list: WatchInbox asks server_for() for that server itself. Each
// variant listed has its own server, so the same user names serve all three runs.
INSTANTIATE_TEST_SUITE_P(Capabilities, EngineOperations,
                         testing::Values(Caps::full, Caps::without_move, Caps::without_move_and_uidplus),
                         [](const auto& param_info) {
                           // The names become part of the test names, where GoogleTest accepts no
                           // spaces or punctuation. The default branch gives the function a return
                           // value on each path.
                           switch (param_info.param) {
                             case Caps::full:
                               return std::string("Full");
                             case Caps::without_move:
                               return std::string("WithoutMove");
                             case Caps::without_move_and_uidplus:
                               return std::string("WithoutMoveAndUidplus");
                             default:
                               return std::string("WithoutIdle");
                           }
                         });

}  // namespace
