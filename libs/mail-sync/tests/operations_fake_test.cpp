// The message operations against a scripted server: the command bytes each one sends and how each answer
// is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail_sync/imap/session.hpp"
#include "test_peers/fake_imap.hpp"
#include "test_peers/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using mail_sync::imap::Header;
using mail_sync::imap::TlsImapSession;
using test_peers::FakeImapServer;
using test_peers::ScriptStep;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The instant of the fixture's fixed clock. It comes back as 1700000000 in the expected texts
// where a FETCH answer has no readable INTERNALDATE.
const base::UtcInstant kNow = base::UtcInstant::from_unix(1'700'000'000);

// One command's answer: untagged lines, then the tagged line ("{tag}" is the command's tag).
struct Answer {
  // Sent byte for byte in this order, so each entry brings its own CRLF, and one entry may hold a
  // whole literal with line breaks inside.
  std::vector<std::string> lines;
  std::string tagged = "{tag} OK done\r\n";
};

// Turns the answers into a strict dialogue: greeting, LOGIN and its OK, then one line read for
// each answer before that answer goes out. An answer therefore belongs to the next command line
// received, whatever that command is, so a test must list its answers in the order in which the
// session sends its commands.
std::vector<ScriptStep> script(const std::vector<Answer>& answers) {
  // LOGIN is taken as a single line. That holds while user name and password are plain ASCII; a
  // value sent as a literal would need a go-ahead and a second read.
  std::vector<ScriptStep> s{test_peers::send("* OK ready\r\n"), test_peers::read_line(),
                            test_peers::send("{tag} OK in\r\n")};
  for (const Answer& a : answers) {
    s.push_back(test_peers::read_line());
    for (const auto& l : a.lines)
      s.push_back(test_peers::send(l));
    s.push_back(test_peers::send(a.tagged));
  }
  // Keeps recording whatever comes after the last answer, such as an APPEND literal or a command
  // nobody expected, and ends only when the client closes the connection.
  s.push_back(test_peers::read_until_closed());
  return s;
}

// Builds a complete header answer with \Seen set. The date argument carries its own double quotes,
// so a test can put any token in that place.
std::string fetch_line(uint32_t seq, uint32_t uid, const std::string& header,
                       const std::string& date = "\"17-Jul-1996 02:44:25 -0700\"") {
  // The literal's size is taken from the header itself, so the two cannot drift apart: "Subject:
  // x" with its line end and the blank line gives {14}.
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) INTERNALDATE " +
         date + " BODY[HEADER]<0> {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

// PEEK keeps the fetch from setting \Seen on the server. The partial range asks for at most the
// first 65536 bytes, which the server labels <0> in its answer.
const char* const kHeaderItems = "(UID FLAGS INTERNALDATE BODY.PEEK[HEADER]<0.65536>)";

// Gives each test a scripted server and a session logged in to it. The order of calls is start,
// then the operations, then commands, which ends the session; a loop over cases repeats that
// cycle, and each start puts a new server and session in place.
class FakeOperations : public testing::Test {
 protected:
  void SetUp() override { test_peers::TestCa::shared(); }

  // Leaves a session that has finished LOGIN, so the first command of a test carries the tag A2.
  // The wait options are taken by value because the clock may be filled in here.
  void start(const std::vector<Answer>& answers, mail_sync::imap::SessionOptions wait = {}) {
    server_ = std::make_unique<FakeImapServer>(script(answers));
    mail_core::models::Account a;
    a.id = "acc";
    a.imapHost = "localhost";
    a.imapPort = server_->port();
    a.username = "alice";
    mail_sync::tls::ConnectOptions options;
    options.socket_timeout = 2s;
    // A test that brings no clock gets the fixed one, which makes the fallback date of a header
    // predictable.
    if (wait.clock == nullptr) wait.clock = &clock_;
    auto s = TlsImapSession::connect(a, mail_core::SecretString(std::string_view("secret")), options, wait);
    ASSERT_TRUE(s) << s.error().to_string();
    session_.emplace(std::move(*s));
  }
  TlsImapSession& session() { return *session_; }

  // Every command line after LOGIN, the session dropped first.
  std::vector<std::string> commands() {
    // The script ends by reading until the client closes, so the session has to go before
    // wait_done; with the connection still open the wait would have nothing to end it. Only after
    // that is the received text complete.
    session_.reset();
    server_->wait_done();
    std::vector<std::string> out;
    std::string all = server_->received();
    // Splits at CRLF and keeps empty lines, so the blank line inside an APPEND literal shows up as
    // an entry of its own. A tail without CRLF is dropped.
    for (size_t at = 0; at < all.size();) {
      size_t eol = all.find("\r\n", at);
      if (eol == std::string::npos) break;
      out.push_back(all.substr(at, eol - at));
      at = eol + 2;
    }
    if (!out.empty()) out.erase(out.begin());  // LOGIN
    return out;
  }

  static std::vector<uint32_t> uids_of(const std::vector<Header>& hs) {
    std::vector<uint32_t> out;
    for (const auto& h : hs)
      out.push_back(h.uid);
    return out;
  }

  // Declared before the session because the session is given a pointer to it. Members are
  // destroyed in reverse order: the session closes first, then the server goes, then the clock.
  base::FixedClock clock_{kNow};
  std::unique_ptr<FakeImapServer> server_;
  std::optional<TlsImapSession> session_;
};

// The search range starts at the last known UID plus one, and the hits are sorted and cut to the
// limit before any header is fetched. Hits 7 3 5 with a limit of 2 become 3,5; UID 7 is left out
// because the oldest come first.
TEST_F(FakeOperations, NewHeadersSearchesAboveTheLastUidAndKeepsTheOldest) {
  struct Case {
    std::string name;
    uint32_t last;
    size_t limit;
    std::vector<Answer> answers;
    std::vector<std::string> commands;
    std::vector<uint32_t> uids;
  };
  // At UINT32_MAX there is no next UID to search from, and a limit of 0 asks for nothing, so both
  // return empty without a command. In IMAP the range 101:* still matches the highest message when
  // that is UID 90, so hits below the start must be filtered out.
  const Case cases[] = {
      {"last UID at the top", UINT32_MAX, 300, {}, {}, {}},
      {"limit 0", 5, 0, {}, {}, {}},
      {"the server names its highest UID below n",
       100,
       300,
       {{{"* SEARCH 90\r\n"}}},
       {"A2 UID SEARCH UID 101:*"},
       {}},
      {"oldest two of three",
       0,
       2,
       {{{"* SEARCH 7 3 5\r\n"}},
        {{fetch_line(1, 3, "Subject: a\r\n\r\n"), fetch_line(2, 5, "Subject: b\r\n\r\n")}}},
       {"A2 UID SEARCH UID 1:*", std::string("A3 UID FETCH 3,5 ") + kHeaderItems},
       {3, 5}},
  };
  for (const Case& c : cases) {
    start(c.answers);
    auto got = session().new_headers(c.last, c.limit);
    ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(uids_of(*got), c.uids) << c.name;
    // Comes after the result checks because commands drops the session that the operation ran on.
    EXPECT_EQ(commands(), c.commands) << c.name;
  }
}

// Works in two steps: a FETCH by sequence number learns the UIDs, then the headers are fetched by
// UID. The range begins at exists - limit + 1, so 1000 messages and a limit of 300 give 701:1000,
// while 10 messages give 1:10 because the start cannot fall below 1.
TEST_F(FakeOperations, RecentHeadersFetchesTheNewestBySequenceNumber) {
  struct Case {
    uint32_t exists;
    size_t limit;
    std::string command;
  };
  const Case cases[] = {{1000, 300, "A2 FETCH 701:1000 UID"}, {10, 300, "A2 FETCH 1:10 UID"}};
  for (const Case& c : cases) {
    // The first answer mixes in an EXISTS line and a FETCH without a UID, and neither adds to the
    // list. The UIDs are passed on as they arrived, 41 before 40, not sorted.
    start(
        {{{"* 1 EXISTS\r\n", "* 1 FETCH (UID 41)\r\n", "* 2 FETCH (FLAGS ())\r\n", "* 3 FETCH (UID 40)\r\n"}},
         {{fetch_line(1, 41, "A: 1\r\n\r\n"), fetch_line(3, 40, "A: 2\r\n\r\n")}}});
    auto got = session().recent_headers(c.exists, c.limit);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_THAT(uids_of(*got), ElementsAre(41, 40));
    EXPECT_THAT(commands(), ElementsAre(c.command, std::string("A3 UID FETCH 41,40 ") + kHeaderItems));
  }
  // No answer is scripted, so an empty mailbox and a limit of 0 have to be settled without asking
  // the server.
  start({});
  EXPECT_TRUE(session().recent_headers(0, 300)->empty());
  EXPECT_TRUE(session().recent_headers(5, 0)->empty());
  EXPECT_TRUE(commands().empty());
}

// Twenty UIDs make batches of 8, 8 and 4, each with its own tag. The answers are bare OKs, which
// is a valid outcome: a message may be gone by the time it is fetched.
TEST_F(FakeOperations, HeadersGoEightAtATime) {
  std::vector<uint32_t> uids;
  for (uint32_t u = 1; u <= 20; ++u)
    uids.push_back(u);
  start({{}, {}, {}});
  auto got = session().headers(uids);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->empty()) << "UIDs without an answer are simply missing";
  EXPECT_THAT(commands(), ElementsAre(std::string("A2 UID FETCH 1,2,3,4,5,6,7,8 ") + kHeaderItems,
                                      std::string("A3 UID FETCH 9,10,11,12,13,14,15,16 ") + kHeaderItems,
                                      std::string("A4 UID FETCH 17,18,19,20 ") + kHeaderItems));
  // The set is written as given, with neither sorting nor removal of duplicates, so a caller who
  // needs either must do it first.
  const uint32_t repeated[] = {3, 1, 3};
  EXPECT_EQ(mail_sync::imap::uid_set(repeated), "3,1,3");
}

