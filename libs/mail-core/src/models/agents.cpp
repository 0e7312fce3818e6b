/*
 * Decides whether an agent access policy applies at a given moment and which accounts it covers.
 */
#include "mail_core/models/agents.hpp"

namespace mail_core::agents {

bool AgentAccessPolicy::is_in_force(UtcInstant now) const {
  switch (mode) {
    case AccessMode::off:
      return false;
    case AccessMode::timed:
      // The end is exclusive, and a timed policy without an end is not in force.
      return until && now < *until;
    case AccessMode::always:
      return true;
  }
  return false;
}

bool AgentAccessPolicy::opens_account(std::string_view accountId) const {
  // No list opens every account, whereas an empty list opens none.
  if (!allowedAccountIds) return true;
  return allowedAccountIds->contains(std::string(accountId));
}

}  // namespace mail_core::agents
