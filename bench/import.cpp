// corvenzo-import against `sqlite3 SRC ".backup DST"` on the same archive of about 1 GB, in the same run,
// both as processes from start to exit. Prints the time ratio ours/sqlite3 at the end (target <= 1.2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mail_core/store/sqlite.hpp"
#include "support/archive_gen.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

#ifndef CORVENZO_IMPORT_BIN
#define CORVENZO_IMPORT_BIN ""
#endif

namespace {

using mail_core::sqlite::Connection;
namespace fs = std::filesystem;

// This is 1,073,741,824 bytes, compared with the database's page count times its page size, so
// pages still waiting in the write-ahead log count too.
constexpr int64_t kTargetBytes = int64_t{1} << 30;
// Rows copied per transaction. The size is checked between batches, so the archive passes the
// target by less than one batch.
constexpr int64_t kBatchRows = 10'000;

fs::path bench_dir() {
  if (const char* env = std::getenv("CORVENZO_BENCH_DIR")) return env;
  return fs::current_path() / "bench-archives";
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "[bench] %s\n", what.c_str());
  std::exit(1);
}

using test_support::must;

// The 100,000-message synthetic archive, grown by copying its messages (full-text trigger included) until it
// holds about 1 GB. Made once and kept beside the other benchmark archives.
std::string ensure_large_archive() {
  const fs::path path = bench_dir() / "import-source-1g.sqlite";
  // Any file under this name is taken as complete, because the name is given only by the rename at
  // the end. An interrupted run leaves just a partial file.
  if (fs::exists(path)) return path.string();
  const std::string base = bench_support::ensure_archive(100'000);
  std::fprintf(stderr, "[bench] generating %s ...\n", path.c_str());
  // The process id keeps two runs started together from writing to the same partial file.
  const fs::path partial = path.string() + ".partial-" + std::to_string(::getpid());
  fs::copy_file(base, partial, fs::copy_options::overwrite_existing);
  {
    auto opened = Connection::open(partial.string());
    if (!opened) die(opened.error().to_string());
    Connection& c = *opened;
    // Giving up durability is acceptable here: after a crash the file still has its partial name
    // and is not picked up.
    must(c.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"));
    auto rows = c.query_int("SELECT MAX(rowid) FROM message");
    // MAX over an empty table is NULL, so a query that worked can still hold no value. Both cases
    // end the run.
    if (!rows || !*rows) die("no messages in " + base);
    // Fixed before anything is added, so that each round copies the original messages and not the
    // copies of earlier rounds.
    const int64_t base_rows = **rows;
    bool grown = false;
    for (int64_t round = 1; !grown; ++round) {
      for (int64_t first = 1; first <= base_rows && !grown; first += kBatchRows) {
        auto size = c.query_int("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
        if (!size || !*size) die("cannot measure the archive");
        grown = **size >= kTargetBytes;
        if (grown) break;
        must(c.exec("BEGIN"));
        // The round number keeps the copies distinct. In round 2 the second batch reads rowids
        // 10,001 to 20,000, appends "-2" to each id and adds 200,000,000 to each uid.
        must(
            c.run("INSERT INTO message(id, accountId, folderId, folderRole, uid, messageId, inReplyTo, "
                  "threadKey, subject, "
                  "fromName, fromAddress, toList, ccList, date, isSeen, isFlagged, isAnswered, "
                  "hasAttachments, snippet, "
                  "textBody, htmlBody, bodyFetched, attachments) "
                  "SELECT id || ?1, accountId, folderId, folderRole, uid + ?2, messageId, inReplyTo, "
                  "threadKey, subject, "
                  "fromName, fromAddress, toList, ccList, date, isSeen, isFlagged, isAnswered, "
                  "hasAttachments, snippet, "
                  "textBody, htmlBody, bodyFetched, attachments FROM message WHERE rowid BETWEEN ?3 AND ?4",
                  {"-" + std::to_string(round), round * 100'000'000, first, first + kBatchRows - 1}));
        must(c.exec("COMMIT"));
      }
    }
    // Moves what is left in the write-ahead log into the main file, which must be whole by itself
    // before it is renamed.
    must(c.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  // Done after the scope above has closed the connection. These names follow the partial file and
  // would stay behind after the rename.
  for (const char* suffix : {"-wal", "-shm"})
    fs::remove(partial.string() + suffix);
  // Source and target share a folder, so the rename is a single step and the final name appears
  // with its full content.
  fs::rename(partial, path);
  return path.string();
}

// Runs a program to its end with its output thrown away; its exit status, or -1.
int run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only standard output is redirected, so a program's error messages still reach the terminal.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // The pointers lead into argv's own strings, which stay alive until exec replaces the process.
    // execvp needs the closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A failed fork, a failed wait and a death by signal all give -1. A program that cannot be
  // started gives 127, from the child's _exit.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Setup {
  std::string source;
  test_support::TempDir out;  // in the benchmark folder, beside the source
};

const Setup& setup() {
  static const Setup s = [] {
    // The source first: making it makes the folder the output goes beside.
    Setup made{ensure_large_archive(), test_support::TempDir("import-out", bench_dir())};
    // Both contestants read a source that is already in the page cache.
    std::FILE* f = std::fopen(made.source.c_str(), "rb");
    // Static, because 1 MiB is a large object to put on the stack.
    static char buffer[1 << 20];
    // The bytes are thrown away, as reading them is the whole purpose. The loop ends at the first
    // short read, which is the end of the file or an error.
    while (f && std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
    }
    if (f) std::fclose(f);
    return made;
  }();
  return s;
}

// Removes the copy with its side files, so that each process starts without a destination. Names
// that do not exist are passed over.
void clear(const fs::path& dest) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(dest.string() + suffix);
}

void measure(benchmark::State& state,
             const std::vector<std::string>& (*command)(const Setup&, const fs::path&)) {
  // Called before the loop, so that generating and reading the source stay out of the measured
  // time.
  const Setup& s = setup();
  const fs::path dest = s.out.file("copy.sqlite");
  for (auto _ : state) {
    // Deleting the old copy and flushing dirty pages happen off the clock; otherwise one run would
    // pay for the writes of the run before.
    state.PauseTiming();
    clear(dest);
    ::sync();
    state.ResumeTiming();
    if (int rc = run(command(s, dest)); rc != 0) {
      // The benchmark library wants the loop left after an error is reported, hence the break.
      state.SkipWithError(("exit status " + std::to_string(rc)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(s.source)));
  clear(dest);
}

const std::vector<std::string>& ours(const Setup& s, const fs::path& dest) {
  // Static so that the returned reference outlives the call. It holds until the next call, and
  // run() is finished with it by then.
  static std::vector<std::string> argv;
  argv = {CORVENZO_IMPORT_BIN, s.source, dest.string()};
  return argv;
}

const std::vector<std::string>& sqlite_shell(const Setup& s, const fs::path& dest) {
  static std::vector<std::string> argv;
  // The dot command is one argument that sqlite3 parses itself; the inner quotes keep a path with
  // spaces together.
  argv = {"sqlite3", s.source, ".backup '" + dest.string() + "'"};
  return argv;
}

void BM_CorvenzoImport(benchmark::State& state) {
  // Tested before measure(), which could otherwise build the large source for a run that cannot
  // happen.
  if (std::string(CORVENZO_IMPORT_BIN).empty()) return state.SkipWithError("corvenzo-import was not built");
  measure(state, ours);
}

void BM_SqliteBackup(benchmark::State& state) {
  measure(state, sqlite_shell);
}

// Wall time is used because the work is done in a child process, whose CPU time is not this
// process's own. Each iteration copies the whole archive, so three are enough.
BENCHMARK(BM_SqliteBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CorvenzoImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // The function name comes without suffixes such as the iteration count, so main can look it
      // up plainly. The time is per iteration, in milliseconds as registered. A failed run leaves
      // no entry.
      if (!r.error_occurred && r.iterations > 0) seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto o = reporter.seconds.find("BM_CorvenzoImport");
  auto r = reporter.seconds.find("BM_SqliteBackup");
  // A benchmark filter or a failed run leaves one side missing, and then no ratio is printed.
  if (o != reporter.seconds.end() && r != reporter.seconds.end())
    std::printf(
        "\ncorvenzo-import / sqlite3 .backup, time per copy: %.0f ms / %.0f ms = %.2f (target <= 1.2)\n",
        o->second, r->second, o->second / r->second);
  benchmark::Shutdown();
  return 0;
}
