/*
 * Looks up files built into the program by path, over one constant table. The lookups
 * binary-search it, so its rows must be sorted by path in string_view order; an unsorted table
 * makes them miss rows without any error. The results are views into the table's data, not copies.
 */
#include "corvenzo/embedded/embedded.hpp"

#include <algorithm>

#include "embedded/embedded_table.hpp"

namespace corvenzo::embedded {
namespace {

using detail::TableEntry;

std::string_view path_of(const TableEntry& row) {
  return {row.path, row.path_size};
}
std::string_view bytes_of(const TableEntry& row) {
  return {row.begin, static_cast<size_t>(row.end - row.begin)};
}

const TableEntry* first_not_before(std::string_view path) {
  return std::lower_bound(detail::kTable, detail::kTable + detail::kTableSize, path,
                          [](const TableEntry& row, std::string_view p) { return path_of(row) < p; });
}

}  // namespace

std::optional<std::string_view> embedded(std::string_view path) {
  if (path.size() < detail::kShortestPath || path.size() > detail::kLongestPath) return std::nullopt;
  const TableEntry* row = first_not_before(path);
  // The end is tested first because the search may stop one past the last row.
  if (row == detail::kTable + detail::kTableSize || path_of(*row) != path) return std::nullopt;
  return bytes_of(*row);
}

std::vector<Asset> all() {
  std::vector<Asset> out;
  out.reserve(detail::kTableSize);
  for (size_t i = 0; i < detail::kTableSize; ++i)
    out.push_back({path_of(detail::kTable[i]), bytes_of(detail::kTable[i])});
  return out;
}

std::vector<std::string_view> list(std::string_view prefix) {
  std::vector<std::string_view> out;
  // Sorted rows put paths with a common prefix side by side; an empty prefix lists the whole
  // table.
  for (const TableEntry* row = first_not_before(prefix);
       row != detail::kTable + detail::kTableSize && path_of(*row).starts_with(prefix); ++row)
    out.push_back(path_of(*row));
  return out;
}

}  // namespace corvenzo::embedded
