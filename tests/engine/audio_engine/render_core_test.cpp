/*
 * Drives a render core with queued commands and shared parameters, then compares output samples,
 * deck state and published cells with values worked out by hand. Commands take effect at the start
 * of the next render call, so rendering 0 frames applies them without moving a playhead.
 * Positions, fades, schedules and limiter gain carry over between renders of one rig, which is why
 * the order and length of renders matter within a test. Constant levels make a sample predictable
 * as level times gains, while ramps serve the tests that follow positions.
 */
#include "audio_engine/render_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <numbers>
#include <variant>

#include "engine/audio_engine/render_rig.h"
#include "foundation/denormals.h"
#include "support/signals.h"

namespace torvex::audio_engine {
namespace {

using test::constant_audio;
using test::ramp_audio;
using test::RenderRig;

// Comes to 0.6375. A deck at 0.4 therefore leaves the master at 0.255, well under the limiter's
// ceiling, so tests at default volumes see plain products.
constexpr float kLevel = 0.85f * 0.75f;  // default master volume x default deck volume

// A quarter sine over 240 frames: frame 0 gives 0, frame 120 gives sin(pi/4), about 0.707, and
// frame 240 gives 1.
float fade_in_gain(std::size_t frame) {
  return static_cast<float>(std::sin(std::numbers::pi / 2.0 * (1.0 - (240.0 - static_cast<double>(frame)) / 240.0)));
}

TEST(RenderCore, PlayFadesInOver240FramesFromASilentFirstFrame) {
  RenderRig rig;
  // A volume below 0.01 would leave the started deck inaudible, so a plain Play raises it to 0.75.
  // That is why the samples below are scaled by kLevel.
  rig.params.set_deck_volume(EngineDeck::A, 0.0f);
  rig.send(LoadDeck{EngineDeck::A, false, constant_audio(48000, 0.4f, 0.4f)});
  rig.send(Play{EngineDeck::A});
  const auto out = rig.render(400);
  EXPECT_EQ(rig.params.load().decks[0].volume, 0.75f);  // raised from below 0.01
  EXPECT_TRUE(rig.params.deck_playing(EngineDeck::A));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  for (std::size_t f : {1u, 60u, 120u, 239u}) {
    EXPECT_NEAR(out[2 * f], 0.4f * kLevel * fade_in_gain(f), 1e-6f) << f;
  }
  // One frame before the end the sine is still about 0.00002 short of 1, so the sample must be
  // strictly lower. This pins the fade to 240 frames, not 239.
  EXPECT_LT(out[2 * 239], 0.4f * kLevel);
  EXPECT_NEAR(out[2 * 240], 0.4f * kLevel, 1e-6f);
  EXPECT_NEAR(out[2 * 399], 0.4f * kLevel, 1e-6f);
  EXPECT_EQ(rig.deck(EngineDeck::A).fade_kind, kFadeNone);
}

TEST(RenderCore, APlayWithoutTheRaiseLeavesAFadedDownDeckWhereItIs) {
  RenderRig rig;
  rig.params.set_deck_volume(EngineDeck::B, 0.0f);
  rig.send(LoadDeck{EngineDeck::B, false, constant_audio(48000, 0.4f, 0.4f)});
  // The false switches off the raise of a plain Play, so the deck runs while its volume stays at
  // 0.
  rig.send(Play{EngineDeck::B, false, std::nullopt});
  const auto out = rig.render(256);
  EXPECT_TRUE(rig.params.deck_playing(EngineDeck::B));
  EXPECT_EQ(rig.params.load().decks[1].volume, 0.0f);
  for (std::size_t f = 0; f < 256; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;
}

TEST(RenderCore, AScheduledPlayStartsInTheBlockWhereTheAnchorReachesItsFrame) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.4f, 0.4f)});
  rig.send(LoadDeck{EngineDeck::B, false, constant_audio(48000, 0.2f, 0.2f)});
  // The start waits until deck A's playhead comes to frame 1000; deck B's own position plays no
  // part in when it is due.
  rig.send(Play{EngineDeck::B, false, PlayAt{EngineDeck::A, 1000}});
  for (int block = 0; block < 12; ++block) {
    rig.render_blocks(1);
    const bool started = rig.params.deck_playing(EngineDeck::B);
    // Blocks end at 128, 256, ... 1024: the block that reaches 1000 is the eighth.
    EXPECT_EQ(started, block >= 7) << block;
  }
  EXPECT_EQ(rig.params.load().decks[1].volume, 0.75f);  // never raised: it was not below 0.01

  // A later transport command of the deck drops a start not yet due, and a
  // start anchored on a deck that does not play comes at once.
  RenderRig again;
  again.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.4f, 0.4f)});
  again.send(LoadDeck{EngineDeck::B, false, constant_audio(48000, 0.2f, 0.2f)});
  again.send(Play{EngineDeck::B, true, PlayAt{EngineDeck::A, 1000}});
  again.send(Pause{EngineDeck::B});
  again.render_blocks(16);
  EXPECT_FALSE(again.params.deck_playing(EngineDeck::B));
  // Deck C is empty and never reaches the frame, so waiting for it would hold deck B back for
  // good. The start must come in the very next block.
  again.send(Play{EngineDeck::B, true, PlayAt{EngineDeck::C, 1u << 30}});
  again.render_blocks(1);
  EXPECT_TRUE(again.params.deck_playing(EngineDeck::B));
}

TEST(RenderCore, AScheduledPlayMeetsTheAnchorsFrameInsideItsBlock) {
  // A reaches frame 1000 24 frames before the end of the eighth block: B,
  // cued at 2000, starts that block at 1976, so it is at 2000 when A is at
  // 1000 and at 2024 when the block ends.
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.4f, 0.4f)});
  rig.send(LoadDeck{EngineDeck::B, false, ramp_audio(48000)});
  // The false moves the playhead without starting the deck; a seek without it would play at once.
  rig.send(Seek{EngineDeck::B, 2000, false});
  rig.send(Play{EngineDeck::B, false, PlayAt{EngineDeck::A, 1000}});
  rig.render_blocks(8);
  ASSERT_TRUE(rig.params.deck_playing(EngineDeck::B));
  EXPECT_EQ(rig.position(EngineDeck::A), 1024u);
  // The eighth block takes A from 896 to 1024, reaching 1000 after 104 frames. B has to begin that
  // block at 2000 - 104 = 1896 to end it at 2024.
  EXPECT_EQ(rig.position(EngineDeck::B), 2024u);

  // At its audio's start it cannot start earlier: it starts with the block.
  RenderRig at_start;
  at_start.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.4f, 0.4f)});
  at_start.send(LoadDeck{EngineDeck::B, false, ramp_audio(48000)});
  at_start.send(Play{EngineDeck::B, false, PlayAt{EngineDeck::A, 1000}});
  at_start.render_blocks(8);
  // Meeting the anchor would need a start 104 frames before frame 0. B takes the whole block from
  // 0 instead and ends at 128, where exact alignment would give 24.
  EXPECT_EQ(at_start.position(EngineDeck::B), 128u);
}

