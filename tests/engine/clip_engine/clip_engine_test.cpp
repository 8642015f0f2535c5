/*
 * Drives the clip pads through a RenderRig: commands sent are applied by the next render call, and
 * results are read from the output, the published states and the slots. Clips are constants or
 * ramps, so a single sample reveals the gain or the play position. A sounding pad that is stopped,
 * relaunched, reloaded or cleared first fades for 240 frames, and the requested change follows
 * when the fade ends. An armed pad waits for the position of deck A or B, so those tests load a
 * silent deck to supply the position without adding sound.
 */
#include "clip_engine/clip_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "engine/audio_engine/render_rig.h"

namespace torvex::clip_engine {
namespace {

using audio_engine::ClipClear;
using audio_engine::ClipLaunch;
using audio_engine::ClipLoad;
using audio_engine::ClipRelease;
using audio_engine::ClipStop;
using audio_engine::DeckAudio;
using audio_engine::EngineDeck;
using audio_engine::LoadDeck;
using audio_engine::RenderCommand;
using audio_engine::SetLoop;
using test::constant_audio;
using test::ramp_audio;
using test::RenderRig;

// Default master volume x default pad volume.
constexpr float kPadGain = 0.85f * 0.8f;
// Makes the play position readable from the output: frame 300 of a ramp clip is 0.003 before gain.
constexpr float kRampScale = 1e-5f;

// The expected fade curve, a quarter sine over the frames still to go: 240 gives 1, 120 gives
// about 0.707 and 0 gives 0.
float fade_gain(std::uint32_t remaining) {
  return static_cast<float>(std::sin(std::numbers::pi / 2.0 * remaining / 240.0));
}

// Frame i of a ramp clip is i x 1e-5 on the left.
DeckAudio pad_ramp(std::size_t frames) { return ramp_audio(frames, kRampScale); }

float left(const std::vector<float>& out, std::size_t frame) { return out[2 * frame]; }

// The first frame (from `from`) whose left sample is not zero, or out's frame count.
std::size_t onset(const std::vector<float>& out, std::size_t from = 0) {
  // Suits constant clips; a ramp clip begins with a zero sample, so its onset would be found one
  // frame late.
  for (std::size_t f = from; f < out.size() / 2; ++f) {
    if (out[2 * f] != 0.0f) return f;
  }
  return out.size() / 2;
}

// The first value is 0 for idle, 1 for armed and 2 for sounding, a fade included; the second is
// the part of the clip played, from 0 to 1.
std::pair<std::uint8_t, float> published(const RenderRig& rig, std::size_t slot) {
  return (*rig.cells.clip_states)[slot].load();
}

TEST(ClipEngine, NamesParseAfterAsciiLowerCasingAndNothingElse) {
  EXPECT_EQ(parse_clip_play_mode("ONE_SHOT"), ClipPlayMode::OneShot);
  EXPECT_EQ(parse_clip_play_mode("Toggle_Loop"), ClipPlayMode::ToggleLoop);
  EXPECT_EQ(parse_clip_play_mode("hold"), ClipPlayMode::Hold);
  // Spaces are not trimmed, so a name with one at either end is refused, here and for the quantize
  // names.
  EXPECT_EQ(parse_clip_play_mode(" hold"), std::nullopt);
  EXPECT_EQ(parse_clip_play_mode(""), std::nullopt);
  EXPECT_EQ(parse_clip_play_mode("loop"), std::nullopt);
  EXPECT_EQ(parse_clip_quantize("PHRASE"), ClipQuantize::Phrase);
  EXPECT_EQ(parse_clip_quantize("off"), ClipQuantize::Off);
  EXPECT_EQ(parse_clip_quantize("bar "), std::nullopt);
  EXPECT_EQ(clip_play_mode_name(ClipPlayMode::ToggleLoop), "toggle_loop");
  EXPECT_EQ(clip_quantize_name(ClipQuantize::Beat), "beat");
  EXPECT_EQ(clip_quantize_beats(ClipQuantize::Bar), 4u);
  EXPECT_EQ(clip_quantize_beats(ClipQuantize::Phrase), 16u);
}

TEST(ClipEngine, AOneShotPlaysOnceAndIsIdleAfterItsLastFrame) {
  RenderRig rig;
  rig.send(ClipLoad{4, pad_ramp(1000)});
  // The fields are slot, velocity, whether to wait, anchor deck (0 for A, 1 for B) and start
  // frame. With false the pad starts at once.
  rig.send(ClipLaunch{4, 1.0f, false, 0, 0});
  auto out = rig.render(500);
  EXPECT_FLOAT_EQ(left(out, 0), 0.0f);
  EXPECT_NEAR(left(out, 300), 300 * kRampScale * kPadGain, 1e-7f);
  EXPECT_EQ(published(rig, 4).first, 2);
  // 500 of 1000 frames played gives 0.5.
  EXPECT_NEAR(published(rig, 4).second, 0.5f, 1e-6f);
  out = rig.render(500);
  EXPECT_NEAR(left(out, 499), 999 * kRampScale * kPadGain, 1e-7f);  // the last frame is still heard
  // The pad turns idle in the same call that plays its last frame, and its progress goes back to
  // 0.
  EXPECT_EQ(published(rig, 4), std::make_pair(std::uint8_t{0}, 0.0f));
  out = rig.render(10);
  EXPECT_EQ(left(out, 0), 0.0f);
}

TEST(ClipEngine, ASecondLaunchFadesTheFirstOutAndRestartsAtTheNewVelocity) {
  RenderRig rig;
  rig.send(ClipLoad{0, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(ClipLaunch{0, 1.0f, false, 0, 0});
  rig.render(1000);
  rig.send(ClipLaunch{0, 0.5f, false, 0, 0});
  const auto out = rig.render(400);
  for (std::uint32_t f : {0u, 100u, 239u}) {
    // At frame f the fade has 240 - f frames left, so frame 0 is still at full gain and frame 239
    // is almost silent.
    EXPECT_NEAR(left(out, f), 0.5f * kPadGain * fade_gain(240 - f), 1e-6f) << f;
  }
  // The new start takes over right after the fade: sample 0.5 x velocity 0.5 x pad gain 0.68 =
  // 0.17.
  EXPECT_NEAR(left(out, 240), 0.5f * 0.5f * kPadGain, 1e-6f);
  EXPECT_NEAR(rig.core->clip_slot(0).position(), 160.0, 1e-9);  // restarted at frame 240 of this call
  EXPECT_EQ(rig.core->clip_slot(0).velocity(), 0.5f);
}

TEST(ClipEngine, AToggleLoopPadLoopsUntilStoppedThenFadesToIdle) {
  RenderRig rig;
  rig.params.set_clip_mode(1, ClipPlayMode::ToggleLoop);
  rig.send(ClipLoad{1, pad_ramp(300)});
  rig.send(ClipLaunch{1, 1.0f, false, 0, 0});
  auto out = rig.render(1000);
  // The 300-frame clip has wrapped twice by then: 700 - 2 x 300 = 100.
  EXPECT_NEAR(left(out, 700), 100 * kRampScale * kPadGain, 1e-7f);
  EXPECT_EQ(published(rig, 1).first, 2);
  rig.send(ClipStop{1});
  // Exactly the length of the fade, so the pad must be idle when this call returns.
  out = rig.render(240);
  EXPECT_EQ(published(rig, 1).first, 0);
  EXPECT_TRUE(rig.core->clip_slot(1).loaded());
}

// A play mode and the state expected after a release: 0 if the release faded the pad out, 2 if it
// was ignored.
struct ReleaseCase {
  ClipPlayMode mode;
  std::uint8_t state_after;
};

TEST(ClipEngine, AReleaseFadesOnlyAHoldPad) {
  for (const ReleaseCase& c : {ReleaseCase{ClipPlayMode::Hold, 0}, ReleaseCase{ClipPlayMode::OneShot, 2},
                               ReleaseCase{ClipPlayMode::ToggleLoop, 2}}) {
    RenderRig rig;
    rig.params.set_clip_mode(2, c.mode);
    rig.send(ClipLoad{2, constant_audio(48000, 0.5f, 0.5f)});
    rig.send(ClipLaunch{2, 1.0f, false, 0, 0});
    rig.render(100);
    rig.send(ClipRelease{2});
    const auto out = rig.render(240);
    EXPECT_EQ(published(rig, 2).first, c.state_after) << clip_play_mode_name(c.mode);
    if (c.state_after == 0) {
      EXPECT_NEAR(left(out, 120), 0.5f * kPadGain * fade_gain(120), 1e-6f);
    } else {
      // In the other modes the pad is still at full gain at the point where a fade would have
      // ended.
      EXPECT_NEAR(left(out, 239), 0.5f * kPadGain, 1e-6f);
    }
  }
}

TEST(ClipEngine, ALoadIntoAPlayingPadFadesTheOldClipAndLeavesTheNewOneIdle) {
  RenderRig rig;
  rig.send(ClipLoad{5, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(ClipLaunch{5, 1.0f, false, 0, 0});
  rig.render(100);
  rig.send(ClipLoad{5, constant_audio(777, 0.25f, 0.25f)});
  auto out = rig.render(300);
  EXPECT_NEAR(left(out, 0), 0.5f * kPadGain, 1e-6f);
  EXPECT_NEAR(left(out, 239), 0.5f * kPadGain * fade_gain(1), 1e-6f);
  // The old clip's fade has ended here, and the new clip stays silent until it gets a launch of
  // its own.
  EXPECT_EQ(left(out, 240), 0.0f);
  EXPECT_EQ(published(rig, 5).first, 0);
  EXPECT_EQ(rig.core->clip_slot(5).frames(), 777u);
  int dropped = 0;
  while (rig.drops.try_receive()) ++dropped;
  EXPECT_EQ(dropped, 1);  // the old clip
  rig.send(ClipLaunch{5, 1.0f, false, 0, 0});
  out = rig.render(10);
  EXPECT_NEAR(left(out, 5), 0.25f * kPadGain, 1e-6f);
}

TEST(ClipEngine, PitchChangesTheLengthLikeAVarispeed) {
  // The speed is 2^(semitones / 12): +12 plays twice as fast, 1000 / 2 = 500 frames, and -12 at
  // half speed, 1000 x 2 = 2000.
  for (const auto& [semitones, frames_heard] :
       {std::pair{12.0f, 500u}, std::pair{-12.0f, 2000u}, std::pair{0.0f, 1000u}}) {
    RenderRig rig;
    rig.params.set_clip_pitch(7, semitones);
    rig.send(ClipLoad{7, constant_audio(1000, 0.5f, 0.5f)});
    rig.send(ClipLaunch{7, 1.0f, false, 0, 0});
    // Longer than the slowest case, so the end of the clip falls inside the buffer for all three
    // pitches.
    const auto out = rig.render(3000);
    std::size_t last = 0;
    for (std::size_t f = 0; f < 3000; ++f) {
      if (left(out, f) != 0.0f) last = f;
    }
    EXPECT_EQ(last + 1, frames_heard) << semitones;
  }
}

TEST(ClipEngine, StopAndClearFollowTheFadeRules) {
  RenderRig rig;
  rig.send(ClipLoad{3, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(ClipLaunch{3, 1.0f, false, 0, 0});
  rig.render(10);
  // A relaunch queued behind a fade turns into a stop.
  rig.send(ClipLaunch{3, 1.0f, false, 0, 0});
  // Replaces the waiting relaunch but lets the running fade go on, so the slot ends idle with its
  // clip still loaded.
  rig.send(ClipStop{3});
  rig.render(240);
  EXPECT_EQ(rig.core->clip_slot(3).state(), RenderClipSlot::State::Idle);
  EXPECT_TRUE(rig.core->clip_slot(3).loaded());
  // A clear during a fade wins over a later launch and empties the slot.
  rig.send(ClipLaunch{3, 1.0f, false, 0, 0});
  rig.render(10);
  rig.send(ClipClear{3});
  rig.send(ClipLaunch{3, 1.0f, false, 0, 0});
  // Half of the 240-frame fade; the next 120 frames complete it, and the slot is emptied then, not
  // when the clear arrives.
  rig.render(120);
  EXPECT_EQ(published(rig, 3).first, 2);  // still fading
  rig.render(120);
  EXPECT_EQ(published(rig, 3).first, 0);
  EXPECT_FALSE(rig.core->clip_slot(3).loaded());
  // Without a clip a launch does nothing.
  rig.send(ClipLaunch{3, 1.0f, false, 0, 0});
  // An armed launch must not leave an empty slot in state 1, waiting for a start with nothing to
  // play.
  rig.send(ClipLaunch{3, 1.0f, true, 0, 50});
  rig.render(10);
  EXPECT_EQ(published(rig, 3).first, 0);
}

TEST(ClipEngine, AnArmedPadStartsWhenItsAnchorReachesTheStartFrame) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::B, true, constant_audio(480000, 0.0f, 0.0f)});
  rig.send(ClipLoad{9, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(ClipLaunch{9, 1.0f, true, 1, 1000});
  auto out = rig.render(100);
  // Deck B has reached frame 100, short of 1000, so the pad is armed and has no progress.
  EXPECT_EQ(published(rig, 9), std::make_pair(std::uint8_t{1}, 0.0f));
  out = rig.render(2000);
  // Deck B reads frame n in the call's frame n - 100; frame 1000 is frame 900 here.
  EXPECT_EQ(onset(out), 900u);
  EXPECT_EQ(published(rig, 9).first, 2);
}

TEST(ClipEngine, AnArmedPadStartsAtOnceWhenItsAnchorJumpsBack) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(480000, 0.0f, 0.0f)});
  // Deck A repeats frames 0 to 499, so its position cannot reach the start frame of 10000 given
  // below.
  rig.send(SetLoop{EngineDeck::A, true, 0, 500});
  rig.send(ClipLoad{0, constant_audio(48000, 0.5f, 0.5f)});
  rig.render(100);
  rig.send(ClipLaunch{0, 1.0f, true, 0, 10000});  // a boundary the loop never reaches
  const auto out = rig.render(1000);
  // The deck stands at 100 when this call begins, so the wrap comes 400 frames later. The backward
  // jump starts the pad, which would otherwise wait for as long as the loop runs.
  EXPECT_EQ(onset(out), 400u);  // deck A wraps from 499 to 0 at frame 500
}

TEST(ClipEngine, AnAnchorOtherThanAOrBStartsAtOnceAndStopDisarms) {
  RenderRig rig;
  rig.send(ClipLoad{0, constant_audio(48000, 0.5f, 0.5f)});
  // Anchor 2 is neither deck A nor deck B, so there is no position to wait for and the start frame
  // of 5000 has no effect.
  rig.send(ClipLaunch{0, 1.0f, true, 2, 5000});
  auto out = rig.render(10);
  EXPECT_EQ(onset(out), 0u);
  rig.send(ClipLoad{1, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(LoadDeck{EngineDeck::A, true, constant_audio(480000, 0.0f, 0.0f)});
  // The start frame is far beyond the few frames rendered here, so the pad is still waiting when
  // the stop arrives.
  rig.send(ClipLaunch{1, 1.0f, true, 0, 100000});
  rig.render(10);
  EXPECT_EQ(published(rig, 1).first, 1);
  rig.send(ClipStop{1});
  rig.render(10);
  // Ten frames are enough, since a pad that has not begun to sound has nothing to fade.
  EXPECT_EQ(published(rig, 1).first, 0);
}

TEST(ClipEngine, ARelaunchArmedAfterTheFadeWaitsForItsAnchor) {
  RenderRig rig;
  rig.send(LoadDeck{EngineDeck::B, true, constant_audio(480000, 0.0f, 0.0f)});
  rig.send(ClipLoad{6, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(ClipLaunch{6, 1.0f, false, 0, 0});
  rig.render(100);
  rig.send(ClipLaunch{6, 1.0f, true, 1, 2000});
  const auto out = rig.render(3000);
  // The search begins at 240 to skip the fading first launch. Deck B is at frame 100 when the call
  // starts, so it reads frame 2000 at 2000 - 100 = 1900.
  EXPECT_EQ(onset(out, 240), 1900u);  // silent from the fade's end until deck B reads frame 2000
}

TEST(ClipEngine, BusGainAndVolumeScaleEveryPad) {
  RenderRig rig;
  rig.params.set_clip_bus_gain(0.5f);
  rig.params.set_clip_volume(0, 0.25f);
  rig.send(ClipLoad{0, constant_audio(48000, 0.5f, 0.5f)});
  rig.send(ClipLaunch{0, 0.5f, false, 0, 0});
  const auto out = rig.render(10);
  // Sample 0.5 x velocity 0.5 x bus 0.5 x pad volume 0.25 x default master 0.85 = 0.0265625.
  // kPadGain does not fit here because it contains the default pad volume, which this test
  // replaces.
  EXPECT_NEAR(left(out, 3), 0.5f * 0.5f * 0.5f * 0.25f * 0.85f, 1e-7f);
}

}  // namespace
}  // namespace torvex::clip_engine
