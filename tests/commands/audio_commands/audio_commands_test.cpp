// The deck commands that reach the keylock refresh, on the process-wide
// engine, which plays on the virtual output. They use deck C: the beat-sync
// thread writes the sync rate of decks A and B (and re-stretches them when
// their sync ends), which would race with the counts here.

#include "audio_commands/audio_commands.h"

#include <gtest/gtest.h>

#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"

namespace torvex::audio_commands {
namespace {

using audio_engine::EngineDeck;

class DeckCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_virtual_output_for_process_engine();
    engine_ = audio_engine::running_engine();
    ASSERT_NE(engine_, nullptr) << "no engine on the virtual output";
    engine_->load_deck_audio_direct(EngineDeck::C, test::sine_audio(440.0, 48000 * 2, 0.3f, "/tmp/c.wav"), false);
  }

  audio_engine::DeckParamFrame deck() const { return engine_->params().load().decks[EngineDeck::C]; }
  std::uint64_t refreshes() const { return engine_->keylock_refresh_count(); }

  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

TEST_F(DeckCommands, RateChangeRestretchesAKeylockedDeckOnlyWithoutSync) {
  ASSERT_TRUE(set_tempo_range("c", "50"));
  ASSERT_TRUE(set_deck_rate("c", 1.2f));
  EXPECT_EQ(refreshes(), 0u) << "keylock off";
  EXPECT_EQ(deck().stretch_ratio, 1.0f);

  ASSERT_TRUE(set_keylock("C", true));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(deck().stretch_ratio, 1.2f);
  ASSERT_TRUE(set_deck_rate("c", 1.3f));
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_EQ(deck().stretch_ratio, 1.3f);

  ASSERT_TRUE(set_sync_deck("c", true));
  ASSERT_TRUE(set_deck_rate("c", 1.1f));
  EXPECT_EQ(deck().rate, 1.1f);
  EXPECT_EQ(refreshes(), 2u) << "sync on";
  EXPECT_EQ(deck().stretch_ratio, 1.3f);
}

TEST_F(DeckCommands, KeylockOnAndOffRefreshAtTheRatioTheDeckPlaysAt) {
  auto params = engine_->params();
  params.set_sync_rate(EngineDeck::C, 1.15f);
  ASSERT_TRUE(set_sync_deck("c", true));
  ASSERT_TRUE(set_keylock("c", true));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(deck().stretch_ratio, 1.15f) << "the sync rate while sync is on";

  ASSERT_TRUE(set_keylock("c", false));
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_EQ(deck().stretch_ratio, 1.0f);
  EXPECT_FALSE(deck().keylock);

  ASSERT_TRUE(sync_deck("c"));
  ASSERT_TRUE(set_deck_rate("c", 1.05f));
  EXPECT_EQ(refreshes(), 2u) << "keylock off";
  ASSERT_TRUE(set_keylock("c", true));
  EXPECT_EQ(refreshes(), 3u);
  EXPECT_EQ(deck().stretch_ratio, 1.05f) << "the rate while sync is off";
}

TEST_F(DeckCommands, BadDeckIsRefusedBeforeAnyRefresh) {
  EXPECT_EQ(set_keylock("e", true).error(), "deck must be 'a', 'b', 'c', or 'd'");
  EXPECT_EQ(set_deck_rate(" a", 1.2f).error(), "deck must be 'a', 'b', 'c', or 'd'");
  EXPECT_EQ(refreshes(), 0u);
}

}  // namespace
}  // namespace torvex::audio_commands