TEST(RenderCore, AnAutoplayingLoadStartsAtFullLevel) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(1000, 0.4f, 0.4f)});
  const auto out = rig.render(4);
  // Already full at frame 0: a load that starts by itself has no fade-in, unlike a Play command.
  EXPECT_NEAR(out[0], 0.4f * kLevel, 1e-6f);
}

// A transport scenario: commands and renders in order, then the deck's state.
struct Render {
  // A count of 0 is allowed and only applies the commands queued before it.
  std::size_t frames;
};
using Step = std::variant<RenderCommand, Render>;

// The two playing flags can differ: while a stop on a paused deck fades out, the deck still
// renders but the shared flag is already false. Underruns default to 0, so only cases with an
// empty deck name them.
struct TransportCase {
  const char* name;
  std::vector<Step> steps;
  bool playing;
  std::uint8_t fade_kind;
  std::uint64_t position;
  bool shared_playing;
  std::uint64_t underruns = 0;
};

TEST(RenderCore, TransportCommandsFollowTheirFadeRules) {
  const EngineDeck A = EngineDeck::A;
  // Fades last 240 frames, so cases with 239 frames look just before the end and those with 240
  // just after it.
  const std::vector<TransportCase> cases = {
      {"pause fades out for 240 frames, then stops in place",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{1000}, Pause{A}, Render{239}},
       true,
       kFadeOutToPause,
       1239,
       true},
      {"pause ends after 240 frames",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{1000}, Pause{A}, Render{240}},
       false,
       kFadeNone,
       1240,
       false},
      {"a second pause during the fade-out changes nothing",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{1000}, Pause{A}, Render{100}, Pause{A}, Render{140}},
       false,
       kFadeNone,
       1240,
       false},
      {"pause on a stopped deck only clears the fade",
       {LoadDeck{A, false, ramp_audio(10000)}, Pause{A}, Render{10}},
       false,
       kFadeNone,
       0,
       false},
      {"stop on a paused deck fades out from the paused position",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{1000}, Pause{A}, Render{240}, Stop{A}, Render{239}},
       true,
       kFadeOutToStop,
       1479,
       false},
      {"stop on a paused deck ends at frame 0, stopped",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{1000}, Pause{A}, Render{240}, Stop{A}, Render{240}},
       false,
       kFadeNone,
       0,
       false},
      {"pause during a fade-out to stop turns it into a pause",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{1000}, Stop{A}, Render{100}, Pause{A}, Render{240}},
       false,
       kFadeNone,
       1340,
       false},
      {"seek beyond the end lands on the last frame and plays",
       {LoadDeck{A, false, ramp_audio(1000)}, Seek{A, 5000}},
       true,
       kFadeIn,
       999,
       true},
      {"seek on an empty deck plays and counts underruns", {Seek{A, 100}, Render{128}}, true, kFadeIn, 0, false, 128},
      {"stop ends the underruns of an empty deck after its fade",
       {Play{A}, Render{10}, Stop{A}, Render{240}, Render{50}},
       false,
       kFadeNone,
       0,
       false,
       250},
      {"a load ends any fade at once",
       {LoadDeck{A, true, ramp_audio(10000)}, Render{100}, Pause{A}, Render{10}, LoadDeck{A, true, ramp_audio(500)}},
       true,
       kFadeNone,
       0,
       true},
      {"replace with keep_position keeps the relative place and fades in",
       {LoadDeck{A, false, ramp_audio(1000000)}, Seek{A, 250000}, Render{240},
        ReplaceAudio{A, true, false, ramp_audio(1100000)}},
       true,
       kFadeIn,
       275264,
       true},
      {"replace with keep_position on a standing deck keeps it standing at the relative place",
       {LoadDeck{A, false, ramp_audio(1000000)}, Seek{A, 250000, false},
        ReplaceAudio{A, true, false, ramp_audio(1100000)}, Render{480}},
       false,
       kFadeNone,
       275000,
       false},
      {"replace without keep_position keeps the frame position",
       {LoadDeck{A, true, ramp_audio(1000)}, Render{100}, ReplaceAudio{A, false, false, ramp_audio(5000)}},
       true,
       kFadeNone,
       100,
       true},
  };
  for (const TransportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so no fade, position or underrun count leaks into the next one.
    RenderRig rig;
    for (const Step& step : c.steps) {
      if (const auto* command = std::get_if<RenderCommand>(&step)) {
        rig.send(*command);
      } else {
        rig.render(std::get<Render>(step).frames);
      }
    }
    rig.render(0);  // applies trailing commands without rendering a frame
    const RenderDeck& d = rig.deck(A);
    EXPECT_EQ(d.playing, c.playing);
    EXPECT_EQ(d.fade_kind, c.fade_kind);
    // Fade frames count as played: a pause at 1000 ends at 1240, and a stop from there stands at
    // 1479 after 239 frames. In the replacement case (250000 + 240) x 1.1 gives 275264.
    EXPECT_EQ(rig.position(A), c.position);
    EXPECT_EQ(rig.params.deck_playing(A), c.shared_playing);
    // One for each frame that a running deck has no audio. For the stopped empty deck that is 10
    // frames of play plus 240 of fade; the 50 frames after that add nothing.
    EXPECT_EQ(rig.cells.underruns->load(), c.underruns);
  }
}

TEST(RenderCore, ReplaceAudioAtAQuarterOfTheTrackLandsAtAQuarterOfTheNewOne) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, false, ramp_audio(1000000)});
  rig.send(Seek{EngineDeck::A, 250000});
  rig.send(ReplaceAudio{EngineDeck::A, true, true, ramp_audio(1100000)});
  // No frame is rendered, so the position is exactly the scaled one: 250000 x 1100000 / 1000000 =
  // 275000.
  rig.render(0);
  EXPECT_EQ(rig.position(EngineDeck::A), 275000u);
  EXPECT_TRUE(rig.deck(EngineDeck::A).keylocked);
}

