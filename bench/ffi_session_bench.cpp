// What the front end's poll and its controls pay at the core's C boundary
// with a live engine on the JACK dummy server:
//   scripts/with-test-services ./build/bench/bench_ffi_session
// - ffi_session_snapshot with four loaded decks, read thirty times a second
//   (target: under 200 us per call, answer lifted and freed), and again with
//   all sixteen sampler pads loaded (the same target);
// - one round trip of a setter (the crossfader: a double in, nothing out),
//   against the bare call of an export that does nothing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "ffi_exports.h"
#include "ratio_report.h"
#include "wav_io/wav_io.h"

namespace {

namespace fs = std::filesystem;

CoreCallStatus fresh_status() { return CoreCallStatus{0, {0, 0, nullptr}}; }

CoreBuffer lower_text(std::string_view text) {
  CoreCallStatus st = fresh_status();
  return ffi_torvex_dj_lib_buffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &st);
}

std::string lift_text_and_free(CoreBuffer b) {
  std::string out(reinterpret_cast<const char*>(b.data), static_cast<std::size_t>(b.len));
  CoreCallStatus st = fresh_status();
  ffi_torvex_dj_lib_buffer_free(b, &st);
  return out;
}

std::string session_snapshot() {
  CoreCallStatus st = fresh_status();
  return lift_text_and_free(torvex_dj_lib_fn_func_ffi_session_snapshot(&st));
}

// A 30-second stereo tone, written once per run.
fs::path write_tone(const fs::path& dir) {
  torvex::wav_io::WavData wav;
  wav.samples.resize(48000 * 30 * 2);
  for (std::size_t i = 0; i < wav.samples.size() / 2; ++i) {
    const float v = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    wav.samples[2 * i] = wav.samples[2 * i + 1] = v;
  }
  const fs::path path = dir / "tone.wav";
  return torvex::wav_io::write_wav(path, wav) ? path : fs::path();
}

// Initialises the core in a fresh folder, starts the engine and loads the
// tone onto all four decks, playing. False when there is no audio device.
bool live_session() {
  static const bool ready = [] {
    char pattern[] = "/tmp/torvex-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) return false;
    CoreCallStatus st = fresh_status();
    torvex_dj_lib_fn_func_ffi_initialize(lower_text((fs::path(dir) / "data").string()), &st);
    if (st.code != 0) return false;
    torvex_dj_lib_fn_func_ffi_engine_start(&st);
    if (st.code != 0) return false;
    const fs::path tone = write_tone(dir);
    if (tone.empty()) return false;
    for (const char* deck : {"a", "b", "c", "d"}) {
      torvex_dj_lib_fn_func_ffi_deck_load(lower_text(deck), lower_text(tone.string()), 1, &st);
      if (st.code != 0) return false;
    }
    // The decks change when their decodes land.
    const std::string loaded = "\"track_path\":\"" + tone.string() + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string snap = session_snapshot();
      std::size_t count = 0;
      for (auto at = snap.find(loaded); at != std::string::npos; at = snap.find(loaded, at + 1)) ++count;
      if (count == 4) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }();
  return ready;
}

void BM_SessionSnapshotFourDecks(benchmark::State& state) {
  if (!live_session()) {
    state.SkipWithError("no live engine (run under scripts/with-test-services)");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string answer = session_snapshot();
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Loads a two-second tone into each of the sixteen pads (after live_session).
bool pads_loaded() {
  static const bool ready = [] {
    char pattern[] = "/tmp/torvex-bench-pads-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) return false;
    torvex::wav_io::WavData wav;
    wav.samples.resize(48000 * 2 * 2);
    for (std::size_t i = 0; i < wav.samples.size() / 2; ++i) {
      wav.samples[2 * i] = wav.samples[2 * i + 1] =
          0.2f * static_cast<float>(std::sin(2.0 * M_PI * 660.0 * static_cast<double>(i) / 48000.0));
    }
    const fs::path pad = fs::path(dir) / "pad.wav";
    if (!torvex::wav_io::write_wav(pad, wav)) return false;
    for (std::uint8_t slot = 0; slot < 16; ++slot) {
      CoreCallStatus st = fresh_status();
      lift_text_and_free(torvex_dj_lib_fn_func_ffi_clip_load(slot, lower_text(pad.string()), &st));
      if (st.code != 0) return false;
    }
    return true;
  }();
  return ready;
}

void BM_SessionSnapshotFourDecksSixteenPads(benchmark::State& state) {
  if (!live_session() || !pads_loaded()) {
    state.SkipWithError("no live engine (run under scripts/with-test-services)");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string answer = session_snapshot();
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_SetterRoundTrip(benchmark::State& state) {
  if (!live_session()) {
    state.SkipWithError("no live engine (run under scripts/with-test-services)");
    return;
  }
  double position = -1.0;
  for (auto _ : state) {
    CoreCallStatus st = fresh_status();
    torvex_dj_lib_fn_func_ffi_mixer_crossfader(position, &st);
    benchmark::DoNotOptimize(st.code);
    position = position > 1.0 ? -1.0 : position + 0.01;
  }
}

void BM_EmptyExport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ffi_torvex_dj_lib_contract_version());
}

}  // namespace

BENCHMARK(BM_SessionSnapshotFourDecks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionSnapshotFourDecksSixteenPads)->Unit(benchmark::kMicrosecond);
TORVEX_BENCH_RATIO(BM_SessionSnapshotFourDecksSixteenPads, BM_SessionSnapshotFourDecks);
BENCHMARK(BM_SetterRoundTrip);
BENCHMARK(BM_EmptyExport);
TORVEX_BENCH_RATIO(BM_SetterRoundTrip, BM_EmptyExport);
