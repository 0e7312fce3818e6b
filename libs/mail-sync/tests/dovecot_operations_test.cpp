// The message operations against a real Dovecot started by the test, directly and through a fault proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "mail_sync/imap/session.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/fault_proxy.hpp"
#include "test_peers/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using mail_sync::imap::TlsImapSession;
using test_peers::Dovecot;
using test_peers::FaultProxy;

// The same arguments give the same bytes, so a test can rebuild a stored message and compare it
// whole. An empty `id` leaves the Message-ID header out, and `body` is the number of filler
// letters before the last line end.
std::string message(const std::string& subject, const std::string& id = "", size_t body = 10) {
  std::string m = "From: a@example.com\r\nSubject: " + subject + "\r\n";
  if (!id.empty()) m += "Message-ID: " + id + "\r\n";
  return m + "\r\n" + std::string(body, 'b') + "\r\n";
}

// Logs in as the one user these tests share. The long default time-out keeps a slow machine from
// failing ordinary tests; the fault cases pass a short one.
base::Result<TlsImapSession> connect_to(const std::string& address, uint16_t port,
                                        mail_sync::imap::SessionOptions wait = {},
                                        std::chrono::milliseconds socket_timeout = 30s) {
  mail_core::models::Account a;
  a.id = "acc";
  a.imapHost = address;
  a.imapPort = port;
  a.username = "alice";
  mail_sync::tls::ConnectOptions options;
  options.socket_timeout = socket_timeout;
  return TlsImapSession::connect(a, mail_core::SecretString(std::string_view("secret")), options, wait);
}

class DovecotOperations : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    // The default options must provide the user alice with the password that connect_to sends.
    server_ = Dovecot::start({}).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A fresh folder of its own for each test, filled with `count` messages.
  static std::string folder(const std::string& name, int count, size_t body = 10) {
    server_->doveadm({"mailbox", "create", "-u", "alice", name});
    // Saved one after another into a new mailbox, the messages get the UIDs 1 to `count`, and the
    // tests rely on those numbers. Message 1 of "Read" has the subject "Read1".
    for (int i = 1; i <= count; ++i)
      server_->doveadm({"save", "-u", "alice", "-m", name}, message(name + std::to_string(i), "", body));
    return name;
  }
  static TlsImapSession open(const std::string& mailbox) {
    auto s = connect_to("127.0.0.1", server_->port());
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns nothing.
    EXPECT_TRUE(s) << s.error().to_string();
    EXPECT_TRUE(s->select(mailbox, false));
    return std::move(*s);
  }
  static Dovecot* server_;
};
Dovecot* DovecotOperations::server_ = nullptr;

TEST_F(DovecotOperations, HeadersLeaveSeenUnsetAndBodyIsTheStoredMessage) {
  auto s = open(folder("Read", 2));
  const uint32_t uids[] = {1, 2};
  auto hs = s.headers(uids);
  ASSERT_TRUE(hs) << hs.error().to_string();
  ASSERT_EQ(hs->size(), 2u);
  // The header block ends with its blank line and has none of the body.
  EXPECT_EQ((*hs)[0].raw, "From: a@example.com\r\nSubject: Read1\r\n\r\n");
  // Only a lower bound, in the year 2020: the server sets the time of arrival, so the test just
  // checks that a plausible one was read.
  EXPECT_GT((*hs)[0].received.seconds, 1'600'000'000);
  auto body = s.body(2);
  ASSERT_TRUE(body && *body);
  EXPECT_EQ(**body, message("Read2"));
  EXPECT_EQ(s.response_limit(), mail_sync::imap::kDefaultResponseLimit);
  // A UID that does not exist gives a successful result with no body in it, not an error.
  EXPECT_FALSE(s.body(99).value());
  auto f = s.flags(uids);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->at(1), mail_sync::imap::FlagState{});
  EXPECT_EQ(f->at(2), mail_sync::imap::FlagState{}) << "neither fetch marked the message read";
}

TEST_F(DovecotOperations, FlagsReadBack) {
  auto s = open(folder("Flags", 2));
  const uint32_t first[] = {1};
  // UID 7 is missing on purpose. IMAP ignores unknown UIDs in such commands, so setting the flag
  // still succeeds for the other two.
  const uint32_t both[] = {1, 2, 7};
  ASSERT_TRUE(s.set_flag(both, mail_sync::imap::MessageFlag::seen, true));
  ASSERT_TRUE(s.set_flag(first, mail_sync::imap::MessageFlag::flagged, true));
  ASSERT_TRUE(s.set_flag(first, mail_sync::imap::MessageFlag::answered, true));
  ASSERT_TRUE(s.set_flag(first, mail_sync::imap::MessageFlag::seen, false));
  auto f = s.flags(both);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(f->size(), 2u) << "UID 7 does not exist";
  // Seen comes first in the braces. UID 1 lost it again and kept the other two flags, while UID 2
  // has seen alone.
  EXPECT_EQ(f->at(1), (mail_sync::imap::FlagState{false, true, true}));
  EXPECT_EQ(f->at(2), (mail_sync::imap::FlagState{true, false, false}));
}

