#include "store/search_engine.hpp"

#include <algorithm>
#include <cmath>

#include "mail_core/store/queries.hpp"
#include "store/word_bits.hpp"

namespace mail_core::store::search {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Value;

std::optional<std::vector<std::string_view>> prefix_terms(std::string_view expression) {
  std::vector<std::string_view> terms;
  size_t at = 0;
  for (;;) {
    if (at >= expression.size() || expression[at] != '"') return std::nullopt;
    const size_t close = expression.find('"', at + 1);
    if (close == std::string_view::npos || close + 1 >= expression.size() || expression[close + 1] != '*')
      return std::nullopt;
    terms.push_back(expression.substr(at + 1, close - at - 1));
    at = close + 2;
    if (at == expression.size()) return terms;
    if (expression.substr(at, 5) != " AND ") return std::nullopt;
    at += 5;
  }
}

namespace {

bool phrase_ends_here(const Phrase& p, std::string_view token) {
  if (!token.starts_with(p.tokens.back())) return false;
  const size_t before = p.tokens.size() - 1;
  if (p.window.size() < before) return false;
  for (size_t k = 0; k < before; ++k)
    if (p.window[p.window.size() - before + k] != p.tokens[k]) return false;
  return true;
}

}  // namespace

Result<std::optional<SearchWalk>> SearchWalk::open(Connection& conn, std::string_view expression) {
  auto terms = prefix_terms(expression);
  if (!terms) return std::optional<SearchWalk>();
  auto tokenizer = sqlite::Tokenizer::open(conn, "unicode61");
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  SearchWalk walk(std::move(*tokenizer));
  for (std::string_view term : *terms) {
    Phrase p;
    p.term = term;
    auto r = walk.tokenizer_.tokenize(term, true, [&](std::string_view t) {
      p.tokens.emplace_back(t);
      return true;
    });
    if (!r) return fail(std::move(r.error()));
    if (p.tokens.empty()) return std::optional<SearchWalk>();
    walk.phrases_.push_back(std::move(p));
  }
  return std::optional<SearchWalk>(std::move(walk));
}

Result<bool> SearchWalk::matches(const Statement& row, int first_column, int columns) {
  for (Phrase& p : phrases_)
    p.found = false;
  size_t missing = phrases_.size();
  for (int c = first_column; c < first_column + columns && missing > 0; ++c) {
    if (row.column_type(c) == sqlite::kNull) continue;
    for (Phrase& p : phrases_)
      p.window.clear();
    auto r = tokenizer_.tokenize(row.column_text(c), false, [&](std::string_view token) {
      for (Phrase& p : phrases_) {
        if (!p.found && phrase_ends_here(p, token)) {
          p.found = true;
          --missing;
        }
        if (p.tokens.size() > 1) {
          if (p.window.size() == p.tokens.size() - 1) p.window.erase(p.window.begin());
          p.window.emplace_back(token);
        }
      }
      return missing > 0;
    });
    if (!r) return fail(std::move(r.error()));
  }
  for (Phrase& p : phrases_)
    if (p.found) ++p.hits;
  return missing == 0;
}

namespace {

// Above every text that begins with the token: no UTF-8 sequence starts with these bytes.
Value above_prefix(std::string_view token) {
  return Value(std::string(token) + "\xf4\x90");
}

// At or below every longer word that begins with the token, and above the token itself: such a word sorts
// after the token followed by a NUL, which no word holds.
Value after_word(std::string_view token) {
  std::string after(token);
  after.push_back('\0');
  return Value(std::move(after));
}

}  // namespace

Result<uint64_t> documents_with_prefix(Connection& conn, std::string_view token, uint64_t enough,
                                       std::optional<bool>* longer) {
  auto st = conn.prepare("SELECT doc,term FROM temp.messageFtsTerms WHERE term>=? AND term<?",
                         {Value(std::string(token)), above_prefix(token)});
  if (!st) return fail(std::move(st.error()));
  uint64_t sum = 0;
  bool other = false, stopped = false;
  auto read = st->for_each_row([&](const Statement& row) {
    sum += static_cast<uint64_t>(std::max<int64_t>(row.column_int(0), 0));
    if (row.column_text(1) != token) other = true;
    stopped = sum > enough;
    return !stopped;
  });
  if (!read) return fail(std::move(read.error()));
  if (longer) {
    if (other)
      *longer = true;
    else if (!stopped)
      *longer = false;
  }
  return sum;
}

namespace {

Result<bool> longer_word_exists(Connection& conn, std::string_view token) {
  auto row = conn.query_int("SELECT 1 FROM temp.messageFtsTerms WHERE term>=? AND term<? LIMIT 1",
                            {after_word(token), above_prefix(token)});
  if (!row) return fail(std::move(row.error()));
  return row->has_value();
}

// How many messages the index says hold a word longer than `token` that begins with it, counting up to
// `enough`, without reading the token's own word; `words` gets those words.
Result<uint64_t> documents_of_longer_words(Connection& conn, std::string_view token, uint64_t enough,
                                           std::vector<std::string>& words) {
  auto st = conn.prepare("SELECT doc,term FROM temp.messageFtsTerms WHERE term>=? AND term<?",
                         {after_word(token), above_prefix(token)});
  if (!st) return fail(std::move(st.error()));
  uint64_t sum = 0;
  auto read = st->for_each_row([&](const Statement& row) {
    sum += static_cast<uint64_t>(std::max<int64_t>(row.column_int(0), 0));
    words.emplace_back(row.column_text(1));
    return sum <= enough;
  });
  if (!read) return fail(std::move(read.error()));
  return sum;
}

// A prefix that begins at most this many words of the index is read as those words one by one: each word's
// matches lie ready in the index, where a prefix first merges every word's matches, positions and all.
constexpr size_t kWordsReadApart = 16;

// What each way costs, in microseconds, as measured on the benchmark archive (100k messages of mail-sized
// text): testing one message's text with the tokenizer (its row read included), reading one match from the
// index, one entry of the date index, and reading one match's date by rowid.
constexpr double kTextTest = 20.0;
constexpr double kIndexMatch = 0.15;
constexpr double kDateEntry = 0.13;
constexpr double kDateLookup = 1.2;
// A term whose own word is in this many messages, counted lazily from the index, is common: its count
// through the word list would cost more than walking.
constexpr int64_t kCommonProbe = 256;

// Rows a text walk tests before it judges from what it found whether to go on.
constexpr uint64_t kWalkSample = 16;

}  // namespace

Result<bool> some_term_rarer_than(Connection& conn, const SearchWalk& walk, double share) {
  auto total = conn.query_int("SELECT max(rowid) FROM message");
  if (!total) return fail(std::move(total.error()));
  const double n = static_cast<double>(std::max<int64_t>(total->value_or(0), 0));
  // A quarter of the share: a term may well be commoner among a list's messages than in the archive.
  const double bound = n * std::min(share, 1.0) / 4;
  if (bound < 1) return false;
  const auto enough = static_cast<uint64_t>(bound);
  for (const Phrase& p : walk.phrases()) {
    // Short prefixes begin many words, whose counts cost more to read than the walk's sample.
    if (p.tokens.back().size() < 3) continue;
    auto word =
        conn.query_int("SELECT count(*) FROM (SELECT 1 FROM messageFts WHERE messageFts MATCH ? LIMIT ?)",
                       {Value("\"" + p.tokens.back() + "\""), Value(kCommonProbe)});
    if (!word) return fail(std::move(word.error()));
    if (word->value_or(0) >= kCommonProbe) continue;
    auto df = documents_with_prefix(conn, p.tokens.back(), enough);
    if (!df) return fail(std::move(df.error()));
    if (*df <= enough) return true;
  }
  return false;
}

struct NewestMatches::State {
  Connection* conn = nullptr;
  std::vector<std::string> scope;  // empty: every account
  uint64_t wanted = 0;
  uint64_t total = 0;  // rows in the archive, about
  std::optional<SearchWalk> text;
  std::string expression;
  // Per phrase: whether its last token is a word of the index on its own, and whether the index holds
  // longer words that begin with it (when the count of its matches found out).
  std::vector<bool> word_present;
  std::vector<std::optional<bool>> longer_words;
  // Per phrase: every word of the index that its last token begins, when they are known and few.
  std::vector<std::vector<std::string>> words_of;

