/*
 * Checks the message record and the address and folder records around it, from building a message
 * out of parsed headers to its stored JSON. The first tests fill a NewMessage, pass it to
 * MailMessage::create and look at what is derived: the id, the thread key and the empty body
 * state. The middle ones cover the text rules for subjects, bodies, addresses and domains, mostly
 * as tables of input and expected output. The last group pins key names, key order, required keys
 * and error texts, so that stored records stay readable.
 */
#include <gtest/gtest.h>

#include "json_fixture.hpp"
#include "mail_core/models.hpp"

using namespace mail_core;
using namespace mail_core::models;
using codec::Json;

namespace {

using json_fixture::parse;

// The error of reading a record from the document of a JSON text.
template <class R>
std::string read_error(std::string_view text) {
  // On success it returns a marker, so a test that expected an error fails with a readable
  // difference and error() is not called on a result that holds a value.
  auto r = codec::from_json<R>(parse(text));
  return r ? std::string("(read)") : r.error().message();
}

// Holds mixed-case and prefixed values on purpose, so the tests can tell which fields create
// rewrites and which it keeps. It has no In-Reply-To and no references; tests that need them add
// them.
NewMessage new_message() {
  NewMessage in;
  in.accountId = "ACC";
  in.folderId = "ACC|INBOX";
  in.messageId = "<Root@Example.COM>";
  in.subject = "Re: Ciao";
  in.from = MailAddress::create("Anna", "anna@example.com");
  in.to = {MailAddress::create(std::nullopt, "me@example.com")};
  in.cc = {MailAddress::create("Bo", "bo@example.com")};
  in.uid = 42;
  // The last number is nanoseconds: 123 million is 0.123 seconds, which the JSON test expects as
  // ".123Z".
  in.date = from_civil_utc(CivilTime{2024, 5, 6, 7, 8, 9, 123'000'000});
  in.isSeen = true;
  in.isAnswered = true;
  in.hasAttachments = true;
  in.folderRole = FolderRole::inbox;
  return in;
}

}  // namespace

// The id is the folder id, a bar and the uid in decimal. The same message in two folders therefore
// has two ids, and the same input gives the same id each time.
TEST(ModelsMessage, CreateSetsIdFromFolderIdAndUid) {
  struct Case {
    std::string folder;
    int64_t uid;
    std::string id;
  } cases[] = {
      {"ACC|INBOX", 42, "ACC|INBOX|42"},  // the folder id is used as it is, bar included
      {"ACC|Archivio/2024", 0, "ACC|Archivio/2024|0"},
      {"F", -7, "F|-7"},
  };
  for (const auto& c : cases) {
    NewMessage in = new_message();
    in.folderId = c.folder;
    in.uid = c.uid;
    EXPECT_EQ(MailMessage::create(in).id, c.id);
  }
}

// The key is the first of these that is present: the first reference, In-Reply-To, the message's
// own id, then "subject:" with the normalized subject. Present means set, not filled: an empty
// In-Reply-To still wins and gives an empty key. Replies that carry the root's id as their first
// reference thus share the key of the root message.
TEST(ModelsMessage, CreateThreadKey) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* what;
    std::vector<std::string> references;
    Opt inReplyTo;
    Opt messageId;
    std::string subject;
    std::string key;
  } cases[] = {
      {"first reference wins over In-Reply-To", {"<a@x>", "<b@x>", "<c@x>"}, "<c@x>", "<d@x>", "s", "<a@x>"},
      {"In-Reply-To without references", {}, "<c@x>", "<d@x>", "s", "<c@x>"},
      {"own Message-ID of a first message", {}, std::nullopt, "<D@X>", "s", "<D@X>"},
      {"identifiers are not rewritten", {" <A@X> "}, std::nullopt, std::nullopt, "s", " <A@X> "},
      {"present but empty In-Reply-To", {}, "", "<d@x>", "s", ""},
      {"present but empty Message-ID", {}, std::nullopt, "", "s", ""},
      {"subject fallback", {}, std::nullopt, std::nullopt, "  RE: Fwd:Preventivo ", "subject:preventivo"},
      {"empty subject", {}, std::nullopt, std::nullopt, "", "subject:"},
  };
  for (const auto& c : cases) {
    NewMessage in = new_message();
    in.references = c.references;
    in.inReplyTo = c.inReplyTo;
    in.messageId = c.messageId;
    in.subject = c.subject;
    EXPECT_EQ(MailMessage::create(in).threadKey, c.key) << c.what;
  }
}

