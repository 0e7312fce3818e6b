/*
 * Reads JSON-RPC requests line by line, runs the tools they name and writes the answers. serve
 * hands each line to handle_line, which checks the request and picks the method; a tool call goes
 * on to call, which opens an audit row, loads the policy, lets dispatch validate and run the tool,
 * then closes the row. A Server keeps the client's name between lines and, during a call, a
 * pointer to the pending audit entry. Output passes through a bounded buffer that refuses text
 * over its limit.
 */
#include "mail_mcp/server.hpp"

#include "base/unicode.hpp"
#include "bounded.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_mcp/catalogue.hpp"
#include "mail_mcp/frame.hpp"

namespace mail_mcp {

namespace json = base::json;
namespace unicode = base::unicode;
using base::fail;
using mail_core::agents::AgentAccessPolicy;
using mail_core::models::AgentAuditEntry;

namespace {

constexpr std::string_view kInstructions =
    "Accesso alla posta locale tramite Corvenzo. Usa get_writing_style prima di scrivere. create_draft salva "
    "una "
    "proposta che l'utente rivede e invia dall'app. Per catalogare: list_labels, messages_to_label, poi "
    "label_messages (create_label solo se nessuna etichetta esistente va bene). Nessuno strumento invia "
    "email.";

constexpr std::string_view kAuditInsertFailed = "Impossibile registrare l'accesso nel registro agenti";
// Returned once the tool has already run, hence the warning that the change may be in place.
// kAuditInsertFailed, by contrast, is returned before the tool starts.
constexpr std::string_view kAuditFinishFailed =
    "Impossibile completare il registro agenti. L'operazione potrebbe essere stata applicata: verifica "
    "nell'app "
    "prima di riprovare.";

// The text of the object member `key` exactly as the line spells it (the last one when the key repeats, as
// the parser keeps the last value). The line has already parsed as an object.
std::optional<std::string> raw_member(std::string_view line, std::string_view key) {
  json::TextReader rd(line);
  if (!rd.begin_object()) return std::nullopt;
  std::optional<std::string> found;
  std::string name;
  bool first = true;
  for (;;) {
    // The end of the object and a reading error both finish the search with whatever was found so
    // far.
    auto more = rd.next_key(name, first);
    if (!more || !*more) return found;
    rd.peek();
    // The value's text lies between the offsets before and after skip_value. In {"id":1e2} that is
    // 6 to 9, which gives "1e2" unchanged.
    const size_t start = rd.offset();
    if (!rd.skip_value()) return std::nullopt;
    if (name == key) found = std::string(line.substr(start, rd.offset() - start));
  }
}

// The elements of an initializer list are const, so each value is copied into the object, even one
// that the caller moved into the list.
Json object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members)
    o[std::string(k)] = v;
  return o;
}

