/*
 * Checks how a MessageFilter becomes an SQL fragment with bound parameters, how typed text is
 * split into search terms, which time window each period gives, and what JSON the filter records
 * read and write. The table test builds a filter through `with`, runs it through `build` and
 * compares the text and the parameters with strings put together from the constants below. Dates
 * stay predictable because the tests pass their own instant instead of reading the clock. The
 * local zone is state of the whole process, so the one test that changes it sets UTC before it
 * ends.
 */
#include "mail_core/filter.hpp"

#include <gtest/gtest.h>

#include "base/codec.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/queries.hpp"

using namespace mail_core;
using namespace mail_core::filter;
using mail_core::sqlite::Value;

namespace {

// Fixed so that date parameters can be computed exactly: seven days before it is 2024-06-08 12:00,
// thirty days before it is 2024-05-16 12:00.
const UtcInstant kNow = from_civil_utc({2024, 6, 15, 12, 0, 0, 0});

// The parameters stand in the order of the `?` marks in the text, so comparing both vectors also
// checks that each value lands on its own placeholder.
struct Built {
  std::string sql;
  std::vector<std::string> params;
};

// Starts from an empty string, so the result is only what `append_sql` adds, including the leading
// " AND " that lets a caller attach it to an existing condition.
Built build(const MessageFilter& f, UtcInstant now = kNow) {
  Built b;
  std::vector<Value> values;
  append_sql(f, b.sql, values, now);
  for (const Value& v : values) {
    // Every value a filter binds is a text.
    EXPECT_TRUE(std::holds_alternative<std::string>(v));
    // `EXPECT_TRUE` records a failure but goes on, so a value of another type would make
    // `std::get` throw here.
    b.params.push_back(std::get<std::string>(v));
  }
  return b;
}

// One sender term uses two placeholders, so "ann" is bound twice. `IFNULL` turns a missing column
// into empty text, which keeps the comparison from giving NULL.
const std::string kFromPair =
    "IFNULL(fromAddress,'') LIKE ? ESCAPE '\\' OR IFNULL(fromName,'') LIKE ? ESCAPE '\\'";
// One recipient term uses four placeholders: name and address, in each of the two lists.
// `json_each` yields a row for each recipient, so a single matching entry is enough.
std::string recipient_pair() {
  auto one = [](const char* column) {
    return std::string("EXISTS(SELECT 1 FROM json_each(") + column +
           ") WHERE json_extract(value,'$.name') LIKE ? ESCAPE '\\' OR json_extract(value,'$.address') LIKE "
           "? "
           "ESCAPE '\\')";
  };
  return one("message.toList") + " OR " + one("message.ccList");
}
// A label row refers to its message in one of two ways, and each half of the union covers one. A
// message with a messageId is matched by it; one without is matched by "id:" plus its own id,
// where `substr(...,4)` drops the three prefix characters, so "id:M7" gives "M7". Both halves need
// the label, so it is bound twice.
const std::string kLabel =
    " AND message.rowid IN (SELECT m.rowid FROM messageLabel ml JOIN message m ON m.accountId=ml.accountId "
    "AND "
    "m.messageId=ml.messageKey WHERE ml.labelId=? AND m.messageId<>'' UNION ALL SELECT m.rowid FROM "
    "messageLabel "
    "ml JOIN message m ON m.id=substr(ml.messageKey,4) AND m.accountId=ml.accountId WHERE ml.labelId=? AND "
    "substr(ml.messageKey,1,3)='id:' AND coalesce(m.messageId,'')='')";

// Takes a plain function pointer, so only lambdas without captures can be passed. The fields the
// lambda leaves alone keep their defaults.
MessageFilter with(void (*set)(MessageFilter&)) {
  MessageFilter f;
  set(f);
  return f;
}

}  // namespace

