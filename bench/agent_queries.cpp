// The agent tool server's archive reads on the 100k-message synthetic archive, each against a raw twin that
// runs the identical SQL text and values straight on the C API (prepare, bind, step, read every column of
// every row, finalise) on a second connection to the same file. Prints p50/p99 per query, the ratio
// ours/raw, and names the slowest query.
//
//   search        a rare word, a common prefix, two common prefixes, a common prefix in one account
//   thread        the longest conversation of the archive (capped at 32) and a short one
//   message       single messages by id, bodies cut
//   messages      the unread inbox of one account; message_count of the same query
//   pending       awaiting reply and triage over 30 days
//   priority      the sent-recipient counts of all accounts and of one
//   task          a to-do by id
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include <fmt/format.h>
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"

#include "base/unicode.hpp"
#include "mail_core/store/store.hpp"
#include "store/agent_sql.hpp"
#include "store/record_codec.hpp"
#include "support/archive_gen.hpp"
#include "support/timing.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using bench_support::percentile;
using bench_support::samples;

using namespace mail_core;
using namespace mail_core::models;
using sqlite::Value;
using store::AgentReads;
using store::MailStore;
using store::MessageQuery;
namespace fs = std::filesystem;
using Scope = std::optional<std::set<std::string>>;

constexpr size_t kMessages = 100'000;
// Fixed counts give a query and its twin equally many samples. The single-row lookups run five
// times as often, and the priority pair sets its own count.
constexpr int kIterations = 200;

// The statements' fixed parts come from the store itself, so the raw twins run the very same text.
using namespace mail_core::store::agent_sql;

using test_support::must;

// Everything the benchmarks share. setup() fills it once; the benchmark bodies then just read it,
// so their order does not change what they query.
struct Setup {
  std::string path;
  // The store's "now", set to `now` below once the archive is read.
  std::shared_ptr<base::FixedClock> clock = std::make_shared<base::FixedClock>(base::system_clock().now());
  // Optional because the store can be opened only after the archive has been copied to `path`.
  std::optional<MailStore> store;
  // The twins' own connection to the same file. It is closed in main's last callback, after the
  // summary.
  sqlite3* raw = nullptr;
  std::string rare, common, common2;
  std::string account;                   // the first account
  UtcInstant now;                        // just after the newest message
  std::vector<std::string> ids;          // message ids spread over the archive
  std::vector<MailMessage> long_thread;  // [0] opens the longest conversation
  MailMessage short_thread;
  std::vector<std::string> task_ids;
};

