// Message bytes as servers deliver them, into records: header blocks, bodies, inline images, part bytes.
#include "mail_sync/mime/mime.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mail_core::models::AttachmentInfo;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using mail_core::models::MailAddress;
using namespace mail_sync::mime;
using ::testing::ElementsAre;

// Puts a CR before each line feed. The input must hold bare line feeds only, since an existing
// CRLF would become CR CR LF; parts that already have CRLF are therefore joined on outside this
// call.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Encodes in lines of at most 76 characters, the longest MIME allows, each ended by CRLF. For
// example 1000 bytes give 1336 characters, so 18 lines.
std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out;
  std::string_view all(text);
  for (size_t i = 0; i < all.size(); i += 76)
    out.append(all.substr(i, 76)).append("\r\n");
  // GLib allocated the text, so g_free releases it; the view `all` points into it and must not be
  // used after this.
  g_free(text);
  return out;
}

// A multipart of `type` with the given parts (each its own headers, blank line and body).
std::string multipart(std::string_view type, const std::vector<std::string>& parts,
                      std::string boundary = "b") {
  std::string out =
      "Content-Type: multipart/" + std::string(type) + "; boundary=\"" + boundary + "\"\r\n\r\n";
  // The CRLF written after a part belongs to the next boundary line. A part that ends in its own
  // CRLF thus keeps it as content, which is why the expected texts read "corpo\r\n". Multiparts
  // nested in each other need different boundaries.
  for (const auto& part : parts)
    out += "--" + boundary + "\r\n" + part + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

// The headers here end without a blank line: body_part has to begin with header lines of its own
// and bring the blank line that closes them.
std::string message(std::string_view body_part) {
  return crlf("From: a@example.org\nSubject: t\nMIME-Version: 1.0\n") + std::string(body_part);
}

// `extra` holds further header lines, each with its own CRLF, placed before the blank line. The
// body always gains a CRLF, so "dati" counts as 6 bytes.
std::string text_part(std::string_view type, std::string_view body, std::string_view extra = "") {
  return "Content-Type: " + std::string(type) + "\r\n" + std::string(extra) + "\r\n" + std::string(body) +
         "\r\n";
}

// `size` is the number of decoded bytes. The identifier is written as given, so the caller decides
// on brackets, blanks and length.
std::string image_part(std::string_view content_id, size_t size, char fill = 'x') {
  return "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: " +
         std::string(content_id) + "\r\n\r\n" + base64(std::string(size, fill));
}

// The root multipart with `levels` multiparts nested under it and a text leaf at depth `levels` + 1.
std::string nested(int levels) {
  // The loop runs levels + 1 times from the inside out, numbering the boundaries to keep them
  // distinct. nested(31) wraps the leaf in 32 multiparts and puts it at depth 32, the deepest that
  // is read; nested(32) is refused.
  std::string inner = text_part("text/plain", "deep");
  for (int i = levels; i >= 0; --i)
    inner = multipart("mixed", {inner}, "n" + std::to_string(i));
  return message(inner);
}

Folder inbox() {
  Folder folder;
  folder.id = "acc|INBOX";
  folder.accountId = "acc";
  folder.path = "INBOX";
  folder.role = FolderRole::inbox;
  return folder;
}

// The extra 123 sets this apart from the instant in the Date headers below, which has the same
// seconds. A row can so tell a parsed date from the fallback.
const base::UtcInstant kReceived = base::UtcInstant::from_unix(1'700'000'000, 123);

TEST(MimeHeaderTest, HeaderBlocksBecomeMessages) {
  struct Case {
    const char* name;
    std::string block;
    std::string subject;
    std::optional<std::string> from_name;
    std::string from_address;
    size_t to_count;
    base::UtcInstant date;
    bool attachments;
  };
  // A missing or unreadable Date falls back to the time of receipt, and an unreadable block still
  // gives a message, with a placeholder subject. A group in From yields its first member, and an
  // empty quoted name counts as no name. The attachment flag comes from the header alone:
  // multipart/mixed sets it in any letter case, multipart/alternative does not. The raw byte E8 in
  // a subject is read as è and stored as C3 A8.
  const Case cases[] = {
      {"unreadable", "\x01\x02 no header here\r\n", "(Intestazioni non valide)", {}, "", 0, kReceived, false},
      {"no subject", crlf("From: a@b.it\n\n"), "", {}, "a@b.it", 0, kReceived, false},
      {"group sender", crlf("From: Team: Uno <uno@x.it>, due@x.it;\nSubject: s\n\n"), "s", "Uno", "uno@x.it",
       0, kReceived, false},
      {"capital address",
       crlf("From: =?UTF-8?Q?Andr=C3=A9?= <Andre@Example.ORG>\nTo: x@y.it, z@y.it\nSubject: "
            "=?ISO-8859-1?Q?caf=E8?=\n\n"),
       "caf\xC3\xA8", "Andr\xC3\xA9", "andre@example.org", 2, kReceived, false},
      {"empty display name", crlf("From: \"\" <e@x.it>\n\n"), "", {}, "e@x.it", 0, kReceived, false},
      {"bad date", crlf("Date: not a date\n\n"), "", {}, "", 0, kReceived, false},
      {"good date",
       crlf("Date: Tue, 14 Nov 2023 22:13:20 +0000\n\n"),
       "",
       {},
       "",
       0,
       base::UtcInstant::from_unix(1'700'000'000),
       false},
      {"first line a continuation",
       crlf(" =?UTF-8?Q?resto?=\n\tdi una riga\nFrom: a@b.it\nSubject: s\nDate: Tue, 14 Nov 2023 22:13:20 "
            "+0000\n\n"),
       "s",
       {},
       "a@b.it",
       0,
       base::UtcInstant::from_unix(1'700'000'000),
       false},
      {"mixed", crlf("Content-Type: Multipart/Mixed; boundary=x\n\n"), "", {}, "", 0, kReceived, true},
      {"alternative",
       crlf("Content-Type: multipart/alternative; boundary=x\n\n"),
       "",
       {},
       "",
       0,
       kReceived,
       false},
      {"unparsable from", crlf("From: <>\nTo: @\n\n"), "", {}, "", 0, kReceived, false},
      {"latin-1 raw subject", "Subject: caff\xE8\r\n\r\n", "caff\xC3\xA8", {}, "", 0, kReceived, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_header(c.block, inbox(), 42, kReceived, true, false, true);
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.fromName, c.from_name);
    EXPECT_EQ(m.fromAddress, c.from_address);
    EXPECT_EQ(m.toList.size(), c.to_count);
    EXPECT_EQ(m.date, c.date);
    EXPECT_EQ(m.hasAttachments, c.attachments);
    // The identifier is the folder's id, a bar and the UID passed in.
    EXPECT_EQ(m.id, "acc|INBOX|42");
    EXPECT_EQ(m.folderRole, FolderRole::inbox);
    EXPECT_TRUE(m.isSeen);
    EXPECT_TRUE(m.isAnswered);
    EXPECT_FALSE(m.bodyFetched);
  }
}

TEST(MimeHeaderTest, IdentifiersAreKeptAsTheyStand) {
  // The identifiers keep their angle brackets. The thread key is the first entry of References,
  // although an In-Reply-To is present and the header is folded over two lines.
  auto m = parse_header(crlf("Message-ID: <m1@x>\nIn-Reply-To: <p@x>\nReferences: <r1@x>  \n <r2@x>\n\n"),
                        inbox(), 1, kReceived, false, false, false);
  EXPECT_EQ(m.messageId, "<m1@x>");
  EXPECT_EQ(m.inReplyTo, "<p@x>");
  EXPECT_EQ(m.threadKey, "<r1@x>");
  auto plain = parse_header(crlf("Subject: Re: Ciao\n\n"), inbox(), 2, kReceived, false, false, false);
  EXPECT_EQ(plain.messageId, std::nullopt);
  // With no reference at all, the subject is the key: "Re: " is dropped and the rest put in lower
  // case.
  EXPECT_EQ(plain.threadKey, "subject:ciao");
}

TEST(MimeHeaderTest, HeaderBlockReaderLooksUpTheFirstOfEachName) {
  auto block = HeaderBlock::read(crlf("X-A: one\nx-a: two\nSubject: =?UTF-8?B?w6g=?=\n  folded\n\n"));
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block.get("X-A"), "one");
  // Unfolding removes the line break but keeps the blanks that open the continuation, hence two
  // spaces.
  EXPECT_EQ(block.get("subject"), "\xC3\xA8  folded");
  EXPECT_EQ(block.get("Missing"), std::nullopt);
  // Lookup ignores letter case and stops at the first match, yet the second X-A field is still in
  // the list.
  EXPECT_EQ(block.all().size(), 3u);
  EXPECT_FALSE(HeaderBlock::read("").ok());
}

TEST(MimeAddressTest, AddressLists) {
  // The members of the group and the address after it come out as one flat list. Addresses are put
  // in lower case, names stay as written, and an empty quoted name becomes no name.
  auto group = parse_addresses("Amici: Anna <ANNA@X.IT>, bob@y.it;, \"\" <c@z.it>");
  ASSERT_TRUE(group);
  EXPECT_THAT(*group, ElementsAre(MailAddress{"Anna", "anna@x.it"}, MailAddress{std::nullopt, "bob@y.it"},
                                  MailAddress{std::nullopt, "c@z.it"}));
  for (const char* bad : {"", "<>", "@", "x@"}) {
    SCOPED_TRACE(bad);
    auto r = parse_addresses(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Indirizzo email non valido");
  }
}

// An unset text or html means that no such part was found, which differs from an empty one. The
// attachment values are section, file name, type and decoded size.
struct BodyCase {
  const char* name;
  std::string raw;
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::vector<AttachmentInfo> attachments;
};

// Runs parse_body over whole messages and compares the text, the HTML and the attachment list. The
// sections in the list are the ones attachment_bytes takes, so numbering errors here would make
// the wrong part open.
TEST(MimeBodyTest, Corpus) {
  // The first plain and the first HTML part win; a later plain part is neither appended nor
  // listed. A part without a name is listed only if it is marked as an attachment, then as
  // "allegato", while an empty name that was given stays empty. Text without a charset, or not
  // valid in its declared UTF-8, is read as windows-1252: 80 becomes the euro sign, and E0 before
  // a blank becomes à. Sizes are counted after decoding, so the base64 file has 1000 bytes, not
  // its 1336 encoded characters.
  const BodyCase cases[] = {
      {"single part", message(text_part("text/plain; charset=utf-8", "ciao")), "ciao\r\n", {}, {}},
      {"alternative, later plain ignored",
       message(multipart(
           "mixed", {multipart("alternative",
                               {text_part("text/plain", "uno"), text_part("text/html", "<p>uno</p>")}, "alt"),
                     text_part("text/plain", "secondo")})),
       "uno\r\n",
       "<p>uno</p>\r\n",
       {}},
      {"plain attachment without name",
       message(multipart("mixed", {text_part("text/plain", "corpo"),
                                   text_part("text/plain", "dati", "Content-Disposition: attachment\r\n")})),
       "corpo\r\n",
       {},
       {{"2", "allegato", "text/plain", 6}}},
      {"unnamed pdf and rfc822 ignored",
       message(multipart(
           "mixed", {text_part("application/pdf", "%PDF"),
                     text_part("message/rfc822", "Subject: inner\r\n\r\nx"), text_part("image/png", "png")})),
       {},
       {},
       {}},
      {"named inline image",
       message(multipart("related", {text_part("text/html", "<img src=cid:a>"),
                                     image_part("<a>", 3) + "Content-Disposition: inline\r\n"})),
       {},
       "<img src=cid:a>\r\n",
       {}},
      {"rfc 2231 and rfc 2047 names",
       message(multipart(
           "mixed", {text_part("application/pdf", "x",
                               "Content-Disposition: attachment; filename*=utf-8''%C3%A9t%C3%A9.pdf\r\n"),
                     text_part("application/pdf", "y",
                               "Content-Disposition: attachment;\r\n filename*0*=utf-8''fat%C3%A8;\r\n "
                               "filename*1*=ura.pdf\r\n"),
                     text_part("application/octet-stream; name=\"=?UTF-8?B?w6hww7k=?=\"", "z")})),
       {},
       {},
       {{"1", "\xC3\xA9t\xC3\xA9.pdf", "application/pdf", 3},
        {"2", "fat\xC3\xA8ura.pdf", "application/pdf", 3},
        {"3", "\xC3\xA8p\xC3\xB9", "application/octet-stream", 3}}},
      {"empty name kept",
       message(multipart("mixed", {text_part("application/zip", "z",
                                             "Content-Disposition: attachment; "
                                             "filename=\"\"\r\n")})),
       {},
       {},
       {{"1", "", "application/zip", 3}}},
      {"windows-1252 without charset",
       message(text_part("text/plain", "caff\xE8 \x80")),
       "caff\xC3\xA8 \xE2\x82\xAC\r\n",
       {},
       {}},
      {"invalid utf-8 falls back",
       message(text_part("text/plain; charset=utf-8", "\xE0 la carte")),
       "\xC3\xA0 la carte\r\n",
       {},
       {}},
      {"declared latin-1, quoted-printable",
       message(text_part("text/plain; charset=iso-8859-1", "perch=E9",
                         "Content-Transfer-Encoding: quoted-printable\r\n")),
       "perch\xC3\xA9\r\n",
       {},
       {}},
      {"base64 attachment size decoded",
       message(multipart("mixed", {"Content-Type: application/octet-stream; name=a.bin\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   base64(std::string(1000, '\x07'))})),
       {},
       {},
       {{"1", "a.bin", "application/octet-stream", 1000}}},
      {"root multipart that is an attachment",
       message("Content-Disposition: attachment; filename=tutto.eml\r\n" +
               multipart("mixed", {text_part("text/plain", "dentro")})),
       {},
       {},
       {{"1", "tutto.eml", "multipart/mixed", 0}}},
      {"depth 32 read", nested(31), "deep\r\n", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = parse_body(c.raw);
    // ASSERT leaves the test at the first failing row, because the lines below dereference body.
    // The streamed error text is evaluated only on failure, so error() is not called on a good
    // result.
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(body->text, c.text);
    EXPECT_EQ(body->html, c.html);
    if (std::string(c.name) == "root multipart that is an attachment") {
      // The listed size is whatever the root's body decodes to; only its presence and place matter here.
      ASSERT_EQ(body->attachments.size(), 1u);
      EXPECT_EQ(body->attachments[0].section, "1");
      EXPECT_EQ(body->attachments[0].filename, "tutto.eml");
      // Skips the comparison of whole lists, in which the 0 in this row's table entry would count
      // as the expected size.
      continue;
    }
    EXPECT_EQ(body->attachments, c.attachments);
  }
}

TEST(MimeBodyTest, NamedInlineImageIsBothAttachmentAndInlineImage) {
  // Having a file name puts the image in the attachment list, and having a Content-ID makes it
  // available to the HTML as well. Both point to section 2; the size 7 is that of the decoded
  // "PNGDATA", and the identifier loses its brackets.
  auto raw = message(
      multipart("related", {text_part("text/html", "<img>"),
                            "Content-Type: image/png; name=logo.png\r\nContent-Disposition: inline\r\n"
                            "Content-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                base64("PNGDATA")}));
  auto body = parse_body(raw);
  ASSERT_TRUE(body);
  EXPECT_THAT(body->attachments, ElementsAre(AttachmentInfo{"2", "logo.png", "image/png", 7}));
  auto images = inline_images(raw);
  ASSERT_TRUE(images);
  EXPECT_THAT(*images, ElementsAre(InlineImage{"logo@x", "2", "PNGDATA"}));
}

TEST(MimeBodyTest, RefusalsOfTheWholeMessage) {
  struct Case {
    const char* name;
    std::string raw;
    std::vector<std::string> chain_head;
  };
  // 52'428'801 is 50 × 1024 × 1024 + 1, one byte over the limit. parse_body and inline_images must
  // refuse each of these messages with the same text.
  const Case cases[] = {
      {"depth 33", nested(32), {"Struttura MIME troppo annidata"}},
      {"above 50 MiB", std::string(52'428'801, 'a'), {"Email superiore al limite di 50 MiB"}},
      {"not a message", "", {"Contenuto MIME non valido"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = parse_body(c.raw);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), c.chain_head[0]);
    auto images = inline_images(c.raw);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error().message(), c.chain_head[0]);
  }
  // Fetching a part has the same size limit as reading the body, even though this input has no
  // MIME structure.
  auto big = attachment_bytes(std::string(52'428'801, 'a'), "1");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "Email superiore al limite di 50 MiB");
}

TEST(MimeInlineTest, LimitsOnImages) {
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i)
    many.push_back(image_part("<i" + std::to_string(i) + ">", 4));
  // Images past the 64th are dropped without an error, and the first ones in message order are
  // kept. Sections count from 1, so i63 is in section 64.
  auto sixty_five = inline_images(message(multipart("related", many)));
  ASSERT_TRUE(sixty_five);
  ASSERT_EQ(sixty_five->size(), 64u);
  EXPECT_EQ(sixty_five->back().contentId, "i63");
  EXPECT_EQ(sixty_five->back().section, "64");

  const std::string long_id(513, 'k');
  // An image that is left out does not stop the search. Dropped are the 6 MiB image, the
  // identifier of 513 characters, the empty one and the GIF without any; the text part is no
  // image. An identifier of 512 characters is still accepted, with or without brackets missing,
  // and blanks around the brackets are trimmed.
  auto mixed = inline_images(message(
      multipart("related", {image_part("<big>", 6 * 1024 * 1024), image_part("<small>", 1024 * 1024, 'y'),
                            image_part("<" + long_id + ">", 4), image_part(std::string(512, 'j'), 2),
                            image_part("  <spaced>  ", 1), image_part("<>", 1), text_part("text/plain", "x"),
                            "Content-Type: image/gif\r\n\r\nno id\r\n"})));
  ASSERT_TRUE(mixed);
  std::vector<std::string> ids;
  for (const auto& image : *mixed)
    ids.push_back(image.contentId);
  EXPECT_THAT(ids, ElementsAre("small", std::string(512, 'j'), "spaced"));
  // The fill byte 'y' proves that these bytes come from the second image and not from the large
  // one before it.
  EXPECT_EQ((*mixed)[0].bytes, std::string(1024 * 1024, 'y'));

  // 4 × 5 MiB reach the 20 MiB total exactly; the next image, however small, would pass it.
  std::vector<std::string> heavy;
  for (int i = 0; i < 5; ++i)
    heavy.push_back(image_part("<h" + std::to_string(i) + ">", 5 * 1024 * 1024));
  heavy.push_back(image_part("<tiny>", 1));
  auto total = inline_images(message(multipart("related", heavy)));
  ASSERT_TRUE(total);
  // Six images go in and four come out: reaching the total leaves out the rest but still returns
  // those already taken.
  EXPECT_EQ(total->size(), 4u);
}

TEST(MimeInlineTest, DepthThirtyTwoIsStillSearched) {
  // The loop adds 32 multiparts, so the image is at depth 32. The root has no number of its own
  // and each level below it adds one, which makes a section of 32 ones.
  std::string inner = image_part("<deep>", 2);
  for (int i = 31; i >= 0; --i)
    inner = multipart("mixed", {inner}, "n" + std::to_string(i));
  auto images = inline_images(message(inner));
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 1u);
  std::string section = "1";
  for (int i = 0; i < 31; ++i)
    section += ".1";
  EXPECT_EQ(images->front().section, section);
}

TEST(MimeAttachmentTest, SectionPaths) {
  // A message that is no multipart has its own body as section 1. The line break after the base64
  // text is not part of the decoded bytes, hence "hello" without CRLF.
  const std::string single =
      message(text_part("text/plain", "aGVsbG8=", "Content-Transfer-Encoding: base64\r\n"));
  // Section 1 is "corpo", 2 the inner multipart, 2.1 "primo" and 2.2 the named file.
  const std::string mixed =
      message(multipart("mixed", {text_part("text/plain", "corpo"),
                                  multipart("mixed",
                                            {text_part("text/plain", "primo"),
                                             "Content-Type: application/octet-stream; name=x\r\n"
                                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                                                 base64("nested bytes")},
                                            "inner")}));
  const std::string root_attachment = message("Content-Disposition: attachment; filename=all.eml\r\n" +
                                              multipart("mixed", {text_part("text/plain", "first child")}));
  // When bytes is set the call must succeed and error goes unused; otherwise error is the expected
  // message. The raw pointers refer to the strings above.
  struct Case {
    const std::string* raw;
    const char* section;
    std::optional<std::string> bytes;
    std::string error;
  };
  // Two failures are kept apart: a path that cannot be read as numbers from 1 upwards, and a
  // readable path that leads nowhere. A number too large for any integer type counts as unreadable
  // and does not wrap to some other part. A leading plus is accepted. Going below a leaf, as in
  // "1.1" on the single part, finds nothing, and a root that is itself an attachment does not open
  // up its children.
  const Case cases[] = {
      {&single, "1", "hello", ""},
      {&single, "+1", "hello", ""},
      {&single, "2", {}, "Allegato non trovato"},
      {&single, "1.1", {}, "Allegato non trovato"},
      {&single, "0", {}, "Sezione MIME non valida"},
      {&single, "", {}, "Sezione MIME non valida"},
      {&single, "1..2", {}, "Sezione MIME non valida"},
      {&single, "x", {}, "Sezione MIME non valida"},
      {&single, "+", {}, "Sezione MIME non valida"},
      {&single, "-1", {}, "Sezione MIME non valida"},
      {&single, "1.", {}, "Sezione MIME non valida"},
      {&single, "99999999999999999999999", {}, "Sezione MIME non valida"},
      {&mixed, "1", "corpo\r\n", ""},
      {&mixed, "2.2", "nested bytes", ""},
      {&mixed, "2.3", {}, "Allegato non trovato"},
      {&mixed, "3", {}, "Allegato non trovato"},
      {&mixed, "1.1", {}, "Allegato non trovato"},
      {&root_attachment, "1.1", {}, "Allegato non trovato"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    auto bytes = attachment_bytes(*c.raw, c.section);
    if (c.bytes) {
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      EXPECT_EQ(*bytes, *c.bytes);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message(), c.error);
    }
  }
}

// In a plain multipart, section 1 is the first child, but here parse_body lists the root itself
// under that number. attachment_bytes has to make the same choice, or opening the listed
// attachment would give only part of it.
TEST(MimeAttachmentTest, RootAttachmentAtSectionOneIsTheRootItself) {
  const std::string raw = message(
      "Content-Disposition: attachment; filename=all.eml\r\n" +
      multipart("mixed", {text_part("text/plain", "first child"), text_part("text/plain", "second child")}));
  auto listed = parse_body(raw);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->attachments.size(), 1u);
  ASSERT_EQ(listed->attachments[0].section, "1");
  auto bytes = attachment_bytes(raw, "1");
  ASSERT_TRUE(bytes);
  // The whole multipart body, both children with their boundaries, not the first child alone.
  EXPECT_THAT(*bytes, ::testing::HasSubstr("first child"));
  EXPECT_THAT(*bytes, ::testing::HasSubstr("second child"));
  EXPECT_THAT(*bytes, ::testing::HasSubstr("--b--"));
  // The listed size and the fetched length must come from the same decoding. The cast matches the
  // signed type of the size for the comparison.
  EXPECT_EQ(static_cast<int64_t>(bytes->size()), listed->attachments[0].size);
}

}  // namespace

namespace {

// A multipart/mixed of `count` one-byte attachments, the first an inline image.
std::string many_parts(size_t count) {
  std::string out = crlf("From: a@example.org\nSubject: t\nMIME-Version: 1.0\n") +
                    "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
  // Each attachment part takes 58 bytes, so 64 apiece saves repeated growth when hundreds of
  // thousands are built.
  out.reserve(out.size() + count * 64);
  // The image is written whatever the count, so count must be at least 1; the loop then starts at
  // 1 to reach the total.
  out += "--p\r\n" + image_part("<first@x>", 1) + "\r\n";
  for (size_t i = 1; i < count; ++i)
    out += "--p\r\nContent-Type: application/octet-stream; name=p\r\n\r\nx\r\n";
  return out + "--p--\r\n";
}

}  // namespace

TEST(MimeBodyTest, MailAsRealSendersWriteIt) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> text;
  };
  // A bare "text" type is read as plain text with its charset parameter respected, but "textual/x"
  // is not. A continuation as the very first line does not spoil the headers after it. When the
  // blank line is missing, the body starts at the first line that is neither a header nor a
  // continuation, and that line is kept as text. Bare line feeds stay as they are.
  const Case cases[] = {
      {"text without subtype", crlf("Subject: s\nContent-Type: text\n\nciao\n"), "ciao\r\n"},
      {"text without subtype, its charset kept",
       "Subject: s\r\nContent-Type: TEXT ; charset=iso-8859-1\r\n\r\nperch\xE9\r\n", "perch\xC3\xA9\r\n"},
      {"a part of text without subtype",
       message(multipart("mixed", {"Content-Type: text\r\n\r\ndentro\r\n"})), "dentro\r\n"},
      {"another type that starts alike is no text",
       crlf("Subject: s\nContent-Type: textual/x\n\nciao\n"),
       {}},
      {"first header line a continuation", crlf(" stray\nSubject: s\n\nciao\n"), "ciao\r\n"},
      {"no blank line after the headers", crlf("From: a@b.it\nSubject: s\nciao a tutti\nseconda riga\n"),
       "ciao a tutti\r\nseconda riga\r\n"},
      {"no blank line, bare line feeds", "Subject: s\nciao\n\nancora\n", "ciao\n\nancora\n"},
      {"a folded header is still a header", crlf("Subject: s\n  segue\n\nciao\n"), "ciao\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = parse_body(c.raw);
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(body->text, c.text);
    // Coping with such input is no loss of content, so no notice is set.
    EXPECT_FALSE(body->notice);
  }
  // The repaired header block still yields its fields.
  auto m = parse_header(crlf(" stray\nFrom: A <a@b.it>\nSubject: s\n\n"), inbox(), 1, kReceived, false, false,
                        false);
  EXPECT_EQ(m.subject, "s");
  EXPECT_EQ(m.fromAddress, "a@b.it");
}

TEST(MimeBodyTest, PartsPastTheCapAreNotReadAndTheBodySaysSo) {
  struct Case {
    size_t parts;
    bool cut;
  };
  // Exactly kMaxParts is still complete; one more sets the notice. The 450'000 parts make about 26
  // MB, below the size limit, so it is the cap on parts that cuts them and not the refusal for
  // size.
  const Case cases[] = {{kMaxParts, false}, {kMaxParts + 1, true}, {450'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts);
    const std::string raw = many_parts(c.parts);
    auto body = parse_body(raw);
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(body->notice.has_value(), c.cut);
    if (c.cut) {
      EXPECT_EQ(*body->notice, kPartsCut);
    }
    // The first part, the image, has no name and is not listed.
    ASSERT_EQ(body->attachments.size(), kMaxParts - 1);
    // Numbering follows the place in the message and not in the list: the unlisted image holds
    // section 1, so the last attachment read has the number kMaxParts.
    EXPECT_EQ(body->attachments.back().section, std::to_string(kMaxParts));
    // The part has no line break of its own, so just the "x" is counted.
    EXPECT_EQ(body->attachments.back().size, 1);

    auto images = inline_images(raw);
    ASSERT_TRUE(images);
    // Cutting the parts does not affect images found before the cap.
    EXPECT_THAT(*images, ElementsAre(InlineImage{"first@x", "1", "x"}));

    auto last = attachment_bytes(raw, std::to_string(kMaxParts));
    ASSERT_TRUE(last) << last.error().to_string();
    EXPECT_EQ(*last, "x");
    // The raw bytes may well contain this part, but all three readers share the cap, so it is
    // reported as not found.
    auto past = attachment_bytes(raw, std::to_string(kMaxParts + 1));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), kNoSuchPart);
  }
}

TEST(MimeBodyTest, PartsOfAnEmbeddedMessageCountTowardsTheCap) {
  const std::string within =
      message(multipart("mixed", {"Content-Type: message/rfc822\r\n\r\n" + many_parts(kMaxParts - 1)}));
  auto whole = parse_body(within);
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_FALSE(whole->notice);
  const std::string over =
      message(multipart("mixed", {"Content-Type: message/rfc822\r\n\r\n" + many_parts(kMaxParts + 1)}));
  // Going over the cap inside the embedded message cuts the outer body too, which is returned with
  // the notice and not refused.
  auto cut = parse_body(over);
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ(cut->notice, std::string(kPartsCut));
}

TEST(MimeAttachmentTest, SectionsBelowTheDepthLimitAreRefusedAsTheBodyIs) {
  // Deeper than any allowed section, so both paths below exist in the message and only the limit
  // can tell them apart.
  auto raw = nested(40);
  std::string section = "1";
  // Starts at 1 because section already has one number; the result has kMaxDepth numbers and names
  // the multipart at that depth.
  for (int i = 1; i < kMaxDepth; ++i)
    section += ".1";
  auto at_limit = attachment_bytes(raw, section);
  EXPECT_TRUE(at_limit) << at_limit.error().to_string();
  auto below = attachment_bytes(raw, section + ".1");
  ASSERT_FALSE(below);
  // One level further gives the depth error and not "not found", the message parse_body gives for
  // a structure nested too deeply.
  EXPECT_EQ(below.error().message(), kTooDeep);
}
