// The keylock time stretch as a pure function on generated audio: its sizes,
// the effective ratio, lengths, pitch and loudness of stretched tones, stem
// lanes that follow the full mix, and the stretch against a plain rendering
// of the same algorithm (whole-length buffers, every candidate's score
// summed directly in double precision).

#include "audio_engine/keylock_stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "autopilot/master_onsets.h"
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

// --- the plain rendering ----------------------------------------------------

std::vector<float> plain_window(std::size_t size) {
  std::vector<float> w(size);
  for (std::size_t m = 0; m < size; ++m) {
    w[m] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(m) / static_cast<float>(size - 1));
  }
  return w;
}

// One segment into zero-filled whole-length buffers: within the overlap it
// adds (and adds its weight), beyond it it replaces (and restarts the weight).
void plain_overlap_add(std::vector<StereoFrame>& out, std::vector<float>& wsum, const StereoFrame* in,
                       std::size_t count, std::size_t p, std::size_t overlap, const std::vector<float>& w) {
  for (std::size_t m = 0; m < count && p + m < out.size(); ++m) {
    StereoFrame v{in[m].left * w[m], in[m].right * w[m]};
    if (m < overlap) {
      v.left += out[p + m].left;
      v.right += out[p + m].right;
      wsum[p + m] += w[m];
    } else {
      wsum[p + m] = w[m];
    }
    out[p + m] = v;
  }
}

// Normalised, cut to `length` frames and multiplied by `gain` (when not 1).
std::vector<StereoFrame> plain_finish(std::vector<StereoFrame> out, const std::vector<float>& wsum, std::size_t length,
                                      float gain) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (wsum[i] > 0.0f) {
      out[i].left /= wsum[i];
      out[i].right /= wsum[i];
    }
  }
  out.resize(length);
  if (gain != 1.0f) {
    for (StereoFrame& f : out) {
      f.left *= gain;
      f.right *= gain;
    }
  }
  return out;
}

double plain_mean_energy(const std::vector<StereoFrame>& frames, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double l = frames[i].left;
    const double r = frames[i].right;
    sum += (l * l + r * r) * 0.5;
  }
  return sum / static_cast<double>(count);
}

// Score of candidate l against the M output frames before p, in double.
double plain_score(const std::vector<StereoFrame>& out, const StereoFrame* in, std::size_t p, std::size_t m,
                   std::size_t l) {
  double xy = 0.0;
  double xx = 0.0;
  double yy = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double x = (out[p - m + i].left + out[p - m + i].right) * 0.5f;
    const double y = (in[l - m + i].left + in[l - m + i].right) * 0.5f;
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  if (xx <= 0.0 || yy <= 0.0) return -1.0;
  return xy / (std::sqrt(xx) * std::sqrt(yy));
}

// The float scores of the stretch are within a few 1e-6 of these.
constexpr double kScoreRounding = 2e-5;

struct PlainCheck {
  std::size_t segments = 0;
  std::size_t exact_choices = 0;  // the choice is the exact best, not only within rounding
};