// An error in one batch fails the whole call, including the header that batch one had already
// delivered. What must survive is the pairing of commands and answers, since a leftover answer
// would be taken for the reply to the next command.
TEST_F(FakeOperations, AFailedBatchLeavesTheConnectionInStep) {
  std::vector<uint32_t> uids;
  for (uint32_t u = 1; u <= 20; ++u)
    uids.push_back(u);
  for (size_t depth : {size_t{1}, size_t{16}}) {
    mail_sync::imap::SessionOptions options;
    // With a depth of 1 each answer is read before the next batch is sent. With 16 all three
    // batches are on their way before the second answer turns out to be faulty.
    options.header_pipeline = depth;
    // The second batch's answer is faulty; with batches in flight the third is still read before the next
    // command.
    start({{{fetch_line(1, 1, "A: 1\r\n\r\n")}},
           {{"* 9 FETCH (UID 9 FLAGS ())\r\n"}},
           {{fetch_line(17, 17, "A: 2\r\n\r\n")}},
           {{"* CAPABILITY IMAP4rev1 IDLE\r\n"}}},
          options);
    auto got = session().headers(uids);
    // UID 9 belongs to the second batch but comes without header data, and that is an error,
    // unlike a UID that is not answered at all.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), mail_sync::imap::kFetchWithoutHeaders);
    if (depth == 1) {
      // Nothing was sent after the failure: the third answer goes to CAPABILITY, which finds no CAPABILITY
      // line and fails. Only the pipelined form has to drain.
      EXPECT_FALSE(session().has_capability("IDLE"));
      // Two FETCH commands and CAPABILITY; the third batch never left.
      EXPECT_EQ(commands().size(), 3u);
    } else {
      EXPECT_TRUE(session().has_capability("IDLE").value());
      // Three FETCH commands and CAPABILITY, which gets the fourth answer because the third was
      // read and thrown away.
      EXPECT_EQ(commands().size(), 4u);
    }
  }
}

