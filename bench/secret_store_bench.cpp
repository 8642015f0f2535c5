// The presence check from its cache against a keychain read: p50 and p99 of
// copilot_key_present answered by a fresh cache entry, and of a
// get_password round trip on the Secret Service (the anchor). The cached
// check should cost less than a thousandth of the round trip.
//
// It writes and deletes the store's copilot key, so it runs only on the
// private keyring of scripts/with-test-services:
//   scripts/with-test-services ./build/bench/bench_secret_store

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ratio_report.h"
#include "secret_store/secret_store.h"

namespace {

namespace store = torvex::secret_store;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 1000;
constexpr int kCachedBatches = 2000;
constexpr int kCallsPerBatch = 1000;  // the clock is read per batch, not per call

struct Measured {
  std::vector<double> nanos;  // per call, sorted
  std::string error;

  double at(double q) const {
    if (nanos.empty()) return 0.0;
    return nanos[std::min(nanos.size() - 1, static_cast<std::size_t>(q * static_cast<double>(nanos.size())))];
  }
};

bool on_test_keyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* test_bus = std::getenv("TORVEX_TEST_SESSION_BUS");
  return bus != nullptr && test_bus != nullptr && *test_bus != '\0' && std::string_view(bus) == test_bus;
}

double nanos_since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

Measured measure(bool cached) {
  Measured m;
  if (!on_test_keyring()) {
    m.error = "run under scripts/with-test-services (it writes the store's copilot key)";
    return m;
  }
  if (const auto set = store::set_copilot_api_key("bench-key"); !set) {
    m.error = set.error().to_string();
    return m;
  }
  if (cached) {
    if (!store::copilot_key_present()) m.error = "the key is not present";
    for (int b = 0; b < kCachedBatches && m.error.empty(); ++b) {
      const auto start = Clock::now();
      for (int i = 0; i < kCallsPerBatch; ++i) benchmark::DoNotOptimize(store::copilot_key_present());
      m.nanos.push_back(nanos_since(start) / kCallsPerBatch);
    }
  } else {
    for (int i = 0; i < kRoundTrips && m.error.empty(); ++i) {
      const auto start = Clock::now();
      const auto value = store::get_password(store::kCopilotApiKey);
      m.nanos.push_back(nanos_since(start));
      if (!value || !value->has_value()) m.error = "the round trip did not read the key";
    }
  }
  (void)store::delete_copilot_api_key();
  std::sort(m.nanos.begin(), m.nanos.end());
  return m;
}

const Measured& measured(bool cached) {
  static const Measured round_trip = measure(false);
  static const Measured from_cache = measure(true);
  return cached ? from_cache : round_trip;
}

// The iteration time is the percentile, so that the ratio lines compare it.
void report(benchmark::State& state, bool cached, double q) {
  const Measured& m = measured(cached);
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    for (auto _ : state) {}
    return;
  }
  for (auto _ : state) state.SetIterationTime(m.at(q) / 1e9);
  state.counters["p50_ns"] = m.at(0.50);
  state.counters["p99_ns"] = m.at(0.99);
}

void BM_GetPasswordRoundTripP50(benchmark::State& state) { report(state, false, 0.50); }
void BM_GetPasswordRoundTripP99(benchmark::State& state) { report(state, false, 0.99); }
void BM_CopilotKeyPresentCachedP50(benchmark::State& state) { report(state, true, 0.50); }
void BM_CopilotKeyPresentCachedP99(benchmark::State& state) { report(state, true, 0.99); }

BENCHMARK(BM_GetPasswordRoundTripP50)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPasswordRoundTripP99)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopilotKeyPresentCachedP50)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopilotKeyPresentCachedP99)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
// Printed as how many cached checks one round trip costs (at least 1000 wanted).
TORVEX_BENCH_RATIO(BM_GetPasswordRoundTripP50, BM_CopilotKeyPresentCachedP50);
TORVEX_BENCH_RATIO(BM_GetPasswordRoundTripP99, BM_CopilotKeyPresentCachedP99);

}  // namespace
