// The stored form of a composition inside an outbox row: what is written, and what reading accepts and
// refuses.
#include "corvenzo/views/composer/state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support/result.hpp"

namespace corvenzo::views::composer {
namespace {

using test_support::ok;

// The state of a new, empty composition as the composer writes it.
constexpr std::string_view kNewState =
    R"({"kind":"New","account_id":"A1","to":"","cc":"","bcc":"","subject":"","body":"","body_format":null,)"
    R"("quoted":"","show_quoted":false,"include_signature":true,"show_cc":false,"in_reply_to":null,)"
    R"("references":[],"original_id":null,"attachments":[],"draft":null,"opened_draft":null})";

// The values are ones that a careless writer would damage: quotes and a comma in the address, a
// creation time with a part below the second, and a format that is itself JSON held as text.
AgentDraft draft(std::string id) {
  AgentDraft d;
  d.id = std::move(id);
  d.accountId = "A1";
  d.to = "\"Rossi, Mario\" <m@x.it>";
  d.subject = "Preventivo";
  d.body = "Buongiorno";
  d.agentName = "Tu";
  d.createdAt = base::UtcInstant::from_unix(1'700'000'000, 250'000'000);
  d.status = mail_core::models::DraftStatus::opened;
  d.bodyFormat = R"([[10,{"b":true}]])";
  return d;
}

// Each field differs from a new state's, include_signature being false because its default is
// true, so a field that writing or reading forgets breaks the equality checks below. The two
// drafts have different ids so that a swap shows as well. A new field of the state needs a value
// here.
ComposerState full() {
  ComposerState s;
  s.kind = ComposeKind::ReplyAll;
  s.account_id = "A1";
  s.to = "\"Rossi, Mario\" <m@x.it>, anna@y.it";
  s.cc = "c@z.it";
  s.bcc = "b@z.it";
  s.subject = "Re: Preventivo";
  s.body = "Buongiorno \"tutti\"\n";
  s.body_format = R"([[10,{"b":true}],[10,{}]])";
  s.quoted = "> testo";
  s.show_quoted = true;
  s.include_signature = false;
  s.show_cc = true;
  s.in_reply_to = "<id-1@x.it>";
  s.references = {"<id-0@x.it>", "<id-1@x.it>"};
  s.original_id = "M1";
  s.attachments = {outbox::QueuedFile{"/data/Outbox/X/0-a.pdf", "a.pdf", 1234}};
  s.draft = draft("D1");
  s.opened_draft = draft("D0");
  return s;
}

TEST(ComposerStateJson, WritesEveryKeyInOrderWithNulls) {
  ComposerState s;
  s.account_id = "A1";
  // The text is compared exactly, so key order, the nulls and the lack of spaces are all part of
  // the stored form; a new key must be added to kNewState too.
  EXPECT_EQ(write_state(s), kNewState);
  EXPECT_EQ(ok(read_state(kNewState)), s);
}

TEST(ComposerStateJson, NestedRecordsInTheirOwnFormsReadBackEqual) {
  const ComposerState s = full();
  const std::string text = write_state(s);
  EXPECT_NE(text.find(R"("attachments":[{"path":"/data/Outbox/X/0-a.pdf","name":"a.pdf","size":1234}])"),
            std::string::npos)
      << text;
  // Drafts are expected just as their own codec writes them. The comma after this one and the
  // closing brace after the next also fix opened_draft as the last key.
  EXPECT_NE(text.find(R"("draft":)" + codec::to_text(*s.draft) + ","), std::string::npos) << text;
  EXPECT_NE(text.find(R"("opened_draft":)" + codec::to_text(*s.opened_draft) + "}"), std::string::npos);
  EXPECT_EQ(ok(read_state(text)), s);
  // The same with white space and keys in another order.
  auto doc = nlohmann::ordered_json::parse(text);
  // ordered_json keeps the order of insertion, where the library's plain json would sort the keys,
  // so inserting them backwards really reverses the text. Reading it back shows that an object is
  // read by key, not by place.
  nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items())
    keys.push_back(k);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    reversed[*k] = doc[*k];
  EXPECT_EQ(ok(read_state(reversed.dump(2))), s);
}

TEST(ComposerStateJson, ReadingCases) {
  const auto without = [](std::string_view key) {
    auto doc = nlohmann::ordered_json::parse(kNewState);
    doc.erase(std::string(key));
    return doc.dump();
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: reads
  };
  // This is done on the text because a parsed object cannot hold a key twice. Position 1 is just
  // after the opening brace, so the added subject comes before the real one.
  std::string duplicate(kNewState);
  duplicate.insert(1, R"("subject":"x",)");
  std::string extra(kNewState);
  extra.insert(1, R"("foo":{"bar":[1,2]},)");
  std::string lower(kNewState);
  // The lengths passed to replace, 5 here and 15 below, are those of the literals searched for and
  // must change with them.
  lower.replace(lower.find("\"New\""), 5, "\"reply\"");
  std::string bad_type(kNewState);
  bad_type.replace(bad_type.find("\"show_cc\":false"), 15, "\"show_cc\":\"no\"");
  // A key that may be null may also be absent and reads the same, while "quoted" must be present
  // even though it is empty here. Unknown keys are skipped together with their nested values, but
  // a repeated known key is an error.
  const std::vector<Case> cases = {
      {"without quoted", without("quoted"), "missing field `quoted`"},
      {"without opened_draft", without("opened_draft"), ""},
      {"without the five optional keys",
       [&] {
         auto doc = nlohmann::ordered_json::parse(kNewState);
         for (const char* k : {"body_format", "in_reply_to", "original_id", "draft", "opened_draft"})
           doc.erase(k);
         return doc.dump();
       }(),
       ""},
      // Several missing: the first in table order is named.
      {"without bcc and kind",
       [&] {
         auto doc = nlohmann::ordered_json::parse(kNewState);
         doc.erase("references");
         doc.erase("bcc");
         doc.erase("kind");
         return doc.dump();
       }(),
       "missing field `kind`"},
      {"a key twice", duplicate, "duplicate field `subject`"},
      {"an unknown key", extra, ""},
      {"kind in lower case", lower, "unknown variant `reply`"},
      {"a flag as text", bad_type, "invalid type"},
      {"not an object", "\"New\"", "invalid type"},
  };
  for (const Case& c : cases) {
    auto r = read_state(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      // Each text that reads differs from kNewState only in ways that do not matter, so all of
      // them must give the same new state.
      ComposerState expected;
      expected.account_id = "A1";
      EXPECT_EQ(*r, expected) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only a part of the message is matched, so wording around it may change but the named field
      // or variant may not.
      EXPECT_NE(r.error().message().find(c.error), std::string::npos)
          << c.name << ": " << r.error().message();
    }
  }
}

TEST(ComposerStateJson, ArrayFormOfEighteenAndSeventeen) {
  const ComposerState s = full();
  auto doc = nlohmann::ordered_json::parse(write_state(s));
  // The values alone, in the order in which the keys are written, form a second accepted shape
  // where the place decides the field. Moving a key in the written order therefore changes what an
  // array means.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (auto& [k, v] : doc.items())
    array.push_back(v);
  ASSERT_EQ(array.size(), 18u);
  EXPECT_EQ(ok(read_state(array.dump())), s);
  // This drops opened_draft, which the object form may leave out; the array form has no names to
  // show what is missing, so it must be complete.
  array.erase(array.size() - 1);
  auto short_form = read_state(array.dump());
  ASSERT_FALSE(short_form);
  EXPECT_NE(
      short_form.error().message().find("invalid length 17, expected struct ComposerState with 18 elements"),
      std::string::npos)
      << short_form.error().message();
}

TEST(ComposeKindJson, NamesAsWrittenAndNothingElse) {
  for (auto [kind, text] :
       {std::pair{ComposeKind::New, "\"New\""}, std::pair{ComposeKind::Reply, "\"Reply\""},
        std::pair{ComposeKind::ReplyAll, "\"ReplyAll\""}, std::pair{ComposeKind::Forward, "\"Forward\""},
        std::pair{ComposeKind::Draft, "\"Draft\""}}) {
    EXPECT_EQ(codec::to_text(kind), text);
    EXPECT_EQ(ok(codec::from_text<ComposeKind>(text)), kind);
  }
  // Names are compared with their case, and a number is not taken for a variant's position.
  for (const char* other : {"\"new\"", "\"Replyall\"", "\"\"", "0"})
    EXPECT_FALSE(codec::from_text<ComposeKind>(other)) << other;
}

}  // namespace
}  // namespace corvenzo::views::composer
