// Output device switching on the virtual output: what a new render core is
// given, and what a failed switch leaves alone.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_engine/keylock_stretch.h"
#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "engine/audio_engine/engine_test_support.h"
#include "support/log_lines.h"
#include "foundation/log.h"
#include "support/audio_files.h"
#include "support/temp_dir.h"

namespace torvex::audio_engine {
namespace {

using test::wait_until;

constexpr std::size_t kTrackFrames = 48000 * 20;

// Two devices: "system" (the default) and "S2".
std::shared_ptr<VirtualOutputBackend> two_devices() {
  VirtualOutputBackend::Options options;
  options.devices = {VirtualDevice{"system"}, VirtualDevice{"S2"}};
  return test::virtual_output(options);
}

// The device names of the running streams, main ones and cue ones apart.
std::vector<std::string> running(const VirtualOutputBackend& output, bool cue) {
  std::vector<std::string> names;
  for (const auto& s : output.streams())
    if (s.running && s.is_cue == cue) names.push_back(s.device);
  return names;
}

DeckAudio track(double bpm) {
  DeckAudio audio = test::sine_audio(330.0, kTrackFrames, 0.2f, "/t/track.wav");
  audio.bpm = bpm;
  audio.first_beat_offset_seconds = 0.0;
  return audio;
}

// Six seconds at 120 BPM, for the keylocked deck.
DeckAudio short_track() {
  DeckAudio audio = test::sine_audio(330.0, 48000 * 6, 0.2f, "/t/short.wav");
  audio.bpm = 120.0;
  audio.first_beat_offset_seconds = 0.0;
  return audio;
}

using test::LogLines;

class DeviceSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = two_devices();
    engine_ = test::make_engine(output_);
    ASSERT_NE(engine_, nullptr);
  }
  double pos(EngineDeck d) const { return engine_->position_frames(d); }
  bool playing(EngineDeck d) const { return engine_->params().deck_playing(d); }

  // A: playing; B: paused mid-track; C: loaded at 0; D: keylocked at 1.06,
  // playing in a loop. Answers once everything has settled.
  void set_up_decks() {
    // Deck D's track is short: it is time-stretched on this thread, which
    // takes long under ThreadSanitizer, so D is made ready first, before
    // the other decks start (A and B would otherwise run to the end of
    // their twenty seconds meanwhile). Its loop is set while it stands
    // still 1.5 s in, then it plays: set while it played, a slow machine
    // could let it reach the end of its six seconds first.
    engine_->load_deck_audio_direct(EngineDeck::D, short_track(), false);
    engine_->set_keylock(EngineDeck::D, true);
    engine_->set_deck_rate(EngineDeck::D, 1.06f);
    engine_->command(Seek{EngineDeck::D, 72000, false});
    ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::D) >= 72000; }));
    const auto looped = engine_->set_deck_loop(EngineDeck::D, 4, true);
    ASSERT_TRUE(looped) << looped.error().to_string();
    engine_->load_deck_audio_direct(EngineDeck::A, track(120.0), true);
    engine_->load_deck_audio_direct(EngineDeck::B, track(120.0), false);
    engine_->command(Seek{EngineDeck::B, 240000});
    engine_->load_deck_audio_direct(EngineDeck::C, track(120.0), false);
    ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::B) > 240000; }));
    engine_->command(Pause{EngineDeck::B});
    engine_->command(Play{EngineDeck::D});
    ASSERT_TRUE(wait_until([&] { return playing(EngineDeck::D); }));
    ASSERT_TRUE(wait_until([&] { return !playing(EngineDeck::B) && pos(EngineDeck::A) > 48000; }));
  }

  std::shared_ptr<VirtualOutputBackend> output_;
  std::shared_ptr<RealtimeEngine> engine_;
};