// Sets both threading headers and then checks the copy field by field. The body fields start empty
// with bodyFetched false, which tells a message whose body has not been loaded from one that has
// none.
TEST(ModelsMessage, CreateCopiesHeadersAndStartsWithoutBody) {
  NewMessage in = new_message();
  in.inReplyTo = "<prev@x>";
  in.references = {"<first@x>"};
  MailMessage m = MailMessage::create(in);
  EXPECT_EQ(m.accountId, "ACC");
  EXPECT_EQ(m.folderId, "ACC|INBOX");
  EXPECT_EQ(m.folderRole, FolderRole::inbox);
  EXPECT_EQ(m.uid, 42);
  EXPECT_EQ(m.messageId, "<Root@Example.COM>");
  EXPECT_EQ(m.inReplyTo, "<prev@x>");
  EXPECT_EQ(m.subject, "Re: Ciao");  // the subject itself is kept as received
  EXPECT_EQ(m.fromName, "Anna");
  EXPECT_EQ(m.fromAddress, "anna@example.com");
  EXPECT_EQ(m.toList, in.to);
  EXPECT_EQ(m.ccList, in.cc);
  EXPECT_EQ(m.date, in.date);
  EXPECT_TRUE(m.isSeen);
  EXPECT_FALSE(m.isFlagged);
  EXPECT_TRUE(m.isAnswered);
  EXPECT_TRUE(m.hasAttachments);
  EXPECT_EQ(m.snippet, "");
  EXPECT_FALSE(m.textBody);
  EXPECT_FALSE(m.htmlBody);
  EXPECT_FALSE(m.bodyFetched);
  EXPECT_TRUE(m.attachments.empty());
  // The sender is stored as two separate fields, and from() joins them again into an address equal
  // to the input.
  EXPECT_EQ(m.from(), in.from);
}

// Trims the subject, strips known reply and forward prefixes again and again from the front, and
// lower-cases the rest. "  Re: Preventivo  " and "Preventivo" both give "preventivo", so a reply
// falls into the same thread when only the subject is left to go by. A prefix counts only with its
// colon directly after it.
TEST(ModelsMessage, NormalizedSubject) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Preventivo", "preventivo"},
      {"  Re: Preventivo  ", "preventivo"},
      {"RE:FWD: r: I: Inoltra: RIF: aw: fw:Preventivo", "preventivo"},  // any run, any case, spaces or not
      {"Re : Preventivo", "re : preventivo"},                           // a space before the colon stops it
      {"Re[2]: Preventivo", "re[2]: preventivo"},                       // counted prefixes are kept
      {"Re:", ""},
      {"Fwd:  ", ""},
      {"\u00A0Re:\u3000ÉTÉ", "été"},  // Unicode white space and lower-casing
      {"Ready: yes", "ready: yes"},   // "re" must be followed by its colon
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MailMessage::normalized_subject(c.in), c.out) << c.in;
}

// The text body is used unless it is blank, and then the HTML is converted to text. A text body
// that is itself markup is converted as well. Trimming is not applied to a real text body, so its
// leading space and line end remain.
TEST(ModelsMessage, PlainBody) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* what;
    Opt text, html;
    std::string out;
  } cases[] = {
      {"plain text body, untrimmed", " ciao\n", "<p>x</p>", " ciao\n"},
      {"text body that is really HTML", "<p>a</p><p>b</p>", std::nullopt, "a\nb"},
      {"blank text body falls back to HTML", "   ", "<div>ciao</div>", "ciao"},
      {"HTML body only", std::nullopt, "a<br>b", "a\nb"},
      {"no bodies", std::nullopt, std::nullopt, ""},
      {"blank text body, no HTML", " \n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    MailMessage m;
    m.textBody = c.text;
    m.htmlBody = c.html;
    EXPECT_EQ(m.plain_body(), c.out) << c.what;
  }
}

// The create function turns an empty name into no name but keeps one of two spaces, and
// lower-cases the address without trimming it.
TEST(ModelsMessage, AddressCreate) {
  EXPECT_EQ(MailAddress::create("", "a@b.it").name, std::nullopt);
  EXPECT_EQ(MailAddress::create("  ", "a@b.it").name, "  ");
  EXPECT_EQ(MailAddress::create("Anna", " Anna.ROSSI@Example.IT").address, " anna.rossi@example.it");
  // A record read from JSON stays as read.
  auto read = codec::from_text<MailAddress>(R"({"name":"","address":"A@B.IT"})");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->name, "");
  EXPECT_EQ(read->address, "A@B.IT");
}

