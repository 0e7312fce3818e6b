/*
 * Checks the ids that `new_id` makes and the two text forms of an instant. `sqlite_date` writes
 * the store form, with a space, milliseconds and no zone; `json_date` writes the form with T and Z
 * and as many decimals as it needs. `parse_date` reads both forms strictly, while
 * `parse_json_date` insists on a zone but is looser about how it is written. The round trips show
 * the difference in precision: the store form loses what lies below a millisecond, the JSON form
 * loses nothing.
 */
#include <gtest/gtest.h>

#include <set>

#include "mail_core/models/ids.hpp"
#include "test_support/clock.hpp"

using namespace mail_core;
using namespace mail_core::models;

using test_support::at;

// Two hundred random ids are checked, since a wrong digit or letter case might not show in a
// single one.
TEST(NewId, LayoutAndVersion) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k = 0; k < id.size(); ++k) {
      // The dashes split the id into groups of 8, 4, 4, 4 and 12 characters.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'A' && id[k] <= 'F')) << id;
      }
    }
    // The version digit of a random UUID.
    EXPECT_EQ(id[14], '4') << id;
    // The top two bits of this digit are fixed to 10 by the UUID variant, which leaves 8, 9, A and
    // B.
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    // `insert` reports false in `second` when the id was already in the set.
    EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
}

