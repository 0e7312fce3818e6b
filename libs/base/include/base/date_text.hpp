#pragma once
// The two text forms of an instant.
//
// Store date text (the archive's date columns): "%Y-%m-%d %H:%M:%S%.3f" in UTC, milliseconds truncated, so
// comparing two texts orders them in time. JSON date text (records' JSON form): RFC 3339 in UTC with "Z" and
// a fraction of 0, 3, 6 or 9 digits as the nanosecond part needs.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace base {

std::string sqlite_date(UtcInstant t);

// Reads strict RFC 3339 (any offset up to 23:59) or, failing that, the store date text (taken as UTC). The
// error is that of the store-form attempt.
Result<UtcInstant> parse_date(std::string_view text);

std::string json_date(UtcInstant t);
// Reads the relaxed RFC 3339 of JSON dates: "T", "t" or a space between date and time, optional white space
// before the zone, "Z", "z", "UTC" in any case or an offset with or without ":", optional trailing white
// space. A text without a zone (the store form) is refused.
Result<UtcInstant> parse_json_date(std::string_view text);

}  // namespace base
