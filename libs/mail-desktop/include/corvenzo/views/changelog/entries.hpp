#pragma once
// What the changelog sheet reads and decides without a window: the shipped changelog's entries, the notes
// of an entry in a language, the update's notes as bullet lines, the installed-version mark and the date
// text of an entry.
//
//   auto entries = read_entries(embedded::embedded("changelog.json"));   // none: draw no entry blocks
//   for (const auto& e : entries.value_or({})) notes_for(e, "ja");

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenzo::views::changelog {

struct Entry {
  std::string version;
  std::string date;  // as written: "2026-10-13", or anything else, shown unchanged
  // Per language code, the notes in that language, in file order.
  std::vector<std::pair<std::string, std::vector<std::string>>> items;
};

// The entries in file order. None when the text is missing, is not strict JSON, is not an array of
// objects, or an entry lacks "version", "date" or "items" or holds them with another type (the notes of a
// language must be an array of strings): one bad entry and nothing is shown, so a broken file is noticed.
std::optional<std::vector<Entry>> read_entries(std::optional<std::string_view> text);

// The notes of the UI language `code`, else those of "en", else of "it", else none.
std::vector<std::string> notes_for(const Entry& entry, std::string_view code);

// The release notes as lines: carriage returns at line ends dropped, white space trimmed, a leading run of
// "*", "•" and "-" removed and trimmed again; empty lines left out.
std::vector<std::string> clean_notes(std::string_view notes);

// Whether the entry is the installed version: its version is a prefix of the application's.
bool is_installed(std::string_view entry_version, std::string_view app_version);

// A "%Y-%m-%d" date as the long day text in the language and the year ("Martedì 13 ottobre 2026"); any
// other text unchanged.
std::string date_text(std::string_view date, std::string_view code);

}  // namespace corvenzo::views::changelog
