// The archive's read queries on the 100k-message synthetic archive, each against a raw twin that runs the
// identical SQL text and values straight on the C API (prepare, bind, step, read every column of every row,
// finalise) on a second connection to the same file. Prints p50/p99 per query and the ratio ours/raw.
//
//   search        1-3 prefix terms, selective (rare words) and unselective (common prefixes)
//   messages      the mailbox list's common queries, 500 rows
//   contacts      contact_suggestions
//   awaiting      awaiting_reply
//   matching_ids  10,000 ids with an unread filter (ours and its twin both in chunks; also one statement raw)
//
// The search, list and awaiting-reply shapes also run on notmuch's library over the same messages (exported
// once by bench/notmuch_corpus.py and kept beside the archives), each as the nearest notmuch query: prefix
// terms as `word*`, folders as `folder:`, flags as the tags its maildir flag synchronisation gives, the label
// as a tag. Contact suggestions and id matching have no notmuch equivalent and are not compared. The summary
// shows the rows each side found: notmuch does not fold accents, so a folded word the archive matches in
// accented spellings (the one near the walk's budget) finds less there, and that shape does not compare.
#include <benchmark/benchmark.h>
#include <notmuch.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "base/unicode.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/contact_sql.hpp"
#include "support/archive_gen.hpp"
#include "support/timing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using bench_support::percentile;
using bench_support::samples;

using namespace mail_core;
using namespace mail_core::models;
using store::MailStore;
using store::MessageQuery;
namespace fs = std::filesystem;

constexpr size_t kMessages = 100'000;
// Samples per benchmark: enough for a p99.
constexpr int kIterations = 100;

using test_support::die;

struct Setup {
  std::string path;
  std::optional<MailStore> store;
  sqlite3* raw = nullptr;
  notmuch_database_t* notmuch = nullptr;
  std::string rare, rare2, common, common2, common3;  // search terms
  // Words in 2-10 % of the messages, one in about 3 % (where walking the archive by date stops paying),
  // and pairs of common words that never meet (two senders' surnames).
  std::vector<std::string> middle;
  std::string budget;
  std::vector<std::string> ids;  // 10,000 ids spread over the archive
};

// notmuch's index of the messages of `archive`, made on first use and kept beside the bench archives.
notmuch_database_t* open_notmuch(const std::string& archive) {
  const fs::path dir = fs::path(bench_support::ensure_archive(kMessages)).parent_path() /
                       ("notmuch-of-archive-v2-" + std::to_string(kMessages));
  if (!fs::exists(dir / "complete"))
    std::fprintf(stderr, "[bench] exporting the archive for notmuch into %s ...\n", dir.c_str());
  const std::string command =
      "python3 '" CORVENZO_NOTMUCH_CORPUS "' '" + archive + "' '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "[bench] %s failed\n", command.c_str());
    std::exit(1);
  }
  notmuch_database_t* db = nullptr;
  char* message = nullptr;
  if (notmuch_database_open_with_config((dir / "mail").c_str(), NOTMUCH_DATABASE_MODE_READ_ONLY,
                                        (dir / "notmuch-config").c_str(), nullptr, &db,
                                        &message) != NOTMUCH_STATUS_SUCCESS) {
    std::fprintf(stderr, "[bench] notmuch: %s\n", message ? message : "cannot open the index");
    std::exit(1);
  }
  return db;
}

