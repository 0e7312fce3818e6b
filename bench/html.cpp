// Cost of `Document::parse_with` (bounded parse, style sheets, cascade, block build, nesting check, hash) on
// each mail of the developers' corpus (libs/mail-desktop/tests/html-corpus), against gumbo's own parse of
// the same bytes (default options, output destroyed) in the same run. The corpus mails are a few KB, so
// each is repeated (html, head and body merge in the parse) until it is at least 64 KB, the size of a
// large newsletter. The median over the mails of the ratio document / gumbo is printed at the end
// (target at most 2.5). Bodies that hit a bound are timed as well, for context.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvenzo/html/document.hpp"

namespace {

using namespace corvenzo::html;

struct Mail {
  std::string name;
  std::string html;
};

std::vector<Mail>& corpus() {
  static std::vector<Mail> mails = [] {
    std::vector<Mail> out;
    const auto dir = std::filesystem::path(__FILE__).parent_path() / "../libs/mail-desktop/tests/html-corpus";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".html") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      const std::string one = s.str();
      std::string html;
      while (html.size() < 64 * 1024)
        html += one;
      out.push_back({e.path().stem().string(), std::move(html)});
    }
    std::sort(out.begin(), out.end(), [](const Mail& a, const Mail& b) { return a.name < b.name; });
    return out;
  }();
  return mails;
}

void BM_Gumbo(benchmark::State& state, const std::string* html) {
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html->data(), html->size());
    benchmark::DoNotOptimize(out->root);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html->size()));
}

void BM_Document(benchmark::State& state, const std::string* html) {
  const InlineImages none;
  ParseStats st;
  Document::parse_with(*html, none, st);
  if (st.outcome != ParseStats::Outcome::Parsed) state.SkipWithError("the mail hit a bound");
  for (auto _ : state) {
    Document d = Document::parse_with(*html, none);
    benchmark::DoNotOptimize(d.blocks().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html->size()));
  state.counters["rules"] = static_cast<double>(st.rules);
  state.counters["nodes"] = static_cast<double>(st.nodes);
}

std::vector<std::pair<std::string, std::string>>& bombs() {
  static std::vector<std::pair<std::string, std::string>> b = [] {
    std::vector<std::pair<std::string, std::string>> out;
    std::string formatting = "<p>";
    for (int i = 0; i < 2000; ++i)
      formatting += "<b id=" + std::to_string(i) + ">";
    for (int i = 0; i < 3000; ++i)
      formatting += "<p>x";
    out.emplace_back("unclosed_formatting", formatting);
    std::string nested;
    for (int i = 0; i < 19000; ++i)
      nested += "<div>";
    out.emplace_back("nested_div_19000_kept", nested);  // within the limits: gumbo's own depth cost
    std::string every = "<style>* {";
    for (int i = 0; i < 40; ++i)
      every += "color:red;";
    every += "}</style>";
    for (int i = 0; i < 2000; ++i)
      every += "<p>x</p>";
    out.emplace_back("sheet_matching_everything", every);
    std::string chain = "<style>";
    for (int r = 0; r < 400; ++r) {
      chain += "[zz]";
      for (int i = 0; i < 80; ++i)
        chain += "+i";
      chain += "{color:red}";
    }
    chain += "</style>";
    for (int i = 0; i < 16000; ++i)
      chain += "<i></i>";
    out.emplace_back("matching_budget", chain);
    return out;
  }();
  return b;
}

void BM_Bound(benchmark::State& state, const std::string* html) {
  for (auto _ : state) {
    Document d = Document::parse_with(*html, {});
    benchmark::DoNotOptimize(d.blocks().data());
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        us_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::vector<double> ratios;
    std::printf("\n");
    for (const Mail& m : corpus()) {
      const auto d = us_.find("document/" + m.name), g = us_.find("gumbo/" + m.name);
      if (d == us_.end() || g == us_.end()) continue;
      ratios.push_back(d->second / g->second);
      std::printf("%-22s %7zu bytes: document %8.1f us, gumbo %8.1f us, ratio %.2f\n", m.name.c_str(),
                  m.html.size(), d->second, g->second, ratios.back());
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    std::printf("median ratio document / gumbo over %zu mails: %.2f (target at most 2.5)\n", n, median);
  }

 private:
  std::map<std::string, double> us_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Mail& m : corpus()) {
    benchmark::RegisterBenchmark(("gumbo/" + m.name).c_str(), BM_Gumbo, &m.html)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("document/" + m.name).c_str(), BM_Document, &m.html)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& [name, html] : bombs())
    benchmark::RegisterBenchmark(("bound/" + name).c_str(), BM_Bound, &html)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
