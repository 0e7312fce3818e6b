// The TOML editor on arbitrary bytes. Whatever toml++ accepts as UTF-8 (with mcp_servers and the entry of a
// kind the connector reads) must edit without failure in every mode; each output must read back as the
// input's document outside the entry, with the entry as the mode builds it; linking twice writes what linking
// once does, and unlinking after linking gives the input's document without the entry. The oracle here is
// this file's own: documents compare as toml++'s JSON rendering, apart from the editor's own check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "corvenzo/toml_edit/toml.hpp"

#include "base/unicode.hpp"
#include "corvenzo/toml_edit/toml_edit.hpp"

namespace {

using corvenzo::toml_edit::Document;
using corvenzo::toml_edit::Mode;

constexpr std::string_view kExe = "/opt/corvenzo/corvenzo-mcp";
constexpr std::string_view kDb = "/home/u/mail.db";

[[noreturn]] void fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "toml_edit: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string json(const toml::node& node) {
  std::ostringstream out;
  if (const toml::table* t = node.as_table()) {
    out << toml::json_formatter{*t};
  } else if (const toml::array* a = node.as_array()) {
    out << toml::json_formatter{*a};
  } else {
    toml::table wrap;
    wrap.insert("v", node);
    out << toml::json_formatter{wrap};
  }
  return out.str();
}

// The document without mcp_servers' entry `name`, and without mcp_servers once that is empty.
std::string without(toml::table root, std::string_view name) {
  if (toml::table* servers = root.get_as<toml::table>("mcp_servers")) {
    if (!name.empty()) servers->erase(name);
    if (servers->empty()) root.erase("mcp_servers");
  }
  return json(root);
}

// The entry the mode must write, from the entry it replaces (or none).
toml::table expected_entry(const toml::table* old, Mode mode) {
  toml::table e = old ? *old : toml::table{};
  std::optional<bool> enabled;
  if (auto* b = e.get_as<bool>("enabled")) enabled = b->get();
  toml::table env;
  if (auto* t = e.get_as<toml::table>("env")) env = *t;
  e.insert_or_assign("command", std::string(kExe));
  e.insert_or_assign("args", toml::array{});
  if (mode == Mode::Link) e.insert_or_assign("enabled", true);
  std::optional<std::string> earlier;
  if (auto* s = env.get_as<std::string>("QUILLPOST_DB_PATH")) earlier = s->get();
  env.erase("QUILLPOST_DB_PATH");
  if (mode == Mode::Link) {
    env.insert_or_assign("CORVENZO_DB_PATH", std::string(kDb));
  } else if (!env.contains("CORVENZO_DB_PATH")) {
    env.insert_or_assign("CORVENZO_DB_PATH", earlier ? *earlier : std::string(kDb));
  }
  e.insert_or_assign("env", std::move(env));
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  toml::parse_result in = toml::parse(std::string_view(text));
  auto doc = Document::parse(text);
  if (!in || !base::unicode::is_valid_utf8(text)) {
    if (doc) fault("accepted what toml++ or UTF-8 refuses", text);
    return 0;
  }
  if (!doc) fault("refused a document toml++ accepts", doc.error().message());
  const toml::table& root = in.table();
  const toml::node* servers = root.get("mcp_servers");
  if (servers && !servers->is_table()) return 0;
  std::optional<std::string> name;
  const toml::table* entry = nullptr;
  for (const char* n : {"corvenzo", "quillpost"}) {
    if (const toml::node* node = servers ? servers->as_table()->get(n) : nullptr) {
      if (!node->is_table()) return 0;
      name = n;
      entry = node->as_table();
      break;
    }
  }
  const bool env_readable = !entry || !entry->contains("env") || entry->get("env")->is_table();
  const std::string before = without(root, name.value_or(""));

  for (Mode mode : {Mode::Link, Mode::Migrate, Mode::Unlink}) {
    auto out = doc->edit(name, mode, kExe, kDb);
    if (mode != Mode::Unlink && !env_readable) {
      if (out) fault("edited an entry whose env is not a table", text);
      continue;
    }
    if (!out) fault("failed on a readable document", out.error().message());
    toml::parse_result reread = toml::parse(std::string_view(*out));
    if (!reread) fault("wrote what toml++ refuses", *out);
    if (without(reread.table(), "corvenzo") != before) fault("changed the document outside the entry", *out);
    const toml::table* written = reread.table().get_as<toml::table>("mcp_servers");
    const toml::node* ours = written ? written->get("corvenzo") : nullptr;
    if (mode == Mode::Unlink) {
      if (ours) fault("left an entry corvenzo after unlinking", *out);
      continue;
    }
    if (!ours || json(*ours) != json(expected_entry(entry, mode))) fault("wrote the wrong entry", *out);
    if (mode != Mode::Link) continue;
    auto again = Document::parse(*out);
    if (!again) fault("refused its own output", *out);
    auto twice = again->edit("corvenzo", Mode::Link, kExe, kDb);
    if (!twice || *twice != *out) fault("linking twice differs from linking once", *out);
    auto undone = again->edit("corvenzo", Mode::Unlink, kExe, kDb);
    if (!undone) fault("could not unlink after linking", *out);
    toml::parse_result back = toml::parse(std::string_view(*undone));
    if (!back || without(back.table(), "") != before)
      fault("unlinking after linking differs from the input", *undone);
  }
  return 0;
}
