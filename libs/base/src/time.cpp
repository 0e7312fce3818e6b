/*
 * Converts between UTC instants, calendar fields and the wall time of a zone in the tz database.
 * Calendar work goes through a day count relative to 1970-01-01, and local conversion shifts the
 * seconds by a zone offset around that same UTC arithmetic. A leap second travels as nanos of one
 * billion or more on top of second 59, which both civil conversions and the millisecond getter
 * take into account. The process-wide zone is filled from the environment on first use unless one
 * was set earlier, and is handed out by copy under a mutex.
 */
#include "base/time.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace base {

namespace {
constexpr int64_t kSecondsPerDay = 86'400;

// Rounds towards negative infinity, where plain division truncates towards zero, so that moments
// before 1970 land in the right second and day: floor_div(-1, 1000) is -1, not 0. The divisor must
// not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

UtcInstant UtcInstant::from_unix_millis(int64_t millis) {
  int64_t s = floor_div(millis, 1000);
  // The remainder lies in 0 to 999 even for negative input: -1 ms becomes second -1 with
  // 999'000'000 nanos.
  return {s, static_cast<uint32_t>((millis - s * 1000) * 1'000'000)};
}

int64_t UtcInstant::unix_millis() const {
  // Nanos of a leap second are clamped, so the result stays within the stored second (…999 ms) and
  // does not spill into the next.
  uint32_t n = nanos >= 1'000'000'000u ? 999'999'999u : nanos;
  return seconds * 1000 + n / 1'000'000;
}

// Howard Hinnant's civil calendar algorithms, widened to 64-bit years.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March, counted from 0. The -3 is added in unsigned arithmetic
  // and wraps back to the small value meant: March gives 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 - 719468
  // is 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399, so the year does not run over to 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 10 and 11 are January and February, which belong to the following
  // calendar year; the next line adds it.
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = y + (month <= 2);
}

bool is_leap_year(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The modulo keeps the index inside the table for a month above 12: 13 reads as January.
  return kDays[(month - 1) % 12];
}

CivilTime to_civil_utc(UtcInstant t) {
  CivilTime c;
  int64_t days = floor_div(t.seconds, kSecondsPerDay);
  int64_t sod = t.seconds - days * kSecondsPerDay;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod / 60 % 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.nanos = t.nanos;
  // Shows a leap second as second 60: second 59 with 1'500'000'000 nanos becomes 60 with
  // 500'000'000.
  if (c.nanos >= 1'000'000'000u) {
    c.nanos -= 1'000'000'000u;
    c.second += 1;
  }
  return c;
}

UtcInstant from_civil_utc(const CivilTime& c) {
  unsigned second = c.second;
  uint32_t nanos = c.nanos;
  // Inverse of the step in to_civil_utc. Any second of 60 or more is folded onto 59 plus one
  // billion nanos, so the day count and seconds stay regular.
  if (second >= 60) {
    second = 59;
    nanos += 1'000'000'000u;
  }
  int64_t s =
      days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + second;
  return {s, nanos};
}