  // The walk by date, shared by the text walk and the date index way.
  std::optional<Statement> by_date;
  std::optional<Statement> row_text;
  bool have_row = false, exhausted = false, run_open = false;
  int run_type = 0;
  std::string run_date;
  std::vector<int64_t> run;
  // Matches of the index (date index way): the walk by date keeps only these.
  std::optional<sqlite::RowidSet> members;

  // What is ready to hand out, in order.
  std::vector<int64_t> ready;
  size_t at = 0;

  bool in_scope(std::string_view account) const {
    if (scope.empty()) return true;
    return std::find(scope.begin(), scope.end(), account) != scope.end();
  }

  // The archive by date, newest first, only the rows in scope (and only the matches, on the date index way).
  // Both tests run inside SQLite on the entries of the (date, account) index, which holds every column the
  // walk reads: a row that fails them costs one index entry, never a call out of the engine. "+": the scope
  // must not lead the plan, which would read the accounts' messages through their index and sort them all.
  Result<void> open_by_date() {
    std::string sql = "SELECT rowid,date FROM message WHERE 1";
    if (members) sql += " AND rowid_in(?,rowid)";
    if (!scope.empty()) {
      sql += " AND +accountId IN (";
      for (size_t i = 0; i < scope.size(); ++i)
        sql += i ? ",?" : "?";
      sql += ")";
    }
    sql += " ORDER BY date DESC";
    auto st = conn->prepare(sql);
    if (!st) return fail(std::move(st.error()));
    int index = 1;
    if (members) {
      if (auto r = st->bind_rowid_set(index++, &*members); !r) return fail(std::move(r.error()));
    }
    for (const std::string& account : scope)
      if (auto r = st->bind_text(index++, account); !r) return fail(std::move(r.error()));
    by_date.emplace(std::move(*st));
    return {};
  }

