/*
 * Keeps a bit per message for each common word in SQLite and answers which messages hold several
 * words by ANDing those bits. Three tables carry the state: wordBitmapWord lists the words that
 * have a bitmap, wordBitmap holds their blocks, and wordBitmapChanged queues the rowids whose bits
 * may be stale. bring_up_to_date drains the queue in one transaction, either through rebuild,
 * which starts over from the full-text index, or through apply, which tokenises just the queued
 * rows. Readers combine messages_with_all with changed_rows, because the bits of a queued rowid
 * cannot be relied on until the next update.
 */
#include "store/word_bits.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace mail_core::store::word_bits {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Value;

namespace {

constexpr size_t kBlockBytes = kBlockRows / 8;

// Bits run from the least significant upwards: offset 13 is byte 1, mask 0x20. messages_with_all
// assembles its 64-bit words on this layout, so the two must change together. The block must
// already have its full length, since nothing is grown here.
void set_bit(std::string& block, uint64_t at, bool on) {
  auto& byte = reinterpret_cast<unsigned char&>(block[at / 8]);
  const auto mask = static_cast<unsigned char>(1u << (at % 8));
  byte = on ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
}

bool bit(const std::string& block, uint64_t at) {
  return (static_cast<unsigned char>(block[at / 8]) >> (at % 8) & 1u) != 0;
}

bool all_clear(const std::string& block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == 0; });
}

// A block without set bits has no row at all. Both readers of the table treat a missing row as
// zeros, so deleting it loses nothing and also removes an older version of the block.
Result<void> store_block(Connection& conn, const std::string& word, int64_t block, const std::string& bits) {
  if (all_clear(bits))
    return conn.run("DELETE FROM wordBitmap WHERE word=? AND block=?", {Value(word), Value(block)});
  auto st = conn.prepare("INSERT OR REPLACE INTO wordBitmap(word,block,bits) VALUES(?,?,?)");
  if (!st) return fail(std::move(st.error()));
  if (auto r = st->bind_text(1, word); !r) return r;
  if (auto r = st->bind_int(2, block); !r) return r;
  if (auto r = st->bind_blob(3, bits); !r) return r;
  return st->run();
}

// max(rowid) is NULL for an empty table, which becomes 0 here, as does a negative maximum.
Result<int64_t> last_rowid(Connection& conn) {
  auto last = conn.query_int("SELECT max(rowid) FROM message");
  if (!last) return fail(std::move(last.error()));
  return std::max<int64_t>(last->value_or(0), 0);
}

// Chooses the common words again from the index's counts and reads each one's messages from the index.
Result<void> rebuild(Connection& conn, sqlite::Tokenizer& tokenizer, int64_t last) {
  // Words that are no longer common must go too, so both tables are emptied first. The caller's
  // transaction keeps other connections from seeing them empty.
  if (auto r = conn.exec("DELETE FROM wordBitmap; DELETE FROM wordBitmapWord;"); !r) return r;
  // Division rounded up: with last = 100 a word needs (100 + 31) / 32 = 4 messages. The highest
  // rowid stands in for the message count, so gaps left by deleted rows raise the bar a little.
  // The lower limit of 1 covers an empty archive.
  const int64_t least = std::max<int64_t>(1, (last + kCommonShare - 1) / kCommonShare);
  std::vector<std::string> words;
  auto listed = conn.for_each_row("SELECT term FROM temp.messageFtsTerms WHERE doc>=?", {Value(least)},
                                  [&](const Statement& row) { words.emplace_back(row.column_text(0)); });
  if (!listed) return fail(std::move(listed.error()));
  for (const std::string& word : words) {
    // Asked as a query, the word must come back as itself, or the index's answer would be another word's.
    std::vector<std::string> tokens;
    // Two tokens are enough to reject the word, so the callback stops the tokenizer there.
    auto split = tokenizer.tokenize(word, true, [&](std::string_view t) {
      tokens.emplace_back(t);
      return tokens.size() < 2;
    });
    if (!split) return fail(std::move(split.error()));
    // A double quote would end the quoted phrase in the MATCH below. A skipped word gets no
    // wordBitmapWord row, so messages_with_all reports it as having no bitmap instead of giving a
    // wrong answer.
    if (tokens.size() != 1 || tokens[0] != word || word.find('"') != std::string::npos) continue;
    std::map<int64_t, std::string> blocks;
    auto read = conn.for_each_row("SELECT rowid FROM messageFts WHERE messageFts MATCH ?",
                                  {Value("\"" + word + "\"")}, [&](const Statement& row) {
                                    const int64_t rowid = row.column_int(0);
                                    if (rowid < 0) return;
                                    const auto r = static_cast<uint64_t>(rowid);
                                    // Rowid 10000 falls in block 2 at offset 1808 (10000 − 2 ×
                                    // 4096). Only blocks that hold a message with the word are
                                    // created.
                                    auto& b = blocks[static_cast<int64_t>(r / kBlockRows)];
                                    if (b.empty()) b.assign(kBlockBytes, '\0');
                                    set_bit(b, r % kBlockRows, true);
                                  });
    if (!read) return fail(std::move(read.error()));
    for (const auto& [block, bits] : blocks)
      if (auto r = store_block(conn, word, block, bits); !r) return r;
    // This row is what makes the word count as having a bitmap. builtAt records the highest rowid
    // at the time of the build, which bring_up_to_date later compares with the current one.
    if (auto r = conn.run("INSERT INTO wordBitmapWord(word,builtAt) VALUES(?,?)", {Value(word), Value(last)});
        !r)
      return r;
  }
  return {};
}

