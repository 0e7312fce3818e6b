/*
 * Runs the IMAP reader and writer over an in-memory stream, with no network: the input is the
 * server's side prepared in advance, and the bytes written are compared exactly. Reader tests take
 * one response at a time from a single Protocol, so the checks follow the order of the input
 * lines. Writer tests go through run, which numbers the commands A1, A2 and so on, sends the parts
 * and reads up to the matching tagged line. Malformed or oversized input has to end in an error,
 * while a NO or BAD leaves the connection usable.
 */
#include "mail_sync/imap/protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mail_sync/imap/session.hpp"
#include "memory_stream.hpp"

namespace {

using mail_sync::imap::Completion;
using mail_sync::imap::kResponseLimitExceeded;
using mail_sync::imap::literal;
using mail_sync::imap::Protocol;
using mail_sync::imap::raw;
using mail_sync::imap::Response;
using mail_sync::imap::Status;
using mail_sync::imap::str;
using mail_sync::imap::Value;
using mail_sync_test::MemoryStream;

TEST(ImapReader, ReadsEveryKindOfResponse) {
  MemoryStream s(
      "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"
      "* 23 EXISTS\r\n"
      "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
      "* LIST (\\HasNoChildren \\Sent) \"/\" \"Posta \\\"inviata\\\\\"\r\n"
      "* LIST () NIL {9}\r\nA\r\nB c(d)\r\n"
      "* 5 FETCH (UID 42 FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM TO)]<0> {3}\r\nabc RFC822.SIZE 77)\r\n"
      "+ go ahead\r\n"
      "+\r\n"
      "* BYE closing\n"
      "A7 NO [TRYCREATE] no such mailbox\r\n");
  Protocol p(s);
  auto greeting = p.read_greeting();
  ASSERT_TRUE(greeting) << greeting.error().to_string();
  EXPECT_EQ(greeting->status, Status::ok);
  EXPECT_EQ(greeting->code, "CAPABILITY");
  EXPECT_EQ(greeting->code_text, "IMAP4rev1 IDLE");
  // The bracketed part is split at its first space into code and code_text, and only what follows
  // the bracket is the text.
  EXPECT_EQ(greeting->text, "ready");

  auto exists = p.read_response();
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->number, 23u);
  EXPECT_EQ(exists->name, "EXISTS");
  EXPECT_EQ(exists->status, Status::none);

  auto validity = p.read_response();
  ASSERT_TRUE(validity);
  EXPECT_EQ(validity->code, "UIDVALIDITY");
  EXPECT_EQ(validity->code_text, "3857529045");

  auto list = p.read_response();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->values.size(), 3u);
  EXPECT_TRUE(list->values[0].is_list());
  // Atoms are compared without regard to case: the server sent \Sent.
  EXPECT_TRUE(list->values[0].items[1].is_atom("\\sent"));
  EXPECT_EQ(list->values[1].text, "/");
  // The backslash escapes are resolved, so the value ends in a single backslash.
  EXPECT_EQ(list->values[2].text, "Posta \"inviata\\");

  auto literal_list = p.read_response();
  ASSERT_TRUE(literal_list);
  EXPECT_TRUE(literal_list->values[1].is_nil());
  // The nine bytes of the literal include a line break, a space and parentheses. They are taken by
  // count, so none of them ends the value or the response.
  EXPECT_EQ(literal_list->values[2].text, "A\r\nB c(d)");

  auto fetch = p.read_response();
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->number, 5u);
  ASSERT_EQ(fetch->values.size(), 1u);
  const auto& items = fetch->values[0].items;
  // Names and values lie flat next to each other, and the flag list counts as one item. The
  // section name is a single atom in spite of the space and parentheses inside its brackets, which
  // puts the literal at index 5.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].number32(), 42u);
  EXPECT_EQ(items[4].text, "BODY[HEADER.FIELDS (FROM TO)]<0>");
  EXPECT_EQ(items[5].text, "abc");
  EXPECT_EQ(items[7].number(), 77u);

  for (const char* text : {"go ahead", ""}) {
    auto plus = p.read_response();
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->kind, Response::Kind::continuation);
    EXPECT_EQ(plus->text, text);
  }
  // This line ends in a bare LF, which is accepted as a line end too.
  auto bye = p.read_response();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, Status::bye);
  auto tagged = p.read_response();
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->kind, Response::Kind::tagged);
  EXPECT_EQ(tagged->tag, "A7");
  EXPECT_EQ(tagged->status, Status::no);
  EXPECT_EQ(mail_sync::imap::describe_refusal(*tagged), "IMAP NO: [TRYCREATE] no such mailbox");
}

