/*
 * Holds the calendar, time zone, clock, Unicode and pattern helpers to known answers, most of them
 * written out as literal numbers or bytes. The tests don't depend on each other's results, but the
 * one that reads the environment changes the process's TZ variable and the shared local zone, and
 * sets both to UTC before it ends. UTF-8 validation is checked from two sides: against a table of
 * verdicts, and against a plain walk that takes one sequence at a time.
 */
#include <gtest/gtest.h>

#include "base/regex.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"

using namespace base;
namespace u = base::unicode;

TEST(Calendar, CivilRoundTripAcrossCenturies) {
  // Day counts from 1970-01-01, chosen around leap days and far from the epoch: 59 is 1970-03-01,
  // 11,016 is 2000-02-29 and 2,932,896 is 9999-12-31. A billion days either way needs years wider
  // than four digits.
  for (int64_t days :
       {-1'000'000'000LL, -719'468LL, -1LL, 0LL, 59LL, 11'016LL, 2'932'896LL, 1'000'000'000LL}) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), days);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  // 1900 divides by 100 but not by 400, so it has no leap day; 2000 divides by 400 and has one.
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
}

TEST(LocalZone, RomeAcrossDaylightSavingChanges) {
  auto rome = LocalZone::named("Europe/Rome");
  // ASSERT ends the test here if the zone can't be loaded, before rome is dereferenced below.
  ASSERT_TRUE(rome) << rome.error().message();
  // Summer and winter offsets.
  EXPECT_EQ(rome->offset_at(from_civil_utc({2024, 7, 1, 12, 0, 0, 0})), 7200);
  EXPECT_EQ(rome->offset_at(from_civil_utc({2024, 1, 1, 12, 0, 0, 0})), 3600);
  // 2024-03-31 02:30 does not exist in Rome: moved forward by the hour the clocks skip.
  EXPECT_EQ(rome->from_local({2024, 3, 31, 2, 30, 0, 0}), from_civil_utc({2024, 3, 31, 1, 30, 0, 0}));
  // 2024-10-27 02:30 happens twice: the earlier one.
  EXPECT_EQ(rome->from_local({2024, 10, 27, 2, 30, 0, 0}), from_civil_utc({2024, 10, 27, 0, 30, 0, 0}));
  // Midnight on the day of the change is still summer time, so two hours come off: 22:00 UTC the
  // day before.
  EXPECT_EQ(rome->from_local({2024, 10, 27, 0, 0, 0, 0}), from_civil_utc({2024, 10, 26, 22, 0, 0, 0}));
  // 23:30 UTC plus one hour crosses midnight, and with it the day, the month and the year.
  CivilTime local = rome->to_local(from_civil_utc({2024, 12, 31, 23, 30, 0, 0}));
  EXPECT_EQ(local, (CivilTime{2025, 1, 1, 0, 30, 0, 0}));
  EXPECT_FALSE(LocalZone::named("Mars/Olympus"));
}

TEST(LocalZone, FromEnvironmentAndInjection) {
  // The leading colon is the POSIX form of the variable and isn't part of the zone's name.
  setenv("TZ", ":Asia/Tokyo", 1);
  EXPECT_EQ(LocalZone::from_environment().name(), "Asia/Tokyo");
  setenv("TZ", "", 1);
  EXPECT_EQ(LocalZone::from_environment().name(), "UTC");
  // A name that can't be found gives UTC instead of an error.
  setenv("TZ", "Nowhere/Special", 1);
  EXPECT_EQ(LocalZone::from_environment().name(), "UTC");
  setenv("TZ", "UTC", 1);
  set_local_zone(*LocalZone::named("America/New_York"));
  EXPECT_EQ(local_zone().name(), "America/New_York");
  set_local_zone(LocalZone::utc());
}

