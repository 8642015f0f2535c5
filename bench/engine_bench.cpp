// The live engine on a JACK dummy server (48000 Hz, 128-frame periods):
//   scripts/with-test-services ./build/bench/bench_engine
// - command latency: from RealtimeEngine::command until the main render core
//   has taken the command (the next render call drains its channel first, so
//   this is bounded by one period, 2.67 ms, plus scheduling);
// - the cost of a deck snapshot (loaded deck) and of the statistics, which the
//   front end reads thirty times a second.
// - output switching between two recording JACK sinks with four decks
//   playing: the switch time against building and starting one stream (the
//   anchor), also with a keylocked five-minute deck; and at the seam, the
//   frames of silence and of music repeated or skipped.
// Each reports its p50 and p99 in microseconds as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/keylock_stretch.h"
#include "audio_engine/output_stream.h"
#include "audio_engine/realtime_engine.h"
#include "ratio_report.h"
#include "support/jack_sink.h"
#include "support/signals.h"

namespace {

using namespace torvex::audio_engine;
using Clock = std::chrono::steady_clock;

std::shared_ptr<RealtimeEngine> bench_engine() {
  static auto engine = [] {
    auto e = RealtimeEngine::create(std::nullopt, std::nullopt);
    if (!e) return std::shared_ptr<RealtimeEngine>();
    DeckAudio audio;
    audio.path = "/bench/tone.wav";
    audio.bpm = 128.0;
    audio.samples = make_sample_buffer(torvex::test::stereo(torvex::test::sine(440.0, 48000 * 30, 0.2f)));
    (*e)->load_deck_audio_direct(EngineDeck::A, audio, true);
    return *e;
  }();
  return engine;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_CommandToRenderCore(benchmark::State& state) {
  auto engine = bench_engine();
  if (!engine) {
    state.SkipWithError("no audio device (run under scripts/with-test-services)");
    return;
  }
  std::vector<double> micros;
  // Commands arrive at any moment of a period: each is sent after a random
  // pause within one period from the previous pickup (seeded, repeatable).
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause_us(0, 2666);
  for (auto _ : state) {
    const auto wake = Clock::now() + std::chrono::microseconds(pause_us(random));
    while (Clock::now() < wake) {}
    const auto before = engine->stats().callback_count;
    const auto t0 = Clock::now();
    engine->command(Pause{EngineDeck::D});
    // The next render call drains the channel right after counting itself.
    while (engine->stats().callback_count == before) {}
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report_percentiles(state, micros);
}

template <class Read>
void timed_reads(benchmark::State& state, Read read) {
  auto engine = bench_engine();
  if (!engine) {
    state.SkipWithError("no audio device (run under scripts/with-test-services)");
    return;
  }
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(read(*engine));
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  report_percentiles(state, micros);
}

void BM_DeckSnapshot(benchmark::State& state) {
  timed_reads(state, [](const RealtimeEngine& e) { return e.deck_snapshot(EngineDeck::A); });
}
void BM_EngineStats(benchmark::State& state) {
  timed_reads(state, [](const RealtimeEngine& e) { return e.stats(); });
}
void BM_PositionFrames(benchmark::State& state) {
  timed_reads(state, [](const RealtimeEngine& e) { return e.position_frames(EngineDeck::A); });
}

// --- output switching ---

DeckAudio frame_track(std::size_t frames) {
  std::vector<StereoFrame> v(frames);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = {static_cast<float>(i + 1) * torvex::test::kFrameStep, 0.0f};
  DeckAudio audio;
  audio.path = "/bench/frames.wav";
  audio.bpm = 124.0;
  audio.samples = make_sample_buffer(std::move(v));
  return audio;
}

DeckAudio quiet_tone(std::size_t frames) {
  DeckAudio audio;
  audio.path = "/bench/tone.wav";
  audio.bpm = 124.0;
  audio.samples = make_sample_buffer(torvex::test::stereo(torvex::test::sine(330.0, frames, 0.05f)));
  return audio;
}

// An engine on `sink` with four decks playing (deck A the frame-encoded
// music, B to D faded down once they play, so that the sinks carry deck A
// alone); with `keylocked`, deck D plays a five-minute track keylocked at 1.06.
std::shared_ptr<RealtimeEngine> switching_engine(const std::string& sink, bool keylocked) {
  auto created = RealtimeEngine::create(sink, std::nullopt);
  if (!created) return nullptr;
  auto engine = *created;
  engine->load_deck_audio_direct(EngineDeck::A, frame_track(48000 * 60), true);
  for (EngineDeck deck : {EngineDeck::B, EngineDeck::C, EngineDeck::D}) {
    engine->load_deck_audio_direct(deck, quiet_tone(deck == EngineDeck::D && keylocked ? 48000 * 300 : 48000 * 60),
                                   true);
  }
  if (keylocked) {
    engine->set_keylock(EngineDeck::D, true);
    engine->set_deck_rate(EngineDeck::D, 1.06f);
  }
  // Starting a deck raises a faded-down fader: fade them once they play.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!engine->params().deck_playing(EngineDeck::D) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  AtomicParams params = engine->params();
  for (EngineDeck deck : {EngineDeck::B, EngineDeck::C, EngineDeck::D}) params.set_deck_volume(deck, 0.0f);
  return engine;
}

void switch_between_sinks(benchmark::State& state, bool keylocked) {
  torvex::test::JackSink one("benchone", 2, 48000);
  torvex::test::JackSink two("benchtwo", 2, 48000);
  auto engine = one.ok() && two.ok() ? switching_engine(one.name(), keylocked) : nullptr;
  if (!engine) {
    state.SkipWithError("no JACK server (run under scripts/with-test-services)");
    return;
  }
  std::vector<double> micros;
  bool to_two = true;
  for (auto _ : state) {
    // Each switch, like each build of the anchor, starts on a settled server.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto t0 = Clock::now();
    auto switched = engine->set_master_output_device_name(to_two ? two.name() : one.name());
    const auto t1 = Clock::now();
    if (!switched) {
      state.SkipWithError(switched.error().to_string().c_str());
      return;
    }
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    to_two = !to_two;
  }
  report_percentiles(state, micros);
}

void BM_SwitchMainOutput(benchmark::State& state) { switch_between_sinks(state, false); }
void BM_SwitchMainOutputKeylocked(benchmark::State& state) { switch_between_sinks(state, true); }

// Builds and starts one main stream on the named sink with a fresh wiring
// of its own: the microseconds that took, or none when it failed. The
// stream is released on return, outside the time taken.
std::optional<double> timed_build_and_start(const std::string& sink, const Sender<DeckAudio>& drop_tx) {
  auto [tx, rx] = make_channel<RenderCommand>(kCommandChannelCapacity);
  StreamWiring wiring{AtomicParams(),
                      AtomicEffectsParams(),
                      std::move(rx),
                      drop_tx,
                      RenderCells::fresh(),
                      std::make_shared<RenderLog>(),
                      std::make_shared<DeviceNameSlot>(),
                      nullptr,
                      0,
                      nullptr};
  const auto t0 = Clock::now();
  auto built = build_stream(std::optional<std::string>(sink), false, std::move(wiring));
  if (!built || !built->stream.start()) return std::nullopt;
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The anchor: building and starting one main stream on a sink (its release
// is not timed).
void BM_BuildAndStartStream(benchmark::State& state) {
  torvex::test::JackSink one("benchone", 2, 48000);
  if (!one.ok()) {
    state.SkipWithError("no JACK server (run under scripts/with-test-services)");
    return;
  }
  auto [drop_tx, drop_rx] = make_channel<DeckAudio>(kDropChannelCapacity);
  std::vector<double> micros;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto us = timed_build_and_start(one.name(), drop_tx);
    if (!us) {
      state.SkipWithError("the stream did not build or start");
      return;
    }
    micros.push_back(*us);
    state.SetIterationTime(*us / 1e6);
  }
  report_percentiles(state, micros);
}

// The switch and its anchor measured in turns, so that both see the same
// load on a shared machine: each iteration builds and starts one stream on
// a third sink (released untimed), then switches the engine between two
// sinks. Counters: p50 and p99 of each, and the ratios of the p50s and p99s.
// Argument 1: deck D plays a keylocked five-minute track.
void BM_SwitchAgainstBuild(benchmark::State& state) {
  torvex::test::JackSink one("turnone", 2, 48000);
  torvex::test::JackSink two("turntwo", 2, 48000);
  torvex::test::JackSink three("turnthree", 2, 48000);
  auto engine = one.ok() && two.ok() && three.ok() ? switching_engine(one.name(), state.range(0) != 0) : nullptr;
  if (!engine) {
    state.SkipWithError("no JACK server (run under scripts/with-test-services)");
    return;
  }
  auto [drop_tx, drop_rx] = make_channel<DeckAudio>(kDropChannelCapacity);
  std::vector<double> builds;
  std::vector<double> switches;
  bool to_two = true;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto built_us = timed_build_and_start(three.name(), drop_tx);  // the stream's release is untimed
    if (!built_us) {
      state.SkipWithError("the stream did not build or start");
      return;
    }
    builds.push_back(*built_us);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto s0 = Clock::now();
    auto switched = engine->set_master_output_device_name(to_two ? two.name() : one.name());
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - s0).count();
    if (!switched) {
      state.SkipWithError(switched.error().to_string().c_str());
      return;
    }
    switches.push_back(us);
    state.SetIterationTime(us / 1e6);
    to_two = !to_two;
  }
  std::sort(builds.begin(), builds.end());
  std::sort(switches.begin(), switches.end());
  auto at = [](const std::vector<double>& v, double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  if (builds.empty()) return;
  state.counters["build_p50_us"] = at(builds, 0.5);
  state.counters["build_p99_us"] = at(builds, 0.99);
  state.counters["switch_p50_us"] = at(switches, 0.5);
  state.counters["switch_p99_us"] = at(switches, 0.99);
  state.counters["p50_ratio"] = at(switches, 0.5) / at(builds, 0.5);
  state.counters["p99_ratio"] = at(switches, 0.99) / at(builds, 0.99);
}

// The seam of each switch, on a fresh pair of sinks per iteration: frames of
// silence between the last sound on the old sink and the first on the new
// one (negative: they overlapped), and music frames repeated or skipped.
void BM_SwitchSeam(benchmark::State& state) {
  std::vector<double> silence;
  std::vector<double> offset;
  int round = 0;
  for (auto _ : state) {
    const std::string suffix(1, static_cast<char>('a' + round++));
    torvex::test::JackSink from("seamx" + suffix, 2, 48000 * 4);
    torvex::test::JackSink to("seamy" + suffix, 2, 48000 * 4);
    auto engine = from.ok() && to.ok() ? switching_engine(from.name(), false) : nullptr;
    if (!engine) {
      state.SkipWithError("no JACK server (run under scripts/with-test-services)");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto t0 = Clock::now();
    auto switched = engine->set_master_output_device_name(to.name());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto seam = torvex::test::measure_seam(from, to);
    if (!switched || !seam.found) {
      state.SkipWithError("no seam found");
      return;
    }
    silence.push_back(static_cast<double>(seam.silence_frames));
    offset.push_back(static_cast<double>(std::llabs(seam.music_offset_frames)));
  }
  std::sort(silence.begin(), silence.end());
  std::sort(offset.begin(), offset.end());
  if (!silence.empty()) {
    state.counters["silence_max_frames"] = silence.back();
    state.counters["music_offset_max_frames"] = offset.back();
    state.counters["music_offset_p50_frames"] = offset[offset.size() / 2];
  }
}

BENCHMARK(BM_CommandToRenderCore)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_DeckSnapshot)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EngineStats)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PositionFrames)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BuildAndStartStream)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_SwitchMainOutput)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_SwitchMainOutputKeylocked)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_SwitchAgainstBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_SwitchSeam)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
TORVEX_BENCH_RATIO(BM_DeckSnapshot, BM_PositionFrames);
TORVEX_BENCH_RATIO(BM_SwitchMainOutput, BM_BuildAndStartStream);
TORVEX_BENCH_RATIO(BM_SwitchMainOutputKeylocked, BM_BuildAndStartStream);
TORVEX_BENCH_RATIO(BM_EngineStats, BM_PositionFrames);

}  // namespace