  // The next rows of one date that the walk by date keeps, in rowid order; false after the last date.
  Result<bool> next_run() {
    run.clear();
    while (!exhausted) {
      if (!have_row) {
        auto r = by_date->step();
        if (!r) return fail(std::move(r.error()));
        if (!*r) {
          exhausted = true;
          break;
        }
        have_row = true;
      }
      const int type = by_date->column_type(1);
      const std::string_view date = type == sqlite::kNull ? std::string_view() : by_date->column_blob(1);
      if (run_open && (type != run_type || date != run_date)) {
        run_open = false;
        if (!run.empty()) break;
      }
      if (!run_open) {
        run_open = true;
        run_type = type;
        run_date.assign(date);
      }
      run.push_back(by_date->column_int(0));
      have_row = false;
    }
    std::sort(run.begin(), run.end());
    return !run.empty();
  }

  // Whether the row's own text matches; false for a row gone meanwhile.
  Result<bool> text_matches(int64_t rowid) {
    if (!row_text) {
      auto st =
          conn->prepare("SELECT id,subject,fromName,fromAddress,snippet,textBody FROM message WHERE rowid=?");
      if (!st) return fail(std::move(st.error()));
      row_text.emplace(std::move(*st));
    }
    row_text->reset();
    if (auto r = row_text->bind_int(1, rowid); !r) return fail(std::move(r.error()));
    auto row = row_text->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return false;
    return text->matches(*row_text, 1, 5);
  }