// Tells an answer to our own request from news the server pushes in between. Header data or an
// INTERNALDATE without a UID is an error, because it cannot be assigned to a message; flags alone
// without a UID are only another client's change and are skipped.
TEST_F(FakeOperations, HowFetchAnswersAreRead) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string expected;  // "uid/seen/received-seconds/raw;..." or the error
  };
  const std::string h = "Subject: x\r\n\r\n";
  // UID 77 may lack header data because it is not in the batch, whereas UID 1 may not. UID 2 is
  // accepted with RFC822.HEADER in place of BODY[HEADER], and having no INTERNALDATE it takes the
  // clock's 1700000000.
  const Case cases[] = {
      {"header data without UID",
       {"* 1 FETCH (FLAGS () BODY[HEADER]<0> {14}\r\n" + h + ")\r\n"},
       std::string(mail_sync::imap::kFetchWithoutUid)},
      {"INTERNALDATE without UID",
       {"* 1 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n"},
       std::string(mail_sync::imap::kFetchWithoutUid)},
      {"batch UID without header data",
       {"* 1 FETCH (UID 1 FLAGS ())\r\n"},
       std::string(mail_sync::imap::kFetchWithoutHeaders)},
      {"batch UID with NIL header",
       {"* 1 FETCH (UID 1 BODY[HEADER] NIL)\r\n"},
       std::string(mail_sync::imap::kFetchWithoutHeaders)},
      {"another client's flag changes and other untagged data are skipped",
       {"* 9 FETCH (FLAGS (\\Seen))\r\n", "* 3 EXISTS\r\n", "* 1 RECENT\r\n", "* 2 EXPUNGE\r\n",
        "* 8 FETCH (UID 77 FLAGS (\\Flagged))\r\n", "* FLAGS (\\Seen \\Deleted)\r\n", fetch_line(1, 1, h),
        "* 2 FETCH (UID 2 FLAGS (\\Flagged \\Answered) RFC822.HEADER {14}\r\n" + h + ")\r\n"},
       "1/1/837596665/" + h + ";2/0/1700000000/" + h},
      {"unreadable INTERNALDATE gives the current time",
       {fetch_line(1, 2, h, "\"32-Jul-1996 02:44:25 -0700\"")},
       "2/1/1700000000/" + h},
  };
  for (const Case& c : cases) {
    start({{c.lines}});
    // Decides which UIDs must bring header data. In the last case only UID 2 is answered, and UID
    // 1 is missing from the result without an error.
    const uint32_t batch[] = {1, 2};
    auto got = session().headers(batch);
    std::string text;
    if (!got) {
      text = got.error().to_string();
    } else {
      for (const auto& x : *got) {
        if (!text.empty()) text += ";";
        text += std::to_string(x.uid) + "/" + std::to_string(x.flags.seen) + "/" +
                std::to_string(x.received.seconds) + "/" + x.raw;
      }
    }
    EXPECT_EQ(text, c.expected) << c.name;
    // The text form shows only the seen flag, so the other two are checked here. Index 1 is UID 2,
    // the second header returned.
    if (got && c.name.starts_with("another")) {
      EXPECT_TRUE((*got)[1].flags.flagged && (*got)[1].flags.answered);
    }
  }
}

