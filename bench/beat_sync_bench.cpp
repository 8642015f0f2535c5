// SYNC pressed on deck B as a DJ would, heard in the master output: deck A
// plays a 120 BPM track clicking at 1 kHz, deck B a track 1, 4 or 8 % faster
// clicking at 6 kHz, started a third of a beat off A's, keylock off or on;
// then B's SYNC goes on. The process engine renders over a manual virtual
// output, its beat sync ticked every 20 ms of rendered time (the simulated
// clock of the autopilot's tests). For every beat of A the onset of B's
// nearest beat is read from the mix against A's. Each case reports, in
// manual time, the seconds from SYNC until B's onsets lie within 3 ms of
// A's for good (60 s: never within the minute watched), and as counters the
// same in beats, and how far B's tempo readout (its track tempo times its
// sync rate) went above and below A's tempo on the way, in percent. The rows
// name the gap by its index (0, 1, 2: 1, 4, 8 %). The slowest of the six
// locks, in beats, is reported against 64 beats; target at most 1x.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "autopilot/autopilot_support.h"
#include "autopilot/master_onsets.h"
#include "deck_load/deck_load.h"
#include "ffi_common/core_state.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

using torvex::audio_engine::EngineDeck;
namespace ae = torvex::audio_engine;

constexpr double kRate = 48000.0;
constexpr double kWatchSeconds = 60.0;
constexpr double kLockLimit = 0.003;

struct SyncFigures {
  double lock_seconds = kWatchSeconds;
  double lock_beats = 0.0;
  double above_percent = 0.0;
  double below_percent = 0.0;
};

struct Rig {
  torvex::test::TempDir dir;
  std::shared_ptr<ae::VirtualOutputBackend> output;
  std::shared_ptr<ae::RealtimeEngine> engine;
  std::unique_ptr<torvex::test::SimClock> clock;
  std::optional<torvex::database::Database> db;

  Rig() {
    ae::VirtualOutputBackend::Options options;
    options.clock = ae::VirtualOutputBackend::Clock::Manual;
    output = std::make_shared<ae::VirtualOutputBackend>(options);
    if (!ae::use_output_backend_for_process_engine(output)) std::exit(1);
    if (!torvex::ffi::initialize(dir.path().string())) std::exit(1);
    engine = ae::running_engine();
    if (!engine) std::exit(1);
    auto opened = torvex::database::Database::open(dir.path() / "music_library.db");
    if (!opened) std::exit(1);
    db.emplace(std::move(*opened));
    std::filesystem::create_directories(dir.path() / "music");
    clock = std::make_unique<torvex::test::SimClock>(output);
    clock->attach(engine);
  }

  torvex::models::Track add(const std::string& title, double bpm, double pitch) {
    return torvex::test::add_generated_track(*db, dir.path() / "music",
                                             torvex::test::track(title, bpm, 150.0, 0.5, pitch));
  }

