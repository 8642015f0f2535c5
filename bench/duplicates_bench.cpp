// The duplicate scan over 20 000 generated tracks (about a quarter of them
// followed by a near-copy with the same fingerprint) with its duration
// buckets and its worker pool, against brute force: every pair of tracks
// compared on one core (one bucket holding the whole library, one thread).
// Both must find the same groups in the same order; the brute force reports
// an error when they do not.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "duplicates/duplicates.h"
#include "ratio_report.h"
#include "support/generated_library.h"

namespace {

using torvex::duplicates::DuplicateConfig;
using torvex::duplicates::DuplicateDetector;
using torvex::duplicates::DuplicateGroup;

constexpr std::size_t kTracks = 20000;

const std::vector<torvex::models::Track>& library() {
  static const auto tracks = torvex::test::generated_library(kTracks, 2026);
  return tracks;
}

DuplicateDetector brute_force() {
  DuplicateConfig config = torvex::test::kGeneratedScan;
  config.duration_tolerance = 1e12;  // every track in bucket 0
  return DuplicateDetector(config, 1);
}

std::vector<DuplicateGroup>& scan_groups() {
  static std::vector<DuplicateGroup> groups;
  return groups;
}

void BM_DetectDuplicates(benchmark::State& state) {
  const DuplicateDetector detector(torvex::test::kGeneratedScan);
  for (auto _ : state) {
    auto groups = detector.detect_duplicates(library());
    benchmark::DoNotOptimize(groups.data());
    scan_groups() = std::move(groups);
  }
}
BENCHMARK(BM_DetectDuplicates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Runs after the scan and checks its groups against the scan's.
void BM_BruteForceAllPairs(benchmark::State& state) {
  const DuplicateDetector detector = brute_force();
  std::vector<DuplicateGroup> groups;
  for (auto _ : state) {
    groups = detector.detect_duplicates(library());
    benchmark::DoNotOptimize(groups.data());
  }
  if (groups != scan_groups() || groups.empty()) {
    state.SkipWithError("the scan's groups differ from those of all pairs");
    return;
  }
  std::fprintf(stderr, "same %zu groups both ways\n", groups.size());
}
BENCHMARK(BM_BruteForceAllPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

TORVEX_BENCH_RATIO(BM_DetectDuplicates, BM_BruteForceAllPairs);

}  // namespace
