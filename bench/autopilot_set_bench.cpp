// A simulated two-hour set: fourteen generated tracks of 120 to 127 BPM
// (every other one at 122, the first's), 3 to 6 minutes long, in neighbouring keys, played by the process autopilot
// on the real engine over a manual virtual output, driven by the simulated
// clock of the autopilot's tests (each slept interval rendered in 128-frame
// blocks once the loads and keylock refreshes in flight have landed). Every
// track's outro clicks at 1 kHz and its first 32 beats at 6 kHz, so the
// fades are heard in the master output alone: the incoming deck's onsets
// against the outgoing deck's, each read from its own band. The set runs
// once; each figure is read from it block by block and reported against its
// anchor:
// - BM_SetWallTime against BM_SimulatedTimeOver20: at most 1x means the set
//   ran at least 20 times faster than it plays;
// - BM_WorstIncomingStart against BM_OneBlock: the outgoing deck's distance
//   from the boundary in the block where the incoming deck (cued on its
//   first beat) starts, worst of the set; target at most 1x;
// - BM_LongestQuietMaster against BM_OneSecond: the longest run of master
//   blocks below -40 dBFS RMS after the set's first sound; target below 1x;
// - BM_FadeOffsetP99Keylocked against BM_FiveMs, BM_FadeOffsetP99Unstretched
//   against BM_ThreeMs: the 99th percentile of the incoming track's onsets
//   at beats 2 to 7 of every fade (before the echo out) against the
//   outgoing track's, in the master, over the fades in which a deck plays
//   a keylock rendering and over those in which both play their tracks as
//   decoded; target at most 1x;
// - BM_WorstSyncLockBeats against BM_FourBeats: the beat of a fade from
//   which on every incoming onset up to beat 13 lies within the fade's limit
//   (3 or 5 ms) of the outgoing one, worst of the set (2: from the first beat
//   watched; 14: never within it); target at most 1x, on the beat within
//   the fade's first bar;
// - BM_WorstTempoDifferenceAtHandover against BM_FiftiethOfAPercent: the
//   incoming deck's tempo after the handover against the outgoing deck's,
//   as a fraction (reported as seconds of manual time); target at most 1x;
// - BM_KeylockOnsetDisplacement against BM_SoundstretchOnsetDisplacement:
//   the 99th percentile of where a click track's beats land after the
//   keylock stretch, as a deck plays it, and after soundstretch
//   (keylock_displacement.h); target at most 1x.
// The counters give the fades of either kind, the p50 of both, and the worst
// beat offset of the fades as the decks' playheads read it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/beat_sync.h"
#include "autopilot/autopilot.h"
#include "autopilot/autopilot_support.h"
#include "autopilot/master_onsets.h"
#include "ffi_common/core_state.h"
#include "keylock_displacement.h"
#include "ratio_report.h"
#include "support/temp_dir.h"

namespace {

using torvex::audio_engine::EngineDeck;
using WallClock = std::chrono::steady_clock;
namespace ap = torvex::autopilot;

constexpr double kSetSeconds = 2.0 * 3600.0;

struct Figures {
  double wall_seconds = 0.0;
  double simulated_seconds = 0.0;
  double worst_start_frames = 0.0;
  double longest_quiet_seconds = 0.0;
  double playhead_beat_offset_seconds = 0.0;
  double worst_tempo_difference = 0.0;
  std::uint64_t transitions = 0;
  // Heard in the master: p50 and p99 of the fades' onset offsets, keylocked
  // and unstretched incoming decks, their fade counts and the worst lock.
  double keylocked_p50 = 0.0, keylocked_p99 = 0.0, unstretched_p50 = 0.0, unstretched_p99 = 0.0;
  std::size_t keylocked_fades = 0, unstretched_fades = 0;
  int worst_lock_beat = 0;
};

constexpr int kFirstBeat = 2;
constexpr int kLastFadeBeat = 7;
constexpr int kLastLockBeat = 13;

// Block-by-block watch of the set: runs on the worker thread inside the
// clock's sleeps.
struct Watch {
  std::shared_ptr<torvex::audio_engine::RealtimeEngine> engine;
  std::shared_ptr<torvex::audio_engine::VirtualOutputBackend> output;
  Figures figures;
  bool heard = false;
  std::size_t quiet_blocks = 0;
  std::array<bool, 2> playing{};
  std::optional<double> boundary;  // the armed boundary, outgoing frames
  std::size_t outgoing = 0;
  bool in_fade = false;
  torvex::test::FadeOnsetWatch onsets{kFirstBeat, kLastLockBeat};

