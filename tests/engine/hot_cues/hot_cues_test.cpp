/*
 * Tests cue points that are kept as text settings in a database and set from, or jumped to on, an
 * engine deck. A cue is held in seconds of the original track, frames x ratio / 48000, so that it
 * still marks the same music when the deck plays a stretched copy. The fixture joins a temporary
 * database to an engine whose output has a manual clock. Commands are therefore followed by
 * render_buffers before the deck's position is read.
 */
#include "hot_cues/hot_cues.h"

#include <gtest/gtest.h>

#include "engine/audio_engine/engine_test_support.h"
#include "support/temp_dir.h"

namespace torvex::hot_cues {
namespace {

using audio_engine::VirtualOutputBackend;

class HotCues : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_.emplace(std::move(*opened));
    VirtualOutputBackend::Options options;
    // With a manual clock audio moves on when a test renders buffers, which keeps positions
    // repeatable.
    options.clock = VirtualOutputBackend::Clock::Manual;
    output_ = test::virtual_output(options);
    engine_ = test::make_engine(output_);
    ASSERT_TRUE(engine_);
  }

  const database::Database& db() const { return *db_; }
  // Reads the raw text of a setting, past the cue functions, so tests see exactly what was stored.
  std::optional<std::string> row(const std::string& key) const { return db().get_setting(key).value(); }

  // Loads 10 s of audio on deck A and parks the playhead near `frame`.
  double park_at(std::uint64_t frame) {
    engine_->load_deck_audio_direct(EngineDeck::A, test::sine_audio(440.0, 480000, 0.5f, "/music/cue.wav"), false);
    engine_->command(audio_engine::Seek{EngineDeck::A, frame});
    engine_->command(audio_engine::Pause{EngineDeck::A});
    output_->render_buffers(4);  // the seek, then the pause's 240-frame fade
    // The playhead may rest some frames away from the target, so a test that needs the exact place
    // uses this result.
    return engine_->deck_snapshot(EngineDeck::A).position_frames;
  }

  // Members are destroyed in reverse order, so the database is closed before its directory goes
  // away.
  test::TempDir dir_;
  std::optional<database::Database> db_;
  std::shared_ptr<VirtualOutputBackend> output_;
  std::shared_ptr<audio_engine::RealtimeEngine> engine_;
};

TEST(HotCueKeys, SlotsAndKeys) {
  EXPECT_FALSE(slot_valid(0));
  EXPECT_TRUE(slot_valid(1));
  EXPECT_TRUE(slot_valid(8));
  EXPECT_FALSE(slot_valid(9));
  EXPECT_EQ(key(EngineDeck::A, 3), "hot_cue.a.3");
  EXPECT_EQ(key(EngineDeck::D, 8), "hot_cue.d.8");
  EXPECT_EQ(parse_value("12.500000"), 12.5);
  EXPECT_EQ(parse_value("2.5"), 2.5);
  EXPECT_EQ(parse_value("abc"), std::nullopt);
  // The whole text must be a number; a valid start such as "2.5" does not save it.
  EXPECT_EQ(parse_value("2.5x"), std::nullopt);
  EXPECT_EQ(parse_value(""), std::nullopt);
}

TEST_F(HotCues, StoredInTrackSecondsAsTheShortestDecimal) {
  struct Case {
    double frames, ratio;
    const char* text;
  };
  // 96000 frames at ratio 1.25 are 96000 x 1.25 / 48000 = 2.5 s. The cases share slot 4, so each
  // store must also replace the one before.
  for (const Case& c : {Case{96000, 1.0, "2"}, Case{96000, 1.25, "2.5"}, Case{0, 1.0, "0"}, Case{12000, 1.0, "0.25"}}) {
    EXPECT_EQ(store(db(), EngineDeck::B, 4, c.frames, c.ratio).value(), c.frames * c.ratio / 48000.0);
    EXPECT_EQ(row("hot_cue.b.4"), c.text);
    EXPECT_EQ(stored(db(), EngineDeck::B, 4).value(), c.frames * c.ratio / 48000.0);
  }
  // Six-decimal text written elsewhere reads too; text that is no number is an empty slot.
  ASSERT_TRUE(db().set_setting("hot_cue.b.5", "12.500000"));
  EXPECT_EQ(stored(db(), EngineDeck::B, 5).value(), 12.5);
  ASSERT_TRUE(db().set_setting("hot_cue.b.6", "abc"));
  EXPECT_EQ(stored(db(), EngineDeck::B, 6).value(), std::nullopt);
}