TEST(StoreDate, Writes) {
  struct Case {
    UtcInstant t;
    const char* text;
  };
  // Truncation matters in the second row: rounding .999999999 up would carry into the next second.
  // Years take at least four digits, with a minus before year 0 and a plus once they need five.
  // The last row is one second before 1970, where the count of seconds is negative.
  const Case cases[] = {
      {at(2024, 3, 9, 7, 5, 3), "2024-03-09 07:05:03.000"},
      {at(2024, 3, 9, 7, 5, 3, 999'999'999), "2024-03-09 07:05:03.999"},  // truncated, not rounded
      {at(2024, 3, 9, 7, 5, 12, 999'900'000), "2024-03-09 07:05:12.999"},
      {at(2016, 12, 31, 23, 59, 60, 500'000'000), "2016-12-31 23:59:60.500"},  // leap second
      {at(1600, 1, 1, 0, 0, 0), "1600-01-01 00:00:00.000"},                    // before int64 nanoseconds
      {at(2300, 1, 1, 0, 0, 0), "2300-01-01 00:00:00.000"},
      {at(0, 1, 1, 0, 0, 0), "0000-01-01 00:00:00.000"},
      {at(-1, 1, 1, 0, 0, 0), "-0001-01-01 00:00:00.000"},
      {at(10000, 1, 1, 0, 0, 0), "+10000-01-01 00:00:00.000"},
      {UtcInstant{-1, 0}, "1969-12-31 23:59:59.000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sqlite_date(c.t), c.text);
}

TEST(JsonDate, WritesFractionByPrecision) {
  struct Case {
    uint32_t nanos;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 1'500'000 ns
  // does not fit in milliseconds, so it is written as .001500.
  const Case cases[] = {
      {0, "2024-03-09T07:05:03Z"},
      {1'000'000, "2024-03-09T07:05:03.001Z"},
      {1'500'000, "2024-03-09T07:05:03.001500Z"},
      {123'000, "2024-03-09T07:05:03.000123Z"},
      {1, "2024-03-09T07:05:03.000000001Z"},
      {999'999'999, "2024-03-09T07:05:03.999999999Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_date(at(2024, 3, 9, 7, 5, 3, c.nanos)), c.text);
  EXPECT_EQ(json_date(at(2016, 12, 31, 23, 59, 60)), "2016-12-31T23:59:60Z");
  EXPECT_EQ(json_date(at(-44, 3, 15, 12, 0, 0)), "-0044-03-15T12:00:00Z");
  EXPECT_EQ(json_date(at(12345, 1, 1, 0, 0, 0)), "+12345-01-01T00:00:00Z");
}

TEST(ParseDate, AcceptsBothForms) {
  struct Case {
    const char* text;
    UtcInstant expected;
  };
  // An offset is subtracted to reach UTC: 00:05:03-08:30 becomes 08:35:03, and 07:05:03+23:59
  // falls on the day before, at 07:06:03.
  const Case cases[] = {
      // store form, fractions of 0 to 9 digits and beyond (digits after the ninth ignored)
      {"2024-03-09 07:05:03.123", at(2024, 3, 9, 7, 5, 3, 123'000'000)},
      {"2024-03-09 07:05:03", at(2024, 3, 9, 7, 5, 3)},
      {"2024-03-09 07:05:03.123456", at(2024, 3, 9, 7, 5, 3, 123'456'000)},
      {"2024-03-09 07:05:03.123456789", at(2024, 3, 9, 7, 5, 3, 123'456'789)},
      {"2024-03-09 07:05:03.1234567891", at(2024, 3, 9, 7, 5, 3, 123'456'789)},
      {"2016-12-31 23:59:60.000", at(2016, 12, 31, 23, 59, 60)},
      {"-0001-01-01 00:00:00.000", at(-1, 1, 1, 0, 0, 0)},
      {"+10000-01-01 00:00:00.000", at(10000, 1, 1, 0, 0, 0)},
      // RFC 3339
      {"2024-03-09T07:05:03Z", at(2024, 3, 9, 7, 5, 3)},
      {"2024-03-09t07:05:03z", at(2024, 3, 9, 7, 5, 3)},
      {"2024-03-09 07:05:03.5Z", at(2024, 3, 9, 7, 5, 3, 500'000'000)},
      {"2024-03-09T09:05:03+02:00", at(2024, 3, 9, 7, 5, 3)},
      {"2024-03-09T00:05:03-08:30", at(2024, 3, 9, 8, 35, 3)},
      {"2024-03-09T07:05:03+23:59", at(2024, 3, 8, 7, 6, 3)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto r = parse_date(c.text);
    // Stops the test on a refused text, because the next line reads the value.
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// When neither form fits, the message is the one from reading the text as the store form, even if
// it looks more like the other.
TEST(ParseDate, RefusesWithStoreFormError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // With a space and +24:00 the store form reads up to the seconds and then finds text left over,
  // hence "trailing input". Second 60 is accepted as a leap second elsewhere, but 61 is out of
  // range, as is 29 February in 2023, which is not a leap year.
  const Case cases[] = {
      {"2024-03-09T07:05:03+24:00",
       "input contains invalid characters"},  // 'T' is not the store form's space
      {"2024-03-09 07:05:03+24:00", "trailing input"},
      {"2024-03-09 07:05:03Z ", "trailing input"},
      {"2024-03-09 07:05:03.123x", "trailing input"},
      {"2024-03-09 07:05", "premature end of input"},
      {"", "premature end of input"},
      {"2024-3-09 07:05:03", "input contains invalid characters"},
      {"2023-02-29 00:00:00", "input is out of range"},
      {"2024-13-01 00:00:00", "input is out of range"},
      {"2024-01-01 24:00:00", "input is out of range"},
      {"2024-01-01 00:00:61", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_date(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(ParseDate, StoreTextRoundTripsToTheMillisecond) {
  for (UtcInstant t :
       {at(2024, 3, 9, 7, 5, 3, 987'654'321), at(1601, 7, 1, 12, 0, 0, 1'000'000),
        at(2999, 12, 31, 23, 59, 59, 999'000'000), at(2016, 12, 31, 23, 59, 60, 250'000'000)}) {
    auto back = parse_date(sqlite_date(t));
    ASSERT_TRUE(back);
    // Both sides drop the digits below a millisecond: .987654321 comes back as .987.
    EXPECT_EQ(*back, t.truncated_to_millis());
  }
}

TEST(ParseJsonDate, RelaxedForms) {
  const UtcInstant t = at(2024, 3, 9, 7, 5, 3);
  // Accepted here beyond the strict form: blanks before the zone and after it, "UTC" in any letter
  // case, and an offset without its colon.
  for (const char* text :
       {"2024-03-09T07:05:03Z", "2024-03-09 07:05:03Z", "2024-03-09t07:05:03z", "2024-03-09T07:05:03 Z",
        "2024-03-09T07:05:03UTC", "2024-03-09T07:05:03 uTc", "2024-03-09T09:05:03+0200",
        "2024-03-09T09:05:03 +02:00", "2024-03-09T07:05:03Z  "}) {
    auto r = parse_json_date(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, t) << text;
  }
  // What the writer produces reads back exactly, years with a sign included.
  for (UtcInstant u : {at(2024, 3, 9, 7, 5, 3, 1'500'000), at(-44, 3, 15, 12, 0, 0),
                       at(12345, 1, 1, 0, 0, 0, 7), at(2016, 12, 31, 23, 59, 60, 5)}) {
    // Nanoseconds such as 7 and 5 and a leap second are included, so nothing may be rounded on the
    // way.
    auto r = parse_json_date(json_date(u));
    ASSERT_TRUE(r) << json_date(u);
    EXPECT_EQ(*r, u);
  }
  // The store form has no zone.
  for (const char* text : {"2024-03-09 07:05:03.000", "2024-03-09T07:05:03", "2024-03-09T07:05:03+24:00",
                           "2024-03-09T07:05:03Zx", "2024-03-09T07:05:03UT"}) {
    // Being relaxed has limits: an offset of 24 hours, a stray character after the zone and a
    // shortened "UT" are refused too.
    EXPECT_FALSE(parse_json_date(text)) << text;
  }
}