TEST(RenderCore, AReplacementThatKeepsThePositionMovesTheLoopWithIt) {
  struct Case {
    bool keep_position;
    LoopRegion expected;
  };
  // The new buffer is 1.1 times as long. Keeping the position scales both loop ends by that
  // factor; without it they keep their frame numbers.
  for (const Case& c : {Case{true, {110000, 220000}}, Case{false, {100000, 200000}}}) {
    RenderRig rig;
    rig.send(LoadDeck{EngineDeck::A, false, ramp_audio(1000000)});
    rig.send(SetLoop{EngineDeck::A, true, 100000, 200000});
    rig.send(Seek{EngineDeck::A, 150000});
    rig.send(ReplaceAudio{EngineDeck::A, c.keep_position, true, ramp_audio(1100000)});
    rig.render(0);
    ASSERT_TRUE(rig.deck(EngineDeck::A).loop_region);
    EXPECT_EQ(rig.deck(EngineDeck::A).loop_region->start, c.expected.start);
    EXPECT_EQ(rig.deck(EngineDeck::A).loop_region->end, c.expected.end);
  }
}

TEST(RenderCore, ASpeedJumpAboveOnePercentFadesBackIn) {
  RenderRig rig;
  rig.params.set_tempo_range(EngineDeck::A, TempoRange::Fifty);
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.5f, 0.5f)});
  rig.render(128);
  // A change of half a percent, below the threshold, so the deck plays on without a fade.
  rig.params.set_deck_rate(EngineDeck::A, 1.005f);
  rig.render(1);
  EXPECT_EQ(rig.deck(EngineDeck::A).fade_kind, kFadeNone);
  // From 1.005 to 1.2 is a jump of about 19 percent. The fade restarts within the next render, and
  // two frames later it is still running.
  rig.params.set_deck_rate(EngineDeck::A, 1.2f);
  const auto out = rig.render(2);
  EXPECT_EQ(rig.deck(EngineDeck::A).fade_kind, kFadeIn);
  EXPECT_EQ(out[0], 0.0f);  // the jump frame starts the fade at sin 0
}

// The largest magnitude among frames [from, to) of an interleaved stereo block.
float peak_of_frames(const std::vector<float>& out, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  // Covers both channels: frames 100 to 300 are samples 200 to 599.
  for (std::size_t i = 2 * from; i < 2 * to; ++i) peak = std::max(peak, std::fabs(out[i]));
  return peak;
}

TEST(RenderCore, ADeckPlayedPastItsEndRendersSilenceWhileItsPositionRunsOn) {
  // A track of 100 frames of a constant level: a deck that held its last
  // frame would put 0.4 on the master after the end.
  enum class Path { FullMix, Keylocked, Stems };
  for (const Path path : {Path::FullMix, Path::Keylocked, Path::Stems}) {
    SCOPED_TRACE(static_cast<int>(path));
    RenderRig rig;
    rig.params.set_master_volume(1.0f);
    rig.params.set_deck_volume(EngineDeck::A, 1.0f);
    // The sides have opposite signs, so the peak must be taken over magnitudes. With both volumes
    // at 1 the master shows 0.4 directly.
    DeckAudio audio = constant_audio(100, 0.4f, -0.4f);
    if (path == Path::Stems) {
      DeckStems stems;
      // Four lanes of 0.1 add up to 0.4, the level of the full mix, so one threshold serves all
      // three paths.
      stems.lanes = {constant_audio(100, 0.1f, -0.1f).samples, constant_audio(100, 0.1f, -0.1f).samples,
                     constant_audio(100, 0.1f, -0.1f).samples, constant_audio(100, 0.1f, -0.1f).samples};
      audio.stems = stems;
      rig.params.set_deck_stems_enabled(EngineDeck::A, true);
    }
    // The keylocked case first loads a buffer at 0.2, which would fail the check for more than
    // 0.3. Passing it proves that the replacement is what sounds.
    rig.send(LoadDeck{EngineDeck::A, true, path == Path::Keylocked ? constant_audio(100, 0.2f, 0.2f) : audio});
    // The keylocked deck plays its stretched buffer, which replaces the
    // loaded one at the same frame without a fade.
    if (path == Path::Keylocked) rig.send(ReplaceAudio{EngineDeck::A, false, true, audio});
    rig.render(0);
    ASSERT_EQ(rig.deck(EngineDeck::A).keylocked, path == Path::Keylocked);
    const auto out = rig.render(300);
    EXPECT_GT(peak_of_frames(out, 0, 100), 0.3f);
    EXPECT_EQ(peak_of_frames(out, 100, 300), 0.0f);
    // The playhead goes on counting 200 frames past the audio, and reaching the end does not stop
    // the deck.
    EXPECT_EQ(rig.position(EngineDeck::A), 300u);
    EXPECT_TRUE(rig.deck(EngineDeck::A).playing);
    EXPECT_TRUE(rig.params.deck_playing(EngineDeck::A));
  }
}

TEST(RenderCore, ALoopReachingPastTheEndIsSilentThereAndSoundsAgainFromItsStart) {
  RenderRig rig;
  rig.params.set_master_volume(1.0f);
  rig.params.set_deck_volume(EngineDeck::A, 1.0f);
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(100, 0.4f, -0.4f)});
  rig.send(SetLoop{EngineDeck::A, true, 50, 400});
  // Frames 0 to 99 have audio and 100 to 399 lie past it but still inside the loop. At 400 the
  // playhead goes back to 50, and the last 20 frames bring it to 70.
  const auto out = rig.render(420);
  EXPECT_GT(peak_of_frames(out, 0, 100), 0.3f);
  EXPECT_EQ(peak_of_frames(out, 100, 400), 0.0f);
  // Frame 400 reads the loop's start again.
  EXPECT_GT(peak_of_frames(out, 400, 420), 0.3f);
  EXPECT_EQ(rig.position(EngineDeck::A), 70u);
}

