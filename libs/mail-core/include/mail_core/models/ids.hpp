#pragma once
// Record identifiers, and the date texts under the names the records use.

#include <string>

#include "base/date_text.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::models {

// A new UUID version 4 in 36 upper-case characters. Does not return if the system's random source fails.
std::string new_id();

using base::json_date;
using base::parse_date;
using base::parse_json_date;
using base::sqlite_date;

}  // namespace mail_core::models
