// The rich-text JSON form of a 2,000-run formatting, read and written, against nlohmann's own parse and dump
// of the same text in the same run; and the HTML and Markdown conversions of a 50 KB body, as context.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "base/json.hpp"
#include "corvenzo/rich/conversions.hpp"
#include "corvenzo/rich/runs.hpp"
#include "support/timing.hpp"

namespace {

using namespace corvenzo::rich;

// A long composed message: marks changing every few words, a link now and then.
const Runs& formatting() {
  static const Runs runs = [] {
    // The seed is fixed and the raw generator output is used without a distribution, so the runs
    // are the same with every standard library. Adding or moving a draw changes everything after
    // it.
    std::mt19937 rng(42);
    Runs r;
    for (int k = 0; k < 2000; ++k) {
      Attrs a;
      a.b = rng() % 3 == 0;
      a.i = rng() % 4 == 0;
      a.u = rng() % 8 == 0;
      a.s = rng() % 16 == 0;
      if (rng() % 10 == 0)
        a.a = "https://example.com/articles/" + std::to_string(rng() % 100000) + "?ref=mail";
      // Lengths run from 1 to 200, so no run is empty.
      r.push_back(1 + rng() % 200, a);
    }
    return r;
  }();
  return runs;
}

// Built once and shared: it is the input of both readers, and its size is the byte count for all
// four throughput figures, which keeps them comparable.
const std::string& formatting_json() {
  static const std::string text = write_json(formatting());
  return text;
}

void BM_RichRead(benchmark::State& state) {
  const std::string& text = formatting_json();
  for (auto _ : state) {
    auto runs = read_json(text);
    if (!runs) state.SkipWithError(runs.error().message().c_str());
    benchmark::DoNotOptimize(runs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RichWrite(benchmark::State& state) {
  const Runs& runs = formatting();
  for (auto _ : state) {
    std::string text = write_json(runs);
    benchmark::DoNotOptimize(text);
  }
  // The size is asked for after the loop, so a first call that still has to build the text is not
  // timed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * formatting_json().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = formatting_json();
  for (auto _ : state) {
    auto doc = base::json::Json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed once before the loop, so that only the dump is timed.
  const auto doc = base::json::Json::parse(formatting_json());
  for (auto _ : state) {
    std::string text = doc.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * formatting_json().size()));
}

BENCHMARK(BM_RichRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RichWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMicrosecond);

// A 50 KB body of paragraphs, bullet and numbered lists, addresses and HTML specials; its runs mark words.
struct Body {
  std::string text;
  // Lengths are counted in bytes of text, as word.size() gives them, and must add up to
  // text.size() in the end.
  Runs runs;
  std::string markdown;
};
const Body& body() {
  static const Body b = [] {
    std::mt19937 rng(3);
    // The entry ending in 12 is split into two literals because a hex escape takes in every hex
    // digit that follows it.
    const char* words[] = {"mail",
                           "caf\xC3\xA9",
                           "Corvenzo",
                           "&",
                           "<tag>",
                           "\"quoted\"",
                           "it's",
                           "https://example.com/x",
                           "meeting",
                           "tomorrow",
                           "\xE2\x82\xAC"
                           "12",
                           "ok."};
    Body out;
    int line = 0;
    // The size is tested only between lines, so the text ends with a whole line, at or a little
    // over 51,200 bytes.
    while (out.text.size() < 50 * 1024) {
      std::string l;
      const int kind = line++ % 7;
      if (kind == 3) l = "\xE2\x80\xA2 ";
      if (kind == 4) l = std::to_string(line % 20) + ". ";
      std::string md = kind == 3 ? "- " : l;
      for (int w = 0, n = 4 + static_cast<int>(rng() % 12); w < n; ++w) {
        const std::string word = words[rng() % std::size(words)];
        // The word's offset in the finished text, so it has to be taken before the word is
        // appended to l.
        const size_t at = out.text.size() + l.size();
        l += word + " ";
        if (rng() % 4 == 0) {
          // Fills the gap since the last run with plain text. With 40 bytes covered and a word at
          // 52, this adds 12 plain bytes, and a five-byte bold word then brings the total to 57.
          // The gap is zero if the very first word is bold.
          out.runs.push_back(at - out.runs.total(), Attrs{});
          Attrs a;
          a.b = true;
          out.runs.push_back(word.size(), a);
          md += "**" + word + "** ";
        } else {
          md += word + " ";
        }
      }
      out.text += l + "\n";
      out.markdown += md + "\n";
    }
    // Covers what follows the last bold word, at least its space and the newline, so the runs
    // reach the end of the text.
    out.runs.push_back(out.text.size() - out.runs.total(), Attrs{});
    out.runs.normalize();
    return out;
  }();
  return b;
}

void BM_ToHtml50KB(benchmark::State& state) {
  const Body& b = body();
  // Checked once, ahead of the timing, since the runs were put together by hand from byte offsets.
  if (!b.runs.fits(b.text)) state.SkipWithError("the body's runs do not fit");
  for (auto _ : state) {
    std::string html = to_html(b.text, b.runs);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.text.size()));
}

void BM_FromMarkdown50KB(benchmark::State& state) {
  const Body& b = body();
  for (auto _ : state) {
    RichText rt = from_markdown(b.markdown);
    benchmark::DoNotOptimize(rt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.markdown.size()));
}

BENCHMARK(BM_ToHtml50KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromMarkdown50KB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_support::RealTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  auto ratio = [&](const char* ours, const char* theirs, const char* label) {
    // Tested with count first, because operator[] would insert a zero time for a benchmark that
    // was filtered out and the division would use it.
    if (!t.count(ours) || !t.count(theirs)) return;
    std::printf("  %-26s %.2fx\n", label, t[ours] / t[theirs]);
  };
  std::printf(
      "\nrich-text JSON of %zu runs (%zu bytes) / nlohmann on the same text (time ratio, target <= 1.5):\n",
      formatting().size(), formatting_json().size());
  // The keys are the function names given to BENCHMARK, so renaming a function silently drops its
  // line here.
  ratio("BM_RichRead", "BM_NlohmannParse", "read / parse");
  ratio("BM_RichWrite", "BM_NlohmannDump", "write / dump");
  // A ratio of sums, not a mean of the two ratios: read 30 and write 10 against parse 20 and dump
  // 5 give 40 / 25 = 1.60x.
  if (t.count("BM_RichRead") && t.count("BM_RichWrite") && t.count("BM_NlohmannParse") &&
      t.count("BM_NlohmannDump"))
    std::printf("  %-26s %.2fx\n", "read + write / parse + dump",
                (t["BM_RichRead"] + t["BM_RichWrite"]) / (t["BM_NlohmannParse"] + t["BM_NlohmannDump"]));
  benchmark::Shutdown();
  return 0;
}
