/*
 * Checks the records that govern what agents may do with mail: the access policy, the drafts they
 * leave, and the audit entries. The policy tests read JSON into a policy and then ask it whether
 * it is in force at a given time and which accounts it opens. The rest pins how tolerant reading
 * is: which keys may be absent, how the array form is matched by position, and the exact error
 * texts. Most successful reads go through the read helper, which takes both routes into the codec
 * and compares them.
 */
#include <gtest/gtest.h>

#include "json_fixture.hpp"
#include "mail_core/models.hpp"

using namespace mail_core;
using namespace mail_core::models;
using codec::Json;
using mail_core::agents::AccessMode;
using mail_core::agents::AgentAccessPolicy;

namespace {

using json_fixture::parse;

// Reads a JSON text both straight and through its document; both must agree.
template <class R>
Result<R> read(std::string_view text) {
  // The two readers are called separately so that a difference between them shows up as a test
  // failure that prints the text concerned.
  auto straight = codec::from_text<R>(text);
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  auto via_doc = codec::from_json<R>(*doc);
  EXPECT_EQ(straight.has_value(), via_doc.has_value()) << text;
  // Values can be compared only when both readers succeeded. If just one did, the check above has
  // already reported it.
  if (straight && via_doc) {
    EXPECT_EQ(*straight, *via_doc) << text;
  }
  // Returns the document reader's result, so an error seen by the caller carries no text position.
  return via_doc;
}

// One fixed noon in UTC serves as the present for the whole file, so the expiry checks do not
// depend on the machine's clock.
const UtcInstant kNow = from_civil_utc(CivilTime{2024, 6, 1, 12, 0, 0, 0});

// Leaves inReplyToMessageId and bodyFormat unset. The tests rely on that: leaving both out of the
// JSON must give back an equal draft.
AgentDraft sample_draft() {
  AgentDraft d;
  d.id = "D1";
  d.accountId = "A1";
  d.to = "a@x.it; b@x.it";
  d.cc = "";
  d.subject = "Ciao";
  d.body = "Testo";
  d.agentName = "Assistente";
  d.createdAt = kNow;
  d.status = DraftStatus::pending;
  return d;
}

}  // namespace

// A policy with nothing stated is closed: its mode is off. The permissions for drafts, tasks and
// labels default to true, but they do not put the policy in force by themselves. Writing it back
// spells out each key, defaults included.
TEST(ModelsAgentPolicy, EmptyObjectIsTheDefaultPolicy) {
  auto p = read<AgentAccessPolicy>("{}");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, AgentAccessPolicy{});
  EXPECT_EQ(p->mode, AccessMode::off);
  EXPECT_FALSE(p->until);
  EXPECT_FALSE(p->allowedAccountIds);
  EXPECT_TRUE(p->allowDrafts && p->allowTasks && p->allowLabels);
  EXPECT_FALSE(p->is_in_force(kNow));
  EXPECT_EQ(codec::to_text(*p),
            R"({"mode":"off","until":null,"allowedAccountIds":null,"allowDrafts":true,"allowTasks":true,)"
            R"("allowLabels":true})");
}

// Only the timed mode looks at the end time, and it must have one. The end itself is excluded: at
// exactly that instant access is over, while one nanosecond earlier it still holds. The off and
// always modes ignore any end that is set.
TEST(ModelsAgentPolicy, InForce) {
  using OptT = std::optional<UtcInstant>;
  struct Case {
    const char* what;
    AccessMode mode;
    OptT until;
    bool in_force;
  } cases[] = {
      {"off", AccessMode::off, std::nullopt, false},
      {"off with a future end", AccessMode::off, kNow.plus_seconds(60), false},
      {"timed without end", AccessMode::timed, std::nullopt, false},
      {"timed, ended a second ago", AccessMode::timed, kNow.plus_seconds(-1), false},
      {"timed, ending now", AccessMode::timed, kNow, false},
      {"timed, a nanosecond left", AccessMode::timed, UtcInstant{kNow.seconds, 1}, true},
      {"timed, a minute left", AccessMode::timed, kNow.plus_seconds(60), true},
      {"always", AccessMode::always, std::nullopt, true},
      {"always with a past end", AccessMode::always, kNow.plus_seconds(-60), true},
  };
  FixedClock clock(kNow);
  for (const auto& c : cases) {
    AgentAccessPolicy p;
    p.mode = c.mode;
    p.until = c.until;
    EXPECT_EQ(p.is_in_force(clock.now()), c.in_force) << c.what;
  }
  // An expired grant is not rewritten; it only stops being in force.
  AgentAccessPolicy timed;
  timed.mode = AccessMode::timed;
  timed.until = kNow.plus_seconds(60);
  EXPECT_TRUE(timed.is_in_force(clock.now()));
  // Moves the clock to exactly the end time, 60 seconds on, which is enough to end the grant
  // because the end is excluded.
  clock.advance(60);
  EXPECT_FALSE(timed.is_in_force(clock.now()));
  EXPECT_EQ(timed.until, kNow.plus_seconds(60));
}

