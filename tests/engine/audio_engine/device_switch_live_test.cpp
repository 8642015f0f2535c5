// Output switching between JACK sinks on the run's JACK server: the set
// plays on through main and cue switches, and failed switches leave the
// output in use playing with its name, control and recording. Each test runs
// in a process of its own.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_engine/keylock_stretch.h"
#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "support/audio_files.h"
#include "support/jack_sink.h"
#include "support/temp_dir.h"

namespace torvex::audio_engine {
namespace {

using test::JackSink;
using test::wait_until;

constexpr std::size_t kTrackFrames = 48000 * 30;

// Deck audio whose left channel encodes its frame (see measure_seam).
DeckAudio frame_track() {
  std::vector<StereoFrame> frames(kTrackFrames);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {static_cast<float>(i + 1) * test::kFrameStep, 0.0f};
  DeckAudio audio;
  audio.path = "/t/frames.wav";
  audio.bpm = 120.0;
  audio.first_beat_offset_seconds = 0.0;
  audio.samples = make_sample_buffer(std::move(frames));
  return audio;
}

DeckAudio tone(double bpm) {
  DeckAudio audio = test::sine_audio(220.0, kTrackFrames, 0.05f, "/t/tone.wav");
  audio.bpm = bpm;
  audio.first_beat_offset_seconds = 0.0;
  return audio;
}

class LiveSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    s1_ = std::make_unique<JackSink>("recone", 2);
    s2_ = std::make_unique<JackSink>("rectwo", 2);
    ASSERT_TRUE(s1_->ok() && s2_->ok()) << "no JACK server (run under scripts/with-test-services)";
    engine_ = test::make_live_engine();
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->set_master_output_device_name(s1_->name()));
  }
  double pos(EngineDeck d) const { return engine_->position_frames(d); }
  bool playing(EngineDeck d) const { return engine_->params().deck_playing(d); }
  // Commands reach the main output: a seek lands.
  bool in_control() {
    engine_->command(Seek{EngineDeck::C, 96000, false});
    return wait_until([&] { return pos(EngineDeck::C) == 96000.0; }, std::chrono::seconds(5));
  }

  std::unique_ptr<JackSink> s1_;
  std::unique_ptr<JackSink> s2_;
  std::shared_ptr<RealtimeEngine> engine_;
};

