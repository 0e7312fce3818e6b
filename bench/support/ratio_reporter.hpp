#pragma once
// Google Benchmark's console output, then one table of "ours/<name>" against "library/<name>" from the same
// run: the two times, their ratio and the target the benchmark sets for that name.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `unit` heads the time columns ("ms", "us"); `target` gives the limit for a name without its prefix.
  RatioReporter(std::string unit, int name_width, std::function<double(const std::string&)> target)
      : unit_(std::move(unit)), width_(name_width), target_(std::move(target)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::string ours = "ours " + unit_, library = "library " + unit_;
    std::printf("\n%-*s %12s %12s %7s %7s\n", width_, "input", ours.c_str(), library.c_str(), "ratio",
                "target");
    for (const auto& [name, time] : times_) {
      if (!name.starts_with("ours/")) continue;
      const std::string bare = name.substr(5);
      const auto lib = times_.find("library/" + bare);
      if (lib == times_.end()) continue;
      std::printf("%-*s %12.2f %12.2f %7.3f %7.2f\n", width_, bare.c_str(), time, lib->second,
                  time / lib->second, target_(bare));
    }
  }

 private:
  std::string unit_;
  int width_;
  std::function<double(const std::string&)> target_;
  std::map<std::string, double> times_;
};

}  // namespace bench_support
