#pragma once
// The ten tools that only read the archive. They need no permission flag: what they see is bounded by the
// access context of the call, and every answer by its limit, the agent queries' guards and the encoder.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"
#include "base/time.hpp"
#include "mail_mcp/access.hpp"

namespace mail_mcp {

inline constexpr size_t kReadMessageBudget = 524'031;
inline constexpr std::string_view kMessageOverLimit = "Messaggio oltre il limite di risposta MCP";

bool is_read_tool(std::string_view name);

// Runs one read tool whose arguments passed validation; its answer text or its failure.
Result<std::string> run_read_tool(std::string_view name, const Json& arguments,
                                  const mail_core::agents::AgentAccessPolicy& policy, const AccessContext& context,
                                  const mail_core::store::MailStore& store, const base::Clock& clock);

}  // namespace mail_mcp
