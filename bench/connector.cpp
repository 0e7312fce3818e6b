// Linking our entry into a 2 MiB assistant configuration, JSON and TOML, against what any program that
// rewrites such a file pays at least: one raw read, a parse with the plain library (nlohmann, toml++), its
// dump, and two fsync'd writes of the same size (the backup and the file). The link adds the safety on top:
// the vetted open, the strict reader, the second read that detects a concurrent change, the editor that
// keeps every other TOML byte with its validating parse, and the atomic replacements. Targets: 1.5x (JSON)
// and 3x (TOML), printed after the runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "corvenzo/services/write_atomically.hpp"
#include "corvenzo/toml_edit/toml.hpp"
#include "corvenzo/views/settings/connector.hpp"
#include "support/ratio_reporter.hpp"
#include "test_support/result.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace connector = corvenzo::views::settings::connector;
using base::json::Json;

// The 16 KiB gap below the limit matters for the TOML text: make_toml tests the size before it
// appends a profile, so its last one can end a little past kTarget.
constexpr size_t kTarget = connector::kMaxConfigBytes - 16 * 1024;

// A desktop assistant's file as it grows: settings, a long history of projects, a few servers.
std::string make_json() {
  Json root = Json::object();
  root["theme"] = "dark";
  root["mcpServers"] = Json::object();
  root["mcpServers"]["files"] = {{"command", "/usr/local/bin/files-mcp"}, {"args", {"--root", "/home/u"}}};
  // An entry of our own name is already there, disabled and with another command, so the first
  // link has to change an existing entry instead of adding one.
  root["mcpServers"]["corvenzo"] = {{"command", "/old/corvenzo-mcp"},
                                    {"args", Json::array()},
                                    {"disabled", true},
                                    {"env", {{"CORVENZO_DB_PATH", "/home/u/mail.sqlite"}}}};
  root["mcpServers"]["search"] = {{"command", "search-mcp"}, {"env", {{"KEY", "k"}}}};
  // This reference is used until the end of the function. It stays valid because root gets no
  // further keys; with an object type that stores its members side by side, a new key could move
  // them.
  Json& projects = root["projects"] = Json::object();
  for (size_t i = 0;; ++i) {
    const std::string n = std::to_string(i);
    projects["/home/u/src/project-" + n] = {
        {"allowedTools", {"Read", "Edit", "Bash(git:*)"}},
        {"history", {{{"display", "fix the build of " + n}, {"pasted", false}}}},
        {"lastCost", 0.125 * double(i % 9)},
        {"lastSessionId", "3f2a-" + n},
        {"trusted", i % 2 == 0}};
    // Measuring means serializing the whole document, so it is done on every 256th project only.
    // The text can therefore overshoot kTarget by up to 256 projects, which the loop below takes
    // off again.
    if (i % 256 == 0 && base::json::write_pretty(root).size() > kTarget) break;
  }
  // Back under the size by whole projects (each some 300 bytes).
  std::string text = base::json::write_pretty(root);
  // The extra 1 is the newline appended after the loop.
  while (text.size() + 1 > kTarget) {
    auto& members = projects.get_ref<Json::object_t&>();
    // Dividing by 200, less than a project takes, drops too many rather than too few, so one pass
    // normally does. With 40,000 bytes too many, 40000 / 200 + 1 = 201 projects go, some 60,000
    // bytes. The subtraction can't wrap, because the loop condition has just shown the text to be
    // larger than kTarget.
    for (size_t drop = (text.size() + 1 - kTarget) / 200 + 1; drop > 0 && !members.empty(); --drop)
      members.erase(std::prev(members.end()));
    text = base::json::write_pretty(root);
  }
  text.push_back('\n');
  return text;
}

std::string make_toml() {
  std::string s = "# Assistant configuration\nmodel = \"o3\"\napproval_policy = \"on-request\"\n\n";
  size_t i = 0;
  // Appends one table with comments, an array over several lines with a trailing comma, and an
  // inline table, which are details an editor has to carry over. For k = 13 it writes p13,
  // temperature 0.3, max_tokens 1013 and rpm 66 (60 + 13 % 7).
  auto profile = [&](size_t k) {
    const std::string n = std::to_string(k);
    s += "# profile " + n + "\n[profiles.p" + n + "]\nmodel = \"model-" + n + "\"  # the model\n";
    s += "temperature = 0." + std::to_string(k % 10) + "\nmax_tokens = " + std::to_string(1000 + k) + "\n";
    s += "tags = [\n  \"alpha\", # first\n  \"beta\",\n]\nlimits = { rpm = " + std::to_string(60 + k % 7) +
         " }\n\n";
  };
  // Half of the profiles come before the server tables and half after, so the edited entry has
  // about 1 MiB of foreign text on either side.
  while (s.size() < kTarget / 2)
    profile(i++);
  s += "[mcp_servers.files]\ncommand = \"/usr/local/bin/files-mcp\"\nargs = [\"--root\", \"/home/u\"]\n\n";
  s += "[mcp_servers.corvenzo]\ncommand = \"/old/corvenzo-mcp\"\nenabled = false\n\n";
  s += "[mcp_servers.corvenzo.env]\nCORVENZO_DB_PATH = \"/home/u/mail.sqlite\"\n\n";
  // The index runs on from the first half. Starting again at 0 would repeat [profiles.p0], and
  // TOML refuses a table that is defined twice.
  while (s.size() < kTarget)
    profile(i++);
  return s;
}

