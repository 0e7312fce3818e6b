/*
 * Keeps one table of tools and derives from it what clients are shown, how arguments are checked
 * and which function runs. Each entry joins a name and an input schema to a reading or writing
 * handler, and the kind of handler decides both the read-only hint and the permission flag. A call
 * is meant to go through find_tool and validate before run_tool, which checks the flag but not the
 * arguments. The table is built on first use and stays unchanged for the life of the process, so
 * pointers to its entries remain valid.
 */
#include "mail_mcp/catalogue.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "base/unicode.hpp"
#include "tools.hpp"

namespace mail_mcp {

namespace unicode = base::unicode;
using base::fail;

namespace {

// Objects are built key by key: an initializer list would not keep the order the clients see.
Json object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  // Elements of an initializer list are const, so each value is copied here even when the caller
  // moved it in. A repeated key would overwrite the earlier value.
  Json o = Json::object();
  for (const auto& [k, v] : members)
    o[std::string(k)] = v;
  return o;
}

Json strings(std::initializer_list<std::string_view> items) {
  Json a = Json::array();
  for (auto s : items)
    a.push_back(std::string(s));
  return a;
}

// An absent bound leaves its key out of the schema, and validate_value tests only the length
// bounds it finds. No minimum therefore means that the empty text passes.
Json string_schema(std::optional<int64_t> min_length, std::optional<int64_t> max_length) {
  Json s = object({{"type", "string"}});
  if (min_length) s["minLength"] = *min_length;
  if (max_length) s["maxLength"] = *max_length;
  return s;
}

// The values are matched exactly, case included: "Low" does not pass for "low".
Json enum_schema(std::initializer_list<std::string_view> values) {
  return object({{"type", "string"}, {"enum", strings(values)}});
}

// Both bounds are mandatory because validate_value fails every value of an integer schema that
// lacks one of them.
Json integer_schema(int64_t minimum, int64_t maximum) {
  return object({{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}});
}

Json boolean_schema() {
  return object({{"type", "boolean"}});
}

// The minimum is counted after trimming, so an id of blanks alone is refused.
Json id_schema() {
  return string_schema(1, 512);
}
// With no minimum, an empty "cc", "notes" or "body" is valid input that the tool itself has to
// deal with.
Json long_text_schema() {
  return string_schema(std::nullopt, 100000);
}
Json text_schema() {
  return string_schema(1, 1000);
}
// The common range for list sizes. A tool with a lower ceiling, such as messages_to_triage with
// 30, spells out its own integer_schema instead.
Json limit_schema() {
  return integer_schema(1, 100);
}
// There is no minItems, so an empty array is valid and differs from leaving the argument out.
Json label_names_schema() {
  return object({{"type", "array"}, {"items", string_schema(1, 100)}, {"maxItems", 3}});
}
Json priority_schema() {
  return enum_schema({"low", "normal", "high", "urgent"});
}
Json status_schema() {
  return enum_schema({"todo", "doing", "waiting", "done"});
}
// Ten characters is the length of YYYY-MM-DD, but only the length is checked here: "tomorrow"
// passes the schema and must be caught when the date is parsed. The empty text has to pass too,
// since update_task uses it to remove a deadline.
Json due_date_schema() {
  return string_schema(std::nullopt, 10);
}
Json label_refs_schema() {
  return object({{"type", "array"}, {"items", id_schema()}, {"maxItems", 10}});
}
// Unlike the label lists, this one needs at least one element, so a call that names no message is
// refused before its tool runs.
Json message_ids_schema() {
  return object({{"type", "array"}, {"items", id_schema()}, {"minItems", 1}, {"maxItems", 100}});
}

// A writing tool is made with its permission flag or not at all.
static_assert(!std::is_default_constructible_v<WritingTool> && !std::is_default_constructible_v<Permission>);

// The order of the entries is the order in which clients receive them. Names must be unique,
// because find_tool stops at the first match. Each required name must also be a property:
// otherwise a call without it fails as missing and a call with it fails as unknown, and the tool
// could never run.
std::vector<ToolEntry> build_tools() {
  std::vector<ToolEntry> list;
  list.push_back(ToolEntry("list_accounts", "Elenca gli account consentiti con il numero di non lette.",
                           Json::object(), {}, ReadingTool{reading::list_accounts}));
  list.push_back(ToolEntry(
      "list_messages",
      "Elenca i messaggi recenti di una cartella (default inbox) o, con label e senza folder, di "
      "un'etichetta in tutte le cartelle.",
      object({{"account_id", id_schema()},
              {"folder", enum_schema({"inbox", "sent", "drafts", "archive", "trash", "junk", "other"})},
              {"label", id_schema()},
              {"unread_only", boolean_schema()},
              {"limit", limit_schema()}}),
      {}, ReadingTool{reading::list_messages}));
  list.push_back(
      ToolEntry("search_messages", "Ricerca su oggetto, mittente e testo.",
                object({{"query", text_schema()}, {"account_id", id_schema()}, {"limit", limit_schema()}}),
                {"query"}, ReadingTool{reading::search_messages}));
  list.push_back(ToolEntry("read_message", "Legge un messaggio e opzionalmente la conversazione consentita.",
                           object({{"message_id", id_schema()}, {"include_thread", boolean_schema()}}),
                           {"message_id"}, ReadingTool{reading::read_message}));
  list.push_back(ToolEntry("awaiting_reply", "Messaggi in arrivo senza risposta.",
                           object({{"days", integer_schema(1, 60)}}), {},
                           ReadingTool{reading::awaiting_reply}));
  list.push_back(
      ToolEntry("get_writing_style", "Stile di scrittura da consultare prima di preparare una bozza.",
                object({{"recipient", id_schema()}}), {}, ReadingTool{reading::get_writing_style}));
  // The wrapper is what guards a tool. A function that changes the archive but is wrapped as a
  // ReadingTool would run without a flag test and be announced as read-only.
  list.push_back(ToolEntry("create_draft", "Salva una bozza proposta che l'utente rivede e invia dall'app.",
                           object({{"account_id", id_schema()},
                                   {"to", text_schema()},
                                   {"cc", long_text_schema()},
                                   {"subject", long_text_schema()},
                                   {"body", long_text_schema()},
                                   {"in_reply_to_message_id", id_schema()}}),
                           {"account_id", "to", "subject", "body"},
                           WritingTool(kDraftsPermission, writing::create_draft)));
  list.push_back(ToolEntry("list_tasks", "Elenca i to-do consentiti ordinati per priorità calcolata.",
                           object({{"status", status_schema()}, {"limit", limit_schema()}}), {},
                           ReadingTool{reading::list_tasks}));
  // Both ranges are narrower than those of similar tools, so the shared limit_schema, which goes
  // up to 100, does not fit here.
  list.push_back(ToolEntry("messages_to_triage", "Email recenti non ancora esaminate per estrarre to-do.",
                           object({{"days", integer_schema(1, 30)}, {"limit", integer_schema(1, 30)}}), {},
                           ReadingTool{reading::messages_to_triage}));
  list.push_back(ToolEntry("create_task", "Crea un'azione concreta nella bacheca.",
                           object({{"title", text_schema()},
                                   {"notes", long_text_schema()},
                                   {"labels", label_names_schema()},
                                   {"priority", priority_schema()},
                                   {"due_date", due_date_schema()},
                                   {"estimated_minutes", integer_schema(1, 480)},
                                   {"message_id", id_schema()}}),
                           {"title"}, WritingTool(kTasksPermission, writing::create_task)));
  list.push_back(ToolEntry("update_task", "Aggiorna un to-do consentito; due_date vuota rimuove la scadenza.",
                           object({{"task_id", id_schema()},
                                   {"status", status_schema()},
                                   {"title", text_schema()},
                                   {"notes", long_text_schema()},
                                   {"labels", label_names_schema()},
                                   {"priority", priority_schema()},
                                   {"due_date", due_date_schema()}}),
                           {"task_id"}, WritingTool(kTasksPermission, writing::update_task)));
  list.push_back(ToolEntry("list_labels",
                           "Elenca le etichette dell'utente con descrizione e numero di email consentite.",
                           Json::object(), {}, ReadingTool{reading::list_labels}));
  list.push_back(ToolEntry(
      "messages_to_label", "Email ricevute di recente ancora senza etichetta, con un estratto del testo.",
      object(
          {{"days", integer_schema(1, 90)}, {"account_id", id_schema()}, {"limit", integer_schema(1, 50)}}),
      {}, ReadingTool{reading::messages_to_label}));
  list.push_back(ToolEntry("create_label",
                           "Crea un'etichetta (se esiste già con lo stesso nome restituisce quella).",
                           object({{"name", string_schema(1, 60)},
                                   {"description", string_schema(std::nullopt, 500)},
                                   {"color", enum_schema({"#4C6FFF", "#34A181", "#F2994A", "#E5484D",
                                                          "#B15CF0", "#0EA5B7", "#D6409F", "#8E8E98"})}}),
                           {"name"}, WritingTool(kLabelsPermission, writing::create_label)));
  list.push_back(ToolEntry("label_messages",
                           "Aggiunge o toglie etichette (per nome o id) a email consentite.",
                           object({{"message_ids", message_ids_schema()},
                                   {"add", label_refs_schema()},
                                   {"remove", label_refs_schema()}}),
                           {"message_ids"}, WritingTool(kLabelsPermission, writing::label_messages)));
  list.push_back(ToolEntry("mark_triaged", "Segna email consentite come già esaminate.",
                           object({{"message_ids", message_ids_schema()}}), {"message_ids"},
                           WritingTool(kTasksPermission, writing::mark_triaged)));
  return list;
}

// A schema bound that is present as a non-negative integer; anything else in the key is ignored.
std::optional<uint64_t> count_bound(const Json& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number_integer()) return std::nullopt;
  // The unsigned case is read first because a value above the int64_t maximum would turn negative
  // through get<int64_t>.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  int64_t v = it->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

}  // namespace

