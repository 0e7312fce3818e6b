/*
 * Checks how records and enumerations are mapped to and from JSON by field tables. Most reading
 * cases go through two routes, straight from text and through a parsed document, and compare the
 * values or the exact error messages of both. The record types at the top declare their keys,
 * order and defaults in a table, and sample() and kFull hold the same record as a value and as
 * text. Later parts cover enumeration forms, non-finite numbers, dates, the depth limit and
 * members flattened into the outer object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/codec.hpp"

using namespace base;
using codec::Json;

namespace {

enum class Role { inbox, sent, other };
enum class Pair { left, right };

struct Attachment {
  std::string name;
  int64_t size = 0;
  // Optional without a default in the table: a missing key reads as absent, and an absent value is
  // written as null.
  std::optional<std::string> type;
  static constexpr std::string_view kTypeName = "Attachment";
  // The table is built once, on first call, and shared by reference afterwards. The strings in it
  // are the JSON keys.
  static const auto& fields() {
    static const auto t = codec::table<Attachment>(codec::field("name", &Attachment::name),
                                                   codec::field("size", &Attachment::size),
                                                   codec::field("type", &Attachment::type));
    return t;
  }
  bool operator==(const Attachment&) const = default;
};

// A record with one field of every kind, the last three with defaults.
struct Sample {
  std::string id;
  // Stored under the key "isSeen", so the tests notice if a member's name were used in place of
  // the table's.
  bool seen = false;
  int64_t uid = 0;
  // Narrower than the JSON integers, which gives the range failures for 65536 and -1 something to
  // hit.
  uint16_t port = 0;
  double score = 0;
  UtcInstant date;
  std::optional<std::string> subject;
  Role role = Role::other;
  std::vector<Attachment> attachments;
  std::set<std::string> tags;
  std::optional<Pair> side;
  // Starts out empty, while the table's default is "none". The difference shows which of the two
  // was applied: a default-constructed Sample writes "", a read without the key yields "none".
  std::string note;
  static constexpr std::string_view kTypeName = "Sample";
  static const auto& fields() {
    using namespace codec;
    // The order of this table is the order of keys when writing and of elements in the array form,
    // so moving an entry changes kFull and the array texts below.
    static const auto t = table<Sample>(
        field("id", &Sample::id), field("isSeen", &Sample::seen), field("uid", &Sample::uid),
        field("port", &Sample::port), field("score", &Sample::score), field("date", &Sample::date),
        field("subject", &Sample::subject), field("role", &Sample::role),
        field("attachments", &Sample::attachments), field("tags", &Sample::tags).with_default({}),
        field("side", &Sample::side).with_default(std::nullopt),
        field("note", &Sample::note).with_default("none"));
    return t;
  }
  bool operator==(const Sample&) const = default;
};

// Must stay equal to kFull field by field; a change to one needs the same change in the other.
Sample sample() {
  Sample s;
  s.id = "A1";
  s.seen = true;
  s.uid = -5;
  s.port = 993;
  s.score = 2.5;
  // 123'000'000 nanos are written as the fraction ".123".
  s.date = from_civil_utc(CivilTime{2024, 5, 6, 7, 8, 9, 123'000'000});
  s.subject = "Ciao \"tutti\"";
  s.role = Role::sent;
  s.attachments = {{"a.pdf", 10, std::nullopt}};
  s.tags = {"x"};
  s.side = Pair::right;
  s.note = "n";
  return s;
}

// Reads a JSON text both ways: straight from text, and from the document it parses to.
struct Both {
  Result<Sample> text;
  Result<Sample> doc;
};
Both read_both(std::string_view text) {
  auto doc = json::parse(text);
  // Every text passed here must be well-formed JSON, even where the record is expected to fail. A
  // parse failure is recorded but does not stop the helper, so the document route below is guarded
  // and returns an error of its own.
  EXPECT_TRUE(doc) << text;
  return {codec::from_text<Sample>(text),
          doc ? codec::from_json<Sample>(*doc) : Result<Sample>(fail("no document"))};
}

// Compared byte for byte with the written output, so it has no spaces and keeps the table's key
// order.
const char* kFull =
    R"({"id":"A1","isSeen":true,"uid":-5,"port":993,"score":2.5,"date":"2024-05-06T07:08:09.123Z",)"
    R"("subject":"Ciao \"tutti\"","role":"sent","attachments":[{"name":"a.pdf","size":10,"type":null}],)"
    R"("tags":["x"],"side":"right","note":"n"})";

}  // namespace

template <>
struct base::codec::EnumTraits<Role> {
  // The names are matched exactly, and their order here is the order in which the failure messages
  // list them.
  static constexpr std::array<std::pair<Role, std::string_view>, 3> values{
      {{Role::inbox, "inbox"}, {Role::sent, "sent"}, {Role::other, "other"}}};
};
template <>
struct base::codec::EnumTraits<Pair> {
  // Two values, so that the wording "expected `left` or `right`" is covered beside the "expected
  // one of" wording for three.
  static constexpr std::array<std::pair<Pair, std::string_view>, 2> values{
      {{Pair::left, "left"}, {Pair::right, "right"}}};
};

TEST(Codec, WritesEveryFieldInDeclarationOrder) {
  EXPECT_EQ(codec::to_text(sample()), kFull);
  EXPECT_EQ(json::write(codec::to_json(sample())), kFull);
  Sample empty;
  // Shows the form of empty values: a floating zero keeps its ".0", absent optionals are null, a
  // date without a fraction has none written, and fields with defaults are still written.
  EXPECT_EQ(
      codec::to_text(empty),
      R"({"id":"","isSeen":false,"uid":0,"port":0,"score":0.0,"date":"1970-01-01T00:00:00Z","subject":null,)"
      R"("role":"other","attachments":[],"tags":[],"side":null,"note":""})");
}

TEST(Codec, RoundTripsBothForms) {
  auto both = read_both(kFull);
  // Stops the test here on failure, since the results are dereferenced below.
  ASSERT_TRUE(both.text) << both.text.error().message();
  ASSERT_TRUE(both.doc) << both.doc.error().message();
  EXPECT_EQ(*both.text, sample());
  EXPECT_EQ(*both.doc, sample());
  // The array form, every field present.
  auto arr = read_both(
      R"(["A1",true,-5,993,2.5,"2024-05-06T07:08:09.123Z","Ciao \"tutti\"","sent",[["a.pdf",10,null]],["x"],"right","n"])");
  // The nested attachment is in array form as well, with null standing for its absent type.
  ASSERT_TRUE(arr.text) << arr.text.error().message();
  ASSERT_TRUE(arr.doc) << arr.doc.error().message();
  EXPECT_EQ(*arr.text, sample());
  EXPECT_EQ(*arr.doc, sample());
}

TEST(Codec, MissingFieldsDefaultsAndUnknownKeys) {
  // Unknown keys are skipped whatever they hold; optional fields become absent; defaults apply.
  auto both =
      read_both(R"({"zzz":{"deep":[1,2,{"x":null}]},"id":"B","isSeen":false,"uid":1,"port":1,"score":1,)"
                R"("date":"2024-01-01T00:00:00Z","role":"inbox","attachments":[]})");
  // Pointers to the two results let the same checks run on either route.
  for (auto* r : {&both.text, &both.doc}) {
    ASSERT_TRUE(*r) << r->error().message();
    EXPECT_EQ((*r)->id, "B");
    // No default is declared for this field; being optional is enough for the key to be left out.
    EXPECT_FALSE((*r)->subject.has_value());
    EXPECT_TRUE((*r)->tags.empty());
    // Comes from the table's default, not from the member's empty initial value.
    EXPECT_EQ((*r)->note, "none");
    EXPECT_EQ((*r)->score, 1.0);  // an integer reads into a floating field
  }
}

// Both routes are expected to fail at the first problem they meet. The text route adds a position
// whose column counts from 1: {"isSeen":true} is 15 characters long and its missing `id` is
// noticed at the closing brace, column 15.
TEST(Codec, FailureMessages) {
  struct Case {
    const char* text;
    const char* doc_error;   // read from a document: no position
    const char* text_error;  // read straight from text
  };
  // The routes differ in two cases. A parsed document has already merged a repeated key, so it
  // complains about the next missing field, whereas the text reader sees the second `id`. A
  // document also knows that an array has 13 elements, while the text reader takes twelve and then
  // finds something other than the end. Otherwise the wording is the same: "invalid type" is used
  // for the wrong kind of value, such as 1e3 for an integer, and "invalid value" for an integer
  // out of range, such as 2^63 for i64.
  const Case cases[] = {
      {R"({"isSeen":true})", "missing field `id`", "missing field `id` at line 1 column 15"},
      {R"({"id":"A","id":"B"})", "missing field `isSeen`", "duplicate field `id` at line 1 column 15"},
      {R"(["A1",true])", "invalid length 2, expected struct Sample with 12 elements",
       "invalid length 2, expected struct Sample with 12 elements at line 1 column 11"},
      {R"(["A1",true,-5,993,2.5,"2024-05-06T07:08:09Z",null,"sent",[],[],null,"n",7])",
       "invalid length 13, expected fewer elements in array", "trailing characters at line 1 column 73"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample",
       "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"A","isSeen":1})", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"id":"A","isSeen":true,"uid":3.0})", "invalid type: floating point `3.0`, expected i64",
       "invalid type: floating point `3.0`, expected i64 at line 1 column 33"},
      {R"({"id":"A","isSeen":true,"uid":1e3})", "invalid type: floating point `1000.0`, expected i64",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 33"},
      {R"({"id":"A","isSeen":true,"uid":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":65536})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 44"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":-1})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16 at line 1 column 41"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":"x"})", "invalid type: string \"x\", expected f64",
       "invalid type: string \"x\", expected f64 at line 1 column 52"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":1,"date":"2024-05-06 07:08:09.000"})",
       "premature end of input", "premature end of input at line 1 column 83"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":1,"date":"2024-05-06T07:08:09Z","role":"Inbox"})",
       "unknown variant `Inbox`, expected one of `inbox`, `sent`, `other`",
       "unknown variant `Inbox`, expected one of `inbox`, `sent`, `other` at line 1 column 95"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":1,"date":"2024-05-06T07:08:09Z","role":"inbox",)"
       R"("attachments":[],"side":"up"})",
       "unknown variant `up`, expected `left` or `right`",
       "unknown variant `up`, expected `left` or `right` at line 1 column 124"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":1,"date":"2024-05-06T07:08:09Z","role":"inbox",)"
       R"("attachments":{}})",
       "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 112"},
      {R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":1,"date":"2024-05-06T07:08:09Z","role":"inbox",)"
       R"("attachments":[{"size":1}]})",
       "missing field `name`", "missing field `name` at line 1 column 121"},
  };
  for (const auto& c : cases) {
    auto both = read_both(c.text);
    // A case that unexpectedly succeeds ends the test, because error() is read from both results
    // next.
    ASSERT_FALSE(both.doc) << c.text;
    ASSERT_FALSE(both.text) << c.text;
    EXPECT_EQ(both.doc.error().message(), c.doc_error) << c.text;
    EXPECT_EQ(both.text.error().message(), c.text_error) << c.text;
  }
}

// Besides a plain string, a value may be given as an object with one key, the variant's name,
// holding null.
TEST(Codec, EnumerationForms) {
  // Returns the document result first and the text result second; the bindings below rely on this
  // order.
  auto role = [](std::string_view text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc);
    return std::pair{codec::from_json<Role>(*doc), codec::from_text<Role>(text)};
  };
  auto [doc_ok, text_ok] = role(R"({"sent":null})");
  ASSERT_TRUE(doc_ok);
  ASSERT_TRUE(text_ok);
  EXPECT_EQ(*doc_ok, Role::sent);
  EXPECT_EQ(*text_ok, Role::sent);

  struct Case {
    const char* text;
    const char* doc_error;
  };
  // An object with no key or with two is refused, as is a name that differs in case: "Sent" is not
  // "sent".
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"sent":null,"inbox":null})", "invalid value: map, expected map with a single key"},
      {R"({"Sent":null})", "unknown variant `Sent`, expected one of `inbox`, `sent`, `other`"},
  };
  for (const auto& c : cases) {
    auto [d, t] = role(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().message(), c.doc_error);
    EXPECT_FALSE(t) << c.text;  // from text: a syntax error, worded by the reader
  }
}

// Two cases where the written or read form loses something: repeated set elements and numbers JSON
// cannot express.
TEST(Codec, SetsCollapseAndNonFiniteFloats) {
  // "b" stands twice and out of order; the set keeps it once and a repeat is not an error.
  std::string text = R"({"id":"A","isSeen":true,"uid":1,"port":1,"score":1,"date":"2024-05-06T07:08:09Z",)"
                     R"("role":"inbox","attachments":[],"tags":["b","a","b"]})";
  auto r = codec::from_text<Sample>(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tags, (std::set<std::string>{"a", "b"}));

  Sample s = sample();
  // JSON has no NaN, so null is written. A floating field does not accept null, so this record
  // cannot be read back.
  s.score = std::nan("");
  std::string written = codec::to_text(s);
  EXPECT_NE(written.find("\"score\":null"), std::string::npos);
  auto back = codec::from_text<Sample>(written);
  ASSERT_FALSE(back);
  // rfind with start 0 tests for a prefix, which leaves the position at the end of the message
  // unchecked.
  EXPECT_EQ(back.error().message().rfind("invalid type: null, expected f64", 0), 0u)
      << back.error().message();
}

// A date needs a zone: "Z", a numeric offset or a trailing " UTC" will do, and a space may stand
// in place of the "T". Without a zone it is refused.
TEST(Codec, DatesMustBeRfc3339) {
  struct Case {
    const char* date;
    bool ok;
  };
  const Case cases[] = {
      {"2024-05-06T07:08:09Z", true},    {"2024-05-06T09:08:09+02:00", true},
      {"2024-05-06 07:08:09 UTC", true}, {"2024-05-06 07:08:09.000", false},
      {"2024-05-06T07:08:09", false},    {"yesterday", false},
  };
  for (const auto& c : cases) {
    // The array form with nine of the twelve elements: the last three fields have defaults and may
    // be left out at the end.
    std::string text = std::string(R"(["A",true,1,1,1,")") + c.date + R"(",null,"inbox",[]])";
    auto r = codec::from_text<Sample>(text);
    EXPECT_EQ(r.has_value(), c.ok) << c.date << (r ? "" : ": " + r.error().message());
    if (r) {
      // One instant serves for every accepted case, since 09:08:09 at +02:00 is 07:08:09 UTC.
      EXPECT_EQ(r->date, from_civil_utc(CivilTime{2024, 5, 6, 7, 8, 9, 0}));
    }
  }
}

TEST(Codec, TrailingTextAndDepth) {
  // The record itself is complete and correct, so the failure can come from nothing but the text
  // after it.
  auto r = codec::from_text<Sample>(std::string(kFull) + " x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("trailing characters at line 1", 0), 0u);
  // Unknown values nested past the limit still fail: depth counts inside skipped values.
  std::string deep = std::string(R"({"junk":)") + std::string(127, '[') + std::string(127, ']') + "}";
  // The outer object is one level and the brackets add 127, which makes 128, one more than the
  // reader allows.
  auto d = codec::from_text<Sample>(deep);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("recursion limit exceeded"), std::string::npos);
}

namespace {

// A record whose member's keys stand at its own level.
struct Wrapped {
  // The same type as the flattened member, so the keys "name", "size" and "type" occur at two
  // levels and a mix-up between them would show.
  std::optional<Attachment> extra;
  Attachment main;
  static constexpr std::string_view kTypeName = "Wrapped";
  static const auto& fields() {
    // flatten takes no key: the entries of the member's own table are read and written as keys of
    // the outer object.
    static const auto t =
        codec::table<Wrapped>(codec::field("extra", &Wrapped::extra), codec::flatten(&Wrapped::main));
    return t;
  }
  bool operator==(const Wrapped&) const = default;
};

}  // namespace

TEST(Codec, FlattenedMembersReadAndWriteAtTheOuterLevel) {
  // The two attachments differ in every field, so values that end up in the wrong one break the
  // comparison.
  const Wrapped w{Attachment{"b", 2, std::nullopt}, Attachment{"a", 1, "pdf"}};
  const std::string text = R"({"extra":{"name":"b","size":2,"type":null},"name":"a","size":1,"type":"pdf"})";
  EXPECT_EQ(codec::to_text(w), text);
  EXPECT_EQ(codec::to_json(w).dump(), text);
  // value() throws on a failed result, which makes the test fail without a separate check.
  EXPECT_EQ(codec::from_text<Wrapped>(text).value(), w);
  EXPECT_EQ(codec::from_json<Wrapped>(codec::to_json(w)).value(), w);

  // Unknown keys are skipped wherever they stand, also when repeated; a known key twice fails, the
  // flattened member's as well as the record's own.
  EXPECT_EQ(codec::from_text<Wrapped>(R"({"x":1,"size":1,"x":[2],"name":"a","type":"pdf"})").value().main,
            w.main);
  // The column of a repeated key is that of the colon after it: in the first case the second
  // "name" ends at column 27 and 28 is reported. A missing key of the flattened member is noticed
  // at the outer closing brace. Unlike Sample, a record with a flattened member has no array form.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"name":"a","size":1,"name":"b"})", "duplicate field `name` at line 1 column 28"},
      {R"({"name":"a","size":1,"extra":null,"extra":null})", "duplicate field `extra` at line 1 column 42"},
      {R"({"size":1})", "missing field `name` at line 1 column 10"},
      {R"({"name":"a","size":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 22"},
      {R"(["a",1,null])", "invalid type: sequence, expected struct Wrapped at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto r = codec::from_text<Wrapped>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
  // The document route reports the flattened member's missing key with the same words, without a
  // position.
  EXPECT_FALSE(codec::from_json<Wrapped>(Json::parse(R"({"size":1})")));
  EXPECT_EQ(codec::from_json<Wrapped>(Json::parse(R"({"size":1})")).error().message(),
            "missing field `name`");
}
