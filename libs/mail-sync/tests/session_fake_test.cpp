// The session against a scripted server: what goes on the wire and how each kind of answer is taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail_sync/failure.hpp"
#include "mail_sync/imap/session.hpp"
#include "mail_sync/smtp/endpoint.hpp"
#include "test_peers/fake_imap.hpp"
#include "test_peers/support.hpp"
#include "test_peers/test_ca.hpp"

namespace {

using mail_core::models::FolderRole;
using mail_sync::imap::TlsImapSession;
using test_peers::FakeImapServer;
using test_peers::logged_in_script;
using test_peers::read_line;
using test_peers::read_until_closed;
using test_peers::ScriptStep;
using test_peers::send;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs the IMAP session against a peer on localhost that plays a fixed list of steps: lines to
// send, and points where it waits for the client. A test writes the script, connects through the
// fixture, makes its calls and compares the results, the error chain or the bytes the peer
// received. Scripts mostly end by waiting for the close, so a test that looks at those bytes first
// drops its session and then waits for the server. Commands are tagged in order, A1 for LOGIN and
// A2 for the command after it, and the expected text relies on that.
class FakeServerSession : public testing::Test {
 protected:
  void SetUp() override { test_peers::TestCa::shared(); }

  // The port comes from the running server, so the server has to exist before the account is made.
  static mail_core::models::Account account(const FakeImapServer& server, std::string user = "alice") {
    mail_core::models::Account a;
    a.id = "acc";
    a.imapHost = "localhost";
    a.imapPort = server.port();
    a.username = std::move(user);
    return a;
  }
  // The password is a view with its own length, so a NUL inside it reaches SecretString instead of
  // ending the text early.
  static base::Result<TlsImapSession> connect(const FakeImapServer& server, std::string user = "alice",
                                              std::string_view password = "secret") {
    return TlsImapSession::connect(account(server, std::move(user)), mail_core::SecretString(password));
  }
  // Outermost message first, then its causes, so a test can compare the whole chain in order.
  static std::vector<std::string> chain(const base::Error& e) { return e.chain(); }
};

TEST_F(FakeServerSession, GreetingAndHandshakeFailures) {
  // With tls false the peer talks in the clear, so the client's handshake meets text where it
  // expects TLS records.
  struct Case {
    std::string name;
    bool tls;
    std::vector<ScriptStep> script;
    std::string_view error;
  };
  // The greeting cases stop before LOGIN, so they have no read_line. The tagged greeting is well
  // formed as a reply, but it comes before any command and a greeting has to be untagged. The
  // empty script closes without a word.
  const Case cases[] = {
      {"plain text on the TLS port",
       false,
       {send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n"), read_until_closed()},
       mail_sync::imap::kTlsFailed},
      {"BYE greeting",
       true,
       {send("* BYE too many connections\r\n"), read_until_closed()},
       mail_sync::imap::kBadGreeting},
      {"garbage greeting",
       true,
       {send("HELLO THERE\r\n"), read_until_closed()},
       mail_sync::imap::kBadGreeting},
      {"tagged greeting", true, {send("A1 OK hi\r\n"), read_until_closed()}, mail_sync::imap::kBadGreeting},
      {"closed at once", true, {}, mail_sync::imap::kBadGreeting},
      {"LOGIN NO",
       true,
       {send("* OK ready\r\n"), read_line(),
        send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), read_until_closed()},
       mail_sync::imap::kLoginFailed},
      {"LOGIN BAD",
       true,
       {send("* OK ready\r\n"), read_line(), send("{tag} BAD no\r\n"), read_until_closed()},
       mail_sync::imap::kLoginFailed},
  };
  for (const Case& c : cases) {
    FakeImapServer::Options o;
    o.tls = c.tls;
    FakeImapServer server(c.script, o);
    auto s = connect(server);
    ASSERT_FALSE(s) << c.name;
    // message() is the outermost text alone; to_string() joins the causes to it with colons and is
    // printed here to help when the comparison fails.
    EXPECT_EQ(s.error().message(), c.error) << c.name << ": " << s.error().to_string();
    // Two links at least: the general message must keep the cause that lies beneath it.
    EXPECT_GE(s.error().chain().size(), 2u) << c.name;
    // Only the server's refusal of LOGIN says the credentials are wrong.
    const bool refused = std::string(c.name).starts_with("LOGIN");
    // The kind is compared by address, and nullptr means no kind. The case name decides what is
    // expected: a new case whose name starts with LOGIN is taken as a refusal of the credentials.
    EXPECT_EQ(s.error().kind(), refused ? &mail_sync::kAuthFailure : nullptr) << c.name;
  }
}

TEST_F(FakeServerSession, LoginQuotesCredentialsAndSendsEightBitAsLiteral) {
  // The script reads twice because the client must wait for the "+" line before it sends the
  // literal. The final answer spells out A1, since the line read last is the password, which
  // carries no tag.
  FakeImapServer server({send("* OK ready\r\n"), read_line(), send("+ go\r\n"), read_line(),
                         send("A1 OK logged in\r\n"), read_until_closed()});
  // The user name is a"b\c, where the quote and the backslash each gain a backslash. The password
  // is sent raw and its length counts bytes: six ASCII characters and two for the è in UTF-8 make
  // {8}.
  auto s = connect(server, "a\"b\\c", "pa\"ss\\è");
  ASSERT_TRUE(s) << s.error().to_string();
  s = base::fail("dropped");  // closes the connection
  // The order matters: the script's last step waits for the close, so the session has to be gone
  // before this wait, and the received bytes are complete only after it.
  server.wait_done();
  // The user name goes as seven characters between quotes; the 8-bit password as a synchronising literal.
  EXPECT_EQ(server.received(), "A1 LOGIN \"a\\\"b\\\\c\" {8}\r\npa\"ss\\è\r\n");
}

TEST_F(FakeServerSession, ControlCharactersInCredentialsRefusedBeforeConnecting) {
  FakeImapServer server(logged_in_script());
  struct Case {
    std::string user;
    std::string password;
  };
  // In the third case the line break would end LOGIN and start a second command. The strings with
  // a NUL are given their lengths, 7 and 2, because a plain literal would be cut at the NUL and
  // lose the very character under test.
  const Case cases[] = {{"al\rice", "secret"},
                        {"alice\n", "secret"},
                        {"alice", "sec\r\nA2 DELETE INBOX"},
                        {"alice", std::string("sec\0ret", 7)},
                        {std::string("a\0", 2), "secret"}};
  for (const Case& c : cases) {
    auto s = connect(server, c.user, c.password);
    ASSERT_FALSE(s);
    // The outer message is the one for a failed login, although nothing was sent; the cause
    // beneath it names the bad character.
    EXPECT_THAT(chain(s.error()), ElementsAre(std::string(mail_sync::imap::kLoginFailed),
                                              std::string(mail_sync::imap::kBadCredentialCharacter)));
  }
  // One server stands for all five cases, so a single connection from any of them would show here.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FakeServerSession, EndpointIsCheckedFirst) {
  FakeImapServer server(logged_in_script());
  auto a = account(server);
  // A scheme in front makes this a URL and not a host name. The error is the one the SMTP side
  // uses, and it stands alone with no outer message.
  a.imapHost = "imaps://localhost";
  auto s = TlsImapSession::connect(a, mail_core::SecretString(std::string_view("secret")));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), mail_sync::smtp::kBadHostName);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(FakeServerSession, ListWithLiteralNamesAndNilDelimiters) {
  // Nine answers give eight folders: Lavoro is \Noselect and is left out, while its child stays.
  // Names come as atoms, quoted strings and literals; {14} counts Lavoro/Clienti and {4} counts
  // a"b\, where the quote and backslash are plain data.
  FakeImapServer server(logged_in_script({
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n",
      "* LIST (\\Noselect \\HasChildren) \"/\" Lavoro\r\n",
      "* LIST (\\HasNoChildren) \"/\" {14}\r\nLavoro/Clienti\r\n",
      "* LIST (\\HasNoChildren \\Sent) NIL \"Sent/Old\"\r\n",
      "* LIST (\\HasNoChildren) \"/\" \"Posta inviata\"\r\n",
      "* LIST (\\Archive) \".\" Archive\r\n",
      "* LIST () \".\" Archivio\r\n",
      "* LIST () \".\" {4}\r\na\"b\\\r\n",
      "* LIST () \"/\" 2024\r\n",
  }));
  auto s = connect(server);
  ASSERT_TRUE(s) << s.error().to_string();
  auto folders = s->folders("acc");
  ASSERT_TRUE(folders) << folders.error().to_string();
  std::vector<std::string> rows;
  for (const auto& f : *folders) {
    // The id is itself the account and the path joined by a bar, so a row has four parts. The
    // role's number serves as index into the table of names, which therefore has to follow the
    // order of the enum. With a NIL delimiter Sent/Old is not split, and Archivio stays "other"
    // because no flag marks it.
    rows.push_back(
        f.id + "|" + f.name + "|" +
        std::string(base::codec::EnumTraits<FolderRole>::values[static_cast<size_t>(f.role)].second));
  }
  EXPECT_THAT(rows, ElementsAre("acc|INBOX|INBOX|inbox", "acc|Lavoro/Clienti|Clienti|other",
                                "acc|Sent/Old|Sent/Old|sent", "acc|Posta inviata|Posta inviata|other",
                                "acc|Archive|Archive|archive", "acc|Archivio|Archivio|other",
                                "acc|a\"b\\|a\"b\\|other", "acc|2024|2024|other"));
  // LIST carries neither UIDVALIDITY nor a message count, so both stay 0 until a folder is
  // selected.
  EXPECT_EQ((*folders)[0].uidValidity, 0);
  EXPECT_EQ((*folders)[0].totalCount, 0);
  s = base::fail("dropped");
  server.wait_done();
  EXPECT_THAT(server.received(), HasSubstr("A2 LIST \"\" \"*\"\r\n"));
}