TEST(RenderCore, APlayheadPastTheLoopEndContinuesFromTheLoopStart) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, false, ramp_audio(10000)});
  rig.send(SetLoop{EngineDeck::A, true, 1000, 2000});
  rig.send(Seek{EngineDeck::A, 1990});
  rig.render(15);
  // 1990 + 15 would be 2005, five past the loop end, so the deck stands five past the start.
  EXPECT_EQ(rig.position(EngineDeck::A), 1005u);
  // The read position is that of the frame rendered last, one behind the published position, which
  // names the next frame.
  EXPECT_DOUBLE_EQ(rig.deck(EngineDeck::A).read_position, 1004.0);
  rig.send(SetLoop{EngineDeck::A, false, 1000, 2000});
  rig.render(0);
  EXPECT_FALSE(rig.deck(EngineDeck::A).loop_region.has_value());
  rig.send(SetLoop{EngineDeck::A, true, 0, 500});
  // Both commands are applied in the same render call, in the order sent, so the loop set just
  // before has no effect.
  rig.send(ClearLoop{EngineDeck::A});
  rig.render(1000);
  // 1005 + 1000: the deck runs through 2000, the end of the first loop, without a wrap because no
  // region is left.
  EXPECT_EQ(rig.position(EngineDeck::A), 2005u);
}

// Deck A on the left channel only, deck B on the right only.
struct CurveCase {
  // With each deck on its own channel, the left sample shows deck A's gain and the right one deck
  // B's.
  std::uint8_t curve;
  float position;
  float gain_a;
  float gain_b;
};

TEST(RenderCore, CrossfaderCurvesGiveTheirGainsAtTheEdgesAndCentre) {
  // About 0.707. The smooth curve keeps the summed power constant at the centre, while the linear
  // one gives 0.5 to both.
  const float h = std::sqrt(0.5f);
  // The sharp curve does all its work close to the centre: at 0.05 deck A has already fallen to a
  // quarter, and by 0.2 the change is complete.
  const CurveCase cases[] = {
      {kCurveLinear, -1.0f, 1.0f, 0.0f},  {kCurveLinear, 0.0f, 0.5f, 0.5f}, {kCurveLinear, 1.0f, 0.0f, 1.0f},
      {kCurveSmooth, -1.0f, 1.0f, 0.0f},  {kCurveSmooth, 0.0f, h, h},       {kCurveSmooth, 1.0f, 0.0f, 1.0f},
      {kCurveSharp, -1.0f, 1.0f, 0.0f},   {kCurveSharp, -0.2f, 1.0f, 0.0f}, {kCurveSharp, 0.0f, 0.5f, 0.5f},
      {kCurveSharp, 0.05f, 0.25f, 0.75f}, {kCurveSharp, 0.2f, 0.0f, 1.0f},  {kCurveSharp, 1.0f, 0.0f, 1.0f},
  };
  for (const CurveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "curve " << int(c.curve) << " at " << c.position);
    RenderRig rig;
    rig.params.set_crossfader_curve(c.curve);
    rig.params.set_crossfader_position(c.position);
    rig.send(LoadDeck{EngineDeck::A, true, constant_audio(1000, 0.5f, 0.0f)});
    rig.send(LoadDeck{EngineDeck::B, true, constant_audio(1000, 0.0f, 0.5f)});
    const auto out = rig.render(16);
    // Samples 30 and 31 are the left and right of frame 15, the last one rendered.
    EXPECT_NEAR(out[30], 0.5f * kLevel * c.gain_a, 1e-6f);
    EXPECT_NEAR(out[31], 0.5f * kLevel * c.gain_b, 1e-6f);
  }
}

TEST(RenderCore, ALoneAudibleDeckIsNeverCutByTheCrossfader) {
  RenderRig rig;
  // Hard over to deck A's side, where deck B would normally get gain 0. It keeps its full level
  // only as long as deck A is not sounding.
  rig.params.set_crossfader_position(-1.0f);
  rig.send(LoadDeck{EngineDeck::B, true, constant_audio(48000, 0.0f, 0.5f)});
  auto out = rig.render(16);
  EXPECT_NEAR(out[31], 0.5f * kLevel, 1e-6f);
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.5f, 0.0f)});
  out = rig.render(16);
  // Loading deck A ends the exception: the curve applies to both decks and silences deck B.
  EXPECT_EQ(out[31], 0.0f);
  EXPECT_NEAR(out[30], 0.5f * kLevel, 1e-6f);
}

TEST(RenderCore, DecksCAndDBypassTheCrossfader) {
  RenderRig rig;
  rig.params.set_crossfader_position(-1.0f);
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(1000, 0.1f, 0.1f)});
  rig.send(LoadDeck{EngineDeck::B, true, constant_audio(1000, 0.2f, 0.2f)});
  rig.send(LoadDeck{EngineDeck::D, true, constant_audio(1000, 0.3f, 0.3f)});
  const auto out = rig.render(4);
  // Deck B's 0.2 is missing from the sum because the fader is on deck A's side. Deck D adds its
  // full 0.3 whatever the fader says.
  EXPECT_NEAR(out[6], (0.1f + 0.3f) * kLevel, 1e-6f);
}

