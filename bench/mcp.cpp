// The tool server through the real process over pipes: round trips per second of "ping" and "tools/list",
// the latency (p50/p99) of a refused "tools/call", which writes its two audit rows, on a 100k-message
// archive, and the latency of every read tool on that archive grown to 10 accounts, 100 labels, 1,000 to-dos
// and a few thousand messages of the last weeks.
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

#include "mail_core/labels.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/store/agent_reads.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "mail_core/tasks.hpp"
#include "support/archive_gen.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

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
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp) != 0)
      throw std::runtime_error("spawn");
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
// benchmark ends (a 100k archive is some hundreds of megabytes). The copy is on the disk before the server
// starts: otherwise the kernel writes its hundreds of megabytes back while the calls are timed, and every
// call's wait for its audit row to reach the disk queues behind them, which no user's archive does.
struct PrivateCopy {
  test_support::TempDir dir{"corvenzo-bench-mcp"};
  std::string path = dir.file("mail.sqlite");
  explicit PrivateCopy(size_t messages)
      : PrivateCopy(messages > 0 ? bench_support::ensure_archive(messages) : "") {}
  explicit PrivateCopy(const std::string& source) {
    if (source.empty()) return;
    fs::copy_file(source, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("fsync of the archive's copy");
    ::close(fd);
  }
};

void round_trips(benchmark::State& state, const std::string& request) {
  PrivateCopy archive(0);
  ToolServer server(archive.path);
  size_t bytes = 0;
  for (auto _ : state)
    bytes += server.round_trip(request);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PingRoundTrip(benchmark::State& state) {
  round_trips(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                     "\n");
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

void BM_ToolsListRoundTrip(benchmark::State& state) {
  round_trips(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                     "\n");
}
BENCHMARK(BM_ToolsListRoundTrip)->UseRealTime();

// With no policy saved access is off: the call is audited (insert, then update) and refused.
void BM_RefusedToolCall_100k(benchmark::State& state) {
  PrivateCopy archive(100'000);
  ToolServer server(archive.path);
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts","arguments":{}}})"
      "\n";
  server.round_trip(request);  // the first call warms the page cache
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    server.round_trip(request);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefusedToolCall_100k)->UseRealTime()->MinTime(2.0);

// ---------------------------------------------------------------------------------------------------------
// Read tools on a grown archive

namespace ms = mail_core::store;
using mail_core::models::MailMessage;

using test_support::must;

constexpr int64_t kDay = 86'400;

// The 100k archive with 10 accounts (the messages dealt out among them), 10,000 sent messages, 100 labels on
// a third of the mail, 3,000 inbox messages of the last 20 days and 1,000 to-dos, half of them from a
// message. The tools count days back from the present, so a copy older than a day is made again.
std::string ensure_tool_archive() {
  const fs::path base = bench_support::ensure_archive(100'000);
  const fs::path path = base.parent_path() / "mcp-tools-v3-100000.sqlite";
  std::error_code ec;
  if (fs::exists(path)) {
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(path, ec);
    if (!ec && age < std::chrono::hours(24)) return path.string();
  }
  std::fprintf(stderr, "[bench] generating %s ...\n", path.c_str());
  fs::path tmp = path;
  tmp += ".partial";
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::remove(tmp.string() + suffix);
  fs::copy_file(base, tmp);
  {
    const auto now = base::system_clock().now();
    auto store = must(ms::MailStore::open(tmp.string(), std::make_shared<base::FixedClock>(now)));
    bench_support::Vocabulary vocabulary;
    bench_support::SyntheticArchive grown = bench_support::generate({10, 3'000, 7}, vocabulary, 1'000'000);
    for (const auto& account : grown.accounts)
      must(store.save_account(account));
    must(store.upsert_folders(grown.folders));
    must(with_db(store, [](mail_core::sqlite::Connection& c) {
      return c.exec(
          "UPDATE message SET accountId='ACCOUNT-'||(rowid%10),"
          "folderId='ACCOUNT-'||(rowid%10)||'|'||substr(folderId,instr(folderId,'|')+1)");
    }));
    // 10,000 sent messages: the rest of the generated sent mail moves to the archive folders.
    must(with_db(store, [](mail_core::sqlite::Connection& c) {
      return c.exec(
          "UPDATE message SET folderRole='archive',folderId=replace(folderId,'|Sent','|Archive') "
          "WHERE folderRole='sent' AND rowid NOT IN (SELECT rowid FROM message WHERE folderRole='sent' "
          "ORDER BY rowid LIMIT 10000)");
    }));
    std::mt19937_64 rng(5);
    for (auto& m : grown.messages) {
      m.folderRole = mail_core::models::FolderRole::inbox;
      m.folderId = m.accountId + "|INBOX";
      m.date = now.plus_seconds(-static_cast<int64_t>(rng() % (20 * kDay)));
      m.isAnswered = rng() % 3 == 0;
    }
    for (size_t i = 0; i < grown.messages.size(); i += 500) {
      std::vector<MailMessage> batch(
          grown.messages.begin() + static_cast<long>(i),
          grown.messages.begin() + static_cast<long>(std::min(i + 500, grown.messages.size())));
      must(store.save_messages(batch));
      for (const auto& m : batch)
        must(store.update_body(m.id, m.textBody, m.htmlBody, m.attachments));
    }
    for (int i = 0; i < 100; ++i) {
      mail_core::labels::MailLabel label{"LABEL-" + std::to_string(i), "Etichetta " + std::to_string(i),
                                         std::string(mail_core::labels::kPalette[static_cast<size_t>(i) % 8]),
                                         "Descrizione " + std::to_string(i), i};
      must(store.save_label(label));
    }
    must(with_db(store, [&](mail_core::sqlite::Connection& c) {
      auto st = c.prepare(
          "INSERT OR IGNORE INTO messageLabel(accountId,messageKey,labelId,source,createdAt) "
          "SELECT accountId,coalesce(nullif(messageId,''),'id:'||id),'LABEL-'||(rowid/3%100),'user',? "
          "FROM message WHERE rowid%3=0");
      if (!st) return base::Result<void>(base::unexpected(st.error()));
      if (auto r = st->bind_all({mail_core::sqlite::Value(mail_core::models::sqlite_date(now))}); !r)
        return r;
      return st->run();
    }));
    auto sources =
        must(mail_core::store::AgentReads(store).agent_pending_messages(20, std::nullopt, 100, false));
    mail_core::tasks::TaskPriority priorities[] = {
        mail_core::tasks::TaskPriority::low, mail_core::tasks::TaskPriority::normal,
        mail_core::tasks::TaskPriority::high, mail_core::tasks::TaskPriority::urgent};
    for (int i = 0; i < 1'000; ++i) {
      auto task =
          mail_core::tasks::TaskItem::new_at("Compito " + std::to_string(i), "Claude",
                                             now.plus_seconds(-static_cast<int64_t>(rng() % (30 * kDay))));
      task.priority = priorities[rng() % 4];
      task.status = static_cast<mail_core::tasks::TaskStatus>(rng() % 4);
      if (rng() % 3 == 0)
        task.dueDate = now.plus_seconds(static_cast<int64_t>(rng() % (10 * kDay)) - 2 * kDay);
      if (i % 2 == 0 && !sources.empty()) {
        const MailMessage& m = sources[rng() % sources.size()];
        task.sourceMessageId = m.id;
        task.accountId = m.accountId;
        task.sourceSubject = m.subject;
        task.sourceFrom = m.fromAddress;
      } else if (i % 4 == 1) {
        task.accountId = "ACCOUNT-" + std::to_string(rng() % 10);
      }
      must(store.save_task(task));
    }
    mail_core::agents::AgentAccessPolicy policy;
    policy.mode = mail_core::agents::AccessMode::always;
    must(store.set_codable_setting("agent.policy", policy));
    must(with_db(store,
                 [](mail_core::sqlite::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }));
  }
  for (const char* suffix : {"-wal", "-shm"})
    fs::remove(tmp.string() + suffix);
  fs::rename(tmp, path);
  return path.string();
}

// One read tool, called again and again through the real process; p50 and p99 of the round trips.
void read_tool(benchmark::State& state, const std::string& name, const std::string& arguments) {
  PrivateCopy archive(ensure_tool_archive());
  std::string args = arguments;
  if (auto at = args.find("{subject-word}"); at != std::string::npos) {
    // The last word of a subject in the middle of the archive: an ordinary search, not the worst case.
    auto store = must(ms::MailStore::open(archive.path));
    auto word = must(with_db(store, [](mail_core::sqlite::Connection& c) -> base::Result<std::string> {
      auto st = c.prepare("SELECT subject FROM message WHERE rowid=50000");
      if (!st) return base::unexpected(st.error());
      auto row = st->step();
      if (!row) return base::unexpected(row.error());
      std::string subject(st->column_text(0));
      return subject.substr(subject.rfind(' ') + 1);
    }));
    args.replace(at, std::string("{subject-word}").size(), word);
  }
  if (auto at = args.find("{longest-thread}"); at != std::string::npos) {
    // A message of the longest conversation, so the thread is read whole up to its cap.
    auto store = must(ms::MailStore::open(archive.path));
    auto id = must(with_db(store, [](mail_core::sqlite::Connection& c) -> base::Result<std::string> {
      auto st = c.prepare(
          "SELECT id FROM message WHERE threadKey=(SELECT threadKey FROM message GROUP BY "
          "accountId,threadKey "
          "ORDER BY COUNT(*) DESC LIMIT 1) LIMIT 1");
      if (!st) return base::unexpected(st.error());
      auto row = st->step();
      if (!row) return base::unexpected(row.error());
      return std::string(st->column_text(0));
    }));
    args.replace(at, std::string("{longest-thread}").size(), id);
  }
  ToolServer server(archive.path);
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
                              R"(","arguments":)" + args + "}}\n";
  server.round_trip(request);  // warms the page cache
  std::vector<double> micros;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bytes = server.round_trip(request);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(read_tool, list_accounts, "list_accounts", "{}")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, list_messages, "list_messages", R"({"limit":100})")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, list_messages_label, "list_messages", R"({"label":"Etichetta 7","limit":100})")
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, search_messages_word, "search_messages",
                  R"({"query":"{subject-word}","limit":100})")
    ->UseRealTime()
    ->MinTime(1.0);
// A prefix that every reply's subject matches.
BENCHMARK_CAPTURE(read_tool, search_messages_re, "search_messages", R"({"query":"re","limit":100})")
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, read_message_thread, "read_message",
                  R"({"message_id":"{longest-thread}","include_thread":true})")
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, awaiting_reply, "awaiting_reply", R"({"days":60})")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, get_writing_style, "get_writing_style", "{}")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, list_tasks, "list_tasks", R"({"limit":100})")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, messages_to_triage, "messages_to_triage", R"({"days":30,"limit":30})")
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, list_labels, "list_labels", "{}")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(read_tool, messages_to_label, "messages_to_label", R"({"days":90,"limit":50})")
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