  void block() {
    const auto streams = output->streams();
    if (!streams.empty()) {
      const auto& b = streams[0].last_buffer;
      onsets.block(b, streams[0].channels);
      double sum = 0.0;
      for (float v : b) sum += static_cast<double>(v) * static_cast<double>(v);
      const bool quiet = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(b.size(), 1))) < 0.01;
      if (!quiet) heard = true;
      quiet_blocks = quiet && heard ? quiet_blocks + 1 : 0;
      figures.longest_quiet_seconds =
          std::max(figures.longest_quiet_seconds, static_cast<double>(quiet_blocks) * 128.0 / 48000.0);
    }
    const auto p = engine->params().load();
    const std::array<torvex::audio_engine::DeckRuntimeSnapshot, 2> s{engine->deck_snapshot(EngineDeck::A),
                                                                     engine->deck_snapshot(EngineDeck::B)};
    for (std::size_t d = 0; d < 2; ++d) {
      const bool now_playing = engine->params().deck_playing(d == 0 ? EngineDeck::A : EngineDeck::B);
      if (now_playing && !playing[d] && boundary && d != outgoing) {
        figures.worst_start_frames =
            std::max(figures.worst_start_frames, std::fabs(s[outgoing].position_frames - *boundary));
        boundary.reset();
        if (s[outgoing].bpm) {
          const double tempo = *s[outgoing].bpm * static_cast<double>(p.decks[outgoing].rate);
          onsets.incoming_started(60.0 * 48000.0 / tempo, s[d].stretch_ratio.value_or(1.0f) != 1.0f ||
                                                              s[outgoing].stretch_ratio.value_or(1.0f) != 1.0f);
        }
      }
      playing[d] = now_playing;
    }
    // Both audible: a fade. The phase difference of their beats.
    const bool fading = playing[0] && playing[1] && p.decks[0].volume > 0.05f && p.decks[1].volume > 0.05f;
    in_fade = fading;
    if (fading && s[0].bpm && s[1].bpm) {
      auto own_seconds = [](const torvex::audio_engine::DeckRuntimeSnapshot& x) {
        return x.position_frames * static_cast<double>(x.stretch_ratio.value_or(1.0f)) / 48000.0;
      };
      const double error = torvex::audio_engine::beat_sync::beat_position_error_seconds(
          own_seconds(s[0]), *s[0].bpm, s[0].first_beat_offset_seconds.value_or(0.0), own_seconds(s[1]), *s[1].bpm,
          s[1].first_beat_offset_seconds.value_or(0.0));
      figures.playhead_beat_offset_seconds = std::max(figures.playhead_beat_offset_seconds, std::fabs(error));
    }
  }

  // The master's figures, once the set is over.
  void finish() {
    for (const bool stretched : {true, false}) {
      const std::vector<double> o = onsets.offsets(stretched, kLastFadeBeat);
      (stretched ? figures.keylocked_p50 : figures.unstretched_p50) = torvex::test::magnitude_quantile(o, 0.5);
      (stretched ? figures.keylocked_p99 : figures.unstretched_p99) = torvex::test::magnitude_quantile(o, 0.99);
    }
    for (const auto& fade : onsets.fades()) {
      ++(fade.stretched ? figures.keylocked_fades : figures.unstretched_fades);
      figures.worst_lock_beat =
          std::max(figures.worst_lock_beat, onsets.locked_from(fade, fade.stretched ? 0.005 : 0.003));
    }
  }
};