TEST_F(DeviceSwitch, AMainSwitchCarriesDecksLoopsRenderingsAndPadsOver) {
  set_up_decks();
  test::TempDir dir;
  const auto pad_file = dir / "pad.wav";
  test::write_tone_wav(pad_file, 0.5, 48000);
  ASSERT_TRUE(engine_->clip_install(2, pad_file.string(), test::sine_audio(440.0, 24000, 0.3f, "p"), 128.0,
                                    [] { return true; }));
  const auto rendering = engine_->deck_records()->playing[3].value;
  ASSERT_TRUE(rendering && rendering->keylocked);
  const float ratio = rendering->audio.stretch_ratio;
  EXPECT_NEAR(ratio, keylock_stretch_ratio(1.06f), 1e-6);
  const auto loop = engine_->deck_loop_state(EngineDeck::D);
  ASSERT_TRUE(loop);
  const double b_before = pos(EngineDeck::B);
  const double a_before = pos(EngineDeck::A);
  const auto refreshes = engine_->keylock_refresh_count();

  const auto switched = engine_->set_master_output_device_name(std::string("S2"));
  ASSERT_TRUE(switched) << switched.error().to_string();
  EXPECT_EQ(engine_->stats().main_device, "S2");
  EXPECT_TRUE(wait_until([&] { return running(*output_, false) == std::vector<std::string>{"S2"}; }))
      << "the old stream is released";

  // A goes on from where it was; B and C stay put; D keeps its rendering,
  // its keylock and its loop without a new stretch.
  const auto callbacks = engine_->stats().callback_count;
  ASSERT_TRUE(wait_until([&] { return engine_->stats().callback_count > callbacks + 200; }));
  EXPECT_GT(pos(EngineDeck::A), a_before);
  EXPECT_LT(pos(EngineDeck::A), a_before + 48000.0 * 5) << "A did not start over";
  EXPECT_TRUE(playing(EngineDeck::A));
  EXPECT_FALSE(playing(EngineDeck::B));
  EXPECT_EQ(pos(EngineDeck::B), b_before);
  EXPECT_FALSE(playing(EngineDeck::C));
  EXPECT_EQ(pos(EngineDeck::C), 0.0);
  EXPECT_TRUE(playing(EngineDeck::D));
  EXPECT_EQ(engine_->keylock_refresh_count(), refreshes) << "the ratio did not move: no re-render";
  EXPECT_EQ(engine_->deck_records()->playing[3].value->audio.samples, rendering->audio.samples);
  for (int i = 0; i < 20; ++i) {
    const double d = pos(EngineDeck::D);
    EXPECT_GE(d, static_cast<double>(loop->start_frame) - 1.0);
    EXPECT_LE(d, static_cast<double>(loop->end_frame) + 128.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(engine_->deck_loop_state(EngineDeck::D), loop);

  // The pad was reloaded into the new core and sounds.
  ASSERT_TRUE(test::pads_reloaded());
  engine_->clip_launch(2, 1.0f);
  EXPECT_TRUE(wait_until([&] { return engine_->clip_states()[2].first == 2; })) << "pad 2 plays";
  EXPECT_EQ(engine_->stats().command_overruns, 0u);
}

TEST_F(DeviceSwitch, ARatioThatMovedIsRenderedAgain) {
  engine_->load_deck_audio_direct(EngineDeck::D, short_track(), true);
  engine_->set_keylock(EngineDeck::D, true);
  engine_->set_deck_rate(EngineDeck::D, 1.04f);
  const auto refreshes = engine_->keylock_refresh_count();
  // A rate stored behind the refresh's back (as a MIDI rate write between
  // stretches can leave it) is caught up by the switch.
  AtomicParams params = engine_->params();
  params.set_deck_rate(EngineDeck::D, 1.02f);
  ASSERT_TRUE(engine_->set_master_output_device_name(std::string("S2")));
  EXPECT_EQ(engine_->keylock_refresh_count(), refreshes + 1);
  EXPECT_NEAR(engine_->deck_records()->playing[3].value->audio.stretch_ratio, keylock_stretch_ratio(1.02f), 1e-6);
}

TEST_F(DeviceSwitch, SameDeviceNoNameAndTheCueOutput) {
  engine_->load_deck_audio_direct(EngineDeck::A, track(120.0), true);
  ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::A) > 4800; }));
  const auto opened = output_->streams().size();
  ASSERT_TRUE(engine_->set_master_output_device_name(std::string("system")));
  EXPECT_TRUE(wait_until([&] { return running(*output_, false) == std::vector<std::string>{"system"}; }));
  EXPECT_EQ(engine_->stats().main_device, "system");
  EXPECT_GE(output_->streams().size(), opened) << "a new stream even on the same device";
  const double a = pos(EngineDeck::A);
  ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::A) > a + 4800; })) << "A plays on";

  ASSERT_TRUE(engine_->set_master_output_device_name(std::nullopt));
  EXPECT_EQ(engine_->stats().main_device, "system") << "the name says where the sound still goes";
  EXPECT_EQ(running(*output_, false), std::vector<std::string>{"system"}) << "the sound stays where it is";

  // The cue output on the main output's device, then on S2, then off.
  ASSERT_TRUE(engine_->set_cue_output_device_name(std::string("system")));
  EXPECT_EQ(running(*output_, true), std::vector<std::string>{"system"});
  ASSERT_TRUE(engine_->set_cue_output_device_name(std::string("S2")));
  EXPECT_TRUE(wait_until([&] { return running(*output_, true) == std::vector<std::string>{"S2"}; }));
  EXPECT_EQ(engine_->stats().cue_device, "S2");
  EXPECT_TRUE(engine_->cue_sender());
  for (int i = 0; i < 100; ++i) engine_->command(Stop{EngineDeck::C});
  ASSERT_TRUE(engine_->set_cue_output_device_name(std::nullopt));
  EXPECT_TRUE(wait_until([&] { return running(*output_, true).empty(); }));
  EXPECT_EQ(engine_->stats().cue_device, std::nullopt);
  EXPECT_FALSE(engine_->cue_sender());
  for (int i = 0; i < 100; ++i) engine_->command(Stop{EngineDeck::C});
  EXPECT_EQ(engine_->stats().command_overruns, 0u);
}