// Null and an empty list are opposites: null opens each account, an empty list opens none. Code
// that treats the two as the same would turn a full block into full access.
TEST(ModelsAgentPolicy, OpenAccounts) {
  struct Case {
    const char* json;
    std::vector<std::string> open, closed;
  } cases[] = {
      {R"({"allowedAccountIds":null})", {"A", "B"}, {}},
      {R"({"allowedAccountIds":[]})", {}, {"A", ""}},
      {R"({"allowedAccountIds":["A","A"]})", {"A"}, {"a", "B", "A "}},  // exact comparison
      {R"({"allowedAccountIds":["A","B"]})", {"A", "B"}, {"C"}},
  };
  for (const auto& c : cases) {
    auto p = read<AgentAccessPolicy>(c.json);
    ASSERT_TRUE(p) << c.json << ": " << p.error().message();
    for (const auto& id : c.open)
      EXPECT_TRUE(p->opens_account(id)) << c.json << " " << id;
    for (const auto& id : c.closed)
      EXPECT_FALSE(p->opens_account(id)) << c.json << " " << id;
  }
  // The ids are held in a set, so a repeated one counts once.
  auto twice = read<AgentAccessPolicy>(R"({"allowedAccountIds":["A","A"]})");
  EXPECT_EQ(twice->allowedAccountIds->size(), 1u);
}

TEST(ModelsAgentPolicy, ReadingRules) {
  // The last key is unknown and holds nested values. It has to be skipped whole, so that a policy
  // with extra keys can still be read.
  auto p = read<AgentAccessPolicy>(
      R"({"mode":"timed","until":"2024-06-01T13:00:00Z","allowedAccountIds":["B","A"],"allowDrafts":false,)"
      R"("allowTasks":true,"allowLabels":false,"extra":{"x":[1]}})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->mode, AccessMode::timed);
  // 13:00 is one hour after kNow, hence 3600 seconds.
  EXPECT_EQ(p->until, kNow.plus_seconds(3600));
  // The ids were given as B, A; a set has no input order, so they compare equal to A, B. The extra
  // parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(p->allowedAccountIds, (std::set<std::string>{"A", "B"}));
  EXPECT_FALSE(p->allowDrafts);
  EXPECT_FALSE(p->allowLabels);
  auto again = read<AgentAccessPolicy>(codec::to_text(*p));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *p);

  // The one-key object form of a mode.
  auto object_mode = read<AgentAccessPolicy>(R"({"mode":{"timed":null}})");
  ASSERT_TRUE(object_mode) << object_mode.error().message();
  EXPECT_EQ(object_mode->mode, AccessMode::timed);

  // The array form: missing trailing elements take the defaults.
  auto short_array = read<AgentAccessPolicy>(R"(["always",null,["A"],false])");
  ASSERT_TRUE(short_array) << short_array.error().message();
  EXPECT_EQ(short_array->mode, AccessMode::always);
  EXPECT_FALSE(short_array->allowDrafts);
  EXPECT_TRUE(short_array->allowTasks);
  EXPECT_TRUE(short_array->allowLabels);
  auto empty_array = read<AgentAccessPolicy>("[]");
  ASSERT_TRUE(empty_array) << empty_array.error().message();
  EXPECT_EQ(*empty_array, AgentAccessPolicy{});
}