TEST_F(LiveSwitch, ASetPlaysOnThroughAMainSwitch) {
  test::TempDir dir;
  const auto pad_file = dir / "pad.wav";
  test::write_tone_wav(pad_file, 0.5, 48000);
  engine_->load_deck_audio_direct(EngineDeck::A, frame_track(), true);
  engine_->load_deck_audio_direct(EngineDeck::B, tone(120.0), false);
  engine_->command(Seek{EngineDeck::B, 144000, false});
  engine_->load_deck_audio_direct(EngineDeck::C, tone(120.0), false);
  // A short track for the keylocked deck: it is time-stretched on this
  // thread, which takes long under ThreadSanitizer. Its loop is set while it
  // stands still 1.5 s in, then it plays: set while it played, a slow
  // machine could let it reach the end of its six seconds first.
  DeckAudio short_tone = test::sine_audio(220.0, 48000 * 6, 0.05f, "/t/short.wav");
  short_tone.bpm = 120.0;
  short_tone.first_beat_offset_seconds = 0.0;
  engine_->load_deck_audio_direct(EngineDeck::D, std::move(short_tone), false);
  engine_->set_keylock(EngineDeck::D, true);
  engine_->set_deck_rate(EngineDeck::D, 1.06f);
  engine_->command(Seek{EngineDeck::D, 72000, false});
  ASSERT_TRUE(engine_->clip_install(2, pad_file.string(), test::sine_audio(440.0, 24000, 0.3f, "p"), 120.0,
                                    [] { return true; }));
  ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::D) >= 72000; }));
  const auto looped = engine_->set_deck_loop(EngineDeck::D, 4, true);
  ASSERT_TRUE(looped) << looped.error().to_string();
  // Play raises a faded-down deck to its default level: D's is taken down
  // once it plays, so that it plays on unheard and S1 and S2 carry deck A
  // alone.
  engine_->command(Play{EngineDeck::D});
  AtomicParams params = engine_->params();
  ASSERT_TRUE(wait_until([&] { return playing(EngineDeck::D) && params.deck_volume(EngineDeck::D) > 0.5f; }));
  params.set_deck_volume(EngineDeck::D, 0.0f);
  // A second of deck A on S1 before the switch, as the seam's measure needs.
  ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::A) > 48000; }));
  const auto loop = engine_->deck_loop_state(EngineDeck::D);
  const float ratio = engine_->params().load().decks[3].stretch_ratio;
  // Half a second more of the set, in its own time (a loaded server runs
  // behind the wall clock), on S1 and then on S2.
  const auto play_on = [&] {
    const double from = pos(EngineDeck::A);
    return wait_until([&] { return pos(EngineDeck::A) >= from + 24000.0; });
  };
  ASSERT_TRUE(play_on());
  const double b_before = pos(EngineDeck::B);

  const auto switched = engine_->set_master_output_device_name(s2_->name());
  ASSERT_TRUE(switched) << switched.error().to_string();
  EXPECT_EQ(engine_->stats().main_device, s2_->name());
  ASSERT_TRUE(play_on());

  const test::Seam seam = test::measure_seam(*s1_, *s2_);
  ASSERT_TRUE(seam.found);
  // Cycles a loaded server skipped for a sink are silent in its record but
  // were never the engine's to fill.
  const auto skipped = static_cast<long long>(s1_->skipped_frames() + s2_->skipped_frames());
  EXPECT_LE(seam.silence_frames, 128 + skipped) << "silence at the seam; cycles the server skipped: " << skipped;
  EXPECT_LE(std::llabs(seam.music_offset_frames), 48000 * 51 / 1000 + 128 + skipped)
      << "music repeated or skipped: " << seam.music_offset_frames << "; cycles the server skipped: " << skipped;
  EXPECT_TRUE(playing(EngineDeck::A));
  EXPECT_FALSE(playing(EngineDeck::B));
  EXPECT_EQ(pos(EngineDeck::B), b_before);
  EXPECT_FALSE(playing(EngineDeck::C));
  EXPECT_EQ(pos(EngineDeck::C), 0.0);
  EXPECT_TRUE(playing(EngineDeck::D));
  EXPECT_EQ(engine_->params().load().decks[3].stretch_ratio, ratio) << "D keeps its pitch";
  EXPECT_EQ(engine_->deck_loop_state(EngineDeck::D), loop);
  ASSERT_TRUE(loop);
  EXPECT_LE(pos(EngineDeck::D), static_cast<double>(loop->end_frame) + 128.0) << "D keeps its loop";
  ASSERT_TRUE(wait_until([&] { return engine_->clip_config_snapshot()[2].loaded; }));
  ASSERT_TRUE(test::pads_reloaded());
  engine_->clip_launch(2, 1.0f);
  EXPECT_TRUE(wait_until([&] { return engine_->clip_states()[2].first == 2; })) << "pad 2 sounds";
  EXPECT_EQ(engine_->stats().command_overruns, 0u);
}

