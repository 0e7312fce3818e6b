#include "mail_mcp/catalogue.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/unicode.hpp"

namespace mail_mcp {

namespace unicode = base::unicode;
using base::fail;

namespace {

// Objects are built key by key: an initializer list would not keep the order the clients see.
Json object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[std::string(k)] = v;
  return o;
}

Json strings(std::initializer_list<std::string_view> items) {
  Json a = Json::array();
  for (auto s : items) a.push_back(std::string(s));
  return a;
}

Json string_schema(std::optional<int64_t> min_length, std::optional<int64_t> max_length) {
  Json s = object({{"type", "string"}});
  if (min_length) s["minLength"] = *min_length;
  if (max_length) s["maxLength"] = *max_length;
  return s;
}

Json enum_schema(std::initializer_list<std::string_view> values) {
  return object({{"type", "string"}, {"enum", strings(values)}});
}

Json integer_schema(int64_t minimum, int64_t maximum) {
  return object({{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}});
}

Json boolean_schema() { return object({{"type", "boolean"}}); }

Json id_schema() { return string_schema(1, 512); }
Json long_text_schema() { return string_schema(std::nullopt, 100000); }
Json text_schema() { return string_schema(1, 1000); }
Json limit_schema() { return integer_schema(1, 100); }
Json label_names_schema() {
  return object({{"type", "array"}, {"items", string_schema(1, 100)}, {"maxItems", 3}});
}
Json priority_schema() { return enum_schema({"low", "normal", "high", "urgent"}); }
Json status_schema() { return enum_schema({"todo", "doing", "waiting", "done"}); }
Json due_date_schema() { return string_schema(std::nullopt, 10); }
Json label_refs_schema() { return object({{"type", "array"}, {"items", id_schema()}, {"maxItems", 10}}); }
Json message_ids_schema() {
  return object({{"type", "array"}, {"items", id_schema()}, {"minItems", 1}, {"maxItems", 100}});
}

constexpr std::array<std::string_view, 6> kWritingTools = {"create_draft", "mark_triaged", "create_label",
                                                           "create_task",  "update_task",  "label_messages"};

Json build_definitions() {
  Json list = Json::array();
  list.push_back(tool("list_accounts", "Elenca gli account consentiti con il numero di non lette.", Json::object(), {}));
  list.push_back(tool("list_messages",
                      "Elenca i messaggi recenti di una cartella (default inbox) o, con label e senza folder, di "
                      "un'etichetta in tutte le cartelle.",
                      object({{"account_id", id_schema()},
                              {"folder", enum_schema({"inbox", "sent", "drafts", "archive", "trash", "junk", "other"})},
                              {"label", id_schema()},
                              {"unread_only", boolean_schema()},
                              {"limit", limit_schema()}}),
                      {}));
  list.push_back(tool("search_messages", "Ricerca su oggetto, mittente e testo.",
                      object({{"query", text_schema()}, {"account_id", id_schema()}, {"limit", limit_schema()}}),
                      {"query"}));
  list.push_back(tool("read_message", "Legge un messaggio e opzionalmente la conversazione consentita.",
                      object({{"message_id", id_schema()}, {"include_thread", boolean_schema()}}), {"message_id"}));
  list.push_back(tool("awaiting_reply", "Messaggi in arrivo senza risposta.", object({{"days", integer_schema(1, 60)}}),
                      {}));
  list.push_back(tool("get_writing_style", "Stile di scrittura da consultare prima di preparare una bozza.",
                      object({{"recipient", id_schema()}}), {}));
  list.push_back(tool("create_draft", "Salva una bozza proposta che l'utente rivede e invia dall'app.",
                      object({{"account_id", id_schema()},
                              {"to", text_schema()},
                              {"cc", long_text_schema()},
                              {"subject", long_text_schema()},
                              {"body", long_text_schema()},
                              {"in_reply_to_message_id", id_schema()}}),
                      {"account_id", "to", "subject", "body"}));
  list.push_back(tool("list_tasks", "Elenca i to-do consentiti ordinati per priorità calcolata.",
                      object({{"status", status_schema()}, {"limit", limit_schema()}}), {}));
  list.push_back(tool("messages_to_triage", "Email recenti non ancora esaminate per estrarre to-do.",
                      object({{"days", integer_schema(1, 30)}, {"limit", integer_schema(1, 30)}}), {}));
  list.push_back(tool("create_task", "Crea un'azione concreta nella bacheca.",
                      object({{"title", text_schema()},
                              {"notes", long_text_schema()},
                              {"labels", label_names_schema()},
                              {"priority", priority_schema()},
                              {"due_date", due_date_schema()},
                              {"estimated_minutes", integer_schema(1, 480)},
                              {"message_id", id_schema()}}),
                      {"title"}));
  list.push_back(tool("update_task", "Aggiorna un to-do consentito; due_date vuota rimuove la scadenza.",
                      object({{"task_id", id_schema()},
                              {"status", status_schema()},
                              {"title", text_schema()},
                              {"notes", long_text_schema()},
                              {"labels", label_names_schema()},
                              {"priority", priority_schema()},
                              {"due_date", due_date_schema()}}),
                      {"task_id"}));
  list.push_back(tool("list_labels", "Elenca le etichette dell'utente con descrizione e numero di email consentite.",
                      Json::object(), {}));
  list.push_back(tool("messages_to_label", "Email ricevute di recente ancora senza etichetta, con un estratto del testo.",
                      object({{"days", integer_schema(1, 90)},
                              {"account_id", id_schema()},
                              {"limit", integer_schema(1, 50)}}),
                      {}));
  list.push_back(tool("create_label", "Crea un'etichetta (se esiste già con lo stesso nome restituisce quella).",
                      object({{"name", string_schema(1, 60)},
                              {"description", string_schema(std::nullopt, 500)},
                              {"color", enum_schema({"#4C6FFF", "#34A181", "#F2994A", "#E5484D", "#B15CF0", "#0EA5B7",
                                                     "#D6409F", "#8E8E98"})}}),
                      {"name"}));
  list.push_back(tool("label_messages", "Aggiunge o toglie etichette (per nome o id) a email consentite.",
                      object({{"message_ids", message_ids_schema()},
                              {"add", label_refs_schema()},
                              {"remove", label_refs_schema()}}),
                      {"message_ids"}));
  list.push_back(tool("mark_triaged", "Segna email consentite come già esaminate.",
                      object({{"message_ids", message_ids_schema()}}), {"message_ids"}));
  return list;
}

const Json* find_tool(std::string_view name) {
  for (const auto& entry : definitions())
    if (entry["name"].get_ref<const std::string&>() == name) return &entry;
  return nullptr;
}

// A schema bound that is present as a non-negative integer; anything else in the key is ignored.
std::optional<uint64_t> count_bound(const Json& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  int64_t v = it->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

}  // namespace

Json tool(std::string_view name, std::string_view description, Json properties,
          const std::vector<std::string_view>& required) {
  Json req = Json::array();
  for (auto r : required) req.push_back(std::string(r));
  const bool read_only = std::find(kWritingTools.begin(), kWritingTools.end(), name) == kWritingTools.end();
  return object({
      {"name", std::string(name)},
      {"description", std::string(description)},
      {"inputSchema", object({{"type", "object"},
                              {"properties", std::move(properties)},
                              {"required", std::move(req)},
                              {"additionalProperties", false}})},
      {"annotations", object({{"readOnlyHint", read_only}, {"destructiveHint", false}, {"openWorldHint", false}})},
  });
}

const Json& definitions() {
  static const Json list = build_definitions();
  return list;
}

Result<void> validate_value(const Json& value, const Json& schema) {
  auto type_it = schema.find("type");
  if (type_it == schema.end() || !type_it->is_string()) return fail("schema without a type");
  const auto& type = type_it->get_ref<const std::string&>();

  if (type == "string") {
    if (!value.is_string()) return fail("not a string");
    const auto& text = value.get_ref<const std::string&>();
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
    if (v < min->get<int64_t>() || v > max->get<int64_t>()) return fail("out of range");
    return {};
  }
  if (type == "boolean") {
    if (!value.is_boolean()) return fail("not a boolean");
    return {};
  }
  if (type == "array") {
    if (!value.is_array()) return fail("not an array");
    if (auto min = count_bound(schema, "minItems"); min && value.size() < *min) return fail("too few items");
    if (auto max = count_bound(schema, "maxItems"); max && value.size() > *max) return fail("too many items");
    auto items = schema.find("items");
    if (items == schema.end()) return {};
    for (const auto& element : value)
      if (auto r = validate_value(element, *items); !r) return r;
    return {};
  }
  return fail("unsupported type");
}

std::optional<std::string> validate(std::string_view tool_name, const Json& arguments) {
  const Json* entry = find_tool(tool_name);
  if (!entry) return std::string("Strumento sconosciuto");
  const Json& schema = (*entry)["inputSchema"];
  for (const auto& key : schema["required"]) {
    const auto& name = key.get_ref<const std::string&>();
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

std::optional<std::string> string(const Json& arguments, std::string_view key) {
  auto it = arguments.find(std::string(key));
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int64_t integer(const Json& arguments, int64_t fallback) {
  auto it = arguments.find("days");
  if (it == arguments.end()) return fallback;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? fallback : static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return fallback;
}

const std::string& required(const Json& arguments, std::string_view key) {
  return arguments.at(std::string(key)).get_ref<const std::string&>();
}

}  // namespace mail_mcp