TEST_F(FakeServerSession, AnswersPastTheLimitFailWithoutBeingRead) {
  // One byte over 1 MiB in the name alone, so the line passes the limit before its closing quote.
  const std::string over(1'048'576 + 1, 'x');
  // Three ways past the limit: a literal that only announces its size, with no data behind it; one
  // endless quoted name; and two literals of 600000 bytes, each under 1048576 but 1200000
  // together, which shows that the limit covers the whole answer and not each line.
  const std::vector<std::string> answers[] = {
      {"* LIST () \"/\" {4294967295}\r\n"},
      {"* LIST () \"/\" \"" + over + "\"\r\n"},
      {"* LIST () \"/\" {600000}\r\n" + std::string(600000, 'a') + "\r\n",
       "* LIST () \"/\" {600000}\r\n" + std::string(600000, 'b') + "\r\n"},
  };
  for (const auto& answer : answers) {
    FakeImapServer server(logged_in_script(answer));
    auto s = connect(server);
    ASSERT_TRUE(s) << s.error().to_string();
    auto folders = s->folders("acc");
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error().to_string(), mail_sync::imap::kResponseLimitExceeded);
    // This tests the Result and not the answer inside it: the call must fail, not report that IDLE
    // is missing.
    EXPECT_FALSE(s->has_capability("IDLE"));  // the connection reads nothing more
  }
}