TEST_F(DovecotOperations, ExpungeRemovesOnlyTheNamedUids) {
  auto s = open(folder("Expunge", 3));
  // Stands for another client that has marked message 2. An expunge of the whole folder would
  // remove it together with message 1.
  server_->doveadm({"flags", "add", "-u", "alice", "\\Deleted", "mailbox", "Expunge", "uid", "2"});
  const uint32_t one[] = {1};
  // Must come before the expunge, which removes only messages that carry \Deleted.
  ASSERT_TRUE(s.mark_deleted(one));
  ASSERT_TRUE(s.expunge(one, true));
  const uint32_t all[] = {1, 2, 3};
  auto f = s.flags(all);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->count(1), 0u);
  EXPECT_EQ(f->count(2), 1u) << "someone else's \\Deleted message stays";
  EXPECT_EQ(f->count(3), 1u);
}

TEST_F(DovecotOperations, CopyAndMove) {
  auto s = open(folder("Source", 2));
  // The space and the quotation marks in the name check that mailbox names are quoted and escaped
  // in the commands.
  server_->doveadm({"mailbox", "create", "-u", "alice", "Dest \"x\""});
  const uint32_t one[] = {1};
  const uint32_t two[] = {2};
  ASSERT_TRUE(s.uid_copy(one, "Dest \"x\""));
  ASSERT_TRUE(s.uid_move(two, "Dest \"x\""));
  const uint32_t all[] = {1, 2};
  // The copy leaves message 1 where it was and the move takes message 2 away, so one remains here
  // and two arrive in the other folder.
  EXPECT_EQ(s.flags(all)->size(), 1u);
  auto dest = s.select("Dest \"x\"", true);
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->exists, 2u);
  // Copying to a mailbox that does not exist must fail; the copy does not create it.
  EXPECT_FALSE(s.uid_copy(one, "Nowhere"));
}

TEST_F(DovecotOperations, AppendedSentCopyIsFound) {
  server_->doveadm({"mailbox", "create", "-u", "alice", "Posta inviata"});
  auto s = open("INBOX");
  ASSERT_TRUE(s.append_sent("Posta inviata", message("sent", "<abc.123@example.com>", 20000)));
  EXPECT_TRUE(s.sent_copy_exists("Posta inviata", "<abc.123@example.com>").value());
  // The server's header search matches parts of a value, so it would find the ID without its angle
  // brackets. The session has to insist on the complete ID.
  EXPECT_FALSE(s.sent_copy_exists("Posta inviata", "abc.123@example.com").value())
      << "a substring is no copy";
  EXPECT_FALSE(s.sent_copy_exists("Posta inviata", "<other@example.com>").value());
  auto f = s.select("Posta inviata", true);
  ASSERT_TRUE(f);
  const uint32_t first[] = {1};
  // A sent copy must not show up as unread, so the append sets the seen flag itself.
  EXPECT_TRUE(s.flags(first)->at(1).seen);
}

// The arrivals land once the wait has begun (the session says when), never on a guessed delay.
TEST_F(DovecotOperations, IdleWakesOnANewMessage) {
  folder("Idle", 1);
  mail_sync::imap::SessionOptions wait;
  int waits = 0;
  // Called from within the wait. Only the first wait gets a message, so the second one has nothing
  // to report.
  wait.on_waiting = [&] {
    if (waits++ == 0) server_->doveadm({"save", "-u", "alice", "-m", "Idle"}, message("new"));
  };
  auto s = connect_to("127.0.0.1", server_->port(), wait);
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_TRUE(s->select("Idle", false));
  auto changed = s->wait_for_change("Idle", true, 10s);
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_TRUE(*changed);
  // When the time runs out without a change the result is a successful false, which keeps it apart
  // from a connection error.
  EXPECT_FALSE(s->wait_for_change("Idle", true, 100ms).value());
  EXPECT_EQ(waits, 2);
  EXPECT_TRUE(s->has_capability("IDLE").value()) << "the session goes on after IDLE";
}