  // What answering through the index would cost, judged from the rows the walk has tested: each phrase's
  // share of them stands for its share of the archive.
  double index_cost_seen(uint64_t tested) const {
    const double n = static_cast<double>(total);
    double reading = 0, fewest = n;
    for (const Phrase& p : text->phrases()) {
      const double d = n * static_cast<double>(p.hits) / static_cast<double>(std::max<uint64_t>(tested, 1));
      // Short prefixes stand for many words, whose matches the index merges before answering.
      reading += d * kIndexMatch * (p.tokens.back().size() <= 3 ? 3.0 : 1.0);
      fewest = std::min(fewest, d);
    }
    const double want = static_cast<double>(wanted);
    return reading +
           std::min(std::min(n, fewest > 0 ? n * want / fewest : n) * kDateEntry, fewest * kDateLookup);
  }

  // The text walk up to `wanted` matches; false when it gave up because the index would answer sooner.
  Result<bool> walk_text(double index_cost) {
    uint64_t tested = 0;
    for (;;) {
      auto more = next_run();
      if (!more) return fail(std::move(more.error()));
      if (!*more) return true;
      for (int64_t rowid : run) {
        auto m = text_matches(rowid);
        if (!m) return fail(std::move(m.error()));
        ++tested;
        if (*m) {
          ready.push_back(rowid);
          if (ready.size() >= wanted) {
            // The rest of this date's rows come later, if asked for.
            pending.assign(std::find(run.begin(), run.end(), rowid) + 1, run.end());
            return true;
          }
        }
        if (tested >= kWalkSample) {
          // The rows still to test at the rate seen so far, against what the index would cost.
          // None found yet counts as half a match, so that a walk that finds nothing gives up too.
          const double found = std::max(static_cast<double>(ready.size()), 0.5);
          const double left =
              static_cast<double>(tested) * static_cast<double>(wanted) / found - static_cast<double>(tested);
          if (left * kTextTest > std::min(index_cost, index_cost_seen(tested))) return false;
        }
      }
    }
  }
  std::vector<int64_t> pending;  // rows of the text walk's last date not yet tested

  // More rows of the text walk, without a budget: the caller asked for more than it said it wanted.
  Result<bool> more_text() {
    for (;;) {
      if (pending.empty()) {
        auto more = next_run();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return false;
        pending = run;
      }
      std::vector<int64_t> rows = std::move(pending);
      pending.clear();
      for (size_t i = 0; i < rows.size(); ++i) {
        auto m = text_matches(rows[i]);
        if (!m) return fail(std::move(m.error()));
        if (*m) {
          ready.push_back(rows[i]);
          pending.assign(rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, rows.end());
          return true;
        }
      }
    }
  }

  // One phrase as the index is asked for it. A prefix that begins no longer word of the index matches
  // exactly the rows of its own word, and the index reads an exact word's matches as they lie, skipping
  // between them, where a prefix first gathers every matching word's list into one: asked without the
  // star, the same rows come back at a fraction of the cost. Short tokens begin many words, so they are
  // not looked up.
  Result<std::string> phrase_query(size_t i) {
    const Phrase& p = text->phrases()[i];
    std::string out = "\"" + std::string(p.term) + "\"";
    if (i < word_present.size() && word_present[i] && p.tokens.back().size() >= 4) {
      if (!longer_words[i]) {
        auto longer = longer_word_exists(*conn, p.tokens.back());
        if (!longer) return fail(std::move(longer.error()));
        longer_words[i] = *longer;
      }
      if (!*longer_words[i]) return out;
    }
    return out + "*";
  }