TEST(RenderCore, TheCueMixBlendsTheLimitedMasterWithTheCuedDecks) {
  struct Case {
    const char* name;
    float cue_mix;
    bool cue_a, cue_c;
    float expected;
  };
  // 0.6 x 0.6375 = 0.3825. The cued decks are scaled by their volume of 0.75 but not by the master
  // volume, which is why the cases use 0.75 for them.
  const float master = (0.2f + 0.4f) * kLevel;
  const Case cases[] = {
      {"cue mix 1 is the master", 1.0f, true, true, master},
      {"cue mix 0 with A and C cued is their mean", 0.0f, true, true, (0.2f + 0.4f) * 0.75f / 2.0f},
      {"cue mix 0 with only C cued", 0.0f, false, true, 0.4f * 0.75f},
      {"cue mix 0 with no deck cued is silent", 0.0f, false, false, 0.0f},
      {"half and half", 0.5f, true, false, 0.5f * master + 0.5f * 0.2f * 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderRig rig;
    rig.params.set_master_cue_mix(c.cue_mix);
    rig.params.set_deck_cue(EngineDeck::A, c.cue_a);
    rig.params.set_deck_cue(EngineDeck::C, c.cue_c);
    rig.send(LoadDeck{EngineDeck::A, true, constant_audio(1000, 0.2f, 0.2f)});
    rig.send(LoadDeck{EngineDeck::C, true, constant_audio(1000, 0.4f, 0.4f)});
    // The third argument asks for the cue mix; samples 14 and 15 are the last of its eight frames.
    const auto out = rig.render(8, 2, true);
    EXPECT_NEAR(out[14], c.expected, 1e-6f);
    EXPECT_NEAR(out[15], c.expected, 1e-6f);
    EXPECT_EQ(rig.cells.master_meter->level(), 0.0f);  // only the main mix publishes the master meter
  }
}

TEST(RenderCore, TheLimiterCatchesAPeakAtOnceAndReleasesExponentially) {
  RenderRig rig;
  rig.params.set_master_volume(1.0f);
  rig.params.set_deck_volume(EngineDeck::A, 1.0f);
  std::vector<StereoFrame> frames(48000);
  // A single full-scale frame in silence. With both volumes at 1 it reaches the limiter as exactly
  // 1.0.
  frames[10] = {1.0f, 1.0f};
  DeckAudio audio;
  audio.samples = make_sample_buffer(std::move(frames));
  rig.send(LoadDeck{EngineDeck::A, true, audio});
  const auto out = rig.render(11);
  EXPECT_EQ(out[2 * 9], 0.0f);
  // The gain drops on the very frame of the peak, so nothing gets over the ceiling even for one
  // sample.
  EXPECT_EQ(out[2 * 10], master_limiter::kCeiling);
  EXPECT_EQ(rig.core->limiter().gain(), 0.8912509f);
  // A gain of 0.8912509 is a cut of 1 dB.
  EXPECT_NEAR(rig.cells.master_meter->gain_reduction_db(), 1.0f, 1e-4f);
  EXPECT_NEAR(rig.cells.master_meter->peak(), master_limiter::kCeiling, 1e-7f);

  float expected = 0.8912509f;
  const float release = rig.core->limiter().release();
  EXPECT_NEAR(release, 0.9995834f, 1e-7f);
  // Each frame shrinks the distance to 1 by the release factor: after 1000 frames the gap goes
  // from about 0.109 to 0.072. The loop repeats the limiter's arithmetic step by step because the
  // result is compared exactly, which a closed power formula would miss through rounding.
  for (int i = 0; i < 1000; ++i) expected = 1.0f - (1.0f - expected) * release;
  rig.render(1000);
  EXPECT_EQ(rig.core->limiter().gain(), expected);
}

TEST(RenderCore, TheLimiterGoesOnReleasingWhileNothingSounds) {
  RenderRig rig;
  rig.params.set_master_volume(1.0f);
  rig.params.set_deck_volume(EngineDeck::A, 1.0f);
  std::vector<StereoFrame> frames(48000);
  frames[10] = {1.0f, 1.0f};
  DeckAudio audio;
  audio.samples = make_sample_buffer(std::move(frames));
  rig.send(LoadDeck{EngineDeck::A, true, audio});
  rig.render(11);
  ASSERT_EQ(rig.core->limiter().gain(), 0.8912509f);
  // Paused: 240 frames of fade, then a deck that sounds no more, and no pad.
  rig.send(Pause{EngineDeck::A});
  float expected = 0.8912509f;
  const float release = rig.core->limiter().release();
  // 240 frames of fade and 1000 with nothing sounding, all counted alike. If the core skipped the
  // limiter while idle, the gain would stick near its value at the end of the fade.
  for (int i = 0; i < 240 + 1000; ++i) expected = 1.0f - (1.0f - expected) * release;
  // One call covers both stretches, so the change from fading to idle happens inside it.
  const auto out = rig.render(240 + 1000);
  EXPECT_EQ(rig.deck(EngineDeck::A).playing, false);
  EXPECT_EQ(rig.core->limiter().gain(), expected);
  EXPECT_EQ(test::peak(out), 0.0f);
}

TEST(RenderCore, AnIdleCoreWritesSilenceIntoEverySample) {
  struct Case {
    std::size_t samples;
    std::uint16_t channels;
  };
  // Whole blocks, a part block, extra channels, and a remainder that is
  // shorter than a frame.
  for (const Case& c : {Case{256, 2}, Case{2 * 300, 2}, Case{3 * 200, 3}, Case{2 * 129 + 1, 2}}) {
    RenderRig rig;
    for (int call = 0; call < 3; ++call) {
      // Filled with a value the core would not produce, so a sample it failed to write stands out.
      std::vector<float> out(c.samples, 123.0f);
      // The first two calls ask for the main mix and the third for the cue mix, which has to clear
      // its buffer as well.
      rig.core->render_interleaved_f32(out, c.channels, call == 2);
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << c.samples << " " << call << " " << i;
    }
  }
}

TEST(RenderCore, TheLimiterHoldsALoudSignalUnderTheCeiling) {
  RenderRig rig;
  rig.params.set_master_volume(1.0f);
  rig.params.set_deck_volume(EngineDeck::A, 1.0f);
  // 12 dB is a factor of about 3.98, so the sine peaks near 3.58. Getting that under the ceiling
  // takes roughly 12 dB, and the check on the meter leaves room for release between peaks.
  rig.params.set_deck_gain(EngineDeck::A, 12.0f);
  DeckAudio audio;
  audio.samples = make_sample_buffer(test::stereo(test::sine(440.0, 48000, 0.9f)));
  rig.send(LoadDeck{EngineDeck::A, true, audio});
  const auto out = rig.render(4800);
  EXPECT_LE(test::peak(out), master_limiter::kCeiling);
  EXPECT_GT(rig.cells.master_meter->gain_reduction_db(), 10.0f);
}

TEST(RenderCore, ANonFiniteMixSilencesOnlyThatFrame) {
  RenderRig rig;
  std::vector<StereoFrame> frames(100, {0.1f, 0.1f});
  // Only the left side is infinite. It comes out as 0 while the right side of the same frame keeps
  // its level.
  frames[50] = {std::numeric_limits<float>::infinity(), 0.1f};
  DeckAudio audio;
  audio.samples = make_sample_buffer(std::move(frames));
  rig.send(LoadDeck{EngineDeck::A, true, audio});
  const auto out = rig.render(60);
  EXPECT_NEAR(out[2 * 45], 0.1f * kLevel, 1e-6f);
  EXPECT_EQ(out[2 * 50], 0.0f);
  EXPECT_NEAR(out[2 * 50 + 1], 0.1f * kLevel, 1e-6f);
  // The level is unchanged five frames later, so the infinite sample did not pull the limiter's
  // gain down either.
  EXPECT_NEAR(out[2 * 55], 0.1f * kLevel, 1e-6f);
}

TEST(RenderCore, DevicesWithOneOrManyChannelsGetTheLeftOrSilentExtras) {
  RenderRig mono;
  mono.send(LoadDeck{EngineDeck::A, true, constant_audio(100, 0.2f, 0.4f)});
  const auto m = mono.render(10, 1);
  ASSERT_EQ(m.size(), 10u);
  // The left value alone, not the mean of both sides, which would be 0.3 x kLevel.
  EXPECT_NEAR(m[9], 0.2f * kLevel, 1e-6f);

  RenderRig six;
  six.send(LoadDeck{EngineDeck::A, true, constant_audio(100, 0.2f, 0.4f)});
  const auto s = six.render(10, 6);
  for (std::size_t f = 0; f < 10; ++f) {
    EXPECT_NEAR(s[6 * f], 0.2f * kLevel, 1e-6f);
    EXPECT_NEAR(s[6 * f + 1], 0.4f * kLevel, 1e-6f);
    for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(s[6 * f + c], 0.0f);
  }

  RenderRig ragged;  // a shorter remainder still counts as a frame
  ragged.send(LoadDeck{EngineDeck::A, true, constant_audio(100, 0.2f, 0.4f)});
  // Seven samples at two channels are three frames and one sample over. That last one gets the
  // left side of a fourth frame, and the 9.0 shows whether it was written.
  std::vector<float> out(7, 9.0f);
  ragged.core->render_interleaved_f32(out, 2, false);
  EXPECT_NEAR(out[6], 0.2f * kLevel, 1e-6f);
}

TEST(RenderCore, StemLanesPlayInPlaceOfTheMixAndKillsRampOver240Frames) {
  RenderRig rig;
  rig.params.set_master_volume(1.0f);
  rig.params.set_deck_volume(EngineDeck::A, 1.0f);
  DeckAudio audio = constant_audio(48000, 0.9f, 0.9f);
  DeckStems stems;
  // The lanes add up to 0.1 + 0.2 + 0.05 + 0 = 0.35 where the full mix would give 0.9. The third
  // lane is shorter than the deck and the fourth is empty; both must read as silence where they
  // have no frames.
  stems.lanes = {constant_audio(48000, 0.1f, 0.1f).samples, constant_audio(48000, 0.2f, 0.2f).samples,
                 constant_audio(100, 0.05f, 0.05f).samples, make_sample_buffer(std::vector<StereoFrame>{})};
  audio.stems = stems;
  rig.send(LoadDeck{EngineDeck::A, true, audio});
  auto out = rig.render(8);
  EXPECT_NEAR(out[14], 0.35f, 1e-6f);
  rig.params.set_deck_stem_kill(EngineDeck::A, 1, true);
  out = rig.render(240);
  // The third lane ends at frame 100 and is silent from there on.
  EXPECT_NEAR(out[2 * 119], 0.3f - 0.2f * 120.0f / 240.0f, 1e-5f);
  EXPECT_NEAR(out[2 * 239], 0.1f, 1e-6f);
  rig.params.set_deck_stems_enabled(EngineDeck::A, false);
  out = rig.render(8);
  // The full mix of 0.9 lies above the ceiling of about 0.891, so the limiter brings it down to
  // the ceiling.
  EXPECT_NEAR(out[14], 0.9f * master_limiter::kCeiling / 0.9f, 1e-6f);  // limited full mix
}

TEST(RenderCore, TheDeckEffectChainFollowsTheGlobalRack) {
  const auto sine = test::stereo(test::sine(5000.0, 48000, 0.5f));
  auto level = [&](bool filter_on, bool rack_on) {
    // A new rig for each measurement keeps filter memory and limiter gain from one run out of the
    // next.
    RenderRig rig;
    rig.effects.set_filter(filter_on, effects::filter::FilterType::Lowpass, 200.0f, 0.0f);
    rig.effects.set_enabled(rack_on);
    DeckAudio audio;
    audio.samples = make_sample_buffer(sine);
    rig.send(LoadDeck{EngineDeck::A, true, audio});
    const auto out = rig.render(9600);
    // Leaves out the first 4800 samples, which are 2400 stereo frames, so the filter's settling
    // does not count toward the level.
    return test::rms(std::vector<float>(out.begin() + 4800, out.end()));
  };
  const double dry = level(false, true);
  EXPECT_LT(level(true, true), dry * 0.1);
  // The filter is still switched on here. Turning the whole rack off must make it as if it were
  // not there.
  EXPECT_NEAR(level(true, false), dry, 1e-6);
}

TEST(RenderCore, RenderingIsDeterministic) {
  auto run = [] {
    RenderRig rig;
    rig.effects.set_reverb(true, 0.4f, 0.7f, std::nullopt);
    rig.effects.set_flanger(true, std::nullopt, std::nullopt, std::nullopt, 0.5f);
    DeckAudio a;
    a.samples = make_sample_buffer(test::stereo(test::noise(20000, 0.5f, 7)));
    rig.send(LoadDeck{EngineDeck::A, true, a});
    rig.send(LoadDeck{EngineDeck::B, false, a});
    rig.send(Play{EngineDeck::B});
    rig.params.set_deck_rate(EngineDeck::A, 1.03f);
    return rig.render_blocks(100);
  };
  // Two separate rigs must agree in every sample exactly. The rate of 1.03 brings in fractional
  // read positions, and the effects bring in state carried from block to block.
  EXPECT_EQ(run(), run());
}

TEST(RenderCore, PublishesPositionsAndDeckMeters) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::B, true, constant_audio(48000, 0.5f, 0.5f)});
  rig.render_blocks(40);
  EXPECT_EQ(rig.position(EngineDeck::B), 40u * 128u);
  // A steady signal holds the peak within its 2 % per-frame decay.
  EXPECT_GE((*rig.cells.deck_meters)[1].peak(), 0.98f * 0.5f * 0.75f);
  EXPECT_LE((*rig.cells.deck_meters)[1].peak(), 0.5f * 0.75f);
  EXPECT_GT((*rig.cells.deck_meters)[1].level(), 0.3f);
  EXPECT_EQ((*rig.cells.deck_meters)[0].peak(), 0.0f);
  EXPECT_EQ(rig.cells.callback_count->load(), 40u);
  // The master meter includes the master volume, so the same signal reads 0.31875 here.
  EXPECT_NEAR(rig.cells.master_meter->peak(), 0.5f * kLevel, 1e-6f);
}