TEST(ImapReader, NumbersRefuseOverflow) {
  Value v;
  struct Case {
    const char* text;
    std::optional<uint64_t> n64;
    std::optional<uint32_t> n32;
  };
  // The pairs sit on both sides of each limit: 4294967295 fits 32 bits and 4294967296 does not,
  // and one above UINT64_MAX gives no number instead of wrapping round to 0.
  const Case cases[] = {{"0", 0, 0},
                        {"4294967295", 4294967295u, 4294967295u},
                        {"4294967296", 4294967296u, std::nullopt},
                        {"18446744073709551615", UINT64_MAX, std::nullopt},
                        {"18446744073709551616", std::nullopt, std::nullopt},
                        {"12a", std::nullopt, std::nullopt},
                        {"", std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    v.text = c.text;
    EXPECT_EQ(v.number(), c.n64) << c.text;
    EXPECT_EQ(v.number32(), c.n32) << c.text;
  }
  // A message number beyond 32 bits fails the whole response; it is not cut down to a smaller one.
  MemoryStream s("* 4294967296 EXISTS\r\n");
  Protocol p(s);
  EXPECT_FALSE(p.read_response());
}

TEST(ImapReader, RefusesMalformedInput) {
  // Includes a stream that ends before its first byte and one that ends in the middle of a line;
  // both are errors, not an empty response.
  for (const char* input : {"* LIST (\\A \"/\" x\r\n", "* OK [UIDVALIDITY 1\r\n", "* LIST () \"/\" \"abc\r\n",
                            "* X {5\r\n", "* X {}\r\n", "* X \"a\\b\"\r\n", "A1 FOO bar\r\n", "* X ) \r\n",
                            "* X a\rb\r\n", "", "* OK partial"}) {
    MemoryStream s(input);
    Protocol p(s);
    auto r = p.read_response();
    EXPECT_FALSE(r) << input;
    // After a parse error the start of the next response is unknown, so the Protocol marks itself
    // as broken.
    EXPECT_TRUE(p.broken()) << input;
  }
  // The parentheses balance, so it is the nesting depth alone that is refused.
  std::string deep = "* X " + std::string(100, '(') + std::string(100, ')') + "\r\n";
  MemoryStream s(deep);
  Protocol p(s);
  EXPECT_FALSE(p.read_response());
}

// The budget covers every line and literal of one command; past it nothing more is read.
TEST(ImapReader, ResponseLimit) {
  struct Case {
    std::string name;
    std::string input;
    size_t limit;
    bool ok;
  };
  // The fixed parts take 7 bytes, 5 in front and 2 for the line end, so the filler is 1048576 - 7.
  // With - 6 the line is one byte too long.
  const std::string mib_line = "* OK " + std::string(1'048'576 - 7, 'x') + "\r\n";  // exactly 1 MiB
  // The line that announces a literal counts as well, so 100 bytes of data do not fit a limit of
  // 100. The size of 2^64 - 1 would wrap round if it were simply added to the bytes already used.
  const Case cases[] = {
      {"huge announced literal", "* 1 FETCH (BODY[] {4294967295}\r\n", 1'048'576, false},
      {"literal of 2^64 - 1", "* 1 FETCH (BODY[] {18446744073709551615}\r\n", 1'048'576, false},
      {"literal just over", "* 1 FETCH (BODY[] {100}\r\n" + std::string(100, 'a') + ")\r\n", 100, false},
      {"exactly the limit", mib_line, 1'048'576, true},
      {"one byte over", "* OK " + std::string(1'048'576 - 6, 'x') + "\r\n", 1'048'576, false},
  };
  for (const Case& c : cases) {
    MemoryStream s(c.input, 65536);
    Protocol p(s);
    p.set_response_limit(c.limit);
    // read_response is called directly here, so the test starts the budget itself under the new
    // limit.
    p.reset_budget();
    auto r = p.read_response();
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().to_string(), kResponseLimitExceeded) << c.name;
      // The announced size was refused before it was read: at most what came before it is consumed.
      EXPECT_LE(s.consumed(), c.limit + 65536) << c.name;
      // The refusal is lasting: reading on would take the unread literal for responses.
      EXPECT_FALSE(p.read_response()) << c.name;
    }
  }
}