// Replays the search along the positions the stretch chose: each must be the
// first candidate whose exact score is the best within rounding. Builds the
// plain rendering of the full mix and of every stem lane along them; the
// stretch's frames must be those, to the bit.
void check_against_plain(const DeckAudio& source, float ratio, const detail::TracedStretch& traced,
                         PlainCheck& check) {
  const std::size_t n = source.frames();
  const auto g = detail::stretch_geometry(n, ratio);
  const std::vector<float> w = plain_window(g.window);
  const StereoFrame* in = source.samples->data();
  std::vector<StereoFrame> out(g.buffer_length);
  std::vector<float> wsum(g.buffer_length, 0.0f);
  plain_overlap_add(out, wsum, in, g.window, 0, g.overlap, w);

  std::vector<std::size_t> at;  // output position of every segment after the first
  std::size_t last = 0;
  if (g.analysis_hop + g.window < n) {
    const auto max_start = static_cast<std::int64_t>(n - g.window);
    const auto radius = static_cast<std::int64_t>(g.search_radius);
    std::size_t p = g.synthesis_hop;
    double c = g.analysis_advance;
    while (p + g.window < g.buffer_length) {
      const std::size_t k = at.size();
      if (k >= traced.positions.size()) {
        FAIL() << "only " << k << " positions at ratio " << ratio;
      }
      const std::size_t chosen = traced.positions[k];
      const std::size_t m = std::min({g.overlap, p, n});
      const auto centre = static_cast<std::int64_t>(std::llround(c));
      const std::int64_t lo = std::max<std::int64_t>(centre - radius, static_cast<std::int64_t>(m));
      const std::int64_t hi = std::min<std::int64_t>(max_start, centre + radius);
      if (lo > hi) {
        EXPECT_EQ(chosen, static_cast<std::size_t>(std::min(centre, max_start))) << "segment " << k;
      } else {
        double best = -2.0;
        std::size_t best_at = 0;
        std::vector<double> scores;
        for (std::int64_t l = lo; l <= hi; ++l) {
          scores.push_back(plain_score(out, in, p, m, static_cast<std::size_t>(l)));
          if (scores.back() > best) {
            best = scores.back();
            best_at = static_cast<std::size_t>(l);
          }
        }
        ASSERT_GE(chosen, static_cast<std::size_t>(lo)) << "segment " << k;
        ASSERT_LE(chosen, static_cast<std::size_t>(hi)) << "segment " << k;
        const double own = scores[chosen - static_cast<std::size_t>(lo)];
        EXPECT_GE(own, best - kScoreRounding) << "segment " << k << " at ratio " << ratio;
        for (std::size_t l = static_cast<std::size_t>(lo); l < chosen; ++l) {
          EXPECT_LE(scores[l - static_cast<std::size_t>(lo)], own + kScoreRounding)
              << "segment " << k << ": candidate " << l << " came first";
        }
        check.exact_choices += chosen == best_at;
      }
      plain_overlap_add(out, wsum, in + chosen, g.window, p, g.overlap, w);
      at.push_back(p);
      last = p;
      c += g.analysis_advance;
      p += g.synthesis_hop;
      if (static_cast<std::size_t>(std::floor(c)) + g.window >= n) break;
    }
  }
  check.segments = at.size();
  EXPECT_EQ(traced.positions.size(), at.size()) << "ratio " << ratio;

  // The output: the same frames, to the bit.
  const std::size_t length = std::max(g.window, std::min(g.buffer_length, last + g.window));
  const double energy_in = plain_mean_energy(*source.samples, n);
  const std::vector<StereoFrame> unscaled = plain_finish(out, wsum, length, 1.0f);
  const double energy_out = plain_mean_energy(unscaled, length);
  float gain = 1.0f;
  if (energy_in > 0.0 && energy_out > 0.0) gain = static_cast<float>(std::sqrt(energy_in) / std::sqrt(energy_out));
  EXPECT_EQ(traced.stretch.gain, gain) << "ratio " << ratio;
  const std::vector<StereoFrame> mix = plain_finish(out, wsum, length, gain);
  const auto& stretched = *traced.stretch.samples;
  EXPECT_EQ(stretched.size(), mix.size()) << "ratio " << ratio;
  for (std::size_t i = 0; i < std::min(mix.size(), stretched.size()); ++i) {
    ASSERT_EQ(stretched[i], mix[i]) << "frame " << i << " at ratio " << ratio;
  }

  // Every stem lane along the same positions, with the same gain and length.
  if (!source.stems) return;
  ASSERT_TRUE(traced.stretch.stems.has_value());
  for (std::size_t lane = 0; lane < kStemLanes; ++lane) {
    const SampleBuffer& from = source.stems->lanes[lane];
    const SampleBuffer& got = traced.stretch.stems->lanes[lane];
    if (!from) {
      EXPECT_EQ(got, nullptr) << "lane " << lane;
      continue;
    }
    ASSERT_NE(got, nullptr) << "lane " << lane;
    const std::size_t len = from->size();
    std::vector<StereoFrame> lane_out(g.buffer_length);
    std::vector<float> lane_wsum(g.buffer_length, 0.0f);
    plain_overlap_add(lane_out, lane_wsum, from->data(), std::min(len, g.window), 0, g.overlap, w);
    for (std::size_t k = 0; k < traced.positions.size(); ++k) {
      const std::size_t a = std::min(len, traced.positions[k]);
      const std::size_t b = std::min(len, traced.positions[k] + g.window);
      if (b > a) plain_overlap_add(lane_out, lane_wsum, from->data() + a, b - a, at[k], g.overlap, w);
    }
    const std::vector<StereoFrame> expected = plain_finish(lane_out, lane_wsum, length, gain);
    EXPECT_EQ(got->size(), expected.size()) << "lane " << lane;
    for (std::size_t i = 0; i < std::min(expected.size(), got->size()); ++i) {
      ASSERT_EQ((*got)[i], expected[i]) << "lane " << lane << " frame " << i << " at ratio " << ratio;
    }
  }
}

