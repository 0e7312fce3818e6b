#pragma once
// Which status block the updates page shows under its version card: the first that applies of a known
// release, a failure text, no feed at all, and a check that found nothing newer; none while a check runs
// and before the first one.

#include "corvenzo/services/updates.hpp"

namespace corvenzo::views::settings {

enum class UpdateStatus { none, release, error, no_feed, up_to_date };

UpdateStatus update_status(const services::UpdateState& state, bool has_feed);

}  // namespace corvenzo::views::settings