Figures run_set() {
  torvex::test::TempDir dir;
  torvex::audio_engine::VirtualOutputBackend::Options options;
  options.clock = torvex::audio_engine::VirtualOutputBackend::Clock::Manual;
  auto output = std::make_shared<torvex::audio_engine::VirtualOutputBackend>(options);
  if (!torvex::audio_engine::use_output_backend_for_process_engine(output)) std::exit(1);
  if (!torvex::ffi::initialize(dir.path().string())) std::exit(1);
  auto engine = torvex::audio_engine::running_engine();
  if (!engine) std::exit(1);
  auto db = torvex::database::Database::open(dir.path() / "music_library.db");
  if (!db) std::exit(1);
  std::filesystem::create_directories(dir.path() / "music");
  std::int64_t first_id = 0;
  const std::vector<std::string> keys{"A Minor", "E Minor", "C Major", "D Minor", "G Major", "B Minor", "F Major"};
  for (int i = 0; i < 14; ++i) {
    // Every other track at 122 BPM, the tempo the set starts at: their
    // fades into one another play both tracks as decoded.
    const double bpm = i % 2 == 0 ? 122.0 : 120.0 + (i * 5) % 8;
    const double seconds = 180.0 + (i * 53) % 181;
    auto spec = torvex::test::track("Track " + std::to_string(i + 1), bpm, seconds, 0.2 + 0.05 * (i % 5),
                                    torvex::test::kOutroClickHz, keys[static_cast<std::size_t>(i) % keys.size()],
                                    3.0 + (i % 7), "Artist " + std::to_string(i % 4));
    spec.intro_pitch_hz = torvex::test::kIntroClickHz;
    spec.intro_beats = 32;
    const auto added = torvex::test::add_generated_track(*db, dir.path() / "music", spec);
    if (i == 0) first_id = *added.id;
  }

  torvex::test::SimClock clock(output);
  clock.attach(engine);
  Watch watch;
  watch.engine = engine;
  watch.output = output;
  std::mutex mutex;
  std::uint64_t armed_seen = 0;
  // Between ticks: the boundary of a transition just armed.
  clock.before_sleep = [&](ap::TimePoint) {
    const auto status = ap::autopilot().status_json();
    for (const auto& e : status["log"]) {
      const std::uint64_t t = e["t_ms"];
      if (e["event"] != "armed" || t <= armed_seen) continue;
      armed_seen = t;
      std::lock_guard guard(mutex);
      watch.boundary = e["detail"]["boundary_frame"].get<double>();
      watch.outgoing = status["current_deck"] == "a" ? 0 : 1;
    }
  };
  clock.after_block = [&] {
    std::lock_guard guard(mutex);
    watch.block();
  };
  ap::test_hooks::set_clock(clock.clock());
  ap::autopilot();
  ap::set_announcer(std::make_shared<ap::NoopAnnouncer>());

  // The tempo at each handover, read on this thread as the set runs.
  const auto start = WallClock::now();
  if (!ap::autopilot().start(dir.path(), ap::StartOptions{std::string("cruise"), false, std::nullopt,
                                                          std::vector<std::int64_t>{first_id}})) {
    std::exit(1);
  }
  std::uint64_t done = 0;
  double tempo_before = 0.0;
  while (clock.seconds() < kSetSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto status = ap::autopilot().status_json();
    const std::uint64_t now_done = status["transitions_done"];
    const auto p = engine->params().load();
    const std::size_t current = status["current_deck"] == "b" ? 1 : 0;
    const auto snap = engine->deck_snapshot(current == 0 ? EngineDeck::A : EngineDeck::B);
    const double tempo = snap.bpm.value_or(0.0) * static_cast<double>(p.decks[current].rate);
    if (now_done > done && tempo_before > 0.0) {
      // The deck on air now against the one that was.
      const double difference = std::fabs(tempo - tempo_before) / tempo_before;
      std::lock_guard guard(mutex);
      watch.figures.worst_tempo_difference = std::max(watch.figures.worst_tempo_difference, difference);
    }
    if (now_done == done) tempo_before = tempo;
    done = now_done;
    if (status["state"] == "off") break;
  }
  ap::autopilot().stop();
  torvex::test::wait_until([] { return ap::autopilot().status_json()["state"] == "off"; }, std::chrono::seconds(60));
  std::lock_guard guard(mutex);
  watch.finish();
  Figures f = watch.figures;
  f.wall_seconds = std::chrono::duration<double>(WallClock::now() - start).count();
  f.simulated_seconds = clock.seconds();
  f.transitions = done;
  return f;
}

const Figures& figures() {
  static const Figures f = run_set();
  return f;
}

