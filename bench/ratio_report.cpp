#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

namespace torvex::bench {

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::vector<RatioPair>& ratio_pairs() {
  static std::vector<RatioPair> pairs;
  return pairs;
}

namespace {

std::atomic<bool> failed{false};

}  // namespace

void mark_failed() { failed.store(true); }

namespace {

// Unless the command line or the environment asks otherwise, every
// benchmark runs this many times, and its ratios are those of the medians.
constexpr std::string_view kDefaultRepetitions = "--benchmark_repetitions=5";

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The real time per iteration of every repetition of a benchmark, and the
// median the library computed over them.
struct Measured {
  std::string instance;  // the full name of the instance measured
  std::vector<double> repetitions;
  std::optional<double> median;

  std::optional<double> typical() const {
    if (median) return median;
    if (repetitions.empty()) return std::nullopt;
    return median_of(repetitions);
  }
};

// Console output as usual, plus the real times of every run, keyed by the
// benchmark's name without its arguments (of a benchmark with several
// arguments, the last one run counts).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string instance = run.run_name.str();
      Measured& m = times_[run.run_name.function_name];
      if (m.instance != instance) m = Measured{instance, {}, std::nullopt};
      if (run.run_type == Run::RT_Iteration) {
        m.repetitions.push_back(run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime) {
        m.median = run.GetAdjustedRealTime();
      }
    }
  }

  // "ratio  BM_A / BM_B = 1.23x", from the medians over the repetitions,
  // then how far the ratio of one repetition of each spreads.
  void PrintRatios() const {
    for (const auto& pair : ratio_pairs()) {
      const auto s = times_.find(pair.subject);
      const auto b = times_.find(pair.baseline);
      if (s == times_.end() || b == times_.end()) continue;
      const auto subject = s->second.typical();
      const auto baseline = b->second.typical();
      if (!subject || !baseline || *baseline <= 0) continue;
      std::printf("ratio  %s / %s = %.2fx", pair.subject.c_str(), pair.baseline.c_str(), *subject / *baseline);
      const auto& sr = s->second.repetitions;
      const auto& br = b->second.repetitions;
      const std::size_t n = std::min(sr.size(), br.size());
      if (n < 2) {
        std::printf("  (one run each)\n");
        continue;
      }
      std::vector<double> ratios;
      for (std::size_t i = 0; i < n; ++i) {
        if (br[i] > 0) ratios.push_back(sr[i] / br[i]);
      }
      if (ratios.empty()) {
        std::printf("\n");
        continue;
      }
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("  (medians of %zu and %zu runs; run by run %.2fx .. %.2fx, median %.2fx)\n", sr.size(), br.size(),
                  *lo, *hi, median_of(ratios));
    }
  }

 private:
  std::map<std::string, Measured> times_;
};

bool repetitions_given(int argc, char** argv) {
  if (std::getenv("BENCHMARK_REPETITIONS") != nullptr) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", std::strlen("--benchmark_repetitions")) == 0) return true;
  }
  return false;
}

}  // namespace

}  // namespace torvex::bench

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions(torvex::bench::kDefaultRepetitions);
  if (!torvex::bench::repetitions_given(argc, argv)) args.push_back(repetitions.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  torvex::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return torvex::bench::failed.load() ? 1 : 0;
}
