#pragma once
// Bitmaps of the messages that hold each common word of the full-text index, kept in the archive: two
// common words that seldom meet are intersected in a few microseconds instead of through both of their
// long lists in the index.
//
// The archive's full-text triggers note every rowid whose indexed text changes (wordBitmapChanged); the
// bitmaps are exact for every other rowid, so a reader takes the changed rowids as candidates to test.
// Bringing them up to date tokenises the changed rows with the index's own tokenizer, or, when many
// changed (or none were built), chooses the common words again from the index's counts and rebuilds.
//
//   if (auto r = word_bits::bring_up_to_date(conn); !r) ...
//   auto members = word_bits::messages_with_all(conn, {"muller", "dupont"}, last_rowid);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail_core/store/sqlite.hpp"

namespace mail_core::store::word_bits {

// Rowids per stored block: 512 bytes, which a page keeps whole.
inline constexpr uint64_t kBlockRows = 4096;
// A word is common, and has a bitmap, when it is in at least one message in this many.
inline constexpr int64_t kCommonShare = 32;

// Applies the changed rows to the bitmaps in one transaction of its own (the connection must not be in
// one), or rebuilds them when the changed rows are more than an eighth of the archive or the archive has
// more than doubled since the words were chosen. Needs the connection's temp.messageFtsTerms word counts.
Result<void> bring_up_to_date(sqlite::Connection& conn);

// Whether more than `bound` rowids wait to be applied.
Result<bool> changed_more_than(sqlite::Connection& conn, uint64_t bound);

// The rowids that changed since the bitmaps were brought up to date, ascending; none when there are more
// than `bound`.
Result<std::optional<std::vector<int64_t>>> changed_rows(sqlite::Connection& conn, uint64_t bound);

// The rowids up to `last` whose stored bits hold every word, one bit per rowid (64 to a word of the
// vector); none when a word has no bitmap. Exact except for the changed rowids.
Result<std::optional<std::vector<uint64_t>>> messages_with_all(sqlite::Connection& conn,
                                                               const std::vector<std::string>& words,
                                                               uint64_t last);

}  // namespace mail_core::store::word_bits