TEST_F(FakeOperations, InternalDates) {
  using mail_sync::imap::parse_internal_date;
  // The offset is subtracted to reach UTC: 02:44:25 at -0700 is 09:44:25 UTC.
  EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700")->seconds, 837596665);
  // A one-digit day is padded with a space, and month names match in any case. Midnight at +0100
  // is 23:00 UTC on the day before, hence 3600 seconds less than midnight UTC.
  EXPECT_EQ(parse_internal_date(" 1-jan-2024 00:00:00 +0100")->seconds, 1704063600);
  // In order: empty, no time, unknown month, 29 February in a year without one, hour 24, an offset
  // without its sign, and a trailing space. The whole text has to match, since a partly read date
  // would pass for a real one.
  for (const char* bad :
       {"", "17-Jul-1996", "17-Jux-1996 02:44:25 -0700", "29-Feb-2023 00:00:00 +0000",
        "17-Jul-1996 24:00:00 +0000", "17-Jul-1996 02:44:25 0700", "17-Jul-1996 02:44:25 -0700 "}) {
    EXPECT_FALSE(parse_internal_date(bad)) << bad;
  }
}

// body sends two commands: one for the size, then one for the content if the size allows it. A
// message that is gone or has a NIL body gives an empty result, while a refusal or a broken answer
// gives an error.
TEST_F(FakeOperations, BodyChecksTheSizeFirstAndRestoresTheLimit) {
  const std::string big(2'000'000, 'm');  // above the usual 1 MiB: only the raised limit lets it through
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::vector<std::string> commands;
    std::string expected;  // "none", "bytes:<size>" or the error
  };
  // 52428801 is 50 MiB plus one byte, so the content is never requested. An answer about UID 8
  // says nothing about UID 7, which therefore counts as gone. The last case announces 64 MiB plus
  // one byte and sends none of it: the announced size alone is enough to stop.
  const Case cases[] = {
      {"over 50 MiB",
       {{{"* 1 FETCH (UID 7 RFC822.SIZE 52428801)\r\n"}}},
       {"A2 UID FETCH 7 (UID RFC822.SIZE)"},
       std::string(mail_sync::imap::kMessageTooLarge)},
      {"gone", {{{"* 1 FETCH (UID 8 RFC822.SIZE 10)\r\n"}}}, {"A2 UID FETCH 7 (UID RFC822.SIZE)"}, "none"},
      {"no size",
       {{{"* 1 FETCH (UID 7)\r\n"}}},
       {"A2 UID FETCH 7 (UID RFC822.SIZE)"},
       std::string(mail_sync::imap::kNoMessageSize)},
      {"whole message",
       {{{"* 1 FETCH (UID 7 RFC822.SIZE 2000000)\r\n"}},
        {{"* 1 FETCH (UID 7 BODY[] {2000000}\r\n" + big + ")\r\n", "* 1 FETCH (FLAGS (\\Seen))\r\n"}}},
       {"A2 UID FETCH 7 (UID RFC822.SIZE)", "A3 UID FETCH 7 (UID BODY.PEEK[])"},
       "bytes:2000000"},
      {"BODY[] NIL",
       {{{"* 1 FETCH (UID 7 RFC822.SIZE 5)\r\n"}}, {{"* 1 FETCH (UID 7 BODY[] NIL)\r\n"}}},
       {"A2 UID FETCH 7 (UID RFC822.SIZE)", "A3 UID FETCH 7 (UID BODY.PEEK[])"},
       "none"},
      {"refused",
       {{{"* 1 FETCH (UID 7 RFC822.SIZE 5)\r\n"}}, {{}, "{tag} NO [UNAVAILABLE] try later\r\n"}},
       {"A2 UID FETCH 7 (UID RFC822.SIZE)", "A3 UID FETCH 7 (UID BODY.PEEK[])"},
       "IMAP NO: [UNAVAILABLE] try later"},
      {"answer past 64 MiB",
       {{{"* 1 FETCH (UID 7 RFC822.SIZE 5)\r\n"}}, {{"* 1 FETCH (UID 7 BODY[] {67108865}\r\n"}}},
       {"A2 UID FETCH 7 (UID RFC822.SIZE)", "A3 UID FETCH 7 (UID BODY.PEEK[])"},
       std::string(mail_sync::imap::kResponseLimitExceeded)},
  };
  for (const Case& c : cases) {
    start(c.answers);
    auto got = session().body(7);
    std::string text = !got    ? got.error().to_string()
                       : !*got ? "none"
                               : "bytes:" + std::to_string((*got)->size());
    EXPECT_EQ(text, c.expected) << c.name;
    // Checked for each case, because a raised limit left behind on an error path would apply to
    // later commands as well.
    EXPECT_EQ(session().response_limit(), mail_sync::imap::kDefaultResponseLimit) << c.name;
    EXPECT_EQ(commands(), c.commands) << c.name;
  }
  // IMAP UIDs start at 1, so 0 is refused as an argument.
  start({});
  EXPECT_EQ(session().body(0).error().to_string(), mail_sync::imap::kBadUid);
}

