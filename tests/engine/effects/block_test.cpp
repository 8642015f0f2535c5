// Every processor's block path against its per-sample path: for each of a
// table of settings, the same input through process_block in calls of
// uneven lengths and through process_sample, left then right per frame,
// must give the same samples bit for bit and leave the same state behind
// (a further stretch of input, run per sample on both, still agrees).
// Then the oscillator's sine against the library sine.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "effects/detail/dsp.h"
#include "effects/effects.h"
#include "engine/effects/process.h"
#include "support/signals.h"

namespace torvex::effects {
namespace {

using test::noise;
using test::run_blocks;
using test::run_stereo;
using test::stereo;

// Lengths 1, 37 and 2 are not multiples of four, so a path that works on groups of samples has
// left-over frames to deal with, and state has to carry over at odd places. The longest, 300
// frames, exceeds a short delay such as 48 frames.
const std::vector<std::size_t> kCalls{128, 1, 37, 300, 64, 2, 128};

// Gives 4000 stereo frames, which is 8000 floats with left first. The channels get different
// seeds, so a block path that swaps or mixes up left and right cannot pass by luck. The impulses
// sit 700 frames apart for the same reason.
std::vector<float> input(std::uint32_t seed) {
  auto l = noise(4000, 0.8f, seed);
  auto r = noise(4000, 0.8f, seed + 50);
  l[1000] = r[1700] = 1.0f;  // an impulse for the lines and tails to carry
  return stereo(l, r);
}

// Stricter than comparing floats with ==: 0.0 and -0.0 count as different, and two NaNs with the
// same bits count as equal. The size test has to come first, since memcmp reads a.size() floats
// from both.
bool bit_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The two processors must arrive with the same settings and history, because everything here
// compares one with the other and nothing is checked against known output.
template <class P>
void expect_block_equals_samples(P block, P sample, const std::string& label) {
  const auto in = input(7);
  EXPECT_TRUE(bit_equal(run_blocks(block, in, kCalls), run_stereo(sample, in))) << label;
  // Fresh noise brings out what the first comparison cannot show, such as a wrong value stored
  // near the end of the first stretch that had not yet reached the output.
  const auto more = input(9);
  EXPECT_TRUE(bit_equal(run_stereo(block, more), run_stereo(sample, more))) << label << " (state after)";
}

// Takes a factory rather than a processor, so each row starts from two newly built ones and no
// tail from an earlier row leaks in. The label carries the row's index, counted from 0.
template <class P, class S>
void check_table(P make, const std::vector<S>& states) {
  for (std::size_t i = 0; i < states.size(); ++i) {
    auto block = make();
    auto sample = make();
    block.set_state(states[i]);
    sample.set_state(states[i]);
    expect_block_equals_samples(std::move(block), std::move(sample), "settings " + std::to_string(i));
  }
}

TEST(BlockPath, FilterMatchesPerSample) {
  using filter::FilterState;
  using filter::FilterType;
  check_table([] { return filter::FilterProcessor(48000); },
              std::vector<FilterState>{{500.0f, 0.5f, FilterType::Highpass, true},
                                       {2500.0f, 0.9f, FilterType::Lowpass, true},
                                       {8000.0f, 0.3f, FilterType::Bandpass, true},
                                       {20000.0f, 1.0f, FilterType::Lowpass, true},
                                       {1000.0f, 0.5f, FilterType::Lowpass, false}});
}

TEST(BlockPath, FlangerMatchesPerSample) {
  using flanger::FlangerState;
  // The fourth row lies far outside the values of the others. Whatever the processor makes of such
  // settings, both paths have to make the same of them. The last row is the first with its flag
  // off.
  check_table([] { return flanger::FlangerProcessor(48000); },
              std::vector<FlangerState>{{0.25f, 2.5f, 0.2f, 0.5f, true},
                                        {5.0f, 8.0f, -0.95f, 1.0f, true},
                                        {0.02f, 0.1f, 0.95f, 0.0f, true},
                                        {99.0f, 50.0f, 3.0f, 2.0f, true},
                                        {0.25f, 2.5f, 0.2f, 0.5f, false}});
}

TEST(BlockPath, PhaserMatchesPerSample) {
  using phaser::PhaserState;
  check_table([] { return phaser::PhaserProcessor(48000); },
              std::vector<PhaserState>{{0.2f, 0.6f, 0.15f, 0.5f, true},
                                       {4.0f, 1.0f, 0.95f, 1.0f, true},
                                       {0.02f, 0.0f, -0.95f, 0.3f, true},
                                       {40.0f, 7.0f, -4.0f, 0.5f, true},
                                       {0.2f, 0.6f, 0.15f, 0.5f, false}});
  // At another rate the clamp of the all-pass angle comes into play.
  check_table([] { return phaser::PhaserProcessor(4000); },
              std::vector<PhaserState>{{1.0f, 1.0f, 0.5f, 0.5f, true}});
}

TEST(BlockPath, RollMatchesPerSampleAcrossCaptures) {
  using roll::RollState;
  check_table([] { return roll::RollProcessor(48000); },
              std::vector<RollState>{{250.0f, 0.5f, true}, {20.0f, 1.0f, true}, {2000.0f, 0.3f, true},
                                     {250.0f, 0.5f, false}});
  // A roll switched on and off between blocks, each time capturing afresh.
  roll::RollProcessor block(48000);
  roll::RollProcessor sample(48000);
  // The 8000 floats are cut into eight slices of 1000, which is 500 frames each. Slice bounds
  // count floats, so they must stay even or left and right would trade places.
  const auto in = input(3);
  std::vector<float> out_block;
  std::vector<float> out_sample;
  for (std::size_t part = 0; part < 8; ++part) {
    // The flag is off for parts 1, 4 and 7. Parts 2 to 3 and 5 to 6 stay on while the first value
    // moves, for example from 110 to 150, so a change of settings without a restart is covered
    // too.
    const RollState state{30.0f + 40.0f * static_cast<float>(part), 0.7f, part % 3 != 1};
    block.set_state(state);
    sample.set_state(state);
    const auto piece = test::slice(in, part * 1000, part * 1000 + 1000);
    const auto b = run_blocks(block, piece, kCalls);
    const auto s = run_stereo(sample, piece);
    out_block.insert(out_block.end(), b.begin(), b.end());
    out_sample.insert(out_sample.end(), s.begin(), s.end());
  }
  EXPECT_TRUE(bit_equal(out_block, out_sample));
}

TEST(BlockPath, GaterMatchesPerSample) {
  using gater::GaterState;
  check_table([] { return gater::GaterProcessor(48000); },
              std::vector<GaterState>{{4.0f, 0.5f, 0.5f, 0.15f, true},
                                      {32.0f, 1.0f, 0.95f, 0.49f, true},
                                      {12.0f, 0.9f, 0.3f, 0.0f, true},
                                      {0.0f, 2.0f, 0.0f, 1.0f, true}});
}

TEST(BlockPath, DelayMatchesPerSampleWithItsCrossFeed) {
  using delay::DelayState;
  // At 48000, 1 ms is 48 frames with the cross-feed read 24 back, so a call of 128 frames reads
  // samples written within that same call. 20 ms is 960 frames, longer than any call. Zero time is
  // a case of its own, and 2000 ms uses the full 96000 frames of the buffer.
  check_table([] { return delay::DelayProcessor(48000); },
              std::vector<DelayState>{{320.0f, 0.35f, 0.3f, true},
                                      {1.0f, 0.95f, 1.0f, true},
                                      {0.0f, 0.5f, 0.5f, true},
                                      {20.0f, 0.8f, 0.5f, true},
                                      {2000.0f, 0.95f, 1.0f, true}});
}

TEST(BlockPath, ReverbMatchesPerSample) {
  using reverb::ReverbState;
  check_table([] { return reverb::ReverbProcessor(48000); },
              std::vector<ReverbState>{{0.3f, 0.5f, 0.4f, true},
                                       {1.0f, 1.0f, 0.0f, true},
                                       {0.6f, 0.0f, 1.0f, true},
                                       {0.4f, 0.8f, 0.3f, true}});
  // Repeats the last row above at a second rate, so lengths or coefficients derived from the rate
  // are compared at more than one value.
  check_table([] { return reverb::ReverbProcessor(44100); },
              std::vector<ReverbState>{{0.4f, 0.8f, 0.3f, true}});
}

TEST(BlockPath, EqMatchesPerSampleWhileRampingAndSettled) {
  using eq::EqState;
  check_table([] { return eq::EqProcessor(48000); },
              std::vector<EqState>{{0.7f, 0.5f, 0.4f, false, false, false},
                                   {0.0f, 1.0f, 0.2f, false, false, false},
                                   {0.5f, 0.5f, 0.5f, true, false, true},
                                   {0.5f, 0.5f, 0.5f, false, false, false}});
  // Moving out of the flat state and back within and across blocks.
  eq::EqProcessor block(48000);
  eq::EqProcessor sample(48000);
  const auto in = input(5);
  std::vector<float> out_block;
  std::vector<float> out_sample;
  // The eight parts go through this list twice, so the step from the last entry back to the first
  // is tested as well. The third entry differs from the flat one only in a flag.
  const std::vector<EqState> script{{0.9f, 0.5f, 0.5f, false, false, false},
                                    {0.5f, 0.5f, 0.5f, false, false, false},
                                    {0.5f, 0.5f, 0.5f, false, true, false},
                                    {0.2f, 0.8f, 0.6f, false, false, false}};
  for (std::size_t part = 0; part < 8; ++part) {
    block.set_state(script[part % script.size()]);
    sample.set_state(script[part % script.size()]);
    const auto piece = test::slice(in, part * 1000, part * 1000 + 1000);
    // Calls of 100, 3 and 150 frames put several boundaries inside each part of 500 frames, so a
    // ramp can be split between calls.
    const auto b = run_blocks(block, piece, {100, 3, 150});
    const auto s = run_stereo(sample, piece);
    out_block.insert(out_block.end(), b.begin(), b.end());
    out_sample.insert(out_sample.end(), s.begin(), s.end());
  }
  EXPECT_TRUE(bit_equal(out_block, out_sample));
}

TEST(OscillatorSine, AgreesWithTheLibrarySineWithinFloatRounding) {
  // Phases 0...1 and a quarter cycle beyond, where the right channels read.
  double worst = 0.0;
  // Counting in integers and dividing keeps rounding from building up over the sweep; the last
  // value is 125000 / 100000 = 1.25.
  for (int i = 0; i <= 125000; ++i) {
    const float t = static_cast<float>(i) / 100000.0f;
    // Starts from the already rounded t, so only the error of sin_2pi is measured and not that of
    // forming t.
    const double exact = std::sin(2.0 * std::numbers::pi * static_cast<double>(t));
    worst = std::max(worst, std::fabs(static_cast<double>(detail::sin_2pi(t)) - exact));
    const detail::Lanes four = detail::sin_2pi(detail::splat(t));
    // The four-lane version must equal the scalar one exactly, not just closely, or block and
    // per-sample output could differ in the last bit.
    EXPECT_EQ(four[0], detail::sin_2pi(t)) << t;
  }
  EXPECT_LT(worst, 4e-7);
  // The library's own float sine is off by as much, from rounding 2 pi t.
  for (float w : {0.001f, 0.3f, 1.0f, 1.55f}) {
    EXPECT_NEAR(detail::sin_quarter(w), std::sin(static_cast<double>(w)), 2e-7) << w;
    EXPECT_NEAR(detail::cos_quarter(w), std::cos(static_cast<double>(w)), 2e-7) << w;
  }
}

TEST(OscillatorPhase, StepsAsTheFractionalPartDoes) {
  // Over 200000 steps the smallest increment covers only about 0.08 of a cycle and never wraps,
  // while 0.3 wraps about 60000 times.
  for (float increment : {0.02f / 48000.0f, 5.0f / 48000.0f, 32.0f / 48000.0f, 0.3f}) {
    float a = 0.0f;
    float b = 0.0f;
    for (int i = 0; i < 200000; ++i) {
      a = detail::advance_phase(a, increment);
      b = detail::wrap_phase(b + increment);
      // Both phases run on from their own previous value, so a one-bit difference would persist.
      // ASSERT stops at the first mismatch, which names the step where they part.
      ASSERT_EQ(a, b) << increment << " step " << i;
    }
  }
}

}  // namespace
}  // namespace torvex::effects
