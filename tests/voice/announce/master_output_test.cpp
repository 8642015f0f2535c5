// An announcement as the audience hears it: a set recorded from the master
// output of the process engine on the run's JACK server, decks A and B
// playing steady tones, and the line in between.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "audio_engine/realtime_engine.h"
#include "ffi_common/core_state.h"
#include "ffi_record/ffi_record.h"
#include "set_recording/recorder.h"
#include "voice/announce/announce_support.h"
#include "wav_io/wav_io.h"

namespace torvex::announce {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio_engine::EngineDeck;

// Records a set while one announcement runs, then finds the line in the WAV by its 1 kHz tone and
// compares the deck tones before, during and after it. tone_db() measures one frequency in one
// window, mean_db() averages such windows, and the test derives its ranges from the first and last
// window in which the line is loud. The recording must run for a second before the line and
// another after it, or these ranges would be too short to measure. Finally the chapter stored with
// the session is matched against the line's place in the audio.
constexpr std::size_t kWindow = 2400;  // 50 ms

// The level in dB of one frequency in the left channel over [from, from + kWindow) (Goertzel).
double tone_db(const wav_io::WavData& wav, std::size_t from, double hz) {
  // At 48 kHz a window of 2400 frames holds whole cycles of each tone used: 22 at 440 Hz, 33 at
  // 660 Hz and 50 at 1000 Hz. That keeps one tone from leaking into the reading of another.
  const double w = 2.0 * std::numbers::pi * hz / static_cast<double>(wav.sample_rate);
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < kWindow; ++i) {
    // Samples are interleaved, so the step by channels stays on the first one. Nothing checks the
    // end: callers must keep from + kWindow within the frames.
    const double s = static_cast<double>(wav.samples[(from + i) * wav.channels]) + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // The factor 2 / kWindow turns the result into the peak amplitude of the sine, so 0.3 reads as
  // about -10.5 dB. Rounding can push the power slightly below zero, hence the first max; the 1e-9
  // keeps silence at -180 dB instead of minus infinity.
  const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(kWindow);
  return 20.0 * std::log10(std::max(amplitude, 1e-9));
}

// The mean level of a tone over the windows starting in [from, to).
double mean_db(const wav_io::WavData& wav, std::size_t from, std::size_t to, double hz) {
  double sum = 0.0;
  int n = 0;
  // Only whole windows count, and a remainder at the end is dropped.
  for (std::size_t at = from; at + kWindow <= to; at += kWindow) {
    sum += tone_db(wav, at, hz);
    ++n;
  }
  // A range too short for one window gives -1000, far below any real level, so a check such as the
  // one against -30 fails instead of passing on no data.
  return n == 0 ? -1000.0 : sum / n;
}

audio_engine::DeckAudio tone_track(double hz, const char* path) {
  audio_engine::DeckAudio audio;
  audio.path = path;
  // Thirty seconds at 48 kHz must outlast the whole recording. If a deck ran out, the level after
  // the line would drop and look like a duck that never ended.
  audio.samples = audio_engine::make_sample_buffer(test::stereo(test::sine(hz, 48000 * 30, 0.3f)));
  return audio;
}

TEST(AnnouncerOnAir, TheRecordedSetHoldsTheLineOverTonesDuckedByTheLevelAndBackAfterWithAMarker) {
  test::MemorySecrets secrets;
  test::TempDir dir;
  test::SpeechStandIn speech;
  speech.answer_with(test::sine_wav_bytes(1.5, 1000.0, 0.25f));
  ASSERT_TRUE(ffi::initialize(dir.path().string()));
  ASSERT_TRUE(test::library_with(dir.path(), {{"voice.provider", "openai"},
                                              {"voice.endpoint", speech.url()},
                                              {"announce.duck_level", "0.2"}}));
  const std::shared_ptr<audio_engine::RealtimeEngine> engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::A, tone_track(440.0, "/tones/a440.wav"), false);
  engine->load_deck_audio_direct(EngineDeck::B, tone_track(660.0, "/tones/b660.wav"), false);
  test::set_deck_volume(*engine, EngineDeck::A, 0.8f);
  test::set_deck_volume(*engine, EngineDeck::B, 0.5f);
  engine->command(audio_engine::Play{EngineDeck::A});
  engine->command(audio_engine::Play{EngineDeck::B});
  ASSERT_TRUE(test::wait_until([&] { return engine->deck_snapshot(EngineDeck::B).playing; }));