TEST(ImapReader, BudgetSpansTheWholeCommand) {
  std::string lines;
  for (int i = 0; i < 20; ++i)
    lines += "* LIST () \"/\" box" + std::to_string(i) + "\r\n";
  lines += "A1 OK done\r\n";
  MemoryStream ok(lines);
  Protocol roomy(ok);
  EXPECT_TRUE(roomy.run({raw("LIST"), str(""), str("*")}));
  MemoryStream tight(lines);
  Protocol p(tight);
  // The first ten lines are 20 bytes each and use up exactly 200, so the eleventh goes over the
  // limit.
  p.set_response_limit(200);  // each line fits, all of them do not
  auto r = p.run({raw("LIST"), str(""), str("*")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), kResponseLimitExceeded);
}

// Plain ASCII goes out in quotes with escapes, other text as a literal whose size counts bytes:
// the eight letters of the password make {10} because two of them take two bytes in UTF-8. Each
// literal waits for a "+" line first.
TEST(ImapWriter, QuotesEscapesAndLiterals) {
  MemoryStream s("+ ok\r\nA1 OK done\r\n+ ok\r\nA2 OK done\r\n");
  Protocol p(s);
  ASSERT_TRUE(p.run({raw("LOGIN"), str("a\"b\\c"), str("pässwörd")}, true));
  ASSERT_TRUE(p.run({raw("APPEND"), str("Sent"), raw("(\\Seen)"), literal("xyz")}));
  EXPECT_EQ(s.written,
            "A1 LOGIN \"a\\\"b\\\\c\" {10}\r\npässwörd\r\n"
            "A2 APPEND \"Sent\" (\\Seen) {3}\r\nxyz\r\n");
}

TEST(ImapWriter, LiteralRefusedAndNulNeverSent) {
  // While waiting for the go-ahead the writer passes over an untagged line and then meets the
  // tagged NO. The command ends there, and the two literal bytes are not sent.
  MemoryStream refused("* OK still here\r\nA1 NO [CANNOT] not now\r\n");
  Protocol p(refused);
  auto r = p.run({raw("LOGIN"), str("user"), str("\xC3\xA8")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "IMAP NO: [CANNOT] not now");
  EXPECT_EQ(refused.written, "A1 LOGIN \"user\" {2}\r\n");

  MemoryStream nul("");
  Protocol q(nul);
  // The length is given explicitly because the NUL would end a plain C string. The check comes
  // before the first write, so not even the tag goes out.
  EXPECT_FALSE(q.run({raw("SELECT"), str(std::string_view("a\0b", 3))}));
  EXPECT_EQ(nul.written, "");
}

TEST(ImapWriter, CompletionCollectsUntaggedAndFailsOnNoBad) {
  MemoryStream s(
      "* CAPABILITY IMAP4rev1 IDLE\r\nA1 OK [READ-WRITE] fine\r\nA2 BAD what\r\n* BYE shutting down\r\n");
  Protocol p(s);
  auto ok = p.run({raw("CAPABILITY")});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->untagged.size(), 1u);
  EXPECT_EQ(ok->code, "READ-WRITE");
  auto bad = p.run({raw("NOOP")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "IMAP BAD: what");
  // The BYE arrives where the tagged answer is due and the stream then ends. The error quotes the
  // server's farewell, which says more than a closed connection would.
  auto bye = p.run({raw("NOOP")});
  ASSERT_FALSE(bye);
  EXPECT_THAT(bye.error().to_string(), testing::StartsWith("IMAP BYE: shutting down"));
}

}  // namespace