// A HEADER search in IMAP matches substrings, so a hit is only a candidate. The headers of the
// hits are fetched and the Message-ID is compared in full, with surrounding white space removed:
// <xid@x> is found by a lax search but is not <id@x>.
TEST_F(FakeOperations, SentCopyNeedsAnExactMessageId) {
  auto block = [](uint32_t uid, const std::string& id) {
    return fetch_line(uid, uid, "Message-ID: " + id + "\r\nSubject: s\r\n\r\n");
  };
  // Lists the UIDs from count down to 1, while the scripted header batches rise from 1.
  auto search = [](uint32_t count) {
    std::string line = "* SEARCH";
    for (uint32_t u = count; u >= 1; --u)
      line += " " + std::to_string(u);
    return line + "\r\n";
  };
  const std::string examine = "* OK [UIDVALIDITY 5] ok\r\n";
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::string expected;
    size_t commands;
  };
  // The only exact match is UID 32, the last of the fourth batch, so all four batches are needed.
  // With EXAMINE and SEARCH that makes six commands.
  std::vector<Answer> thirty_two{{{examine}}, {{search(32)}}};
  for (uint32_t batch = 0; batch < 4; ++batch) {
    Answer a;
    for (uint32_t u = batch * 8 + 1; u <= batch * 8 + 8; ++u)
      a.lines.push_back(block(u, u == 32 ? "<id@x>" : "<other" + std::to_string(u) + "@x>"));
    thirty_two.push_back(a);
  }
  // 32 candidates are still examined; the 33rd turns the result into an error before any header is
  // fetched, which leaves two commands.
  const Case cases[] = {
      {"33 matches",
       {{{examine}}, {{search(33)}}},
       std::string(mail_sync::imap::kTooManyMessageIdMatches),
       2},
      {"32 matches, the last exact", thirty_two, "true", 6},
      {"no match", {{{examine}}, {{"* SEARCH\r\n"}}}, "false", 2},
      {"white space around", {{{examine}}, {{search(1)}}, {{block(1, "  <id@x>\t")}}}, "true", 3},
      {"only contains the id", {{{examine}}, {{search(1)}}, {{block(1, "<xid@x>")}}}, "false", 3},
  };
  for (const Case& c : cases) {
    start(c.answers);
    auto got = session().sent_copy_exists("Posta inviata", "<id@x>");
    EXPECT_EQ(got ? (*got ? "true" : "false") : got.error().to_string(), c.expected) << c.name;
    auto sent = commands();
    ASSERT_EQ(sent.size(), c.commands) << c.name;
    EXPECT_EQ(sent[0], "A2 EXAMINE \"Posta inviata\"");
    EXPECT_EQ(sent[1], "A3 UID SEARCH HEADER Message-ID \"<id@x>\"");
  }
  // An empty Message-ID is refused with the same error as a bad mailbox name.
  start({{{examine}}});
  EXPECT_EQ(session().sent_copy_exists("Sent", "").error().to_string(), mail_sync::imap::kBadMailboxName);
}

