// The changelog's entries as the sheet reads them: a broken file shows nothing, the notes of the language
// with their fallbacks, the update's notes cleaned into bullet lines, the installed mark and the dates.
#include "corvenzo/views/changelog/entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "corvenzo/embedded/embedded.hpp"

namespace corvenzo::views::changelog {
namespace {

using Lines = std::vector<std::string>;

// The asset goes through the same reader that the faulty texts below go through, so a slip in the
// shipped file fails here. A new release changes the count and the versions expected, and its
// entry needs notes under all nine codes.
TEST(ChangelogEntries, TheShippedFileHoldsTwoVersionsInEveryLanguage) {
  auto entries = read_entries(embedded::embedded("changelog.json"));
  // The assertions stop the test before an absent result is dereferenced or a missing entry is
  // indexed.
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].version, "1.0.1") << "newest first";
  EXPECT_EQ((*entries)[1].version, "1.0");
  for (const auto& e : *entries)
    for (const char* code : {"it", "en", "de", "es", "fr", "nl", "pt-BR", "ja", "zh-Hans"}) {
      // The codes are looked up directly in the entry's items, not through notes_for, whose
      // fallbacks would hide a gap: an entry without "nl" would still show its English notes.
      const bool present =
          std::any_of(e.items.begin(), e.items.end(), [&](const auto& item) { return item.first == code; });
      EXPECT_TRUE(present) << e.version << " " << code;
    }
}

TEST(ChangelogEntries, AnyFaultInTheFileGivesNoEntries) {
  // One fault discards the whole file, even next to good data: the bare 3 follows a valid entry,
  // and the 2 follows a valid note. The odd date "d" is not what fails here, since the next test
  // reads entries dated "d".
  const std::pair<const char*, std::optional<std::string_view>> faults[] = {
      {"missing asset", std::nullopt},
      {"not JSON", R"([{"version": "1.0", "date": "2026-01-01", "items": {}},)"},
      {"a trailing comma", R"([{"version": "1", "date": "d", "items": {},}])"},
      {"not an array", R"({"version": "1.0", "date": "2026-01-01", "items": {}})"},
      {"an entry that is no object", R"([{"version": "1.0", "date": "x", "items": {}}, 3])"},
      {"no version", R"([{"date": "2026-01-01", "items": {"it": []}}])"},
      {"no date", R"([{"version": "1.0", "items": {"it": []}}])"},
      {"no items", R"([{"version": "1.0", "date": "2026-01-01"}])"},
      {"a number for a version", R"([{"version": 1, "date": "2026-01-01", "items": {}}])"},
      {"notes that are no list", R"([{"version": "1", "date": "d", "items": {"it": "testo"}}])"},
      {"a note that is no text", R"([{"version": "1", "date": "d", "items": {"it": ["a", 2]}}])"},
  };
  for (const auto& [name, text] : faults)
    EXPECT_FALSE(read_entries(text)) << name;
  // An empty array is a successful read with no entries, so a caller can tell it from a fault by
  // the optional itself.
  auto empty = read_entries("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ChangelogEntries, NotesOfTheLanguageThenEnglishThenItalian) {
  const auto all = read_entries(
      R"([{"version": "1", "date": "d", "items": {"it": ["ciao"], "en": ["hello"], "ja": ["こんにちは"]}},
          {"version": "2", "date": "d", "items": {"it": ["solo italiano"]}},
          {"version": "3", "date": "d", "items": {"fr": ["bonjour"]}}])");
  ASSERT_TRUE(all);
  // Entry 0 has no German, so "de" gives "hello"; entry 1 has neither Japanese nor English, so
  // "ja" gives the Italian note. Entry 2 has only French, and "ja" gets an empty list, because the
  // fallback stops at Italian.
  const struct {
    size_t entry;
    const char* code;
    Lines notes;
  } cases[] = {
      {0, "ja", {"こんにちは"}},    {0, "it", {"ciao"}}, {0, "de", {"hello"}},   {0, "pt-BR", {"hello"}},
      {1, "ja", {"solo italiano"}}, {2, "ja", {}},       {2, "fr", {"bonjour"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notes_for((*all)[c.entry], c.code), c.notes) << c.entry << " " << c.code;
}

TEST(ChangelogEntries, ReleaseNotesBecomeCleanLines) {
  // Each line is trimmed, loses the run of "-", "*" and "•" at its start, and is dropped if
  // nothing is left. The run ends at the first other character: "-- Due trattini" loses both
  // dashes, but " - * misto" keeps its star, which comes after a space. A dash inside the text
  // stays, and the en dash is no bullet.
  const struct {
    const char* notes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n  \n\r\n * \n-\n•\n *-• \n", {}},
      {"  - word", {"word"}},
      {"Prima riga\r\nSeconda riga\r\n", {"Prima riga", "Seconda riga"}},
      {"• Punto\n* Stella\n-- Due trattini\n - * misto", {"Punto", "Stella", "Due trattini", "* misto"}},
      {"a - b", {"a - b"}},
      {"\t– lineetta", {"– lineetta"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_notes(c.notes), c.lines) << c.notes;
}

TEST(ChangelogEntries, AnEntryIsInstalledWhenItsVersionBeginsTheApplications) {
  const struct {
    const char* entry;
    bool installed;
  } cases[] = {{"1.0.1", true},   {"1.0", true},    {"1", true},        {"", true},
               {"1.0.10", false}, {"1.0.2", false}, {"1.0.1.1", false}, {"2", false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_installed(c.entry, "1.0.1"), c.installed) << c.entry;
}

TEST(ChangelogEntries, DatesReadAsYearMonthDayOrStayAsWritten) {
  // Month and day may lack their leading zero, but the year needs four digits, nothing may follow
  // the day, and the date must exist: 30 February comes back as written. The language code sets
  // the names and the order of the parts.
  const struct {
    const char* date;
    const char* code;
    const char* text;
  } cases[] = {
      {"2026-10-13", "it", "Martedì 13 ottobre 2026"},
      {"2026-10-13", "en", "Tuesday, October 13 2026"},
      {"2026-3-2", "it", "Lunedì 2 marzo 2026"},
      {"13 ottobre 2026", "it", "13 ottobre 2026"},
      {"2026-02-30", "it", "2026-02-30"},
      {"2026-13-01", "it", "2026-13-01"},
      {"26-10-13", "it", "26-10-13"},
      {"2026-10-13x", "it", "2026-10-13x"},
      {"", "it", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_text(c.date, c.code), c.text) << c.date << " " << c.code;
}

}  // namespace
}  // namespace corvenzo::views::changelog