TEST_F(LiveSwitch, SameDeviceNoNameAndACueOfOneDeck) {
  engine_->load_deck_audio_direct(EngineDeck::A, frame_track(), true);
  engine_->load_deck_audio_direct(EngineDeck::B, tone(120.0), true);
  ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::A) > 4800; }));
  ASSERT_TRUE(engine_->set_master_output_device_name(s1_->name()));
  const double a = pos(EngineDeck::A);
  EXPECT_TRUE(wait_until([&] { return pos(EngineDeck::A) > a + 4800; })) << "the same device: A plays on";
  ASSERT_TRUE(engine_->set_master_output_device_name(std::nullopt));
  EXPECT_EQ(engine_->stats().main_device, s1_->name()) << "the name says where the sound still goes";
  const double a2 = pos(EngineDeck::A);
  EXPECT_TRUE(wait_until([&] { return pos(EngineDeck::A) > a2 + 4800; })) << "no name: the sound stays";

  // The cue output on S2 with no master in it and deck A cued: A alone.
  AtomicParams params = engine_->params();
  params.set_master_cue_mix(0.0f);
  params.set_deck_cue(EngineDeck::A, true);
  ASSERT_TRUE(engine_->set_cue_output_device_name(s2_->name()));
  EXPECT_EQ(engine_->stats().cue_device, s2_->name());
  // A period the loaded server skipped stays zeros in the sink, and a cycle
  // it began at another frame time breaks the record. A loaded server may
  // also lose one whole period of the cue client's output on its way to the
  // sink while the sink's cycles follow on: the ramp then jumps by a period
  // at a cycle's first frame (seen on two busy processors: 129 steps at
  // frame 481 x 128).
  // Deck B's tone would change every step, so only neighbouring sounding
  // frames inside one cycle of the sink are compared, from 4800 frames after
  // the cue first sounded (past its fade-in), once a loaded server has let
  // 4000 such pairs through.
  std::vector<float> cue;
  std::size_t begin = 0;
  const auto comparable = [&](std::size_t i) {
    return cue[i] != 0.0f && cue[i + 1] != 0.0f && !s2_->starts_cycle(i + 1);
  };
  const auto pairs = [&] {
    cue = s2_->samples();
    const auto first = std::find_if(cue.begin(), cue.end(), [](float v) { return v != 0.0f; });
    if (first == cue.end()) return std::size_t{0};
    begin = static_cast<std::size_t>(first - cue.begin()) + 4800;
    std::size_t n = 0;
    for (std::size_t i = begin; i + 1 < cue.size(); ++i) n += comparable(i) ? 1u : 0u;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return pairs() > 4000; }, std::chrono::seconds(10)))
      << "neighbouring cue frames heard: " << pairs();
  const double step = test::frame_gain(cue, begin, cue.size()) * static_cast<double>(test::kFrameStep);
  EXPECT_GT(step, 0.0) << "the cue carries the frame ramp";
  for (std::size_t i = begin; i + 1 < cue.size(); ++i) {
    if (!comparable(i)) continue;
    ASSERT_NEAR(static_cast<double>(cue[i + 1]) - static_cast<double>(cue[i]), step, step * 0.01)
        << "deck B's tone is not in the cue, frame " << i;
  }
  ASSERT_TRUE(engine_->set_cue_output_device_name(std::nullopt));
  EXPECT_FALSE(engine_->cue_sender());
  for (int i = 0; i < 100; ++i) engine_->command(Stop{EngineDeck::C});
  EXPECT_EQ(engine_->stats().command_overruns, 0u);
}

TEST_F(LiveSwitch, FailedSwitchesLeaveTheOutputPlayingNamedInControlAndRecorded) {
  JackSink mono("monosink", 1);
  ASSERT_TRUE(mono.ok());
  engine_->load_deck_audio_direct(EngineDeck::A, tone(120.0), true);
  engine_->load_deck_audio_direct(EngineDeck::C, tone(120.0), false);
  auto tap = engine_->capture_tap();
  tap->begin();
  const auto generation = tap->current_generation();
  struct Case {
    const char* label;
    std::string device;
    bool close_s2_before_start;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"unknown device", "No Such Device", false, "output device not found: No Such Device"},
      {"one-port sink", mono.name(), false,
       "build float output stream: requested number of channels (2) + offset (0) not found"},
      {"sink closed after the build", s2_->name(), true, "rebuilt main output stream failed to start: "},
  };
  for (const Case& c : cases) {
    if (c.close_s2_before_start) engine_->set_switch_start_hook([this] { s2_->close(); });
    const auto failed = engine_->set_master_output_device_name(c.device);
    engine_->set_switch_start_hook(nullptr);
    ASSERT_FALSE(failed) << c.label;
    EXPECT_EQ(failed.error().to_string().rfind(c.error_start, 0), 0u) << c.label << ": " << failed.error().to_string();
    EXPECT_EQ(engine_->stats().main_device, s1_->name()) << c.label;
    EXPECT_EQ(tap->current_generation(), generation) << c.label;
    const auto captured = tap->frames_captured();
    EXPECT_TRUE(wait_until([&] { return tap->frames_captured() > captured + 4800; })) << c.label << ": recorded";
    const double a = pos(EngineDeck::A);
    EXPECT_TRUE(wait_until([&] { return pos(EngineDeck::A) > a + 4800; })) << c.label << ": playing";
    EXPECT_TRUE(in_control()) << c.label;
    engine_->command(Seek{EngineDeck::C, 0, false});
  }
  const std::vector<float> heard = s1_->samples();
  ASSERT_GT(heard.size(), 4800u);
  EXPECT_GT(test::rms(std::vector<float>(heard.end() - 4800, heard.end())), 0.001) << "S1 still sounds";
  EXPECT_EQ(engine_->stats().command_overruns, 0u);
  tap->end();
}

}  // namespace
}  // namespace torvex::audio_engine
