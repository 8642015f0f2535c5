#pragma once

// The latency counters of the benchmarks that time each call on its own:
// p50_us, p99_us and max_us of the samples (microseconds), and budget_us
// where the benchmark has a budget.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace torvex::bench {

// Sorts `us`; nothing is reported for no samples.
inline void report_latency(benchmark::State& state, std::vector<double>& us, double budget_us = 0.0) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
  if (budget_us > 0) state.counters["budget_us"] = budget_us;
}

}  // namespace torvex::bench
