// The shell's single-file player, output-device and diagnostic commands on
// the process-wide engine, which opens the run's JACK dummy server
// (128-frame periods at 48000 Hz). Each test runs in its own process, so
// each starts without a player.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "audio_commands/audio_commands.h"
#include "audio_engine/realtime_engine.h"
#include "support/env.h"
#include "support/run_program.h"
#include "support/test_shell.h"
#include "support/wait.h"

namespace torvex::audio_commands {
namespace {

namespace fs = std::filesystem;
using audio_engine::EngineDeck;

// Calls the shell commands and compares their answers with the engine's parameters, deck snapshots
// and the stored settings. The player commands refuse until init_audio_player has succeeded, so
// the playback test calls it first. started_engine() looks up an engine without starting one, so a
// null from it shows that none runs, while running_engine() brings one up. Positions move with the
// audio callback, so they are polled with wait_until instead of being read once. The probe tests
// need no player, and the last two check plain calculations.
fs::path sox_tone(const fs::path& dir, double seconds = 3.0) {
  const auto path = dir / "tone.wav";
  // The file has the engine's own rate of 48000 Hz. std::to_string turns 3.0 into "3.000000",
  // which sox reads as a length in seconds.
  const auto made = test::run_program("/usr/bin/sox", {"-n", "-r", "48000", "-c", "2", path.string(), "synth",
                                                       std::to_string(seconds), "sine", "440", "gain", "-12"});
  // ASSERT_EQ needs a function that returns void, so a failed sox run is recorded here and the
  // path is returned all the same.
  EXPECT_EQ(made.exit_code, 0) << made.standard_error;
  return path;
}

std::string sql(const fs::path& db, const std::string& query) { return test::sqlite3_text(db.string(), query); }

TEST(PlayerCommands, EveryPlayerCommandWaitsForTheInit) {
  // The seek and volume arguments are in range, so the missing player is the only ground for
  // refusing them. The path need not exist, because that refusal comes before the file is looked
  // for.
  const std::vector<std::function<CommandAnswer()>> commands = {
      [] { return play_audio("/tmp/x.wav"); }, [] { return pause_audio(); },   [] { return resume_audio(); },
      [] { return stop_audio(); },             [] { return seek_audio(1.0); }, [] { return set_volume(0.5f); },
      [] { return get_playback_state(); },     [] { return get_position(); },  [] { return get_duration(); },
      [] { return is_finished(); }};
  for (const auto& command : commands) EXPECT_EQ(command().error(), "Audio player not initialized");
  EXPECT_EQ(*init_audio_player(), "Audio player initialized successfully with Phase 3 integration");
  // A second init is a success with another text, not an error, so callers may repeat it.
  EXPECT_EQ(*init_audio_player(), "Audio player already initialized");
  // The answer follows the stopped state and does not mean that a track has reached its end.
  EXPECT_EQ(*is_finished(), true) << "stopped before the first play";
  EXPECT_TRUE(get_duration()->is_null());
  EXPECT_EQ(resume_audio().error(), "No track loaded to resume");
}

TEST(PlayerCommands, HeadlessTheInitFailsAndKeepsNoPlayer) {
  // Must be set before the first command, because an engine that is already up would serve the
  // whole process.
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
  EXPECT_EQ(init_audio_player().error(), "TORVEX_HEADLESS is set — audio engine disabled");
  EXPECT_EQ(get_playback_state().error(), "Audio player not initialized");
  // These two bring up the engine themselves, as the probe tests below rely on, so here it is the
  // headless setting that makes them refuse.
  EXPECT_EQ(get_realtime_audio_stats().error(), "Realtime engine not initialized");
  EXPECT_EQ(run_realtime_stress_probe(1).error(), "Realtime engine not initialized");
}

TEST(PlayerCommands, PlaysPausesStopsAndResumesFromTheStart) {
  test::TempDir dir;
  const auto tone = sox_tone(dir.path());
  ASSERT_TRUE(init_audio_player());
  auto info = play_audio(tone.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(test::json_keys(*info), (std::vector<std::string>{"state", "position", "duration", "volume", "current_file"}));
  EXPECT_EQ((*info)["state"], "playing");
  EXPECT_EQ((*info)["current_file"], tone.string());
  EXPECT_EQ((*info)["duration"], 3.0);
  // The dumped text is compared because the number must keep its decimal point: "1.0", not "1".
  EXPECT_EQ(foundation::dump_json((*info)["volume"]), "1.0");
  EXPECT_EQ(*is_finished(), false);
  auto engine = audio_engine::started_engine();
  ASSERT_NE(engine, nullptr);
  // Playing past 0.5 s first gives the later seek to 0.0 a visible distance to travel.
  ASSERT_TRUE(test::wait_until([&] { return get_position()->get<double>() > 0.5; }));

  EXPECT_EQ((*pause_audio())["state"], "paused");
  EXPECT_EQ(*is_finished(), false);
  EXPECT_EQ(seek_audio(-0.5).error(), "Seek position cannot be negative");
  ASSERT_TRUE(seek_audio(0.0));
  // The new position need not show as soon as the command returns, hence the wait. The limit of
  // 0.4 lies below the 0.5 already passed, so a position that had not moved could not meet it.
  ASSERT_TRUE(test::wait_until([&] { return get_position()->get<double>() < 0.4; })) << "back to frame 0";
  EXPECT_EQ((*get_playback_state())["state"], "paused") << "a seek does not change the state";

  EXPECT_EQ((*stop_audio())["state"], "stopped");
  EXPECT_EQ(*is_finished(), true);
  // A stopped track still takes a seek. Moving to 2.0 s sets up the next check: resuming from the
  // stopped state must drop this position, and a reading below 1.0 can then only come from a
  // restart.
  ASSERT_TRUE(seek_audio(2.0));
  ASSERT_TRUE(test::wait_until([&] { return get_position()->get<double>() >= 2.0; }));
  auto resumed = resume_audio();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["state"], "playing");
  ASSERT_TRUE(test::wait_until([&] { return get_position()->get<double>() < 1.0; })) << "from the beginning again";

  // Values outside the range are refused, not clamped, and the message prints the float in its
  // short form.
  EXPECT_EQ(set_volume(1.5f).error(), "Volume must be between 0.0 and 1.0, got 1.5");
  EXPECT_EQ(set_volume(-0.1f).error(), "Volume must be between 0.0 and 1.0, got -0.1");
  auto loud = set_volume(1.0f);
  ASSERT_TRUE(loud);
  EXPECT_EQ(engine->params().load().master_volume, 1.0f);
  // Widened to double, 0.3f would print as 0.30000001192092896, so the text shows that the answer
  // keeps float precision.
  EXPECT_EQ(foundation::dump_json((*set_volume(0.3f))["volume"]), "0.3");
  EXPECT_EQ(play_audio((dir / "none.wav").string()).error(), "Audio file does not exist: " + (dir / "none.wav").string());
  EXPECT_EQ((*get_playback_state())["current_file"], tone.string()) << "a refused play changes nothing";
}

TEST(DeviceCommands, TheSettingIsStoredFirstAndTheEngineAskedOnlyWhenItRuns) {
  test::TestShell shell;
  {
    // With no engine to be had, both choices must still succeed, which shows that storing them
    // does not depend on one.
    test::ScopedEnv headless("TORVEX_HEADLESS", std::string("1"));
    ASSERT_TRUE(set_master_output_device(shell, "system"));
    ASSERT_TRUE(set_cue_output_device(shell, "phones"));
  }
  EXPECT_EQ(audio_engine::started_engine(), nullptr) << "no engine was started for a device choice";
  EXPECT_EQ(sql(shell.library(), "SELECT key, value FROM settings ORDER BY key"),
            "cue_output_device|phones\nmaster_output_device|system");
  // Giving no device deletes the row; it does not store an empty value.
  ASSERT_TRUE(set_cue_output_device(shell, std::nullopt));
  EXPECT_EQ(sql(shell.library(), "SELECT count(*) FROM settings WHERE key = 'cue_output_device'"), "0");

  // From here on an engine runs, so each choice is handed to it after being stored.
  ASSERT_NE(audio_engine::running_engine(), nullptr);
  EXPECT_EQ(set_master_output_device(shell, "no such device").error(), "output device not found: no such device");
  EXPECT_EQ(sql(shell.library(), "SELECT value FROM settings WHERE key = 'master_output_device'"), "no such device")
      << "the choice stays stored when the switch fails";
  ASSERT_TRUE(set_cue_output_device(shell, std::nullopt)) << "no cue output to close";

  auto devices = list_audio_output_devices();
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_FALSE(devices->empty());
  EXPECT_EQ(test::json_keys((*devices)[0]), (std::vector<std::string>{"name", "is_default"}));
}

TEST(EngineProbes, StatisticsAreTheEnginesInTheirOrder) {
  auto stats = get_realtime_audio_stats();
  ASSERT_TRUE(stats) << stats.error();
  // The answer is ordered JSON, so this compares the order of the fields as well as their names.
  EXPECT_EQ(test::json_keys(*stats),
            (std::vector<std::string>{"sample_rate", "device_sample_rate", "buffer_frames", "callback_count",
                                      "underruns", "command_overruns", "master_limiter_ceiling_dbfs",
                                      "master_limiter_gain_reduction_db", "main_device", "cue_device",
                                      "deck_a_position_frames", "deck_b_position_frames", "deck_c_position_frames",
                                      "deck_d_position_frames"}));
  EXPECT_EQ((*stats)["sample_rate"], 48000);
  EXPECT_EQ((*stats)["buffer_frames"], 128);
  EXPECT_EQ(foundation::dump_json((*stats)["master_limiter_ceiling_dbfs"]), "-1.0");
  EXPECT_TRUE((*stats)["cue_device"].is_null());
}

TEST(EngineProbes, AOneSecondProbeTimesIterationZeroAndLeavesTheMasterSilent) {
  auto report = run_realtime_stress_probe(0);  // 0 counts as 1 s
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(test::json_keys(*report),
            (std::vector<std::string>{"duration_seconds", "callback_count_delta", "underrun_delta",
                                      "command_overrun_delta", "device_sample_rate", "expected_buffer_ms",
                                      "param_updates", "control_to_audio_latency_ms",
                                      "control_to_audio_latency_ms_p50", "control_to_audio_latency_ms_p95",
                                      "control_to_audio_latency_ms_max"}));
  EXPECT_GE((*report)["duration_seconds"].get<double>(), 1.0);
  EXPECT_LT((*report)["duration_seconds"].get<double>(), 3.0);
  EXPECT_GT((*report)["param_updates"].get<std::uint64_t>(), 100u);
  // One second at 48000 Hz in periods of 128 frames makes 375 callbacks, so 100 leaves room for a
  // slow machine.
  EXPECT_GT((*report)["callback_count_delta"].get<std::uint64_t>(), 100u);
  const auto& samples = (*report)["control_to_audio_latency_ms"];
  ASSERT_GE(samples.size(), 1u) << "iteration 0 is timed";
  // The samples come back in ascending order, which makes the last one the maximum.
  EXPECT_EQ((*report)["control_to_audio_latency_ms_max"], samples.back());
  // 128 frames at 48 frames per millisecond last about 2.667 ms.
  EXPECT_NEAR((*report)["expected_buffer_ms"].get<double>(), 128.0 / 48.0, 1e-9);
  // A rate write reaches the callback within a period or two.
  EXPECT_LT((*report)["control_to_audio_latency_ms_max"].get<double>(), 50.0);

  auto engine = audio_engine::started_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->params().load().master_volume, 0.0f);
  // Both decks go on playing after the probe, under labels in place of file paths. The master
  // volume of 0 is what keeps them silent.
  for (auto [deck, label] : {std::pair{EngineDeck::A, "probe-a"}, std::pair{EngineDeck::B, "probe-b"}}) {
    ASSERT_TRUE(test::wait_until([&] { return engine->deck_snapshot(deck).playing; }));
    EXPECT_EQ(engine->deck_snapshot(deck).track_path, label);
  }
}

TEST(EngineProbes, PercentilesAreTheSamplesAtTheRoundedIndices) {
  // No samples give zeros instead of an index into an empty vector.
  EXPECT_EQ(latency_percentiles({}), (std::pair{0.0, 0.0}));
  EXPECT_EQ(latency_percentiles({1.0, 2.0}), (std::pair{2.0, 2.0})) << "index 0.5 rounds to 1";
  // Each value equals its index. The last index is 20, so the pair is read at 0.5 * 20 = 10 and
  // 0.95 * 20 = 19.
  std::vector<double> many;
  for (int i = 0; i < 21; ++i) many.push_back(i);
  EXPECT_EQ(latency_percentiles(many), (std::pair{10.0, 19.0}));
}

TEST(EngineProbes, ProbeAudioIsClicksOnTheBeatsOverATone) {
  const auto audio = synthetic_probe_audio(120.0, 0.25, 440.0);
  // Four seconds at 48000 Hz are 192000 frames, each with a left and a right sample side by side.
  ASSERT_EQ(audio.size(), 192000u * 2);
  const auto tone = [](std::size_t j) {
    return 0.15f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(j) / 48000.0f);
  };
  // At 120 BPM a beat lasts 0.5 s or 24000 frames, counted from the first beat at 0.25 s.
  for (std::size_t beat : {12000u, 36000u, 180000u}) {  // 0.25 s, 0.75 s, 3.75 s
    EXPECT_NEAR(audio[2 * beat], 1.0f + tone(beat), 1e-6);
    EXPECT_NEAR(audio[2 * beat + 1], 1.0f + tone(beat), 1e-6);
    // A click adds 1.0 on its beat and has faded to 1/32 = 0.03125 at frame 31. From frame 32 the
    // tone is alone again.
    EXPECT_NEAR(audio[2 * (beat + 31)], 0.03125f + tone(beat + 31), 1e-6);
    EXPECT_NEAR(audio[2 * (beat + 32)], tone(beat + 32), 1e-6);
  }
  // Frame 100 lies before the first beat, so no click may be heard there.
  EXPECT_NEAR(audio[2 * 100], tone(100), 1e-6);
}

}  // namespace
}  // namespace torvex::audio_commands
