// What the home page computes before drawing: where "today" starts across clock changes, the awaiting rows'
// dates around yesterday and the week's edge, and whom a row names.
#include "corvenzo/views/home/texts.hpp"

#include <gtest/gtest.h>

#include "test_support/result.hpp"

namespace corvenzo::views::home {
namespace {

using base::CivilTime;
using base::LocalZone;
using base::UtcInstant;

UtcInstant utc(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return base::from_civil_utc(CivilTime{y, mo, d, h, mi, s});
}

TEST(HomeToday, StartsAtLocalMidnightUnlessTheClocksSkipIt) {
  const LocalZone havana = test_support::ok(LocalZone::named("America/Havana"));
  const LocalZone rome = test_support::ok(LocalZone::named("Europe/Rome"));
  const struct {
    const char* what;
    const LocalZone& zone;
    UtcInstant now;
    UtcInstant since;
  } cases[] = {
      // Havana: UTC-5 in winter, UTC-4 in summer; its clocks change at midnight.
      {"an ordinary day", havana, utc(2026, 3, 5, 15, 0), utc(2026, 3, 5, 5, 0)},
      {"midnight skipped (00:00 -> 01:00): the day starts now", havana, utc(2026, 3, 8, 15, 0),
       utc(2026, 3, 8, 15, 0)},
      {"the day after the gap", havana, utc(2026, 3, 9, 15, 0), utc(2026, 3, 9, 4, 0)},
      {"midnight twice (01:00 -> 00:00): the earlier one", havana, utc(2026, 11, 1, 15, 0),
       utc(2026, 11, 1, 4, 0)},
      {"during the repeated hour itself", havana, utc(2026, 11, 1, 5, 30), utc(2026, 11, 1, 4, 0)},
      // Rome changes at 02:00 and 03:00, so its midnights are always there once.
      {"Rome in summer", rome, utc(2026, 7, 1, 10, 0), utc(2026, 6, 30, 22, 0)},
      {"Rome on the autumn change", rome, utc(2026, 10, 25, 10, 0), utc(2026, 10, 24, 22, 0)},
      {"UTC", LocalZone::utc(), utc(2026, 9, 21, 0, 0, 1), utc(2026, 9, 21, 0, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(since_midnight(c.now, c.zone), c.since) << c.what;
}

TEST(HomeRowDate, TimeTodayYesterdayWeekdayThenDayAndMonth) {
  const LocalZone rome = test_support::ok(LocalZone::named("Europe/Rome"));
  // Monday 21 September 2026, 10:00 in Rome.
  const UtcInstant now = utc(2026, 9, 21, 8, 0);
  const struct {
    UtcInstant date;
    const char* code;
    const char* text;
  } cases[] = {
      {utc(2026, 9, 21, 7, 5), "it", "09:05"},
      {utc(2026, 9, 20, 21, 59), "it", "Ieri"},  // 23:59 local, yesterday
      {utc(2026, 9, 20, 22, 0), "it", "00:00"},  // local midnight is already today
      {utc(2026, 9, 15, 8, 0), "it", "mar"},     // six days ago: Tuesday
      {utc(2026, 9, 15, 8, 0), "en", "Tue"},
      {utc(2026, 9, 14, 8, 0, 1), "it", "lun"},  // one second short of a week
      {utc(2026, 9, 14, 8, 0), "it", "14 set"},  // exactly a week
      {utc(2026, 9, 13, 8, 0), "it", "13 set"},  // eight days ago
      {utc(2026, 9, 13, 8, 0), "en", "Sep 13"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(row_date(c.date, now, rome, c.code, "Ieri"), c.text) << c.code << " " << c.date.seconds;
}

TEST(HomeRows, TheCorrespondentTheDaysAndTheSnippet) {
  using mail_core::models::FolderRole;
  using mail_core::models::MailAddress;
  mail_core::models::MailMessage m;
  m.fromName = std::nullopt;
  m.fromAddress = "luca.verdi@example.org";
  m.toList = {MailAddress::create("Anna", "anna@example.com")};
  const struct {
    FolderRole role;
    bool recipients;
    const char* shown;
  } cases[] = {
      {FolderRole::inbox, true, "luca.verdi"},
      {FolderRole::sent, true, "Anna"},
      {FolderRole::drafts, true, "Anna"},
      {FolderRole::sent, false, "luca.verdi"},
  };
  for (const auto& c : cases) {
    auto copy = m;
    copy.folderRole = c.role;
    if (!c.recipients) copy.toList.clear();
    EXPECT_EQ(correspondent(copy).display_name(), c.shown);
  }
  m.fromAddress = "postmaster";
  EXPECT_EQ(correspondent(m).display_name(), "postmaster");

  EXPECT_EQ(awaiting_days(0), 1u);
  EXPECT_EQ(awaiting_days(1), 1u);
  EXPECT_EQ(awaiting_days(14), 14u);

  m.snippet = "Ciao, ci vediamo <domani>";
  EXPECT_EQ(row_snippet(m), "Ciao, ci vediamo <domani>");
  m.snippet = "<div><p>Ciao</p><p>a presto</p></div>";
  const std::string plain = row_snippet(m);
  EXPECT_EQ(plain.find('<'), std::string::npos) << plain;
  EXPECT_NE(plain.find("Ciao"), std::string::npos) << plain;
}

}  // namespace
}  // namespace corvenzo::views::home
