// The shell's single-file player on deck A of the process-wide engine,
// which plays on the virtual output here, and its file routines.

#include "audio/audio.h"

#include <gtest/gtest.h>

#include "engine/audio_engine/engine_test_support.h"
#include "loop_monitor/loop_monitor.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace torvex::audio {
namespace {

using audio_engine::EngineDeck;

// A 2.5 s sine made by sox.
std::filesystem::path sox_tone(const test::TempDir& dir) {
  const auto path = dir / "tone.wav";
  // With -n sox reads no input and makes the tone itself. If sox fails, the path is still
  // returned, and the caller's own checks fail after this one.
  const auto made = test::run_program("/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", path.string(), "synth", "2.5", "sine",
                                              "440", "gain", "-6"});
  EXPECT_EQ(made.exit_code, 0) << made.standard_error;
  return path;
}

// Validation asks only whether the path exists, while a duration needs audio that can be read. A
// text file with a .wav name and a missing file therefore both give no duration.
TEST(AudioFiles, ValidationAndDeclaredDuration) {
  test::TempDir dir;
  const auto tone = sox_tone(dir);
  EXPECT_TRUE(validate_audio_file_path(tone));
  EXPECT_TRUE(validate_audio_file_path(dir.path())) << "a folder is an entry too";
  EXPECT_EQ(validate_audio_file_path(dir / "gone.wav").error(), "Audio file does not exist: " + (dir / "gone.wav").string());
  ASSERT_TRUE(estimate_duration(tone));
  EXPECT_NEAR(*estimate_duration(tone), 2.5, 1e-6);
  test::write_file(dir / "text.wav", "not audio at all");
  EXPECT_FALSE(estimate_duration(dir / "text.wav"));
  EXPECT_FALSE(estimate_duration(dir / "gone.wav"));
}

TEST(AudioPlayer, HeadlessRefusesToBeMade) {
  // The variable is set to an empty string, so its presence alone switches the engine off,
  // whatever its value.
  test::ScopedEnv headless("TORVEX_HEADLESS", std::string(""));
  EXPECT_EQ(AudioPlayer::create().error(), "TORVEX_HEADLESS is set — audio engine disabled");
}

// Builds a player for each test and keeps a handle on the engine behind it, so a test can compare
// what the player reports with what deck A really does.
class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual output has to be in place before create() is called, so that the engine plays on
    // it and not on a sound device.
    test::use_virtual_output_for_process_engine();
    auto made = AudioPlayer::create();
    ASSERT_TRUE(made) << made.error();
    player_.emplace(std::move(*made));
    engine_ = audio_engine::running_engine();
  }

  test::TempDir dir_;
  std::optional<AudioPlayer> player_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

TEST_F(Player, PlaysAFileOnDeckAAndKeepsItsBookkeeping) {
  EXPECT_TRUE(player_->is_finished()) << "stopped before the first play";
  EXPECT_EQ(player_->get_volume(), 1.0f);
  const auto tone = sox_tone(dir_);
  ASSERT_TRUE(player_->play(tone));
  EXPECT_TRUE(player_->is_playing());
  EXPECT_FALSE(player_->is_finished());
  EXPECT_EQ(player_->get_current_file(), tone.string());
  ASSERT_TRUE(player_->get_duration());
  EXPECT_NEAR(*player_->get_duration(), 2.5, 1e-6);
  // The player counts as playing as soon as play() returns, but the deck follows a little later,
  // hence the wait before the engine's snapshot is read.
  ASSERT_TRUE(test::wait_until([&] { return engine_->deck_snapshot(EngineDeck::A).playing; }));
  EXPECT_EQ(engine_->deck_snapshot(EngineDeck::A).track_path, tone.string());

  ASSERT_TRUE(player_->pause());
  EXPECT_FALSE(player_->is_finished());
  EXPECT_EQ(player_->get_state(), PlaybackState::Paused);
  // Seeking works while paused, and the new position also shows only after a moment. The target of
  // 2.0 s lies inside the 2.5 s tone.
  ASSERT_TRUE(player_->seek(2.0));
  ASSERT_TRUE(test::wait_until([&] { return player_->get_position() >= 2.0; }));
  ASSERT_TRUE(player_->stop());
  EXPECT_TRUE(player_->is_finished());
  EXPECT_EQ(player_->get_current_file(), tone.string()) << "stop keeps the file";
}

// Each refused call must leave both the player and the engine as they were; the accepted volume at
// the end shows that the same path does work.
TEST_F(Player, RefusalsChangeNothing) {
  const auto missing = dir_ / "missing.wav";
  EXPECT_EQ(player_->play(missing).error(), "Audio file does not exist: " + missing.string());
  EXPECT_FALSE(engine_->deck_snapshot(EngineDeck::A).track_path) << "nothing sent to the engine";
  EXPECT_EQ(player_->seek(-0.1).error(), "Seek position cannot be negative");
  EXPECT_EQ(player_->set_volume(1.5f).error(), "Volume must be between 0.0 and 1.0, got 1.5");
  // Comparisons with NaN are false, so a check written as "below 0 or above 1" would let it
  // through; it has to be refused like any other bad volume.
  EXPECT_EQ(player_->set_volume(std::nanf("")).error(), "Volume must be between 0.0 and 1.0, got NaN");
  EXPECT_EQ(player_->get_volume(), 1.0f);
  EXPECT_TRUE(player_->is_finished());
  ASSERT_TRUE(player_->set_volume(0.4f));
  EXPECT_EQ(player_->get_volume(), 0.4f);
  // The volume is kept by the player and also passed on as the engine's master volume.
  EXPECT_EQ(engine_->params().load().master_volume, 0.4f);
}

TEST_F(Player, HandsOutIdleLoopMonitors) {
  auto first = player_->loop_monitor();
  auto second = player_->loop_monitor();
  // Each call hands out a different monitor, so stopping one says nothing about another.
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->is_running());
  first->stop();  // idle: returns without a word
  EXPECT_FALSE(first->is_running());
}

}  // namespace
}  // namespace torvex::audio
