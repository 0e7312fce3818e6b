// The stored text of the writing-style profile, read the way the archive's typed setting reads it.
#include <gtest/gtest.h>

#include <limits>

#include "base/codec.hpp"
#include "mail_core/models/style.hpp"

using namespace mail_core;
using namespace mail_core::style;

namespace {

// The figures are picked to be hard to store: 0.1 + 0.2 and 1.0 / 3 need all their digits to come
// back equal, leiShare is a whole number held as a double, one date has a fraction of a second and
// the other none, and the sample mixes quotes, an accent, an emoji and control characters. The
// edits in the Reader test search for these exact values, so a change here has to be followed
// there.
WritingStyleProfile profile() {
  WritingStyleProfile p;
  p.analyzedCount = 3;
  p.analyzedAt = from_civil_utc(CivilTime{2025, 5, 14, 8, 21, 7, 123'456'000});
  p.language = "it";
  p.averageWords = 20;
  p.medianWords = 21;
  p.averageSentenceWords = 0.1 + 0.2;
  p.exclamationRate = 1.0 / 3;
  p.leiShare = 1;
  p.overallRegister = Register::lei;
  p.contacts = {ContactStyle{"a@x.it", std::nullopt, 3, "Ciao A,", std::nullopt, Register::tu,
                             from_civil_utc(CivilTime{2025, 5, 14, 8, 21, 7, 0})}};
  p.samples = {"Testo \"citato\" con à e 😀\n\tfine"};
  return p;
}

std::string text() {
  return codec::to_text(profile());
}

// Swaps the first occurrence of `from`. When `from` is absent the test fails and the text comes
// back unchanged, so a case cannot pass unnoticed on an edit that did nothing.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(StyleStoredForm, Writer) {
  const std::string t = text();
  EXPECT_TRUE(
      t.starts_with(R"({"analyzedCount":3,"analyzedAt":"2025-05-14T08:21:07.123456Z","language":"it",)"))
      << t;
  EXPECT_NE(t.find(R"("averageSentenceWords":0.30000000000000004,"exclamationRate":0.3333333333333333,)"),
            std::string::npos)
      << t;
  // A whole double keeps its `.0`, unlike a count such as `"analyzedCount":3`.
  EXPECT_NE(t.find(R"("leiShare":1.0,)"), std::string::npos) << t;
  // Zero nanoseconds leave the fraction out altogether. The brace in the searched text also pins
  // lastSent as the last key of a contact.
  EXPECT_NE(t.find(R"("lastSent":"2025-05-14T08:21:07Z"})"), std::string::npos) << t;
  EXPECT_NE(t.find(R"("samples":["Testo \"citato\" con à e 😀\n\tfine"])"), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with(R"("aiSummary":null})")) << t;

  WritingStyleProfile odd = profile();
  // JSON has no number for infinity, so the figure is stored as null; the Reader test holds that a
  // rate stored this way is refused.
  odd.emojiRate = std::numeric_limits<double>::infinity();
  EXPECT_NE(codec::to_text(odd).find(R"("emojiRate":null)"), std::string::npos);
}

TEST(StyleStoredForm, RoundTrip) {
  auto back = codec::from_text<WritingStyleProfile>(text());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, profile());
  // Nearly everything is unset here, which shows that empty lists are written as [] and absent
  // optionals as null rather than being left out.
  WritingStyleProfile empty;
  empty.analyzedCount = 1;
  const std::string e = codec::to_text(empty);
  EXPECT_NE(
      e.find(R"("topGreetings":[],"topClosings":[],"signOffName":null,"commonPhrases":[],"contacts":[],)"
             R"("samples":[],"aiSummary":null})"),
      std::string::npos)
      << e;
  auto again = codec::from_text<WritingStyleProfile>(e);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, empty);
}

