#pragma once

// A main() for benchmark programs that, after the usual console report,
// prints how each benchmark compares with its baseline:
//   ratio  BM_Thing / BM_Baseline = 3.21x  (medians of 5 and 5 runs; run by run 3.02x .. 3.40x, median 3.19x)
// The ratio is that of the two medians of real time per iteration over the
// repetitions (5 unless --benchmark_repetitions or BENCHMARK_REPETITIONS
// says otherwise); the spread is that of the ratios of the n-th repetition
// of each. Pairs are declared with TORVEX_BENCH_RATIO(thing, baseline).

#include <string>
#include <vector>

namespace torvex::bench {

struct RatioPair {
  std::string subject;
  std::string baseline;
};

std::vector<RatioPair>& ratio_pairs();

// The processors this process may run on (its affinity mask, as taskset
// sets it), not all the machine's; at least 1.
unsigned usable_processors();

// Marks the run as failed (a benchmark found its subject wrong, not merely
// slow): the program exits non-zero after its report.
void mark_failed();

struct RatioRegistrar {
  RatioRegistrar(std::string subject, std::string baseline) {
    ratio_pairs().push_back({std::move(subject), std::move(baseline)});
  }
};

}  // namespace torvex::bench

#define TORVEX_BENCH_CONCAT_(a, b) a##b
#define TORVEX_BENCH_CONCAT(a, b) TORVEX_BENCH_CONCAT_(a, b)
#define TORVEX_BENCH_RATIO(subject, baseline) \
  static ::torvex::bench::RatioRegistrar TORVEX_BENCH_CONCAT(torvex_ratio_, __LINE__)(#subject, #baseline)
