// The queued message's JSON form, the row built for it, attachment file names and MIME types.
#include "corvenzo/outbox/queued_mail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.hpp"
#include "mail_core/models/ids.hpp"
#include "test_support/result.hpp"

namespace corvenzo::outbox {
namespace {

TEST(SafeName, Cases) {
  const std::string cafe200 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
      s += "é";
    for (int i = 0; i < 100; ++i)
      s += "x";
    return s;
  }();
  const std::string first120 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
      s += "é";
    return s + std::string(20, 'x');
  }();
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "allegato"},
      {".", "allegato"},
      {"...", "allegato"},
      {"..fattura.pdf", "fattura.pdf"},
      {"bozza.", "bozza."},
      {"a/b:c\\d", "a_b_c_d"},
      {std::string("nul\0x", 5), "nul_x"},
      {"./", "_"},
      // Control characters, bidirectional overrides and malformed bytes would steer what a file list or a
      // terminal shows of the name.
      {" spazi\t.txt", " spazi_.txt"},
      {"a\r\nb\x1b[0m\x7f.pdf", "a__b_[0m_.pdf"},
      {"fattura\u202egnp.exe", "fattura_gnp.exe"},
      {"x\u2066y\u2069\u0085.doc", "x_y__.doc"},
      {"bad\xff\xc3(\xe2\x82.txt", "bad__(__.txt"},
      {"ok\ufffd.txt", "ok\ufffd.txt"},
      {cafe200, first120},
      // The cut keeps a short extension; a long one or none is cut like the rest.
      {std::string(150, 'a') + ".pdf", std::string(116, 'a') + ".pdf"},
      {cafe200 + ".tar", std::string(first120, 0, 100 * 2 + 16) + ".tar"},
      {std::string(150, 'a') + "." + std::string(17, 'b'), std::string(120, 'a')},
      {"." + std::string(150, 'a'), std::string(120, 'a')},
      {std::string(120, 'a') + ".pdf", std::string(116, 'a') + ".pdf"},
      {std::string(115, 'a') + ".pdf", std::string(115, 'a') + ".pdf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_name(c.in), c.out) << c.in;
}

TEST(RecipientsText, Cases) {
  const struct {
    std::vector<MailAddress> to, cc, bcc;
    std::string out;
  } cases[] = {
      {{}, {}, {}, ""},
      {{{"Anna", "anna@example.com"}}, {}, {}, "Anna"},
      {{{"   ", "blank@example.com"}}, {}, {}, "blank@example.com"},
      {{{" Bo ", "bo@example.com"}}, {}, {}, " Bo "},
      {{{std::nullopt, "x@example.com"}},
       {{"Cc", "c@example.com"}},
       {{std::nullopt, "b@example.com"}},
       "x@example.com, Cc, b@example.com"},
      {{}, {}, {{"\u3000", "ideo@example.com"}}, "ideo@example.com"},
  };
  for (const auto& c : cases) {
    QueuedMail m;
    m.to = c.to;
    m.cc = c.cc;
    m.bcc = c.bcc;
    EXPECT_EQ(recipients_text(m), c.out);
  }
}

TEST(MimeType, Cases) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"Fattura.PDF", "application/pdf"},
      {".png", "image/png"},
      {"archivio.tar.gz", "application/octet-stream"},
      {"senza", "application/octet-stream"},
      {"finisce.", "application/octet-stream"},
      {"foto.JpEg", "image/jpeg"},
      {"nota.log", "text/plain"},
      {"x.7z", "application/x-7z-compressed"},
      {"firma.p7m", "application/pkcs7-mime"},
      {"slide.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"voce.m4a", "audio/mp4"},
      {"clip.mov", "video/quicktime"},
      {"invito.ics", "text/calendar"},
      {"inoltro.eml", "message/rfc822"},
      {"dir.pdf/x", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mime_type(c.name), c.type) << c.name;
}

QueuedMail sample() {
  QueuedMail m;
  m.to = {{"Anna", "anna@example.com"}};
  m.cc = {{std::nullopt, "cc@example.com"}};
  m.subject = "Preventivo";
  m.body = "Ciao";
  m.references = {"<a@x>", "<b@x>"};
  m.attachments = {{"/d/Outbox/ID/0-a.pdf", "a.pdf", 12}};
  return m;
}

