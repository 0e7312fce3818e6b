// The tool server through the real process over pipes: round trips per second of "ping" and "tools/list",
// and the latency (p50/p99) of a refused "tools/call", which writes its two audit rows, on a 100k-message
// archive.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/archive_gen.hpp"

#ifndef CORVENZO_MCP_BIN
#error "bench_mcp needs the path of corvenzo-mcp (CORVENZO_MCP_BIN)"
#endif

namespace {

namespace fs = std::filesystem;

// One running corvenzo-mcp with its standard input and output on pipes.
class ToolServer {
 public:
  explicit ToolServer(const std::string& archive) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string db = "CORVENZO_DB_PATH=" + archive;
    char* envp[] = {db.data(), nullptr};
    std::string bin = CORVENZO_MCP_BIN;
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~ToolServer() {
    ::close(in_);
    ::close(out_);
    int status;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one request line and waits for its one answer line; returns the answer's length.
  size_t round_trip(const std::string& request) {
    for (size_t done = 0; done < request.size();) {
      ssize_t n = ::write(in_, request.data() + done, request.size() - done);
      if (n <= 0) throw std::runtime_error("write");
      done += static_cast<size_t>(n);
    }
    size_t length = 0;
    for (;;) {
      if (start_ == end_) {
        ssize_t n = ::read(out_, buf_, sizeof buf_);
        if (n <= 0) throw std::runtime_error("server ended");
        start_ = 0;
        end_ = static_cast<size_t>(n);
      }
      char* nl = static_cast<char*>(std::memchr(buf_ + start_, '\n', end_ - start_));
      size_t take = nl ? static_cast<size_t>(nl - (buf_ + start_)) + 1 : end_ - start_;
      start_ += take;
      length += take;
      if (nl) return length;
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  char buf_[65536];
  size_t start_ = 0, end_ = 0;
};

// A private copy of an archive, so the audit rows of the runs stay out of the shared one; removed when the
// benchmark ends (a 100k archive is some hundreds of megabytes).
struct PrivateCopy {
  fs::path dir;
  std::string path;
  explicit PrivateCopy(size_t messages) {
    dir = fs::temp_directory_path() / ("corvenzo-bench-mcp-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    path = (dir / "mail.sqlite").string();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    if (messages > 0) fs::copy_file(bench_support::ensure_archive(messages), path);
  }
  ~PrivateCopy() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void round_trips(benchmark::State& state, const std::string& request) {
  PrivateCopy archive(0);
  ToolServer server(archive.path);
  size_t bytes = 0;
  for (auto _ : state) bytes += server.round_trip(request);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PingRoundTrip(benchmark::State& state) {
  round_trips(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

void BM_ToolsListRoundTrip(benchmark::State& state) {
  round_trips(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n");
}
BENCHMARK(BM_ToolsListRoundTrip)->UseRealTime();

// With no policy saved access is off: the call is audited (insert, then update) and refused.
void BM_RefusedToolCall_100k(benchmark::State& state) {
  PrivateCopy archive(100'000);
  ToolServer server(archive.path);
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts","arguments":{}}})" "\n";
  server.round_trip(request);  // the first call warms the page cache
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    server.round_trip(request);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefusedToolCall_100k)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