void report(benchmark::State& state, double seconds) {
  for (auto _ : state) state.SetIterationTime(std::max(seconds, 1e-9));
  const Figures& f = figures();
  state.counters["transitions"] = static_cast<double>(f.transitions);
  state.counters["simulated_s"] = f.simulated_seconds;
  state.counters["keylocked_fades"] = static_cast<double>(f.keylocked_fades);
  state.counters["unstretched_fades"] = static_cast<double>(f.unstretched_fades);
  state.counters["keylocked_p50_ms"] = f.keylocked_p50 * 1000.0;
  state.counters["unstretched_p50_ms"] = f.unstretched_p50 * 1000.0;
  state.counters["playhead_offset_ms"] = f.playhead_beat_offset_seconds * 1000.0;
}

void BM_SetWallTime(benchmark::State& state) { report(state, figures().wall_seconds); }
void BM_SimulatedTimeOver20(benchmark::State& state) { report(state, figures().simulated_seconds / 20.0); }
void BM_WorstIncomingStart(benchmark::State& state) { report(state, figures().worst_start_frames / 48000.0); }
void BM_OneBlock(benchmark::State& state) { report(state, 128.0 / 48000.0); }
void BM_LongestQuietMaster(benchmark::State& state) { report(state, figures().longest_quiet_seconds); }
void BM_OneSecond(benchmark::State& state) { report(state, 1.0); }
void BM_FadeOffsetP99Keylocked(benchmark::State& state) { report(state, figures().keylocked_p99); }
void BM_FiveMs(benchmark::State& state) { report(state, 0.005); }
void BM_FadeOffsetP99Unstretched(benchmark::State& state) { report(state, figures().unstretched_p99); }
void BM_ThreeMs(benchmark::State& state) { report(state, 0.003); }
void BM_WorstSyncLockBeats(benchmark::State& state) { report(state, figures().worst_lock_beat * 0.001); }
void BM_FourBeats(benchmark::State& state) { report(state, 0.004); }
void BM_WorstTempoDifferenceAtHandover(benchmark::State& state) { report(state, figures().worst_tempo_difference); }
void BM_FiftiethOfAPercent(benchmark::State& state) { report(state, 0.0002); }

#define TORVEX_SET_FIGURE(name) \
  BENCHMARK(name)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)
TORVEX_SET_FIGURE(BM_SetWallTime);
TORVEX_SET_FIGURE(BM_SimulatedTimeOver20);
TORVEX_SET_FIGURE(BM_WorstIncomingStart);
TORVEX_SET_FIGURE(BM_OneBlock);
TORVEX_SET_FIGURE(BM_LongestQuietMaster);
TORVEX_SET_FIGURE(BM_OneSecond);
TORVEX_SET_FIGURE(BM_FadeOffsetP99Keylocked);
TORVEX_SET_FIGURE(BM_FiveMs);
TORVEX_SET_FIGURE(BM_FadeOffsetP99Unstretched);
TORVEX_SET_FIGURE(BM_ThreeMs);
TORVEX_SET_FIGURE(BM_WorstSyncLockBeats);
TORVEX_SET_FIGURE(BM_FourBeats);
TORVEX_SET_FIGURE(BM_WorstTempoDifferenceAtHandover);
TORVEX_SET_FIGURE(BM_FiftiethOfAPercent);

TORVEX_BENCH_RATIO(BM_SetWallTime, BM_SimulatedTimeOver20);
TORVEX_BENCH_RATIO(BM_WorstIncomingStart, BM_OneBlock);
TORVEX_BENCH_RATIO(BM_LongestQuietMaster, BM_OneSecond);
TORVEX_BENCH_RATIO(BM_FadeOffsetP99Keylocked, BM_FiveMs);
TORVEX_BENCH_RATIO(BM_FadeOffsetP99Unstretched, BM_ThreeMs);
TORVEX_BENCH_RATIO(BM_WorstSyncLockBeats, BM_FourBeats);
TORVEX_BENCH_RATIO(BM_WorstTempoDifferenceAtHandover, BM_FiftiethOfAPercent);
TORVEX_KEYLOCK_DISPLACEMENT_BENCHMARKS();

}  // namespace
