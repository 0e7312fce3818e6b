/*
 * Checks the embedded language catalogues against each other, against the texts used in the source
 * code, and through Catalog's own lookup. Italian texts serve as keys, so the Italian catalogue is
 * the reference the others must match in keys and placeholders. read_catalogue takes the JSON
 * straight from the embedded bytes, placeholders reduces a text to a form that can be compared
 * across languages, and literals_in collects the texts that code passes to the translation calls.
 * The last test joins these ends by looking up each collected text among the Italian keys.
 */
#include "corvenzo/i18n/catalog.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/i18n/fill.hpp"

namespace corvenzo::i18n {
namespace {

// Each code selects a catalogue through Catalog::file_for. A language that is not listed here gets
// no check of its keys and placeholders. Italian is listed as well, so its own values are compared
// with their keys too.
const char* const kCodes[] = {"it", "en", "de", "es", "fr", "ja", "nl", "pt-BR", "zh-Hans"};

// The ten texts whose Italian form numbers its placeholders.
const std::map<std::string, std::string> kNumbered = {
    {"A %@ · da %@ · %@", "A %1$@ · da %2$@ · %3$@"},
    {"Build %@ · canale %@", "Build %1$@ · canale %2$@"},
    {"Creato da %@ · %@", "Creato da %1$@ · %2$@"},
    {"Ho esaminato %lld email e creato %lld to-do.", "Ho esaminato %1$lld email e creato %2$lld to-do."},
    {"Il giorno %@ %@ ha scritto:", "Il giorno %1$@ %2$@ ha scritto:"},
    {"Leggo %lld di %lld: %@", "Leggo %1$lld di %2$lld: %3$@"},
    {"Punteggio %lld/100 · %@", "Punteggio %1$lld/100 · %2$@"},
    {"Scarico le email inviate… %lld/%lld", "Scarico le email inviate… %1$lld/%2$lld"},
    {"Ultima analisi %@ su %lld email", "Ultima analisi %1$@ su %2$lld email"},
    {"Il Mac è in %@, Siri in %@. Apple Intelligence funziona solo se coincidono: cambia una delle due in "
     "Impostazioni di Sistema.",
     "Il Mac è in %1$@, Siri in %2$@. Apple Intelligence funziona solo se coincidono: cambia una delle due "
     "in "
     "Impostazioni di Sistema."},
};

std::map<std::string, std::string> read_catalogue(const std::string& code) {
  auto bytes = embedded::embedded(Catalog::file_for(code));
  EXPECT_TRUE(bytes) << code;
  // An absent catalogue has already been reported; the empty object keeps the parse going, and an
  // empty map comes back instead of a null being dereferenced.
  auto doc = base::json::parse(bytes ? *bytes : "{}");
  EXPECT_TRUE(doc) << code;
  std::map<std::string, std::string> out;
  for (auto& [k, v] : doc->items())
    out[k] = v.get<std::string>();
  return out;
}

// The placeholders of a text as (argument position, conversion), sorted: sequential ones numbered in order.
std::vector<std::pair<int, std::string>> placeholders(const std::string& text) {
  // The %% alternative comes first so that an escaped percent is consumed whole: the text %%d must
  // not leave a %d behind. Group 1 is the position, if one is written.
  static const std::regex re(R"(%%|%(?:(\d+)\$)?[hlqz]*([@dfisu]))");
  std::vector<std::pair<int, std::string>> out;
  int next = 1;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    if ((*it)[0] == "%%") continue;
    // Keeps what follows the last character that is no conversion letter: d from %lld, @ from
    // %1$@.
    std::string conversion = (*it)[0].str().substr((*it)[0].str().find_last_not_of("@dfisu") + 1);
    // Strips the percent sign with its position and the final conversion letter, so %2$lld leaves
    // the length ll. Comparing lengths as well catches a translation that has %d where the key has
    // %lld.
    std::string length = std::regex_replace((*it)[0].str(), std::regex(R"(^%(\d+\$)?|[@dfisu]$)"), "");
    // A written position does not advance the counter; unnumbered ones take 1, 2 and so on. That
    // makes "%@ %@" equal to "%1$@ %2$@".
    int position = (*it)[1].matched ? std::stoi((*it)[1]) : next++;
    out.emplace_back(position, length + conversion);
  }
  // Sorting lets a translation change the word order: "%2$@ %1$@" still matches "%@ %@".
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Catalog, LanguagesAndFallback) {
  // Codes must match exactly: neither EN nor pt finds a catalogue. Such a catalogue keeps the code
  // it was asked for but answers in Italian.
  for (const char* code : {"xx", "", "EN", "pt", "it"}) {
    auto c = Catalog::create(code);
    EXPECT_EQ(c.code(), code);
    EXPECT_EQ(c.text("Archivia"), "Archivia") << code;
    // The answer differs from the key by its numbered placeholders, which proves that the fallback
    // reads the Italian catalogue and does not just echo the key.
    EXPECT_EQ(c.text("Leggo %lld di %lld: %@"), "Leggo %1$lld di %2$lld: %3$@") << code;
  }
  EXPECT_EQ(Catalog::create("en").text("Archivia"), "Archive");
  EXPECT_EQ(Catalog::create("de").text("Archivia"), "Archivieren");
  EXPECT_EQ(Catalog::create("pt-BR").code(), "pt-BR");
  EXPECT_EQ(Catalog::create("zh-Hans").text("Archivia"), "归档");

  // Every byte of the literal but its terminator, the embedded NUL and what follows it included.
  static constexpr char kOdd[] = "Non \xC3\xA8 una chiave\t\0x";
  const std::string odd(kOdd, sizeof kOdd - 1);
  // A text without an entry comes back unchanged, so its length has to travel with it and not end
  // at the NUL.
  EXPECT_EQ(Catalog::create("en").text(odd), odd);
  // find reports an absent key as null where text would echo it; the small first letter makes this
  // one absent.
  EXPECT_EQ(Catalog::create("en").find("archivia"), nullptr);
}

TEST(Catalog, TranslationsFillWithTheirOwnOrder) {
  auto en = Catalog::create("en");
  EXPECT_EQ(fill(en.text("Leggo %lld di %lld: %@"), {2, 10, "Fattura"}), "Reading 2 of 10: Fattura");
  auto zh = Catalog::create("zh-Hans");
  // Arguments keep the order of the Italian key, date then name. The Chinese text turns them round
  // by position, so callers need not know the language.
  EXPECT_EQ(fill(zh.text("Il giorno %@ %@ ha scritto:"), {"3 marzo", "Anna"}), "Anna 于 3 marzo 写道：");
  EXPECT_EQ(fill(Catalog::create("it").text("Archiviati: %lld"), {5}), "Archiviati: 5");
}

TEST(Catalog, NineFilesWithTheSameKeysAndPlaceholders) {
  const auto it = read_catalogue("it");
  // With an empty reference the loop below would check nothing.
  ASSERT_FALSE(it.empty());
  for (const auto& [key, value] : it) {
    auto numbered = kNumbered.find(key);
    // A text told apart by its context reads, in Italian, as the text itself.
    const std::string text = key.substr(key.find('\x04') + 1);
    EXPECT_EQ(value, numbered == kNumbered.end() ? text : numbered->second) << key;
  }
  // Reports an entry of the table above whose text has since changed or gone; the first loop would
  // never look at it.
  for (const auto& [key, value] : kNumbered)
    EXPECT_TRUE(it.contains(key)) << key;

  for (const char* code : kCodes) {
    const auto other = read_catalogue(code);
    std::set<std::string> a, b;
    for (const auto& kv : it)
      a.insert(kv.first);
    for (const auto& kv : other)
      b.insert(kv.first);
    EXPECT_EQ(a, b) << code;
    // The loaded catalogue must hold as many entries as the file, so none is lost on loading.
    EXPECT_EQ(Catalog::create(code).size(), other.size()) << code;
    for (const auto& [key, value] : other) {
      EXPECT_FALSE(value.empty()) << code << ": " << key;
      // Compared with the key, because callers pick their arguments by it; a different type or
      // position would put a wrong value into the sentence.
      EXPECT_EQ(placeholders(value), placeholders(key)) << code << ": " << key << " -> " << value;
    }
  }
}

// Source texts in the code: every literal handed to tr, trf or i18n::source.
std::vector<std::string> literals_in(const std::string& code) {
  // A call is recognised when its first argument holds no comma, bracket or semicolon and a plain
  // literal follows directly. Of several adjacent literals just the first is taken, so a text must
  // be written as one literal. The word boundary keeps names that merely end in tr from matching.
  static const std::regex re(R"re(\b(?:(?:tr|trf)\s*\(\s*[^,();]*?,|source\s*\()\s*"((?:[^"\\\n]|\\.)*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), re); it != std::sregex_iterator(); ++it) {
    std::string raw = (*it)[1], text;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        text += raw[i];
        continue;
      }
      char e = raw[++i];
      // \n and \t become control characters and any other escaped character stands for itself, so
      // \" gives a quote. The keys hold the finished text, so the raw source spelling would not be
      // found.
      text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    out.push_back(text);
  }
  // A text told apart by its context is the key context + "\x04" + text.
  static const std::regex in(R"re(\btr_in\s*\(\s*[^,();]*?,\s*"([^"\\\n]*)"\s*,\s*"([^"\\\n]*)")re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), in); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str() + '\x04' + (*it)[2].str());
  return out;
}

TEST(Catalog, SourceScanFindsTheLiterals) {
  const std::string sample = R"(auto a = tr(cx, "Archivia");
    auto b = trf(cx.app, "Spostati: %lld", {n});
    constexpr auto c = i18n::source("Etichette");
    auto d = i18n::tr(*app, "Dice \"ciao\"");
    auto e = i18n::tr_in(cx, "Modifica", "Annulla");)";
  // The tr_in text comes last because it is found in a second pass. Its literal is split after
  // \x04, as the A that follows would otherwise be read as another hex digit.
  EXPECT_EQ(literals_in(sample),
            (std::vector<std::string>{"Archivia", "Spostati: %lld", "Etichette", "Dice \"ciao\"",
                                      "Modifica\x04"
                                      "Annulla"}));
}

TEST(Catalog, EveryTextInTheCodeIsAKey) {
  const auto it = read_catalogue("it");
  const std::string root = CORVENZO_SOURCE_DIR;
  size_t files = 0;
  for (const char* dir : {"libs/mail-desktop/include", "libs/mail-desktop/src", "programs/desktop"}) {
    // A folder may be absent from a checkout; the file count at the end still catches a wrong
    // root, where nothing would be scanned at all.
    if (!std::filesystem::exists(root + "/" + dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + dir)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      for (const auto& text : literals_in(ss.str()))
        EXPECT_TRUE(it.contains(text)) << entry.path() << ": \"" << text << "\" is not in the catalogues";
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace corvenzo::i18n
