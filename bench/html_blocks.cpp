// Cost of building the block trees of the developers' mail corpus (libs/mail-desktop/tests/html-corpus)
// with no style sheets, against gumbo's own parse of the same bytes (default options, output destroyed).
// The trees are built from parses made once beforehand and are dropped inside the loop. Both run in the
// same process; the ratio build / parse is printed at the end (target at most 1.0).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/html/gumbo_tree.hpp"

namespace {

using namespace corvenzo::html;

std::vector<std::string>& corpus() {
  static std::vector<std::string> mails = [] {
    std::vector<std::string> out;
    const auto dir = std::filesystem::path(__FILE__).parent_path() / "../libs/mail-desktop/tests/html-corpus";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".html") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }();
  return mails;
}

size_t corpus_bytes() {
  size_t n = 0;
  for (const auto& m : corpus())
    n += m.size();
  return n;
}

void BM_GumboParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& m : corpus()) {
      GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, m.data(), m.size());
      benchmark::DoNotOptimize(out->root);
      gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
}

void BM_BuildBlocks(benchmark::State& state) {
  std::vector<ParsedHtml> parsed;
  for (const std::string& m : corpus())
    parsed.push_back(ParsedHtml::parse(m));
  const DeclarationsMap none;
  for (auto _ : state) {
    for (const ParsedHtml& p : parsed) {
      Builder builder(none);
      auto blocks = build_blocks(builder, p.root());
      benchmark::DoNotOptimize(blocks.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) us_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto a = us_.find("BM_BuildBlocks"), b = us_.find("BM_GumboParse");
    if (a == us_.end() || b == us_.end()) return;
    std::printf(
        "\ncorpus of %zu mails, %zu bytes: build %.1f us, gumbo parse %.1f us; ratio %.2f (target at most "
        "1.0)\n",
        corpus().size(), corpus_bytes(), a->second, b->second, a->second / b->second);
  }

 private:
  std::map<std::string, double> us_;
};

}  // namespace

BENCHMARK(BM_GumboParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildBlocks)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  corpus();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