TEST(QueuedMailJson, WritesAllElevenKeysCompactly) {
  EXPECT_EQ(
      write_mail(sample()),
      R"({"to":[{"name":"Anna","address":"anna@example.com"}],)"
      R"("cc":[{"name":null,"address":"cc@example.com"}],"bcc":[],"subject":"Preventivo","body":"Ciao",)"
      R"("html_body":null,"in_reply_to":null,"references":["<a@x>","<b@x>"],)"
      R"("attachments":[{"path":"/d/Outbox/ID/0-a.pdf","name":"a.pdf","size":12}],)"
      R"("original_id":null,"draft_id":null})");
  auto full = sample();
  full.html_body = "<p>Ciao</p>";
  full.in_reply_to = "<a@x>";
  full.original_id = "F|7";
  full.draft_id = "D1";
  EXPECT_EQ(test_support::ok(read_mail(write_mail(full))), full);
}

TEST(QueuedMailJson, Reading) {
  const std::string base =
      R"("to":[],"cc":[],"bcc":[],"subject":"s","body":"b","references":[],"attachments":[])";
  const struct {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {"{" + base + R"(,"html_body":null})", ""},
      {"{" + base + "}", ""},
      {"{" + base + R"(,"future":{"x":1}})", ""},
      {R"({"to":[],"cc":[],"bcc":[],"subject":"s","body":"b","attachments":[]})",
       "missing field `references`"},
      {"{" + base + R"(,"subject":"again"})", "duplicate field `subject`"},
      {R"({"to":{},"cc":[],"bcc":[],"subject":"s","body":"b","references":[],"attachments":[]})",
       "invalid type"},
      {R"({"to":[],"cc":[],"bcc":[],"subject":"s","body":"b","references":[],)"
       R"("attachments":[{"path":"p","name":"n","size":-1}]})",
       "invalid value"},
      {"", "at line 1"},
      {"{" + base + "} x", "trailing"},
  };
  for (const auto& c : cases) {
    auto r = read_mail(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_FALSE(r->html_body.has_value());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

TEST(Item, FillsTheRow) {
  base::FixedClock clock(base::UtcInstant::from_unix(1'700'000'000));
  auto m = sample();
  auto row = item("ACC", base::UtcInstant::from_unix(1'700'000'030), true, m, R"({"c":1})", "ID-1", clock);
  EXPECT_EQ(row.id, "ID-1");
  EXPECT_EQ(row.accountId, "ACC");
  EXPECT_EQ(row.sendAt, base::UtcInstant::from_unix(1'700'000'030));
  EXPECT_TRUE(row.scheduled);
  EXPECT_EQ(row.status, mail_core::outbox::OutboxStatus::queued);
  EXPECT_FALSE(row.error.has_value());
  EXPECT_EQ(row.createdAt, clock.now());
  EXPECT_EQ(row.subject, "Preventivo");
  EXPECT_EQ(row.recipients, "Anna, cc@example.com");
  EXPECT_EQ(row.mail, write_mail(m));
  EXPECT_EQ(row.composer, R"({"c":1})");
}

TEST(ItemId, Form) {
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
      {"0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B", true},
      {"0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"../x", false},
      {"", false},
      {"0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5", false},
      {"0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5BB", false},
      {"0F8E2A4C11B3D-4E5F-8A9B-0C1D2E3F4A5B", false},
      {"0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A/B", false},
      {"..8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_item_id(c.id), c.valid) << c.id;
  EXPECT_TRUE(valid_item_id(mail_core::models::new_id()));
}

TEST(CopyPath, IndexPrefixKeepsEqualNamesApart) {
  const std::string id = "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
  EXPECT_EQ(copy_path("/d/Outbox", id, 0, "a.pdf"), "/d/Outbox/" + id + "/0-a.pdf");
  EXPECT_EQ(copy_path("/d/Outbox", id, 1, "a.pdf"), "/d/Outbox/" + id + "/1-a.pdf");
  EXPECT_EQ(copy_path("/d/Outbox", id, 2, "../../etc"), "/d/Outbox/" + id + "/2-_.._etc");
  EXPECT_EQ(outbox_folder("/d"), "/d/Outbox");
}

}  // namespace
}  // namespace corvenzo::outbox