// Builds the object a client sees for one tool. "additionalProperties" is only a statement to the
// client; the refusal of unknown keys is made by validate. The destructive and open-world hints
// are false for each tool, so a tool for which that is untrue needs a new parameter here.
Json tool(std::string_view name, std::string_view description, Json properties,
          const std::vector<std::string_view>& required, bool read_only) {
  Json req = Json::array();
  for (auto r : required)
    req.push_back(std::string(r));
  return object({
      {"name", std::string(name)},
      {"description", std::string(description)},
      {"inputSchema", object({{"type", "object"},
                              {"properties", std::move(properties)},
                              {"required", std::move(req)},
                              {"additionalProperties", false}})},
      {"annotations",
       object({{"readOnlyHint", read_only}, {"destructiveHint", false}, {"openWorldHint", false}})},
  });
}

// The read-only hint is taken from the handler's type, not passed separately, so the hint and the
// permission cannot contradict each other.
ToolEntry::ToolEntry(std::string_view name, std::string_view description, Json properties,
                     const std::vector<std::string_view>& required, Handler handler)
    : name_(name),
      definition_(tool(name, description, std::move(properties), required,
                       std::holds_alternative<ReadingTool>(handler))),
      handler_(handler) {}

// Null means that no flag guards the tool. The pointer leads into this entry's own handler and
// lives as long as the entry.
const Permission* ToolEntry::permission() const {
  if (const auto* writer = std::get_if<WritingTool>(&handler_)) return &writer->permission;
  return nullptr;
}

