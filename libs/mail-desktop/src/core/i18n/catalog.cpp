/*
 * Loads one language's translations from the program's embedded JSON and looks texts up in them.
 * Catalog::create picks the file through file_for, reads its key and value pairs into map_, and
 * returns the filled catalog. A missing or malformed file ends the process, so no half-read
 * catalog reaches a caller. Afterwards text answers through find and falls back to the source text
 * itself.
 */
#include "corvenzo/i18n/catalog.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "base/json.hpp"
#include "corvenzo/embedded/embedded.hpp"

namespace corvenzo::i18n {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kFiles = {{
    {"de", "locales/de.json"},
    {"en", "locales/en.json"},
    {"es", "locales/es.json"},
    {"fr", "locales/fr.json"},
    {"it", "locales/it.json"},
    {"ja", "locales/ja.json"},
    {"nl", "locales/nl.json"},
    {"pt-BR", "locales/pt-BR.json"},
    {"zh-Hans", "locales/zh-Hans.json"},
}};

[[noreturn]] void broken(std::string_view path, const std::string& why) {
  std::fprintf(stderr, "embedded translation catalog %.*s: %s\n", static_cast<int>(path.size()), path.data(),
               why.c_str());
  std::abort();
}

}  // namespace

std::string_view Catalog::file_for(std::string_view code) {
  for (const auto& [c, path] : kFiles)
    if (c == code) return path;
  // An unknown code gets the Italian file. Matching is exact, so "pt" or "EN" also lands here,
  // while code_ still keeps the code that was asked for.
  return "locales/it.json";
}

Catalog Catalog::create(std::string_view code) {
  Catalog catalog;
  catalog.code_ = std::string(code);
  const std::string_view path = file_for(code);
  auto bytes = embedded::embedded(path);
  if (!bytes) broken(path, "missing from the program");

  // Read straight from the text: one object of strings.
  base::json::TextReader reader(*bytes);
  // Unwraps a reader result or aborts through broken. The constexpr branch lets the same lambda
  // take results that carry no value.
  auto check = [&](auto&& result) {
    if (!result) broken(path, result.error().to_string());
    if constexpr (!std::is_void_v<typename std::remove_cvref_t<decltype(result)>::value_type>)
      return std::move(*result);
  };
  check(reader.begin_object());
  std::string key, value;
  bool first = true;
  while (check(reader.next_key(key, first))) {
    if (reader.peek() != '"') broken(path, "the value of \"" + key + "\" is not a text");
    check(reader.read_string(value));
    // A key that occurs twice keeps its last value.
    catalog.map_.insert_or_assign(std::move(key), std::move(value));
    // Both strings were moved from, so clearing puts them back into a known state before the next
    // round.
    key.clear();
    value.clear();
  }
  check(reader.finish());
  return catalog;
}

// The pointer refers into map_ and is valid only while this catalog lives; null means there is no
// translation.
const std::string* Catalog::find(std::string_view source) const {
  auto it = map_.find(source);
  return it == map_.end() ? nullptr : &it->second;
}

std::string Catalog::text(std::string_view source) const {
  if (const std::string* t = find(source)) return *t;
  return std::string(source);
}

}  // namespace corvenzo::i18n