// Members are initialized in the order they are declared: dir must stay first, since the paths
// come from it, and both texts are complete before the constructor body writes them.
struct Files {
  test_support::TempDir dir{"corvenzo-bench-connector"};
  std::string exe = dir.file("app/corvenzo-mcp");
  std::string archive = dir.file("mail.sqlite");
  std::string json = dir.file("claude/claude_desktop_config.json");
  std::string toml = dir.file("codex/config.toml");
  std::string json_text = make_json();
  std::string toml_text = make_toml();
  Files() {
    test_support::must(corvenzo::services::write_atomically(exe, ""));
    test_support::must(corvenzo::services::write_atomically(json, json_text));
    test_support::must(corvenzo::services::write_atomically(toml, toml_text));
    // Only the directory of this file is needed: fsynced_write later creates raw/config.a and
    // raw/config.b in it, and O_CREAT makes no directories.
    test_support::must(corvenzo::services::write_atomically(dir.file("raw/config"), ""));
  }
};

Files& files() {
  static Files f;
  return f;
}

// Reads in 64 KiB pieces until read returns 0 or fails. A file that can't be opened gives an empty
// string.
std::string raw_read(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, size_t(n));
  ::close(fd);
  return out;
}

bool fsynced_write(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The whole text must go out in one write call; a short count is reported as failure, not
  // continued. fsync runs only after a full write.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even when the write has failed; its own
  // error counts as well.
  return ::close(fd) == 0 && ok;
}

// Nothing restores the file between iterations, so each link starts from what the one before it
// left, and only the first meets the entry as generated.
void link(benchmark::State& state, connector::ConnectorApp app, const std::string& path) {
  Files& f = files();
  for (auto _ : state) {
    if (auto r = connector::apply(app, path, f.exe, f.archive, connector::ConnectorMode::Link); !r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
  }
  // The size is taken from the file after the loop, since linking may have changed its length.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw_read(path).size()));
}

void BM_OursJson(benchmark::State& state) {
  link(state, connector::ConnectorApp::Claude, files().json);
}
void BM_OursToml(benchmark::State& state) {
  link(state, connector::ConnectorApp::ChatGPT, files().toml);
}

void BM_LibraryJson(benchmark::State& state) {
  Files& f = files();
  const std::string raw = f.dir.file("raw/config");
  for (auto _ : state) {
    const std::string text = raw_read(f.json);
    // The ordered type keeps the keys in file order; nlohmann's default type would sort them.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    const std::string out = doc.dump(2) + "\n";
    // The results go to two side files, so the input stays the same for each iteration.
    if (!fsynced_write(raw + ".a", out) || !fsynced_write(raw + ".b", out)) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.json_text.size()));
}

void BM_LibraryToml(benchmark::State& state) {
  Files& f = files();
  const std::string raw = f.dir.file("raw/config");
  for (auto _ : state) {
    const std::string text = raw_read(f.toml);
    // In this form toml++ returns a parse error in the result instead of throwing, so the result
    // has to be tested before table() is used.
    toml::parse_result parsed = toml::parse(std::string_view(text));
    if (!parsed) {
      state.SkipWithError("toml++ refused the file");
      return;
    }
    std::ostringstream dumped;
    dumped << parsed.table();
    const std::string out = dumped.str();
    if (!fsynced_write(raw + ".a", out) || !fsynced_write(raw + ".b", out)) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.toml_text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("ours/json", BM_OursJson)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("library/json", BM_LibraryJson)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ours/toml", BM_OursToml)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("library/toml", BM_LibraryToml)->Unit(benchmark::kMillisecond);
  // Builds and writes both files now, so that this cost can't fall into a benchmark.
  files();
  std::printf("JSON %zu bytes, TOML %zu bytes, in %s\n", files().json_text.size(), files().toml_text.size(),
              files().dir.path().c_str());
  // The target is chosen by name: exactly "json" gets 1.5 and any other name 3.0, so a further
  // format would be held to the TOML target.
  bench_support::RatioReporter reporter("ms", 8,
                                        [](const std::string& name) { return name == "json" ? 1.5 : 3.0; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