// Builds the shared state on the first call and returns the same object afterwards. main hands it
// to run_benchmarks as the preparation step, so that building it does not fall into a measured
// iteration. The object is not deleted, so references into it stay valid until the process ends.
Setup& setup() {
  static Setup* s = [] {
    auto* made = new Setup;
    // Static, so that the directory object outlives this lambda: both connections keep using the
    // file in it for the whole run.
    static const test_support::TempDir dir("corvenzo-bench-agentq");
    made->path = dir.file("archive.sqlite");
    // The to-dos below are written into this copy, which leaves the generated archive as it was
    // for other runs.
    fs::copy_file(bench_support::ensure_archive(kMessages), made->path, fs::copy_options::overwrite_existing);
    made->store.emplace(must(MailStore::open(made->path, made->clock)));
    // To-dos for the lookup: the synthetic archive has none.
    {
      std::vector<std::string> ids;
      UtcInstant t0 = UtcInstant::from_unix(1'700'000'000);
      // One transaction for all 2000 to-dos means one commit instead of 2000. The first failed
      // save leaves the lambda with its error, which reaches `must`.
      must(in_transaction(*made->store, [&](sqlite::Connection& c) -> Result<bool> {
        store::RecordWriter<tasks::TaskItem> w(c);
        for (int i = 0; i < 2000; ++i) {
          // Creation times lie one second apart, so no two to-dos share one.
          auto t = tasks::TaskItem::new_at("Attività " + std::to_string(i), "Claude", t0.plus_seconds(i));
          t.notes = "note della attività " + std::to_string(i);
          t.labels = {"cliente"};
          if (auto r = w.save(t); !r) return fail(r.error());
          ids.push_back(t.id);
        }
        return true;
      }));
      // Every 20th of the 2000 ids, at indexes 0, 20, up to 1980: 100 ids spread over the whole
      // table.
      for (size_t i = 0; i < ids.size(); i += 20)
        made->task_ids.push_back(ids[i]);
    }
    // Opened after the to-dos are committed, and read-only, so a twin cannot change what its
    // partner reads. NOMUTEX drops SQLite's lock on the connection, so it must not be used from
    // two threads at once.
    sqlite3_open_v2(made->path.c_str(), &made->raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // If the store holds a lock, a statement waits up to five seconds before it gives up with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(made->raw, 5000);

    // Returns the first column of the first row as text, or an empty string when the query yields
    // no row.
    auto text_of = [&](const char* sql) {
      sqlite3_stmt* st;
      sqlite3_prepare_v2(made->raw, sql, -1, &st, nullptr);
      std::string out =
          sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
      // Finalising frees SQLite's text buffer, so it has to come after the copy into `out`.
      sqlite3_finalize(st);
      return out;
    };
    made->account = text_of("SELECT id FROM account ORDER BY sortOrder,displayName LIMIT 1");
    // Taking "now" from the newest message ties the 30-day queries to the archive's own dates: the
    // same archive gives the same rows on whatever day the benchmark runs.
    made->now = must(parse_date(text_of("SELECT max(date) FROM message"))).plus_seconds(60);
    // The store holds this same clock object, so from here its present time equals the `now` from
    // which BM_RawPending counts back its 30 days.
    made->clock->set(made->now);

    // Search terms from the generator's vocabulary, as in the desktop search benchmark.
    bench_support::Vocabulary v;
    // The fixed seed makes the draws, and with them the search terms, the same in each run.
    std::mt19937_64 rng(3);
    std::map<std::string, int> seen;
    // Word frequencies are estimated from a sample of the vocabulary, which is cheaper than
    // counting the words of the archive.
    for (int i = 0; i < 200'000; ++i)
      ++seen[v.word(rng)];
    // The count comes first in the pair, so the default comparison sorts by frequency and uses the
    // word to settle ties.
    std::vector<std::pair<int, std::string>> by_count;
    for (auto& [w, n] : seen)
      by_count.emplace_back(n, w);
    // Sorting through reverse iterators puts the largest pairs at the front: by_count[0] is the
    // most frequent word.
    std::sort(by_count.rbegin(), by_count.rend());
    // The first two characters of the most frequent word. They are cut by Unicode scalar, not by
    // byte, so an accented letter is not split in half.
    made->common = std::string(unicode::prefix_scalars(by_count[0].second, 2));
    made->common2 = std::string(unicode::prefix_scalars(by_count[1].second, 2));
    // Takes the first word drawn exactly twice in 200,000 that has at least six characters. Among
    // equal counts the words run in descending order, so the choice does not vary between runs.
    for (auto& [n, w] : by_count)
      if (n == 2 && unicode::scalar_count(w) >= 6) {
        made->rare = w;
        break;
      }

    sqlite3_stmt* st;
    sqlite3_prepare_v2(made->raw, "SELECT id FROM message ORDER BY rowid", -1, &st, nullptr);
    // Every 97th id in rowid order; 100,000 messages give 1,031 ids. The lookups thus touch pages
    // all over the table and not one warm block.
    for (int i = 0; sqlite3_step(st) == SQLITE_ROW; ++i)
      if (i % 97 == 0) made->ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);

    // Grouped by account as well as by thread key, because the thread queries look inside a single
    // account. A tab joins the two parts into the one text column that text_of can return.
    std::string longest = text_of(
        "SELECT accountId||char(9)||threadKey FROM message GROUP BY accountId,threadKey "
        "ORDER BY COUNT(*) DESC LIMIT 1");
    // Without an ORDER BY this is whichever conversation of two to four messages SQLite reaches
    // first.
    std::string shortest = text_of(
        "SELECT accountId||char(9)||threadKey FROM message GROUP BY accountId,threadKey "
        "HAVING COUNT(*) BETWEEN 2 AND 4 LIMIT 1");
    // Loads all messages of one conversation, oldest first. The key is split at its tab: "acc",
    // tab, "key" gives substr(0, 3) and substr(4). An empty key has no tab; npos + 1 then wraps to
    // 0 and both values come out empty.
    auto first_of = [&](const std::string& key) {
      size_t tab = key.find('\t');
      auto rows = must(with_db(*made->store, [&](sqlite::Connection& c) {
        return store::records<MailMessage>(
            c, "SELECT * FROM message WHERE accountId=? AND threadKey=? ORDER BY date",
            {Value(key.substr(0, tab)), Value(key.substr(tab + 1))});
      }));
      return rows;
    };
    made->long_thread = first_of(longest);
    auto short_rows = first_of(shortest);
    // Stops here because the front() calls on these vectors, below and in thread_of, need at least
    // one message.
    if (made->long_thread.empty() || short_rows.empty()) {
      std::fprintf(stderr, "no conversations in the archive\n");
      std::exit(1);
    }
    made->short_thread = short_rows.front();
    // Goes to stderr, so that the result table on stdout stays free of it.
    std::fprintf(stderr, "[bench] terms: rare %s; common %s %s; longest thread %zu messages; now %s\n",
                 made->rare.c_str(), made->common.c_str(), made->common2.c_str(), made->long_thread.size(),
                 sqlite_date(made->now).c_str());
    return made;
  }();
  return *s;
}

// Adds the "rows" label to the shared timing helper. `once` receives the iteration's index and
// returns a row count. The key must be the query's name, with "raw " in front for a twin, because
// print_summary pairs the two by that prefix.
template <class F>
void timed(benchmark::State& state, const std::string& key, F&& once) {
  bench_support::timed(state, key, "rows", once);
}

size_t run_raw(const std::string& sql, const std::vector<Value>& values) {
  return bench_support::run_raw(setup().raw, sql, values);
}

// ---------------------------------------------------------------------------------------------------------
// search

struct SearchCase {
  const char* name;
  std::string text;
  Scope scope;
};
// Both search benchmarks take their case from here, so equal arguments mean equal text and scope.
// The registered range is 0 to 3, and the default branch serves 3.
SearchCase search_case(int which) {
  const Setup& s = setup();
  switch (which) {
    case 0:
      return {"rare", s.rare, std::nullopt};
    case 1:
      return {"common", s.common, std::nullopt};
    case 2:
      return {"common+common", s.common + " " + s.common2, std::nullopt};
    default:
      return {"common/1 account", s.common, std::set<std::string>{s.account}};
  }
}

void BM_Search(benchmark::State& state) {
  SearchCase c = search_case(static_cast<int>(state.range(0)));
  timed(state, std::string("search ") + c.name,
        [&](size_t) { return must(AgentReads(*setup().store).agent_search(c.text, c.scope, 100)).size(); });
}
// The SQL text and the match expression are built inside the timed callback, so their cost counts
// towards the twin's time as well.
void BM_RawSearch(benchmark::State& state) {
  SearchCase c = search_case(static_cast<int>(state.range(0)));
  timed(state, std::string("raw search ") + c.name, [&](size_t) {
    std::string sql = fmt::format(
        "SELECT {} FROM message WHERE rowid IN (SELECT rowid FROM messageFts WHERE messageFts MATCH ?) AND "
        "({}) <= "
        "65536",
        kSummaryColumns, kRowSize);
    // Values bind by position: the match expression belongs to the first placeholder, the account
    // scope follows, and the limit comes last. Text and values have to grow in the same order.
    std::vector<Value> values{Value(must(AgentReads::agent_match_expression(c.text)))};
    store::append_account_scope(sql, values, c.scope, "accountId");
    sql += " ORDER BY date DESC LIMIT ?";
    values.emplace_back(int64_t{100});
    return run_raw(sql, values);
  });
}

// ---------------------------------------------------------------------------------------------------------
// thread and message

const MailMessage& thread_of(int which) {
  return which == 0 ? setup().long_thread.front() : setup().short_thread;
}
const char* kThreadNames[] = {"thread longest", "thread short"};

// The message is loaded beforehand, so the timed part covers finding its conversation and not the
// lookup of the message itself.
void BM_Thread(benchmark::State& state) {
  const MailMessage& m = thread_of(static_cast<int>(state.range(0)));
  timed(state, kThreadNames[state.range(0)],
        [&](size_t) { return must(AgentReads(*setup().store).agent_thread(m)).messages.size(); });
}
void BM_RawThread(benchmark::State& state) {
  const MailMessage& m = thread_of(static_cast<int>(state.range(0)));
  timed(state, std::string("raw ") + kThreadNames[state.range(0)], [&](size_t) {
    // id<>? is 0 for the requested message and 1 for the others, so it sorts first and survives
    // the limit however long the conversation is. The limit of 33 is one above the cap of 32, so a
    // 33rd row shows that the conversation goes on.
    const std::string rows_sql = fmt::format(
        "SELECT {} FROM message WHERE accountId=? AND (threadKey=? OR messageId=?) AND ({}) <= 65536 "
        "ORDER BY (id<>?),date LIMIT 33",
        kFullColumns, kRowSize);
    // A second statement asks whether the size filter above left out a message of this
    // conversation. Its answer is not used here; it runs for its cost.
    const std::string oversize_sql = fmt::format(
        "SELECT EXISTS(SELECT 1 FROM message WHERE accountId=? AND (threadKey=? OR messageId=?) AND ({}) > "
        "65536)",
        kRowSize);
    // A message without a messageId binds NULL. Comparing with NULL is not true for a row, so the
    // thread key alone decides then.
    std::vector<Value> values{Value(m.accountId), Value(m.threadKey),
                              m.messageId ? Value(*m.messageId) : Value(), Value(m.id)};
    size_t n = run_raw(rows_sql, values);
    // The second statement has no ORDER BY and so three placeholders; the id bound for the sorting
    // must go.
    values.pop_back();
    run_raw(oversize_sql, values);
    // Reports at most the 32 messages of the cap, without the extra row.
    return std::min<size_t>(n, 32);
  });
}

// Walks through the sampled ids by iteration index, and BM_RawMessage uses the same rule, so both
// read the same messages in the same order. A message that is not found counts as 0 rows.
void BM_Message(benchmark::State& state) {
  const auto& ids = setup().ids;
  timed(state, "message", [&](size_t i) {
    return must(AgentReads(*setup().store).agent_message(ids[i % ids.size()])) ? 1u : 0u;
  });
}
void BM_RawMessage(benchmark::State& state) {
  const auto& ids = setup().ids;
  timed(state, "raw message", [&](size_t i) {
    return run_raw(fmt::format("SELECT {} FROM message WHERE id=? AND ({}) <= 65536", kFullColumns, kRowSize),
                   {Value(ids[i % ids.size()])});
  });
}

// ---------------------------------------------------------------------------------------------------------
// listings and counts

MessageQuery unread_inbox() {
  MessageQuery q;
  q.account_ids = std::set<std::string>{setup().account};
  q.folder_role = FolderRole::inbox;
  q.unread_only = true;
  q.limit = 100;
  return q;
}

void BM_Messages(benchmark::State& state) {
  MessageQuery q = unread_inbox();
  timed(state, "messages unread inbox",
        [&](size_t) { return must(AgentReads(*setup().store).agent_messages(q)).size(); });
}
void BM_RawMessages(benchmark::State& state) {
  MessageQuery q = unread_inbox();
  timed(state, "raw messages unread inbox", [&](size_t) {
    auto s = must(store::message_sql(q));
    // Swaps the first eight characters, the length of "SELECT *", for the summary columns. This
    // depends on how message_sql begins its text; a change there must be carried over here and to
    // BM_RawCount.
    s.sql.replace(0, 8, "SELECT " + std::string(kSummaryColumns));
    // The appended AND needs a text that ends inside a WHERE clause. The limit is the last
    // placeholder, so its value is added last.
    s.sql += fmt::format(" AND ({}) <= 65536 ORDER BY date DESC LIMIT ?", kRowSize);
    s.values.emplace_back(int64_t{100});
    return run_raw(s.sql, s.values);
  });
}
void BM_Count(benchmark::State& state) {
  MessageQuery q = unread_inbox();
  timed(state, "message_count unread inbox",
        [&](size_t) { return static_cast<size_t>(must(AgentReads(*setup().store).message_count(q))); });
}
// COUNT(*) gives one row, so the twin reports 1 where BM_Count reports the count itself. The times
// can be compared, the row figures cannot.
void BM_RawCount(benchmark::State& state) {
  MessageQuery q = unread_inbox();
  timed(state, "raw message_count unread inbox", [&](size_t) {
    auto s = must(store::message_sql(q));
    s.sql.replace(0, 8, "SELECT COUNT(*)");
    return run_raw(s.sql, s.values);
  });
}

// ---------------------------------------------------------------------------------------------------------
// pending, priority context, task

const char* kPendingNames[] = {"pending awaiting reply", "pending triage"};

void BM_Pending(benchmark::State& state) {
  const bool triage = state.range(0) == 1;
  timed(state, kPendingNames[state.range(0)], [&](size_t) {
    return must(AgentReads(*setup().store).agent_pending_messages(30, std::nullopt, 100, triage)).size();
  });
}
void BM_RawPending(benchmark::State& state) {
  const bool triage = state.range(0) == 1;
  timed(state, std::string("raw ") + kPendingNames[state.range(0)], [&](size_t) {
    // The NOT EXISTS drops mail sent from one of the archive's own accounts, ignoring case. Triage
    // reads the full columns, the awaiting-reply list the summary ones.
    std::string sql = fmt::format(
        "SELECT {} FROM message WHERE folderRole='inbox' AND date>=? AND ({}) <= 65536 AND NOT EXISTS(SELECT "
        "1 FROM "
        "account WHERE lower(account.email)=lower(message.fromAddress))",
        triage ? kFullColumns : kSummaryColumns, kRowSize);
    // 30 * 86,400 = 2,592,000 seconds back from the archive's "now", written by sqlite_date
    // because the column is compared with it directly.
    std::vector<Value> values{Value(sqlite_date(setup().now.plus_seconds(-30 * 86'400)))};
    // Triage wants messages whose body is there and which have no taskScan row yet; the other list
    // wants those not answered.
    sql += triage ? " AND bodyFetched=1 AND id NOT IN (SELECT messageId FROM taskScan)" : " AND isAnswered=0";
    // Each term adds one condition and one value, and instr = 0 keeps senders whose address lacks
    // it. Seven terms are common to both lists and the eighth depends on the list, so with date
    // and limit ten values are bound.
    for (const char* t : {"noreply", "no-reply", "donotreply", "newsletter", "mailer-daemon", "notifiche",
                          "notification", triage ? "marketing" : "info@"}) {
      sql += " AND instr(lower(fromAddress),?)=0";
      values.emplace_back(std::string(t));
    }
    sql += " ORDER BY date DESC LIMIT ?";
    values.emplace_back(int64_t{100});
    return run_raw(sql, values);
  });
}

Scope priority_scope(int which) {
  return which == 0 ? Scope() : Scope(std::set<std::string>{setup().account});
}
const char* kPriorityNames[] = {"priority_context all", "priority_context 1 account"};

void BM_Priority(benchmark::State& state) {
  Scope scope = priority_scope(static_cast<int>(state.range(0)));
  timed(state, kPriorityNames[state.range(0)], [&](size_t) {
    return must(AgentReads(*setup().store).agent_priority_context(scope)).sent_counts.size();
  });
}
// The inner query picks the newest 10,000 sent messages, and the outer one counts their recipients
// by address. Casting to BLOB makes length() count bytes where it would otherwise count
// characters.
void BM_RawPriority(benchmark::State& state) {
  Scope scope = priority_scope(static_cast<int>(state.range(0)));
  timed(state, std::string("raw ") + kPriorityNames[state.range(0)], [&](size_t) {
    std::string inner =
        "SELECT toList FROM message WHERE folderRole='sent' AND length(CAST(toList AS BLOB))<=65536";
    std::vector<Value> values;
    store::append_account_scope(inner, values, scope, "accountId");
    inner += " ORDER BY date DESC LIMIT 10000";
    // json_each turns each recipient list into one row per recipient: one message to A and another
    // to A and B give A 2 and B 1. Entries without a text address are dropped. Both limits are
    // literals, so `values` holds nothing but the scope's.
    return run_raw(
        fmt::format(
            "SELECT json_extract(j.value,'$.address'),COUNT(*) FROM ({}) m,json_each(m.toList) j WHERE "
            "json_type(j.value,'$.address')='text' AND "
            "length(CAST(json_extract(j.value,'$.address') AS BLOB))<=4096 "
            "GROUP BY json_extract(j.value,'$.address') LIMIT 10000",
            inner),
        values);
  });
}

// 1,000 iterations share 100 ids, so the lookups come back to the same to-dos.
void BM_Task(benchmark::State& state) {
  const auto& ids = setup().task_ids;
  timed(state, "task",
        [&](size_t i) { return must(AgentReads(*setup().store).task(ids[i % ids.size()])) ? 1u : 0u; });
}
void BM_RawTask(benchmark::State& state) {
  const auto& ids = setup().task_ids;
  timed(state, "raw task",
        [&](size_t i) { return run_raw("SELECT * FROM task WHERE id=?", {Value(ids[i % ids.size()])}); });
}

// Each query runs right after its twin, so both see the same cache state.
BENCHMARK(BM_RawSearch)->DenseRange(0, 3)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->DenseRange(0, 3)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
// The argument indexes kThreadNames directly, so the range must not go beyond its two entries. The
// pending and priority pairs have the same limit.
BENCHMARK(BM_RawThread)->DenseRange(0, 1)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thread)->DenseRange(0, 1)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
// With 1,000 samples the p99 has about ten slower ones behind it; with 200 it has about two.
BENCHMARK(BM_RawMessage)->Iterations(kIterations * 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message)->Iterations(kIterations * 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMessages)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Messages)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCount)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPending)->DenseRange(0, 1)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pending)->DenseRange(0, 1)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPriority)->DenseRange(0, 1)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Priority)->DenseRange(0, 1)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTask)->Iterations(kIterations * 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Task)->Iterations(kIterations * 5)->Unit(benchmark::kMillisecond);