TEST(StyleStoredForm, Reader) {
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  const std::string t = text();
  // Where a key must go missing or null, its old list is moved under an unknown key (`x`, `y`), so
  // the text stays valid JSON and the refusal comes from the field itself. Counts are strict: 3.0,
  // -1, 1e2 and 18446744073709551616 (2 to the 64th) are refused, while a rate takes a plain 1 or
  // -7.5e3. The order of the rows matters, because two of them are picked by position after the
  // loop.
  const Case cases[] = {
      {"as written", t, true},
      {"white space after", t + " \n", true},
      {"something after", t + " 1", false},
      {"keys in another order",
       replace(replace(t, R"("analyzedCount":3,)", ""), R"("aiSummary":null})",
               R"("aiSummary":null,"analyzedCount":3})"),
       true},
      {"unknown key with an object value at the top",
       replace(t, R"({"analyzedCount")", R"({"version":{"a":[1,{"b":null}]},"analyzedCount")"), true},
      {"unknown key inside a contact", replace(t, R"({"address")", R"({"version":2,"address")"), true},
      {"unknown key inside a phrase",
       replace(t, R"("commonPhrases":[])", R"("commonPhrases":[{"x":[true],"text":"a b c","count":3}])"),
       true},
      {"duplicate key", replace(t, R"("language":"it")", R"("language":"it","language":"en")"), false},
      {"duplicate key inside a contact",
       replace(t, R"("address":"a@x.it")", R"("address":"a@x.it","address":"b")"), false},
      {"missing contacts", replace(t, R"("contacts":[{)", R"("x":[{)"), false},
      {"missing optional keys", replace(replace(t, R"("signOffName":null,)", ""), R"(,"aiSummary":null)", ""),
       true},
      {"null required key", replace(t, R"("language":"it")", R"("language":null)"), false},
      {"null required count", replace(t, R"("medianWords":21)", R"("medianWords":null)"), false},
      {"null required list", replace(t, R"("samples":[)", R"("samples":null,"y":[)"), false},
      {"count 3.0", replace(t, R"("analyzedCount":3)", R"("analyzedCount":3.0)"), false},
      {"count -1", replace(t, R"("analyzedCount":3)", R"("analyzedCount":-1)"), false},
      {"count 1e2", replace(t, R"("analyzedCount":3)", R"("analyzedCount":1e2)"), false},
      {"count beyond 64 bits", replace(t, R"("analyzedCount":3)", R"("analyzedCount":18446744073709551616)"),
       false},
      {"rate as an integer", replace(t, R"("leiShare":1.0)", R"("leiShare":1)"), true},
      {"rate outside 0 to 1", replace(t, R"("leiShare":1.0)", R"("leiShare":-7.5e3)"), true},
      {"rate null (a non-finite figure)", replace(t, R"("leiShare":1.0)", R"("leiShare":null)"), false},
      {"register Lei", replace(t, R"("overallRegister":"lei")", R"("overallRegister":"Lei")"), false},
      {"register formal", replace(t, R"("register":"tu")", R"("register":"formal")"), false},
      {"date with an offset",
       replace(t, R"("lastSent":"2025-05-14T08:21:07Z")", R"("lastSent":"2025-05-14T10:21:07+02:00")"), true},
      {"date without a zone",
       replace(t, R"("lastSent":"2025-05-14T08:21:07Z")", R"("lastSent":"2025-05-14T08:21:07")"), false},
      {"not an object", "[]", false},
      {"two objects", t + t, false},
  };
  for (const auto& c : cases) {
    auto r = codec::from_text<WritingStyleProfile>(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.what << (r ? "" : ": " + r.error().message());
  }
  // Counting from 0, row 23 is the date with an offset and row 18 the rate as an integer; a row
  // inserted above either one shifts it.
  auto shifted = codec::from_text<WritingStyleProfile>(cases[23].text);
  ASSERT_TRUE(shifted);
  // 10:21:07+02:00 and 08:21:07Z are the same instant. Writing it back gives the Z form, so the
  // offset that was read is not kept.
  EXPECT_EQ(shifted->contacts[0].lastSent, profile().contacts[0].lastSent);
  EXPECT_NE(codec::to_text(*shifted).find(R"("lastSent":"2025-05-14T08:21:07Z")"), std::string::npos);
  auto integer = codec::from_text<WritingStyleProfile>(cases[18].text);
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->leiShare, 1.0);
}

TEST(StyleStoredForm, Fractions) {
  struct Case {
    uint32_t nanos;
    const char* written;
  };
  // The fraction is written in groups of three digits, as few as hold the value: 120'000'000 ns
  // gives .120 and not .12, while 1 ns needs all nine digits.
  const Case cases[] = {{0, "08:21:07Z"},
                        {120'000'000, "08:21:07.120Z"},
                        {123'456'000, "08:21:07.123456Z"},
                        {123'456'789, "08:21:07.123456789Z"},
                        {1, "08:21:07.000000001Z"}};
  for (const auto& c : cases) {
    WritingStyleProfile p = profile();
    p.analyzedAt.nanos = c.nanos;
    const std::string t = codec::to_text(p);
    EXPECT_NE(t.find(std::string("\"analyzedAt\":\"2025-05-14T") + c.written + "\""), std::string::npos) << t;
    auto back = codec::from_text<WritingStyleProfile>(t);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
  }
}
