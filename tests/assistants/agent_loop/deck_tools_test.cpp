// The deck tools through dispatch_tool: what each answers without an engine,
// and their work on the process-wide engine on a virtual output, with a
// library in a temporary data folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_loop/agent_loop.h"
#include "assistants/agent_loop/live_engine.h"
#include "assistants/agent_loop/tool_answers.h"
#include "audio_engine/realtime_engine.h"
#include "engine/audio_engine/engine_test_support.h"
#include "ffi_common/core_state.h"
#include "support/audio_files.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/tracks.h"
#include "support/wait.h"

namespace torvex::agent_loop {
namespace {

namespace fs = std::filesystem;
using audio_engine::EngineDeck;
using nlohmann::json;

// What play, pause, seek, rate, keylock and sync answer with no engine. Other deck tools answer
// test::kCoreNoEngine or test::kToolNoEngine, and the rows below keep the three wordings apart.
constexpr const char* kNoEngineAudio = "[audio_error] Realtime engine not initialized";
constexpr const char* kBadRange = R"(range must be "8", "16", or "50")";
constexpr const char* kBadPattern = "pattern must be baby, transformer, chirp, or crab";

// The answer as compact text, or its error text: one string to compare.
std::string text_of(const ToolAnswer& answer) { return answer ? compact(*answer) : answer.error().text; }

// One row of a table: the tool, its arguments and the whole text expected back, whether that is a
// success or an error.
struct Call {
  std::string tool;
  json args;
  std::string expected;
};

// Sends the rows in order. A wrong row does not stop the ones after it, and its tool and arguments
// are printed with the failure.
void expect_answers(const std::vector<Call>& calls) {
  for (const Call& c : calls) EXPECT_EQ(text_of(dispatch_tool(c.tool, c.args)), c.expected) << c.tool << " " << c.args;
}

TEST(DeckToolsWithoutEngine, EveryToolAnswersTheCoresTextOrItsOwnCheck) {
  // With this set the deck tools find no engine, which the no-engine rows below count on.
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  test::TempDir tmp;
  // The deck_hot_cues rows need an open library; without one they would answer
  // test::kToolNotInitialized, even for a bad deck letter.
  ASSERT_TRUE(ffi::initialize(tmp.path().string()));
  // A real file gets deck_load past its file check, so that row ends at the absent engine, while
  // the missing path is refused before the engine is asked for.
  const fs::path wav = tmp.path() / "tone.wav";
  test::write_tone_wav(wav, 1.0);
  const std::string missing = (tmp.path() / "missing.wav").string();
  const json a{{"deck", "a"}};

  expect_answers({
      {"deck_state", a, test::kCoreNoEngine},
      {"deck_state", {{"deck", "e"}}, test::kCoreBadDeck},
      {"deck_loop_state", {{"deck", "B"}}, test::kCoreNoEngine},
      {"deck_loop_state", json::object(), test::kCoreBadDeck},
      {"deck_waveform", {{"deck", "a"}, {"bins", 5}}, test::kCoreNoEngine},
      {"deck_load", {{"deck", "a"}, {"path", missing}}, "[invalid_argument] audio file not found: " + missing},
      {"deck_load", {{"deck", "a"}, {"path", wav.string()}}, test::kCoreNoEngine},
      {"deck_play", a, kNoEngineAudio},
      {"deck_pause", a, kNoEngineAudio},
      {"deck_stop", a, test::kCoreNoEngine},
      {"deck_seek", {{"deck", "a"}, {"positionSeconds", 2.0}}, kNoEngineAudio},
      {"deck_rate", {{"deck", "a"}, {"rate", 1.02}}, kNoEngineAudio},
      {"deck_keylock", {{"deck", "a"}, {"enabled", true}}, kNoEngineAudio},
      {"deck_sync", a, kNoEngineAudio},
      {"deck_play", {{"deck", "z"}}, test::kCoreBadDeck},
      // The range is read first, then the engine, then the deck letter.
      {"deck_tempo_range", {{"deck", "a"}, {"range", 16}}, kBadRange},
      {"deck_tempo_range", a, kBadRange},
      {"deck_tempo_range", {{"deck", "a"}, {"range", "32"}}, kBadRange},
      {"deck_tempo_range", {{"deck", "a"}, {"range", " 16"}}, kBadRange},
      {"deck_tempo_range", {{"deck", "x"}, {"range", "16"}}, test::kToolNoEngine},
      {"deck_tempo_range", {{"deck", "a"}, {"range", "50"}}, test::kToolNoEngine},
      // The pattern likewise; any case passes, spaces do not.
      {"scratch_pattern", {{"deck", "a"}, {"pattern", "scribble"}}, kBadPattern},
      {"scratch_pattern", {{"deck", "a"}, {"pattern", " baby"}}, kBadPattern},
      {"scratch_pattern", a, kBadPattern},
      {"scratch_pattern", {{"deck", "x"}, {"pattern", "Chirp"}}, test::kToolNoEngine},
      // A loop's beats come from text only: the core's refusal of 3 shows
      // what was read, the engine's absence that 4 (a valid count) was.
      {"deck_loop",
       {{"deck", "a"}, {"enabled", true}, {"beats", "3"}},
       "[invalid_argument] beats must be one of [1, 2, 4, 8, 16, 32] (got 3)"},
      {"deck_loop",
       {{"deck", "a"}, {"enabled", true}, {"beats", "+3"}},
       "[invalid_argument] beats must be one of [1, 2, 4, 8, 16, 32] (got 3)"},
      {"deck_loop", {{"deck", "a"}, {"enabled", true}, {"beats", 3}}, test::kCoreNoEngine},
      {"deck_loop", {{"deck", "a"}, {"enabled", true}, {"beats", " 3"}}, test::kCoreNoEngine},
      {"deck_loop", {{"deck", "a"}, {"enabled", true}, {"beats", "-3"}}, test::kCoreNoEngine},
      {"deck_loop", {{"deck", "a"}, {"enabled", true}, {"beats", "4294967299"}}, test::kCoreNoEngine},
      {"deck_loop", {{"deck", "a"}, {"enabled", false}, {"beats", "3"}}, test::kCoreNoEngine},
      // Slots saturate into the core's 8-bit slot: 257 and 259 are 255.
      {"deck_hot_cue",
       {{"deck", "a"}, {"slot", 257}, {"action", "set"}},
       "[invalid_argument] slot must be 1-8 (got 255)"},
      {"deck_hot_cue",
       {{"deck", "a"}, {"slot", 259}, {"action", "set"}},
       "[invalid_argument] slot must be 1-8 (got 255)"},
      {"deck_hot_cue", {{"deck", "a"}, {"action", "set"}}, "[invalid_argument] slot must be 1-8 (got 0)"},
      {"deck_hot_cue",
       {{"deck", "a"}, {"slot", "+9"}, {"action", "set"}},
       "[invalid_argument] slot must be 1-8 (got 9)"},
      {"deck_hot_cue", {{"deck", "a"}, {"slot", 1}, {"action", "SET"}}, test::kCoreNoEngine},
      // The stored hot cues need the library only.
      {"deck_hot_cues", a, R"({"deck":"a","hot_cues":[]})"},
      {"deck_hot_cues", {{"deck", "D"}}, R"({"deck":"D","hot_cues":[]})"},
      {"deck_hot_cues", {{"deck", "x"}}, test::kBadDeck},
  });
}

// Nothing here calls ffi::initialize, so both rows get the same refusal. Deck x, which is refused
// as a deck once a library is open, does not get that far.
TEST(DeckToolsWithoutLibrary, HotCuesOpenTheLibraryBeforeLookingAtTheDeck) {
  test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  expect_answers({
      {"deck_hot_cues", {{"deck", "x"}}, test::kToolNotInitialized},
      {"deck_hot_cues", {{"deck", "a"}}, test::kToolNotInitialized},
  });
}

// Joins the base fixture's engine to a library in the same temporary folder, so the tests can
// compare a tool's answer with what the engine itself reports.
class DeckToolsLive : public test::LiveEngineTest {
 protected:
  void SetUp() override {
    test::LiveEngineTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // setup would carry on without a working engine.
    if (HasFatalFailure()) return;
    // The library gets its own subfolder, apart from the audio files the tests write straight into
    // tmp_.
    ASSERT_TRUE(ffi::initialize((tmp_.path() / "data").string()));
  }

