#pragma once
#include <vector>

namespace mail_core::store::schema {

struct Migration {
  const char* identifier;
  const char* sql;
};

// Every migration, in the order they are applied.
const std::vector<Migration>& migrations();
// Drops the any-column update trigger of the first schema and creates the one limited to indexed columns.
const char* narrowed_update_trigger();
// The narrowed update trigger that also notes the changed rowid for the word bitmaps (an archive without
// the update trigger stays without it).
const char* word_bitmap_update_trigger();

}  // namespace mail_core::store::schema
