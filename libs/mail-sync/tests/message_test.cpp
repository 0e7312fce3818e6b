// Outgoing messages: the ordered checks, the MIME structure read back with the parser, headers and envelope.
#include "mail_sync/smtp/message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "mail_sync/mime/gmime.hpp"
#include "mail_sync/mime/mime.hpp"

namespace {

using namespace mail_sync::smtp;
using mail_sync::mime::gmime::parse_message;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The address has capitals on purpose: the tests below expect it in lower case in the From header
// and in the envelope.
Account account() {
  Account a;
  a.id = "acc-1";
  a.email = "Mario@Example.ORG";
  a.senderName = "Mario Rossi";
  return a;
}

// A mail that passes every check, so a test changes just what it is about. The body ends in a bare
// line feed, which must leave as CRLF.
OutgoingMail simple() {
  return OutgoingMail::from_account(account(), {MailAddress{"Anna", "anna@example.net"}}, "Ciao", "Testo\n");
}

// Turns the result into one comparable string: the error message, or an empty string when the
// build succeeds. An expected "" in the table therefore means that the mail must build.
std::string check_failure(const OutgoingMail& mail, const Account& from = account()) {
  auto built = build_message(from, mail);
  return built ? "" : built.error().message();
}

// Rows named after two checks break both at once, and the expected message is that of the check
// that must run first. Swapping two checks in build_message would change which message comes back.
TEST(BuildMessageTest, ChecksInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(OutgoingMail&, Account&)> change;
    std::string expected;
  };
  // Exactly the limit by itself; with the six body bytes of simple() the total goes past it. Some
  // lambdas hold it by reference, so it has to live until the loop below has ended.
  const std::string big(kMaxOutgoingBytes, 'b');
  const Case cases[] = {
      {"account and recipients",
       [](OutgoingMail& m, Account&) {
         m.accountId = "other";
         m.to.clear();
       },
       "L'account di invio non corrisponde"},
      {"recipients and size",
       [&](OutgoingMail& m, Account&) {
         m.to.clear();
         m.html = big;
       },
       "Indicare almeno un destinatario"},
      {"size and subject",
       [&](OutgoingMail& m, Account&) {
         m.attachments.push_back({"a.bin", "application/octet-stream", big});
         m.subject = "a\tb";
       },
       "Email superiore al limite di 50 MiB"},
      {"subject and sender",
       [](OutgoingMail& m, Account& a) {
         // 0x7F is the DEL character, which counts as a control although it lies above the
         // printable ASCII range.
         m.subject = "fine\x7F";
         a.email = "not-an-address";
       },
       "Carattere di controllo non consentito nelle intestazioni email"},
      {"C1 control in subject", [](OutgoingMail& m, Account&) { m.subject = "x\xC2\x85y"; },
       "Carattere di controllo non consentito nelle intestazioni email"},
      {"sender and in-reply-to",
       [](OutgoingMail& m, Account& a) {
         a.email = "not-an-address";
         m.inReplyTo = "bad";
       },
       "Indirizzo email non valido"},
      {"recipient name with a line break",
       [](OutgoingMail& m, Account&) {
         // If let through, the line break in the display name would start a header line of its
         // own, here a second recipient field.
         m.cc = {MailAddress{"Eve\r\nBcc: x@y.it", "eve@y.it"}};
       },
       "Carattere di controllo non consentito nelle intestazioni email"},
      {"bad bcc and in-reply-to",
       [](OutgoingMail& m, Account&) {
         // The empty braces leave the name unset. A bad recipient address gives the same message
         // as a bad sender, and does so before the reply identifier is looked at.
         m.bcc = {MailAddress{{}, "nobody"}};
         m.inReplyTo = "bad";
       },
       "Indirizzo email non valido"},
      {"in-reply-to without @", [](OutgoingMail& m, Account&) { m.inReplyTo = "<abc>"; },
       "Message-ID non valido"},
      {"in-reply-to with a blank", [](OutgoingMail& m, Account&) { m.inReplyTo = "<a b@c>"; },
       "Message-ID non valido"},
      {"in-reply-to with no-break space",
       [](OutgoingMail& m, Account&) { m.inReplyTo = "<a\xE2\x80\x83@c>"; }, "Message-ID non valido"},
      {"in-reply-to without brackets", [](OutgoingMail& m, Account&) { m.inReplyTo = "a@c"; },
       "Message-ID non valido"},
      {"in-reply-to with inner bracket", [](OutgoingMail& m, Account&) { m.inReplyTo = "<a<b@c>"; },
       "Message-ID non valido"},
      {"in-reply-to with a control", [](OutgoingMail& m, Account&) { m.inReplyTo = "<a\n@c>"; },
       "Carattere di controllo non consentito nelle intestazioni email"},
      {"references with one bad entry and a bad attachment",
       [](OutgoingMail& m, Account&) {
         // The first entry is well formed and the second lacks its brackets, so checking only the
         // first would miss it. The broken attachment shows that references are checked earlier.
         m.references = {"<ok@x>", "bad@x"};
         m.attachments.push_back({"", "pdf", "x"});
       },
       "Message-ID non valido"},
      {"attachment name and type",
       [](OutgoingMail& m, Account&) {
         // Both the name and the type are bad; the missing name is reported.
         m.attachments.push_back({"", "pdf", "x"});
       },
       "Nome allegato mancante"},
      {"attachment name with a control",
       [](OutgoingMail& m, Account&) {
         // The hex escape ends at the dot, so the name holds the single byte 01 followed by
         // ".pdf".
         m.attachments.push_back({"a\x01.pdf", "application/pdf", "x"});
       },
       "Carattere di controllo non consentito nelle intestazioni email"},
      {"attachment type without slash",
       [](OutgoingMail& m, Account&) {
         m.attachments.push_back({"a.pdf", "pdf", "x"});
       },
       "Tipo MIME dell'allegato non valido"},
      {"attachment type with empty subtype",
       [](OutgoingMail& m, Account&) {
         // A slash alone is not enough: the part after it must not be empty.
         m.attachments.push_back({"a.pdf", "application/", "x"});
       },
       "Tipo MIME dell'allegato non valido"},
      {"accented subject builds", [](OutgoingMail& m, Account&) { m.subject = "Perch\xC3\xA9 s\xC3\xAC"; },
       ""},
      {"type with parameters builds",
       [](OutgoingMail& m, Account&) {
         m.attachments.push_back({"a.txt", "text/plain; charset=utf-8", "x"});
       },
       ""},
      {"only bcc builds",
       [](OutgoingMail& m, Account&) {
         // The copy must come before the clear, or no recipient would be left and the build would
         // fail.
         m.bcc = m.to;
         m.to.clear();
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a new mail and account, so that one row's damage does not reach the
    // next.
    OutgoingMail mail = simple();
    Account from = account();
    c.change(mail, from);
    EXPECT_EQ(check_failure(mail, from), c.expected);
  }
}

// The limit is inclusive and counts the content, not the finished message: a body of exactly
// kMaxOutgoingBytes builds although headers are still added to it.
TEST(BuildMessageTest, FiftyMebibytesBuildOneByteMoreFails) {
  OutgoingMail mail = simple();
  mail.body.assign(kMaxOutgoingBytes, 'x');
  EXPECT_EQ(check_failure(mail), "");
  mail.body.push_back('x');
  EXPECT_EQ(check_failure(mail), "Email superiore al limite di 50 MiB");
}

// Builds one mail that uses every optional part, then reads the bytes back with the project's own
// parser. The expected tree is mixed(alternative(plain, html), pdf), so the plain text is section
// 1.1, the HTML 1.2 and the attachment 2.
TEST(BuildMessageTest, StructureHeadersAndEnvelope) {
  OutgoingMail mail = simple();
  mail.cc = {MailAddress{{}, "carlo@example.net"}};
  mail.bcc = {MailAddress{"Nascosto", "hidden@example.net"}};
  mail.html = "<p>Testo</p>";
  mail.inReplyTo = "<parent@x>";
  mail.references = {"<root@x>", "<parent@x>"};
  // The explicit length 7 keeps the NUL after "%PDF"; with the 01 and FF bytes it shows that
  // binary content survives the transfer encoding.
  mail.attachments.push_back({"fattura \xC3\xA8.pdf", "application/pdf", std::string("%PDF\0\x01\xFF", 7)});
  // A fixed clock makes the Date header predictable: this instant is 14 November 2023, 22:13:20
  // UTC.
  base::FixedClock clock(base::UtcInstant::from_unix(1'700'000'000));
  auto built = build_message(account(), mail, clock);
  ASSERT_TRUE(built) << built.error().to_string();
  const std::string bytes = built->format();

  // CRLF only: no bare LF, no bare CR.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    if (bytes[i] == '\r') {
      ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // Blind recipients may appear in the envelope only; in the message text the other recipients
  // would see them.
  EXPECT_THAT(bytes, Not(HasSubstr("hidden@example.net")));
  EXPECT_THAT(bytes, Not(HasSubstr("Bcc")));
  EXPECT_THAT(bytes, HasSubstr("MIME-Version: 1.0\r\n"));
  EXPECT_THAT(bytes, HasSubstr("References: <root@x> <parent@x>\r\n"));
  EXPECT_THAT(bytes, HasSubstr("In-Reply-To: <parent@x>\r\n"));
  EXPECT_EQ(built->envelope().sender, "mario@example.org");
  // The order is to, cc, bcc, and the hidden address is present here, since delivery depends on
  // the envelope.
  EXPECT_THAT(built->envelope().recipients,
              ElementsAre("anna@example.net", "carlo@example.net", "hidden@example.net"));

  auto parsed = parse_message(bytes);
  ASSERT_TRUE(parsed);
  // A borrowed pointer: parsed owns the message and must stay in scope for all the calls below.
  GMimeMessage* message = parsed->message.get();
  auto block = mail_sync::mime::HeaderBlock::read(bytes);
  EXPECT_EQ(block.get("From"), "Mario Rossi <mario@example.org>");
  EXPECT_EQ(block.get("Date"), "Tue, 14 Nov 2023 22:13:20 +0000");
  EXPECT_EQ(block.get("Bcc"), std::nullopt);
  EXPECT_EQ(block.get("Message-ID"), built->message_id());
  EXPECT_EQ(std::string(g_mime_message_get_subject(message)), "Ciao");

  GMimeObject* root = g_mime_message_get_mime_part(message);
  ASSERT_TRUE(GMIME_IS_MULTIPART(root));
  EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(root)), "mixed");
  ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(root)), 2);
  GMimeObject* alternative = g_mime_multipart_get_part(GMIME_MULTIPART(root), 0);
  ASSERT_TRUE(GMIME_IS_MULTIPART(alternative));
  EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(alternative)),
               "alternative");
  ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(alternative)), 2);

  auto body = mail_sync::mime::parse_body(bytes);
  ASSERT_TRUE(body) << body.error().to_string();
  EXPECT_EQ(body->text, "Testo\r\n");  // text line ends are CRLF on the wire
  EXPECT_EQ(body->html, "<p>Testo</p>");
  ASSERT_EQ(body->attachments.size(), 1u);
  EXPECT_EQ(body->attachments[0].section, "2");
  EXPECT_EQ(body->attachments[0].filename, "fattura \xC3\xA8.pdf");
  EXPECT_EQ(body->attachments[0].mimeType, "application/pdf");
  EXPECT_EQ(mail_sync::mime::attachment_bytes(bytes, "2").value(), std::string("%PDF\0\x01\xFF", 7));
  // Section 1.1 being the plain text proves the order inside the alternative. Mail readers prefer
  // the last version they can show, so the HTML has to come second.
  auto order = mail_sync::mime::attachment_bytes(bytes, "1.1");
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, "Testo\r\n");
}