  // Loads and transport commands show up here some time after the tool has answered, so tests poll
  // this through wait_until rather than reading it once.
  audio_engine::DeckRuntimeSnapshot snap(EngineDeck deck) const { return engine_->deck_snapshot(deck); }
  // Tests read this straight after a tool answers, with no wait, so a tool that sets a parameter
  // must have stored it before it returns.
  audio_engine::DeckParamFrame params(EngineDeck deck) const { return engine_->params().load().decks[deck]; }

  // Fifteen seconds at 120 BPM, its first beat at 0.5 s, paused at its start.
  void load_direct(EngineDeck deck, const char* path = "/music/live.wav") {
    // 720000 frames are fifteen seconds at 48000 frames a second. At that rate a beat at 120 BPM
    // is 24000 frames, and the offset of 0.5 s puts the first beat on frame 24000, the figures the
    // loop and scratch tests use.
    auto audio = test::sine_audio(440.0, 720000, 0.3f, path);
    audio.bpm = 120.0;
    audio.first_beat_offset_seconds = 0.5;
    // Goes round deck_load, so the path needs no file on disk and gets no row in the library.
    engine_->load_deck_audio_direct(deck, audio, false);
    // The path is the sign that the load has landed. A second load on the same deck needs a
    // different path, or the wait would end at once on the old one.
    ASSERT_TRUE(test::wait_until([&] { return snap(deck).track_path == path; }));
  }
};

TEST_F(DeckToolsLive, ALoadPlaysUnlessAutoplayIsOffAndTheStateShowsTheLibraryRow) {
  const fs::path wav = tmp_.path() / "tone.wav";
  test::write_tone_wav(wav, 4.0);
  // The text "no" counts as false, so deck b is loaded without starting. The ok answer comes
  // before the track is in place, hence the wait on the path that follows.
  ASSERT_EQ(text_of(dispatch_tool("deck_load", {{"deck", "b"}, {"path", wav.string()}, {"autoplay", "no"}})),
            R"({"ok":true})");
  ASSERT_TRUE(test::wait_until([&] { return snap(EngineDeck::B).track_path == wav.string(); }));
  ASSERT_EQ(text_of(dispatch_tool("deck_load", {{"deck", "a"}, {"path", wav.string()}})), R"({"ok":true})");
  // A position above zero shows that the audio has really advanced, which the playing flag alone
  // would not.
  ASSERT_TRUE(test::wait_until([&] {
    const auto a = snap(EngineDeck::A);
    return a.track_path == wav.string() && a.playing && a.position_frames > 0.0;
  }));
  // Deck b was installed before deck a's load was sent, and deck a plays:
  // a start of deck b would have been heard by now.
  EXPECT_FALSE(snap(EngineDeck::B).playing);
  EXPECT_EQ(snap(EngineDeck::B).position_frames, 0.0);

  // The deck comes back as the caller wrote it: "A" here, though the load said "a".
  const json state = test::tool_value(dispatch_tool("deck_state", {{"deck", "A"}}));
  EXPECT_EQ(state["deck"], "A");
  EXPECT_EQ(state["snapshot"]["track_path"], wav.string());
  EXPECT_EQ(state["snapshot"]["playing"], true);
  EXPECT_EQ(state["track"]["path"], wav.string()) << "the load put the file in the library";
  // The stem names are listed even when the track has no stems, so has_stems is the field to test,
  // not the length of the list.
  EXPECT_EQ(state["stems"]["has_stems"], false);
  EXPECT_EQ(state["stems"]["names"], json::array({"vocals", "drums", "bass", "other"}));

  // A deck with a file the library does not know, and an empty deck.
  load_direct(EngineDeck::C, "/music/not-in-library.wav");
  // The snapshot comes from the engine and the track from the library. A file loaded directly
  // therefore has a path in the one and null in the other.
  const json unknown = test::tool_value(dispatch_tool("deck_state", {{"deck", "c"}}));
  EXPECT_EQ(unknown["snapshot"]["track_path"], "/music/not-in-library.wav");
  EXPECT_TRUE(unknown["track"].is_null());
  // An empty deck is a valid question here and gets nulls, whereas deck_loop and deck_waveform
  // refuse a deck without a track.
  const json empty = test::tool_value(dispatch_tool("deck_state", {{"deck", "d"}}));
  EXPECT_TRUE(empty["snapshot"]["track_path"].is_null());
  EXPECT_TRUE(empty["track"].is_null());
  EXPECT_TRUE(empty["stems"].is_object());
  EXPECT_EQ(text_of(dispatch_tool("deck_state", {{"deck", "ab"}})), test::kCoreBadDeck);

  // Pausing first holds the position still, so the seek target below can be polled without
  // playback running past it.
  ASSERT_EQ(text_of(dispatch_tool("deck_pause", {{"deck", "a"}})), R"({"ok":true})");
  ASSERT_TRUE(test::wait_until([&] { return !snap(EngineDeck::A).playing; }));
  ASSERT_EQ(text_of(dispatch_tool("deck_seek", {{"deck", "a"}, {"positionSeconds", "2.5"}})), R"({"ok":true})");
  // 2.5 s is 120000 frames at 48000 a second, and the upper bound of 144000 is 3 s. The position
  // was sent as text, so this also shows that text is read as a number.
  EXPECT_TRUE(test::wait_until([&] {
    const double at = snap(EngineDeck::A).position_frames;
    return at >= 120000.0 && at < 144000.0;
  })) << snap(EngineDeck::A).position_frames;
  ASSERT_EQ(text_of(dispatch_tool("deck_stop", {{"deck", "a"}})), R"({"ok":true})");
  ASSERT_TRUE(test::wait_until([&] { return !snap(EngineDeck::A).playing; }));
  // Deck b has been waiting since its load with autoplay off, so this is its first start.
  ASSERT_EQ(text_of(dispatch_tool("deck_play", {{"deck", "b"}})), R"({"ok":true})");
  EXPECT_TRUE(test::wait_until([&] { return snap(EngineDeck::B).playing; }));
}

TEST_F(DeckToolsLive, RateKeylockAndSyncFollowTheirArguments) {
  // No track is loaded in this test: rate, keylock and sync belong to the deck and can be set
  // while it is empty.
  ASSERT_EQ(text_of(dispatch_tool("deck_rate", {{"deck", "d"}, {"rate", "1.05"}})), R"({"ok":true})");
  // The engine keeps the rate as a float, so the comparison is with 1.05f and not with the double
  // 1.05.
  EXPECT_FLOAT_EQ(params(EngineDeck::D).rate, 1.05f);
  ASSERT_EQ(text_of(dispatch_tool("deck_keylock", {{"deck", "d"}, {"enabled", "on"}})), R"({"ok":true})");
  EXPECT_TRUE(params(EngineDeck::D).keylock);
  // Leaving out enabled means off. It neither toggles the keylock nor leaves it as the call before
  // set it.
  ASSERT_EQ(text_of(dispatch_tool("deck_keylock", {{"deck", "d"}})), R"({"ok":true})");
  EXPECT_FALSE(params(EngineDeck::D).keylock);

  // The expected flags alternate, so from the second row on a call that did nothing would leave
  // the wrong value behind and fail.
  const struct {
    json args;
    bool enabled;
  } syncs[] = {
      {{{"deck", "c"}, {"enabled", true}}, true},
      {{{"deck", "c"}}, false},
      {{{"deck", "c"}, {"enabled", "yes"}}, true},
      {{{"deck", "c"}, {"enabled", "maybe"}}, false},
  };
  for (const auto& s : syncs) {
    // Unlike rate and keylock, sync reports the flag it read. Both the answer and the engine's
    // parameter are checked, since either could be wrong alone.
    EXPECT_EQ(test::tool_value(dispatch_tool("deck_sync", s.args)), (json{{"ok", true}, {"sync_enabled", s.enabled}}))
        << s.args;
    EXPECT_EQ(params(EngineDeck::C).sync_enabled, s.enabled) << s.args;
  }
}

TEST_F(DeckToolsLive, TempoRangeAnswersItsPercentAndPullsTheRateIntoIt) {
  EXPECT_EQ(test::tool_value(dispatch_tool("deck_tempo_range", {{"deck", "B"}, {"range", "50"}})),
            (json{{"deck", "B"}, {"ok", true}, {"range_percent", "50"}}));
  EXPECT_EQ(params(EngineDeck::B).tempo_range, audio_engine::TempoRange::Fifty);
  // 1.4 is forty percent up, which fits the range of 50 set just before; this order gives the next
  // step a rate to pull down.
  ASSERT_EQ(text_of(dispatch_tool("deck_rate", {{"deck", "b"}, {"rate", 1.4}})), R"({"ok":true})");
  EXPECT_FLOAT_EQ(params(EngineDeck::B).rate, 1.4f);
  EXPECT_EQ(text_of(dispatch_tool("deck_tempo_range", {{"deck", "b"}, {"range", "8"}})),
            R"({"deck":"b","ok":true,"range_percent":"8"})");
  // Narrowing the range moves a rate outside it to the nearest limit: 1.4 becomes 1 + 8/100 =
  // 1.08.
  EXPECT_FLOAT_EQ(params(EngineDeck::B).rate, 1.08f);
  // The number 16 is refused where the text "16" is accepted, and the refusal leaves the range of
  // 8 in force.
  EXPECT_EQ(text_of(dispatch_tool("deck_tempo_range", {{"deck", "b"}, {"range", 16}})), kBadRange);
  EXPECT_EQ(params(EngineDeck::B).tempo_range, audio_engine::TempoRange::Eight);
  EXPECT_EQ(text_of(dispatch_tool("deck_tempo_range", {{"deck", "b"}, {"range", "16"}})),
            R"({"deck":"b","ok":true,"range_percent":"16"})");
  EXPECT_EQ(params(EngineDeck::B).tempo_range, audio_engine::TempoRange::Sixteen);
  // With an engine running the check reaches the deck letter; without one the same call answers
  // test::kToolNoEngine.
  EXPECT_EQ(text_of(dispatch_tool("deck_tempo_range", {{"deck", "x"}, {"range", "16"}})), test::kBadDeck);
}

TEST_F(DeckToolsLive, LoopsTakeTheirBeatsFromTextAndAnswerTheirBoundsInFrames) {
  // Eight is a valid count, so the refusal comes from the empty deck and not from the beats.
  EXPECT_EQ(text_of(dispatch_tool("deck_loop", {{"deck", "b"}, {"enabled", true}, {"beats", "8"}})),
            "[state_unavailable] deck has no track loaded");
  load_direct(EngineDeck::A);
  // A null row leaves the argument out. The number 8 gives 4 just as no beats do, because a value
  // that is not text falls back to the default of 4, while "8" gives 8.
  const struct {
    json beats;
    std::uint32_t expected;
  } cases[] = {{"8", 8}, {8, 4}, {"+2", 2}, {nullptr, 4}, {"16", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beats.dump());
    json args{{"deck", "a"}, {"enabled", true}};
    if (!c.beats.is_null()) args["beats"] = c.beats;
    const json answer = test::tool_value(dispatch_tool("deck_loop", args));
    // The engine's own view of the loop supplies the bounds for the comparison, so the answer must
    // report the loop that was really set.
    const auto loop = engine_->deck_loop_state(EngineDeck::A);
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(loop->beats, c.expected);
    EXPECT_EQ(answer, (json{{"beats", c.expected},
                            {"enabled", true},
                            {"end_frame", loop->end_frame},
                            {"ok", true},
                            {"start_frame", loop->start_frame}}));
    // At 120 BPM a beat is 24000 frames; the loop starts on the first beat.
    EXPECT_EQ(answer["start_frame"], 24000u);
    // Eight beats are 192000 frames, so that loop runs from 24000 to 216000. The longest row, 16
    // beats, ends at 408000, still inside the 720000 frames loaded.
    EXPECT_EQ(answer["end_frame"].get<std::uint64_t>() - answer["start_frame"].get<std::uint64_t>(),
              std::uint64_t{24000} * c.expected);

    const json state = test::tool_value(dispatch_tool("deck_loop_state", {{"deck", "a"}}));
    EXPECT_EQ(state["deck"], "a");
    EXPECT_EQ(state["enabled"], true);
    EXPECT_EQ(state["beats"], c.expected);
    // deck_loop answers in frames and deck_loop_state in seconds: frame 24000 over 48000 is 0.5.
    EXPECT_DOUBLE_EQ(state["start_s"].get<double>(), 0.5);

    // Switched off, whatever the beats say.
    EXPECT_EQ(text_of(dispatch_tool("deck_loop", {{"deck", "a"}, {"enabled", false}, {"beats", "3"}})),
              R"({"enabled":false,"ok":true})");
    // Switching off removes the loop from the engine, so the next row starts without one.
    EXPECT_FALSE(engine_->deck_loop_state(EngineDeck::A).has_value());
  }
  // With no loop the keys stay and hold null, so a reader can rely on them being there.
  EXPECT_EQ(test::tool_value(dispatch_tool("deck_loop_state", {{"deck", "A"}})),
            (json{{"beats", nullptr}, {"deck", "A"}, {"enabled", false}, {"end_s", nullptr}, {"start_s", nullptr}}));
}

TEST_F(DeckToolsLive, WaveformBinsAreBroughtInto16To2000) {
  EXPECT_EQ(text_of(dispatch_tool("deck_waveform", {{"deck", "a"}})), "[state_unavailable] deck has no track loaded");
  load_direct(EngineDeck::A);
  // Null leaves bins out and gives 400, and so do the text "50" and -5, which are not unsigned
  // JSON numbers. 2^32 + 3 must end at 2000: cut to 32 bits it would be 3 and come out as 16.
  const struct {
    json bins;
    std::size_t count;
  } cases[] = {{3, 16},     {5000, 2000}, {nullptr, 400}, {100, 100}, {(std::uint64_t{1} << 32) + 3, 2000},
               {"50", 400}, {-5, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bins.dump());
    json args{{"deck", "a"}};
    if (!c.bins.is_null()) args["bins"] = c.bins;
    const json waveform = test::tool_value(dispatch_tool("deck_waveform", args));
    EXPECT_EQ(waveform["count"], c.count);
    EXPECT_EQ(waveform["bins"].size(), c.count);
    // The frames are the length of the whole track and do not change with the number of bins.
    EXPECT_EQ(waveform["frames"], 720000);
    EXPECT_EQ(waveform["bpm"], 120.0);
  }
}

TEST_F(DeckToolsLive, ScratchPatternsTakeAnyCaseAndTheirBarsSaturate) {
  load_direct(EngineDeck::A);
  constexpr std::uint64_t kBar = 4 * 24000;  // four beats at 120 BPM
  // Paused on frame 0, before the first beat at 24000: the next beat after
  // it is the one at 48000.
  const json first = test::tool_value(dispatch_tool("scratch_pattern", {{"deck", "a"}, {"pattern", "Chirp"}}));
  // The pattern comes back in lower case whatever was sent. Bars and quantize were left out and
  // read as 1 and true.
  EXPECT_EQ(first, (json{{"bars", 1},
                         {"deck", "a"},
                         {"ok", true},
                         {"pattern", "chirp"},
                         {"quantized", true},
                         {"schedule_frames", kBar},
                         {"start_frame", 48000}}));

  // The answered bars and the scheduled length part ways at the ends. A count of 2^32 + 3 is
  // answered as 4294967295 but scheduled as 16 bars, 1536000 frames; 0 is answered as 0 but
  // scheduled as one bar, 96000 frames. The text "3" is not read and gives 1.
  const struct {
    json args;
    std::uint64_t bars;
    const char* pattern;
    bool quantized;
    std::uint64_t frames;
  } cases[] = {
      {{{"pattern", "BABY"}, {"bars", 2}, {"quantize", false}}, 2, "baby", false, 2 * kBar},
      {{{"pattern", "crab"}, {"bars", (std::uint64_t{1} << 32) + 3}}, 4294967295u, "crab", true, 16 * kBar},
      {{{"pattern", "transformer"}, {"bars", 0}}, 0, "transformer", true, kBar},
      {{{"pattern", "baby"}, {"bars", "3"}}, 1, "baby", true, kBar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json args = c.args;
    args["deck"] = "A";
    const json answer = test::tool_value(dispatch_tool("scratch_pattern", args));
    EXPECT_EQ(answer["bars"], c.bars);
    EXPECT_EQ(answer["deck"], "A");
    EXPECT_EQ(answer["pattern"], c.pattern);
    EXPECT_EQ(answer["quantized"], c.quantized);
    EXPECT_EQ(answer["schedule_frames"], c.frames);
    // Stops here on a null or a text, on which get below would throw.
    ASSERT_TRUE(answer["start_frame"].is_number_unsigned());
    // Without quantize the start need not fall on a beat, so that row has no fixed frame to
    // compare.
    if (c.quantized) {
      EXPECT_EQ(answer["start_frame"].get<std::uint64_t>() % 24000, 0u) << "on a beat of the grid";
    }
  }
  // Deck x is wrong in both calls. The first has a good pattern and reaches the deck check; the
  // second stops at the pattern, which is read first.
  EXPECT_EQ(text_of(dispatch_tool("scratch_pattern", {{"deck", "x"}, {"pattern", "crab"}})), test::kBadDeck);
  EXPECT_EQ(text_of(dispatch_tool("scratch_pattern", {{"deck", "x"}, {"pattern", "crabs"}})), kBadPattern);
}

TEST_F(DeckToolsLive, HotCuesAreSetListedInSlotOrderAndCleared) {
  load_direct(EngineDeck::A);
  EXPECT_EQ(text_of(dispatch_tool("deck_hot_cues", {{"deck", "a"}})), R"({"deck":"a","hot_cues":[]})");
  // Slot 3 is set before slot 2, so the listing below can tell slot order from the order of
  // setting.
  const json set3 = test::tool_value(dispatch_tool("deck_hot_cue", {{"deck", "a"}, {"slot", 3}, {"action", "set"}}));
  EXPECT_EQ(set3["ok"], true);
  EXPECT_EQ(set3["slot"], 3);
  // The call names no position; the answer reports the one stored, and the listing is compared
  // with it.
  ASSERT_TRUE(set3["position_seconds"].is_number());
  const json set2 = test::tool_value(dispatch_tool("deck_hot_cue", {{"deck", "a"}, {"slot", "2"}, {"action", "Set"}}));
  EXPECT_EQ(set2["slot"], 2);
  // 259 saturates to 255, which the core refuses, instead of wrapping to 3.
  EXPECT_EQ(text_of(dispatch_tool("deck_hot_cue", {{"deck", "a"}, {"slot", 259}, {"action", "clear"}})),
            "[invalid_argument] slot must be 1-8 (got 255)");

  // Set through "a" and listed through "A": the case of the letter changes the echoed deck but not
  // the cues found.
  const json listed = test::tool_value(dispatch_tool("deck_hot_cues", {{"deck", "A"}}));
  EXPECT_EQ(listed["deck"], "A");
  EXPECT_EQ(listed["hot_cues"], json::array({{{"position_seconds", set2["position_seconds"]}, {"slot", 2}},
                                             {{"position_seconds", set3["position_seconds"]}, {"slot", 3}}}));
  EXPECT_EQ(text_of(dispatch_tool("deck_hot_cues", {{"deck", "b"}})), R"({"deck":"b","hot_cues":[]})");

  // Cleared only after the listing, which has shown that the refused clear of slot 259 left slot 3
  // in place.
  const json cleared =
      test::tool_value(dispatch_tool("deck_hot_cue", {{"deck", "a"}, {"slot", 3}, {"action", "clear"}}));
  EXPECT_EQ(cleared["ok"], true);
  EXPECT_EQ(test::tool_value(dispatch_tool("deck_hot_cues", {{"deck", "a"}}))["hot_cues"].size(), 1u);
}

}  // namespace
}  // namespace torvex::agent_loop