// A present but wrong value is an error and does not fall back to the default, unlike an absent
// key. Mode names are matched with their exact case, and the number 1 is not accepted as a
// boolean.
TEST(ModelsAgentPolicy, RefusedTexts) {
  struct Case {
    const char* json;
    const char* error;  // from the document; the text reader adds a position
  } cases[] = {
      {R"({"mode":"sometimes"})", "unknown variant `sometimes`, expected one of `off`, `timed`, `always`"},
      {R"({"mode":"Always"})", "unknown variant `Always`, expected one of `off`, `timed`, `always`"},
      {R"({"allowDrafts":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"allowedAccountIds":"A"})", "invalid type: string \"A\", expected a sequence"},
      {R"({"allowedAccountIds":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = codec::from_json<AgentAccessPolicy>(parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_FALSE(codec::from_text<AgentAccessPolicy>(c.json)) << c.json;
  }
  // A repeated key is refused instead of letting the last one win, which here would turn off into
  // always. The message is compared by its beginning because the text reader adds a position after
  // it.
  auto twice = codec::from_text<AgentAccessPolicy>(R"({"mode":"off","mode":"always"})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().starts_with("duplicate field `mode`")) << twice.error().message();
}

TEST(ModelsAgentDraft, WritesElevenKeys) {
  EXPECT_EQ(codec::to_text(sample_draft()),
            R"({"id":"D1","accountId":"A1","to":"a@x.it; b@x.it","cc":"","subject":"Ciao","body":"Testo",)"
            R"("inReplyToMessageId":null,"agentName":"Assistente","createdAt":"2024-06-01T12:00:00Z",)"
            R"("status":"pending","bodyFormat":null})");
  AgentDraft d = sample_draft();
  d.inReplyToMessageId = "<m@x>";
  // The format is a string that happens to contain JSON. Its quotes must survive being escaped and
  // read back, and its content is not parsed into the draft.
  d.bodyFormat = R"([[5,{"bold":true}]])";
  d.status = DraftStatus::discarded;
  auto back = read<AgentDraft>(codec::to_text(d));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);
}

// Only the two optional fields may be left out. An empty cc is valid, but its key still has to be
// there.
TEST(ModelsAgentDraft, ReadingRules) {
  const Json full = codec::to_json(sample_draft());
  {
    Json j = full;
    j.erase("inReplyToMessageId");
    j.erase("bodyFormat");
    auto r = codec::from_json<AgentDraft>(j);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, sample_draft());
  }
  for (const char* key : {"agentName", "cc", "createdAt", "status"}) {
    Json j = full;
    j.erase(key);
    EXPECT_EQ(codec::from_json<AgentDraft>(j).error().message(), "missing field `" + std::string(key) + "`");
  }
  Json j = full;
  j["status"] = "Pending";
  EXPECT_EQ(codec::from_json<AgentDraft>(j).error().message(),
            "unknown variant `Pending`, expected one of `pending`, `opened`, `discarded`, `sent`");
  j = full;
  // Recipients are a single string with semicolons between them, so a list of addresses is refused
  // even with one entry.
  j["to"] = Json::array({"a@x.it"});
  EXPECT_EQ(codec::from_json<AgentDraft>(j).error().message(), "invalid type: sequence, expected a string");
  auto twice = codec::from_text<AgentDraft>(R"({"id":"D1","id":"D2"})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().starts_with("duplicate field `id`")) << twice.error().message();
}

TEST(ModelsAgentDraft, ArrayForm) {
  // The first ten values in key order, without brackets, so the cases below can close the list or
  // add to it.
  const std::string ten =
      R"("D1","A1","a@x.it; b@x.it","","Ciao","Testo",null,"Assistente","2024-06-01T12:00:00Z","pending")";
  auto r = read<AgentDraft>("[" + ten + "]");  // bodyFormat left off at the end
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, sample_draft());
  auto eleven = read<AgentDraft>("[" + ten + R"(,"[]"])");
  ASSERT_TRUE(eleven) << eleven.error().message();
  EXPECT_EQ(eleven->bodyFormat, "[]");

  // Nine elements end before the status, which has no default, so the list is too short. The
  // message speaks of 11 elements, the full count, although ten are accepted above.
  EXPECT_EQ(codec::from_json<AgentDraft>(
                parse(R"(["D1","A1","a","","s","b",null,"Assistente","2024-06-01T12:00:00Z"])"))
                .error()
                .message(),
            "invalid length 9, expected struct AgentDraft with 11 elements");
  // An element beyond the last field is an error in the array form, whereas the object form of the
  // policy skips unknown keys.
  EXPECT_EQ(codec::from_json<AgentDraft>(parse("[" + ten + R"(,null,1])")).error().message(),
            "invalid length 12, expected fewer elements in array");
}

// The id may be absent in the object form and is then empty. In the array form it is the first
// element, so it has to hold its place for the others to line up.
TEST(ModelsAgentAudit, ReadingRules) {
  auto r = read<AgentAuditEntry>(
      R"({"tool":"search","summary":"3 risultati","allowed":true,"at":"2024-06-01T12:00:00Z"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->id);
  EXPECT_EQ(r->tool, "search");
  EXPECT_TRUE(r->allowed);
  EXPECT_EQ(r->at, kNow);

  auto row = read<AgentAuditEntry>(R"([7,"send","x",false,"2024-06-01T12:00:00Z"])");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->id, 7);
  EXPECT_EQ(codec::to_text(*row),
            R"({"id":7,"tool":"send","summary":"x","allowed":false,"at":"2024-06-01T12:00:00Z"})");

  EXPECT_EQ(codec::from_json<AgentAuditEntry>(
                parse(R"({"id":1,"tool":"t","summary":"s","at":"2024-06-01T12:00:00Z"})"))
                .error()
                .message(),
            "missing field `allowed`");
  // The time is missing here. An array cannot name the field it lacks, so the error gives lengths
  // where the object form above names the key.
  EXPECT_EQ(codec::from_json<AgentAuditEntry>(parse(R"([1,"t","s",true])")).error().message(),
            "invalid length 4, expected struct AgentAuditEntry with 5 elements");
}