TEST_F(FakeServerSession, SelectAndExamine) {
  struct Case {
    std::string name;
    std::vector<std::string> answer;
    std::string final_line;
    bool read_only;
    std::string expected;  // "validity/exists" or the error
  };
  // EXISTS comes before UIDVALIDITY in one case and after it in the other, so order must not
  // matter. 3857529045 is above 2147483647 and would not fit a signed 32-bit number. A UIDVALIDITY
  // of 0 counts as none at all, even though the command ends in OK.
  const Case cases[] = {
      {"select",
       {"* 172 EXISTS\r\n", "* 1 RECENT\r\n", "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"},
       "{tag} OK [READ-WRITE] done\r\n",
       false,
       "3857529045/172"},
      {"examine, empty",
       {"* OK [UIDVALIDITY 7] ok\r\n", "* 0 EXISTS\r\n"},
       "{tag} OK [READ-ONLY] done\r\n",
       true,
       "7/0"},
      {"no UIDVALIDITY",
       {"* 3 EXISTS\r\n"},
       "{tag} OK done\r\n",
       false,
       std::string(mail_sync::imap::kNoUidValidity)},
      {"UIDVALIDITY 0",
       {"* 3 EXISTS\r\n", "* OK [UIDVALIDITY 0] x\r\n"},
       "{tag} OK done\r\n",
       false,
       std::string(mail_sync::imap::kNoUidValidity)},
      {"NO",
       {},
       "{tag} NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n",
       false,
       "IMAP NO: [NONEXISTENT] Mailbox doesn't exist: Nope"},
      {"BAD", {}, "{tag} BAD Error in IMAP command\r\n", true, "IMAP BAD: Error in IMAP command"},
  };
  for (const Case& c : cases) {
    // The first read takes LOGIN and the second takes SELECT or EXAMINE, so the case's own lines
    // are the answer to the latter.
    std::vector<ScriptStep> script{send("* OK ready\r\n"), read_line(), send("{tag} OK in\r\n"), read_line()};
    for (const auto& l : c.answer)
      script.push_back(send(l));
    script.push_back(send(c.final_line));
    script.push_back(read_until_closed());
    FakeImapServer server(script);
    auto s = connect(server);
    ASSERT_TRUE(s) << s.error().to_string();
    // The same awkward name is used throughout, so quoting is checked for both verbs and also
    // where the server refuses.
    auto r = s->select("a\"b\\c", c.read_only);
    // Success and failure are folded into one string, so that one comparison serves every case:
    // 172 messages under 3857529045 read "3857529045/172".
    std::string got =
        r ? std::to_string(r->uidValidity) + "/" + std::to_string(r->exists) : r.error().to_string();
    EXPECT_EQ(got, c.expected) << c.name;
    s = base::fail("dropped");
    server.wait_done();
    EXPECT_THAT(server.received(),
                HasSubstr(std::string("A2 ") + (c.read_only ? "EXAMINE" : "SELECT") + " \"a\\\"b\\\\c\"\r\n"))
        << c.name;
  }
}

