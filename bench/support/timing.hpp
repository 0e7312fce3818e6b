#pragma once
// What the benchmarks time with beyond Google Benchmark's own figures: per-run latencies for percentiles,
// and the real times of every benchmark for the ratios printed once everything has run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "support/archive_gen.hpp"

namespace bench_support {

// Runs `once` for every iteration of `state` and keeps each run's latency in samples()[key]. `once` returns
// how many rows (or items) it produced, shown as the counter `counter`; it is given the run's index when it
// takes one.
template <class F>
void timed(benchmark::State& state, const std::string& key, const char* counter, F&& once) {
  auto& out = samples()[key];
  size_t i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t n;
    if constexpr (std::is_invocable_v<F&, size_t>)
      n = once(i++);
    else
      n = once();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(n);
    out.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    state.counters[counter] = static_cast<double>(n);
  }
}

// The main of a benchmark that keeps its own latencies: `prepare` makes what it reads (the archive) before
// anything is timed, `summary` prints what the samples say once everything has run.
template <class Prepare, class Summary>
int run_benchmarks(int argc, char** argv, Prepare&& prepare, Summary&& summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}

// Collects the real time of every run by benchmark name, for ratios between them after the run.
class RealTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace bench_support