TEST(RenderCore, ReplacedBuffersGoToTheDropChannelAndAreLeakedWhenItIsFull) {
  RenderRig rig;
  // A weak pointer watches the buffer without owning it, so the check below tells whether the core
  // released it.
  std::weak_ptr<const std::vector<StereoFrame>> seventeenth;
  for (int i = 0; i < 18; ++i) {
    DeckAudio audio = constant_audio(10, 0.1f, 0.1f);
    if (i == 16) seventeenth = audio.samples;
    rig.send(LoadDeck{EngineDeck::A, true, std::move(audio)});
  }
  // All 18 loads are applied in this one call. The first replaces nothing, leaving 17 old buffers
  // for a channel that takes 16.
  rig.render(1);
  int dropped = 0;
  while (rig.drops.try_receive()) ++dropped;
  EXPECT_EQ(dropped, 16);
  // The buffer loaded seventeenth is the last to be replaced and finds no room. It is kept alive
  // on purpose, since freeing it would happen inside the render call.
  EXPECT_FALSE(seventeenth.expired());  // never freed
  std::vector<RenderLogLine> lines;
  rig.log->drain([&](RenderLogLine line) { lines.push_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(render_log_text(lines[0]),
            "[RealtimeEngine] drop queue full; leaking previous deck buffer to keep callback realtime-safe");
}

TEST(RenderCore, PadsMixIntoTheMasterAndCommandsForSlotsAbove15AreDropped) {
  RenderRig rig;
  rig.send(ClipLoad{3, constant_audio(100, 0.5f, 0.5f)});
  rig.send(ClipLoad{3, constant_audio(100, 0.5f, 0.5f)});
  // There is no such slot, but the clip still brings a buffer that must not be freed while
  // rendering, so it leaves through the drop channel.
  rig.send(ClipLoad{20, constant_audio(100, 0.5f, 0.5f)});
  rig.send(ClipLaunch{3, 1.0f, false, 0, 0});
  rig.send(ClipLaunch{20, 1.0f, false, 0, 0});
  rig.send(ClipStop{20});
  const auto out = rig.render(64);
  // The pad bypasses the deck volume: 0.5 x 0.8 x 0.85 = 0.34, with 0.85 being the master volume.
  // Frame 5 already has the full level.
  EXPECT_NEAR(out[10], 0.5f * 0.8f * 0.85f, 1e-6f);
  int dropped = 0;
  while (rig.drops.try_receive()) ++dropped;
  EXPECT_EQ(dropped, 2);  // the replaced clip of slot 3 and the clip for slot 20
  EXPECT_EQ((*rig.cells.clip_states)[3].load().first, 2);
}

TEST(RenderCore, AScratchScheduleDrivesSpeedAndGainUntilItRunsOut) {
  RenderRig rig;
  auto schedule = std::make_shared<scratch::ScratchSchedule>();
  schedule->start_frame = 100;
  // 50 steps of speed 2 and gain 0, one for each frame, so they move the playhead by 100 frames in
  // silence.
  schedule->steps.assign(50, scratch::ScratchStep{2.0f, 0.0f});
  rig.send(LoadDeck{EngineDeck::A, true, ramp_audio(10000)});
  rig.send(Scratch{EngineDeck::A, schedule});
  rig.render(100);
  // Before the start frame the schedule waits and the deck plays at normal speed.
  EXPECT_EQ(rig.position(EngineDeck::A), 100u);
  const auto out = rig.render(50);
  EXPECT_EQ(rig.position(EngineDeck::A), 200u);
  EXPECT_EQ(test::peak(out), 0.0f);  // gain 0 throughout
  EXPECT_EQ(rig.deck(EngineDeck::A).scratch_state, ScratchState::None);
  rig.render(10);
  // Normal speed is back as soon as the steps are used up: ten frames move the playhead by ten.
  EXPECT_EQ(rig.position(EngineDeck::A), 210u);
}

TEST(RenderCore, FinishedAndReplacedSchedulesLeaveThroughTheDropChannel) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, ramp_audio(100000)});
  auto first = scratch::build_schedule(scratch::ScratchPattern::Baby, 1, 0, 48000, 120.0);
  // Taken before the move below, after which the test itself no longer holds the schedule and can
  // only watch it.
  std::weak_ptr<const scratch::ScratchSchedule> first_alive = first;
  rig.send(Scratch{EngineDeck::A, std::move(first)});
  rig.render(10);
  // Replaced while the core holds the only reference: it is not freed here.
  auto second = std::make_shared<scratch::ScratchSchedule>();
  second->steps.assign(20, scratch::ScratchStep{1.0f, 1.0f});
  std::weak_ptr<const scratch::ScratchSchedule> second_alive = second;
  rig.send(Scratch{EngineDeck::A, std::move(second)});
  // The 20 steps end inside this render, so the second schedule is let go because it finished, not
  // because another one came.
  rig.render(30);  // runs out
  EXPECT_EQ(rig.deck(EngineDeck::A).scratch_state, ScratchState::None);
  // Must be checked before the channel is emptied: both schedules are still alive there, waiting
  // to be destroyed outside the render call.
  EXPECT_FALSE(first_alive.expired());
  EXPECT_FALSE(second_alive.expired());
  int dropped = 0;
  while (auto carrier = rig.drops.try_receive()) {
    // A schedule travels in a carrier of the same kind as a dropped buffer but with no audio,
    // hence 0 frames. Destroying the carrier at the end of each pass frees it.
    EXPECT_EQ(carrier->frames(), 0u);
    ++dropped;
  }
  EXPECT_EQ(dropped, 2);
  EXPECT_TRUE(first_alive.expired());
  EXPECT_TRUE(second_alive.expired());
}

