// The writing-style page's texts without a window: ages around midnight and Rome's clock changes, the local
// date and time, the rounded figures and the contact search.
#include "corvenzo/views/style/texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support/result.hpp"

namespace corvenzo::views::style {
namespace {

using mail_core::style::ContactStyle;

// The zone is loaded once, on the first call, and the returned reference stays valid for the later
// tests.
const base::LocalZone& rome() {
  static const base::LocalZone zone = test_support::ok(base::LocalZone::named("Europe/Rome"));
  return zone;
}

// Reads the figures as Rome wall-clock time, so the offset in force on that date decides the
// instant.
base::UtcInstant at(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return rome().from_local(base::CivilTime{y, mo, d, h, mi, s});
}

// The same local time `days` calendar days before.
base::UtcInstant days_before(base::UtcInstant now, int64_t days) {
  // Goes through the local calendar instead of subtracting 86,400 seconds a day: across a clock
  // change the seconds would land an hour off, while this keeps the hour and minute of now.
  auto l = rome().to_local(now);
  // The day number is worked out from the old date before civil_from_days writes the new year,
  // month and day into the same fields.
  base::civil_from_days(base::days_from_civil(l.year, l.month, l.day) - days, l.year, l.month, l.day);
  return rome().from_local(l);
}

// Singular rows carry no number; the others pair a %lld pattern with its figure. Below a day the
// figure comes from elapsed seconds, later from the difference in calendar days, divided without
// rounding up: 29 days are 29 / 7 = 4 weeks, 364 days are 364 / 30 = 12 months, 800 days are 800 /
// 365 = 2 years. A moment ahead of now, or less than a full second behind it, reads as the
// present.
TEST(StyleRelativeTime, TheTableInOrder) {
  // Noon leaves room for the hour rows within one local day: 00:01 is 11 hours 59 minutes back and
  // gives 11, while 13:00 the day before is only 23 hours back and already counts as yesterday.
  const base::UtcInstant now = at(2026, 9, 21, 12, 0);
  const struct {
    const char* what;
    base::UtcInstant when;
    RelativeText expected;
  } cases[] = {
      {"this very second", now, {"ora", std::nullopt}},
      {"a minute ahead", now.plus_seconds(60), {"ora", std::nullopt}},
      {"half a second ago", {now.seconds - 1, 500'000'000}, {"ora", std::nullopt}},
      {"1 s", now.plus_seconds(-1), {"1 secondo fa", std::nullopt}},
      {"59 s", now.plus_seconds(-59), {"%lld secondi fa", 59}},
      {"exactly 60 s", now.plus_seconds(-60), {"1 minuto fa", std::nullopt}},
      {"119 s", now.plus_seconds(-119), {"1 minuto fa", std::nullopt}},
      {"120 s", now.plus_seconds(-120), {"%lld minuti fa", 2}},
      {"3,599 s", now.plus_seconds(-3599), {"%lld minuti fa", 59}},
      {"3,600 s", now.plus_seconds(-3600), {"1 ora fa", std::nullopt}},
      {"7,199 s on the same day", now.plus_seconds(-7199), {"1 ora fa", std::nullopt}},
      {"7,200 s", now.plus_seconds(-7200), {"%lld ore fa", 2}},
      {"just after midnight today", at(2026, 9, 21, 0, 1), {"%lld ore fa", 11}},
      {"23 hours earlier, the previous day", at(2026, 9, 20, 13, 0), {"ieri", std::nullopt}},
      {"day difference 2", days_before(now, 2), {"%lld giorni fa", 2}},
      {"day difference 6", days_before(now, 6), {"%lld giorni fa", 6}},
      {"day difference 7", days_before(now, 7), {"la settimana scorsa", std::nullopt}},
      {"day difference 13", days_before(now, 13), {"la settimana scorsa", std::nullopt}},
      {"day difference 14", days_before(now, 14), {"%lld settimane fa", 2}},
      {"day difference 29", days_before(now, 29), {"%lld settimane fa", 4}},
      {"day difference 30", days_before(now, 30), {"il mese scorso", std::nullopt}},
      {"day difference 45", days_before(now, 45), {"il mese scorso", std::nullopt}},
      {"day difference 60", days_before(now, 60), {"%lld mesi fa", 2}},
      {"day difference 364", days_before(now, 364), {"%lld mesi fa", 12}},
      {"day difference 365", days_before(now, 365), {"l'anno scorso", std::nullopt}},
      {"day difference 400", days_before(now, 400), {"l'anno scorso", std::nullopt}},
      {"day difference 730", days_before(now, 730), {"%lld anni fa", 2}},
      {"day difference 800", days_before(now, 800), {"%lld anni fa", 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relative_text(c.when, now, rome()), c.expected) << c.what;
}

// Minutes win over the date: 23:30 seen at 00:10 is 40 minutes ago although midnight lies between.
// Hours don't: 22:00 is 2 hours 10 minutes back, but on the previous day, so it reads as
// yesterday. 23:50 two dates earlier is just 24 hours 20 minutes back and still counts as two
// days, because dates are compared and not spans of 24 hours.
TEST(StyleRelativeTime, LocalCalendarDaysAcrossMidnightAndClockChanges) {
  const struct {
    const char* what;
    base::UtcInstant when, now;
    RelativeText expected;
  } cases[] = {
      {"23:30 seen at 00:10", at(2026, 9, 20, 23, 30), at(2026, 9, 21, 0, 10), {"%lld minuti fa", 40}},
      {"22:00 seen at 00:10", at(2026, 9, 20, 22, 0), at(2026, 9, 21, 0, 10), {"ieri", std::nullopt}},
      {"23:50 two days before 00:10", at(2026, 9, 19, 23, 50), at(2026, 9, 21, 0, 10), {"%lld giorni fa", 2}},
      // Spring forward (29 March 2026): from 00:30 to 12:00 is 10.5 hours, and the 23-hour day is one day.
      {"spring-forward morning", at(2026, 3, 29, 0, 30), at(2026, 3, 29, 12, 0), {"%lld ore fa", 10}},
      {"across the 23-hour day", at(2026, 3, 28, 12, 0), at(2026, 3, 29, 12, 0), {"ieri", std::nullopt}},
      {"two days across it", at(2026, 3, 27, 12, 0), at(2026, 3, 29, 12, 0), {"%lld giorni fa", 2}},
      // Fall back (25 October 2026): 25 hours from noon to noon are still one day, and 24 hours and 20
      // minutes within the long day itself are past the hours' rows.
      {"across the 25-hour day", at(2026, 10, 24, 12, 0), at(2026, 10, 25, 12, 0), {"ieri", std::nullopt}},
      {"within the 25-hour day", at(2026, 10, 25, 0, 10), at(2026, 10, 25, 23, 30), {"ieri", std::nullopt}},
      {"fall-back morning", at(2026, 10, 25, 0, 30), at(2026, 10, 25, 12, 0), {"%lld ore fa", 12}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relative_text(c.when, c.now, rome()), c.expected) << c.what;
}

// The instants around each change show that the offset is looked up per instant. In March 60
// seconds lead from 01:59 to 03:00; in October two instants 3,600 seconds apart both print 02:30,
// so the text alone can't be turned back into a unique instant.
TEST(StyleShortDateTime, LocalTimeOnBothSidesOfAChange) {
  const struct {
    int64_t utc;
    const char* expected;
  } cases[] = {
      {1'790'000'000, "21/09/26, 16:13"}, {1'774'745'940, "29/03/26, 01:59"},  // 00:59Z, still winter time
      {1'774'746'000, "29/03/26, 03:00"},                                      // 01:00Z, summer time
      {1'792'888'200, "25/10/26, 02:30"},                                      // 00:30Z, summer time
      {1'792'891'800, "25/10/26, 02:30"},                                      // 01:30Z, winter time again
      {946'684'800, "01/01/00, 01:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(short_date_time(base::UtcInstant::from_unix(c.utc), rome()), c.expected) << c.utc;
  // The same instant as the first row, two hours earlier on the clock: the zone comes from the
  // argument, and the seconds (14:13:20) are dropped.
  EXPECT_EQ(short_date_time(base::UtcInstant::from_unix(1'790'000'000), base::LocalZone::utc()),
            "21/09/26, 14:13");
}

// The share is multiplied by 100 and then rounded, so 0.125 becomes 12.5 and shows 13%. Nothing is
// capped at the top: 1.5 shows 150%.
TEST(StyleFigures, RoundingHalvesAwayFromZero) {
  const struct {
    double share;
    const char* percent;
  } cases[] = {{0.125, "13%"}, {0.5, "50%"},   {0.004, "0%"},   {0.005, "1%"}, {1.0, "100%"},
               {0.0, "0%"},    {0.994, "99%"}, {0.995, "100%"}, {1.5, "150%"}};
  for (const auto& c : cases)
    EXPECT_EQ(percent_text(c.share), c.percent) << c.share;
  EXPECT_EQ(round_half_away(12.5), 13);
  EXPECT_EQ(round_half_away(12.49), 12);
  // The negative half tells this rule apart from adding 0.5 and taking the floor, which would give
  // -2.
  EXPECT_EQ(round_half_away(-2.5), -3);
  EXPECT_EQ(register_label(mail_core::style::Register::lei), "Lei / Voi");
  EXPECT_EQ(register_label(mail_core::style::Register::unknown), "—");
}

ContactStyle contact(std::string address, std::optional<std::string> name = std::nullopt) {
  ContactStyle c;
  c.address = std::move(address);
  c.name = std::move(name);
  return c;
}

// The result holds indices into the contact list, not contacts, so it is valid only for the list
// that was searched. Case and accents are folded on both sides: "reti" finds Réti, and "josé"
// finds the address with josefa. Either the address or the name may match. White space around the
// query is dropped, so a blank query lists everybody, but the space inside "bruno réti" counts.
TEST(StyleContactSearch, FoldedSubstringsInStoredOrderUpToTheLimit) {
  const std::vector<ContactStyle> contacts = {
      contact("jose.marin@ditta.it", "José Marín"), contact("anna@example.com"),
      contact("info@josefa.es", std::nullopt),      contact("bruno@studio.it", "Bruno Réti"),
      contact("carla@example.com", "Carla"),
  };
  const struct {
    const char* query;
    std::vector<size_t> expected;
  } cases[] = {
      {"", {0, 1, 2, 3, 4}}, {"   ", {0, 1, 2, 3, 4}}, {"JOSE", {0, 2}},
      {"josé", {0, 2}},      {"  marín ", {0}},        {"reti", {3}},
      {"example", {1, 4}},   {"@", {0, 1, 2, 3, 4}},   {"zzz", {}},
      {"carla@", {4}},       {"bruno réti", {3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matching_contacts(contacts, c.query), c.expected) << '"' << c.query << '"';
  // The limit keeps the first matches in list order; there is no ranking by how well they match.
  EXPECT_EQ(matching_contacts(contacts, "a", 2), (std::vector<size_t>{0, 1}));

  std::vector<ContactStyle> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(contact("persona" + std::to_string(i) + "@example.com"));
  // Each of the 300 addresses contains an "e", so the default limit alone decides the size. The
  // last index, 79, pins that limit to 80.
  const auto shown = matching_contacts(many, "e");
  ASSERT_EQ(shown.size(), kShownContacts);
  EXPECT_EQ(shown.front(), 0u);
  EXPECT_EQ(shown.back(), 79u);
}

}  // namespace
}  // namespace corvenzo::views::style