TEST(ModelsMessage, AddressDisplayAndFormatting) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt name;
    std::string address, display, formatted;
  } cases[] = {
      {"Anna Rossi", "anna@x.it", "Anna Rossi", "Anna Rossi <anna@x.it>"},
      {"Rossi, Anna", "anna@x.it", "Rossi, Anna", "Rossi, Anna <anna@x.it>"},  // never quoted
      {"", "anna@x.it", "anna", "anna@x.it"},
      {std::nullopt, "anna@x.it", "anna", "anna@x.it"},
      {std::nullopt, "@x.it", "x.it", "@x.it"},
      {std::nullopt, "noat", "noat", "noat"},
      {std::nullopt, "@@", "@@", "@@"},
      {std::nullopt, "", "", ""},
  };
  for (const auto& c : cases) {
    // Built with braces and not through create, so the empty name stays an empty string and both
    // methods are tested on it as well as on a missing name.
    MailAddress a{c.name, c.address};
    EXPECT_EQ(a.display_name(), c.display) << c.address;
    EXPECT_EQ(a.formatted(), c.formatted) << c.address;
  }
}

// Takes the last non-empty piece of the address and returns it only if it has a dot and is not a
// known public mailbox domain. There is no clean-up of case here, so a caller that wants public
// domains recognised must pass a lower-case address, as create produces.
TEST(ModelsMessage, BrandDomain) {
  using Opt = std::optional<std::string>;
  struct Case {
    std::string address;
    Opt domain;
  } cases[] = {
      {"news@brand.example", "brand.example"},
      {"a@b@shop.example", "shop.example"},  // after the last at sign
      {"first.last@", "first.last"},         // the local part has a dot
      {"name@", std::nullopt},               // no dot
      {"shop.example", "shop.example"},      // no at sign: taken whole
      {"someone@localhost", std::nullopt},
      {"", std::nullopt},
      {"anna@gmail.com", std::nullopt},  // public mailbox service
      {"anna@libero.it", std::nullopt},
      {"ufficio@pec.it", std::nullopt},
      {"news@mail.gmail.com", "mail.gmail.com"},  // exact comparison: a subdomain is a brand
      {"anna@GMAIL.COM", "GMAIL.COM"},            // case kept, and not matched
  };
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma between the two members would otherwise split the macro's arguments.
  for (const auto& c : cases)
    EXPECT_EQ((MailAddress{std::nullopt, c.address}.brand_domain()), c.domain) << c.address;
}

TEST(ModelsMessage, NormalizedDomain) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" HTTPS://WWW.Example.COM:8443/path/x?q=1 ", "example.com"},
      {"mailto:Anna@Example.it", "example.it"},
      {"www.www.example.com", "www.example.com"},  // the prefix goes once
      {"mail.example.com", "mail.example.com"},
      {"user@host.example/path", "host.example"},
      {"ftp://a@b@c.example", "c.example"},
      {"example.com?x", "example.com"},
      {"", ""},
      {"https://", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MailAddress::normalized_domain(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------------------------------------
// JSON forms

TEST(ModelsMessageJson, MessageWritesAllKeysInOrderAndRoundTrips) {
  NewMessage in = new_message();
  MailMessage m = MailMessage::create(in);
  m.textBody = "ciao";
  // One attachment has no size and one has 10, so both the null and the number are written and
  // read back.
  m.attachments = {{"2", "a.pdf", "application/pdf", std::nullopt}, {"3", "b.png", "image/png", 10}};
  Json j = codec::to_json(m);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items())
    keys.push_back(k);
  // The 23 keys listed here are also the positions of the array form, so moving a field changes
  // both. The order is compared as a list, which a check on single keys would not catch.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id",        "accountId", "folderId", "folderRole",  "uid",         "messageId",
                      "inReplyTo", "threadKey", "subject",  "fromName",    "fromAddress", "toList",
                      "ccList",    "date",      "isSeen",   "isFlagged",   "isAnswered",  "hasAttachments",
                      "snippet",   "textBody",  "htmlBody", "bodyFetched", "attachments"}));
  EXPECT_TRUE(j["inReplyTo"].is_null());
  EXPECT_TRUE(j["htmlBody"].is_null());
  // Both were left unset and are still written, as null, so a reader finds the key in each stored
  // message.
  EXPECT_EQ(j["folderRole"], "inbox");
  EXPECT_EQ(j["date"], "2024-05-06T07:08:09.123Z");
  // The archive's queries read "address" inside these arrays, so the element form is fixed.
  EXPECT_EQ(json::write(j["toList"]), R"([{"name":null,"address":"me@example.com"}])");
  EXPECT_EQ(json::write(j["attachments"]),
            R"([{"section":"2","filename":"a.pdf","mimeType":"application/pdf","size":null},)"
            R"({"section":"3","filename":"b.png","mimeType":"image/png","size":10}])");

  auto back = codec::from_json<MailMessage>(j);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
  auto from_text = codec::from_text<MailMessage>(codec::to_text(m));
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(*from_text, m);
}

