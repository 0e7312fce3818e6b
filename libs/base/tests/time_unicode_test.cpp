#include <gtest/gtest.h>

#include "base/regex.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"

using namespace base;
namespace u = base::unicode;

TEST(Calendar, CivilRoundTripAcrossCenturies) {
  for (int64_t days :
       {-1'000'000'000LL, -719'468LL, -1LL, 0LL, 59LL, 11'016LL, 2'932'896LL, 1'000'000'000LL}) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), days);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
}

TEST(LocalZone, RomeAcrossDaylightSavingChanges) {
  auto rome = LocalZone::named("Europe/Rome");
  ASSERT_TRUE(rome) << rome.error().message();
  // Summer and winter offsets.
  EXPECT_EQ(rome->offset_at(from_civil_utc({2024, 7, 1, 12, 0, 0, 0})), 7200);
  EXPECT_EQ(rome->offset_at(from_civil_utc({2024, 1, 1, 12, 0, 0, 0})), 3600);
  // 2024-03-31 02:30 does not exist in Rome: moved forward by the hour the clocks skip.
  EXPECT_EQ(rome->from_local({2024, 3, 31, 2, 30, 0, 0}), from_civil_utc({2024, 3, 31, 1, 30, 0, 0}));
  // 2024-10-27 02:30 happens twice: the earlier one.
  EXPECT_EQ(rome->from_local({2024, 10, 27, 2, 30, 0, 0}), from_civil_utc({2024, 10, 27, 0, 30, 0, 0}));
  EXPECT_EQ(rome->from_local({2024, 10, 27, 0, 0, 0, 0}), from_civil_utc({2024, 10, 26, 22, 0, 0, 0}));
  CivilTime local = rome->to_local(from_civil_utc({2024, 12, 31, 23, 30, 0, 0}));
  EXPECT_EQ(local, (CivilTime{2025, 1, 1, 0, 30, 0, 0}));
  EXPECT_FALSE(LocalZone::named("Mars/Olympus"));
}

// Each wall time read exactly: the hour the spring change skips has no instant, the autumn one has two.
TEST(LocalZone, ResolveTellsGapsAndRepeatedHoursApart) {
  const LocalZone rome = LocalZone::named("Europe/Rome").value();
  auto utc = [](unsigned month, unsigned day, unsigned hour, unsigned minute) {
    return from_civil_utc({2026, month, day, hour, minute, 0, 0});
  };
  struct Case {
    const char* title;
    CivilTime local;
    LocalTimes::Kind kind;
    UtcInstant earlier, later;
  };
  const Case cases[] = {
      {"winter", {2026, 3, 28, 2, 30}, LocalTimes::Kind::Once, utc(3, 28, 1, 30), utc(3, 28, 1, 30)},
      {"just before the gap",
       {2026, 3, 29, 1, 59},
       LocalTimes::Kind::Once,
       utc(3, 29, 0, 59),
       utc(3, 29, 0, 59)},
      {"in the gap", {2026, 3, 29, 2, 30}, LocalTimes::Kind::Skipped, {}, {}},
      {"the gap's end", {2026, 3, 29, 3, 0}, LocalTimes::Kind::Once, utc(3, 29, 1, 0), utc(3, 29, 1, 0)},
      {"in the repeated hour",
       {2026, 10, 25, 2, 30},
       LocalTimes::Kind::Twice,
       utc(10, 25, 0, 30),
       utc(10, 25, 1, 30)},
      {"after it", {2026, 10, 25, 3, 0}, LocalTimes::Kind::Once, utc(10, 25, 2, 0), utc(10, 25, 2, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const LocalTimes t = rome.resolve(c.local);
    EXPECT_EQ(t.kind, c.kind);
    if (c.kind == LocalTimes::Kind::Skipped) continue;
    EXPECT_EQ(t.earlier, c.earlier);
    EXPECT_EQ(t.later, c.later);
  }
  const LocalTimes plain = LocalZone::utc().resolve({2026, 3, 29, 2, 30});
  EXPECT_EQ(plain.kind, LocalTimes::Kind::Once);
  EXPECT_EQ(plain.earlier, utc(3, 29, 2, 30));
}

TEST(LocalZone, FromEnvironmentAndInjection) {
  setenv("TZ", ":Asia/Tokyo", 1);
  EXPECT_EQ(LocalZone::from_environment().name(), "Asia/Tokyo");
  setenv("TZ", "", 1);
  EXPECT_EQ(LocalZone::from_environment().name(), "UTC");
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
  clock.advance(60);
  EXPECT_EQ(clock.now(), (UtcInstant{160, 5}));
  EXPECT_GT(system_clock().now().seconds, 1'700'000'000);
}

TEST(Unicode, Properties) {
  struct Case {
    char32_t c;
    bool space, alpha, numeric;
  };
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
  EXPECT_EQ(u::floor_boundary(s, 2), 1u);
  EXPECT_EQ(u::floor_boundary(s, 5), 3u);
  EXPECT_EQ(u::previous_boundary(s, s.size()), 6u);
  size_t pos = 0;
  std::u32string decoded;
  while (pos < s.size())
    decoded.push_back(u::decode_next(s, pos));
  EXPECT_EQ(decoded, U"a\u00E9\u20AC\U0001F600");
  // Malformed input: every bad byte becomes one U+FFFD and nothing is skipped silently.
  EXPECT_FALSE(u::is_valid_utf8("\xC3("));
  EXPECT_FALSE(u::is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(u::is_valid_utf8("ok \xEF\xBF\xBD"));
  EXPECT_EQ(u::make_valid_utf8("x\xC3(\xFF"), "x\xEF\xBF\xBD(\xEF\xBF\xBD");
}

TEST(Unicode, LowerCaseAndTrim) {
  EXPECT_EQ(u::to_lower("HeLLo"), "hello");
  EXPECT_EQ(u::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(u::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");    // ΟΣ: final sigma
  EXPECT_EQ(u::to_lower("\xC4\xB0"), "i\xCC\x87");                   // İ: full mapping
  EXPECT_EQ(u::trim("\xE3\x80\x80 \t x y \xC2\xA0\n"), "x y");
  EXPECT_EQ(u::trim(" \t "), "");
}

TEST(Pattern, CompiledOnceAndShared) {
  static const Pattern word{R"((\p{L}+))", Pattern::kCaseInsensitive};
  const re2::RE2* first = &word.re();
  EXPECT_EQ(first, &word.re());
  std::string m;
  EXPECT_TRUE(RE2::PartialMatch("  Ciao!", word.re(), &m));
  EXPECT_EQ(m, "Ciao");
}
