#pragma once
// The one full-text search engine of the archive, shared by the window's search and the tool server's.
// Both ask for the newest messages that a prefix expression ("t"* AND "u"* ...) matches, each with its own
// account scope and its own way of reading the rows it then shows.
//
//   auto matches = search::NewestMatches::open(conn, expression, scope, 50);
//   while (auto rowid = matches->next()) ...   // rowids, newest first
//
// Several ways answer the same question, and the engine picks one from the index's own document counts
// before reading anything else:
// - walking the archive by date and testing each row's text with the index's tokenizer, which stops at the
//   limit and so costs rows in proportion to how rare the matches are: right for words in most messages;
// - reading the index's matches (a cost in proportion to their number), then putting them in date order by
//   walking the date index and keeping the matches (when they are many) or by reading each match's date
//   and sorting (when they are few): right for words in a few per cent of the messages and fewer;
// - reading the matches of the rarest term only and testing each one's text for the others: right when a
//   rare word comes with common ones, whose matches would cost the most to read.
// - intersecting the archive's bitmaps of common words, when every term is one: right for common words
//   that seldom meet, which the index could only intersect through both of their long lists.
// Whichever way reads the index asks for a word as it stands, not as a prefix, when the index holds no
// longer word that begins with it: the same rows, read without first gathering every prefixed word's list.
// The counts are read only where they are cheap (a word that is not common on its own); a term whose
// count would cost more to read than to walk is judged by the walk itself, which hands over to the index
// as soon as what it finds says that walking on would cost more.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail_core/store/sqlite.hpp"

namespace mail_core::store::search {

using Scope = std::optional<std::set<std::string>>;

// The terms of an expression in the form that search builds ("t"* AND "t"* ...), or none for any other form.
std::optional<std::vector<std::string_view>> prefix_terms(std::string_view expression);

// One term as the index matches it: a phrase of tokens in one column, the last one a prefix.
struct Phrase {
  std::string_view term;
  std::vector<std::string> tokens;
  // The tokens just seen in the current column, as many as the phrase has before its last one.
  std::vector<std::string> window;
  bool found = false;
  // Rows tested in which this phrase was found: how common it is among the newest messages.
  uint64_t hits = 0;
};

// Tests a row's own text for every term of an expression, as the index would match it.
class SearchWalk {
 public:
  // None when the expression is not of search's form or a term has no token (the index decides those).
  static Result<std::optional<SearchWalk>> open(sqlite::Connection& conn, std::string_view expression);

  // Whether the row's indexed columns (NULLs hold no token) match every phrase.
  Result<bool> matches(const sqlite::Statement& row, int first_column, int columns);

  const std::vector<Phrase>& phrases() const { return phrases_; }

 private:
  explicit SearchWalk(sqlite::Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
  sqlite::Tokenizer tokenizer_;
  std::vector<Phrase> phrases_;
};

// How many messages the index says hold a word beginning with `token`, counting up to `enough` (a message
// with several such words counts once per word, so this is at least the true count, and at most `enough`
// plus one word's count). `longer`, when given, learns whether the index holds longer words that begin
// with the token, as far as the count read (it stays unknown when the count stopped before it could tell).
Result<uint64_t> documents_with_prefix(sqlite::Connection& conn, std::string_view token, uint64_t enough,
                                       std::optional<bool>* longer = nullptr);

// Whether the index counts some term of the walk in fewer than about `share` of the archive's messages (a
// quarter of it, so that a term commoner among some list's messages than in the whole archive still
// counts as common), read only where the count is cheap: a term whose word alone is common, or whose prefix
// is short, is taken as common.
Result<bool> some_term_rarer_than(sqlite::Connection& conn, const SearchWalk& walk, double share);

// The newest messages that an expression of search's form matches, within an account scope, one rowid at
// a time: newest first, and among messages of one date in rowid order.
class NewestMatches {
 public:
  // None when the expression is not of search's form (the caller then runs the plain statement). `wanted`
  // is how many the caller expects to read; more may be read, at a higher cost.
  static Result<std::optional<NewestMatches>> open(sqlite::Connection& conn, std::string_view expression,
                                                   const Scope& scope, uint64_t wanted);

  // The next match's rowid, or none after the last.
  Result<std::optional<int64_t>> next();

  // Which way answered, for the benchmarks' notes and the tests.
  // kWordBits: every term is a whole common word, whose stored bitmaps give the matches (see word_bits.hpp).
  enum class Way { kTextWalk, kDateIndex, kSorted, kCandidates, kWordBits };
  Way way() const { return way_; }
  // Whether a text walk began and gave way to the index.
  bool handed_over() const { return handed_over_; }

  NewestMatches(NewestMatches&&) noexcept;
  NewestMatches& operator=(NewestMatches&&) noexcept;
  ~NewestMatches();

 private:
  struct State;
  explicit NewestMatches(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  Way way_ = Way::kSorted;
  bool handed_over_ = false;
};

}  // namespace mail_core::store::search