TEST(LikePattern, EscapesBackslashFirstThenWildcards) {
  // The pattern for empty text matches every non-null value, so a blank field has to be dropped
  // before it gets here, as the "blank subject" row below expects.
  EXPECT_EQ(like_pattern(""), "%%");
  EXPECT_EQ(like_pattern("50%_off\\"), "%50\\%\\_off\\\\%");
  // Shows why the order matters: escaping the wildcard first would turn `a\%` into `a\\%`, and
  // doubling the backslashes afterwards would leave the percent sign as a live wildcard.
  EXPECT_EQ(like_pattern("a\\%"), "%a\\\\\\%%");
}

TEST(TermSplitting, AddressAndWordTerms) {
  EXPECT_EQ(address_terms(" ann , ; bob;"), (std::vector<std::string>{"ann", "bob"}));
  // The no-break space and the ideographic space are trimmed like ordinary blanks, so nothing
  // remains of this text.
  EXPECT_EQ(address_terms("\u00a0,;\u3000 ;"), std::vector<std::string>{});
  // A comma splits even inside a display name, while blanks within a term are kept.
  EXPECT_EQ(address_terms("Rossi, Mario <m@x.it>"), (std::vector<std::string>{"Rossi", "Mario <m@x.it>"}));
  EXPECT_EQ(word_terms("re-invoice, 2024!"), (std::vector<std::string>{"re", "invoice", "2024"}));
  EXPECT_EQ(word_terms("l'e-mail di_Anna@x.it"),
            (std::vector<std::string>{"l", "e", "mail", "di", "Anna", "x", "it"}));
  // Letters of any script, other numerals, and no quotation mark ever inside a term.
  EXPECT_EQ(word_terms("Grüße \"東京\" ½ Ⅻ"), (std::vector<std::string>{"Grüße", "東京", "½", "Ⅻ"}));
  EXPECT_EQ(word_terms("--- ... !!!"), std::vector<std::string>{});
  // A malformed byte separates terms instead of ending up inside one.
  EXPECT_EQ(word_terms("ab\xff"
                       "cd"),
            (std::vector<std::string>{"ab", "cd"}));
  // Each term is quoted, so it is read as text and not as a query operator, and the star after it
  // makes it match as a prefix. The terms are joined with AND, so all must occur.
  EXPECT_EQ(prefix_match_expression("fattura, 2024"), "\"fattura\"* AND \"2024\"*");
  // No terms give an empty expression, and the filter then adds no MATCH condition.
  EXPECT_EQ(prefix_match_expression("?!"), "");
}