TEST_F(FakeServerSession, MailboxArgumentsWithControlsNeverReachTheWire) {
  FakeImapServer server(logged_in_script({"* OK [UIDVALIDITY 1] x\r\n"}));
  auto s = connect(server);
  ASSERT_TRUE(s);
  for (bool read_only : {false, true}) {
    // Sent as it is, the line break would end the command and the rest would run as a second one
    // tagged A9.
    auto r = s->select("INBOX\r\nA9 DELETE INBOX", read_only);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), mail_sync::imap::kBadMailboxName);
  }
  s = base::fail("dropped");
  server.wait_done();
  EXPECT_THAT(server.received(), testing::Not(HasSubstr("DELETE")));
}

TEST_F(FakeServerSession, CapabilityAskedEveryTime) {
  std::vector<ScriptStep> script{send("* OK ready\r\n"), read_line(), send("{tag} OK in\r\n")};
  // Each round waits for a new line from the client. A session that answered from memory would
  // leave rounds unplayed, and the fourth call below would not meet its NO.
  for (int i = 0; i < 3; ++i) {
    script.push_back(read_line());
    script.push_back(send("* CAPABILITY IMAP4rev1 idle UIDPLUS\r\n"));
    script.push_back(send("{tag} OK done\r\n"));
  }
  script.push_back(read_line());
  script.push_back(send("{tag} NO nope\r\n"));
  script.push_back(read_until_closed());
  FakeImapServer server(script);
  auto s = connect(server);
  ASSERT_TRUE(s);
  // The server writes "idle" in lower case and the test asks for "uidplus" in lower case, so the
  // comparison must ignore case on both sides.
  EXPECT_EQ(s->has_capability("IDLE").value(), true);
  EXPECT_EQ(s->has_capability("uidplus").value(), true);
  EXPECT_EQ(s->has_capability("MOVE").value(), false);
  // The third call gave a valid "false"; this one gets a NO and must be an error, so that a
  // refusal is not mistaken for a missing capability.
  auto failed = s->has_capability("MOVE");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), mail_sync::imap::kNoCapabilities);
}

TEST_F(FakeServerSession, TriesFourAddressesAtMostAndNeverTheFifth) {
  FakeImapServer live(logged_in_script());
  uint16_t closed = test_peers::free_port("127.0.0.1");
  mail_sync::tls::ConnectOptions options;
  // The resolver ignores the host and port it is given. It borrows the local variables by
  // reference, so it must not be called after this test returns.
  options.resolver = [&](std::string_view,
                         uint16_t) -> base::Result<std::vector<mail_sync::tls::SocketAddress>> {
    std::vector<mail_sync::tls::SocketAddress> out;
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
      out.push_back(*mail_sync::tls::SocketAddress::from_numeric(ip, closed));
    }
    // This fifth address belongs to a server ready to accept the login, so the connection fails
    // only if the session stops after four.
    out.push_back(*mail_sync::tls::SocketAddress::from_numeric("127.0.0.1", live.port()));
    return out;
  };
  auto s =
      TlsImapSession::connect(account(live), mail_core::SecretString(std::string_view("secret")), options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), mail_sync::imap::kConnectFailed);
  // The last refusal is the cause, so that the user reads why.
  EXPECT_EQ(s.error().to_string(), std::string(mail_sync::imap::kConnectFailed) + ": Connection refused");
  EXPECT_EQ(live.connections(), 0);

  options.resolver = [](std::string_view,
                        uint16_t) -> base::Result<std::vector<mail_sync::tls::SocketAddress>> {
    // The resolver's own error becomes the cause, under a message different from the one for
    // refused connections.
    return base::fail("Name or service not known");
  };
  s = TlsImapSession::connect(account(live), mail_core::SecretString(std::string_view("secret")), options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(),
            std::string(mail_sync::imap::kResolveFailed) + ": Name or service not known");
}

