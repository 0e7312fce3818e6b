// Throughput of plain_text and authored_text on a realistic newsletter, and their growth on hostile bodies:
// time per byte at 8 MB over time per byte at 1 MB should stay near 1 (linear work).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mail_core/text.hpp"

namespace {

// Times both functions on an ordinary body and on five kinds of hostile body at 1, 2, 4 and 8 MB.
// Registration in main only stores closures; a body is built when a benchmark first needs it and
// kept in a cache that both functions read, so they get identical input. RatioReporter passes
// results on to the console and gathers the hostile ones on the way, for the ratios printed after
// the last benchmark.
constexpr size_t kMB = 1 << 20;

std::string newsletter(size_t target) {
  std::string s =
      R"(<!DOCTYPE html><html lang="it"><head><meta charset="utf-8"><title>Le offerte della settimana</title>
<style type="text/css">
body{margin:0;padding:0;font-family:Helvetica,Arial,sans-serif} .card>a{color:#0a58ca} td{padding:8px}
@media (max-width:600px){.col{display:block!important;width:100%!important}}
</style></head><body>
<table role="presentation" width="100%" cellpadding="0" cellspacing="0"><tr><td align="center">
<table width="600"><tr><td><h1>Ciao Giulia, ecco le novit&agrave; per te</h1>
<p>Sconti fino al 40&nbsp;% su tutta la collezione &ndash; solo fino a domenica.</p></td></tr>
)";
  int n = 0;
  // Whole rows are added until the target is reached, then the footer, so the result is longer
  // than asked but no row is cut. Row 1 costs 11,90 instead of 21,90; row 90 wraps round to 10,90.
  while (s.size() < target) {
    ++n;
    s += "<tr><td class=\"col card\"><img src=\"https://cdn.example.it/p/" + std::to_string(n) +
         ".jpg\" width=\"280\" alt=\"Prodotto\"><br>\n<h3>Prodotto n.&nbsp;" + std::to_string(n) +
         "</h3>\n<p>Qualit&agrave; garantita, spedizione gratuita. Prezzo: " + std::to_string(10 + n % 90) +
         ",90&nbsp;&euro; invece di " + std::to_string(20 + n % 90) +
         ",90&nbsp;&euro;.</p>\n<a href=\"https://shop.example.it/p/" + std::to_string(n) +
         "?utm_source=newsletter&amp;utm_medium=email&amp;utm_campaign=w12\">Scopri di pi&ugrave; &rarr;</a>"
         "</td></tr>\n";
  }
  s += "<tr><td><p style=\"font-size:10px\">&copy; 2024 Esempio S.r.l. &mdash; <a "
       "href=\"https://shop.example.it/u\">"
       "Disiscriviti</a></p></td></tr></table></td></tr></table><script>t('open')</script></body></html>\n";
  return s;
}

// Cuts the result to exactly size bytes, so the last copy of unit may stop inside a tag or an
// entity. An empty unit would loop for ever if head is shorter than size.
std::string fill(std::string head, std::string_view unit, size_t size) {
  while (head.size() < size)
    head.append(unit);
  head.resize(size);
  return head;
}

// Bodies that make a naive engine or a repeated global replace grow faster than the input.
std::string hostile(const std::string& kind, size_t size) {
  // No closing style tag ever comes, so a search for one runs to the end of the body.
  if (kind == "unclosed_style")
    return fill("<style type=\"text/css\">", "a{b:c} <p>x &amp; y</p> <head x>\n", size);
  if (kind == "one_line") return fill("On ", "parola &egrave; <b>wrote</b> ", size);
  if (kind == "anchors")  // about 10,000 anchors per megabyte
    return fill("", "<a href=\"https://example.com/track?id=12345&amp;u=6789\">Link</a>&nbsp;\n", size);
  if (kind == "open_tags") return fill("", "<head <title <script x <br ", size);
  if (kind == "header_lines") return fill("", "From: a\nOn b\nDa: c\n", size);
  return {};
}

// The key must settle the content, since make runs only on a miss: hostile keys carry the size, as
// in anchors1048576. The library may call a benchmark function several times to find its iteration
// count, and those calls reuse the body. References stay valid when later bodies are inserted.
const std::string& cached(const std::string& key, const std::function<std::string()>& make) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make()).first;
  return it->second;
}

void run(benchmark::State& state, const std::string& text, bool authored) {
  for (auto _ : state) {
    std::string out = authored ? mail_core::text::authored_text(text) : mail_core::text::plain_text(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Collects the time per byte of each hostile run and prints the 8 MB / 1 MB ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const std::string& name = r.run_name.function_name;
      // Aggregates such as the mean are skipped. function_name leaves out the argument, so the
      // four sizes of plain_text/hostile/anchors meet under one key.
      if (r.run_type != Run::RT_Iteration || name.find("/hostile/") == std::string::npos ||
          r.run_name.args.empty())
        continue;
      const int mb = std::stoi(r.run_name.args);
      // The time is per iteration in the benchmark's own unit, which cancels in the ratio. With 4
      // ms at 1 MB and 40 ms at 8 MB the ratio is 5 / 4 = 1.25.
      per_byte_[name][mb] = r.GetAdjustedRealTime() / (static_cast<double>(mb) * kMB);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ntime per byte, 8 MB / 1 MB (linear: about 1, target at most 1.5)\n");
    for (const auto& [name, sizes] : per_byte_) {
      // A command-line filter can leave out a size, and at() would throw on it.
      if (!sizes.count(1) || !sizes.count(8)) continue;
      std::printf("  %-44s %.2f\n", name.c_str(), sizes.at(8) / sizes.at(1));
    }
  }

 private:
  std::map<std::string, std::map<int, double>> per_byte_;
};

}  // namespace

int main(int argc, char** argv) {
  for (bool authored : {false, true}) {
    const std::string fn = authored ? "authored_text" : "plain_text";
    benchmark::RegisterBenchmark((fn + "/newsletter_128KB").c_str(), [authored](benchmark::State& state) {
      run(state, cached("newsletter", [] { return newsletter(128 * 1024); }), authored);
    })->Unit(benchmark::kMicrosecond);
    for (std::string kind : {"unclosed_style", "one_line", "anchors", "open_tags", "header_lines"}) {
      // The closure runs after both loops have ended, so it holds copies of kind and authored.
      benchmark::RegisterBenchmark(
          (fn + "/hostile/" + kind).c_str(),
          [kind, authored](benchmark::State& state) {
            const size_t size = static_cast<size_t>(state.range(0)) * kMB;
            run(state, cached(kind + std::to_string(size), [&] { return hostile(kind, size); }), authored);
          })
          ->Arg(1)
          ->Arg(2)
          ->Arg(4)
          ->Arg(8)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