// The SQL text is shared with the tool server: it is pinned here character for character.
TEST(MessageFilterSql, TableOfFilters) {
  struct Case {
    const char* name;
    MessageFilter filter;
    std::string sql;
    std::vector<std::string> params;
  };
  // 2'592'000 seconds are 30 days: a month here is a fixed length, not a calendar month.
  const std::string month_ago = models::sqlite_date(kNow.plus_seconds(-2'592'000));
  const std::string week_ago = models::sqlite_date(kNow.plus_seconds(-604'800));
  // Most rows set one field, so a failure points at one condition; the last sets them all to pin
  // their order. Note that `words` asks for all its terms as prefixes, while `without` excludes a
  // message having any one of its terms as a whole word.
  const std::vector<Case> cases = {
      {"defaults", {}, "", {}},
      {"sender terms",
       with([](MessageFilter& f) { f.from = " ann , ; bob;"; }),
       " AND (" + kFromPair + " OR " + kFromPair + ")",
       {"%ann%", "%ann%", "%bob%", "%bob%"}},
      {"sender of separators only", with([](MessageFilter& f) { f.from = " ,; ,"; }), "", {}},
      {"recipient",
       with([](MessageFilter& f) { f.to = "carla"; }),
       " AND (" + recipient_pair() + ")",
       {"%carla%", "%carla%", "%carla%", "%carla%"}},
      {"subject trimmed and escaped",
       with([](MessageFilter& f) { f.subject = "  50%_off\\ \n"; }),
       " AND subject LIKE ? ESCAPE '\\'",
       {"%50\\%\\_off\\\\%"}},
      {"blank subject", with([](MessageFilter& f) { f.subject = " \t "; }), "", {}},
      {"words",
       with([](MessageFilter& f) { f.words = "re-invoice, 2024!"; }),
       " AND rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?)",
       {"\"re\"* AND \"invoice\"* AND \"2024\"*"}},
      {"words of punctuation", with([](MessageFilter& f) { f.words = "\"*-:()"; }), "", {}},
      {"without",
       with([](MessageFilter& f) { f.without = "news, promo"; }),
       " AND rowid NOT IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?)",
       {"\"news\" OR \"promo\""}},
      {"older than a month",
       with([](MessageFilter& f) { f.period = Period::OlderThanMonth; }),
       " AND date<?",
       {month_ago}},
      {"week", with([](MessageFilter& f) { f.period = Period::Week; }), " AND date>=?", {week_ago}},
      {"unread", with([](MessageFilter& f) { f.read = ReadState::Unread; }), " AND isSeen=0", {}},
      {"read", with([](MessageFilter& f) { f.read = ReadState::Read; }), " AND isSeen=1", {}},
      {"flags",
       with([](MessageFilter& f) { f.flagged = f.attachments = f.unanswered = true; }),
       " AND isFlagged=1 AND hasAttachments=1 AND isAnswered=0",
       {}},
      {"empty label", with([](MessageFilter& f) { f.label = ""; }), "", {}},
      {"label", with([](MessageFilter& f) { f.label = "LABEL-1"; }), kLabel, {"LABEL-1", "LABEL-1"}},
      {"everything, in order",
       with([](MessageFilter& f) {
         // The values are given by position, so swapping two fields of the same type in the record
         // would still compile. The distinct letters "a" to "e" make such a swap show up in the
         // expected parameters.
         f = MessageFilter{"a", "b", "c", "d", "e", Period::Year, ReadState::Read, true, true, true, "L"};
       }),
       " AND (" + kFromPair + ") AND (" + recipient_pair() +
           ") AND subject LIKE ? ESCAPE '\\' AND rowid IN (SELECT rowid FROM messageFts WHERE messageFts "
           "MATCH ?)"
           " AND rowid NOT IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?) AND date>=? AND "
           "isSeen=1"
           " AND isFlagged=1 AND hasAttachments=1 AND isAnswered=0" +
           kLabel,
       {"%a%", "%a%", "%b%", "%b%", "%b%", "%b%", "%c%", "\"d\"*", "\"e\"",
        models::sqlite_date(kNow.plus_seconds(-31'536'000)), "L", "L"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(c.filter);
    EXPECT_EQ(b.sql, c.sql);
    EXPECT_EQ(b.params, c.params);
    // active_count agrees with what append_sql appends.
    EXPECT_EQ(c.filter.active_count() == 0, b.sql.empty());
  }
  // Each of the eleven fields holds a value that narrows the search, and each counts once.
  MessageFilter all{"a", "b", "c", "d", "e", Period::Today, ReadState::Unread, true, true, true, "L"};
  EXPECT_EQ(all.active_count(), 11u);
  // Only `from` counts: "!" yields no search term and an empty label restricts nothing, so neither
  // would add any SQL.
  EXPECT_EQ(with([](MessageFilter& f) {
              f.from = "x";
              f.words = "!";
              f.label = "";
            }).active_count(),
            1u);
}

TEST(PeriodBounds, RollingWindows) {
  struct Case {
    Period period;
    // Seconds to go back from now; an empty value means that the window is open on that side.
    std::optional<int64_t> start_back, end_back;
  };
  // The lengths are 7, 30, 91 and 365 days. Month and OlderThanMonth meet at the same instant, and
  // since the SQL uses `date>=?` for a start and `date<?` for an end, a message dated exactly
  // there belongs only to Month.
  for (Case c :
       {Case{Period::Any, {}, {}}, Case{Period::Week, 604'800, {}}, Case{Period::Month, 2'592'000, {}},
        Case{Period::Quarter, 7'862'400, {}}, Case{Period::Year, 31'536'000, {}},
        Case{Period::OlderThanMonth, {}, 2'592'000}, Case{Period::OlderThanYear, {}, 31'536'000}}) {
    SCOPED_TRACE(codec::enum_text(c.period));
    PeriodBounds b = bounds(c.period, kNow, LocalZone::utc());
    EXPECT_EQ(b.start, c.start_back ? std::optional(kNow.plus_seconds(-*c.start_back)) : std::nullopt);
    EXPECT_EQ(b.end, c.end_back ? std::optional(kNow.plus_seconds(-*c.end_back)) : std::nullopt);
  }
}

TEST(PeriodBounds, TodayStartsAtLocalMidnight) {
  // The zone names must be known on the machine that runs the tests, because the result is
  // dereferenced straight away.
  auto zone = [](const char* name) {
    auto z = LocalZone::named(name);
    EXPECT_TRUE(z) << name;
    return *z;
  };
  struct Case {
    const char* zone;
    CivilTime now_utc;
    CivilTime start_utc;
  };
  // All times are in UTC. In the June rows Rome is two hours ahead: 21:59 is 23:59 local time, so
  // the day began at 22:00 UTC the evening before; one minute later it is midnight, and the start
  // equals now.
  const Case cases[] = {
      // Rome on the days the clocks change: the day is 23 or 25 hours long, midnight keeps the old offset.
      {"Europe/Rome", {2024, 3, 31, 10, 0, 0, 0}, {2024, 3, 30, 23, 0, 0, 0}},
      {"Europe/Rome", {2024, 10, 27, 20, 0, 0, 0}, {2024, 10, 26, 22, 0, 0, 0}},
      {"Europe/Rome", {2024, 6, 15, 21, 59, 0, 0}, {2024, 6, 14, 22, 0, 0, 0}},
      {"Europe/Rome", {2024, 6, 15, 22, 0, 0, 0}, {2024, 6, 15, 22, 0, 0, 0}},
      // Havana sets the clocks back from 01:00 to 00:00: the earlier of the two midnights.
      {"America/Havana", {2024, 11, 3, 12, 0, 0, 0}, {2024, 11, 3, 4, 0, 0, 0}},
      // Santiago skips from 00:00 to 01:00: there is no midnight, the start is one day back.
      {"America/Santiago", {2023, 9, 3, 12, 0, 0, 0}, {2023, 9, 2, 12, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + models::sqlite_date(from_civil_utc(c.now_utc)));
    PeriodBounds b = bounds(Period::Today, from_civil_utc(c.now_utc), zone(c.zone));
    EXPECT_EQ(b.start, from_civil_utc(c.start_utc));
    // Today has no upper bound, so a message dated later than now still matches.
    EXPECT_EQ(b.end, std::nullopt);
  }
  // append_sql reads the process's injected zone.
  set_local_zone(zone("Europe/Rome"));
  Built b = build(with([](MessageFilter& f) { f.period = Period::Today; }),
                  from_civil_utc({2024, 3, 31, 10, 0, 0, 0}));
  // Set before the checks, so that later tests do not compute midnights in Rome time.
  set_local_zone(LocalZone::utc());
  EXPECT_EQ(b.sql, " AND date>=?");
  // The same instant as the first Rome row, now written as the text that is bound to the query.
  EXPECT_EQ(b.params, std::vector<std::string>{"2024-03-30 23:00:00.000"});
}

TEST(MessageFilterRecord, EqualityIsExact) {
  MessageFilter a, b;
  a.subject = "Fattura";
  b.subject = "fattura";
  EXPECT_NE(a, b);
  b.subject = "Fattura";
  EXPECT_EQ(a, b);
  b.label = "";
  EXPECT_NE(a, b);  // an absent label is not an empty one
  MessageFilter copy = b;
  // Changing the copy's label must leave the source as it was: the two records share no text.
  copy.label->append("x");
  EXPECT_EQ(*b.label, "");
}

TEST(MessageFilterRecord, JsonForm) {
  MessageFilter f;
  // Every field is written even at its default, and an absent label becomes null instead of being
  // left out.
  EXPECT_EQ(
      codec::to_text(f),
      R"({"from":"","to":"","subject":"","words":"","without":"","period":"any","read":"any","flagged":false,)"
      R"("attachments":false,"unanswered":false,"label":null})");
  f.period = Period::OlderThanYear;
  f.read = ReadState::Unread;
  f.label = "L";
  // The quotation mark has to be escaped on writing and restored on reading.
  f.to = "a\"b";
  auto back = codec::from_text<MessageFilter>(codec::to_text(f));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, f);

  // Fields that are missing take their defaults, and an unknown key is skipped together with its
  // nested value.
  auto partial = codec::from_text<MessageFilter>(R"({"words":"x","extra":[1,{"a":2}]})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->words, "x");
  EXPECT_EQ(partial->period, Period::Any);
  EXPECT_EQ(partial->label, std::nullopt);

  // Reading is strict about what it knows: an unknown period or read state, a repeated key, a
  // value of the wrong type and a text cut short are all refused.
  for (const char* bad : {R"({"period":"daily"})", R"({"read":"seen"})", R"({"from":"a","from":"b"})",
                          R"({"flagged":"yes"})", R"({"label":3})", R"([)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(codec::from_text<MessageFilter>(bad));
  }
}

TEST(SavedFilterRecord, CreateAndJsonForm) {
  MessageFilter f;
  f.from = "anna";
  SavedFilter a = SavedFilter::create("Da Anna", f);
  // Same name and same filter as above, so only the generated id can tell the two apart.
  SavedFilter b = SavedFilter::create("Da Anna", f);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.filter, f);
  EXPECT_EQ(a.folder, std::nullopt);
  EXPECT_TRUE(a.accounts.empty());

  a.folder = models::FolderRole::inbox;
  a.accounts = {"A1", "A2"};
  std::string text = codec::to_text(std::vector<SavedFilter>{a});
  EXPECT_EQ(text.find(' '), text.find("Da Anna") + 2);  // compact: the only space is the one in the name
  // `rfind` with position 0 is a prefix test; together with the check on the tail of the text it
  // pins the order of the keys.
  EXPECT_EQ(text.rfind("[{\"id\":\"" + a.id + "\",\"name\":\"Da Anna\",\"filter\":{\"from\":\"anna\",", 0),
            0u);
  EXPECT_NE(text.find(R"("folder":"inbox","accounts":["A1","A2"]})"), std::string::npos);
  auto back = codec::from_text<std::vector<SavedFilter>>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<SavedFilter>{a});

  // Only the id and the name are needed: a missing filter reads as the default one, and a null
  // folder as none.
  auto minimal = codec::from_text<SavedFilter>(R"({"id":"X","name":"N","folder":null})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_EQ(minimal->filter, MessageFilter{});
  EXPECT_EQ(minimal->folder, std::nullopt);
  EXPECT_TRUE(minimal->accounts.empty());

  auto nameless = codec::from_text<SavedFilter>(R"({"id":"X"})");
  ASSERT_FALSE(nameless);
  EXPECT_NE(nameless.error().message().find("missing field `name`"), std::string::npos);
  // A folder name that is no known role is an error, not an absent folder.
  EXPECT_FALSE(codec::from_text<SavedFilter>(R"({"id":"X","name":"N","folder":"spam"})"));
}