// Seven operations take the seven answers in turn, so their order here is tied to the script. The
// FETCH and EXPUNGE lines that come with the first and third answer do not disturb the result.
TEST_F(FakeOperations, StoreExpungeCopyMoveAndAppend) {
  start({{{"* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n"}},
         {},
         {{"* 3 EXPUNGE\r\n"}},
         {},
         {},
         {},
         {{"+ go\r\n"}, "{tag} OK [APPENDUID 1 9] done\r\n"}});
  const uint32_t two[] = {4, 2};
  EXPECT_TRUE(session().set_flag(two, mail_sync::imap::MessageFlag::seen, true));
  EXPECT_TRUE(session().mark_deleted(two));
  EXPECT_TRUE(session().expunge(two, true));
  EXPECT_TRUE(session().uid_copy(two, "a\"b\\c"));
  EXPECT_TRUE(session().uid_move(two, "Archivio"));
  const uint32_t one[] = {9};
  EXPECT_TRUE(session().set_flag(one, mail_sync::imap::MessageFlag::answered, false));
  // The literal is 18 bytes: 12 for the subject line, 2 for the blank line and 4 for the last
  // line. One more CRLF follows it to end the command, which accounts for the final empty string
  // in the expected list.
  EXPECT_TRUE(session().append_sent("Posta inviata", "Subject: s\r\n\r\nhi\r\n"));
  // Nothing to do sends nothing; with no UIDPLUS the refusal comes first, even for nothing.
  EXPECT_TRUE(session().expunge({}, true));
  EXPECT_EQ(session().expunge({}, false).error().to_string(), mail_sync::imap::kNoUidplus);
  // The empty UID list is looked at before the mailbox name, so an empty name passes here and
  // fails below, where there is a UID to copy.
  EXPECT_TRUE(session().uid_copy({}, ""));
  EXPECT_TRUE(session().uid_move({}, ""));
  EXPECT_TRUE(session().set_flag({}, mail_sync::imap::MessageFlag::flagged, true));
  EXPECT_EQ(session().uid_copy(one, "").error().to_string(), mail_sync::imap::kBadMailboxName);
  // A carriage return inside a quoted name would break the command line in two, so the name is
  // refused and nothing is sent.
  EXPECT_EQ(session().uid_move(one, "a\rb").error().to_string(), mail_sync::imap::kBadMailboxName);
  EXPECT_EQ(session().append_sent("", "x").error().to_string(), mail_sync::imap::kBadMailboxName);
  EXPECT_THAT(
      commands(),
      ElementsAre("A2 UID STORE 4,2 +FLAGS.SILENT (\\Seen)", "A3 UID STORE 4,2 +FLAGS.SILENT (\\Deleted)",
                  "A4 UID EXPUNGE 4,2", "A5 UID COPY 4,2 \"a\\\"b\\\\c\"", "A6 UID MOVE 4,2 \"Archivio\"",
                  "A7 UID STORE 9 -FLAGS.SILENT (\\Answered)", "A8 APPEND \"Posta inviata\" (\\Seen) {18}",
                  "Subject: s", "", "hi", ""));
}

