// The long date texts of the mailbox views, in every language and around a zone's offset.
#include "corvenzo/views/mailbox/dates.hpp"

#include <gtest/gtest.h>

#include "test_support/clock.hpp"
#include "test_support/result.hpp"

namespace corvenzo::views::mailbox {
namespace {

// The zone is set for the whole process, and on leaving the scope it becomes UTC whatever it was
// before, so these scopes must not be nested.
struct ZoneScope {
  explicit ZoneScope(std::string_view name) {
    base::set_local_zone(test_support::ok(base::LocalZone::named(name)));
  }
  ~ZoneScope() { base::set_local_zone(base::LocalZone::utc()); }
};

TEST(LongDate, EveryLanguage) {
  ZoneScope zone("UTC");
  const auto friday = test_support::at(2024, 1, 5, 9, 30);
  // This long form is not the composer's one of the same name: English puts the day before the
  // month and keeps the 24-hour clock. The code must match whole, so "pt" is not taken for "pt-BR"
  // and falls to Italian, as the empty code does.
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"it", "venerdì 5 gennaio 2024, 09:30"},   {"en", "Friday, 5 January 2024, 09:30"},
      {"de", "Freitag, 5. Januar 2024, 09:30"},  {"es", "viernes, 5 de enero de 2024, 09:30"},
      {"fr", "vendredi, 5 janvier 2024, 09:30"}, {"pt-BR", "sexta-feira, 5 de janeiro de 2024, 09:30"},
      {"pt", "venerdì 5 gennaio 2024, 09:30"},   {"nl", "vrijdag 5 januari 2024, 09:30"},
      {"ja", "2024年1月5日 金曜日 09:30"},       {"zh-Hans", "2024年1月5日 星期五 09:30"},
      {"", "venerdì 5 gennaio 2024, 09:30"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(long_date(friday, c.code), c.text) << c.code;
}

TEST(LongDate, LocalTimeDecidesTheDay) {
  ZoneScope zone("Europe/Rome");
  // 23:30 UTC on Sunday 31 December is 00:30 on Monday 1 January in Rome.
  EXPECT_EQ(long_date(test_support::at(2023, 12, 31, 23, 30), "it"), "lunedì 1 gennaio 2024, 00:30");
  // with_year and day_month take a civil time, so the change to the local zone must be made before
  // calling them. Abbreviations follow each language, with their own points and joining words.
  EXPECT_EQ(with_year(base::CivilTime{2024, 3, 7}, "es", false), "7 mar 2024");
  EXPECT_EQ(with_year(base::CivilTime{2024, 3, 7}, "pt-BR", false), "7 de mar. 2024");
  EXPECT_EQ(day_month(base::CivilTime{2024, 9, 2}, "de", false), "2. Sept.");
}

// Reads the numbers as wall time in the zone in force, so it must be called while a ZoneScope is
// alive: 12:00 on 15 June in Rome is 10:00 UTC.
base::UtcInstant local(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
  return base::local_zone().from_local(base::CivilTime{y, mo, d, h, mi});
}

TEST(ShortDate, AroundTodayAndTheLastWeek) {
  ZoneScope zone("Europe/Rome");
  const auto now = local(2024, 6, 15, 12, 0);  // a Saturday
  // Yesterday goes by the calendar: 23:59 of the 14th is only twelve hours old but is no longer a
  // bare time. The weekday goes by elapsed time: 6 days and 23 hours back is Saturday the 8th at
  // 13:00 and still reads "sab", while exactly 7 days gives the date. A later day also gives the
  // date, and the year is left out even for 2023.
  const struct {
    base::UtcInstant instant;
    const char* it;
    const char* en;
  } cases[] = {
      {local(2024, 6, 15, 0, 1), "00:01", "00:01"},
      {local(2024, 6, 14, 23, 59), "Ieri", "Ieri"},
      {now.plus_seconds(-7 * 24 * 3600), "8 giu", "8 Jun"},
      {now.plus_seconds(-(6 * 24 + 23) * 3600), "sab", "Sat"},
      {local(2024, 6, 12, 9, 0), "mer", "Wed"},
      {local(2024, 6, 16, 10, 0), "16 giu", "16 Jun"},
      {local(2023, 6, 16, 10, 0), "16 giu", "16 Jun"},
  };
  for (const auto& c : cases) {
    // The word for yesterday comes from the caller, which is why the English row reads "Ieri" too.
    EXPECT_EQ(short_date(c.instant, now, "it", "Ieri"), c.it) << c.it;
    EXPECT_EQ(short_date(c.instant, now, "en", "Ieri"), c.en) << c.en;
  }
  EXPECT_EQ(short_date(local(2024, 6, 12, 9, 0), now, "de", "Gestern"), "Mi.");
}

TEST(MediumDate, TodayYesterdayAndAnotherYear) {
  ZoneScope zone("Europe/Rome");
  // The callbacks receive the time already written and return the whole text, so a translation can
  // place the time where it likes.
  const auto today = [](const std::string& t) { return "Oggi, " + t; };
  const auto yesterday = [](const std::string& t) { return "Ieri, " + t; };
  // On 1 January the day before is in another year, and it must still read as yesterday; only 30
  // December shows its year. In June, 5 January of the same year goes without one.
  const auto new_year = local(2025, 1, 1, 10, 0);
  EXPECT_EQ(medium_date(local(2025, 1, 1, 8, 0), new_year, "it", today, yesterday), "Oggi, 08:00");
  EXPECT_EQ(medium_date(local(2024, 12, 31, 9, 30), new_year, "it", today, yesterday), "Ieri, 09:30");
  EXPECT_EQ(medium_date(local(2024, 12, 30, 9, 30), new_year, "it", today, yesterday), "30 dic 2024, 09:30");
  EXPECT_EQ(medium_date(local(2024, 1, 5, 9, 30), local(2024, 6, 15, 12, 0), "it", today, yesterday),
            "5 gen, 09:30");
  EXPECT_EQ(medium_date(local(2024, 12, 30, 9, 30), new_year, "ja", today, yesterday),
            "2024年12月30日, 09:30");
}

TEST(IsYesterday, AcrossMonthsAndYears) {
  // The day in question comes first and the present second. Only the dates count, so 23:59 against
  // midnight and midnight against 23:00 both hold, and the year counts too: 31 December 2023 is
  // not the day before 1 January 2025.
  EXPECT_TRUE(is_yesterday(base::CivilTime{2024, 12, 31, 23, 59}, base::CivilTime{2025, 1, 1}));
  EXPECT_TRUE(is_yesterday(base::CivilTime{2024, 2, 29}, base::CivilTime{2024, 3, 1, 23}));
  EXPECT_FALSE(is_yesterday(base::CivilTime{2024, 3, 1}, base::CivilTime{2024, 3, 1}));
  EXPECT_FALSE(is_yesterday(base::CivilTime{2024, 3, 2}, base::CivilTime{2024, 3, 1}));
  EXPECT_FALSE(is_yesterday(base::CivilTime{2023, 12, 31}, base::CivilTime{2025, 1, 1}));
}

}  // namespace
}  // namespace corvenzo::views::mailbox