// Music-like material for the search: beats, a chord, noise, and the places
// where a running sum could go wrong: a fade far into quiet, a stretch of
// digital silence, and loud material straight after it.
std::vector<float> beats_fades_and_silence(std::size_t frames, std::uint32_t seed) {
  const auto hiss = test::noise(frames, 0.08f, seed);
  const auto low = test::sine(55.0, frames, 0.4f);
  const auto chord = test::sine(261.6, frames, 0.15f);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i % 22857) / 48000.0;  // a beat at 126 BPM
    const auto kick = static_cast<float>(std::exp(-t * 25.0));
    float level = 1.0f;
    const double at = static_cast<double>(i) / static_cast<double>(frames);
    if (at > 0.30 && at < 0.45) level = static_cast<float>(std::pow(10.0, -6.0 * (at - 0.30) / 0.15));  // to -120 dB
    if (at >= 0.45 && at < 0.55) level = 0.0f;
    left[i] = level * (kick * low[i] + chord[i] + hiss[i]);
    right[i] = level * (kick * low[i] - chord[i] + hiss[i]);
  }
  return test::stereo(left, right);
}

TEST(KeylockStretch, MatchesThePlainRenderingAtEveryRatio) {
  const DeckAudio music = audio_from(beats_fades_and_silence(48000 * 6, 5));
  const DeckAudio noise = audio_from(test::stereo(test::noise(48000 * 3, 0.4f, 9), test::noise(48000 * 3, 0.3f, 10)));
  const DeckAudio tone = sine_source(440.0, 48000 * 3, 0.5f);
  for (const DeckAudio* source : {&music, &noise, &tone}) {
    for (const float ratio : {0.05f, 0.3f, 0.5f, 0.8f, 0.94f, 1.06f, 1.25f, 2.0f, 4.0f}) {
      const auto traced = detail::keylock_stretch_traced(*source, ratio);
      PlainCheck check;
      check_against_plain(*source, ratio, traced, check);
      if (testing::Test::HasFatalFailure()) return;
      ASSERT_GT(check.segments, 0u) << ratio;
      // Ties within rounding aside, the choices are the exact best ones.
      if (source != &tone) {
        EXPECT_GE(check.exact_choices * 100, check.segments * 99) << ratio;
      }
    }
  }
}

TEST(KeylockStretch, StemLanesMatchThePlainRenderingAlongTheMixPositions) {
  const std::size_t n = 48000 * 3;
  DeckAudio source = audio_from(beats_fades_and_silence(n, 8));
  const auto& mix = *source.samples;
  std::vector<StereoFrame> quieter(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i) quieter[i] = {mix[i].left * 0.25f, -mix[i].right};
  // Ends inside a segment, so the last segments reaching it are cut short.
  std::vector<StereoFrame> shorter(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(n / 3 + 300));
  DeckStems stems;
  stems.lanes[0] = make_sample_buffer(quieter);
  stems.lanes[1] = make_sample_buffer(shorter);
  stems.lanes[2] = make_sample_buffer(std::vector<StereoFrame>{});
  source.stems = stems;
  for (const float ratio : {0.3f, 0.94f, 1.06f, 2.0f}) {
    const auto traced = detail::keylock_stretch_traced(source, ratio);
    PlainCheck check;
    check_against_plain(source, ratio, traced, check);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(traced.stretch.stems->lanes[2]->size(), traced.stretch.samples->size());
  }
}

TEST(KeylockStretch, SegmentSearchAloneFindsThePositionsOfTheStretch) {
  const DeckAudio source = audio_from(beats_fades_and_silence(48000 * 4, 2));
  for (const float ratio : {0.7f, 1.06f}) {
    EXPECT_EQ(detail::keylock_segment_positions(source, ratio),
              detail::keylock_stretch_traced(source, ratio).positions)
        << ratio;
  }
}

