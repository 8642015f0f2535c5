#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>

namespace torvex::bench {

std::vector<RatioPair>& ratio_pairs() {
  static std::vector<RatioPair> pairs;
  return pairs;
}

namespace {

// Console output as usual, plus the real time per iteration of every run,
// keyed by the benchmark's name without its arguments.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      times_[name] = run.GetAdjustedRealTime();
    }
  }

  void PrintRatios() const {
    for (const auto& pair : ratio_pairs()) {
      const auto s = times_.find(pair.subject);
      const auto b = times_.find(pair.baseline);
      if (s == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("ratio  %s / %s = %.2fx\n", pair.subject.c_str(), pair.baseline.c_str(), s->second / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

}  // namespace torvex::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  torvex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