TEST_F(DeviceSwitch, AFailedSwitchLeavesTheOutputPlayingNamedFedAndRecorded) {
  engine_->load_deck_audio_direct(EngineDeck::A, track(120.0), false);
  auto tap = engine_->capture_tap();
  tap->begin();
  const auto generation = tap->current_generation();
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string device;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such device", [] {}, "No Such Device", "output device not found: No Such Device"},
      {"the device refuses to open", [this] { output_->fail_opens(std::string("device is busy")); }, "S2",
       "device is busy"},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto failed = engine_->set_master_output_device_name(c.device);
    output_->fail_opens(std::nullopt);
    ASSERT_FALSE(failed) << c.label;
    EXPECT_EQ(failed.error().to_string(), c.error) << c.label;
    EXPECT_EQ(engine_->stats().main_device, "system") << c.label;
    EXPECT_EQ(running(*output_, false), std::vector<std::string>{"system"}) << c.label;
    EXPECT_EQ(tap->current_generation(), generation) << c.label;
  }
  // Commands still reach the old core, and it still feeds the recording.
  engine_->command(Play{EngineDeck::A});
  ASSERT_TRUE(wait_until([&] { return pos(EngineDeck::A) > 9600; }));
  const auto captured = tap->frames_captured();
  EXPECT_TRUE(wait_until([&] { return tap->frames_captured() > captured + 4800; }));
  EXPECT_EQ(engine_->stats().command_overruns, 0u);
  tap->end();
}

