// The shell's loop commands: the region's checks, the beat snapping of a
// cached grid, and the loop reaching a playing deck of the engine on the
// run's JACK server.

#include "loop_commands/loop_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio_engine/realtime_engine.h"
#include "database/database.h"
#include "support/env.h"
#include "support/signals.h"
#include "support/test_shell.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::loop_commands {
namespace {

using audio_engine::EngineDeck;
using foundation::dump_json;

// Two routes to one library: db_ lets a test write tracks and grids directly, while state_ holds
// the handle the loop commands read through. A grid saved with db_ is therefore visible to
// cache_beatgrid_for_loop.
class LoopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = webshell::open_library(shell_, webshell::kCreatingOpener);
    ASSERT_TRUE(db) << db.error();
    // The copy has to be taken before the move below, which hands the opened database over to the
    // loop state.
    db_.emplace(*db);
    state_ = init_loop_engine(std::make_shared<webshell::SharedDatabaseHandle>(std::move(*db)));
  }
  std::string snapshot() { return dump_json(*get_loop_state(*state_)); }

  // Declared first, so the variable is set before the shell and the loop state are built, and its
  // destructor runs after theirs.
  test::ScopedEnv headless_{"TORVEX_HEADLESS", std::string("1")};
  test::TestShell shell_;
  std::optional<database::Database> db_;
  std::shared_ptr<LoopState> state_;
};

TEST_F(LoopCommands, RegionsAreCheckedBeforeAnythingChanges) {
  EXPECT_EQ(snapshot(), R"({"active":false,"track_id":null,"start_time":null,"end_time":null,)"
                        R"("loop_size_beats":null,"auto_loop":false})");
  struct Case {
    double start;
    double end;
    const char* deck;
    std::string refusal;
  };
  // The order of the checks shows in the messages. 1.0 to -4.0 is both negative and reversed, and
  // gets the non-negative message. 10.0 to 10.0 is too short as well, but is reported as an
  // ordering error. NaN compares false with every number, so it is not caught as negative and must
  // fail the start-before-end check. 10.0 to 10.005 lasts 0.005 s, half the minimum.
  for (const Case& c : {
           Case{10.0, 10.005, nullptr, "Loop duration too short (minimum 0.01 seconds)"},
           Case{10.0, 10.0, nullptr, "Loop start time must be before end time"},
           Case{-1.0, 4.0, nullptr, "Loop times must be non-negative"},
           Case{1.0, -4.0, nullptr, "Loop times must be non-negative"},
           Case{std::nan(""), 4.0, nullptr, "Loop start time must be before end time"},
           Case{1.0, 2.0, "e", "deck must be 'a', 'b', 'c', or 'd'"},
       }) {
    // A null deck stays an empty optional. Building a string_view from a null pointer would be
    // undefined behaviour, hence the test before the assignment.
    std::optional<std::string_view> deck;
    if (c.deck) deck = c.deck;
    EXPECT_EQ(set_loop_region(*state_, "7", c.start, c.end, true, deck).error(), c.refusal) << c.start;
  }
  // Index 1 is the place right after the opening brace, so this holds only if "active" is the
  // first key and is false.
  EXPECT_EQ(snapshot().find("\"active\":false"), 1u) << "no region after refusals";
  ASSERT_TRUE(set_loop_region(*state_, "7", 1.0, 1e300, true, "C")) << "huge times saturate, they do not fail";
  ASSERT_TRUE(set_loop_region(*state_, "7", 2.0, 6.5, true, std::nullopt));
  // A region set with enabled false is still stored: its track and times replace those of track 7,
  // and only "active" stays false. It names deck b where the previous call named none, yet there
  // is still a single region.
  ASSERT_TRUE(set_loop_region(*state_, "8", 1.0, 3.0, false, "b"));
  EXPECT_EQ(snapshot(), R"({"active":false,"track_id":"8","start_time":1.0,"end_time":3.0,)"
                        R"("loop_size_beats":null,"auto_loop":false})")
      << "one region for every deck: the last one set";
}