TEST(KeylockStretch, EverySegmentComesFromWithinTheSearchOfWhereThePlayheadReadsIt) {
  // A minute of sound at ratios whose synthesis hop is rounded by up to half
  // a frame: segment k + 1, laid at output frame Hs x (k + 1), which the
  // deck reads as the track's frame Hs x (k + 1) x ratio, is taken from no
  // further from there than the search reaches.
  const DeckAudio source = audio_from(beats_fades_and_silence(48000 * 60, 2));
  for (const float ratio : {120.0f / 123.0f, 123.0f * (120.0f / 123.0f) / 118.0f, 1.08f}) {
    const auto g = detail::stretch_geometry(source.frames(), ratio);
    const auto positions = detail::keylock_segment_positions(source, ratio);
    ASSERT_GT(positions.size(), 5000u);
    double worst = 0.0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      const double read = static_cast<double>(g.synthesis_hop * (k + 1)) * static_cast<double>(ratio);
      worst = std::max(worst, std::fabs(static_cast<double>(positions[k]) - read));
    }
    EXPECT_LE(worst, static_cast<double>(g.search_radius) + 1.0) << ratio;
  }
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

namespace torvex::audio_engine {
namespace {

// A held pad of `frames` frames: a tone at `hz` and its fifth above.
std::vector<float> held_pad(double hz, std::size_t frames) {
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    mono[i] = static_cast<float>(0.12 * std::sin(2.0 * std::numbers::pi * hz * t) +
                                 0.06 * std::sin(2.0 * std::numbers::pi * hz * 1.5 * t));
  }
  return mono;
}

// A held pad at 1500 and 2250 Hz (a period of 64 frames, which the search's
// radius holds eight times over) under 6 kHz clicks at 120 BPM: between
// clicks every candidate in phase with the pad scores alike and the first
// wins, so the segments drift to the search's lower bound and the clicks
// come out late. The lateness the stretch reports is where they land, on
// average.
TEST(KeylockStretch, TheLatenessItReportsIsWhereItsBeatsLandOnAverage) {
  const std::size_t frames = 48000 * 30;
  std::vector<float> mono = held_pad(1500.0, frames);
  const std::size_t beat = 24000;
  for (std::size_t at = beat / 2; at + 1440 < frames; at += beat) {
    for (std::size_t k = 0; k < 1440; ++k) {
      mono[at + k] += static_cast<float>(0.4 * test::generated_click(test::kIntroClickHz, k));
    }
  }
  DeckAudio source;
  source.samples = make_sample_buffer(test::stereo(mono));
  for (float ratio : {0.96f, 1.04f}) {
    const KeylockStretch out = keylock_stretch(source, ratio);
    std::vector<float> left;
    for (const StereoFrame& f : *out.samples) left.push_back(f.left);
    const std::vector<double> env = test::band_envelope(left, test::kIntroClickHz);
    const double lag = test::onset_lag(test::kIntroClickHz);
    double sum = 0.0;
    std::size_t clicks = 0;
    for (std::size_t at = beat / 2 + beat; at + 2 * beat < frames; at += beat) {
      const double expected = static_cast<double>(at) / static_cast<double>(ratio);
      const auto onset = test::raw_onset(env, static_cast<std::size_t>(expected - 4800.0),
                                         static_cast<std::size_t>(expected + 4800.0));
      ASSERT_TRUE(onset.has_value()) << "click at source frame " << at;
      sum += *onset - lag - expected;
      ++clicks;
    }
    const double mean = sum / static_cast<double>(clicks);
    // Late by several milliseconds as rendered, within half a millisecond
    // once read that far ahead.
    EXPECT_GT(mean, 96.0) << "ratio " << ratio;
    EXPECT_NEAR(out.lateness_frames, mean, 24.0) << "ratio " << ratio;
  }
}

}  // namespace
}  // namespace torvex::audio_engine

