// Two real-time sets of five generated tracks at 120 to 124 BPM (four
// transitions each), played by the process autopilot through the core's
// exports on the JACK dummy server of the run, and recorded from the master
// by the set recording: one with keylock on on both decks, one with it off
// (each deck resampled to the synced tempo). Run under the test services:
//   scripts/with-test-services ./build/bench/bench_jack_set
// In each recording, every fade's incoming onsets at beats 2 to 7 against
// the outgoing track's (tests/autopilot/master_onsets.h); each fade's
// offsets and worst are printed, and the sets' figures reported against
// their targets:
// - BM_KeylockOnFadeP99 and BM_KeylockOnFadeMax against BM_FiveMs;
// - BM_KeylockOffFadeP99 and BM_KeylockOffFadeMax against BM_ThreeMs;
// at most 1x meets the target. A set that does not play its four
// transitions, or a fade beat not found in the recording, fails the run.
// The sets play once per run (about two and a half minutes of real time),
// so each figure is one repetition; take the median of several runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "autopilot/jack_set.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

namespace t = torvex::test;

struct SetFigures {
  double p99 = 0.0;
  double max = 0.0;
};

struct Figures {
  SetFigures keylock_on;
  SetFigures keylock_off;
};

SetFigures measure(const std::filesystem::path& dir, bool keylock) {
  t::JackSet set;
  set.name = keylock ? "Keylocked" : "Resampled";
  set.keylock = keylock;
  // The opening track's tempo is the set's; each next one is off it.
  set.bpms = {122.0, 120.0, 124.0, 121.0, 123.0};
  const t::JackSetResult r = t::play_jack_set(dir, set);
  if (!r.error.empty()) {
    std::fprintf(stderr, "%s set: %s\n%s\n", set.name.c_str(), r.error.c_str(), r.log.dump().c_str());
    torvex::bench::mark_failed();
    return {1.0, 1.0};
  }
  for (std::size_t i = 0; i < r.fades.size(); ++i) {
    const auto& f = r.fades[i];
    std::string line;
    std::vector<double> found;
    for (const auto& o : f.offsets) {
      char text[32];
      std::snprintf(text, sizeof text, " %+.2f", o ? *o * 1000.0 : std::nan(""));
      line += text;
      if (o) found.push_back(*o);
    }
    std::printf("keylock %s, fade %zu (%s): beats %d..%d%s ms; p99 %.2f ms, max %.2f ms\n", keylock ? "on" : "off",
                i + 1, f.stretched ? "stretched" : "unstretched", t::kJackFadeFirstBeat, t::kJackFadeLastBeat,
                line.c_str(), t::magnitude_quantile(found, 0.99) * 1000.0, t::magnitude_quantile(found, 1.0) * 1000.0);
  }
  const auto [all, missing] = t::jack_set_offsets(r);
  if (missing) {
    std::fprintf(stderr, "%s set: a fade beat was not found in the recording\n", set.name.c_str());
    torvex::bench::mark_failed();
  }
  return {t::magnitude_quantile(all, 0.99), t::magnitude_quantile(all, 1.0)};
}

Figures run_sets() {
  torvex::test::TempDir dir;
  using namespace torvex::ffi::boundary::test_calls;
  CoreCallStatus st = fresh_status();
  torvex_dj_lib_fn_func_ffi_initialize(text_arg(dir.path().string()), &st);
  if (st.code != 0) std::exit(1);
  torvex_dj_lib_fn_func_ffi_engine_start(&st);
  if (st.code != 0) {
    std::fprintf(stderr, "engine_start: %s\n", take_error(st).to_string().c_str());
    std::exit(1);
  }
  Figures f;
  f.keylock_on = measure(dir.path(), true);
  f.keylock_off = measure(dir.path(), false);
  std::fflush(stdout);
  return f;
}

const Figures& figures() {
  static const Figures f = run_sets();
  return f;
}

void report(benchmark::State& state, double seconds) {
  for (auto _ : state) state.SetIterationTime(std::max(seconds, 1e-9));
}

void BM_KeylockOnFadeP99(benchmark::State& state) { report(state, figures().keylock_on.p99); }
void BM_KeylockOnFadeMax(benchmark::State& state) { report(state, figures().keylock_on.max); }
void BM_KeylockOffFadeP99(benchmark::State& state) { report(state, figures().keylock_off.p99); }
void BM_KeylockOffFadeMax(benchmark::State& state) { report(state, figures().keylock_off.max); }
void BM_FiveMs(benchmark::State& state) { report(state, 0.005); }
void BM_ThreeMs(benchmark::State& state) { report(state, 0.003); }

#define TORVEX_JACK_SET_FIGURE(name) \
  BENCHMARK(name)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)
TORVEX_JACK_SET_FIGURE(BM_KeylockOnFadeP99);
TORVEX_JACK_SET_FIGURE(BM_KeylockOnFadeMax);
TORVEX_JACK_SET_FIGURE(BM_KeylockOffFadeP99);
TORVEX_JACK_SET_FIGURE(BM_KeylockOffFadeMax);
TORVEX_JACK_SET_FIGURE(BM_FiveMs);
TORVEX_JACK_SET_FIGURE(BM_ThreeMs);

TORVEX_BENCH_RATIO(BM_KeylockOnFadeP99, BM_FiveMs);
TORVEX_BENCH_RATIO(BM_KeylockOnFadeMax, BM_FiveMs);
TORVEX_BENCH_RATIO(BM_KeylockOffFadeP99, BM_ThreeMs);
TORVEX_BENCH_RATIO(BM_KeylockOffFadeMax, BM_ThreeMs);

}  // namespace
