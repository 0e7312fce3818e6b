// The TOML editor linking our entry in a 2 MiB configuration, against one toml++ parse of the same bytes. The
// edit covers everything the connector pays for: lexing, editing and both validating parses. After the runs
// it prints the time ratio edit / parse (target <= 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "corvenzo/toml_edit/toml.hpp"

#include "corvenzo/toml_edit/toml_edit.hpp"
#include "support/timing.hpp"

namespace {

using corvenzo::toml_edit::Document;
using corvenzo::toml_edit::Mode;

// Many tables with comments, multi-line arrays, strings of every form, numbers and dates; the servers sit in
// the middle, with our entry among them.
std::string make_config(size_t target) {
  std::string s = "# Assistant configuration\nmodel = \"o3\"\napproval_policy = \"on-request\"\n\n";
  size_t i = 0;
  auto profile = [&](size_t k) {
    std::string n = std::to_string(k);
    s += "# profile " + n + ": tuned for the nightly runs\n[profiles.p" + n + "]\n";
    s += "model = \"model-" + n + "\"  # the model\n";
    s += "temperature = 0." + std::to_string(k % 10) + "\nmax_tokens = " + std::to_string(1000 + k) + "\n";
    s += "created = 2024-03-" + std::to_string(10 + k % 18) + "T10:20:30Z\n";
    s += "path = 'C:\\Users\\u\\profiles\\" + n + "'\n";
    s += "tags = [\n  \"alpha\", # first\n  \"beta\",\n  \"gamma-" + n + "\",\n]\n";
    s += "limits = { rpm = " + std::to_string(60 + k % 7) + ", burst = 0x" + std::to_string(10 + k % 80) +
         " }\n";
    s += "notes = \"\"\"\nLine one of " + n + "\n[not a header]\n\"\"\"\n\n";
  };
  while (s.size() < target / 2)
    profile(i++);
  s += "[mcp_servers.files]\ncommand = \"/usr/local/bin/files-mcp\"\nargs = [\"--root\", \"/home/u\"]\n\n";
  s += "# mail\n[mcp_servers.corvenzo]\ncommand = \"/old/corvenzo-mcp\"\nenabled = false\n\n";
  s += "[mcp_servers.corvenzo.env]\nCORVENZO_DB_PATH = \"/home/u/mail.db\"\n\n";
  s += "[mcp_servers.search]\ncommand = \"search-mcp\"\nenv = { KEY = \"k\" }\n\n";
  while (s.size() < target)
    profile(i++);
  return s;
}

const std::string& config() {
  static const std::string s = make_config(2 * 1024 * 1024 - 4096);
  return s;
}

void BM_TomlLink(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    auto doc = Document::parse(text);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    auto ours = doc->entry("corvenzo");
    auto out = doc->edit("corvenzo", Mode::Link, "/opt/corvenzo/corvenzo-mcp", "/home/u/mail.db");
    if (!ours || !out) {
      state.SkipWithError("link failed");
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlLink)->Unit(benchmark::kMillisecond);

void BM_TomlParse(benchmark::State& state) {
  const std::string& text = config();
  for (auto _ : state) {
    toml::parse_result parsed = toml::parse(std::string_view(text));
    if (!parsed) {
      state.SkipWithError("toml++ refused the configuration");
      return;
    }
    benchmark::DoNotOptimize(&parsed.table());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_support::RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto edit = reporter.times.find("BM_TomlLink");
  auto parse = reporter.times.find("BM_TomlParse");
  if (edit != reporter.times.end() && parse != reporter.times.end()) {
    std::printf("\nlink / toml++ parse (time ratio, target <= 3): %.2fx  (%zu bytes)\n",
                edit->second / parse->second, config().size());
  }
  benchmark::Shutdown();
  return 0;
}