namespace torvex::audio_engine {
namespace {

// A track as the autopilot's sets play it: a held pad at 250 and 375 Hz (a
// period of 384 frames, more than the search's radius) under clicks at 120
// BPM, 6 kHz for the first 32 beats and 1 kHz after, stretched to 122 BPM.
// Each click lands as late as the segment that first lays it, which the pad
// before it places: 5 ms late in the intro, 2 ms early late in the outro,
// around a whole-track mean of 1.5 ms. Read along the lateness curve, every
// click lands within 3 ms of its beat; at the mean, some lie nearly 4 ms off.
TEST(KeylockStretch, ReadAlongItsLatenessCurveEveryBeatLandsWithinThreeMilliseconds) {
  const double bpm = 120.0;
  const double first_beat = 0.25;
  const std::size_t frames = 48000 * 24;
  std::vector<float> mono = held_pad(250.0, frames);
  const auto beat_at = [&](std::size_t beat) {
    return (first_beat + 60.0 / bpm * static_cast<double>(beat)) * 48000.0;
  };
  for (std::size_t beat = 0; beat_at(beat) + 1440.0 < static_cast<double>(frames); ++beat) {
    const auto at = static_cast<std::size_t>(std::llround(beat_at(beat)));
    const double pitch = beat < 32 ? test::kIntroClickHz : test::kOutroClickHz;
    const double amplitude = beat % 16 == 0 ? 0.7 : 0.4;
    for (std::size_t k = 0; k < 1440; ++k)
      mono[at + k] += static_cast<float>(amplitude * test::generated_click(pitch, k));
  }
  DeckAudio source = audio_from(test::stereo(mono));
  source.bpm = bpm;
  const float ratio = static_cast<float>(122.0 / bpm);
  const DeckAudio out = keylock_rendering(source, ratio);
  ASSERT_TRUE(out.lateness_curve);
  const std::vector<float> left = left_of(out.samples);
  const double r = static_cast<double>(ratio);
  double worst_along = 0.0;
  double worst_at_mean = 0.0;
  std::size_t clicks = 0;
  for (const double hz : {test::kIntroClickHz, test::kOutroClickHz}) {
    const std::vector<double> env = test::band_envelope(left, hz);
    const double lag = test::onset_lag(hz);
    const double beat = 60.0 / bpm * 48000.0 / r;
    for (std::size_t b = hz == test::kIntroClickHz ? 1 : 33; b < (hz == test::kIntroClickHz ? 31u : 64u); ++b) {
      const double expected = beat_at(b) / r;
      if (expected + beat >= static_cast<double>(left.size())) break;
      const auto onset = test::raw_onset(env, static_cast<std::size_t>(expected - 0.3 * beat),
                                         static_cast<std::size_t>(expected + 0.3 * beat));
      ASSERT_TRUE(onset.has_value()) << "beat " << b;
      const double lands = *onset - lag - expected;
      worst_along = std::max(worst_along, std::fabs(lands - out.lateness_at(expected)));
      worst_at_mean = std::max(worst_at_mean, std::fabs(lands - out.lateness_frames));
      ++clicks;
    }
  }
  EXPECT_GT(clicks, 40u);
  EXPECT_GT(worst_at_mean, 3.5 * 48.0);
  EXPECT_LT(worst_along, 3.0 * 48.0);
}

// The curve is continuous and moves slowly: a deck reading along it never
// jumps and changes its pitch by less than a tenth of a semitone.
TEST(KeylockStretch, LatenessCurveMovesByLessThanATenthOfASemitone) {
  std::vector<float> mono(48000 * 10);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    mono[i] = static_cast<float>(0.12 * std::sin(2.0 * std::numbers::pi * 250.0 * t));
  }
  for (std::size_t at = 12000; at + 1440 < mono.size(); at += 24000) {
    for (std::size_t k = 0; k < 1440; ++k) mono[at + k] += static_cast<float>(0.4 * test::generated_click(6000.0, k));
  }
  const DeckAudio out = keylock_rendering(audio_from(test::stereo(mono)), 1.03f);
  ASSERT_TRUE(out.lateness_curve);
  // A tenth of a semitone is a speed 0.58 % off.
  double previous = out.lateness_at(0.0);
  for (double p = 64.0; p < static_cast<double>(out.frames()); p += 64.0) {
    const double now = out.lateness_at(p);
    EXPECT_LT(std::fabs(now - previous) / 64.0, 0.0058) << "at frame " << p;
    previous = now;
  }
}

}  // namespace
}  // namespace torvex::audio_engine