// With neither HTML nor attachments the root is the text part itself, without a multipart around
// it. With an empty sender name the From header is the bare address, without angle brackets.
TEST(BuildMessageTest, SenderWithoutNameAndPlainStructure) {
  Account from = account();
  from.senderName.clear();
  auto built = build_message(from, OutgoingMail::from_account(from, {MailAddress{{}, "a@b.it"}}, "x", "y"));
  ASSERT_TRUE(built);
  const std::string bytes = built->format();
  EXPECT_EQ(mail_sync::mime::HeaderBlock::read(bytes).get("From"), "mario@example.org");
  auto parsed = parse_message(bytes);
  ASSERT_TRUE(parsed);
  GMimeObject* root = g_mime_message_get_mime_part(parsed->message.get());
  EXPECT_TRUE(GMIME_IS_TEXT_PART(root));
}

TEST(BuildMessageTest, EveryBuildHasItsOwnMessageId) {
  auto first = build_message(account(), simple());
  auto second = build_message(account(), simple());
  ASSERT_TRUE(first && second);
  // regex_match has to cover the whole string, so nothing may stand before or after the bracketed
  // identifier.
  const std::regex form("<[A-Za-z0-9]{36}@localhost>");
  EXPECT_TRUE(std::regex_match(first->message_id(), form)) << first->message_id();
  EXPECT_TRUE(std::regex_match(second->message_id(), form)) << second->message_id();
  EXPECT_NE(first->message_id(), second->message_id());
  // The generated identifier must also be accepted by message_id.
  EXPECT_TRUE(message_id(first->message_id()));
}

}  // namespace