  // The index's matches of the whole expression, gathered inside SQLite. Rowids up to twice the archive's
  // last one go in the set's bitmap; any others (never written by the store) beside it.
  // One word of one token as a prefix is asked for as each word it begins, when the index holds few.
  Result<sqlite::RowidSet> index_matches() {
    std::vector<std::string> queries;
    const auto& phrases = text->phrases();
    if (phrases.size() == 1 && phrases[0].tokens.size() == 1 && !words_of.empty() && !words_of[0].empty()) {
      for (const std::string& word : words_of[0]) {
        std::string quoted = "\"";
        for (char c : word)
          quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        queries.push_back(quoted + "\"");
      }
    } else {
      std::string query;
      for (size_t i = 0; i < phrases.size(); ++i) {
        auto phrase = phrase_query(i);
        if (!phrase) return fail(std::move(phrase.error()));
        query += (i ? " AND " : "") + *phrase;
      }
      queries.push_back(std::move(query));
    }
    sqlite::RowidSet out(static_cast<int64_t>(2 * total + 4096));
    for (const std::string& query : queries) {
      auto st = conn->prepare("SELECT rowid_collect(?,rowid) FROM messageFts WHERE messageFts MATCH ?");
      if (!st) return fail(std::move(st.error()));
      if (auto r = st->bind_rowid_set(1, &out); !r) return fail(std::move(r.error()));
      if (auto r = st->bind_text(2, query); !r) return fail(std::move(r.error()));
      if (auto r = st->run(); !r) return fail(std::move(r.error()));
    }
    return out;
  }

  // The matches of one phrase's term, each tested on its own text for every phrase, sorted newest first.
  Result<void> test_candidates(size_t phrase) {
    auto query = phrase_query(phrase);
    if (!query) return fail(std::move(query.error()));
    std::vector<int64_t> candidates;
    auto read = conn->for_each_row("SELECT rowid FROM messageFts WHERE messageFts MATCH ?",
                                   {Value(std::move(*query))},
                                   [&](const Statement& row) { candidates.push_back(row.column_int(0)); });
    if (!read) return fail(std::move(read.error()));
    struct Hit {
      int type;
      std::string date;
      int64_t rowid;
    };
    std::vector<Hit> hits;
    constexpr size_t kChunk = 500;
    for (size_t from = 0; from < candidates.size(); from += kChunk) {
      const size_t n = std::min(kChunk, candidates.size() - from);
      std::vector<Value> values(candidates.begin() + static_cast<std::ptrdiff_t>(from),
                                candidates.begin() + static_cast<std::ptrdiff_t>(from + n));
      auto rows = conn->for_each_row(
          "SELECT rowid,subject,fromName,fromAddress,snippet,textBody,date,accountId FROM message WHERE "
          "rowid IN (" +
              placeholders(n) + ")",
          values, [&](const Statement& row) -> Result<void> {
            if (!in_scope(row.column_text(7))) return {};
            auto m = text->matches(row, 1, 5);
            if (!m) return fail(std::move(m.error()));
            if (!*m) return {};
            const int type = row.column_type(6);
            hits.push_back({sqlite::sort_class(type),
                            type == sqlite::kNull ? std::string() : std::string(row.column_blob(6)),
                            row.column_int(0)});
            return {};
          });
      if (!rows) return fail(std::move(rows.error()));
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.type != b.type) return a.type > b.type;
      if (a.date != b.date) return a.date > b.date;
      return a.rowid < b.rowid;
    });
    ready.clear();
    for (const Hit& h : hits)
      ready.push_back(h.rowid);
    at = 0;
    return {};
  }

  // The matches from the stored bitmaps of common words, when every term is one, whole (the index holds
  // no longer word that begins with it); the rows changed since the bitmaps were brought up to date are
  // tested on their own text. False when the bitmaps cannot answer.
  Result<bool> word_bits_members() {
    const auto& phrases = text->phrases();
    if (phrases.size() < 2 || total > kWordBitsRows) return false;
    std::vector<std::string> words;
    for (const Phrase& p : phrases) {
      // Short tokens begin too many words to be whole.
      if (p.tokens.size() != 1 || p.tokens[0].size() < 3) return false;
      words.push_back(p.tokens[0]);
    }
    auto changed = word_bits::changed_rows(*conn, kWordBitsChanged);
    if (!changed) return fail(std::move(changed.error()));
    if (!*changed) return false;
    auto found = word_bits::messages_with_all(*conn, words, total);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return false;
    for (const std::string& w : words) {
      auto longer = longer_word_exists(*conn, w);
      if (!longer) return fail(std::move(longer.error()));
      if (*longer) return false;
    }
    std::vector<uint64_t>& bits = **found;
    for (int64_t rowid : **changed) {
      if (rowid < 0 || static_cast<uint64_t>(rowid) > total) continue;
      auto m = text_matches(rowid);
      if (!m) return fail(std::move(m.error()));
      const auto r = static_cast<uint64_t>(rowid);
      const uint64_t mask = uint64_t{1} << (r % 64);
      bits[r / 64] = *m ? bits[r / 64] | mask : bits[r / 64] & ~mask;
    }
    word_matches.clear();
    for (size_t i = 0; i < bits.size(); ++i)
      for (uint64_t w = bits[i]; w != 0; w &= w - 1)
        word_matches.push_back(static_cast<int64_t>(i * 64 + static_cast<size_t>(__builtin_ctzll(w))));
    return true;
  }
  // The matches the bitmaps gave, ascending.
  std::vector<int64_t> word_matches;
  // Above this many rowids a bitmap of the archive costs more than the ways of the index.
  static constexpr uint64_t kWordBitsRows = uint64_t{1} << 26;
  // Changed rows tested on their own text at most (20 µs each): past this the index costs less. The
  // synchronisation brings the bitmaps up to date after each pass, so only local writes in between wait.
  static constexpr uint64_t kWordBitsChanged = 64;

  // The matches read with their dates and sorted, newest first.
  Result<void> sort_matches(const std::vector<int64_t>& matches) {
    struct Hit {
      int type;
      std::string date;
      int64_t rowid;
    };
    std::vector<Hit> hits;
    hits.reserve(matches.size());
    constexpr size_t kChunk = 500;
    std::optional<Statement> full;
    for (size_t from = 0; from < matches.size(); from += kChunk) {
      const size_t n = std::min(kChunk, matches.size() - from);
      std::optional<Statement> partial;
      Statement* st;
      const std::string sql =
          "SELECT rowid,date,accountId FROM message WHERE rowid IN (" + placeholders(n) + ")";
      if (n == kChunk && full) {
        full->reset();
        st = &*full;
      } else {
        auto p = conn->prepare(sql);
        if (!p) return fail(std::move(p.error()));
        if (n == kChunk) {
          full.emplace(std::move(*p));
          st = &*full;
        } else {
          partial.emplace(std::move(*p));
          st = &*partial;
        }
      }
      for (size_t i = 0; i < n; ++i)
        if (auto r = st->bind_int(static_cast<int>(i + 1), matches[from + i]); !r)
          return fail(std::move(r.error()));
      auto read = st->for_each_row([&](const Statement& row) {
        if (!in_scope(row.column_text(2))) return;
        const int type = row.column_type(1);
        hits.push_back({sqlite::sort_class(type),
                        type == sqlite::kNull ? std::string() : std::string(row.column_blob(1)),
                        row.column_int(0)});
      });
      if (!read) return fail(std::move(read.error()));
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.type != b.type) return a.type > b.type;
      if (a.date != b.date) return a.date > b.date;
      return a.rowid < b.rowid;
    });
    ready.clear();
    ready.reserve(hits.size());
    for (const Hit& h : hits)
      ready.push_back(h.rowid);
    at = 0;
    return {};
  }
};