TEST_F(DeviceSwitch, TheRecordingPassesToTheNewCore) {
  auto tap = engine_->capture_tap();
  tap->begin();
  const auto before = tap->current_generation();
  ASSERT_TRUE(engine_->set_master_output_device_name(std::string("S2")));
  EXPECT_EQ(tap->current_generation(), before + 1);
  const auto captured = tap->frames_captured();
  EXPECT_TRUE(wait_until([&] { return tap->frames_captured() > captured + 4800; })) << "the new core feeds it";
  tap->end();
}

TEST_F(DeviceSwitch, APadWhoseFileWentAwayIsMarkedNotLoaded) {
  LogLines log;
  test::TempDir dir;
  const auto gone = dir / "gone.wav";
  ASSERT_TRUE(engine_->clip_install(5, gone.string(), test::sine_audio(440.0, 4800, 0.3f, "g"), std::nullopt,
                                    [] { return true; }));
  ASSERT_TRUE(engine_->set_master_output_device_name(std::string("S2")));
  ASSERT_TRUE(wait_until([&] { return !engine_->clip_config_snapshot()[5].loaded; }));
  const auto slot = engine_->clip_config_snapshot()[5];
  ASSERT_TRUE(slot.load_error);
  EXPECT_NE(slot.load_error->find(gone.string()), std::string::npos) << *slot.load_error;
  EXPECT_TRUE(wait_until([&] { return log.contains("[RealtimeEngine] clip 5 reload after device switch failed: "); }));
}

TEST(DeviceSwitchSound, ADeckWithItsBandsKilledStaysSilentOnTheNewOutput) {
  VirtualOutputBackend::Options options;
  options.devices = {VirtualDevice{"system"}, VirtualDevice{"S2"}};
  options.clock = VirtualOutputBackend::Clock::Manual;
  auto output = test::virtual_output(options);
  auto engine = test::make_engine(output);
  ASSERT_NE(engine, nullptr);
  engine->load_deck_audio_direct(EngineDeck::A, track(120.0), true);
  AtomicParams params = engine->params();
  for (const char* band : {"low", "mid", "high"}) params.set_deck_eq_kill(EngineDeck::A, band, true);
  output->render_buffers(100);
  ASSERT_TRUE(engine->params().deck_playing(EngineDeck::A));
  ASSERT_TRUE(engine->set_master_output_device_name(std::string("S2")));
  ASSERT_TRUE(wait_until([&] { return output->streams().size() == 1u; })) << "the old stream is released";
  // The new core's first buffers: deck A plays there, its EQ at its kills
  // from the first frame on (no ramp from a fresh, flat EQ).
  for (int buffer = 0; buffer < 4; ++buffer) {
    output->render_buffers(1);
    const auto streams = output->streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].device, "S2");
    EXPECT_LT(test::peak(streams[0].last_buffer), 1e-4f) << "buffer " << buffer;
  }
  EXPECT_TRUE(engine->params().deck_playing(EngineDeck::A));
}

// A switch does not wait for the replaced stream to close; the engine's end
// does, so nothing it opened outlives it, however soon after the switches.
TEST(DeviceSwitchRelease, TheReplacedStreamsAreClosedBeforeTheEngineEnds) {
  auto output = two_devices();
  for (int round = 0; round < 8; ++round) {
    auto engine = test::make_engine(output);
    ASSERT_NE(engine, nullptr);
    engine->load_deck_audio_direct(EngineDeck::A, track(120.0), true);
    ASSERT_TRUE(engine->set_master_output_device_name(std::string(round % 2 == 0 ? "S2" : "system")));
    ASSERT_TRUE(engine->set_cue_output_device_name(std::string("S2")));
    ASSERT_TRUE(engine->set_cue_output_device_name(std::string("system")));
    if (round % 4 == 3) {
      ASSERT_TRUE(engine->set_cue_output_device_name(std::nullopt));
    }
    engine.reset();
    EXPECT_TRUE(output->streams().empty()) << "round " << round;
    EXPECT_TRUE(test::no_thread_named("torvex-stream-r")) << "round " << round;
  }
}

}  // namespace
}  // namespace torvex::audio_engine