TEST_F(HotCues, SetNeedsATrackAndListsFilledSlotsInOrder) {
  // No track is not an error: the call succeeds with an empty value and writes no row.
  EXPECT_EQ(set(*engine_, db(), EngineDeck::A, 2).value(), std::nullopt);
  EXPECT_EQ(row("hot_cue.a.2"), std::nullopt);

  const double at = park_at(96000);
  const auto seconds = set(*engine_, db(), EngineDeck::A, 7).value();
  ASSERT_TRUE(seconds);
  EXPECT_EQ(*seconds, at / 48000.0);
  // Slot 2 is filled after slot 7, so finding it first shows that the list goes by slot number,
  // not by time of storing.
  ASSERT_TRUE(store(db(), EngineDeck::A, 2, 48000, 1.0));
  auto all = all_stored(db(), EngineDeck::A).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (std::pair<std::uint8_t, double>{2, 1.0}));
  EXPECT_EQ(all[1].first, 7);
  EXPECT_TRUE(all_stored(db(), EngineDeck::C).value().empty());

  ASSERT_TRUE(clear(db(), EngineDeck::A, 2));
  ASSERT_TRUE(clear(db(), EngineDeck::A, 2)) << "clearing an empty slot";
  EXPECT_EQ(all_stored(db(), EngineDeck::A).value().size(), 1u);
}

TEST_F(HotCues, AJumpAfterAKeylockRestretchLandsOnTheSameMusic) {
  park_at(96000);
  // Stored directly with a round frame count, so the expected landing place does not depend on
  // where the deck was parked.
  ASSERT_TRUE(store(db(), EngineDeck::A, 1, 96000, 1.0));  // 2 s of the track at ratio 1.0
  ASSERT_TRUE(db().set_setting("hot_cue.a.3", "abc"));

  // Keylock at rate 0.8: the deck now plays a copy 1.25 times as long.
  engine_->set_tempo_range(EngineDeck::A, audio_engine::TempoRange::Fifty);
  engine_->set_keylock(EngineDeck::A, true);
  engine_->set_deck_rate(EngineDeck::A, 0.8f);
  output_->render_buffers(1);
  // The jump divides by this ratio, so it has to be in effect first. Rate 0.8 is 20 percent below
  // normal, more than the 0.16 of Sixteen, hence the wider range above.
  ASSERT_FLOAT_EQ(*engine_->deck_snapshot(EngineDeck::A).stretch_ratio, 0.8f);

  EXPECT_EQ(jump(*engine_, db(), EngineDeck::A, 3).value(), std::nullopt) << "an unreadable slot is empty";
  EXPECT_EQ(jump(*engine_, db(), EngineDeck::A, 5).value(), std::nullopt);
  // The result is the cue in track seconds, not the stretched position.
  EXPECT_EQ(jump(*engine_, db(), EngineDeck::A, 1).value(), 2.0);
  output_->render_buffers(1);
  // round(2 / 0.8 x 48000) = 120000 frames of the stretched copy = 96000 of the track.
  const double position = engine_->deck_snapshot(EngineDeck::A).position_frames;
  // A jump that ignored the ratio would land at 96000, well below this bound. The upper bound
  // leaves 256 frames for audio played in the buffer after the jump.
  EXPECT_GE(position, 120000.0);
  EXPECT_LE(position, 120000.0 + 2 * 128.0);
}

}  // namespace
}  // namespace torvex::hot_cues
