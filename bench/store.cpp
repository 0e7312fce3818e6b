// save_messages in batches of 500 (with the full-text trigger) into an empty and into a 100k-message
// archive, against a raw C-API loop that runs the identical statements on a copy of the same archive; and
// update_body with 2-50 KB bodies. Prints rows/s and the ratio ours/raw at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store/record_codec.hpp"
#include "support/archive_gen.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace mail_core;
using namespace mail_core::models;
namespace fs = std::filesystem;

// With ten batches an iteration handles 5,000 messages: ten save_messages calls on one side, ten
// BEGIN/COMMIT pairs on the other.
constexpr size_t kBatch = 500;
constexpr size_t kBatchesPerIteration = 10;

const bench_support::Vocabulary& vocabulary() {
  static const bench_support::Vocabulary v;
  return v;
}

// A private working copy of a starting archive (empty when `messages` is 0).
std::string working_copy(size_t messages, const char* tag) {
  // The folder is static so that the returned paths outlive the call. The tag names the file:
  // "ours", "raw" and "body" stay apart, while a second call with the same tag starts again from a
  // fresh copy.
  static const test_support::TempDir dir("corvenzo-bench");
  fs::path path = dir.file(std::string(tag) + ".sqlite");
  // A -wal file left from the previous run would sit beside a database it does not belong to, so
  // the side files go too. Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::remove(path.string() + suffix);
  if (messages > 0) fs::copy_file(bench_support::ensure_archive(messages), path);
  return path.string();
}

// New messages for the folders of the synthetic archive, with UIDs above everything stored so far.
std::vector<MailMessage> fresh_messages(int64_t& next_uid, size_t n) {
  auto a = bench_support::generate(bench_support::ArchiveShape{3, n, 7}, vocabulary(), next_uid);
  // Moving on by n keeps the next call's UIDs clear of this one's: 10,000,000 becomes 10,005,000
  // after one iteration.
  next_uid += static_cast<int64_t>(n);
  return std::move(a.messages);
}

// Fresh messages name their account and folder by id, and an empty archive has neither, so this
// runs before the first insert. A shape with 0 messages yields just those parents.
void seed_accounts(store::MailStore& s) {
  auto a = bench_support::generate(bench_support::ArchiveShape{3, 0, 42}, vocabulary());
  for (const auto& acc : a.accounts)
    test_support::must(s.save_account(acc));
  test_support::must(s.upsert_folders(a.folders));
}