// A local static is initialised once, at the first call, even when several threads arrive
// together.
const std::vector<ToolEntry>& tools() {
  static const std::vector<ToolEntry> list = build_tools();
  return list;
}

// An exact, case-sensitive match; null for a name that is not in the table.
const ToolEntry* find_tool(std::string_view name) {
  for (const auto& entry : tools())
    if (entry.name() == name) return &entry;
  return nullptr;
}

// The definitions are copied out of the table once, in table order, so later calls build nothing.
const Json& definitions() {
  static const Json list = [] {
    Json out = Json::array();
    for (const auto& entry : tools())
      out.push_back(entry.definition());
    return out;
  }();
  return list;
}

Result<std::string> run_tool(const ToolEntry& entry, const Json& arguments,
                             const mail_core::agents::AgentAccessPolicy& policy,
                             mail_core::store::MailStore& store, std::string_view client_name,
                             const base::Clock& clock, mail_core::store::AuditFinish* audit) {
  const auto* writer = std::get_if<WritingTool>(&entry.handler());
  // The flag comes first: a refused call reads nothing of the archive, not even the accounts.
  if (writer && !(policy.*(writer->permission.allowed))) return fail(std::string(writer->permission.refusal));
  // Recomputed for every call: nothing of the policy, the accounts or the labels is kept between calls.
  auto context = access_context(store, policy);
  if (!context) return fail(std::move(context.error()));
  // Only a writing tool is handed the client's name and the audit entry; a reading tool's call
  // carries neither.
  if (writer) return writer->run(writing::Call{arguments, *context, store, client_name, clock, audit});
  return std::get<ReadingTool>(entry.handler()).run(reading::Call{arguments, *context, store, clock});
}

