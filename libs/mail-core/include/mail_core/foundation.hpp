#pragma once
// The foundation library's names as code inside mail_core writes them, unqualified. Code outside mail_core
// names them in base.

#include "base/error.hpp"
#include "base/time.hpp"

namespace base {
class Pattern;
namespace json {}
namespace codec {}
namespace unicode {}
}  // namespace base

namespace mail_core {

using base::context;
using base::Error;
using base::expected;
using base::fail;
using base::Result;
using base::unexpected;

using base::civil_from_days;
using base::CivilTime;
using base::Clock;
using base::days_from_civil;
using base::days_in_month;
using base::FixedClock;
using base::from_civil_utc;
using base::is_leap_year;
using base::local_zone;
using base::LocalZone;
using base::set_local_zone;
using base::system_clock;
using base::to_civil_utc;
using base::UtcInstant;

using base::Pattern;

namespace codec = base::codec;
namespace json = base::json;
namespace unicode = base::unicode;

}  // namespace mail_core
