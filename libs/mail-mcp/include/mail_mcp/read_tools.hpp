#pragma once
// The ten tools that only read the archive. They need no permission flag: what they see is bounded by the
// access context of the call, and every answer by its limit, the agent queries' guards and the encoder. The
// registry (catalogue.hpp) runs them.

#include <cstddef>
#include <string_view>

namespace mail_mcp {

inline constexpr size_t kReadMessageBudget = 524'031;
inline constexpr std::string_view kMessageOverLimit = "Messaggio oltre il limite di risposta MCP";

}  // namespace mail_mcp