TEST_F(FakeServerSession, SilentServerHitsTheInjectedTimeout) {
  // The only step waits for the close and no greeting is sent. The error is therefore about the
  // greeting and not about connecting.
  FakeImapServer server({read_until_closed()});
  mail_sync::tls::ConnectOptions options;
  options.socket_timeout = std::chrono::milliseconds(100);
  auto s =
      TlsImapSession::connect(account(server), mail_core::SecretString(std::string_view("secret")), options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), mail_sync::imap::kBadGreeting);
  EXPECT_THAT(s.error().to_string(), HasSubstr("timed out"));
}

// A server that keeps the line busy never trips the socket time-out; the deadline ends the greeting and each
// command all the same. The clock is virtual: every look at it is half a second later, the pace of the
// keep-alive lines in the field, so the default 60 s (plus 32 s for the 1 MiB limit) run out after 184
// reads, and an answer that comes within a few reads is taken as usual.
TEST_F(FakeServerSession, BusyServersMeetTheDeadline) {
  using test_peers::send_until_closed;
  struct Case {
    std::string name;
    std::vector<ScriptStep> script;
    bool connects;  // the greeting and LOGIN get through
    bool lists;     // LIST answers in time
  };
  // The last read takes the LIST command, so whatever a case appends arrives as its answer.
  const std::vector<ScriptStep> greet{send("* OK ready\r\n"), read_line(), send("{tag} OK in\r\n"),
                                      read_line()};
  auto with = [&](std::vector<ScriptStep> rest) {
    std::vector<ScriptStep> s = greet;
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
  };
  // The first case never ends its line, and the next two never send the tagged line that would
  // finish LIST. The last has two keep-alives before a complete answer, which must still be
  // accepted.
  const Case cases[] = {
      {"greeting a byte at a time", {send("* OK "), send_until_closed("x")}, false, false},
      {"keep-alive lines during LIST", with({send_until_closed("* OK still here\r\n")}), true, false},
      {"answer lines that never end", with({send_until_closed("* LIST () \"/\" INBOX\r\n")}), true, false},
      {"a few keep-alives, then the answer",
       with({send("* OK still here\r\n"), send("* OK still here\r\n"), send("* LIST () \"/\" INBOX\r\n"),
             send("{tag} OK done\r\n"), read_until_closed()}),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeImapServer server(c.script);
    // Shared, because the clock function keeps its own reference to the counter while the test
    // reads the count afterwards.
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    mail_sync::imap::SessionOptions session;
    session.deadline_clock = [ticks] {
      // fetch_add returns the old value, so the first look reads 0 ms, the second 500 ms, and the
      // look after 184 others reads 92 s, which is 60 s plus 32 s.
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(500) * ticks->fetch_add(1));
    };
    mail_sync::tls::ConnectOptions options;
    // This one is in real time, unlike the deadline, and a peer that keeps sending does not reach
    // it.
    options.socket_timeout = std::chrono::seconds(5);
    auto s = TlsImapSession::connect(account(server), mail_core::SecretString(std::string_view("secret")),
                                     options, session);
    if (!c.connects) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), mail_sync::imap::kBadGreeting);
      EXPECT_THAT(s.error().to_string(), HasSubstr(mail_sync::imap::kDeadlineExceeded));
      continue;
    }
    ASSERT_TRUE(s) << s.error().to_string();
    auto folders = s->folders("acc");
    if (c.lists) {
      ASSERT_TRUE(folders) << folders.error().to_string();
      EXPECT_EQ(folders->size(), 1u);
      continue;
    }
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error().to_string(), mail_sync::imap::kDeadlineExceeded);
    // 184 looks at half a second each make up the 92 s, so fewer would mean that the command was
    // given up too early.
    EXPECT_GE(ticks->load(), 184);
    EXPECT_FALSE(s->has_capability("IDLE"));  // the connection is given up
  }
}

}  // namespace