TEST_F(LoopCommands, AutoLoopsStartOnTheNearestCachedBeat) {
  // No grid is cached for track 3, so the start stays where the position is. Eight beats at 120
  // BPM last 8 * 60 / 120 = 4 s, which puts the end at 35.9.
  auto none = set_auto_loop(*state_, "3", 8, 31.9, 120.0, std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(dump_json(*none), R"({"track_id":"3","start_time":31.9,"end_time":35.9,"enabled":true,"loop_size_beats":8})");

  const auto id = *db_->insert_track(test::minimal_track("/music/grid.wav"));
  models::BeatgridResult grid;
  grid.bpm = 120.0;
  // Beats 0.5 s apart match the 120 BPM of the grid. Position 31.9 lies 0.1 from 32.0 and 0.4 from
  // 31.5, so it should snap forwards.
  for (double at : {31.0, 31.5, 32.0, 32.5}) grid.beats.push_back({at, 1, false, 0.9});
  ASSERT_TRUE(db_->save_beatgrid(id, grid));
  // Success here does not prove that a grid was found, since a track without one also answers
  // without an error. The snapped start below is the proof.
  ASSERT_TRUE(cache_beatgrid_for_loop(*state_, std::to_string(id)));
  auto snapped = set_auto_loop(*state_, std::to_string(id), 8, 31.9, 120.0, std::nullopt);
  ASSERT_TRUE(snapped) << snapped.error();
  EXPECT_EQ((*snapped)["start_time"], 32.0);
  // The end is counted from the snapped start, 32.0 + 4.0, not from the position that was passed
  // in, so the loop keeps its full eight beats.
  EXPECT_EQ((*snapped)["end_time"], 36.0);
  // Cached under the text as given: "+id" is another entry, not yet cached.
  EXPECT_EQ((*set_auto_loop(*state_, "+" + std::to_string(id), 8, 31.9, 120.0, std::nullopt))["start_time"], 31.9);
  ASSERT_TRUE(cache_beatgrid_for_loop(*state_, "+" + std::to_string(id)));
  // Snapping also goes backwards: 31.74 is 0.24 from 31.5 and 0.26 from 32.0. The sign is accepted
  // when the text is read as a number, so "+id" finds the same stored grid.
  EXPECT_EQ((*set_auto_loop(*state_, "+" + std::to_string(id), 4, 31.74, 120.0, std::nullopt))["start_time"], 31.5);
  // The region keeps the track text as given, plus sign included. Four beats at 120 BPM are 2 s,
  // hence the end at 33.5.
  EXPECT_EQ(snapshot(), R"({"active":true,"track_id":"+)" + std::to_string(id) +
                            R"(","start_time":31.5,"end_time":33.5,"loop_size_beats":4,"auto_loop":true})");

  EXPECT_EQ(set_auto_loop(*state_, "3", 12, 1.0, 120.0, std::nullopt).error(),
            "Loop size must be 4, 8, 16, or 32 beats, got 12");
  // The lower bound is excluded and the upper one included: 0 and 301 are refused, while 300
  // passes at the end of this test.
  EXPECT_EQ(set_auto_loop(*state_, "3", 8, 1.0, 0.0, std::nullopt).error(), "BPM must be between 0 and 300");
  EXPECT_EQ(set_auto_loop(*state_, "3", 8, 1.0, 301.0, std::nullopt).error(), "BPM must be between 0 and 300");
  EXPECT_EQ(set_auto_loop(*state_, "3", 8, -0.1, 120.0, std::nullopt).error(), "Current position must be non-negative");
  EXPECT_TRUE(set_auto_loop(*state_, "3", 8, 1.0, 300.0, std::nullopt));
}

TEST_F(LoopCommands, ToggleAndClearKeepTheTimesAndTheCache) {
  // Toggling needs a stored region, even to switch on, whereas clearing with nothing stored counts
  // as success.
  EXPECT_EQ(toggle_loop(*state_, true, std::nullopt).error(), "No active loop to toggle");
  EXPECT_TRUE(clear_loop(*state_, std::nullopt)) << "clearing none is fine";
  ASSERT_TRUE(set_loop_region(*state_, "1", 4.0, 8.0, true, "a"));
  ASSERT_TRUE(toggle_loop(*state_, false, "a"));
  // Deck letters are accepted in either case. Switching off and on again must bring back the same
  // times, which the snapshot below checks.
  ASSERT_TRUE(toggle_loop(*state_, true, "A"));
  EXPECT_EQ(snapshot(), R"({"active":true,"track_id":"1","start_time":4.0,"end_time":8.0,)"
                        R"("loop_size_beats":null,"auto_loop":false})");
  EXPECT_EQ(toggle_loop(*state_, true, "x").error(), "deck must be 'a', 'b', 'c', or 'd'");
  // The region was set for deck a and is cleared through deck d. Since one region serves all
  // decks, nothing is left to toggle afterwards.
  ASSERT_TRUE(clear_loop(*state_, "d"));
  EXPECT_EQ(toggle_loop(*state_, true, std::nullopt).error(), "No active loop to toggle");
}

