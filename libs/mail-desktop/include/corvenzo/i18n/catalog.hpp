#pragma once
// The translation catalogue of one interface language: Italian source text -> text of that language.
// Texts are written in the code in Italian; anything the catalogue lacks stays Italian.

#include <string>
#include <string_view>
#include <unordered_map>

namespace corvenzo::i18n {

// Marks a text that a table keeps and that is translated where it is shown; it returns the text itself,
// so the source tree can be checked for keys missing from the catalogues.
constexpr std::string_view source(std::string_view text) {
  return text;
}

class Catalog {
 public:
  // The catalogue of `code`: "en", "de", "es", "fr", "ja", "nl", "pt-BR" and "zh-Hans" have their own; any
  // other code gets the Italian one. The code is kept as given. The catalogues are embedded in the program;
  // one that does not parse aborts the program.
  static Catalog create(std::string_view code);

  const std::string& code() const { return code_; }
  // The translation of `source`, or `source` itself when it is not a key.
  std::string text(std::string_view source) const;
  // The translation, or null when `source` is not a key; for callers that copy into their own storage.
  const std::string* find(std::string_view source) const;
  size_t size() const { return map_.size(); }

  // The embedded catalogue file of a language code ("it" for the codes without their own).
  static std::string_view file_for(std::string_view code);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string code_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> map_;
};

}  // namespace corvenzo::i18n