// Handles just the schema forms built above: string, integer, boolean and array. A missing or
// unsupported type is a failure, so a mistyped schema refuses its argument rather than letting it
// through. The failure texts do not reach the client through validate, which tests only whether
// there was one.
Result<void> validate_value(const Json& value, const Json& schema) {
  auto type_it = schema.find("type");
  if (type_it == schema.end() || !type_it->is_string()) return fail("schema without a type");
  const auto& type = type_it->get_ref<const std::string&>();

  if (type == "string") {
    if (!value.is_string()) return fail("not a string");
    const auto& text = value.get_ref<const std::string&>();
    // Lengths are Unicode scalars, not bytes, so "è" counts as one. The minimum looks at the
    // trimmed text and the maximum at the whole: under id_schema three blanks count as 0 and are
    // too short, while 510 letters with three blanks count as 513 and are too long.
    if (auto min = count_bound(schema, "minLength"); min && unicode::scalar_count(unicode::trim(text)) < *min)
      return fail("too short");
    if (auto max = count_bound(schema, "maxLength"); max && unicode::scalar_count(text) > *max)
      return fail("too long");
    if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
      if (std::find(e->begin(), e->end(), value) == e->end()) return fail("not one of the values");
    }
    return {};
  }
  if (type == "integer") {
    // Only integers written as such: 1.0 and 1e2 are numbers with a fraction or an exponent.
    int64_t v;
    if (value.is_number_unsigned()) {
      // Checked before the cast, which would turn 2^63 into a negative number and compare that
      // with the bounds.
      if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail("out of range");
      v = static_cast<int64_t>(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
      v = value.get<int64_t>();
    } else {
      return fail("not an integer");
    }
    auto min = schema.find("minimum");
    auto max = schema.find("maximum");
    if (min == schema.end() || !min->is_number_integer() || max == schema.end() || !max->is_number_integer())
      return fail("schema without integer bounds");
    // Both ends are included: with limit_schema 1 and 100 pass, 0 and 101 do not.
    if (v < min->get<int64_t>() || v > max->get<int64_t>()) return fail("out of range");
    return {};
  }
  if (type == "boolean") {
    if (!value.is_boolean()) return fail("not a boolean");
    return {};
  }
  if (type == "array") {
    if (!value.is_array()) return fail("not an array");
    // The size is tested before any element, so an oversized array is refused without being
    // walked.
    if (auto min = count_bound(schema, "minItems"); min && value.size() < *min) return fail("too few items");
    if (auto max = count_bound(schema, "maxItems"); max && value.size() > *max) return fail("too many items");
    auto items = schema.find("items");
    if (items == schema.end()) return {};
    // Each element goes through this same function with the "items" schema, and the first bad one
    // fails the whole array.
    for (const auto& element : value)
      if (auto r = validate_value(element, *items); !r) return r;
    return {};
  }
  return fail("unsupported type");
}

// Gives the message for the first fault, or nothing when the arguments fit. Missing parameters are
// reported before unknown or invalid ones: create_label with only {"colour": "x"} is told that
// "name" is missing, not that "colour" is unknown.
std::optional<std::string> validate(std::string_view tool_name, const Json& arguments) {
  const ToolEntry* entry = find_tool(tool_name);
  if (!entry) return std::string("Strumento sconosciuto");
  // Indexing a const Json needs the key to be there; tool() writes "inputSchema", "required" and
  // "properties" into every definition.
  const Json& schema = entry->definition()["inputSchema"];
  for (const auto& key : schema["required"]) {
    const auto& name = key.get_ref<const std::string&>();
    // A null value counts as present here and is refused by the loop below, because no supported
    // type accepts null.
    if (!arguments.contains(name)) return "Parametro obbligatorio mancante: " + name;
  }
  const Json& properties = schema["properties"];
  for (const auto& [key, value] : arguments.items()) {
    auto property = properties.find(key);
    if (property == properties.end()) return "Parametro sconosciuto: " + key;
    if (!validate_value(value, *property)) return "Parametro non valido: " + key;
  }
  return std::nullopt;
}

// A value of another type is treated like an absent one. After validate only absence is left, so
// an empty result then means that the client omitted the argument.
std::optional<std::string> string(const Json& arguments, std::string_view key) {
  auto it = arguments.find(std::string(key));
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads the key "days" and no other. As in limit, a value that int64_t cannot hold gives the
// fallback, and the range is left to the schema.
int64_t integer(const Json& arguments, int64_t fallback) {
  auto it = arguments.find("days");
  if (it == arguments.end()) return fallback;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? fallback
                                                                          : static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return fallback;
}

// For arguments that validate has already accepted: a missing key or a value that is not a string
// throws here instead of returning a failure. The reference points into `arguments` and must not
// outlive it.
const std::string& required(const Json& arguments, std::string_view key) {
  return arguments.at(std::string(key)).get_ref<const std::string&>();
}

}  // namespace mail_mcp
