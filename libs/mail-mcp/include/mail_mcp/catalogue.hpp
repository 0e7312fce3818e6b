#pragma once
// The sixteen tools the server offers, as the fixed list that "tools/list" returns, and the check of a call's
// arguments against its tool's input schema. The schemas use a small subset of JSON Schema ("type" string,
// integer, boolean or array; minLength, maxLength, enum, minimum, maximum, minItems, maxItems, items) and the
// validator understands exactly that subset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/codec.hpp"

namespace mail_mcp {

using base::Result;
using base::json::Json;

// One catalogue entry: name, description, inputSchema (closed object) and annotations. "readOnlyHint" follows
// from the name.
Json tool(std::string_view name, std::string_view description, Json properties,
          const std::vector<std::string_view>& required);

// The catalogue, in its fixed order. Built once.
const Json& definitions();

// Checks a call before anything of its tool runs: the tool must exist, every required key must be present
// (any value), and every key sent must be declared and satisfy its schema, in the order sent. Returns the
// first failure's message, nothing when the call may run.
std::optional<std::string> validate(std::string_view tool_name, const Json& arguments);
// One value against one property schema. The reason is for debugging only; callers report the key.
Result<void> validate_value(const Json& value, const Json& schema);

// Accessors for arguments that passed validation.
std::optional<std::string> string(const Json& arguments, std::string_view key);
// The "days" argument, or the default when it is absent or not an integer of signed 64 bits.
int64_t integer(const Json& arguments, int64_t fallback);
// A required string argument; validation has guaranteed it.
const std::string& required(const Json& arguments, std::string_view key);

// A validated string argument as an enumeration, by the enumeration's JSON names.
template <class E>
Result<E> parse_enum(std::string_view text) {
  return base::codec::from_json<E>(Json(std::string(text)));
}

}  // namespace mail_mcp