  // With the library's tempo and first beat, as a DJ's load from the library gives them.
  void load(EngineDeck deck, const torvex::models::Track& track) {
    const ae::AnalysisHint hint{static_cast<double>(*track.bpm), 0.5};
    if (!ae::load_deck_with_analysis(*engine, deck, track.path, false, hint)) std::exit(1);
    clock->settle();
    output->render_buffers(2);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

SyncFigures run_case(double gap, bool keylock) {
  Rig& r = rig();
  const std::string name = std::to_string(static_cast<int>(gap * 100)) + (keylock ? " keylocked" : "");
  const auto a_track = r.add("A " + name, 120.0, torvex::test::kOutroClickHz);
  const double b_bpm = 120.0 * (1.0 + gap);
  const auto b_track = r.add("B " + name, b_bpm, torvex::test::kIntroClickHz);
  for (EngineDeck d : {EngineDeck::A, EngineDeck::B}) {
    r.engine->set_sync(d, false);
    r.engine->command(ae::Stop{d});
    r.engine->set_keylock(d, false);
    r.engine->set_deck_rate(d, 1.0f);
    ae::AtomicParams params = r.engine->params();
    params.set_deck_volume(d, 0.8f);
  }
  ae::AtomicParams params = r.engine->params();
  params.set_crossfader_position(0.5f);
  r.clock->settle();
  r.load(EngineDeck::A, a_track);
  r.load(EngineDeck::B, b_track);
  r.engine->set_keylock(EngineDeck::B, keylock);
  r.clock->settle();

  std::vector<float> master;
  std::vector<double> b_tempo;  // per block, from SYNC on
  bool synced = false;
  r.clock->after_block = [&] {
    const auto streams = r.output->streams();
    if (!streams.empty()) {
      const auto& b = streams[0].last_buffer;
      const std::size_t ch = std::max<std::size_t>(streams[0].channels, 1);
      for (std::size_t i = 0; i < b.size(); i += ch) master.push_back(b[i]);
    }
    if (synced) b_tempo.push_back(b_bpm * static_cast<double>(r.engine->params().load().decks[1].sync_rate));
  };
  auto sleep = [&](double seconds) {
    r.clock->sleep(std::chrono::duration_cast<torvex::autopilot::Duration>(std::chrono::duration<double>(seconds)));
  };
  // A from its start; B a third of a beat later, then four seconds of both.
  r.engine->command(ae::Play{EngineDeck::A, false, std::nullopt});
  sleep(0.5 + 60.0 / 120.0 / 3.0);
  r.engine->command(ae::Play{EngineDeck::B, false, std::nullopt});
  sleep(4.0);
  const double sync_frame = static_cast<double>(master.size());
  r.engine->set_sync(EngineDeck::B, true);
  synced = true;
  sleep(kWatchSeconds);
  r.clock->after_block = nullptr;

  // A's beats as heard: its first click about 0.5 s after its start.
  const double beat = 60.0 / 120.0 * kRate;
  SyncFigures f;
  // The first onset of the run within the limit that lasts to the end; -1: none.
  double locked_at = -1.0;
  for (const auto& pair : torvex::test::paired_onsets(master, 0.5 * kRate, beat)) {
    if (pair.frame < sync_frame) continue;
    const bool within = pair.offset && std::fabs(*pair.offset) <= kLockLimit;
    if (!within) {
      locked_at = -1.0;
    } else if (locked_at < 0.0) {
      locked_at = pair.frame;
    }
  }
  if (locked_at >= 0.0) {
    f.lock_seconds = (locked_at - sync_frame) / kRate;
    f.lock_beats = f.lock_seconds / (60.0 / 120.0);
  } else {
    f.lock_beats = kWatchSeconds * 2.0;
  }
  const auto until = static_cast<std::size_t>(
      std::min(b_tempo.size(), static_cast<std::size_t>(std::ceil(f.lock_seconds * kRate / 128.0)) + 1));
  // From the sync's first tick on (20 ms: 8 blocks): before it B still
  // plays at its own tempo.
  for (std::size_t i = 8; i < until; ++i) {
    f.above_percent = std::max(f.above_percent, (b_tempo[i] / 120.0 - 1.0) * 100.0);
    f.below_percent = std::max(f.below_percent, (1.0 - b_tempo[i] / 120.0) * 100.0);
  }
  return f;
}

// Every case once, in the order of the rows: the gaps 1, 4 and 8 %, keylock
// off then on.
constexpr double kGaps[] = {0.01, 0.04, 0.08};

const std::vector<SyncFigures>& cases() {
  static const std::vector<SyncFigures> all = [] {
    std::vector<SyncFigures> out;
    for (double gap : kGaps) {
      for (bool keylock : {false, true}) out.push_back(run_case(gap, keylock));
    }
    return out;
  }();
  return all;
}

void report(benchmark::State& state, double seconds, const SyncFigures& f) {
  for (auto _ : state) state.SetIterationTime(std::max(seconds, 1e-9));
  state.counters["lock_beats"] = f.lock_beats;
  state.counters["above_pct"] = f.above_percent;
  state.counters["below_pct"] = f.below_percent;
}

void BM_SyncLock(benchmark::State& state) {
  const auto gap = static_cast<std::size_t>(state.range(0));
  const SyncFigures& f = cases()[gap * 2 + static_cast<std::size_t>(state.range(1))];
  report(state, f.lock_seconds, f);
}

// The slowest lock of the six in beats (as thousandths of a second of manual
// time), with its case's rate excursion, against 64 beats: 16 bars, the
// length of a long blend, after which the two decks must sound as one.
void BM_WorstSyncLockBeats(benchmark::State& state) {
  const auto& all = cases();
  const auto worst = std::max_element(
      all.begin(), all.end(), [](const SyncFigures& a, const SyncFigures& b) { return a.lock_beats < b.lock_beats; });
  report(state, worst->lock_beats * 0.001, *worst);
}

void BM_SixtyFourBeats(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.064);
}

BENCHMARK(BM_SyncLock)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"gap_index", "keylock"})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstSyncLockBeats)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixtyFourBeats)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

TORVEX_BENCH_RATIO(BM_WorstSyncLockBeats, BM_SixtyFourBeats);

}  // namespace
