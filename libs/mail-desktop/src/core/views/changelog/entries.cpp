/*
 * Turns the changelog's JSON text into Entry values and prepares their parts for display. Reading
 * is all or nothing: read_entries passes each array element to entry_of, and one malformed element
 * rejects the whole document. The other functions work on an entry already read: notes_for picks a
 * language, clean_notes splits note text into bare lines, and date_text writes out the date. No
 * state is shared between them.
 */
#include "corvenzo/views/changelog/entries.hpp"

#include "base/json.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "corvenzo/views/home/dates.hpp"

namespace corvenzo::views::changelog {

namespace {

std::optional<Entry> entry_of(const base::json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto version = value.find("version"), date = value.find("date"), items = value.find("items");
  if (version == value.end() || date == value.end() || items == value.end()) return std::nullopt;
  if (!version->is_string() || !date->is_string() || !items->is_object()) return std::nullopt;
  Entry entry{version->get<std::string>(), date->get<std::string>(), {}};
  for (const auto& [code, notes] : items->items()) {
    // One item that is not a list, or one note that is not a string, discards the entry and with
    // it, through read_entries, the whole document.
    if (!notes.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& note : notes) {
      if (!note.is_string()) return std::nullopt;
      texts.push_back(note.get<std::string>());
    }
    entry.items.emplace_back(code, std::move(texts));
  }
  return entry;
}

// Digits only, 1 to `max` of them.
std::optional<unsigned> number(std::string_view text, size_t max) {
  // The length limit also keeps the sum below from overflowing: the longest input used here is
  // four digits, so at most 9999.
  if (text.empty() || text.size() > max) return std::nullopt;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::optional<base::CivilTime> read_day(std::string_view text) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = number(text.substr(0, first), 4);
  const auto month = number(text.substr(first + 1, second - first - 1), 2);
  const auto day = number(text.substr(second + 1), 2);
  // number() accepts one to four digits, so the position of the first dash is what demands a
  // four-digit year. Month and day may have one digit: "2024-2-9" is read, "24-02-09" is not.
  if (!year || !month || !day || first != 4) return std::nullopt;
  // The month is checked first, so days_in_month only sees 1 to 12. "2023-02-29" fails here.
  if (*month < 1 || *month > 12 || *day < 1 || *day > base::days_in_month(*year, *month)) return std::nullopt;
  base::CivilTime c;
  c.year = *year;
  c.month = *month;
  c.day = *day;
  return c;
}

}  // namespace

std::optional<std::vector<Entry>> read_entries(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto document = base::json::parse(*text);
  if (!document || !document->is_array()) return std::nullopt;
  std::vector<Entry> entries;
  for (const auto& value : *document) {
    auto entry = entry_of(value);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Tries the requested language, then English, then Italian. A language that is present with an
// empty list still counts as found and ends the search.
std::vector<std::string> notes_for(const Entry& entry, std::string_view code) {
  for (std::string_view wanted : {code, std::string_view("en"), std::string_view("it")})
    for (const auto& [key, notes] : entry.items)
      if (key == wanted) return notes;
  return {};
}

std::vector<std::string> clean_notes(std::string_view notes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The comparison includes the size itself so that the text after the last line break gets its
  // turn; end + 1 then steps past the size and ends the loop.
  while (start <= notes.size()) {
    size_t end = notes.find('\n', start);
    if (end == std::string_view::npos) end = notes.size();
    std::string_view line = notes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::unicode::trim(line);
    // Repeats until a pass removes nothing, so stacked markers go whatever their order: "*-• text"
    // leaves " text", which the second trim reduces to "text".
    for (bool more = true; more;) {
      more = false;
      for (std::string_view marker : {std::string_view("*"), std::string_view("-"), std::string_view("•")})
        if (line.starts_with(marker)) {
          line.remove_prefix(marker.size());
          more = true;
        }
    }
    line = base::unicode::trim(line);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_installed(std::string_view entry_version, std::string_view app_version) {
  return app_version.starts_with(entry_version);
}

// A date that read_day refuses is shown exactly as it was written. long_day_text leaves the year
// out, which is why it is appended here.
std::string date_text(std::string_view date, std::string_view code) {
  const auto day = read_day(date);
  if (!day) return std::string(date);
  return home::long_day_text(code, *day) + " " + std::to_string(day->year);
}

}  // namespace corvenzo::views::changelog