  auto started = ffi_record::start({});
  ASSERT_TRUE(started) << started.error().message;
  const auto frames_recorded = [] { return set_recording::status().value("frames", std::uint64_t{0}); };
  // One second of set before the line gives the level that everything else is compared with.
  ASSERT_TRUE(test::wait_until([&] { return frames_recorded() >= 48000; }));
  const std::string text = "  Straight into the next one  ";
  auto job = speak(text, AnnounceOpts{});
  ASSERT_TRUE(job);
  EXPECT_EQ(test::wait_final(*job).phase, AnnouncePhase::Done);
  const std::uint64_t after_line = frames_recorded();
  // Another second after the job leaves room to measure the decks once they are back up.
  ASSERT_TRUE(test::wait_until([&] { return frames_recorded() >= after_line + 48000; }));
  auto summary = set_recording::stop_with_title(std::nullopt);
  ASSERT_TRUE(summary) << summary.error().message;

  auto wav = wav_io::read_wav((*summary)["output_path"].get<std::string>());
  ASSERT_TRUE(wav) << wav.error().to_string();
  // Frame counts below are turned into seconds with a fixed 48000, so another rate has to stop the
  // test here.
  ASSERT_EQ(wav->sample_rate, 48000u);
  const std::size_t frames = wav->frames();

  // Where the line is: the windows in which its 1 kHz stands far above the decks' floor.
  std::size_t line_start = 0, line_end = 0;
  for (std::size_t at = 0; at + kWindow <= frames; at += kWindow) {
    if (tone_db(*wav, at, 1000.0) > -40.0) {
      // Zero stands for not found yet. The end moves on with every loud window, so a short dip
      // inside the line does not split it.
      if (line_start == 0) line_start = at;
      line_end = at + kWindow;
    }
  }
  // This also catches a line that was not found, and keeps line_start - 14400 from wrapping
  // around. The smallest start that passes is 26400, which leaves 4800 to 12000, three windows,
  // for the level before.
  ASSERT_GT(line_start, 24000u) << "the line starts after the set did";
  ASSERT_GT(line_end, line_start + 48000) << "about 1.5 s of line";
  // Start and end are known only to a window of 0.05 s, so the length is allowed to be off by
  // three of them.
  EXPECT_NEAR(static_cast<double>(line_end - line_start) / 48000.0, 1.5, 0.15);
  // The range after the line begins 28800 frames past it and stops 2400 before the end, so this
  // leaves at least two windows.
  ASSERT_LT(line_end + 36000, frames);

  const double duck_db = 20.0 * std::log10(0.2);  // -13.98
  for (const double hz : {440.0, 660.0}) {
    SCOPED_TRACE(hz);
    // Before: up to the ramp down (144 ms ahead of the line); during: the
    // line's middle; after: past the ramp back (0.4 s after the line).
    const double before = mean_db(*wav, 4800, line_start - 14400, hz);
    // The margins keep the edges out: 9600 frames are 0.2 s inside the line at either end, and the
    // 28800 used for the level after are 0.6 s, beyond the ramp back.
    const double during = mean_db(*wav, line_start + 9600, line_end - 9600, hz);
    const double after = mean_db(*wav, line_end + 28800, frames - 2400, hz);
    EXPECT_GT(before, -30.0);
    // Levels are compared as differences, so each deck's own volume cancels out: 0.8 to 0.16 and
    // 0.5 to 0.1 are both a drop of about 14 dB.
    EXPECT_NEAR(during - before, duck_db, 1.0);
    EXPECT_NEAR(after - before, 0.0, 0.5);
  }
  EXPECT_GT(mean_db(*wav, line_start + 9600, line_end - 9600, 1000.0), mean_db(*wav, 4800, line_start - 14400, 1000.0) + 30.0);

  auto db = ffi::database();
  ASSERT_TRUE(db);
  auto detail = set_recording::session_detail(*db, (*summary)["session_id"].get<std::string>());
  ASSERT_TRUE(detail) << detail.error().message;
  std::vector<nlohmann::json> markers;
  // Other chapters may be stored for the session too; only those with the source announce count.
  for (const auto& chapter : (*detail)["chapters"])
    if (chapter["source"] == "announce") markers.push_back(chapter);
  ASSERT_EQ(markers.size(), 1u) << detail->dump();
  // The marker carries the trimmed text, although the line was given with spaces around it.
  EXPECT_EQ(markers[0]["title"], "Straight into the next one");
  const double marker_s = markers[0]["start_ms"].get<double>() / 1000.0;
  // The marker time is set against the start heard in the audio, which ties the stored chapter to
  // the recording and not just to the moment of the call.
  EXPECT_NEAR(marker_s, static_cast<double>(line_start) / 48000.0, 0.3);
}

}  // namespace
}  // namespace torvex::announce
