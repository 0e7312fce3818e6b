/*
 * Pins the exact JSON that the tool server gives out for messages, to-dos, accounts and labels,
 * and the size limit on a whole answer. Most tests build one record, pass it to a mail_mcp
 * function and compare the written text, so a change in key order, escaping or omitted keys fails
 * them. The message tests start from one shared sample and alter a copy. The due-date test also
 * replaces the process-wide time zone and has to put it back.
 */
#include "mail_mcp/results.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/unicode.hpp"
#include "test_support/result.hpp"
#include "test_support/text.hpp"

using namespace mail_core;
using namespace mail_core::models;
using mail_core::tasks::TaskItem;
using mail_core::tasks::Tier;
using mail_mcp::Json;

namespace {

using test_support::ok;

// Compares as text rather than as parsed JSON, so that key order and the form of escapes count as
// well.
std::string text(const Json& j) {
  return json::write(j);
}

using test_support::repeat;

// Each awkward value reaches a different branch: the subject holds a quote, a backslash, a line
// break, a control character and non-ASCII text; the recipients include one with no name and one
// with an empty name; the date has a fraction of a second that the output must drop.
MailMessage sample() {
  MailMessage m;
  m.id = "A1|INBOX|7";
  m.accountId = "A1";
  m.folderId = "A1|INBOX";
  m.folderRole = FolderRole::inbox;
  m.subject = "Preventivo \"urgente\" \\ rif.\n2025\x01 — così";
  m.fromName = "Mario Rossi";
  m.fromAddress = "mario@esempio.it";
  m.toList = {MailAddress{"Io", "me@example.it"}, MailAddress{std::nullopt, "altro@example.it"}};
  m.ccList = {MailAddress{"", "vuoto@example.it"}};
  m.date = from_civil_utc({2025, 3, 4, 9, 5, 0, 123'000'000});
  m.isSeen = false;
  m.isFlagged = true;
  m.snippet = "Buongiorno, le invio";
  m.textBody = "Buongiorno,\nle invio il preventivo.";
  m.bodyFetched = true;
  m.attachments = {{"2", "preventivo.pdf", "application/pdf", 1000}, {"3", "foto è.jpg", "image/jpeg", 20}};
  return m;
}

// Maps account id to address. Ids missing here, such as "unknown" below, are shown as they are.
const mail_mcp::AccountEmails kAccounts{{"A1", "me@example.it"}};

// ---------------------------------------------------------------------------------------------------------
// Messages

TEST(ResultObjects, SummaryGoldenText) {
  const MailMessage m = sample();
  EXPECT_EQ(
      text(mail_mcp::summary(m, kAccounts, {{m.id, {"Clienti", "Da fare"}}})),
      R"({"id":"A1|INBOX|7","account":"me@example.it","folder":"inbox","from":"Mario Rossi <mario@esempio.it>",)"
      R"("subject":"Preventivo \"urgente\" \\ rif.\n2025\u0001 — così","date":"2025-03-04T09:05:00Z",)"
      R"("unread":true,"flagged":true,"snippet":"Buongiorno, le invio","labels":["Clienti","Da fare"]})");
}

TEST(ResultObjects, SummaryFallbacksAndAbsentLabels) {
  MailMessage m = sample();
  m.folderRole = FolderRole::junk;
  m.accountId = "unknown";
  m.isSeen = true;
  m.isFlagged = false;
  // A missing name and an empty one must give the same sender: the bare address, without angle
  // brackets.
  for (std::optional<std::string> name : {std::optional<std::string>(), std::optional<std::string>("")}) {
    m.fromName = name;
    // An empty list of names gives no key at all, and so does a list kept for another message.
    for (const mail_mcp::LabelNames& labels :
         {mail_mcp::LabelNames{}, mail_mcp::LabelNames{{m.id, {}}}, mail_mcp::LabelNames{{"other", {"X"}}}}) {
      Json s = mail_mcp::summary(m, kAccounts, labels);
      EXPECT_FALSE(s.contains("labels"));
      EXPECT_EQ(s["from"], "mario@esempio.it");
      EXPECT_EQ(s["account"], "unknown");
      EXPECT_EQ(s["folder"], "junk");
      EXPECT_EQ(s["unread"], false);
    }
  }
}