// Sets and clears the bits of the changed rows from their own text, as the index tokenises it now; a row
// gone holds no word.
Result<void> apply(Connection& conn, sqlite::Tokenizer& tokenizer, const std::vector<int64_t>& changed) {
  std::vector<std::string> words;
  auto listed = conn.for_each_row("SELECT word FROM wordBitmapWord", {},
                                  [&](const Statement& row) { words.emplace_back(row.column_text(0)); });
  if (!listed) return fail(std::move(listed.error()));
  if (words.empty()) return {};
  // The keys are views into the strings of words, so that vector must not change from here on.
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < words.size(); ++i)
    index.emplace(words[i], i);
  std::vector<char> present(words.size());
  std::vector<std::string> bits(words.size());
  std::vector<char> dirty(words.size());
  size_t from = 0;
  // Expects the rowids in ascending order. Rows of one block are then neighbours, and each block
  // is loaded and stored once per word however many of its rows changed.
  while (from < changed.size()) {
    // Ascending order puts negative rowids first, so they are all passed over here. In the inner
    // loop −1 / 4096 would give 0 and pass for block 0.
    if (changed[from] < 0) {
      ++from;
      continue;
    }
    const int64_t block = changed[from] / static_cast<int64_t>(kBlockRows);
    for (size_t w = 0; w < words.size(); ++w) {
      auto st = conn.prepare("SELECT bits FROM wordBitmap WHERE word=? AND block=?",
                             {Value(words[w]), Value(block)});
      if (!st) return fail(std::move(st.error()));
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      bits[w].assign(*row ? st->column_blob(0) : std::string_view());
      // Pads a missing row to a full block of zeros, so that bit and set_bit stay within the
      // string.
      bits[w].resize(kBlockBytes, '\0');
      dirty[w] = 0;
    }
    for (; from < changed.size() && changed[from] / static_cast<int64_t>(kBlockRows) == block; ++from) {
      std::fill(present.begin(), present.end(), 0);
      auto st =
          conn.prepare("SELECT subject,fromName,fromAddress,snippet,textBody FROM message WHERE rowid=?",
                       {Value(changed[from])});
      if (!st) return fail(std::move(st.error()));
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      // For a deleted message no row comes back, present stays all zero, and the comparison below
      // clears whatever bits it had.
      if (*row) {
        for (int c = 0; c < 5; ++c) {
          if (st->column_type(c) == sqlite::kNull) continue;
          auto r = tokenizer.tokenize(st->column_text(c), false, [&](std::string_view token) {
            if (auto it = index.find(token); it != index.end()) present[it->second] = 1;
            return true;
          });
          if (!r) return fail(std::move(r.error()));
        }
      }
      const uint64_t at = static_cast<uint64_t>(changed[from]) % kBlockRows;
      for (size_t w = 0; w < words.size(); ++w) {
        // Only a real difference marks the block dirty, so an edit that touches no common word
        // writes nothing.
        if (bit(bits[w], at) == (present[w] != 0)) continue;
        set_bit(bits[w], at, present[w] != 0);
        dirty[w] = 1;
      }
    }
    for (size_t w = 0; w < words.size(); ++w)
      if (dirty[w])
        if (auto r = store_block(conn, words[w], block, bits[w]); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> bring_up_to_date(Connection& conn) {
  // Taking the write lock at the start keeps other connections from queueing rowids between the
  // read of wordBitmapChanged and its deletion below; such rowids would be dropped without being
  // applied.
  auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::kImmediate);
  if (!tx) return fail(std::move(tx.error()));
  std::vector<int64_t> changed;
  auto read = conn.for_each_row("SELECT id FROM wordBitmapChanged ORDER BY id", {},
                                [&](const Statement& row) { changed.push_back(row.column_int(0)); });
  if (!read) return fail(std::move(read.error()));
  if (changed.empty()) return tx->commit();
  auto last = last_rowid(conn);
  if (!last) return fail(std::move(last.error()));
  auto tokenizer = sqlite::Tokenizer::open(conn, "unicode61");
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  // Chosen again too when the archive has more than doubled since: the words common then may be many
  // that are not common now, and the common words of now may have no bitmap.
  auto built = conn.query_int("SELECT max(builtAt) FROM wordBitmapWord");
  if (!built) return fail(std::move(built.error()));
  // With last = 8000, 1000 changed rows (8000 > 8000 is false) are applied singly and 1001 cause a
  // rebuild; so does a builtAt of 3999 or less. When no word is listed, builtAt counts as 0 and
  // any positive last rebuilds.
  if (static_cast<int64_t>(changed.size()) * 8 > *last || *last > 2 * built->value_or(0)) {
    if (auto r = rebuild(conn, *tokenizer, *last); !r) return r;
  } else {
    if (auto r = apply(conn, *tokenizer, changed); !r) return r;
  }
  if (auto r = conn.run("DELETE FROM wordBitmapChanged"); !r) return r;
  return tx->commit();
}

Result<bool> changed_more_than(Connection& conn, uint64_t bound) {
  // The inner LIMIT ends the count at bound + 1 rows, so a long queue costs no more than a short
  // one.
  auto n = conn.query_int("SELECT count(*) FROM (SELECT 1 FROM wordBitmapChanged LIMIT ?)",
                          {Value(static_cast<int64_t>(bound + 1))});
  if (!n) return fail(std::move(n.error()));
  return static_cast<uint64_t>(n->value_or(0)) > bound;
}

Result<std::optional<std::vector<int64_t>>> changed_rows(Connection& conn, uint64_t bound) {
  std::vector<int64_t> out;
  // One row beyond the bound tells a full list from an overflow: with bound 3, three queued rows
  // are returned and four give none. An empty vector means that nothing is queued.
  auto read =
      conn.for_each_row("SELECT id FROM wordBitmapChanged LIMIT ?", {Value(static_cast<int64_t>(bound + 1))},
                        [&](const Statement& row) { out.push_back(row.column_int(0)); });
  if (!read) return fail(std::move(read.error()));
  if (out.size() > bound) return std::optional<std::vector<int64_t>>();
  return std::optional<std::vector<int64_t>>(std::move(out));
}

Result<std::optional<std::vector<uint64_t>>> messages_with_all(Connection& conn,
                                                               const std::vector<std::string>& words,
                                                               uint64_t last) {
  using Out = std::optional<std::vector<uint64_t>>;
  // Bit r lies in element r / 64, so last = 63 needs one element and last = 64 needs two.
  const size_t size = static_cast<size_t>(last / 64 + 1);
  constexpr size_t kPerBlock = kBlockRows / 64;
  std::vector<uint64_t> all, one;
  for (size_t k = 0; k < words.size(); ++k) {
    auto listed = conn.query_int("SELECT 1 FROM wordBitmapWord WHERE word=?", {Value(words[k])});
    if (!listed) return fail(std::move(listed.error()));
    // No bitmap is a different answer from no matches: the caller gets an empty optional here, but
    // a vector of zeros when the words never meet.
    if (!*listed) return Out();
    one.assign(size, 0);
    auto read = conn.for_each_row(
        "SELECT block,bits FROM wordBitmap WHERE word=? AND block<=?",
        {Value(words[k]), Value(static_cast<int64_t>(last / kBlockRows))}, [&](const Statement& row) {
          const auto block = static_cast<size_t>(std::max<int64_t>(row.column_int(0), 0));
          const std::string_view bits = row.column_blob(1);
          const size_t at = block * kPerBlock;
          // Copies no more than a block, the stored blob or the rest of the result allows. With
          // last = 10000 the result has 157 elements and block 2 starts at 128, so 29 are taken.
          const size_t n = std::min({kPerBlock, bits.size() / 8, size > at ? size - at : size_t{0}});
          for (size_t i = 0; i < n; ++i) {
            // Joins eight bytes with the lowest first, whatever the machine's byte order. Rowid
            // 10000 is byte 226 of block 2, which ends up as bit 16 of element 156, and 156 × 64 +
            // 16 = 10000.
            uint64_t v = 0;
            for (size_t b = 0; b < 8; ++b)
              v |= static_cast<uint64_t>(static_cast<unsigned char>(bits[i * 8 + b])) << (8 * b);
            one[at + i] = v;
          }
        });
    if (!read) return fail(std::move(read.error()));
    // The first word has nothing to be ANDed with, so its bits become the starting set. An empty
    // word list skips the loop and yields an empty vector.
    if (k == 0) {
      all.swap(one);
    } else {
      for (size_t i = 0; i < size; ++i)
        all[i] &= one[i];
    }
  }
  // Bits past the last rowid belong to no message.
  if (!all.empty() && (last + 1) % 64 != 0) all.back() &= (uint64_t{1} << ((last + 1) % 64)) - 1;
  // With last = 100 the mask keeps 37 bits of the last element, rowids 64 to 100. When last + 1 is
  // a multiple of 64 that element is used in full, and the mask would come out as 0 and wipe it,
  // hence the test.
  return Out(std::move(all));
}

}  // namespace mail_core::store::word_bits
