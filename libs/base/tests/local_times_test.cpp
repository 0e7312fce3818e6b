// The exact instants of a local wall-clock time, in real zones of the tz database around their changes.
#include <gtest/gtest.h>

#include "base/time.hpp"

namespace base {
namespace {

using Kind = LocalZone::LocalTimes::Kind;

UtcInstant utc(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
  return from_civil_utc(CivilTime{y, mo, d, h, mi, 0, 0});
}

TEST(LocalTimes, OnceTwiceOrSkipped) {
  struct Case {
    const char* zone;
    CivilTime local;
    LocalZone::LocalTimes expected;
  };
  const Case cases[] = {
      // An ordinary evening in Rome, summer and winter.
      {"Europe/Rome",
       {2026, 9, 21, 23, 59},
       {Kind::once, utc(2026, 9, 21, 21, 59), utc(2026, 9, 21, 21, 59)}},
      {"Europe/Rome",
       {2026, 1, 10, 23, 59},
       {Kind::once, utc(2026, 1, 10, 22, 59), utc(2026, 1, 10, 22, 59)}},
      // Rome's two changes: 02:30 is skipped in March and repeated in October; the minutes either side of
      // them are ordinary.
      {"Europe/Rome", {2026, 3, 29, 1, 59}, {Kind::once, utc(2026, 3, 29, 0, 59), utc(2026, 3, 29, 0, 59)}},
      {"Europe/Rome", {2026, 3, 29, 2, 30}, {}},
      {"Europe/Rome", {2026, 3, 29, 3, 0}, {Kind::once, utc(2026, 3, 29, 1, 0), utc(2026, 3, 29, 1, 0)}},
      {"Europe/Rome", {2026, 10, 25, 3, 0}, {Kind::once, utc(2026, 10, 25, 2, 0), utc(2026, 10, 25, 2, 0)}},
      {"Europe/Rome",
       {2026, 10, 25, 2, 30},
       {Kind::twice, utc(2026, 10, 25, 0, 30), utc(2026, 10, 25, 1, 30)}},
      // Nuuk changes at 23:00 local: 23:59 is skipped in March and repeated in October.
      {"America/Nuuk", {2024, 3, 30, 23, 59}, {}},
      {"America/Nuuk",
       {2024, 10, 26, 23, 59},
       {Kind::twice, utc(2024, 10, 27, 0, 59), utc(2024, 10, 27, 1, 59)}},
      {"UTC", {2026, 3, 29, 2, 30}, {Kind::once, utc(2026, 3, 29, 2, 30), utc(2026, 3, 29, 2, 30)}},
  };
  for (const auto& c : cases) {
    auto zone = LocalZone::named(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    auto got = zone->resolve(c.local);
    EXPECT_EQ(got.kind, c.expected.kind) << c.zone << " " << c.local.month << "/" << c.local.day;
    if (c.expected.kind != Kind::skipped) {
      EXPECT_EQ(got, c.expected) << c.zone;
      // from_local agrees wherever the time exists: it takes the earlier instant too.
      EXPECT_EQ(zone->from_local(c.local), c.expected.earlier) << c.zone;
    }
  }
}

}  // namespace
}  // namespace base