TEST_F(LoopCommands, CachingNeedsAWholeNumberAndAStoredGrid) {
  // The whole text must be a number: a leading space, a fraction or a sign without digits is
  // refused. The last value has 20 digits, more than a 64-bit integer can hold, so overflow is
  // refused as well and does not wrap.
  for (const char* bad : {"abc", "", "+", "1.5", " 7", "99999999999999999999"}) {
    EXPECT_EQ(cache_beatgrid_for_loop(*state_, bad).error(), "Invalid track ID: " + std::string(bad));
  }
  const auto id = *db_->insert_track(test::minimal_track("/music/plain.wav"));
  // A missing grid is a successful null answer, not an error, and the auto loop below then starts
  // at the unsnapped 10.2.
  EXPECT_TRUE(cache_beatgrid_for_loop(*state_, std::to_string(id))->is_null()) << "no grid: nothing cached";
  EXPECT_EQ((*set_auto_loop(*state_, std::to_string(id), 4, 10.2, 120.0, std::nullopt))["start_time"], 10.2);
  // A negative number is well formed, so it gets past the text check and simply finds no grid.
  EXPECT_TRUE(cache_beatgrid_for_loop(*state_, "-5")->is_null());
}

// A region reaches the engine as a loop of the chosen deck: the playhead
// stays inside it.
TEST(LoopCommandsLive, ARegionLoopsThePlayingDeck) {
  auto engine = audio_engine::running_engine();
  ASSERT_NE(engine, nullptr) << "no engine on the JACK server";
  test::TestShell shell;
  auto db = webshell::open_library(shell, webshell::kCreatingOpener);
  ASSERT_TRUE(db);
  auto state = init_loop_engine(std::make_shared<webshell::SharedDatabaseHandle>(std::move(*db)));
  audio_engine::DeckAudio audio;
  audio.path = "/probe/loop.wav";
  // Eight seconds of sound, far longer than the loop, leave room to see the deck play on once the
  // loop is cleared.
  audio.samples = audio_engine::make_sample_buffer(test::stereo(test::sine(220.0, 48000 * 8, 0.2f, 48000.0)));
  engine->load_deck_audio_direct(EngineDeck::C, audio, true);
  // The region is set only once the engine reports the deck as playing, because the test is about
  // a loop reaching a deck already in motion.
  ASSERT_TRUE(test::wait_until([&] { return engine->deck_snapshot(EngineDeck::C).playing; }));
  // At 48000 frames per second this region spans frames 24000 to 36000, a loop of 12000 frames.
  ASSERT_TRUE(set_loop_region(*state, "1", 0.5, 0.75, true, "c"));
  // Into the loop (it starts 0.5 s in) and round it at least once: the
  // playhead jumps back from its end to its start.
  double last = engine->position_frames(EngineDeck::C);
  // A drop of more than 6000 frames, half the loop, between two polls counts as a wrap. A smaller
  // one, say from 30000 to 27000, is ignored, and the wait goes on until a poll catches a clearer
  // jump.
  ASSERT_TRUE(test::wait_until([&] {
    const double at = engine->position_frames(EngineDeck::C);
    const bool wrapped = at < last - 6000.0;
    last = at;
    return wrapped;
  })) << "the playhead never went round the loop, at "
      << last;
  double lowest = 1e9;
  double highest = 0.0;
  // A hundred readings 5 ms apart cover at least half a second, about two rounds of the 0.25 s
  // loop.
  for (int i = 0; i < 100; ++i) {
    const double at = engine->position_frames(EngineDeck::C);
    lowest = std::min(lowest, at);
    highest = std::max(highest, at);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(lowest, 24000.0 - 1.0);
  EXPECT_LE(highest, 36000.0 + 1.0);
  // A stalled playhead inside the loop would satisfy both bounds above, so the spread of the
  // readings has to show movement too.
  EXPECT_GT(highest - lowest, 2000.0) << "still playing, around the loop";
  ASSERT_TRUE(clear_loop(*state, "c"));
  // Frame 40000 lies past the loop's end at 36000, so the playhead can only get there once the
  // engine has let go of the loop.
  ASSERT_TRUE(test::wait_until([&] { return engine->position_frames(EngineDeck::C) > 40000.0; }))
      << "cleared: the deck plays on past the loop";
}

}  // namespace
}  // namespace torvex::loop_commands
