/*
 * Checks that an effects chain passes sound through untouched at its defaults, runs its processors
 * in one fixed order and keeps its state to itself. The usual pattern sends noise through
 * run_stereo and compares the output with a reference obtained another way: a lone EQ, a second
 * chain, a copy, or the processors called by hand. Comparisons are exact, since a tolerance could
 * hide a changed order or leaked state. Processors remember earlier samples, so both sides of a
 * comparison must be fed the same samples in the same order.
 */
#include "audio_processor/audio_processor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/audio_processor/chain.h"
#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::audio_processor {
namespace {

using test::noise;
using test::run_stereo;
using test::stereo;

// Compares bytes rather than values, so 0.0 and -0.0 count as different. The sizes are checked
// first because memcmp reads a.size() floats from both buffers.
bool bit_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(EffectsState, NewChainIsOnWithEveryProcessorAtItsDefaultsAndOff) {
  EffectsState fx(48000);
  EXPECT_TRUE(fx.enabled);
  EXPECT_TRUE(fx.eq.flat());
  EXPECT_EQ(fx.eq.state(), effects::eq::EqState{});
  EXPECT_EQ(fx.filter.state(), effects::filter::FilterState{});
  EXPECT_EQ(fx.flanger.state(), effects::flanger::FlangerState{});
  EXPECT_EQ(fx.phaser.state(), effects::phaser::PhaserState{});
  EXPECT_EQ(fx.roll.state(), effects::roll::RollState{});
  EXPECT_EQ(fx.gater.state(), effects::gater::GaterState{});
  EXPECT_EQ(fx.delay.state(), effects::delay::DelayState{});
  EXPECT_EQ(fx.reverb.state(), effects::reverb::ReverbState{});
}

TEST(EffectsState, NewChainReturnsItsInputBitForBit) {
  EffectsState fx(48000);
  const auto in = stereo(noise(9600, 0.9f, 1), noise(9600, 0.9f, 2));
  EXPECT_TRUE(bit_equal(run_stereo(fx, in), in));
}

TEST(EffectsState, SwitchOffBypassesEverythingButTheEq) {
  const auto in = stereo(noise(9600, 0.9f, 3), noise(9600, 0.9f, 4));
  EffectsState fx(48000);
  // An active lowpass gives the switch something to bypass; a chain at its defaults would return
  // the input with the switch on as well.
  fx.filter.set_state(effects::filter::FilterState{200.0f, 0.5f, effects::filter::FilterType::Lowpass, true});
  fx.enabled = false;
  EXPECT_TRUE(bit_equal(run_stereo(fx, in), in));

  // The EQ still applies: the chain equals a lone EQ with the same knobs.
  fx.eq.set_kill("high", true);
  effects::eq::EqProcessor eq(48000);
  eq.set_kill("high", true);
  const auto out = run_stereo(fx, in);
  // The chain's EQ has already run over the input while flat and the lone EQ is new, so equality
  // also requires that the flat pass left nothing behind that changes the sound.
  EXPECT_TRUE(bit_equal(out, run_stereo(eq, in)));
  // Rules out that both sides merely passed the input through.
  EXPECT_FALSE(bit_equal(out, in));
}

TEST(EffectsState, RunsTheProcessorsInChainOrder) {
  const auto in = stereo(noise(24000, 0.6f, 5), noise(24000, 0.6f, 6));
  EffectsState fx(48000);
  test::enable_everything(fx);
  // A second chain used as a holder of processors: its own process_sample is not called, so the
  // calls in the loop spell out the expected order.
  EffectsState parts(48000);
  test::enable_everything(parts);
  const auto out = run_stereo(fx, in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned ch = static_cast<unsigned>(i % 2);
    float y = parts.eq.process_sample(ch, in[i]);
    y = parts.filter.process_sample(ch, y);
    y = parts.flanger.process_sample(ch, y);
    y = parts.phaser.process_sample(ch, y);
    y = parts.roll.process_sample(ch, y);
    y = parts.gater.process_sample(ch, y);
    y = parts.delay.process_sample(ch, y);
    y = parts.reverb.process_sample(ch, y);
    // Stops at the first differing sample, as later ones would mostly repeat the same failure
    // through the delay and reverb tails.
    ASSERT_EQ(out[i], y) << i;
  }
}

TEST(EffectsState, TwoChainsAt48kProduceIdenticalOutput) {
  const auto in = stereo(noise(48000, 0.6f, 7), noise(48000, 0.6f, 8));
  EffectsState a(48000), b(48000);
  test::enable_everything(a);
  test::enable_everything(b);
  const auto out = run_stereo(a, in);
  EXPECT_TRUE(bit_equal(out, run_stereo(b, in)));
  EXPECT_FALSE(bit_equal(out, in));
}

TEST(EffectsState, ChainsDoNotShareState) {
  const auto in = stereo(noise(4800, 0.6f, 9));
  EffectsState a(48000), b(48000);
  test::enable_everything(a);
  test::enable_everything(b);
  run_stereo(a, in);  // a's delay lines, reverb and phases move on; b's do not
  EffectsState fresh(48000);
  test::enable_everything(fresh);
  EXPECT_TRUE(bit_equal(run_stereo(b, in), run_stereo(fresh, in)));
}

// Frame at which a click at frame 0 first returns on the left, with only
// the given processor on at full wet.
std::size_t first_echo(std::uint32_t rate, bool use_delay) {
  EffectsState fx(rate);
  if (use_delay) {
    fx.delay.set_state(effects::delay::DelayState{100.0f, 0.0f, 1.0f, true});
  } else {
    fx.reverb.set_state(effects::reverb::ReverbState{1.0f, 1.0f, 0.4f, true});
  }
  for (std::size_t i = 0; i < 10000; ++i) {
    // A single 1.0 followed by zeros: any later nonzero output has to come from the processor's
    // memory.
    const float y = fx.process_sample(0, i == 0 ? 1.0f : 0.0f);
    fx.process_sample(1, 0.0f);
    // Frame 0 is left out because the click itself enters there. That also frees 0 to mean that
    // nothing came back within 10000 frames.
    if (i > 0 && y != 0.0f) return i;
  }
  return 0;
}

TEST(EffectsState, A44100ChainGivesDifferentDelayAndReverbTimings) {
  // The delay setting of 100 is in milliseconds: 48000 x 0.1 = 4800 frames, and 44100 x 0.1 =
  // 4410.
  EXPECT_EQ(first_echo(48000, true), 4800u);
  EXPECT_EQ(first_echo(44100, true), 4410u);
  // The reverb's first return scales with the rate too: 1425 x 44100 / 48000 = 1309.2, which
  // becomes 1309 whole frames.
  EXPECT_EQ(first_echo(48000, false), 1425u);
  EXPECT_EQ(first_echo(44100, false), 1309u);

  const auto in = stereo(noise(9600, 0.6f, 10));
  EffectsState a(48000), b(44100);
  test::enable_everything(a);
  test::enable_everything(b);
  EXPECT_FALSE(bit_equal(run_stereo(a, in), run_stereo(b, in)));
}

TEST(EffectsState, OnlyBitZeroOfTheChannelCounts) {
  const auto in = stereo(noise(4800, 0.6f, 11), noise(4800, 0.6f, 12));
  EffectsState a(48000), b(48000);
  test::enable_everything(a);
  test::enable_everything(b);
  std::vector<float> out;
  for (std::size_t i = 0; i < in.size(); i += 2) {
    // 4 has bit zero clear and 7 has it set, so they must act as channels 0 and 1.
    out.push_back(b.process_sample(4, in[i]));
    out.push_back(b.process_sample(7, in[i + 1]));
  }
  EXPECT_TRUE(bit_equal(run_stereo(a, in), out));
}

TEST(EffectsState, CopiesCarryTheWholeChain) {
  const auto in = stereo(noise(4800, 0.6f, 13));
  EffectsState a(48000);
  test::enable_everything(a);
  run_stereo(a, in);
  // The copy is taken after a run, when the delay lines are filled. If the two shared a buffer,
  // their runs would disturb each other and the outputs would differ.
  EffectsState copy = a;
  EXPECT_TRUE(bit_equal(run_stereo(a, in), run_stereo(copy, in)));
}

TEST(EffectsState, TheBlockPathGivesThePerSampleResultsWithTheSwitchFlipping) {
  EffectsState block(48000);
  EffectsState sample(48000);
  test::enable_everything(block);
  test::enable_everything(sample);
  const auto in = stereo(noise(6000, 0.8f, 21), noise(6000, 0.8f, 22));
  std::vector<float> out_block;
  std::vector<float> out_sample;
  for (std::size_t part = 0; part < 6; ++part) {
    // Off for one stretch: the EQ alone runs, the roll stops listening.
    block.enabled = sample.enabled = part != 2;
    // Six pieces of 2000 samples cover the 12000 samples of 6000 stereo frames; each starts on a
    // left sample because 2000 is even.
    const auto piece = test::slice(in, part * 2000, part * 2000 + 2000);
    // Uneven block sizes put the block borders at irregular places, where a block path that loses
    // state would show.
    const auto b = test::run_blocks(block, piece, {128, 5, 77, 256});
    const auto s = run_stereo(sample, piece);
    out_block.insert(out_block.end(), b.begin(), b.end());
    out_sample.insert(out_sample.end(), s.begin(), s.end());
  }
  EXPECT_TRUE(bit_equal(out_block, out_sample));
}

}  // namespace
}  // namespace torvex::audio_processor