// The full form is the summary's keys followed by to, cc, attachments and body. Attachments appear
// by file name only, without type or size.
TEST(ResultObjects, FullGoldenText) {
  const MailMessage m = sample();
  EXPECT_EQ(
      text(mail_mcp::full(m, kAccounts, {})),
      R"({"id":"A1|INBOX|7","account":"me@example.it","folder":"inbox","from":"Mario Rossi <mario@esempio.it>",)"
      R"("subject":"Preventivo \"urgente\" \\ rif.\n2025\u0001 — così","date":"2025-03-04T09:05:00Z",)"
      R"("unread":true,"flagged":true,"snippet":"Buongiorno, le invio",)"
      R"("to":["Io <me@example.it>","altro@example.it"],"cc":["vuoto@example.it"],)"
      R"("attachments":["preventivo.pdf","foto è.jpg"],"body":"Buongiorno,\nle invio il preventivo."})");
}

TEST(ResultObjects, FullBodyIsCutInScalarValuesOrExplained) {
  MailMessage m = sample();
  // Four-byte characters: a cut at a byte count would split one.
  m.textBody = repeat("😀", 25'000);
  // 25,000 characters of four bytes are 100,000 bytes; the cut keeps 20,000 characters, which is
  // 80,000 bytes, so the limit counts neither bytes nor UTF-16 units.
  std::string body = mail_mcp::full(m, kAccounts, {})["body"];
  EXPECT_EQ(unicode::scalar_count(body), 20'000u);
  EXPECT_EQ(body, repeat("😀", 20'000));
  // One character under the limit has to come back unchanged.
  m.textBody = repeat("a", 19'999);
  EXPECT_EQ(mail_mcp::full(m, kAccounts, {})["body"], repeat("a", 19'999));
  // The readable body falls back to the HTML's text.
  m.textBody = "  ";
  // The text body is now two spaces, so blank text counts as missing and the HTML is used, with
  // its tags removed.
  m.htmlBody = "<p>Ciao <b>Anna</b></p>";
  EXPECT_EQ(mail_mcp::full(m, kAccounts, {})["body"], "Ciao Anna");

  // The flag wins over the content: the HTML body is still set, yet the notice is given instead.
  m.bodyFetched = false;
  EXPECT_EQ(mail_mcp::full(m, kAccounts, {})["body"],
            "(Corpo non ancora scaricato: apri il messaggio in Corvenzo.)");
}

TEST(ResultObjects, ExcerptIsTheAuthoredPartCutWithoutLabels) {
  MailMessage m = sample();
  // The Italian "ha scritto:" line opens the quoted mail, so that line and everything after it is
  // left out and only the reply remains.
  m.textBody = "Va bene, confermo.\n\nIl giorno lun 3 mar 2025, Anna <anna@x.it> ha scritto:\n> testo citato";
  Json e = mail_mcp::excerpt(m, kAccounts, mail_mcp::kTriageExcerptChars);
  EXPECT_EQ(
      text(e),
      R"({"id":"A1|INBOX|7","account":"me@example.it","folder":"inbox","from":"Mario Rossi <mario@esempio.it>",)"
      R"("subject":"Preventivo \"urgente\" \\ rif.\n2025\u0001 — così","date":"2025-03-04T09:05:00Z",)"
      R"("unread":true,"flagged":true,"snippet":"Buongiorno, le invio","body":"Va bene, confermo."})");

  // 2,000 two-byte letters are cut to 1,500 letters, or 3,000 bytes: excerpts count characters
  // too.
  m.textBody = repeat("ü", 2'000);
  EXPECT_EQ(mail_mcp::excerpt(m, kAccounts, mail_mcp::kLabelExcerptChars)["body"], repeat("ü", 1'500));
  // Unlike full(), which explains that the body is not downloaded, an excerpt is simply empty in
  // that case.
  m.bodyFetched = false;
  EXPECT_EQ(mail_mcp::excerpt(m, kAccounts, mail_mcp::kLabelExcerptChars)["body"], "");
}

TEST(ResultObjects, DateTextIsUtcWholeSeconds) {
  // The fraction is cut, not rounded: rounding 0.999999999 up would give 09:05:01.
  EXPECT_EQ(mail_mcp::date_text(from_civil_utc({2025, 3, 4, 9, 5, 0, 999'999'999})), "2025-03-04T09:05:00Z");
  EXPECT_EQ(mail_mcp::date_text(UtcInstant::from_unix(0)), "1970-01-01T00:00:00Z");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(mail_mcp::date_text(from_civil_utc({987, 12, 31, 23, 59, 59, 0})), "0987-12-31T23:59:59Z");
}

// ---------------------------------------------------------------------------------------------------------
// To-dos

TEST(ResultObjects, TaskWithoutOptionalsHasExactlySixKeys) {
  TaskItem t = TaskItem::new_at("Chiamare Anna", "Tu", UtcInstant::from_unix(1'700'000'000));
  t.id = "T1";
  t.accountId = "A1";  // never shown
  // A source date alone adds no key either, so it must not turn up in the text below.
  t.sourceDate = UtcInstant::from_unix(1);
  EXPECT_EQ(
      text(mail_mcp::task_json(t, LocalZone::utc())),
      R"({"id":"T1","title":"Chiamare Anna","status":"todo","priority":"normal","labels":[],"created_by":"Tu"})");
}

TEST(ResultObjects, TaskWithEverythingGoldenText) {
  // With every optional field filled, the optional keys follow the six fixed ones in a set order.
  TaskItem t = TaskItem::new_at("Inviare \"offerta\"", "Claude", UtcInstant::from_unix(1'700'000'000));
  t.id = "T2";
  t.status = tasks::TaskStatus::waiting;
  t.priority = tasks::TaskPriority::urgent;
  t.labels = {"cliente", "preventivo"};
  t.notes = "Entro\tvenerdì";
  t.dueDate = from_civil_utc({2025, 6, 20, 16, 0, 0, 0});
  t.estimatedMinutes = 45;
  t.sourceMessageId = "A1|INBOX|7";
  t.sourceSubject = "Richiesta";
  t.sourceFrom = "Mario Rossi <mario@esempio.it>";
  EXPECT_EQ(text(mail_mcp::task_json(t, LocalZone::utc())),
            R"({"id":"T2","title":"Inviare \"offerta\"","status":"waiting","priority":"urgent",)"
            R"("labels":["cliente","preventivo"],"created_by":"Claude","notes":"Entro\tvenerdì",)"
            R"("due_date":"2025-06-20","estimated_minutes":45,"message_id":"A1|INBOX|7",)"
            R"("email_subject":"Richiesta","email_from":"Mario Rossi <mario@esempio.it>"})");
}

TEST(ResultObjects, DueDateIsTheLocalDayAcrossDaylightSavingChanges) {
  const LocalZone rome = ok(LocalZone::named("Europe/Rome"));
  struct Case {
    CivilTime local;
    std::string day;
  } cases[] = {
      // Clocks go forward at 02:00 on 30 March 2025 and back at 03:00 on 26 October 2025.
      {{2025, 3, 30, 18, 0, 0, 0}, "2025-03-30"},
      {{2025, 3, 29, 18, 0, 0, 0}, "2025-03-29"},
      {{2025, 10, 26, 18, 0, 0, 0}, "2025-10-26"},
      // Half past midnight local is still the previous day in UTC.
      {{2025, 3, 31, 0, 30, 0, 0}, "2025-03-31"},
      {{2025, 10, 27, 0, 30, 0, 0}, "2025-10-27"},
  };
  TaskItem t = TaskItem::new_at("Scadenza", "Tu", UtcInstant::from_unix(1'700'000'000));
  for (const auto& c : cases) {
    // The due date is stored as an instant and must be turned back into a local day. 00:30 on 31
    // March in Rome is 22:30 UTC on 30 March (two hours ahead), and 00:30 on 27 October is 23:30
    // UTC on 26 October (one hour ahead). Taking the UTC day would be one day early in both cases.
    t.dueDate = rome.from_local(c.local);
    EXPECT_EQ(mail_mcp::task_json(t, rome)["due_date"], c.day) << c.day;
  }
  // The one-argument form reads the process's zone.
  set_local_zone(rome);
  t.dueDate = rome.from_local({2025, 3, 31, 0, 30, 0, 0});
  EXPECT_EQ(mail_mcp::task_json(t)["due_date"], "2025-03-31");
  // The zone is shared by the whole process, so it is restored for the tests that run later. The
  // check above is an EXPECT, so this line is reached even when it fails.
  set_local_zone(LocalZone::from_environment());
}

// ---------------------------------------------------------------------------------------------------------
// Accounts and labels

TEST(ResultObjects, AccountAndLabelEntriesGoldenText) {
  // The unread count is not part of the account; the caller supplies it, here 12.
  Account a;
  a.id = "A1";
  a.displayName = "Lavoro";
  a.email = "me@example.it";
  a.provider = MailProvider::custom;
  EXPECT_EQ(
      text(mail_mcp::account_entry(a, 12)),
      R"({"id":"A1","name":"Lavoro","email":"me@example.it","provider":"Altro IMAP","unread_inbox":12})");
  // This form takes the description before the colour, while the MailLabel below lists the colour
  // first. All of them are strings, so a swap would compile and only the golden text would show
  // it.
  EXPECT_EQ(text(mail_mcp::label_entry("L1", "Clienti \"VIP\"", "", "#4C6FFF", 3)),
            R"({"id":"L1","name":"Clienti \"VIP\"","description":"","color":"#4C6FFF","messages":3})");
  labels::MailLabel label{"L2", "Fornitori", "#34A181", "fatture e ordini", 4};
  EXPECT_EQ(
      text(mail_mcp::label_entry(label, 0)),
      R"({"id":"L2","name":"Fornitori","description":"fatture e ordini","color":"#34A181","messages":0})");
}

// ---------------------------------------------------------------------------------------------------------
// Encoding

TEST(ResultObjects, EncodeListIsOneBoundedArray) {
  // An empty result is still an array, never null or empty text.
  EXPECT_EQ(ok(mail_mcp::encode(std::vector<Json>{})), "[]");
  // Keys keep the order in which they were inserted, "b" before "a", and are not sorted.
  EXPECT_EQ(ok(mail_mcp::encode(std::vector<Json>{Json::object({{"b", 1}, {"a", "x"}}), Json("é\n")})),
            R"([{"b":1,"a":"x"},"é\n"])");
  // Brackets and quotes included, 524,288 bytes is the most that goes out.
  const size_t fits = mail_mcp::kMaxToolText - 4;
  // The four bytes taken off are two brackets and two quotes: 524,284 + 4 = 524,288, exactly the
  // limit, which is still accepted.
  EXPECT_EQ(ok(mail_mcp::encode(std::vector<Json>{Json(std::string(fits, 'x'))})).size(),
            mail_mcp::kMaxToolText);
  // One byte more makes the whole answer an error; the list is not shortened to fit.
  auto over = mail_mcp::encode(std::vector<Json>{Json(std::string(fits + 1, 'x'))});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Risposta oltre il limite MCP");
  // Escapes count: 200,000 line breaks become 400,000 bytes each time.
  auto escaped =
      mail_mcp::encode(std::vector<Json>{Json(std::string(200'000, '\n')), Json(std::string(200'000, '\n'))});
  // The two strings hold 400,000 bytes before escaping, which would fit. Written out they take
  // 800,000 bytes plus quotes, comma and brackets, so the limit has to be measured on the encoded
  // text.
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message(), "Risposta oltre il limite MCP");
}

}  // namespace
