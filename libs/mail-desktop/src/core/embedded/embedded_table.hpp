#pragma once
// The generated table behind corvenzo::embedded (see assets/embed.cmake).

#include <cstddef>

namespace corvenzo::embedded::detail {

struct TableEntry {
  const char* path;
  size_t path_size;
  const char* begin;
  const char* end;
};

extern const TableEntry kTable[];
extern const size_t kTableSize;
extern const size_t kShortestPath;
extern const size_t kLongestPath;

}  // namespace corvenzo::embedded::detail