TEST(FixedClock, StandsStill) {
  FixedClock clock(UtcInstant{100, 5});
  EXPECT_EQ(clock.now(), (UtcInstant{100, 5}));
  // Only the whole seconds move; the 5 in the second field must survive.
  clock.advance(60);
  EXPECT_EQ(clock.now(), (UtcInstant{160, 5}));
  EXPECT_GT(system_clock().now().seconds, 1'700'000'000);
}

TEST(Unicode, Properties) {
  struct Case {
    char32_t c;
    bool space, alpha, numeric;
  };
  // The pairs that are easy to get wrong: U+200B has "space" in its name but isn't white space,
  // U+00BD is numeric without being a digit, and the Roman numeral U+2167 is both alphabetic and
  // numeric.
  const Case cases[] = {
      {U' ', true, false, false},      {U'\u00A0', true, false, false},      {U'\u3000', true, false, false},
      {U'\u2028', true, false, false}, {U'\u200B', false, false, false},     {U'a', false, true, false},
      {U'\u00E9', false, true, false}, {U'\u65E5', false, true, false},      {U'7', false, false, true},
      {U'\u0663', false, false, true}, {U'\u00BD', false, false, true},      {U'\u2167', false, true, true},
      {U'_', false, false, false},     {U'\U0001F600', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u::is_white_space(c.c), c.space) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_alphabetic(c.c), c.alpha) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(u::is_numeric(c.c), c.numeric) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(Unicode, Utf8Stepping) {
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(u::scalar_count(s), 4u);
  EXPECT_EQ(u::prefix_scalars(s, 2), "a\xC3\xA9");
  // The sequences start at bytes 0, 1, 3 and 6 of 10. Byte 2 lies inside é, so it falls back to 1,
  // and byte 5 inside €, so it falls back to 3.
  EXPECT_EQ(u::floor_boundary(s, 2), 1u);
  EXPECT_EQ(u::floor_boundary(s, 5), 3u);
  EXPECT_EQ(u::previous_boundary(s, s.size()), 6u);
  size_t pos = 0;
  std::u32string decoded;
  // decode_next moves pos past what it read, which is what ends this loop.
  while (pos < s.size())
    decoded.push_back(u::decode_next(s, pos));
  EXPECT_EQ(decoded, U"a\u00E9\u20AC\U0001F600");
  // Malformed input: every bad byte becomes one U+FFFD and nothing is skipped silently.
  EXPECT_FALSE(u::is_valid_utf8("\xC3("));
  // These bytes would encode the surrogate U+D800, which UTF-8 forbids; the next line holds U+FFFD
  // itself, which is valid text.
  EXPECT_FALSE(u::is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(u::is_valid_utf8("ok \xEF\xBF\xBD"));
  EXPECT_EQ(u::make_valid_utf8("x\xC3(\xFF"), "x\xEF\xBF\xBD(\xEF\xBF\xBD");
}

// The validator skips ASCII a word at a time: every sequence, well formed or not, is judged the same at
// every offset from a word's start, across a word's end and cut off by the text's end.
TEST(Unicode, ValidUtf8AtEveryOffset) {
  // The bad entries cover stray and missing continuation bytes, overlong forms (C0 AF, E0 80 AF),
  // a surrogate and a value past U+10FFFF (F4 90 80 80).
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3(", false},
      {"\xC3", false},
      {"\x80", false},
      {"\xC0\xAF", false},
      {"\xC1\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xE0\x80\xAF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xFF", false},
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\xA9\xC3", false},
      {"\xDF\xBF", true},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC\xC3\xA9", true},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xA9\xC3\xA9", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xC3\xA9\xA9", false},
      {"\xC3\xA9x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before < 20; ++before) {
      // With 0 the sequence is cut off by the text's end; otherwise a 'b' follows, which can't
      // continue a sequence, so the verdict stays the same.
      for (size_t after : {0u, 1u, 7u, 9u}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(u::is_valid_utf8(text), c.valid) << before << " " << after << " " << c.bytes;
        // A bad sequence later in a text that starts well is still found.
        EXPECT_EQ(u::is_valid_utf8("\xC3\xA9" + text), c.valid) << before << " " << after;
      }
    }
  }
}

// Every text of three pieces, shifted through a word, is judged as reading it a sequence at a time judges it.
TEST(Unicode, ValidUtf8AgreesWithReadingEachSequence) {
  const char* pieces[] = {"a",        "abcdefg",          "\xC3\xA9", "\xC3",
                          "\xA9",     "\xE2\x82\xAC",     "\xE2\x82", "\xF0\x9F\x98\x80",
                          "\xC1\xBF", "\xDF\xBF\xC2\x80", "\xFF",     "\xED\xA0\x80"};
  // The slow reference: sequence_length gives 0 for a malformed or cut sequence, and stepping by
  // the length otherwise must land exactly on the end.
  auto by_sequence = [](std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
      const size_t n = u::sequence_length(p, end);
      if (n == 0) return false;
      p += n;
    }
    return true;
  };
  for (const char* a : pieces)
    for (const char* b : pieces)
      for (const char* c : pieces)
        for (size_t shift = 0; shift < 9; ++shift) {
          // Pieces can complete each other, as C3 followed by A9 does, so validity depends on the
          // joins. Twelve pieces in three places with nine shifts make 15,552 texts.
          const std::string text = std::string(shift, 'x') + a + b + c + a + b;
          EXPECT_EQ(u::is_valid_utf8(text), by_sequence(text)) << shift << " " << a << b << c;
        }
}

TEST(Unicode, LowerCaseAndTrim) {
  EXPECT_EQ(u::to_lower("HeLLo"), "hello");
  EXPECT_EQ(u::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(u::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");    // ΟΣ: final sigma
  EXPECT_EQ(u::to_lower("\xC4\xB0"), "i\xCC\x87");                   // İ: full mapping
  // The ideographic space U+3000 and the no-break space U+00A0 are trimmed like ASCII blanks,
  // while the space between x and y stays.
  EXPECT_EQ(u::trim("\xE3\x80\x80 \t x y \xC2\xA0\n"), "x y");
  EXPECT_EQ(u::trim(" \t "), "");
}

TEST(Pattern, CompiledOnceAndShared) {
  static const Pattern word{R"((\p{L}+))", Pattern::kCaseInsensitive};
  // Equal addresses show that re() hands out one compiled object instead of compiling again.
  const re2::RE2* first = &word.re();
  EXPECT_EQ(first, &word.re());
  std::string m;
  EXPECT_TRUE(RE2::PartialMatch("  Ciao!", word.re(), &m));
  EXPECT_EQ(m, "Ciao");
}
