/*
 * Checks how the writing style models are turned into JSON and read back. One filled-in profile
 * feeds the first three tests: its exact text is pinned, it is read back both straight from text
 * and through a parsed document, and edited copies of its document show which keys may be left out
 * and how errors read. The last test reads the positional array form, where a value's place stands
 * in for its key.
 */
#include <gtest/gtest.h>

#include "json_fixture.hpp"
#include "mail_core/models.hpp"

using namespace mail_core;
using namespace mail_core::style;
using codec::Json;

namespace {

using json_fixture::parse;

// aiSummary is left unset and the contact has no closing, so the expected text also shows that an
// empty optional is written as null rather than dropped.
WritingStyleProfile sample_profile() {
  WritingStyleProfile p;
  p.analyzedCount = 40;
  p.analyzedAt = from_civil_utc(CivilTime{2024, 6, 1, 12, 0, 0, 0});
  p.language = "it";
  p.averageWords = 84;
  p.medianWords = 70;
  p.averageSentenceWords = 14.5;
  p.exclamationRate = 0.1;
  p.questionRate = 0.25;
  // A whole value in a fractional field: it is written as 0.0, while the whole number 84 in
  // averageWords stays 84.
  p.emojiRate = 0;
  p.leiShare = 0.5;
  p.overallRegister = Register::mixed;
  p.topGreetings = {{"Ciao {nome},", 12}};
  p.topClosings = {{"Un saluto", 9}, {"A presto", 3}};
  p.signOffName = "Marco";
  p.commonPhrases = {{"fammi sapere se", 4}};
  p.contacts = {ContactStyle{"anna@x.it", "Anna", 7, "Ciao Anna,", std::nullopt, Register::tu,
                             from_civil_utc(CivilTime{2024, 5, 30, 8, 0, 0, 0})}};
  // This holds a real line break. The raw string in the expected text holds a backslash and an n
  // instead, so the writer has to escape it.
  p.samples = {"Ciao Anna,\nti allego il file."};
  return p;
}

}  // namespace

TEST(ModelsStyle, WritesKeysInOrder) {
  EXPECT_EQ(
      codec::to_text(sample_profile()),
      R"({"analyzedCount":40,"analyzedAt":"2024-06-01T12:00:00Z","language":"it","averageWords":84,)"
      R"("medianWords":70,"averageSentenceWords":14.5,"exclamationRate":0.1,"questionRate":0.25,)"
      R"("emojiRate":0.0,"leiShare":0.5,"overallRegister":"mixed","topGreetings":[{"text":"Ciao {nome},",)"
      R"("count":12}],"topClosings":[{"text":"Un saluto","count":9},{"text":"A presto","count":3}],)"
      R"("signOffName":"Marco","commonPhrases":[{"text":"fammi sapere se","count":4}],)"
      R"("contacts":[{"address":"anna@x.it","name":"Anna","messageCount":7,"greeting":"Ciao Anna,",)"
      R"("closing":null,"register":"tu","lastSent":"2024-05-30T08:00:00Z"}],)"
      R"("samples":["Ciao Anna,\nti allego il file."],"aiSummary":null})");
}

TEST(ModelsStyle, RoundTripsBothWays) {
  const std::string text = codec::to_text(sample_profile());
  auto straight = codec::from_text<WritingStyleProfile>(text);
  ASSERT_TRUE(straight) << straight.error().message();
  EXPECT_EQ(*straight, sample_profile());
  auto doc = codec::from_json<WritingStyleProfile>(parse(text));
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc, sample_profile());
}

TEST(ModelsStyle, OptionalAndRequiredKeys) {
  // Stays untouched; each case edits a copy, so an error can only come from that case's own edit.
  const Json full = codec::to_json(sample_profile());
  {
    Json j = full;
    j.erase("signOffName");
    j.erase("aiSummary");
    // An unknown key is passed over, not refused.
    j["foo"] = 1;
    for (const char* key : {"name", "greeting", "closing"})
      j["contacts"][0].erase(key);
    auto r = codec::from_json<WritingStyleProfile>(j);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->signOffName);
    EXPECT_FALSE(r->contacts[0].name);
    EXPECT_EQ(r->contacts[0].messageCount, 7u);
  }
  for (const char* key : {"samples", "analyzedAt", "contacts", "leiShare"}) {
    Json j = full;
    j.erase(key);
    EXPECT_EQ(codec::from_json<WritingStyleProfile>(j).error().message(),
              "missing field `" + std::string(key) + "`");
  }
  // A key missing inside a contact is reported by its bare name, without saying which contact it
  // was.
  for (const char* key : {"address", "messageCount", "register", "lastSent"}) {
    Json j = full;
    j["contacts"][0].erase(key);
    EXPECT_EQ(codec::from_json<WritingStyleProfile>(j).error().message(),
              "missing field `" + std::string(key) + "`");
  }
  Json j = full;
  j["contacts"][0]["register"] = "formal";
  EXPECT_EQ(codec::from_json<WritingStyleProfile>(j).error().message(),
            "unknown variant `formal`, expected one of `tu`, `lei`, `mixed`, `unknown`");
  j = full;
  // A negative count must be refused rather than wrap around to a huge unsigned number.
  j["contacts"][0]["messageCount"] = -1;
  EXPECT_EQ(codec::from_json<WritingStyleProfile>(j).error().message(),
            "invalid value: integer `-1`, expected u64");
  // Required keys are missing here too, yet the repeated key is what gets reported. Only the start
  // of the message is compared.
  auto twice = codec::from_text<WritingStyleProfile>(R"({"language":"it","language":"en"})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().starts_with("duplicate field `language`")) << twice.error().message();
}

TEST(ModelsStyle, ArrayForms) {
  auto contact =
      codec::from_json<ContactStyle>(parse(R"(["a@x.it",null,3,null,null,"lei","2024-05-30T08:00:00Z"])"));
  ASSERT_TRUE(contact) << contact.error().message();
  EXPECT_EQ(contact->address, "a@x.it");
  EXPECT_EQ(contact->contactRegister, Register::lei);
  // Leaving out the end of an array is an error even though the next element, greeting, is
  // optional. In an array an absent value has to be written as null, as above.
  EXPECT_EQ(codec::from_json<ContactStyle>(parse(R"(["a@x.it",null,3])")).error().message(),
            "invalid length 3, expected struct ContactStyle with 7 elements");
  EXPECT_EQ(codec::from_json<PhraseCount>(parse(R"(["x"])")).error().message(),
            "invalid length 1, expected struct PhraseCount with 2 elements");
  // The 1 would do for the first field, analyzedCount, so the complaint is about the length and
  // not the value.
  EXPECT_EQ(codec::from_json<WritingStyleProfile>(parse("[1]")).error().message(),
            "invalid length 1, expected struct WritingStyleProfile with 18 elements");
}
