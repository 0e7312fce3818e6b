#pragma once
// The tool server: one JSON-RPC 2.0 message of the Model Context Protocol per line in, at most one answer
// line out. Protocol faults are JSON-RPC errors; anything that goes wrong in a tool call (refused access,
// invalid arguments, a failing tool) is a tool result marked as an error, and every call leaves one row in
// the archive's audit log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/store/store.hpp"

namespace mail_mcp {

using base::Result;
using base::json::Json;

inline constexpr size_t kMaxResponse = 1'052'672;
inline constexpr size_t kMaxToolText = 524'288;
inline constexpr size_t kMaxIdBytes = 1024;
inline constexpr size_t kMaxClientName = 120;
inline constexpr size_t kMaxAuditTool = 80;
inline constexpr size_t kMaxErrorMessage = 2048;
inline constexpr std::string_view kInitialClientName = "agente";
inline constexpr std::string_view kVersion = "1.0.1";
inline constexpr std::string_view kOverLimit = "Risposta oltre il limite MCP";
inline constexpr std::string_view kAccessRefused =
    "L'accesso degli agenti è disattivato o scaduto. Attivalo in Corvenzo › Agenti.";

class Server {
 public:
  explicit Server(mail_core::store::MailStore store, const base::Clock& clock = base::system_clock())
      : store_(std::move(store)), clock_(&clock) {}
  virtual ~Server() = default;
  Server(Server&&) = default;

  // One line as the frame reader delivers it; the compact JSON answer to write, or nothing for a
  // notification.
  std::optional<std::string> handle_line(std::string_view line);

  // One tool call, with its audit row; always a tool result object.
  Json call(std::string_view name, const Json& arguments);
  // An allowed call: validation, then the tool. The tool's text or the failure. Virtual so that a test can
  // stand in a tool and see the path of a successful call.
  virtual Result<std::string> dispatch(std::string_view name, const Json& arguments,
                                       const mail_core::agents::AgentAccessPolicy& policy);

  const std::string& client_name() const { return client_name_; }
  const mail_core::store::MailStore& store() const { return store_; }

 private:
  void adopt_client_name(const Json& params);

  mail_core::store::MailStore store_;
  const base::Clock* clock_;
  std::string client_name_{kInitialClientName};
  // The running call's audit row and its completed entry, for a tool that finishes it in its own transaction.
  mail_core::store::AuditFinish* audit_ = nullptr;
};

// The serving loop over a reader and a writer: every frame answered in order until the input ends. A failure
// to read or write ends it with that failure.
class FrameReader;
class LineWriter;
Result<void> serve(Server& server, FrameReader& input, LineWriter& output);

// The compact JSON text of a value (keys in insertion order), or the failure "Risposta oltre il limite MCP"
// when it would be longer than `limit` bytes; no more than the limit is ever held.
Result<std::string> encode_bounded(const Json& value, size_t limit);
// The text of a tool result, bounded to 524,288 bytes.
Result<std::string> encode(const Json& value);

}  // namespace mail_mcp