namespace {
class SystemClock final : public Clock {
 public:
  UtcInstant now() const override {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // floor_div keeps the nanos between 0 and 999'999'999 even if the clock stands before 1970.
    int64_t s = floor_div(ns, 1'000'000'000);
    return {s, static_cast<uint32_t>(ns - s * 1'000'000'000)};
  }
};
}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

struct LocalZone::Impl {
  const date::time_zone* zone = nullptr;  // null: UTC
  std::string name;
};

// The two UTC names are answered without the tz database, so they work where none is installed.
// For other names the lookup's exception is turned into a failed result.
Result<LocalZone> LocalZone::named(std::string_view name) {
  if (name == "UTC" || name == "Etc/UTC") return utc();
  try {
    const date::time_zone* z = date::locate_zone(name);
    return LocalZone(std::make_shared<const Impl>(Impl{z, std::string(name)}));
  } catch (const std::exception& e) {
    return fail("Unknown time zone " + std::string(name) + ": " + e.what());
  }
}

LocalZone LocalZone::utc() {
  static const auto impl = std::make_shared<const Impl>(Impl{nullptr, "UTC"});
  return LocalZone(impl);
}

// A set TZ decides alone: a leading colon is dropped, and an empty or unknown name means UTC, not
// the system's zone. The system's zone is asked for when TZ is unset, again with UTC as the
// fallback.
LocalZone LocalZone::from_environment() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (name.empty()) return utc();
    auto z = named(name);
    return z ? *z : utc();
  }
  try {
    const date::time_zone* z = date::current_zone();
    return LocalZone(std::make_shared<const Impl>(Impl{z, std::string(z->name())}));
  } catch (const std::exception&) {
    return utc();
  }
}

const std::string& LocalZone::name() const {
  return impl_->name;
}

// Seconds to add to UTC to get local time, positive east of Greenwich. A failed lookup counts as
// 0.
int64_t LocalZone::offset_at(UtcInstant t) const {
  if (!impl_->zone) return 0;
  using namespace std::chrono;
  try {
    auto info = impl_->zone->get_info(date::sys_seconds(seconds(t.seconds)));
    return info.offset.count();
  } catch (const std::exception&) {
    return 0;
  }
}

CivilTime LocalZone::to_local(UtcInstant t) const {
  UtcInstant shifted{t.seconds + offset_at(t), t.nanos};
  return to_civil_utc(shifted);
}

// Tries each nearby offset and accepts one that is really in force at the instant it yields. In
// New York, 02:30 on 10 March 2024 was skipped: 07:30Z has offset -4 h, not -5 h, and 06:30Z has
// -5 h, not -4 h, so neither fits. The offset from before the change then gives 07:30Z, shown
// locally as 03:30.
UtcInstant LocalZone::from_local(const CivilTime& local) const {
  UtcInstant wall = from_civil_utc(local);
  if (!impl_->zone) return wall;
  // The offset in force just before and just after the wall time, read as if it were UTC, brackets the
  // answer.
  int64_t a = offset_at(UtcInstant{wall.seconds - 86'400, 0});
  int64_t b = offset_at(UtcInstant{wall.seconds + 86'400, 0});
  for (int64_t off : {a, b}) {
    UtcInstant cand{wall.seconds - off, wall.nanos};
    if (offset_at(cand) == off) {
      // Earlier of two candidates in a repeated hour.
      UtcInstant other{wall.seconds - (off == a ? b : a), wall.nanos};
      if (off != (off == a ? b : a) && offset_at(other) == (off == a ? b : a) && other < cand) return other;
      return cand;
    }
  }
  // Skipped by a forward change: keep the distance from the change, on the far side of the gap.
  return UtcInstant{wall.seconds - a, wall.nanos};
}

// Reports what from_local decides silently: a skipped time gives a default-constructed LocalTimes,
// a repeated one gives both instants, earlier first.
LocalTimes LocalZone::resolve(const CivilTime& local) const {
  const UtcInstant wall = from_civil_utc(local);
  if (!impl_->zone) return {LocalTimes::Kind::Once, wall, wall};
  // A change of offset is never closer than a day to another in the tz database: the offsets a day either
  // side are the only two the wall time can be read with.
  const int64_t a = offset_at(UtcInstant{wall.seconds - 86'400, 0});
  const int64_t b = offset_at(UtcInstant{wall.seconds + 86'400, 0});
  std::vector<UtcInstant> found;
  for (int64_t off : {a, b}) {
    const UtcInstant cand{wall.seconds - off, wall.nanos};
    // Away from a change a and b are equal and yield the same candidate twice; it is kept once, or
    // the time would count as repeated.
    if (offset_at(cand) == off && (found.empty() || !(found.front() == cand))) found.push_back(cand);
  }
  if (found.empty()) return {};
  if (found.size() == 1) return {LocalTimes::Kind::Once, found[0], found[0]};
  if (found[1] < found[0]) std::swap(found[0], found[1]);
  return {LocalTimes::Kind::Twice, found[0], found[1]};
}

namespace {
// Function-local statics are built on first call, so the zone can be used from other files' static
// initialisers too.
std::mutex& zone_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<LocalZone>& zone_slot() {
  static std::shared_ptr<LocalZone> slot;
  return slot;
}
}  // namespace

// The copy is made while the lock is held, so callers keep a stable zone even if set_local_zone
// replaces the slot later.
LocalZone local_zone() {
  std::lock_guard lock(zone_mutex());
  auto& slot = zone_slot();
  if (!slot) slot = std::make_shared<LocalZone>(LocalZone::from_environment());
  return *slot;
}

void set_local_zone(LocalZone zone) {
  std::lock_guard lock(zone_mutex());
  zone_slot() = std::make_shared<LocalZone>(std::move(zone));
}

}  // namespace base