TEST(RenderCore, ATouchedPlatterGlidesTowardTheHandRate) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, ramp_audio(100000)});
  rig.params.platter(EngineDeck::A).set_touch(true, 0.0f);
  rig.render(4800);
  // The glide stays active as long as the hand is on the platter, even when the speed has almost
  // reached the hand rate of 0.
  EXPECT_TRUE(rig.deck(EngineDeck::A).gliding);
  EXPECT_LT(std::fabs(rig.deck(EngineDeck::A).platter_speed), 0.001f);
  rig.params.platter(EngineDeck::A).set_touch(false, 0.0f);
  rig.render(4800);
  // After the release the speed returns to the deck's normal 1, and only this return ends the
  // glide.
  EXPECT_FALSE(rig.deck(EngineDeck::A).gliding);
  EXPECT_NEAR(rig.deck(EngineDeck::A).platter_speed, 1.0f, 1e-4f);
}

TEST(RenderCore, TheMainCoreFeedsTheCaptureTapOnlyWithTheCurrentGeneration) {
  auto tap = std::make_shared<set_recording::ring::CaptureTap>();
  tap->begin();
  const std::uint64_t generation = tap->next_generation();
  RenderRig rig(tap, generation);
  // Committed after the core exists: from here on the tap's current generation matches the one the
  // core was given, and its blocks are accepted.
  tap->commit_generation(generation);
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.3f, 0.1f)});
  const auto out = rig.render_blocks(3);
  EXPECT_EQ(tap->frames_captured(), 384u);
  std::vector<float> drained(2 * 384);
  ASSERT_EQ(tap->drain(drained, 384), 384u);
  // Equal to the output in every sample, so the tap receives the finished mix after volume and
  // limiter.
  EXPECT_EQ(drained, out);

  rig.render_blocks(1, 2, true);  // a cue render never writes
  EXPECT_EQ(tap->frames_captured(), 384u);

  // The core's own number no longer matches, so its blocks still sound but are not recorded. Two
  // cores overlapping during a switch therefore cannot both write.
  tap->commit_generation(generation + 1);  // a newer core took over
  rig.render_blocks(2);
  EXPECT_EQ(tap->frames_captured(), 384u);
  // The earlier drain took all 384 frames and nothing has been added since.
  EXPECT_EQ(tap->frames_pending(), 0u);
}