Setup& setup() {
  static Setup* s = [] {
    auto* made = new Setup;
    static const test_support::TempDir dir("corvenzo-bench-query");
    made->path = dir.file("archive.sqlite");
    fs::copy_file(bench_support::ensure_archive(kMessages), made->path, fs::copy_options::overwrite_existing);
    auto st = MailStore::open(made->path);
    if (!st) {
      std::fprintf(stderr, "%s", render_failure(st.error()).c_str());
      std::exit(1);
    }
    made->store.emplace(std::move(*st));
    // A label on every 37th message, for the label list.
    {
      labels::MailLabel label;
      label.id = "LABEL-BENCH";
      label.name = "Fatture";
      label.colorHex = "#FF0000";
      if (auto r = made->store->save_label(label); !r) die(r.error());
      MessageQuery every;
      every.limit = kMessages;
      auto all = made->store->messages(every);
      if (!all) die(all.error());
      std::vector<MailMessage> some;
      for (size_t i = 0; i < all->size(); i += 37)
        some.push_back((*all)[i]);
      if (auto r = made->store->set_label(some, label.id, true, labels::LabelSource::user); !r)
        die(r.error());
    }
    // What bringing the common words' bitmaps up to date costs the synchronisation's thread: after every row
    // changed (an archive just generated, imported or upgraded: they are rebuilt) and after a sync's worth of
    // new rows (they are applied); and the search meanwhile, which never writes and takes the index's way
    // while more rows wait than it tests one by one. Timed once each, outside the samples.
    auto ms_since = [](std::chrono::steady_clock::time_point start) {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    auto catch_up_after = [&](const char* what, const std::string& mark) {
      if (auto r = with_db(*made->store, [&](sqlite::Connection& c) { return c.exec(mark); }); !r)
        die(r.error());
      auto start = std::chrono::steady_clock::now();
      if (auto r = made->store->search("müller dupont", std::nullopt, 50); !r) die(r.error());
      const double waiting = ms_since(start);
      start = std::chrono::steady_clock::now();
      if (auto r = made->store->catch_up_word_bitmaps(); !r) die(r.error());
      std::fprintf(stderr, "[bench] after %s: a search meanwhile %.1f ms, the catch-up %.1f ms\n", what,
                   waiting, ms_since(start));
    };
    catch_up_after("every row changed (word bitmaps rebuilt)",
                   "INSERT INTO wordBitmapChanged(id) SELECT rowid FROM message");
    catch_up_after(
        "the newest 300 rows changed (applied to the word bitmaps)",
        "INSERT INTO wordBitmapChanged(id) SELECT rowid FROM message ORDER BY rowid DESC LIMIT 300");
    sqlite3_open_v2(made->path.c_str(), &made->raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(made->raw, 5000);
    // Exported after the label is set, so that notmuch has it as a tag.
    made->notmuch = open_notmuch(made->path);

    // Terms from the generator's vocabulary: words of the Zipf tail are selective, the first letters of the
    // most frequent words are not.
    bench_support::Vocabulary v;
    std::mt19937_64 rng(3);
    std::map<std::string, int> seen;
    for (int i = 0; i < 200'000; ++i)
      ++seen[v.word(rng)];
    std::vector<std::pair<int, std::string>> by_count;
    for (auto& [w, n] : seen)
      by_count.emplace_back(n, w);
    std::sort(by_count.rbegin(), by_count.rend());
    made->common = std::string(unicode::prefix_scalars(by_count[0].second, 2));
    made->common2 = std::string(unicode::prefix_scalars(by_count[1].second, 2));
    made->common3 = std::string(unicode::prefix_scalars(by_count[2].second, 2));
    for (auto& [n, w] : by_count) {
      if (n == 2 && unicode::scalar_count(w) >= 6) {
        if (made->rare.empty()) {
          made->rare = w;
        } else if (unicode::prefix_scalars(w, 2) != unicode::prefix_scalars(made->rare, 2)) {
          made->rare2 = std::string(unicode::prefix_scalars(w, 4));
          break;
        }
      }
    }
    std::fprintf(stderr, "[bench] terms: rare %s, %s; common %s %s %s\n", made->rare.c_str(),
                 made->rare2.c_str(), made->common.c_str(), made->common2.c_str(), made->common3.c_str());

    // The middle words, by the index's own document counts.
    {
      auto counts = with_db(
          *made->store,
          [&](sqlite::Connection& conn) -> Result<std::vector<std::pair<int64_t, std::string>>> {
            std::vector<std::pair<int64_t, std::string>> out;
            auto r = conn.for_each_row("SELECT term,doc FROM temp.messageFtsTerms WHERE length(term)>=5", {},
                                       [&](const sqlite::Statement& row) {
                                         out.emplace_back(row.column_int(1), std::string(row.column_text(0)));
                                       });
            if (!r) return fail(std::move(r.error()));
            return out;
          });
      if (!counts) die(counts.error());
      const auto n = static_cast<int64_t>(kMessages);
      // A word's count as a prefix: the words that continue it count too.
      auto as_prefix = [&](const std::string& w) {
        int64_t sum = 0;
        for (auto& [d, t] : *counts)
          if (t.starts_with(w)) sum += d;
        return sum;
      };
      std::vector<std::pair<int64_t, std::string>> inside;
      for (auto& [d, t] : *counts)
        if (d >= n / 50 && d <= n / 10 && as_prefix(t) <= n / 10) inside.emplace_back(d, t);
      std::sort(inside.begin(), inside.end());
      for (size_t k = 0; k < 5 && !inside.empty(); ++k)
        made->middle.push_back(inside[k * (inside.size() - 1) / 4].second);
      int64_t best = INT64_MAX;
      for (auto& [d, t] : inside)
        if (std::abs(d - n * 3 / 100) < best) {
          best = std::abs(d - n * 3 / 100);
          made->budget = t;
        }
      std::string listed;
      for (auto& w : made->middle)
        listed += " " + w + " (" + std::to_string(as_prefix(w) * 100 / n) + " %)";
      std::fprintf(stderr, "[bench] middle:%s; near the walk's budget %s (%lld)\n", listed.c_str(),
                   made->budget.c_str(), static_cast<long long>(as_prefix(made->budget)));
    }

    sqlite3_stmt* st2;
    sqlite3_prepare_v2(made->raw, "SELECT id FROM message ORDER BY rowid", -1, &st2, nullptr);
    for (int i = 0; sqlite3_step(st2) == SQLITE_ROW; ++i)
      if (i % 10 == 0) made->ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st2, 0)));
    sqlite3_finalize(st2);
    made->ids.resize(std::min<size_t>(made->ids.size(), 10'000));
    return made;
  }();
  return *s;
}

template <class F>
void timed(benchmark::State& state, const std::string& key, F&& once) {
  bench_support::timed(state, key, "rows", once);
}

std::string arg(const benchmark::State& state) {
  return "/" + std::to_string(state.range(0));
}

size_t run_raw(const std::string& sql, const std::vector<sqlite::Value>& values) {
  return bench_support::run_raw(setup().raw, sql, values);
}

// ---------------------------------------------------------------------------------------------------------
// search

std::string search_text(int which) {
  const Setup& s = setup();
  switch (which) {
    case 0:
      return s.rare;
    case 1:
      return s.common;
    case 2:
      return s.rare + " " + s.common;
    case 3:
      return s.common + " " + s.common2;
    case 4:
      return s.rare + " " + s.rare2 + " " + s.common;
    case 5:
      return s.common + " " + s.common2 + " " + s.common3;
    case 6:
      return "re";
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return s.middle.at(static_cast<size_t>(which - 7));
    case 12:
      return s.budget;
    case 13:
      return "müller dupont";
    default:
      return "rossi garcía";
  }
}
const char* kSearchNames[] = {"1 rare",
                              "1 common",
                              "2: rare+common",
                              "2: common+common",
                              "3: rare+rare+common",
                              "3: common x3",
                              "prefix re",
                              "middle 1 (fewest)",
                              "middle 2",
                              "middle 3",
                              "middle 4",
                              "middle 5 (most)",
                              "about 3 %: past the old walk's budget",
                              "2 common that never meet: müller dupont",
                              "2 common that never meet: rossi garcía"};

// The scope of two accounts: with one, the plain statement would run a full-text query per message.
const std::optional<std::set<std::string>> kTwoAccounts = std::set<std::string>{"ACCOUNT-0", "ACCOUNT-1"};

std::pair<std::string, std::vector<sqlite::Value>> search_sql(
    const std::string& text, const std::optional<std::set<std::string>>& scope = std::nullopt) {
  // The plain statement of search, with the palette's limit.
  std::vector<sqlite::Value> values{sqlite::Value(filter::prefix_match_expression(text))};
  std::string sql =
      "SELECT message.* FROM message JOIN messageFts ON messageFts.rowid=message.rowid WHERE messageFts "
      "MATCH ?";
  store::append_account_scope(sql, values, scope, "message.accountId");
  sql += " ORDER BY message.date DESC LIMIT ?";
  values.emplace_back(int64_t{50});
  return {sql, values};
}

// Rows returned by each benchmark, to show that both sides of a comparison found as many.
std::map<std::string, size_t>& rows_of() {
  static std::map<std::string, size_t> m;
  return m;
}

// A notmuch query newest first, reading what a list row shows (id, date, sender, subject) of the first
// `limit` messages, as the raw twins read their columns.
size_t run_notmuch(const std::string& text, int limit) {
  notmuch_query_t* query = notmuch_query_create(setup().notmuch, text.c_str());
  notmuch_query_set_sort(query, NOTMUCH_SORT_NEWEST_FIRST);
  notmuch_messages_t* messages = nullptr;
  if (notmuch_query_search_messages(query, &messages) != NOTMUCH_STATUS_SUCCESS) {
    std::fprintf(stderr, "[bench] notmuch query failed: %s\n", text.c_str());
    std::exit(1);
  }
  size_t rows = 0;
  volatile size_t bytes = 0;
  for (; static_cast<int>(rows) < limit && notmuch_messages_valid(messages);
       notmuch_messages_move_to_next(messages)) {
    notmuch_message_t* m = notmuch_messages_get(messages);
    bytes = bytes + std::strlen(notmuch_message_get_message_id(m));
    bytes = bytes + static_cast<size_t>(notmuch_message_get_date(m));
    for (const char* header : {"from", "subject"})
      if (const char* v = notmuch_message_get_header(m, header)) bytes = bytes + std::strlen(v);
    notmuch_message_destroy(m);
    ++rows;
  }
  notmuch_query_destroy(query);
  return rows;
}

template <class F>
void timed_rows(benchmark::State& state, const std::string& key, F&& once) {
  timed(state, key, [&] {
    size_t n = once();
    rows_of()[key] = n;
    return n;
  });
}

// Every word as a prefix, all of them required: what the archive's search matches.
std::string notmuch_words(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out += (out.empty() ? "" : " and ") + text.substr(at, end - at) + "*";
    at = end + 1;
  }
  return out;
}
const std::string kNotmuchTwoAccounts = "(path:ACCOUNT-0/** or path:ACCOUNT-1/**)";

void BM_Search(benchmark::State& state) {
  std::string text = search_text(static_cast<int>(state.range(0)));
  state.SetLabel(kSearchNames[state.range(0)]);
  timed_rows(state, "Search" + arg(state), [&] {
    auto r = setup().store->search(text, std::nullopt, 50);
    if (!r) die(r.error());
    return r->size();
  });
}
void BM_RawSearch(benchmark::State& state) {
  auto [sql, values] = search_sql(search_text(static_cast<int>(state.range(0))));
  state.SetLabel(kSearchNames[state.range(0)]);
  timed(state, "RawSearch" + arg(state), [&] { return run_raw(sql, values); });
}
void BM_NotmuchSearch(benchmark::State& state) {
  const std::string q = notmuch_words(search_text(static_cast<int>(state.range(0))));
  state.SetLabel(kSearchNames[state.range(0)]);
  timed_rows(state, "NotmuchSearch" + arg(state), [&] { return run_notmuch(q, 50); });
}
void BM_SearchScoped(benchmark::State& state) {
  std::string text = search_text(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(kSearchNames[state.range(0)]) + ", 2 accounts");
  timed_rows(state, "SearchScoped" + arg(state), [&] {
    auto r = setup().store->search(text, kTwoAccounts, 50);
    if (!r) die(r.error());
    return r->size();
  });
}
void BM_RawSearchScoped(benchmark::State& state) {
  auto [sql, values] = search_sql(search_text(static_cast<int>(state.range(0))), kTwoAccounts);
  state.SetLabel(std::string(kSearchNames[state.range(0)]) + ", 2 accounts");
  timed(state, "RawSearchScoped" + arg(state), [&] { return run_raw(sql, values); });
}

void BM_NotmuchSearchScoped(benchmark::State& state) {
  const std::string q =
      kNotmuchTwoAccounts + " and (" + notmuch_words(search_text(static_cast<int>(state.range(0)))) + ")";
  state.SetLabel(std::string(kSearchNames[state.range(0)]) + ", 2 accounts");
  timed_rows(state, "NotmuchSearchScoped" + arg(state), [&] { return run_notmuch(q, 50); });
}

// ---------------------------------------------------------------------------------------------------------
// messages

MessageQuery list_query(int which) {
  MessageQuery q;
  q.limit = 500;
  switch (which) {
    case 0:
      break;  // everything, newest first
    case 1:
      q.folder_role = FolderRole::inbox;
      break;
    case 2:
      q.account_ids = std::set<std::string>{"ACCOUNT-0", "ACCOUNT-1"};
      q.skip_trash_and_junk = true;
      q.unread_only = true;
      break;
    case 3:
      q.folder_id = "ACCOUNT-1|INBOX";
      q.filter.from = "giulia";
      break;
    case 4:
      q.skip_trash_and_junk = true;
      q.filter.words = setup().rare;
      break;
    case 5:
      q.folder_role = FolderRole::inbox;
      q.filter.to = "team";
      q.filter.period = filter::Period::OlderThanYear;
      break;
    case 6:
      q.filter.label = "LABEL-BENCH";
      break;
    case 7:
      q.skip_trash_and_junk = true;
      q.filter.words = setup().common;
      break;
    case 8:
      q.limit = 300;
      break;
    case 9:
      q.account_ids = std::set<std::string>{"ACCOUNT-2"};
      q.limit = 300;
      break;
  }
  return q;
}
const char* kListNames[] = {"all",
                            "inbox",
                            "2 accounts unread",
                            "folder + from",
                            "words (rare)",
                            "inbox + to + older than a year",
                            "a label",
                            "words (common)",
                            "all, 300",
                            "an account, 300"};

const std::string kNotmuchInboxes =
    "(folder:ACCOUNT-0/INBOX or folder:ACCOUNT-1/INBOX or folder:ACCOUNT-2/INBOX)";

// The lists as notmuch queries (the archive has no trash or junk folders, so skipping them changes nothing).
std::string notmuch_list(int which) {
  switch (which) {
    case 0:
    case 8:
      return "*";
    case 1:
      return kNotmuchInboxes;
    case 2:
      return kNotmuchTwoAccounts + " and tag:unread";
    case 3:
      return "folder:ACCOUNT-1/INBOX and from:giulia*";
    case 4:
      return notmuch_words(setup().rare);
    case 5:
      return kNotmuchInboxes + " and to:team* and date:..365days";
    case 6:
      return "tag:fatture";
    case 7:
      return notmuch_words(setup().common);
    default:
      return "path:ACCOUNT-2/**";
  }
}

void BM_Messages(benchmark::State& state) {
  MessageQuery q = list_query(static_cast<int>(state.range(0)));
  state.SetLabel(kListNames[state.range(0)]);
  timed_rows(state, "Messages" + arg(state), [&] {
    auto r = setup().store->messages(q);
    if (!r) {
      std::fprintf(stderr, "%s", render_failure(r.error()).c_str());
      std::exit(1);
    }
    return r->size();
  });
}
void BM_RawMessages(benchmark::State& state) {
  MessageQuery q = list_query(static_cast<int>(state.range(0)));
  state.SetLabel(kListNames[state.range(0)]);
  auto built = store::message_sql(q);
  // As the store runs it: a scope of several accounts kept from leading the plan.
  constexpr std::string_view scoped = "SELECT * FROM message WHERE 1 AND accountId IN (";
  if (q.account_ids && q.account_ids->size() > 1 && built->sql.starts_with(scoped))
    built->sql.insert(scoped.size() - std::string_view("accountId IN (").size(), "+");
  built->sql += " ORDER BY date DESC LIMIT ?";
  built->values.emplace_back(static_cast<int64_t>(q.limit));
  timed(state, "RawMessages" + arg(state), [&] { return run_raw(built->sql, built->values); });
}

void BM_NotmuchMessages(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string q = notmuch_list(which);
  const int limit = static_cast<int>(list_query(which).limit);
  state.SetLabel(kListNames[state.range(0)]);
  timed_rows(state, "NotmuchMessages" + arg(state), [&] { return run_notmuch(q, limit); });
}

// ---------------------------------------------------------------------------------------------------------
// contact_suggestions

// The statement that the store runs: over the address table that the archive keeps current.
const std::string kContactSql(mail_core::store::contact_sql::kSuggestionsFromContacts);

const char* kContactTexts[] = {"ma", "rossi", "@gmail", "giu"};

void BM_Contacts(benchmark::State& state) {
  const char* text = kContactTexts[state.range(0)];
  state.SetLabel(text);
  timed(state, "Contacts" + arg(state), [&] {
    auto r = setup().store->contact_suggestions(text, 10);
    if (!r) die(r.error());
    return r->size();
  });
}
void BM_RawContacts(benchmark::State& state) {
  const std::string pattern = std::string("%") + kContactTexts[state.range(0)] + "%";
  state.SetLabel(kContactTexts[state.range(0)]);
  timed(state, "RawContacts" + arg(state), [&] {
    return run_raw(kContactSql, {sqlite::Value(pattern), sqlite::Value(pattern), sqlite::Value(int64_t{10})});
  });
}

// ---------------------------------------------------------------------------------------------------------
// awaiting_reply (the home screen's 30 days, limit 20); its statement reads three times the limit

void BM_AwaitingReply(benchmark::State& state) {
  timed_rows(state, "AwaitingReply", [&] {
    auto r = setup().store->awaiting_reply(30 * 365, 20);
    if (!r) die(r.error());
    return r->size();
  });
}
void BM_RawAwaitingReply(benchmark::State& state) {
  // The same start instant: the archive's dates lie in the past, so the days reach back into them.
  const UtcInstant start = system_clock().now().plus_seconds(-int64_t{30} * 365 * 86'400);
  timed(state, "RawAwaitingReply", [&] {
    return run_raw(
        "SELECT * FROM message WHERE folderRole='inbox' AND isAnswered=0 AND date>=? ORDER BY date DESC "
        "LIMIT ?",
        {sqlite::Value(sqlite_date(start)), sqlite::Value(int64_t{60})});
  });
}

void BM_NotmuchAwaitingReply(benchmark::State& state) {
  const std::string q =
      kNotmuchInboxes + " and not tag:replied and date:" + std::to_string(30 * 365) + "days..";
  timed_rows(state, "NotmuchAwaitingReply", [&] { return run_notmuch(q, 60); });
}

// ---------------------------------------------------------------------------------------------------------
// matching_ids

filter::MessageFilter unread_filter() {
  filter::MessageFilter f;
  f.read = filter::ReadState::Unread;
  return f;
}

void BM_MatchingIds(benchmark::State& state) {
  const auto& ids = setup().ids;
  auto f = unread_filter();
  timed(state, "MatchingIds", [&] {
    auto r = setup().store->matching_ids(ids, f);
    if (!r) die(r.error());
    return r->size();
  });
}

std::string id_statement(size_t n) {
  std::string sql = "SELECT id FROM message WHERE 1 AND isSeen=0 AND id IN (";
  for (size_t i = 0; i < n; ++i)
    sql += i ? ",?" : "?";
  return sql + ")";
}

// The same chunks as ours, in one read transaction, collected into a set.
void BM_RawMatchingIds(benchmark::State& state) {
  const auto& ids = setup().ids;
  const size_t chunk = MailStore::kMatchingIdsChunk;
  timed(state, "RawMatchingIds", [&] {
    sqlite3* db = setup().raw;
    std::set<std::string> found;
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    sqlite3_stmt* full = nullptr;
    for (size_t at = 0; at < ids.size(); at += chunk) {
      size_t n = std::min(chunk, ids.size() - at);
      sqlite3_stmt* st;
      if (n == chunk && full) {
        sqlite3_reset(full);
        st = full;
      } else {
        std::string sql = id_statement(n);
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        if (n == chunk) full = st;
      }
      for (size_t i = 0; i < n; ++i)
        sqlite3_bind_text64(st, static_cast<int>(i + 1), ids[at + i].data(), ids[at + i].size(),
                            SQLITE_STATIC, SQLITE_UTF8);
      while (sqlite3_step(st) == SQLITE_ROW)
        found.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                      static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      if (st != full) sqlite3_finalize(st);
    }
    sqlite3_finalize(full);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return found.size();
  });
}

// For reference: all 10,000 ids in one statement (possible on this engine build, not on every one).
void BM_RawMatchingIdsOneStatement(benchmark::State& state) {
  const auto& ids = setup().ids;
  std::string sql = id_statement(ids.size());
  std::vector<sqlite::Value> values(ids.begin(), ids.end());
  timed(state, "RawMatchingIdsOneStatement", [&] { return run_raw(sql, values); });
}

// The plain statements of the commonest searches take hundreds of milliseconds: fewer runs of those.
BENCHMARK(BM_Search)->DenseRange(0, 14)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSearch)->DenseRange(0, 14)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchSearch)->DenseRange(0, 14)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchScoped)->DenseRange(0, 14)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSearchScoped)->DenseRange(0, 14)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchSearchScoped)->DenseRange(0, 14)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Messages)->DenseRange(0, 9)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMessages)->DenseRange(0, 9)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchMessages)->DenseRange(0, 9)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Contacts)->DenseRange(0, 3)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawContacts)->DenseRange(0, 3)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwaitingReply)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAwaitingReply)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchAwaitingReply)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchingIds)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMatchingIds)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMatchingIdsOneStatement)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void print_summary() {
  std::printf("\n%-40s %10s %10s %10s %10s %8s %8s\n", "query", "p50 ms", "p99 ms", "raw p50", "raw p99",
              "p50 x", "p99 x");
  for (const auto& [name, ours] : samples()) {
    if (name.rfind("Raw", 0) == 0) continue;
    std::string raw_name = "Raw" + name;
    auto it = samples().find(raw_name);
    if (it == samples().end()) continue;
    double p50 = percentile(ours, 0.50), p99 = percentile(ours, 0.99);
    double r50 = percentile(it->second, 0.50), r99 = percentile(it->second, 0.99);
    std::printf("%-40s %10.3f %10.3f %10.3f %10.3f %8.3f %8.3f\n", name.c_str(), p50, p99, r50, r99,
                p50 / r50, p99 / r99);
  }
  std::printf("\n%-40s %10s %10s %10s %10s %8s %8s %12s\n", "against notmuch", "p50 ms", "p99 ms", "nm p50",
              "nm p99", "p50 x", "p99 x", "rows/nm rows");
  for (const auto& [name, ours] : samples()) {
    auto it = samples().find("Notmuch" + name);
    if (name.rfind("Raw", 0) == 0 || name.rfind("Notmuch", 0) == 0 || it == samples().end()) continue;
    double p50 = percentile(ours, 0.50), p99 = percentile(ours, 0.99);
    double n50 = percentile(it->second, 0.50), n99 = percentile(it->second, 0.99);
    std::printf("%-40s %10.3f %10.3f %10.3f %10.3f %8.3f %8.3f %6zu/%zu\n", name.c_str(), p50, p99, n50, n99,
                p50 / n50, p99 / n99, rows_of()[name], rows_of()["Notmuch" + name]);
  }
  auto one = samples().find("RawMatchingIdsOneStatement");
  if (one != samples().end())
    std::printf("%-40s %10.3f %10.3f   (one statement, raw)\n", "matching_ids 10,000 ids",
                percentile(one->second, 0.5), percentile(one->second, 0.99));
  std::printf("\nsearch names (Search: all accounts, SearchScoped: 2 accounts):");
  for (size_t i = 0; i < std::size(kSearchNames); ++i)
    std::printf(" %zu %s;", i, kSearchNames[i]);
  std::printf("\nmessages names:");
  for (size_t i = 0; i < std::size(kListNames); ++i)
    std::printf(" %zu %s;", i, kListNames[i]);
  std::printf("\ncontacts names:");
  for (size_t i = 0; i < std::size(kContactTexts); ++i)
    std::printf(" %zu %s;", i, kContactTexts[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(
      argc, argv, [] { setup(); }, print_summary);
}
