/*
 * Reduces the updater's state to one status to show. The order of the tests is the priority: a
 * running check hides an earlier release or error.
 */
#include "corvenzo/views/settings/update_status.hpp"

namespace corvenzo::views::settings {

UpdateStatus update_status(const services::UpdateState& state, bool has_feed) {
  if (state.checking) return UpdateStatus::none;
  if (state.release) return UpdateStatus::release;
  if (state.message) return UpdateStatus::error;
  if (!has_feed) return UpdateStatus::no_feed;
  if (state.last_check) return UpdateStatus::up_to_date;
  return UpdateStatus::none;
}

}  // namespace corvenzo::views::settings
