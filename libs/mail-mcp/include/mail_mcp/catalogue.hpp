#pragma once
// The sixteen tools the server offers, in one registry: for each tool what "tools/list" shows of it (name,
// description, input schema, annotations), the permission flag it needs when it writes, and its handler. The
// catalogue, the check of a call's arguments, the permission check and the dispatch all read this registry.
// The schemas use a small subset of JSON Schema ("type" string, integer, boolean or array; minLength,
// maxLength, enum, minimum, maximum, minItems, maxItems, items) and the validator understands exactly that
// subset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"
#include "mail_mcp/access.hpp"

namespace mail_mcp {

using base::Result;
using base::json::Json;

namespace reading {
struct Call;
}
namespace writing {
struct Call;
}

// A tool that only reads: it needs no permission flag. The two kinds of handler take different calls, so a
// writing handler can only be registered as a writing tool, with its flag.
struct ReadingTool {
  Result<std::string> (*run)(const reading::Call&);
};

// A tool that changes the archive. The flag is part of the tool: there is no writing tool without one.
struct WritingTool {
  WritingTool(Permission needs, Result<std::string> (*handler)(const writing::Call&))
      : permission(needs), run(handler) {}
  Permission permission;
  Result<std::string> (*run)(const writing::Call&);
};

class ToolEntry {
 public:
  using Handler = std::variant<ReadingTool, WritingTool>;
  ToolEntry(std::string_view name, std::string_view description, Json properties,
            const std::vector<std::string_view>& required, Handler handler);

  std::string_view name() const { return name_; }
  // The tool's entry in "tools/list".
  const Json& definition() const { return definition_; }
  // The flag a writing tool needs; none for a reading tool.
  const Permission* permission() const;
  const Handler& handler() const { return handler_; }

 private:
  std::string name_;
  Json definition_;
  Handler handler_;
};

// Every tool, in the catalogue's fixed order. Built once.
const std::vector<ToolEntry>& tools();
// The tool of that name, none for a name the catalogue does not know.
const ToolEntry* find_tool(std::string_view name);

// The catalogue as "tools/list" returns it: the tools' definitions in their order. Built once.
const Json& definitions();

// One catalogue entry: name, description, inputSchema (closed object) and annotations, "readOnlyHint"
// as given.
Json tool(std::string_view name, std::string_view description, Json properties,
          const std::vector<std::string_view>& required, bool read_only = true);

// Checks a call before anything of its tool runs: the tool must exist, every required key must be present
// (any value), and every key sent must be declared and satisfy its schema, in the order sent. Returns the
// first failure's message, nothing when the call may run.
std::optional<std::string> validate(std::string_view tool_name, const Json& arguments);
// Runs a tool whose arguments passed validation: a writing tool tests its permission flag before it reads
// anything, not even the accounts; then the tool gets the access context of the call. Its answer text or its
// failure. The client name is stored as the author of drafts and to-dos. A writing tool that makes its change
// in one transaction finishes `audit` (when given) in it and sets its `written`.
Result<std::string> run_tool(const ToolEntry& entry, const Json& arguments,
                             const mail_core::agents::AgentAccessPolicy& policy,
                             mail_core::store::MailStore& store, std::string_view client_name,
                             const base::Clock& clock, mail_core::store::AuditFinish* audit = nullptr);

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
