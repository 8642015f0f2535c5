// The keylock time stretch as a pure function on generated audio: its sizes,
// the effective ratio, lengths, pitch and loudness of stretched tones, and
// stem lanes that follow the full mix.

#include "audio_engine/keylock_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "support/signals.h"

namespace torvex::audio_engine {
namespace {

DeckAudio audio_from(const std::vector<float>& interleaved, double first_beat = 0.0) {
  DeckAudio audio;
  audio.path = "/music/source.wav";
  audio.bpm = 126.0;
  audio.first_beat_offset_seconds = first_beat;
  audio.samples = make_sample_buffer(interleaved);
  return audio;
}

DeckAudio sine_source(double hz, std::size_t frames, float amplitude = 0.5f) {
  return audio_from(test::stereo(test::sine(hz, frames, amplitude)));
}

std::vector<float> left_of(const SampleBuffer& buffer) {
  std::vector<float> left;
  left.reserve(buffer->size());
  for (const StereoFrame& f : *buffer) left.push_back(f.left);
  return left;
}

double mean_energy(const SampleBuffer& buffer) {
  double sum = 0.0;
  for (const StereoFrame& f : *buffer)
    sum += (double(f.left) * double(f.left) + double(f.right) * double(f.right)) * 0.5;
  return sum / static_cast<double>(buffer->size());
}

// Rising zero crossings per second of `samples[from, to)`.
double crossings_per_second(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  std::size_t rising = 0;
  for (std::size_t i = from + 1; i < to; ++i) rising += samples[i - 1] < 0.0f && samples[i] >= 0.0f;
  return static_cast<double>(rising) / (static_cast<double>(to - from) / 48000.0);
}

TEST(KeylockStretch, RatioWithinAFractionOfAPerMilleOfOneIsExactlyOne) {
  const struct {
    float asked;
    float effective;
  } cases[] = {
      {1.00005f, 1.0f},
      {0.99995f, 1.0f},
      {1.0f, 1.0f},
      {1.0002f, 1.0002f},
      {1.2f, 1.2f},
      {0.05f, 0.05f},
      {0.005f, 0.01f},
      {0.0f, 0.01f},
      {-3.0f, 0.01f},
      {4.0f, 4.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
      {std::numeric_limits<float>::infinity(), 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(keylock_stretch_ratio(c.asked), c.effective) << c.asked;
}

TEST(KeylockStretch, SizesFollowTheRatioAndTheSourceLength) {
  const struct {
    std::size_t frames;
    float ratio;
    std::size_t window, overlap, analysis_hop, synthesis_hop, search_radius, output_length, buffer_length;
  } cases[] = {
      {48000, 2.0f, 1024, 512, 512, 256, 256, 24000, 25024},
      {48000, 0.5f, 1024, 512, 512, 1024, 256, 96000, 97024},
      // Below 0.1 the time factor stays at 10.
      {48000, 0.05f, 1024, 512, 512, 5120, 256, 480000, 481024},
      {48000, 1.25f, 1024, 512, 512, 410, 256, 38400, 39424},
      // A short source: the window is the source, the overlap at least 64.
      {600, 1.0f, 600, 300, 300, 300, 150, 600, 1200},
      {100, 2.0f, 100, 64, 36, 18, 18, 50, 150},
      // Overlap at least the window: the analysis hop is 1.
      {50, 1.0f, 50, 64, 1, 1, 16, 50, 100},
  };
  for (const auto& c : cases) {
    const auto g = detail::stretch_geometry(c.frames, c.ratio);
    EXPECT_EQ(g.window, c.window) << c.frames << " x " << c.ratio;
    EXPECT_EQ(g.overlap, c.overlap) << c.frames << " x " << c.ratio;
    EXPECT_EQ(g.analysis_hop, c.analysis_hop) << c.frames << " x " << c.ratio;
    EXPECT_EQ(g.synthesis_hop, c.synthesis_hop) << c.frames << " x " << c.ratio;
    EXPECT_EQ(g.search_radius, c.search_radius) << c.frames << " x " << c.ratio;
    EXPECT_EQ(g.output_length, c.output_length) << c.frames << " x " << c.ratio;
    EXPECT_EQ(g.buffer_length, c.buffer_length) << c.frames << " x " << c.ratio;
  }
  EXPECT_DOUBLE_EQ(detail::stretch_geometry(48000, 0.05f).time_factor, 10.0);
  EXPECT_DOUBLE_EQ(detail::stretch_geometry(48000, 1.25f).time_factor, 1.0 / static_cast<double>(1.25f));
}

TEST(KeylockStretch, RatioTwoHalvesTheTrackAndItsFirstBeat) {
  const DeckAudio source = audio_from(test::stereo(test::noise(48000, 0.4f, 7)), 0.75);
  const DeckAudio out = keylock_rendering(source, 2.0f);
  // Segments at 256 j while 512 (j + 1) + 1024 < 48000: the last at j = 91,
  // so the result ends one window after 256 x 91.
  EXPECT_EQ(out.frames(), 256u * 91u + 1024u);
  EXPECT_EQ(out.first_beat_offset_seconds, 0.375);
  EXPECT_EQ(out.stretch_ratio, 2.0f);
  EXPECT_EQ(out.path, source.path);
  EXPECT_EQ(out.bpm, source.bpm);
  EXPECT_EQ(out.sample_rate, 48000u);
  EXPECT_FALSE(out.stems.has_value());
}

TEST(KeylockStretch, RatioOneHalfLaysSegmentsEndToEndWithSilentJoints) {
  const DeckAudio source = audio_from(test::stereo(test::noise(48000, 0.4f, 11)));
  const KeylockStretch out = keylock_stretch(source, 0.5f);
  const auto& frames = *out.samples;
  // Segments at 1024 j while 512 (j + 1) + 1024 < 48000: the last at j = 91.
  ASSERT_EQ(frames.size(), 1024u * 91u + 1024u);
  std::size_t nonzero_inside = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t m = i % 1024;
    if (m == 0 || m == 1023) {
      EXPECT_EQ(frames[i], (StereoFrame{0.0f, 0.0f})) << "frame " << i;
    } else {
      nonzero_inside += frames[i].left != 0.0f;
    }
  }
  EXPECT_GT(nonzero_inside, frames.size() * 99 / 100);
}

TEST(KeylockStretch, RatioBelowOneTenthStretchesByTenAndRecordsTheRatioAsked) {
  const DeckAudio source = audio_from(test::stereo(test::sine(330.0, 24000, 0.3f)), 0.5);
  const DeckAudio out = keylock_rendering(source, 0.05f);
  EXPECT_EQ(out.stretch_ratio, 0.05f);
  EXPECT_NEAR(out.first_beat_offset_seconds, 10.0, 1e-6);  // x 20
  // Ten times the source as far as segments reach: they start at 5120 j
  // while 512 (j + 1) + 1024 < 24000, the last at j = 44.
  EXPECT_EQ(out.frames(), 5120u * 44u + 1024u);
}

TEST(KeylockStretch, SourceShorterThanEightFramesPassesThroughWithTheRatioRecorded) {
  DeckAudio source = audio_from({0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f, 0.5f, -0.5f}, 1.3);
  DeckStems stems;
  stems.lanes[0] = source.samples;
  source.stems = stems;
  const DeckAudio out = keylock_rendering(source, 1.3f);
  EXPECT_EQ(out.samples, source.samples);  // unchanged, shared
  EXPECT_EQ(out.frames(), 5u);
  ASSERT_TRUE(out.stems.has_value());
  EXPECT_EQ(out.stems->lanes[0], source.samples);
  EXPECT_EQ(out.stretch_ratio, 1.3f);
  EXPECT_DOUBLE_EQ(out.first_beat_offset_seconds, 1.3 / static_cast<double>(1.3f));
  EXPECT_EQ(keylock_stretch(source, 1.3f).gain, 1.0f);
}

TEST(KeylockStretch, SilentSourceStaysSilentWithoutAGainStep) {
  const DeckAudio source = audio_from(std::vector<float>(2 * 20000, 0.0f));
  for (const float ratio : {0.8f, 1.25f}) {
    const KeylockStretch out = keylock_stretch(source, ratio);
    EXPECT_EQ(out.gain, 1.0f);
    for (const StereoFrame& f : *out.samples) ASSERT_EQ(f, (StereoFrame{0.0f, 0.0f}));
  }
}

TEST(KeylockStretch, SourceOfOneWindowOrLessIsOneNormalisedSegment) {
  const auto mono = test::sine(440.0, 600, 0.5f);
  const DeckAudio source = audio_from(test::stereo(mono));
  const KeylockStretch out = keylock_stretch(source, 1.25f);
  ASSERT_EQ(out.samples->size(), 600u);
  // The window's zero ends stay silent; in between the window divides out.
  EXPECT_EQ((*out.samples)[0].left, 0.0f);
  EXPECT_EQ((*out.samples)[599].left, 0.0f);
  for (std::size_t i = 1; i < 599; ++i) ASSERT_NEAR((*out.samples)[i].left, mono[i] * out.gain, 1e-5f) << i;
}

TEST(KeylockStretch, StretchedToneKeepsItsPitchLevelAndExpectedLength) {
  const std::size_t n = 48000 * 4;
  const DeckAudio source = sine_source(440.0, n, 0.5f);
  const double energy_in = mean_energy(source.samples);
  for (const float ratio : {0.8f, 0.94f, 1.06f, 1.25f, 1.5f, 2.0f}) {
    const KeylockStretch out = keylock_stretch(source, ratio);
    const auto g = detail::stretch_geometry(n, ratio);
    const std::size_t length = out.samples->size();
    // Segments run while a whole window of source is left: the result falls
    // short of n / ratio by at most the stretched last window and hop.
    EXPECT_LE(length, g.output_length + g.window) << ratio;
    EXPECT_GE(static_cast<double>(length) + g.time_factor * static_cast<double>(g.window + g.analysis_hop),
              static_cast<double>(g.output_length))
        << ratio;

    const auto left = left_of(out.samples);
    EXPECT_NEAR(crossings_per_second(left, 2048, length - 2048), 440.0, 1.5) << ratio;
    EXPECT_NEAR(mean_energy(out.samples), energy_in, energy_in * 1e-4) << ratio;
    EXPECT_NEAR(out.gain, 1.0f, 0.01f) << ratio;
    // A steady tone stays steady: its level over every two periods stays
    // within 2 % of the source's, across every splice.
    double lowest = 1e9;
    double highest = 0.0;
    for (std::size_t at = 2048; at + 218 + 2048 < length; at += 16) {
      double e = 0.0;
      for (std::size_t j = 0; j < 218; ++j) e += double(left[at + j]) * double(left[at + j]);
      const double level = std::sqrt(e / 218.0);
      lowest = std::min(lowest, level);
      highest = std::max(highest, level);
    }
    const double expected = 0.5 / std::sqrt(2.0);
    EXPECT_GT(lowest, expected * 0.98) << ratio;
    EXPECT_LT(highest, expected * 1.02) << ratio;
  }
}

TEST(KeylockStretch, StemLanesFollowTheFullMixAndHaveItsLength) {
  const std::size_t n = 48000 * 2;
  const auto mono = test::noise(n, 0.5f, 3);
  DeckAudio source = audio_from(test::stereo(mono, test::sine(220.0, n, 0.4f)));
  const auto& mix = *source.samples;
  std::vector<StereoFrame> half(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i) half[i] = {mix[i].left * 0.5f, mix[i].right * 0.5f};
  std::vector<StereoFrame> shorter(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(n / 2));
  std::vector<StereoFrame> longer(mix);
  longer.resize(n + 48000, StereoFrame{0.9f, -0.9f});
  DeckStems stems;
  stems.lanes[0] = source.samples;  // the mix itself
  stems.lanes[1] = make_sample_buffer(half);
  stems.lanes[2] = make_sample_buffer(shorter);
  stems.lanes[3] = make_sample_buffer(longer);
  source.stems = stems;

  for (const float ratio : {0.8f, 1.2f}) {
    const KeylockStretch out = keylock_stretch(source, ratio);
    ASSERT_TRUE(out.stems.has_value());
    const auto& main = *out.samples;
    for (const auto& lane : out.stems->lanes) ASSERT_EQ(lane->size(), main.size()) << ratio;
    // Same positions, same windows, same gain: the mix as a lane comes out as
    // the stretched mix, and half of it as exactly half (the main signal's
    // gain, not one of its own).
    EXPECT_EQ(*out.stems->lanes[0], main) << ratio;
    for (std::size_t i = 0; i < main.size(); ++i) {
      ASSERT_EQ((*out.stems->lanes[1])[i], (StereoFrame{main[i].left * 0.5f, main[i].right * 0.5f})) << i;
    }
    // A longer lane is read only as far as the mix is.
    EXPECT_EQ(*out.stems->lanes[3], main) << ratio;
    // A shorter lane matches until its end and is silent one window after it.
    const auto& cut = *out.stems->lanes[2];
    const auto cut_at = static_cast<std::size_t>(static_cast<double>(n / 2) / static_cast<double>(ratio));
    for (std::size_t i = 0; i + 2048 < cut_at; ++i) ASSERT_EQ(cut[i], main[i]) << i;
    for (std::size_t i = cut_at + 2048; i < cut.size(); ++i) ASSERT_EQ(cut[i], (StereoFrame{0.0f, 0.0f})) << i;
  }
}

TEST(KeylockStretch, MissingStemLaneStaysMissing) {
  DeckAudio source = sine_source(440.0, 20000);
  DeckStems stems;
  stems.lanes[2] = source.samples;
  source.stems = stems;
  const KeylockStretch out = keylock_stretch(source, 1.1f);
  ASSERT_TRUE(out.stems.has_value());
  EXPECT_EQ(out.stems->lanes[0], nullptr);
  ASSERT_NE(out.stems->lanes[2], nullptr);
  EXPECT_EQ(out.stems->lanes[2]->size(), out.samples->size());
}

}  // namespace
}  // namespace torvex::audio_engine