// The server's own wording is kept and the name of the failed step is put in front of it, so a
// caller can tell which operation failed and why.
TEST_F(FakeOperations, FailuresCarryTheirContext) {
  struct Case {
    std::string name;
    std::function<base::Result<void>(TlsImapSession&)> run;
    std::string outer;
  };
  const uint32_t one[] = {9};
  const Case cases[] = {
      {"mark deleted", [&](TlsImapSession& s) { return s.mark_deleted(one); },
       std::string(mail_sync::imap::kMarkDeletedFailed)},
      {"expunge", [&](TlsImapSession& s) { return s.expunge(one, true); },
       std::string(mail_sync::imap::kExpungeFailed)},
      {"copy", [&](TlsImapSession& s) { return s.uid_copy(one, "X"); },
       std::string(mail_sync::imap::kCopyFailed)},
      {"move", [&](TlsImapSession& s) { return s.uid_move(one, "X"); },
       std::string(mail_sync::imap::kMoveFailed)},
      // A NO in place of the go-ahead: the literal never goes out.
      {"append", [&](TlsImapSession& s) { return s.append_sent("Sent", "Subject: s\r\n\r\n"); },
       std::string(mail_sync::imap::kAppendFailed)},
  };
  for (const Case& c : cases) {
    start({{{}, "{tag} NO [TRYCREATE] no such mailbox\r\n"}});
    auto r = c.run(session());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.outer + ": IMAP NO: [TRYCREATE] no such mailbox") << c.name;
    // One command per case: a refusal is neither retried nor followed by another attempt. For
    // APPEND the count also shows that no literal line was sent.
    auto sent = commands();
    EXPECT_EQ(sent.size(), 1u) << c.name;
  }
}

TEST_F(FakeOperations, PollingExaminesAtEveryStep) {
  // The 10, 45 and 240 second pattern at a thousandth of the time: a 30 ms step.
  struct Case {
    std::chrono::milliseconds timeout;
    size_t examines;
  };
  // The first EXAMINE sets the baseline at once, and the last wait is cut to the time left. With a
  // 30 ms step, 10 ms gives looks at 0 and 10, 45 ms gives 0, 30 and 45, and 240 ms gives 0, 30
  // and so on up to 240, which is nine.
  const Case cases[] = {{10ms, 2}, {45ms, 3}, {240ms, 9}};
  for (const Case& c : cases) {
    // Two answers more than needed, so that a surplus EXAMINE is answered and shows up as a wrong
    // count.
    std::vector<Answer> answers(c.examines + 2, Answer{{"* 4 EXISTS\r\n", "* OK [UIDVALIDITY 5] ok\r\n"}});
    mail_sync::imap::SessionOptions wait;
    wait.poll_step = 30ms;
    start(answers, wait);
    auto started = std::chrono::steady_clock::now();
    auto changed = session().wait_for_change("INBOX", false, c.timeout);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_FALSE(*changed);
    // Measured with the steady clock, because the session's own clock stands still in this
    // fixture.
    EXPECT_GE(took, c.timeout);
    auto sent = commands();
    EXPECT_EQ(sent.size(), c.examines) << c.timeout.count();
    for (const auto& line : sent)
      EXPECT_THAT(line, testing::EndsWith(" EXAMINE \"INBOX\""));
  }
  // A different count is a change.
  mail_sync::imap::SessionOptions wait;
  // The first count of 4 is the baseline, the second equals it and the third is 5, so the call
  // returns after three commands, long before the 10 seconds are over.
  wait.poll_step = 5ms;
  start({{{"* 4 EXISTS\r\n", "* OK [UIDVALIDITY 5] ok\r\n"}},
         {{"* 4 EXISTS\r\n", "* OK [UIDVALIDITY 5] ok\r\n"}},
         {{"* 5 EXISTS\r\n", "* OK [UIDVALIDITY 5] ok\r\n"}}},
        wait);
  EXPECT_TRUE(session().wait_for_change("INBOX", false, 10s).value());
  EXPECT_EQ(commands().size(), 3u);
}