TEST(RenderCore, AOneChannelOutputIsCapturedOnBothSides) {
  auto tap = std::make_shared<set_recording::ring::CaptureTap>();
  tap->begin();
  tap->commit_generation(1);
  RenderRig rig(tap, 1);
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(48000, 0.3f, 0.1f)});
  const auto out = rig.render(128, 1);
  std::vector<float> drained(256);
  ASSERT_EQ(tap->drain(drained, 128), 128u);
  EXPECT_EQ(drained[0], out[0]);
  // The right side repeats the single output channel. The deck's own right level of 0.1 never
  // reaches a one-channel output, so it is not recorded.
  EXPECT_EQ(drained[1], out[0]);
}

// A product made at run time under the calling thread's floating-point state
// (the volatiles keep the compiler from folding it at build time).
float runtime_product(float a, float b) {
  volatile float x = a;
  volatile float y = b;
  return x * y;
}

// A quarter of the smallest normal float: not zero, but below the normal range.
constexpr float kSubnormal = std::numeric_limits<float>::min() / 4.0f;

TEST(RenderCore, ARenderCallFlushesSubnormalSamplesAndProductsToZero) {
  if (!foundation::DenormalGuard::supported()) GTEST_SKIP() << "no flush-to-zero mode on this target";
  ASSERT_EQ(std::fpclassify(kSubnormal), FP_SUBNORMAL);
  // Establishes that this thread does not flush by itself; otherwise the zeros below would prove
  // nothing about the render call.
  ASSERT_EQ(std::fpclassify(runtime_product(kSubnormal, 1.0f)), FP_SUBNORMAL);  // this thread keeps them

  // A subnormal sample at unity level: without flushing it would come out as itself.
  RenderRig input;
  input.params.set_master_volume(1.0f);
  input.params.set_deck_volume(EngineDeck::A, 1.0f);
  input.send(LoadDeck{EngineDeck::A, true, constant_audio(4800, kSubnormal, -kSubnormal)});
  for (float s : input.render(256)) EXPECT_EQ(s, 0.0f);

  // Normal samples and a normal channel level whose product lies below the normal range.
  RenderRig product;
  product.params.set_master_volume(1.0f);
  product.params.set_deck_volume(EngineDeck::A, 0.01f);
  product.params.set_deck_gain(EngineDeck::A, -95.0f);
  product.params.set_deck_trim(EngineDeck::A, -12.0f);
  constexpr float kQuiet = 1e-31f;
  // About 4.5e-8. Times 1e-31 that is about 4.5e-39, below the smallest normal float of about
  // 1.2e-38, although both factors are normal.
  const float level = std::pow(10.0f, -95.0f / 20.0f) * std::pow(10.0f, -12.0f / 20.0f) * 0.01f;
  ASSERT_EQ(std::fpclassify(runtime_product(kQuiet, level)), FP_SUBNORMAL);
  product.send(LoadDeck{EngineDeck::A, true, constant_audio(4800, kQuiet, kQuiet)});
  // Compared on this thread after the call has returned, where subnormals are kept, so an
  // unflushed sample would show as different from 0.
  for (float s : product.render(256)) EXPECT_EQ(s, 0.0f);
}

TEST(RenderCore, ARenderCallLeavesTheCallersFloatingPointStateAsItWas) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(4800, 0.3f, 0.3f)});
  const int rounding = std::fegetround();
  // An unusual mode on purpose: a render call that reset the state to the defaults instead of
  // restoring it would be found out.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  rig.render(256);
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  // Put back before the test goes on, since the mode belongs to the thread and would change the
  // rounding of later tests.
  std::fesetround(rounding);
  EXPECT_FALSE(foundation::DenormalGuard::flushing());
  EXPECT_EQ(std::fpclassify(runtime_product(kSubnormal, 1.0f)), FP_SUBNORMAL);

  // A caller that flushes already goes on flushing.
  if (!foundation::DenormalGuard::supported()) return;
  {
    // With flushing already on, the render call must restore that state rather than switch
    // flushing off on its way out. The inner scope ends the guard before the last check.
    const foundation::DenormalGuard guard;
    rig.render(256);
    EXPECT_TRUE(foundation::DenormalGuard::flushing());
  }
  EXPECT_FALSE(foundation::DenormalGuard::flushing());
}

}  // namespace
}  // namespace torvex::audio_engine
