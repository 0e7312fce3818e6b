#pragma once
// Instants, calendar arithmetic, the clock and the local time zone.
//
// Mail dates fall outside the range of int64 nanoseconds (before 1678, after 2262), so an instant is whole
// seconds plus a nanosecond part. A leap second is held as a nanosecond part of one second or more.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

struct UtcInstant {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  uint32_t nanos = 0;   // below 2,000,000,000; 1e9 and more only during a leap second

  static UtcInstant from_unix(int64_t seconds, uint32_t nanos = 0) { return {seconds, nanos}; }
  static UtcInstant from_unix_millis(int64_t millis);
  // Whole milliseconds since the epoch (rounded towards negative infinity); a leap second counts as the
  // second before it.
  int64_t unix_millis() const;
  // The same instant with the nanosecond part cut to whole milliseconds.
  UtcInstant truncated_to_millis() const { return {seconds, nanos - nanos % 1'000'000}; }
  UtcInstant plus_seconds(int64_t s) const { return {seconds + s, nanos}; }

  auto operator<=>(const UtcInstant&) const = default;
};

// A calendar date and time of day, proleptic Gregorian, astronomical year numbering (year 0 exists).
struct CivilTime {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;  // 60 during a leap second
  uint32_t nanos = 0;   // below one second

  auto operator<=>(const CivilTime&) const = default;
};

int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day);
unsigned days_in_month(int64_t year, unsigned month);
bool is_leap_year(int64_t year);

// UTC calendar form of an instant (a leap second shows as second 60).
CivilTime to_civil_utc(UtcInstant t);
// The instant of a UTC calendar time; second 60 becomes second 59 with one more second of nanoseconds.
UtcInstant from_civil_utc(const CivilTime& c);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcInstant now() const = 0;
};

// The operating system's real-time clock.
const Clock& system_clock();

// A clock that stands still until told otherwise (tests, demo data).
class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcInstant t) : now_(t) {}
  UtcInstant now() const override { return now_; }
  void set(UtcInstant t) { now_ = t; }
  void advance(int64_t seconds) { now_.seconds += seconds; }

 private:
  UtcInstant now_;
};

// What a local wall-clock time is in a zone: one instant, two in a repeated hour (the earlier first), or
// none when the clocks skip it.
struct LocalTimes {
  enum class Kind { Once, Twice, Skipped };
  Kind kind = Kind::Skipped;
  UtcInstant earlier, later;  // equal when once; meaningless when skipped
};

// A time zone from the tz database. Cheap to copy.
class LocalZone {
 public:
  // A zone by its tz database name ("Europe/Rome", "UTC").
  static Result<LocalZone> named(std::string_view name);
  static LocalZone utc();
  // The process's zone: `TZ` when set (a tz name, optionally after ":"; empty or unknown means UTC, as the C
  // library does), else the system's configured zone, else UTC.
  static LocalZone from_environment();

  const std::string& name() const;
  // Seconds east of UTC in force at the instant.
  int64_t offset_at(UtcInstant t) const;
  CivilTime to_local(UtcInstant t) const;
  // The instant of a local wall-clock time. In a repeated hour the earlier instant is taken; a time that the
  // clocks skip is moved forward by the length of the gap.
  UtcInstant from_local(const CivilTime& local) const;
  // The same question answered exactly: gaps and repeated hours are told apart instead of settled.
  LocalTimes resolve(const CivilTime& local) const;

 private:
  struct Impl;
  explicit LocalZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// The zone that local-time rules use. Resolved from the environment on first use; tests inject their own.
LocalZone local_zone();
void set_local_zone(LocalZone zone);

}  // namespace base
