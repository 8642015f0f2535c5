// The pads on the run's JACK server: three play modes and a quantized launch
// heard on the main output, taken from the set recording (the capture tap
// writing a WAV file) and checked with sox and by reading the file back.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "deck_load/deck_load.h"
#include "engine/audio_engine/engine_test_support.h"
#include "process_runner/process_runner.h"
#include "set_recording/recorder.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"
#include "wav_io/wav_io.h"

namespace torvex::audio_engine {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBar = 96000;  // frames of a bar at 120 BPM
constexpr std::size_t kBeat = 24000;

// A 1 kHz cosine on the right channel only, for `seconds`.
void write_pad(const std::filesystem::path& path, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 48000.0);
  std::vector<float> v(2 * frames, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i + 1] =
        0.3f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
  }
  test::write_wav(path, v, 2, 48000, test::WavFormat::Float32);
}

// Twenty seconds of silence with a 48-frame click on the left channel on
// every beat: 0.5 on the first beat of each bar, 0.2 on the others.
DeckAudio click_track() {
  std::vector<StereoFrame> v(48000 * 20);
  for (std::size_t beat = 0; beat * kBeat < v.size(); ++beat) {
    for (std::size_t i = 0; i < 48; ++i) v[beat * kBeat + i].left = beat % 4 == 0 ? 0.5f : 0.2f;
  }
  DeckAudio audio;
  audio.path = "/music/clicks.wav";
  audio.samples = make_sample_buffer(std::move(v));
  audio.bpm = 120.0;
  audio.first_beat_offset_seconds = 0.0;
  return audio;
}

struct Region {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last loud frame
};

// Stretches of one channel above `threshold`, joined across gaps shorter than `gap`.
std::vector<Region> regions(const std::vector<float>& interleaved, std::size_t channel, float threshold,
                            std::size_t gap) {
  std::vector<Region> out;
  const std::size_t frames = interleaved.size() / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    if (std::fabs(interleaved[2 * f + channel]) <= threshold) continue;
    if (!out.empty() && f - out.back().end < gap) {
      out.back().end = f + 1;
    } else {
      out.push_back({f, f + 1});
    }
  }
  return out;
}

// Waits until the server has had the engine render `frames` more frames: the
// steps below are timed in the music, not in wall time, which a loaded
// machine stretches.
void play_for(const audio_engine::RealtimeEngine& engine, std::uint64_t frames) {
  const std::uint64_t target = engine.stats().callback_count + (frames + 127) / 128;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (engine.stats().callback_count < target) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the audio server stopped calling the engine";
    std::this_thread::sleep_for(1ms);
  }
}

TEST(ClipLive, PadsSoundInEveryModeAndOnTheQuantizeGridThroughTheServer) {
  test::TempDir tmp;
  auto engine = test::make_live_engine();
  ASSERT_TRUE(engine);
  auto db = database::Database::open(tmp.path() / "music_library.db");
  ASSERT_TRUE(db) << db.error().to_string();

  write_pad(tmp.path() / "short.wav", 0.25);
  write_pad(tmp.path() / "loop.wav", 0.1);
  write_pad(tmp.path() / "long.wav", 1.0);
  AtomicParams params = engine->params();
  params.set_clip_mode(1, clip_engine::ClipPlayMode::ToggleLoop);
  params.set_clip_mode(2, clip_engine::ClipPlayMode::Hold);
  for (auto [slot, file] :
       {std::pair{0, "short.wav"}, std::pair{1, "loop.wav"}, std::pair{2, "long.wav"}, std::pair{3, "short.wav"}}) {
    auto loaded = clip_load(*engine, static_cast<std::uint8_t>(slot), tmp.path() / file);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
  }
  engine->load_deck_audio_direct(EngineDeck::B, click_track(), true);
  params.set_crossfader_position(0.5f);

  set_recording::RecordStartOptions options;
  options.output_dir = tmp.path() / "Recordings";
  auto started = set_recording::start_session(engine->capture_tap(), *db, options, std::nullopt);
  ASSERT_TRUE(started) << started.error().message;

  play_for(*engine, 9600);
  engine->clip_launch(0, 1.0f);  // one shot
  play_for(*engine, 24000);
  engine->clip_launch(1, 1.0f);  // toggle loop on ...
  play_for(*engine, 19200);
  engine->clip_launch(1, 1.0f);  // ... and off
  play_for(*engine, 14400);
  engine->clip_launch(2, 1.0f);  // hold ...
  play_for(*engine, 14400);
  engine->clip_release(2);  // ... released long before its end
  play_for(*engine, 14400);
  params.set_clip_quantize(clip_engine::ClipQuantize::Bar);
  engine->clip_launch(3, 1.0f);  // on deck B's next bar
  play_for(*engine, 124800);

  auto stopped = set_recording::stop();
  ASSERT_TRUE(stopped) << stopped.error().message;
  const std::filesystem::path file = (*stopped)["output_path"].get<std::string>();

  // sox hears the pads on the right channel.
  process_runner::Command sox;
  sox.program = "/usr/bin/sox";
  sox.arguments = {file.string(), "-n", "remix", "2", "stat"};
  sox.standard_error.capture = true;
  auto stat = process_runner::run(sox);
  ASSERT_TRUE(stat && stat->success()) << (stat ? stat->standard_error : stat.error().to_string());
  const auto at = stat->standard_error.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stat->standard_error;
  EXPECT_NEAR(std::stod(stat->standard_error.substr(at + 18)), 0.3 * 0.8 * 0.85, 0.01);

  auto wav = wav_io::read_wav(file);
  ASSERT_TRUE(wav) << wav.error().to_string();
  ASSERT_EQ(wav->channels, 2);
  const auto pads = regions(wav->samples, 1, 0.01f, 2400);
  ASSERT_EQ(pads.size(), 4u);
  // One shot: the whole clip once.
  EXPECT_NEAR(static_cast<double>(pads[0].end - pads[0].start), 12000.0, 48.0);
  // Toggle loop: far longer than its 4800 frames, until the second launch.
  EXPECT_GT(pads[1].end - pads[1].start, 3 * 4800u);
  // Hold: cut short by the release (the clip is 48000 frames long).
  EXPECT_LT(pads[2].end - pads[2].start, 48000u - 4800u);
  EXPECT_GT(pads[2].end - pads[2].start, 4800u);
  // Quantized: it starts with a bar click of deck B, within a block.
  const auto bars = regions(wav->samples, 0, 0.25f, 100);
  ASSERT_FALSE(bars.empty());
  std::size_t nearest = kBar;
  for (const Region& bar : bars) {
    const std::size_t d = bar.start > pads[3].start ? bar.start - pads[3].start : pads[3].start - bar.start;
    nearest = std::min(nearest, d);
  }
  EXPECT_LE(nearest, 128u) << "pad at " << pads[3].start;
  EXPECT_GT(pads[3].start, pads[2].end);
}

}  // namespace
}  // namespace torvex::audio_engine