Json initialize_result(const Json& params) {
  std::string version = "2025-06-18";
  if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
    const auto& asked = it->get_ref<const std::string&>();
    // A listed version is echoed back; anything else, or no request at all, gets the default.
    // Asking for "2024-11-05" returns it, while an unknown text returns "2025-06-18".
    if (asked == "2025-06-18" || asked == "2025-03-26" || asked == "2024-11-05") version = asked;
  }
  return object({
      {"protocolVersion", version},
      {"capabilities", object({{"tools", object({{"listChanged", false}})}})},
      {"serverInfo",
       object({{"name", "corvenzo"}, {"title", "Corvenzo"}, {"version", std::string(kVersion)}})},
      {"instructions", std::string(kInstructions)},
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Bounded encoding

bool BoundedBuffer::write(std::string_view bytes) {
  // Comparing with the room left avoids an overflowing sum, but needs bytes_ never to be longer
  // than limit_, or the subtraction would wrap. With a limit of 10 and 8 bytes held, 2 more fit
  // and 3 are refused, leaving the buffer unchanged.
  if (bytes.size() > limit_ - bytes_.size()) return false;
  bytes_.append(bytes);
  return true;
}

bool BoundedBuffer::write_string(std::string_view text) {
  // Escapes only make a literal longer, so a text that cannot fit is refused before it is copied.
  if (text.size() + 2 > limit_ - bytes_.size()) return false;
  const size_t before = bytes_.size();
  json::write_string(bytes_, text);
  // The first check counts only the text and its quotes, while a line break, for instance, becomes
  // two bytes. The buffer may therefore pass the limit here and is cut back, which keeps the room
  // calculation valid for later writes.
  if (bytes_.size() > limit_) {
    bytes_.resize(before);
    return false;
  }
  return true;
}

// Writes depth first and stops at the first refused write. On false the buffer holds an incomplete
// text, so the caller must discard it.
bool encode_into(BoundedBuffer& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return out.write_string(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      if (!out.write("[")) return false;
      bool first = true;
      for (const auto& e : value) {
        if (!first && !out.write(",")) return false;
        first = false;
        if (!encode_into(out, e)) return false;
      }
      return out.write("]");
    }
    case Json::value_t::object: {
      if (!out.write("{")) return false;
      bool first = true;
      for (const auto& [k, e] : value.items()) {
        if (!first && !out.write(",")) return false;
        first = false;
        if (!out.write_string(k) || !out.write(":") || !encode_into(out, e)) return false;
      }
      return out.write("}");
    }
    // Numbers, booleans and null are first formed in a separate string, because json::write
    // appends without knowing the limit.
    default: {
      std::string scalar;
      json::write(scalar, value);
      return out.write(scalar);
    }
  }
}

// encode_into returns false only after a refused write, so kOverLimit is the one failure reported
// here.
Result<std::string> encode_bounded(const Json& value, size_t limit) {
  BoundedBuffer out(limit);
  if (!encode_into(out, value)) return fail(std::string(kOverLimit));
  return out.take();
}

Result<std::string> encode(const Json& value) {
  return encode_bounded(value, kMaxToolText);
}

namespace {

// A request's id as it goes back: the client's own text for a number (so 1e2 stays 1e2 and a number too large
// for a double is not rounded), the compact form of a string, or null.
struct RequestId {
  std::string json = "null";
};

// The error answer, keys "jsonrpc", "id", "error" {"code", "message"}.
std::string rpc_error(const RequestId& id, int code, std::string_view message) {
  // The id is inserted as it is, since RequestId already holds JSON text; the message is plain
  // text and has to be escaped.
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id.json;
  out += ",\"error\":{\"code\":";
  out += std::to_string(code);
  out += ",\"message\":";
  json::write_string(out, message);
  out += "}}";
  return out;
}

// A tool result: {"content":[{"type":"text","text":...}],"isError":...}.
Json tool_result(std::string text, bool is_error) {
  Json content = Json::array();
  content.push_back(object({{"type", "text"}, {"text", std::move(text)}}));
  return object({{"content", std::move(content)}, {"isError", is_error}});
}

// The failure result: "Errore: " and the first 2,048 characters of the message.
Json tool_error(std::string_view message) {
  // A failed tool call travels as a normal result with isError set, not as a JSON-RPC error.
  return tool_result("Errore: " + std::string(unicode::prefix_scalars(message, kMaxErrorMessage)), true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Handling one line

void Server::adopt_client_name(const Json& params) {
  // A missing or wrongly typed member leaves the current name as it is and does not fail the
  // initialize request.
  auto info = params.find("clientInfo");
  if (info == params.end() || !info->is_object()) return;
  auto name = info->find("name");
  if (name == info->end() || !name->is_string()) return;
  // Cutting comes before the check, so the check sees exactly the text that would be stored.
  const std::string_view candidate =
      unicode::prefix_scalars(name->get_ref<const std::string&>(), kMaxClientName);
  // The user's own drafts carry the author "Tu"; an agent must never be able to write under that name (or
  // under no name at all).
  const std::string_view trimmed = unicode::trim(candidate);
  // Trimming and lower-casing apply only to the comparison, so variants in case or outer spaces
  // are refused too, while the accepted name is stored as the client wrote it, up to the cut.
  if (trimmed.empty() ||
      unicode::to_lower(trimmed) == unicode::to_lower(mail_core::models::kUserDraftAgentName))
    return;
  client_name_ = std::string(candidate);
}

// Returns the answer line, or nothing for a valid request without an id. Size is tested before
// parsing, so an oversized line costs no parsing work.
std::optional<std::string> Server::handle_line(std::string_view line) {
  const RequestId no_id;
  if (line.size() > kMaxFrame) return rpc_error(no_id, -32600, "Richiesta oltre il limite MCP");
  auto parsed = json::parse(line);
  if (!parsed) return rpc_error(no_id, -32700, "JSON non valido");
  const Json& request = *parsed;
  if (!request.is_object()) return rpc_error(no_id, -32600, "Richiesta non valida");

  const auto id_it = request.find("id");
  // Only a missing id makes a notification. An explicit null id is a request and is answered with
  // null.
  const bool notification = id_it == request.end();
  RequestId id;
  bool valid = true;
  if (!notification) {
    if (id_it->is_null()) {
      // stays null
    } else if (id_it->is_number()) {
      auto raw = raw_member(line, "id");
      if (raw)
        id.json = std::move(*raw);
      else
        id.json = json::write(*id_it);
    } else if (id_it->is_string() && id_it->get_ref<const std::string&>().size() <= kMaxIdBytes) {
      id.json = json::write(*id_it);
    } else {
      // Covers booleans, arrays, objects and strings longer than kMaxIdBytes.
      valid = false;
    }
  }
  const auto version = request.find("jsonrpc");
  if (version == request.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    valid = false;
  const auto method_it = request.find("method");
  if (method_it == request.end() || !method_it->is_string()) valid = false;
  // Must come before method_it is dereferenced, as that member may be missing. The answer carries
  // a null id even when the id itself was readable, and it is sent for a malformed notification as
  // well.
  if (!valid) return rpc_error(no_id, -32600, "Richiesta non valida");
  const std::string& method = method_it->get_ref<const std::string&>();

  // Static, so that params and the tool arguments can refer to an empty object without copying
  // when the member is absent.
  static const Json kEmpty = Json::object();
  const auto params_it = request.find("params");
  const Json& params = params_it == request.end() ? kEmpty : *params_it;
  // For a tool call, call receives an empty name and these same params; as they are not an object,
  // it stops before dispatch, and only the audit row remains.
  if (!params.is_object()) {
    // The attempt is still recorded, so the log shows that an agent tried.
    if (method == "tools/call") call("", params);
    if (notification) return std::nullopt;
    return rpc_error(id, -32602, "Parametri non validi");
  }

  Json result;
  if (method == "ping") {
    result = Json::object();
  } else if (method == "initialize") {
    adopt_client_name(params);
    result = initialize_result(params);
  } else if (method == "tools/list") {
    result = object({{"tools", definitions()}});
  } else if (method == "tools/call") {
    auto name = params.find("name");
    auto arguments = params.find("arguments");
    // A missing or non-text name becomes an empty one instead of being refused here, so the
    // attempt still gets its audit row.
    result =
        call(name != params.end() && name->is_string() ? std::string_view(name->get_ref<const std::string&>())
                                                       : std::string_view(),
             arguments != params.end() ? *arguments : kEmpty);
  } else {
    if (notification) return std::nullopt;
    return rpc_error(id, -32601, "Metodo non supportato");
  }
  // Tested after the method has run: a tool call without an id takes effect and is audited, but
  // gets no answer.
  if (notification) return std::nullopt;

  // A tool's JSON text is escaped again as a string, so each quote in it takes two bytes. The
  // limit is therefore applied to the finished line, envelope included.
  BoundedBuffer out(kMaxResponse);
  if (out.write("{\"jsonrpc\":\"2.0\",\"id\":") && out.write(id.json) && out.write(",\"result\":") &&
      encode_into(out, result) && out.write("}"))
    return out.take();
  return rpc_error(id, -32603, kOverLimit);
}

// ---------------------------------------------------------------------------------------------------------
// Tool calls

Json Server::call(std::string_view name, const Json& arguments) {
  const auto started = clock_->now();
  // The row starts as not allowed and merely started, so a call that is cut off midway never looks
  // like a completed one.
  AgentAuditEntry entry{std::nullopt, std::string(unicode::prefix_scalars(name, kMaxAuditTool)),
                        client_name_ + ": richiesta avviata", false, started};
  auto row = store_.log_attempt(entry);
  // Without an audit row the tool does not run at all.
  if (!row) return tool_error(kAuditInsertFailed);
  // What the row becomes when the call succeeds; a tool that writes in one transaction finishes it there.
  mail_core::store::AuditFinish done{*row, entry, false};
  done.entry.allowed = true;
  done.entry.summary = client_name_ + ": completato";
  // Points at a local variable, so it is valid only until this function returns; dispatch hands it
  // on to the tool.
  audit_ = &done;

  // Read afresh on every call: a policy saved in the settings applies to the very next call.
  auto outcome = [&]() -> Result<std::string> {
    auto stored = store_.codable_setting<AgentAccessPolicy>("agent.policy");
    if (!stored) return fail(std::move(stored.error()));
    // With no stored policy a default one is used, and it has to pass the same is_in_force test.
    const AgentAccessPolicy policy = stored->value_or(AgentAccessPolicy{});
    if (!policy.is_in_force(clock_->now())) return fail(std::string(kAccessRefused));
    if (!arguments.is_object()) return fail("Gli argomenti devono essere un oggetto");
    auto text = dispatch(name, arguments, policy);
    if (!text) return text;
    // Needed besides the bounded encoders, because a handler may return plain text that never went
    // through them, as get_writing_style does.
    if (text->size() > kMaxToolText) return fail(std::string(kOverLimit));
    return text;
  }();
  // Cleared before done goes out of scope, so no dangling pointer stays in the Server.
  audit_ = nullptr;

  // Finished with the change itself when the tool did so (then the call had succeeded).
  if (!done.written) {
    entry.allowed = outcome.has_value();
    entry.summary = client_name_ + (outcome ? ": completato" : ": negato o errore");
    // A failure to close the row replaces the outcome, so even a successful text is withheld and
    // the agent is told to check first.
    if (!store_.finish_agent_audit(*row, entry)) return tool_error(kAuditFinishFailed);
  }
  if (!outcome) return tool_error(outcome.error().message());
  return tool_result(std::move(*outcome), false);
}

Result<std::string> Server::dispatch(std::string_view name, const Json& arguments,
                                     const AgentAccessPolicy& policy) {
  // validate returns a text only when it objects, so a value here means refusal.
  if (auto problem = validate(name, arguments)) return fail(std::move(*problem));
  // Validation has found the tool.
  return run_tool(*find_tool(name), arguments, policy, store_, client_name_, *clock_, audit_);
}

// ---------------------------------------------------------------------------------------------------------
// Serving

Result<void> serve(Server& server, FrameReader& input, LineWriter& output) {
  // Runs until the input ends or fails, or an answer cannot be written.
  const RequestId no_id;
  for (;;) {
    Frame frame = read_frame(input);
    switch (frame.kind) {
      case Frame::Kind::line:
        if (auto answer = server.handle_line(frame.text)) {
          if (auto r = output.write_line(*answer); !r) return r;
        }
        break;
      case Frame::Kind::invalid:
        // The id of an unreadable frame is unknown, so the answer carries null. The loop then goes
        // on with the next frame, so one bad frame does not end the session.
        if (auto r = output.write_line(rpc_error(no_id, -32700, "Frame MCP troppo grande o non UTF-8")); !r)
          return r;
        break;
      case Frame::Kind::end:
        // The result of the flush becomes the result of serve, so a failure to deliver the last
        // output is still reported.
        return output.flush();
      case Frame::Kind::error:
        return fail(std::move(frame.error));
    }
  }
}

}  // namespace mail_mcp