// Goes through the recorded samples, joins each query with its twin and prints one line per pair.
// A ratio above 1 means the store is slower than the plain C API: 1.2 ms against 1.0 ms prints
// 1.200.
void print_summary() {
  std::printf("\n%-34s %10s %10s %10s %10s %8s %8s\n", "query", "p50 ms", "p99 ms", "raw p50", "raw p99",
              "p50 x", "p99 x");
  std::string slowest;
  // Below any real time, so the first complete pair takes the place even if its median is 0.
  double slowest_p50 = -1;
  for (const auto& [name, ours] : samples()) {
    if (name.rfind("raw ", 0) == 0) continue;
    auto it = samples().find("raw " + name);
    // A benchmark filter on the command line can leave a query without its twin; such a query has
    // no ratio and is left out, also from the choice of the slowest.
    if (it == samples().end()) continue;
    double p50 = percentile(ours, 0.50), p99 = percentile(ours, 0.99);
    double r50 = percentile(it->second, 0.50), r99 = percentile(it->second, 0.99);
    std::printf("%-34s %10.3f %10.3f %10.3f %10.3f %8.3f %8.3f\n", name.c_str(), p50, p99, r50, r99,
                p50 / r50, p99 / r99);
    if (p50 > slowest_p50) {
      slowest_p50 = p50;
      slowest = name;
    }
  }
  std::printf("\nslowest query: %s (p50 %.3f ms)\n", slowest.c_str(), slowest_p50);
}

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_benchmarks(
      argc, argv, [] { setup(); },
      [] {
        print_summary();
        // Closed last, since the twins use this connection through all the benchmarks.
        sqlite3_close(setup().raw);
      });
}