// IDLE does not fit the usual pattern of one line and one answer: the server first sends a
// go-ahead, then news at any time, and its tagged line only after DONE. Each case therefore writes
// out its own script and connects by hand.
TEST_F(FakeOperations, IdleIgnoresKeepAlivesAndEndsAtTheRoundsEnd) {
  using test_peers::pause;
  using test_peers::read_line;
  using test_peers::send;
  struct Case {
    std::string name;
    std::vector<ScriptStep> during;
    bool changed;
  };
  // The keep-alive text is compared without regard to case but otherwise in full, so one
  // additional exclamation mark already counts as a change.
  const Case cases[] = {
      {"keep-alive every third of the round",
       {pause(100ms), send("* OK Still here\r\n"), pause(100ms), send("* ok STILL HERE\r\n")},
       false},
      {"a new message", {pause(30ms), send("* 5 EXISTS\r\n")}, true},
      {"a near keep-alive is a change", {send("* OK Still here!\r\n")}, true},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> s{send("* OK ready\r\n"), read_line(), send("A1 OK in\r\n"), read_line(),
                              send("+ idling\r\n")};
    s.insert(s.end(), c.during.begin(), c.during.end());
    s.push_back(read_line());
    // DONE has no tag of its own; the server completes the IDLE command, whose tag is A2.
    s.push_back(send("A2 OK Idle completed\r\n"));
    s.push_back(read_line());
    s.push_back(send("* CAPABILITY IMAP4rev1 IDLE\r\n"));
    s.push_back(send("{tag} OK done\r\n"));
    s.push_back(test_peers::read_until_closed());
    server_ = std::make_unique<FakeImapServer>(s);
    mail_core::models::Account a;
    a.id = "acc";
    a.imapHost = "localhost";
    a.imapPort = server_->port();
    a.username = "alice";
    mail_sync::tls::ConnectOptions options;
    options.socket_timeout = 2s;
    auto connected = TlsImapSession::connect(a, mail_core::SecretString(std::string_view("secret")), options);
    ASSERT_TRUE(connected) << connected.error().to_string();
    session_.emplace(std::move(*connected));
    auto started = std::chrono::steady_clock::now();
    // In IDLE mode the mailbox name is not used: no EXAMINE appears among the commands.
    auto changed = session().wait_for_change("ignored", true, 300ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(changed) << c.name << ": " << changed.error().to_string();
    EXPECT_EQ(*changed, c.changed) << c.name;
    if (!c.changed) {
      EXPECT_GE(took, 300ms) << c.name;
      // Shows that a keep-alive does not restart the round. A new 300 ms counted from the one at
      // 200 ms would end at 500.
      EXPECT_LT(took, 500ms) << c.name;
    }
    // DONE and its answer were read: the session goes on.
    EXPECT_TRUE(session().has_capability("IDLE").value()) << c.name;
    EXPECT_THAT(commands(), ElementsAre("A2 IDLE", "DONE", "A3 CAPABILITY")) << c.name;
  }
}

// A tagged BAD in place of the go-ahead means that the server never started idling. A DONE sent
// now would be read as the next command and would use up the answer meant for CAPABILITY.
TEST_F(FakeOperations, IdleRefusedNeedsNoDone) {
  start({{{}, "{tag} BAD IDLE not supported\r\n"}, {{"* CAPABILITY IMAP4rev1\r\n"}}});
  auto changed = session().wait_for_change("INBOX", true, 1s);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().to_string(), "IMAP BAD: IDLE not supported");
  EXPECT_FALSE(session().has_capability("IDLE").value());
  EXPECT_THAT(commands(), ElementsAre("A2 IDLE", "A3 CAPABILITY"));
}

}  // namespace