TEST(DovecotWithoutIdle, PollingSeesNewMessagesNotFlagChanges) {
  test_peers::TestCa::shared();
  Dovecot::Options o;
  o.capabilities = Dovecot::Capabilities::without_idle;
  auto server = Dovecot::start(o);
  server->doveadm({"save", "-u", "alice", "-m", "INBOX"}, message("one"));
  mail_sync::imap::SessionOptions wait;
  // A short step, so that the 300 ms wait below has time for several polls.
  wait.poll_step = 50ms;
  int waits = 0;
  // The first wait gets a flag change and the second a new message. This relies on one call per
  // wait: a second call during the first wait would deliver the message too early.
  wait.on_waiting = [&] {
    if (waits++ == 0) {
      server->doveadm({"flags", "add", "-u", "alice", "\\Flagged", "mailbox", "INBOX", "uid", "1"});
    } else {
      server->doveadm({"save", "-u", "alice", "-m", "INBOX"}, message("two"));
    }
  };
  auto s = connect_to("127.0.0.1", server->port(), wait);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_FALSE(s->has_capability("IDLE").value());
  // Polling does not report the flag set during this wait, so the wait runs out and returns false.
  EXPECT_FALSE(s->wait_for_change("INBOX", false, 300ms).value());
  EXPECT_TRUE(s->wait_for_change("INBOX", false, 10s).value());
}

// Cuts and stalls at chosen moments: every operation ends in an error within the injected time-outs and the
// limit is 1 MiB afterwards.
TEST_F(DovecotOperations, FaultsEndInErrorsNotHangs) {
  // Each body is 200,000 bytes, so a fault after 100,000 falls in the middle of one.
  folder("Faults", 12, 200'000);
  struct Case {
    std::string name;
    FaultProxy::Direction direction;
    bool stall;
    uint64_t after;  // bytes past what has gone that way once the folder is selected
    std::function<bool(TlsImapSession&)> run;  // true when it failed
  };
  // The header block of "Faults1" is 21 + 18 + 2 = 41 bytes, and all twelve come to 495 because
  // three numbers have two digits. A fault after 300 bytes therefore falls inside the batch, even
  // before the protocol's own text is counted.
  const std::vector<uint32_t> twelve{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Case cases[] = {
      {"cut in a header batch", FaultProxy::to_client, false, 300,
       [&](TlsImapSession& s) { return !s.headers(twelve); }},
      {"stall in a header batch", FaultProxy::to_client, true, 300,
       [&](TlsImapSession& s) { return !s.headers(twelve); }},
      {"cut in BODY.PEEK[]", FaultProxy::to_client, false, 100'000,
       [](TlsImapSession& s) { return !s.body(3); }},
      {"stall in BODY.PEEK[]", FaultProxy::to_client, true, 100'000,
       [](TlsImapSession& s) { return !s.body(3); }},
      {"cut in APPEND", FaultProxy::to_server, false, 50'000,
       [](TlsImapSession& s) { return !s.append_sent("Faults", message("x", "", 300'000)); }},
      {"stall in APPEND", FaultProxy::to_server, true, 50'000,
       [](TlsImapSession& s) { return !s.append_sent("Faults", message("x", "", 300'000)); }},
      {"cut in IDLE", FaultProxy::to_client, false, 0,
       [](TlsImapSession& s) { return !s.wait_for_change("Faults", true, 5s); }},
      {"stall in IDLE", FaultProxy::to_client, true, 0,
       [](TlsImapSession& s) { return !s.wait_for_change("Faults", true, 5s); }},
  };
  for (const Case& c : cases) {
    FaultProxy proxy("127.0.0.1", server_->port());
    // Half a second of silence counts as a failure here, which lets a stalled connection end
    // quickly.
    auto s = connect_to("127.0.0.1", proxy.port(), {}, 500ms);
    ASSERT_TRUE(s) << c.name << ": " << s.error().to_string();
    ASSERT_TRUE(s->select("Faults", false)) << c.name;
    // The proxy counts from the start of the connection, so what login and select have used is
    // added first. If 2,000 bytes have passed and the case says 300, the fault comes at 2,300.
    uint64_t mark = proxy.forwarded(c.direction) + c.after;
    if (c.stall) {
      proxy.stall_after(c.direction, mark);
    } else {
      proxy.cut_after(c.direction, mark);
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.run(*s)) << c.name;
    // Shorter than the 5 seconds the IDLE cases ask for, so a wait that simply ran to its end
    // would not pass. The socket time-out has to end it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    EXPECT_EQ(s->response_limit(), mail_sync::imap::kDefaultResponseLimit) << c.name;
  }
}

}  // namespace