// The store is not reset between iterations: each adds its messages to what the earlier ones left,
// so the argument is the size at the start, not throughout.
void BM_SaveMessages(benchmark::State& state) {
  size_t start = static_cast<size_t>(state.range(0));
  auto store = store::MailStore::open(working_copy(start, "ours"));
  if (!store) return state.SkipWithError(store.error().to_string().c_str());
  seed_accounts(*store);
  int64_t next_uid = 10'000'000;
  size_t rows = 0;
  for (auto _ : state) {
    // Generating the messages is kept off the clock. Copying each batch out of msgs below is on
    // it.
    state.PauseTiming();
    auto msgs = fresh_messages(next_uid, kBatch * kBatchesPerIteration);
    state.ResumeTiming();
    for (size_t b = 0; b < kBatchesPerIteration; ++b) {
      std::vector<MailMessage> batch(msgs.begin() + static_cast<long>(b * kBatch),
                                     msgs.begin() + static_cast<long>((b + 1) * kBatch));
      // Leaving the loop early is allowed once SkipWithError has been called.
      if (auto r = store->save_messages(batch); !r) return state.SkipWithError(r.error().to_string().c_str());
    }
    rows += msgs.size();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The statements save_messages runs, straight on the C API: the same texts, the values bound from the
// record's fields directly instead of through its JSON form.
void BM_RawSaveMessages(benchmark::State& state) {
  size_t start = static_cast<size_t>(state.range(0));
  std::string path = working_copy(start, "raw");
  {
    // The raw side creates no tables itself; it relies on this open for the file and its schema.
    // The block closes the store before the raw handle opens the same path.
    auto s = store::MailStore::open(path);
    if (!s) return state.SkipWithError(s.error().to_string().c_str());
    seed_accounts(*s);
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  // Foreign key enforcement is a setting of the connection, not of the file, so it has to be
  // switched on here again.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
  // The upsert text exactly as the record codec builds it.
  std::string insert_sql;
  {
    std::vector<sqlite::Value> ignored;
    // Just the SQL text is wanted: the values of the default message go to `ignored`, and the loop
    // binds the real ones.
    test_support::must(store::detail::record_params(store::column_kinds<MailMessage>(),
                                                    codec::to_json(MailMessage{}), &insert_sql, ignored));
  }
  int64_t next_uid = 10'000'000;
  size_t rows = 0;
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Some callers pass temporaries that are
  // gone before sqlite3_step runs.
  auto text = [](sqlite3_stmt* st, int i, std::string_view s) {
    sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  auto opt = [&](sqlite3_stmt* st, int i, const std::optional<std::string>& s) {
    if (s) {
      text(st, i, *s);
    } else {
      sqlite3_bind_null(st, i);
    }
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto msgs = fresh_messages(next_uid, kBatch * kBatchesPerIteration);
    state.ResumeTiming();
    for (size_t b = 0; b < kBatchesPerIteration; ++b) {
      sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
      sqlite3_stmt *upd, *exists, *ins;
      // The flag comparison leaves a row with equal flags unmatched, so zero changes can mean
      // "unknown id" or "nothing new". The EXISTS query tells them apart: a stored message with
      // the same flags is skipped, an unknown one is inserted.
      sqlite3_prepare_v2(db,
                         "UPDATE message SET isSeen=?1,isFlagged=?2,isAnswered=?3 WHERE id=?4 AND "
                         "(isSeen<>?1 OR isFlagged<>?2 OR isAnswered<>?3)",
                         -1, &upd, nullptr);
      sqlite3_prepare_v2(db, "SELECT EXISTS(SELECT 1 FROM message WHERE id=?)", -1, &exists, nullptr);
      sqlite3_prepare_v2(db, insert_sql.c_str(), -1, &ins, nullptr);
      for (size_t i = b * kBatch; i < (b + 1) * kBatch; ++i) {
        const MailMessage& m = msgs[i];
        // A stepped statement refuses new bindings until it is reset. Reset keeps the old values,
        // which is why opt binds NULL explicitly instead of leaving the parameter alone.
        sqlite3_reset(upd);
        sqlite3_bind_int64(upd, 1, m.isSeen);
        sqlite3_bind_int64(upd, 2, m.isFlagged);
        sqlite3_bind_int64(upd, 3, m.isAnswered);
        text(upd, 4, m.id);
        sqlite3_step(upd);
        if (sqlite3_changes(db) > 0) continue;
        sqlite3_reset(exists);
        text(exists, 1, m.id);
        sqlite3_step(exists);
        if (sqlite3_column_int64(exists, 0)) continue;
        sqlite3_reset(ins);
        // Parameters count from 1 and must follow the column order of insert_sql, 23 in all. A new
        // message field needs its line at the matching place, or the later values shift by one
        // column.
        int k = 1;
        text(ins, k++, m.id);
        text(ins, k++, m.accountId);
        text(ins, k++, m.folderId);
        text(ins, k++, codec::enum_text(m.folderRole));
        sqlite3_bind_int64(ins, k++, m.uid);
        opt(ins, k++, m.messageId);
        opt(ins, k++, m.inReplyTo);
        text(ins, k++, m.threadKey);
        text(ins, k++, m.subject);
        opt(ins, k++, m.fromName);
        text(ins, k++, m.fromAddress);
        text(ins, k++, codec::to_text(m.toList));
        text(ins, k++, codec::to_text(m.ccList));
        text(ins, k++, models::sqlite_date(m.date));
        sqlite3_bind_int64(ins, k++, m.isSeen);
        sqlite3_bind_int64(ins, k++, m.isFlagged);
        sqlite3_bind_int64(ins, k++, m.isAnswered);
        sqlite3_bind_int64(ins, k++, m.hasAttachments);
        text(ins, k++, m.snippet);
        opt(ins, k++, m.textBody);
        opt(ins, k++, m.htmlBody);
        sqlite3_bind_int64(ins, k++, m.bodyFetched);
        text(ins, k++, codec::to_text(m.attachments));
        if (sqlite3_step(ins) != SQLITE_DONE) {
          state.SkipWithError(sqlite3_errmsg(db));
          break;
        }
      }
      // After its last step `exists` still stands on a row; finalizing it ends that read before
      // the COMMIT.
      sqlite3_finalize(upd);
      sqlite3_finalize(exists);
      sqlite3_finalize(ins);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    rows += msgs.size();
  }
  sqlite3_close_v2(db);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// MinTime also becomes part of the run's name, as "/min_time:2.000", and main looks the rates up
// by that name. Change both together.
BENCHMARK(BM_SaveMessages)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawSaveMessages)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_UpdateBody(benchmark::State& state) {
  auto store = store::MailStore::open(working_copy(10'000, "body"));
  if (!store) return state.SkipWithError(store.error().to_string().c_str());
  auto ids = with_db(*store, [](sqlite::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare("SELECT id FROM message LIMIT 2000");
    std::vector<std::string> out;
    while (*st->step())
      out.emplace_back(st->column_text(0));
    return out;
  });
  std::mt19937_64 rng(3);
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<std::string> bodies;
  // Sixteen bodies are made before the loop, so text generation is not timed; ids and bodies are
  // then reused in rotation.
  for (int i = 0; i < 16; ++i)
    bodies.push_back(bench_support::text_body(rng, vocabulary(), bytes));
  size_t i = 0;
  for (auto _ : state) {
    const auto& id = (*ids)[i % ids->size()];
    if (auto r = store->update_body(id, bodies[i % bodies.size()], std::nullopt, {}); !r)
      return state.SkipWithError(r.error().to_string().c_str());
    ++i;
  }
  state.counters["bodies/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(i * bytes));
}
BENCHMARK(BM_UpdateBody)->Arg(2 << 10)->Arg(10 << 10)->Arg(50 << 10)->Unit(benchmark::kMicrosecond);

// Prints as the console reporter does and keeps each "rows/s" by run name for main. Counters
// arrive here already divided by time. BM_UpdateBody has no such counter and is passed over.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("rows/s");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nsave_messages rows/s, ours / raw C API (target >= 0.85):\n");
  for (const char* start : {"0", "100000"}) {
    auto o = reporter.rates.find(std::string("BM_SaveMessages/") + start + "/min_time:2.000");
    auto r = reporter.rates.find(std::string("BM_RawSaveMessages/") + start + "/min_time:2.000");
    // A --benchmark_filter may have left one side out; without both there is no ratio to print.
    if (o == reporter.rates.end() || r == reporter.rates.end()) continue;
    // Above 1 the store is the faster side; 42,500 against 50,000 rows/s gives 0.85.
    std::printf("  into %-7s ours %.0f rows/s, raw %.0f rows/s, ratio %.2f\n", start, o->second, r->second,
                o->second / r->second);
  }
  benchmark::Shutdown();
  return 0;
}
