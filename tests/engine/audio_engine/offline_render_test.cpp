/*
 * Renders short two-deck mixes from generated buffers and compares the output with gains worked
 * out by hand. A ParamFrame, one buffer for each deck and a frame count go into offline_render,
 * and the mixed stereo frames come back. With default parameters a sample is scaled by deck volume
 * 0.75, the crossfader gain and master volume 0.85, so those factors recur in the expected values.
 */
#include "audio_engine/offline_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/denormals.h"
#include "support/signals.h"

namespace torvex::audio_engine {
namespace {

SampleBuffer constant(std::size_t frames, float left, float right) {
  return make_sample_buffer(std::vector<StereoFrame>(frames, {left, right}));
}

TEST(OfflineRender, ZeroFramesGiveAnEmptyList) {
  EXPECT_TRUE(offline_render(constant(10, 0.1f, 0.1f), constant(10, 0.1f, 0.1f), ParamFrame{}, 0).empty());
}

TEST(OfflineRender, BothDecksPlayFromFrameZeroAtFullLevel) {
  const auto out = offline_render(constant(100, 0.2f, 0.2f), constant(100, 0.2f, 0.2f), ParamFrame{}, 4);
  ASSERT_EQ(out.size(), 4u);
  const float centre = std::sqrt(0.5f);
  // At the centre each deck passes at about 0.707, giving 0.85 * 0.75 * 0.2 * 2 * 0.707 = 0.180.
  // Looking at frame 0 rules out a fade-in or a late start.
  EXPECT_NEAR(out[0].left, 0.85f * 0.75f * 0.2f * 2.0f * centre, 1e-6f);
}

TEST(OfflineRender, ShortDecksFallSilentPastTheirLastFrame) {
  std::vector<StereoFrame> a = {{0.1f, 0.1f}, {0.3f, -0.3f}};
  ParamFrame params;
  // Fully left on curve 2 takes deck B out of the mix, so frame 1 is deck A alone: 0.85 * 0.75 *
  // 0.3 = 0.19125.
  params.crossfader_position = -1.0f;
  params.crossfader_curve = 2;
  const auto out = offline_render(make_sample_buffer(a), constant(1, 0.5f, 0.5f), params, 1000);
  EXPECT_NEAR(out[1].left, 0.85f * 0.75f * 0.3f, 1e-6f);
  EXPECT_NEAR(out[1].right, -0.85f * 0.75f * 0.3f, 1e-6f);
  for (std::size_t i = 2; i < out.size(); ++i) {
    ASSERT_EQ(out[i].left, 0.0f) << i;
    ASSERT_EQ(out[i].right, 0.0f) << i;
  }
}

TEST(OfflineRender, TheSharpCurveFullyLeftPlaysOnlyDeckA) {
  ParamFrame params;
  params.crossfader_position = -1.0f;
  params.crossfader_curve = 2;
  const auto out = offline_render(constant(100, 0.2f, 0.0f), constant(100, 0.0f, 0.4f), params, 50);
  EXPECT_NEAR(out[49].left, 0.85f * 0.75f * 0.2f, 1e-6f);
  EXPECT_EQ(out[49].right, 0.0f);
}

TEST(OfflineRender, OutOfRangeValuesAreClampedAndAQuietDeckIsRaised) {
  ParamFrame params;
  params.master_volume = 7.0f;    // 1.0
  params.decks[0].volume = 0.0f;  // raised to 0.75 by the autoplaying load
  params.decks[1].volume = 0.5f;
  params.decks[1].gain_db = -500.0f;   // -96 dB: silent
  params.decks[0].trim_db = 40.0f;     // +12 dB
  params.crossfader_position = -9.0f;  // -1
  params.crossfader_curve = kCurveLinear;
  const auto out = offline_render(constant(100, 0.01f, 0.01f), constant(100, 0.5f, 0.5f), params, 10);
  // Works out to 0.75 * 0.01 * 3.98 = 0.0299, with no term for deck B because the clamped
  // crossfader sits at deck A's end.
  EXPECT_NEAR(out[9].left, 1.0f * 0.75f * 0.01f * std::pow(10.0f, 12.0f / 20.0f), 1e-6f);
}

TEST(OfflineRender, ARenderOfNoiseStaysUnderTheLimiterCeiling) {
  ParamFrame params;
  params.master_volume = 1.0f;
  params.decks[0].volume = 1.0f;
  params.decks[1].volume = 1.0f;
  params.decks[0].gain_db = 12.0f;
  const auto a = make_sample_buffer(test::stereo(test::noise(48000, 0.9f, 3)));
  const auto b = make_sample_buffer(test::stereo(test::sine(220.0, 48000, 0.9f)));
  const auto out = offline_render(a, b, params, 48000);
  float peak = 0.0f;
  for (const StereoFrame& f : out) peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
  // The ceiling is -1 dB as a linear gain, 10^(-1/20). The lower bound of 0.8 stops a silent or
  // heavily attenuated render from passing.
  EXPECT_LE(peak, 0.8912509f);
  EXPECT_GT(peak, 0.8f);
}

TEST(OfflineRender, SubnormalSamplesRenderAsSilence) {
  if (!foundation::DenormalGuard::supported()) GTEST_SKIP() << "no flush-to-zero mode on this target";
  const float subnormal = std::numeric_limits<float>::min() / 4.0f;
  ParamFrame params;
  params.master_volume = 1.0f;
  params.decks[0].volume = 1.0f;
  params.decks[1].volume = 1.0f;
  // Opposite signs on the left would cancel at equal deck gains even without flushing; on the
  // right the decks add up, so that channel reveals a missing flush.
  const auto out =
      offline_render(constant(100, subnormal, subnormal), constant(100, -subnormal, subnormal), params, 64);
  for (const StereoFrame& f : out) {
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(f.right, 0.0f);
  }
}

}  // namespace
}  // namespace torvex::audio_engine
