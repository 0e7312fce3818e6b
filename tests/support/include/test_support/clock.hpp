#pragma once
// Instants written as UTC calendar times, as the tests and their fixed clocks (base::FixedClock) are set.

#include <cstdint>

#include "base/time.hpp"

namespace test_support {

// Noon unless an hour is given.
inline base::UtcInstant at(int64_t year, unsigned month, unsigned day, unsigned hour = 12,
                           unsigned minute = 0, unsigned second = 0, uint32_t nanos = 0) {
  return base::from_civil_utc({year, month, day, hour, minute, second, nanos});
}

}  // namespace test_support