NewestMatches::NewestMatches(std::unique_ptr<State> state) : state_(std::move(state)) {}
NewestMatches::NewestMatches(NewestMatches&&) noexcept = default;
NewestMatches& NewestMatches::operator=(NewestMatches&&) noexcept = default;
NewestMatches::~NewestMatches() = default;

Result<std::optional<NewestMatches>> NewestMatches::open(Connection& conn, std::string_view expression,
                                                         const Scope& scope, uint64_t wanted) {
  auto text = SearchWalk::open(conn, expression);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<NewestMatches>();
  auto state = std::make_unique<State>();
  State& s = *state;
  s.conn = &conn;
  if (scope) s.scope.assign(scope->begin(), scope->end());
  s.wanted = std::max<uint64_t>(wanted, 1);
  s.expression = std::string(expression);
  NewestMatches out(std::move(state));
  if (scope && scope->empty()) {
    out.way_ = Way::kSorted;
    return std::optional<NewestMatches>(std::move(out));
  }
  auto total = conn.query_int("SELECT max(rowid) FROM message");
  if (!total) return fail(std::move(total.error()));
  s.total = static_cast<uint64_t>(std::max<int64_t>(total->value_or(0), 0));
  if (s.total == 0) {
    out.way_ = Way::kSorted;
    return std::optional<NewestMatches>(std::move(out));
  }
  const double n = static_cast<double>(s.total);
  const double want = static_cast<double>(s.wanted);

  s.text = std::move(**text);
  if (auto bits = s.word_bits_members(); !bits) {
    return fail(std::move(bits.error()));
  } else if (*bits) {
    out.way_ = Way::kWordBits;
    const double m = static_cast<double>(s.word_matches.size());
    if (m * kDateLookup <= std::min(n, m > 0 ? n * want / m : n) * kDateEntry) {
      if (auto r = s.sort_matches(s.word_matches); !r) return fail(std::move(r.error()));
      return std::optional<NewestMatches>(std::move(out));
    }
    s.members.emplace(static_cast<int64_t>(2 * s.total + 4096));
    for (int64_t r : s.word_matches)
      s.members->insert(r);
    if (auto r = s.open_by_date(); !r) return fail(std::move(r.error()));
    return std::optional<NewestMatches>(std::move(out));
  }

  // Each term's messages from the index's own counts, where that is cheap. A term whose word alone is
  // common is left unknown (its count would cost as much as walking), unless it is the only term: then its
  // word's share is judged from the rowids its first matches span, and the longer words that begin with it
  // are counted; when together they are common, it is left unknown too. The others are counted through the
  // word list up to what can still change the choice.
  const auto& phrases = s.text->phrases();
  std::vector<std::optional<double>> counts;
  for (const Phrase& p : phrases) {
    int64_t found = 0, first = 0, last = 0;
    auto probe = conn.for_each_row(
        "SELECT count(*),min(rowid),max(rowid) FROM (SELECT rowid FROM messageFts WHERE messageFts MATCH ? "
        "LIMIT ?)",
        {Value("\"" + p.tokens.back() + "\""), Value(kCommonProbe)}, [&](const Statement& row) {
          found = row.column_int(0);
          first = row.column_int(1);
          last = row.column_int(2);
        });
    if (!probe) return fail(std::move(probe.error()));
    s.word_present.push_back(found > 0);
    s.longer_words.emplace_back();
    s.words_of.emplace_back();
    if (p.tokens.back().size() <= 2) {
      counts.emplace_back();
      continue;
    }
    if (found >= kCommonProbe && phrases.size() > 1) {
      counts.emplace_back();
      continue;
    }
    if (found >= kCommonProbe) {
      const uint64_t enough = std::max<uint64_t>(s.total / 8, 1);
      std::vector<std::string> words;
      auto longer = documents_of_longer_words(conn, p.tokens.back(), enough, words);
      if (!longer) return fail(std::move(longer.error()));
      if (*longer > enough) {
        counts.emplace_back();
        continue;
      }
      s.longer_words.back() = *longer > 0;
      if (words.size() < kWordsReadApart) {
        words.insert(words.begin(), p.tokens.back());
        s.words_of.back() = std::move(words);
      }
      const double word_share =
          static_cast<double>(found - 1) / static_cast<double>(std::max<int64_t>(last - first, 1));
      const double count = n * word_share + static_cast<double>(*longer);
      // A judged share is only trusted to say that a word is not common: among the newest messages a
      // common word may well be rarer, which only the walk can tell.
      if (count > static_cast<double>(enough)) {
        counts.emplace_back();
        continue;
      }
      counts.emplace_back(count);
      continue;
    }
    auto df = documents_with_prefix(conn, p.tokens.back(), std::max<uint64_t>(s.total / 8, 1),
                                    &s.longer_words.back());
    if (!df) return fail(std::move(df.error()));
    counts.emplace_back(std::min(static_cast<double>(*df), n));
  }
  // The ways the index offers, from the terms whose counts are known.
  double fewest = n;
  size_t rarest = phrases.size();
  bool all_known = true;
  double reading = 0;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (!counts[i]) {
      all_known = false;
      continue;
    }
    reading += *counts[i] * kIndexMatch;
    if (*counts[i] <= fewest) {
      fewest = *counts[i];
      rarest = i;
    }
  }
  const double ordering =
      std::min(std::min(n, fewest > 0 ? n * want / fewest : n) * kDateEntry, fewest * kDateLookup);
  double index_cost =
      all_known ? reading + ordering : n * kIndexMatch * static_cast<double>(phrases.size()) * 3;
  const double candidates_cost =
      rarest < phrases.size() && phrases.size() > 1 ? fewest * (kIndexMatch + kTextTest) : index_cost + 1;
  // The text walk, were the terms independent of each other (unknown ones common, say one in two).
  double share = 1;
  for (const auto& c : counts)
    share *= c ? *c / n : 0.5;
  const double text_cost = std::min(n, share > 0 ? want / share : n) * kTextTest;

  if (rarest < phrases.size() && fewest == 0) {
    out.way_ = Way::kSorted;
    return std::optional<NewestMatches>(std::move(out));
  }
  if (candidates_cost < std::min(index_cost, text_cost)) {
    out.way_ = Way::kCandidates;
    if (auto r = s.test_candidates(rarest); !r) return fail(std::move(r.error()));
    return std::optional<NewestMatches>(std::move(out));
  }
  if (text_cost < index_cost) {
    if (auto r = s.open_by_date(); !r) return fail(std::move(r.error()));
    auto done = s.walk_text(std::min(index_cost, candidates_cost));
    if (!done) return fail(std::move(done.error()));
    if (*done) {
      out.way_ = Way::kTextWalk;
      return std::optional<NewestMatches>(std::move(out));
    }
    // Fewer matches than the counts promised: the index answers, from the start.
    out.handed_over_ = true;
    s.ready.clear();
    s.pending.clear();
    s.by_date.reset();
    s.have_row = s.exhausted = s.run_open = false;
    if (candidates_cost < index_cost) {
      out.way_ = Way::kCandidates;
      if (auto r = s.test_candidates(rarest); !r) return fail(std::move(r.error()));
      return std::optional<NewestMatches>(std::move(out));
    }
  }
  auto matches = s.index_matches();
  if (!matches) return fail(std::move(matches.error()));
  const double m = static_cast<double>(matches->size());
  (void)index_cost;
  // Rowids outside the archive's range (never written by the store) are few: their dates are read.
  if (matches->outside() > 0 || m * kDateLookup <= std::min(n, m > 0 ? n * want / m : n) * kDateEntry) {
    out.way_ = Way::kSorted;
    if (auto r = s.sort_matches(matches->members()); !r) return fail(std::move(r.error()));
    return std::optional<NewestMatches>(std::move(out));
  }
  out.way_ = Way::kDateIndex;
  s.members.emplace(std::move(*matches));
  if (auto r = s.open_by_date(); !r) return fail(std::move(r.error()));
  return std::optional<NewestMatches>(std::move(out));
}

Result<std::optional<int64_t>> NewestMatches::next() {
  State& s = *state_;
  if (s.at < s.ready.size()) return std::optional<int64_t>(s.ready[s.at++]);
  if (way_ == Way::kSorted || !s.by_date) return std::optional<int64_t>();
  s.ready.clear();
  s.at = 0;
  if (way_ == Way::kTextWalk) {
    auto more = s.more_text();
    if (!more) return fail(std::move(more.error()));
  } else {
    auto more = s.next_run();
    if (!more) return fail(std::move(more.error()));
    s.ready = s.run;
  }
  if (s.ready.empty()) return std::optional<int64_t>();
  return std::optional<int64_t>(s.ready[s.at++]);
}

}  // namespace mail_core::store::search
