// The home page's date texts in the nine languages, and the age phrases around days and clock changes.
#include "corvenzo/views/home/dates.hpp"

#include <gtest/gtest.h>

#include "corvenzo/views/mailbox/dates.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"

namespace corvenzo::views::home {
namespace {

// Switches the process-wide local zone for one test. The destructor sets UTC rather than the zone
// that was there before, so nesting two of these would lose the outer one. Keep it in a named
// variable: an unnamed temporary would end, and reset the zone, before the first expectation.
struct ZoneScope {
  explicit ZoneScope(std::string_view name) {
    base::set_local_zone(test_support::ok(base::LocalZone::named(name)));
  }
  ~ZoneScope() { base::set_local_zone(base::LocalZone::utc()); }
};

// Reads the global zone at the moment of the call, so a ZoneScope has to be alive first. Under
// Europe/Rome, noon on 15 June 2024 becomes 10:00 UTC.
base::UtcInstant local(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
  return base::local_zone().from_local(base::CivilTime{y, mo, d, h, mi});
}

TEST(HomeDates, LanguageCodes) {
  const struct {
    const char* code;
    unsigned row;
    const char* mailbox_january;  // calendar_names matches the whole code
  } cases[] = {
      {"it", 0, "gennaio"},    {"en", 1, "January"}, {"de", 2, "Januar"},   {"es", 3, "enero"},
      {"fr", 4, "janvier"},    {"ja", 5, "1月"},     {"nl", 6, "januari"},  {"pt", 7, "gennaio"},
      {"pt-BR", 7, "janeiro"}, {"zh", 8, "gennaio"}, {"zh-Hans", 8, "1月"}, {"", 0, "gennaio"},
      {"x", 0, "gennaio"},     {"EN", 0, "gennaio"}, {"frx", 4, "gennaio"},
  };
  // The two lookups disagree on purpose-built codes. lang_index goes by the first two letters,
  // case-sensitively, so "frx" still gives row 4 while "EN" and "x" drop to row 0, Italian. The
  // mailbox table wants the exact code, so "pt", "zh" and "frx" get Italian months there.
  for (const auto& c : cases) {
    EXPECT_EQ(lang_index(c.code), c.row) << c.code;
    EXPECT_EQ(mailbox::calendar_names(c.code).months[0], c.mailbox_january) << c.code;
  }
  // Here "pt" is enough for Portuguese, although the mailbox table above answers the same code in
  // Italian.
  EXPECT_EQ(month_name("pt", 3), "março");
  EXPECT_EQ(month_name("zh-Hans", 3), "3月");
}

TEST(HomeDates, DayTextsInEveryLanguage) {
  ZoneScope zone("Europe/Rome");
  // The same wall-clock moment in two forms: the day texts take civil time as it is, while
  // date_time_medium takes an instant and converts it through the local zone. 09:05 in Rome is
  // 08:05 UTC in January, so a lost zone would show in the medium text.
  const base::CivilTime friday{2024, 1, 5, 9, 5};
  const auto instant = local(2024, 1, 5, 9, 5);
  const struct {
    const char* code;
    const char* long_text;
    const char* short_text;
    const char* medium;
  } cases[] = {
      {"it", "Venerdì 5 gennaio", "5 gen", "5 gen 2024, 09:05"},
      {"en", "Friday, January 5", "Jan 5", "Jan 5 2024, 09:05"},
      {"de", "Freitag, 5. Januar", "5. Jan.", "5. Jan. 2024, 09:05"},
      {"es", "Viernes, 5 de enero", "5 ene", "5 ene 2024, 09:05"},
      {"fr", "Vendredi 5 janvier", "5 janv.", "5 janv. 2024, 09:05"},
      {"ja", "1月5日 金曜日", "1月5日", "2024年1月5日, 09:05"},
      {"nl", "Vrijdag 5 januari", "5 jan", "5 jan 2024, 09:05"},
      {"pt-BR", "Sexta-feira, 5 de janeiro", "5 de jan.", "5 de jan. 2024, 09:05"},
      {"zh-Hans", "1月5日 星期五", "1月5日", "2024年1月5日, 09:05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_day_text(c.code, friday), c.long_text) << c.code;
    EXPECT_EQ(short_day_text(c.code, friday), c.short_text) << c.code;
    EXPECT_EQ(date_time_medium(instant, c.code), c.medium) << c.code;
  }
  EXPECT_EQ(long_day_text("it", base::CivilTime{2024, 1, 8}), "Lunedì 8 gennaio");
}

TEST(HomeDates, MonthNamesAreClamped) {
  // Languages with a name table clamp the number to 1..12. Japanese builds the name from the
  // number itself, so 13 passes through unclamped.
  EXPECT_EQ(month_name("it", 0), "gennaio");
  EXPECT_EQ(month_name("it", 13), "dicembre");
  EXPECT_EQ(month_name("en", 12), "December");
  EXPECT_EQ(month_name("ja", 13), "13月");
}

TEST(HomeDates, WeekdayInitials) {
  const struct {
    const char* code;
    const char* initials;
  } cases[] = {
      {"it", "L M M G V S D"}, {"en", "MO TU WE TH FR SA SU"}, {"de", "M D M D F S S"},
      {"es", "L M M J V S D"}, {"fr", "L M M J V S D"},        {"nl", "M D W D V Z Z"},
      {"pt", "S T Q Q S S D"}, {"ja", "月 火 水 木 金 土 日"}, {"zh-Hans", "一 二 三 四 五 六 日"},
  };
  // The week starts on Monday in every language listed, and English uses two letters a day where
  // the others use one character.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& i : weekday_initials(c.code))
      joined += (joined.empty() ? "" : " ") + i;
    EXPECT_EQ(joined, c.initials) << c.code;
  }
}

TEST(RelativeTime, ItalianAges) {
  ZoneScope zone("Europe/Rome");
  const auto noon = local(2024, 6, 15, 12, 0);
  const struct {
    int64_t seconds_ago;
    const char* text;
  } ages[] = {
      {59, "adesso"},       {-2, "adesso"},     {60, "1 minuto fa"}, {119, "1 minuto fa"},
      {120, "2 minuti fa"}, {3600, "1 ora fa"}, {7200, "2 ore fa"},
  };
  // Ages are cut down to whole units: 119 seconds is still one minute, 120 is two. An instant
  // slightly in the future, here -2, reads as now instead of giving a negative age.
  for (const auto& a : ages)
    EXPECT_EQ(relative_time(noon.plus_seconds(-a.seconds_ago), noon, "it"), a.text);

  // Fractions of a second do not round up to the next minute.
  EXPECT_EQ(relative_time(base::UtcInstant{noon.seconds - 60, 500}, base::UtcInstant{noon.seconds, 0}, "it"),
            "adesso");

  // Crossing midnight alone does not make it yesterday: nine hours stay hours.
  EXPECT_EQ(relative_time(local(2024, 6, 14, 23, 0), local(2024, 6, 15, 8, 0), "it"), "9 ore fa");
  // Only 24 hours and 20 minutes pass, but the local date moves from 13 to 15 June, so the count
  // is of calendar days and gives two.
  EXPECT_EQ(relative_time(local(2024, 6, 13, 23, 50), local(2024, 6, 15, 0, 10), "it"), "2 giorni fa");

  const struct {
    int64_t days;
    const char* text;
  } days[] = {
      {1, "ieri"},
      {6, "6 giorni fa"},
      {7, "la settimana scorsa"},
      {13, "la settimana scorsa"},
      {14, "2 settimane fa"},
      {29, "4 settimane fa"},
      {30, "il mese scorso"},
      {59, "il mese scorso"},
      {60, "2 mesi fa"},
      {364, "12 mesi fa"},
      {365, "l'anno scorso"},
      {730, "2 anni fa"},
  };
  // Working on day numbers lets the subtraction cross months and leap days. 365 days before 15
  // June 2024 is 16 June 2023, because 29 February lies between.
  const int64_t today = base::days_from_civil(2024, 6, 15);
  for (const auto& d : days) {
    // Only the 12:00 survives; civil_from_days overwrites the year, month and day in place.
    base::CivilTime then{0, 1, 1, 12, 0};
    base::civil_from_days(today - d.days, then.year, then.month, then.day);
    EXPECT_EQ(relative_time(base::local_zone().from_local(then), noon, "it"), d.text) << d.days;
  }
}

// Midnight is 22:00 UTC on the 26th and 23:30 is 22:30 UTC on the 27th, so 24 and a half hours
// pass within one local date. With no calendar day between them, the phrase has to stay in hours.
TEST(RelativeTime, ALocalDayOfTwentyFiveHoursStaysInHours) {
  ZoneScope zone("Europe/Rome");
  // The clocks go back an hour in the night of 27 October 2024.
  EXPECT_EQ(relative_time(local(2024, 10, 27, 0, 0), local(2024, 10, 27, 23, 30), "it"), "24 ore fa");
}

TEST(RelativeTime, EveryLanguage) {
  ZoneScope zone("UTC");
  const auto now = test_support::at(2024, 6, 15, 12, 0);
  const struct {
    const char* code;
    const char* minute;
    const char* hours;
    const char* days;
    const char* last_year;
  } cases[] = {
      {"it", "1 minuto fa", "2 ore fa", "3 giorni fa", "l'anno scorso"},
      {"en", "1 minute ago", "2 hours ago", "3 days ago", "last year"},
      {"de", "vor 1 Minute", "vor 2 Stunden", "vor 3 Tagen", "letztes Jahr"},
      {"es", "hace 1 minuto", "hace 2 horas", "hace 3 días", "el año pasado"},
      {"fr", "il y a 1 minute", "il y a 2 heures", "il y a 3 jours", "l\u2019année dernière"},
      {"ja", "1 分前", "2 時間前", "3 日前", "昨年"},
      {"nl", "1 minuut geleden", "2 uur geleden", "3 dagen geleden", "vorig jaar"},
      {"pt-BR", "há 1 minuto", "há 2 horas", "há 3 dias", "ano passado"},
      {"zh-Hans", "1分钟前", "2小时前", "3天前", "去年"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_time(now.plus_seconds(-60), now, c.code), c.minute) << c.code;
    EXPECT_EQ(relative_time(now.plus_seconds(-7200), now, c.code), c.hours) << c.code;
    EXPECT_EQ(relative_time(now.plus_seconds(-3 * 86400), now, c.code), c.days) << c.code;
    // 400 days fall between one and two 365-day years, which selects the last-year phrase.
    EXPECT_EQ(relative_time(now.plus_seconds(-400 * 86400), now, c.code), c.last_year) << c.code;
  }
}

}  // namespace
}  // namespace corvenzo::views::home
