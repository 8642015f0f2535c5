// The core's memory with four 5-minute decks loaded and playing, keylock
// off, against what they cannot do without: the idle core's memory plus the
// four tracks' decoded audio (5 min x 48000 Hz x 2 channels x 4-byte floats,
// about 115 MB a deck). Goal: within 1.05x.
//
// Each run is a fresh process (deck_memory_child) on a fresh library: it
// starts the engine on a virtual output, and for the four decks loads a
// track through the core's deck load export, as the application does
// (library import, decode, tempo, first beat), then asks for the deck's
// waveform and the path analysis as the application's deck view does. This
// is the core as the application runs it, without its Qt front end, whose
// memory does not depend on the decks loaded. The tracks are four copies of
// a generated 5-minute FLAC, so that each deck has a file (and a library
// row) of its own.
//
// The figures are resident set sizes (Rss of /proc/self/smaps_rollup) in MB
// (10^6 bytes), reported as milliseconds so that the ratio report compares
// them: BM_FourDecks5min is the process with the four decks playing,
// BM_IdlePlusDecoded5min an idle process plus the four decks' decoded audio.
// The counters give each step (idle, then after each deck) and the heap.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner/process_runner.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "track_fixtures.h"

namespace {

namespace fs = std::filesystem;
using torvex::bench::TrackFormat;

constexpr int kMinutes = 5;
constexpr int kDecks = 4;

struct Step {
  double rss_mb = 0.0;
  double pss_mb = 0.0;
  double heap_used_mb = 0.0;
  double heap_held_mb = 0.0;
};

struct ChildRun {
  std::map<std::string, Step> steps;
  double decoded_mb = 0.0;
};

class Fixtures {
 public:
  Fixtures() {
    const fs::path& flac = torvex::bench::track_fixtures().track(TrackFormat::Flac, kMinutes);
    for (int i = 0; i < kDecks; ++i) {
      const fs::path copy = dir_.path() / ("deck" + std::to_string(i) + ".flac");
      fs::copy_file(flac, copy, fs::copy_options::overwrite_existing);
      tracks_.push_back(copy);
    }
  }

  // A run of the child on a library of its own, with the tracks or idle.
  std::optional<ChildRun> run(bool with_decks) {
    const fs::path data = dir_.path() / ("data" + std::to_string(runs_++));
    fs::create_directories(data);
    torvex::process_runner::Command c;
    c.program = TORVEX_DECK_MEMORY_CHILD;
    c.arguments = {data.string()};
    if (with_decks) {
      for (const fs::path& t : tracks_) c.arguments.push_back(t.string());
    }
    c.standard_output.capture = true;
    c.time_limit = std::chrono::minutes(5);
    auto r = torvex::process_runner::run(c);
    std::error_code ec;
    fs::remove_all(data, ec);
    if (!r || !r->success()) {
      std::fprintf(stderr, "deck_memory_child failed: %s\n", r ? r->describe().c_str() : r.error().to_string().c_str());
      return std::nullopt;
    }
    ChildRun out;
    std::istringstream lines(r->standard_output);
    std::string name;
    while (lines >> name) {
      if (name == "decoded") {
        double bytes = 0.0;
        lines >> bytes;
        out.decoded_mb = bytes / 1e6;
        continue;
      }
      double rss_kib = 0.0, pss_kib = 0.0, used = 0.0, held = 0.0;
      lines >> rss_kib >> pss_kib >> used >> held;
      out.steps[name] = Step{rss_kib * 1024.0 / 1e6, pss_kib * 1024.0 / 1e6, used / 1e6, held / 1e6};
    }
    if (!out.steps.contains("idle")) return std::nullopt;
    if (with_decks && (!out.steps.contains("decks_abcd") || out.decoded_mb <= 0.0)) return std::nullopt;
    return out;
  }

  // The decoded audio of the four decks, in MB, as the first run with decks found it.
  double decoded_mb() {
    if (decoded_mb_ <= 0.0) {
      if (auto r = run(true)) decoded_mb_ = r->decoded_mb;
    }
    return decoded_mb_;
  }

 private:
  torvex::test::TempDir dir_;
  std::vector<fs::path> tracks_;
  int runs_ = 0;
  double decoded_mb_ = 0.0;
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void set_step_counters(benchmark::State& state, const std::string& prefix, const Step& s) {
  state.counters[prefix + "_rss_MB"] = s.rss_mb;
  state.counters[prefix + "_pss_MB"] = s.pss_mb;
  state.counters[prefix + "_heap_used_MB"] = s.heap_used_mb;
  state.counters[prefix + "_heap_held_MB"] = s.heap_held_mb;
}

void BM_FourDecks5min(benchmark::State& state) {
  Fixtures& f = fixtures();
  for (auto _ : state) {
    auto r = f.run(true);
    if (!r) {
      state.SkipWithError("the child did not load and play the four decks");
      torvex::bench::mark_failed();
      return;
    }
    const Step& idle = r->steps["idle"];
    const Step& four = r->steps["decks_abcd"];
    state.SetIterationTime(four.rss_mb * 1e-3);
    set_step_counters(state, "idle", idle);
    set_step_counters(state, "decks4", four);
    state.counters["deck1_rss_MB"] = r->steps["deck_a"].rss_mb;
    state.counters["deck2_rss_MB"] = r->steps["decks_ab"].rss_mb;
    state.counters["deck3_rss_MB"] = r->steps["decks_abc"].rss_mb;
    state.counters["decoded_MB"] = r->decoded_mb;
    // What each deck holds beyond its decoded audio, in the same process;
    // and the same for the last three alone, without what only the first
    // load brings (the decoder's libraries, opened at the first decode).
    state.counters["over_decoded_per_deck_MB"] = (four.rss_mb - idle.rss_mb - r->decoded_mb) / kDecks;
    state.counters["over_decoded_per_added_deck_MB"] =
        (four.rss_mb - r->steps["deck_a"].rss_mb - r->decoded_mb * (kDecks - 1) / kDecks) / (kDecks - 1);
  }
}

void BM_IdlePlusDecoded5min(benchmark::State& state) {
  Fixtures& f = fixtures();
  const double decoded = f.decoded_mb();
  for (auto _ : state) {
    auto r = f.run(false);
    if (!r || decoded <= 0.0) {
      state.SkipWithError("the idle child failed");
      torvex::bench::mark_failed();
      return;
    }
    const Step& idle = r->steps["idle"];
    state.SetIterationTime((idle.rss_mb + decoded) * 1e-3);
    set_step_counters(state, "idle", idle);
    state.counters["decoded_MB"] = decoded;
  }
}

}  // namespace

BENCHMARK(BM_FourDecks5min)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_IdlePlusDecoded5min)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
TORVEX_BENCH_RATIO(BM_FourDecks5min, BM_IdlePlusDecoded5min);