// Splits the keys into those that may be absent and those that may not. The optional fields come
// back empty; the thread key and the snippet are refused when missing, even though create can
// leave either of them as an empty string.
TEST(ModelsMessageJson, MessageOptionalAndRequiredKeys) {
  Json full = codec::to_json(MailMessage::create(new_message()));
  for (const char* optional : {"messageId", "inReplyTo", "fromName", "textBody", "htmlBody"}) {
    Json j = full;
    j.erase(optional);
    auto r = codec::from_json<MailMessage>(j);
    ASSERT_TRUE(r) << optional << ": " << r.error().message();
  }
  for (const char* required : {"id", "threadKey", "snippet", "toList", "bodyFetched", "attachments"}) {
    Json j = full;
    // Removes one key from a fresh copy each time, so the error can only name the key under test.
    j.erase(required);
    auto r = codec::from_json<MailMessage>(j);
    ASSERT_FALSE(r) << required;
    EXPECT_EQ(r.error().message(), "missing field `" + std::string(required) + "`");
  }
  auto short_array = codec::from_json<MailMessage>(parse(R"(["a","b"])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(), "invalid length 2, expected struct MailMessage with 23 elements");
}

// These arrays each lack just the last element. The expected number is the record's full field
// count, so adding a field to a record means changing the text here too.
TEST(ModelsMessageJson, ArrayFormsTooShort) {
  EXPECT_EQ(read_error<AttachmentInfo>(R"(["1","a.pdf","application/pdf"])"),
            "invalid length 3, expected struct AttachmentInfo with 4 elements");  // though size is optional
  EXPECT_EQ(read_error<MailAddress>(R"([null])"),
            "invalid length 1, expected struct MailAddress with 2 elements");
  EXPECT_EQ(read_error<Folder>(R"(["F","A","INBOX","Inbox","inbox",1,2,3])"),
            "invalid length 8, expected struct Folder with 9 elements");
}

TEST(ModelsMessageJson, FolderRoundTripsAndRequiresEveryKey) {
  // The braces fill members by position, and the last four are all numbers: uidValidity, lastUID,
  // unreadCount and totalCount. They have four different values so that two swapped fields cannot
  // cancel out in the comparison.
  Folder f{"ACC|INBOX", "ACC", "INBOX", "Posta in arrivo", FolderRole::inbox, 1700000000, 120, 3, 200};
  const std::string text = codec::to_text(f);
  EXPECT_EQ(text,
            R"({"id":"ACC|INBOX","accountId":"ACC","path":"INBOX","name":"Posta in arrivo","role":"inbox",)"
            R"("uidValidity":1700000000,"lastUID":120,"unreadCount":3,"totalCount":200})");
  auto back = codec::from_json<Folder>(parse(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, f);

  Json j = parse(text);
  j.erase("lastUID");
  EXPECT_EQ(codec::from_json<Folder>(j).error().message(), "missing field `lastUID`");
  // Parses the text again to get lastUID back, so that the only thing wrong in this document is
  // the role. Role names are matched with their exact case.
  j = parse(text);
  j["role"] = "Inbox";
  EXPECT_EQ(codec::from_json<Folder>(j).error().message(),
            "unknown variant `Inbox`, expected one of `inbox`, `sent`, `drafts`, `archive`, `trash`, `junk`, "
            "`other`");
}

TEST(ModelsMessageJson, FolderRoleTextsInOrder) {
  // This list and the texts below are paired by index, so they must keep the same length and
  // order. The loop runs to the length of this one.
  const FolderRole roles[] = {FolderRole::inbox, FolderRole::sent, FolderRole::drafts, FolderRole::archive,
                              FolderRole::trash, FolderRole::junk, FolderRole::other};
  // The quotes are part of each text, because a role alone is written as a complete JSON string.
  const char* texts[] = {"\"inbox\"", "\"sent\"", "\"drafts\"", "\"archive\"",
                         "\"trash\"", "\"junk\"", "\"other\""};
  for (size_t i = 0; i < std::size(roles); ++i) {
    EXPECT_EQ(codec::to_text(roles[i]), texts[i]);
    EXPECT_EQ(codec::from_text<FolderRole>(texts[i]).value(), roles[i]);
  }
}
