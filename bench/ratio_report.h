#pragma once

// A main() for benchmark programs that, after the usual console report,
// prints how each benchmark compares with its baseline:
//   ratio  BM_Thing / BM_Baseline = 3.21x
// Pairs are declared with TORVEX_BENCH_RATIO(thing, baseline).

#include <string>
#include <vector>

namespace torvex::bench {

struct RatioPair {
  std::string subject;
  std::string baseline;
};

std::vector<RatioPair>& ratio_pairs();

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
