#include "audio_engine/keylock_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace torvex::audio_engine {

namespace {

constexpr std::size_t kMaxWindow = 1024;
constexpr std::size_t kMinOverlap = 64;
constexpr std::size_t kMinSearchRadius = 16;
constexpr std::size_t kMinStretchFrames = 8;
constexpr double kMinTimeRatio = 0.1;
constexpr float kMinRatio = 0.01f;

using Frames = std::vector<StereoFrame>;

// Hann window of `size` (>= 8) weights, 0 at both ends, computed in single
// precision throughout (2 pi as the float 6.2831855).
std::vector<float> hann_window(std::size_t size) {
  std::vector<float> w(size);
  const float last = static_cast<float>(size - 1);
  for (std::size_t m = 0; m < size; ++m) {
    w[m] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(m) / last);
  }
  return w;
}

// One windowed segment of `count` source frames added at output position p.
// Within the overlap the segment adds to what earlier segments left; beyond
// it the segment's frame replaces the output frame, and the frame's window
// sum is restarted with it. Keeping the sum of a contribution that was just
// overwritten would divide the frame by weights it no longer holds: whenever
// the synthesis hop is shorter than window - overlap (every ratio above 1)
// the level would dip once per hop, by 5 % at ratio 1.5 and more beyond.
void overlap_add(Frames& out, std::vector<float>& wsum, const StereoFrame* in, std::size_t count, std::size_t p,
                 std::size_t overlap, const std::vector<float>& w) {
  const std::size_t size = out.size();
  for (std::size_t m = 0; m < count && p + m < size; ++m) {
    const float wm = w[m];
    StereoFrame v{in[m].left * wm, in[m].right * wm};
    if (m < overlap) {
      v.left += out[p + m].left;
      v.right += out[p + m].right;
      wsum[p + m] += wm;
    } else {
      wsum[p + m] = wm;
    }
    out[p + m] = v;
  }
}

void normalise(Frames& out, const std::vector<float>& wsum) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (wsum[i] > 0.0f) {
      out[i].left /= wsum[i];
      out[i].right /= wsum[i];
    }
  }
}

double mean_energy(const StereoFrame* frames, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double l = frames[i].left;
    const double r = frames[i].right;
    sum += (l * l + r * r) * 0.5;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

void apply_gain(Frames& out, float gain) {
  if (gain == 1.0f) return;
  for (StereoFrame& f : out) {
    f.left *= gain;
    f.right *= gain;
  }
}

// Σxy and Σyy over `count` samples, the stretch's hot loop. Eight partial
// sums (sample m goes to sum m mod 8), added up in order at the end; held in
// two four-float vectors so that they live in SIMD registers (the compiler
// does not reorder float sums by itself).
void correlate(const float* x, const float* y, std::size_t count, float& xy_out, float& yy_out) {
  typedef float Vec4 __attribute__((vector_size(16)));
  auto load = [](const float* from) {
    Vec4 v;
    std::memcpy(&v, from, sizeof v);
    return v;
  };
  Vec4 xy0 = {};
  Vec4 xy1 = {};
  Vec4 yy0 = {};
  Vec4 yy1 = {};
  std::size_t m = 0;
  for (; m + 8 <= count; m += 8) {
    const Vec4 x0 = load(x + m);
    const Vec4 x1 = load(x + m + 4);
    const Vec4 y0 = load(y + m);
    const Vec4 y1 = load(y + m + 4);
    xy0 += x0 * y0;
    xy1 += x1 * y1;
    yy0 += y0 * y0;
    yy1 += y1 * y1;
  }
  float sxy = 0.0f;
  float syy = 0.0f;
  for (int j = 0; j < 4; ++j) {
    sxy += xy0[j];
    syy += yy0[j];
  }
  for (int j = 0; j < 4; ++j) {
    sxy += xy1[j];
    syy += yy1[j];
  }
  for (; m < count; ++m) {
    sxy += x[m] * y[m];
    syy += y[m] * y[m];
  }
  xy_out = sxy;
  yy_out = syy;
}

// The segment positions of the full mix, found by the correlation search;
// fills `out` and `wsum` (unnormalised) and answers the output position of
// the last segment written (0 when only the first one was).
std::size_t stretch_main(const StereoFrame* in, std::size_t n, const detail::StretchGeometry& g,
                         const std::vector<float>& w, Frames& out, std::vector<float>& wsum,
                         std::vector<std::size_t>& positions) {
  const std::size_t W = g.window;
  const std::size_t O = g.overlap;
  const std::size_t Ha = g.analysis_hop;
  const std::size_t Hs = g.synthesis_hop;
  const std::size_t B = g.buffer_length;
  const auto S = static_cast<std::int64_t>(g.search_radius);

  overlap_add(out, wsum, in, W, 0, O, w);
  std::size_t last = 0;
  // With W = min(n, 1024) this only runs for n > 1024, so W = 1024, M <= O
  // = 512 and every frame read lies inside the source.
  if (Ha + W >= n) return last;

  positions.reserve(n / Ha + 1);
  std::vector<float> reference(O);
  std::vector<float> candidates(2 * g.search_radius + O + 1);
  const auto max_start = static_cast<std::int64_t>(n - W);
  std::size_t p = Hs;
  double c = static_cast<double>(Ha);
  for (;;) {
    if (p + W >= B) break;
    // A candidate l is judged by how well the source frames leading into it,
    // in[l - M .. l - 1], match the output frames leading into p (the stretch
    // so far, before normalisation): the segment laid at p then continues the
    // output as the source continues itself. Matching the candidate's own
    // first frames in[l .. l + M - 1] against the frames before p instead
    // would misplace every splice by M frames; a steady tone then comes out
    // with its level swinging by more than half. Candidates start at M so
    // that the frames leading into them exist.
    const std::size_t M = std::min({O, p, n});
    const auto k = static_cast<std::int64_t>(std::llround(c));
    const std::int64_t lo = std::max<std::int64_t>(k - S, static_cast<std::int64_t>(M));
    const std::int64_t hi = std::min<std::int64_t>(max_start, k + S);
    std::size_t chosen;
    if (lo > hi) {
      chosen = static_cast<std::size_t>(std::min(k, max_start));
    } else {
      float xx = 0.0f;
      for (std::size_t i = 0; i < M; ++i) {
        const StereoFrame& f = out[p - M + i];
        reference[i] = (f.left + f.right) * 0.5f;
        xx += reference[i] * reference[i];
      }
      // Mono of in[lo - M .. hi - 1]: candidate l compares candidates[l - lo ..].
      const std::size_t first = static_cast<std::size_t>(lo) - M;
      const std::size_t span = static_cast<std::size_t>(hi - lo) + M;
      for (std::size_t i = 0; i < span; ++i) {
        const StereoFrame& f = in[first + i];
        candidates[i] = (f.left + f.right) * 0.5f;
      }
      const float norm_x = std::sqrt(xx);
      float best = -std::numeric_limits<float>::max();
      chosen = static_cast<std::size_t>(lo);
      for (std::int64_t l = lo; l <= hi; ++l) {
        float xy = 0.0f;
        float yy = 0.0f;
        correlate(reference.data(), candidates.data() + (l - lo), M, xy, yy);
        const float score = (xx <= 0.0f || yy <= 0.0f) ? -1.0f : xy / (norm_x * std::sqrt(yy));
        if (score > best) {
          best = score;
          chosen = static_cast<std::size_t>(l);
        }
      }
    }
    positions.push_back(chosen);
    overlap_add(out, wsum, in + chosen, W, p, O, w);
    last = p;
    c += static_cast<double>(Ha);
    p += Hs;
    if (static_cast<std::size_t>(std::floor(c)) + W >= n) break;
  }
  return last;
}

// A stem lane laid along the positions the full mix chose.
SampleBuffer stretch_lane(const SampleBuffer& lane, const detail::StretchGeometry& g, const std::vector<float>& w,
                          const std::vector<std::size_t>& positions, float gain, std::size_t final_length) {
  const std::size_t len = frame_count(lane);
  const StereoFrame* in = len > 0 ? lane->data() : nullptr;
  Frames out(g.buffer_length);
  std::vector<float> wsum(g.buffer_length, 0.0f);
  overlap_add(out, wsum, in, std::min(len, g.window), 0, g.overlap, w);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t from = std::min(len, positions[k]);
    const std::size_t to = std::min(len, positions[k] + g.window);
    if (to > from) overlap_add(out, wsum, in + from, to - from, g.synthesis_hop * (k + 1), g.overlap, w);
  }
  normalise(out, wsum);
  out.resize(final_length);
  apply_gain(out, gain);
  return make_sample_buffer(std::move(out));
}

}  // namespace

float keylock_stretch_ratio(float ratio) noexcept {
  if (!std::isfinite(ratio)) return 1.0f;
  if (std::fabs(ratio - 1.0f) > kKeylockUnityTolerance) return std::max(ratio, kMinRatio);
  return 1.0f;
}

namespace detail {

StretchGeometry stretch_geometry(std::size_t frames, float ratio) noexcept {
  StretchGeometry g;
  g.time_factor = 1.0 / std::max(static_cast<double>(ratio), kMinTimeRatio);
  g.window = std::min(frames, kMaxWindow);
  g.overlap = std::max(g.window / 2, kMinOverlap);
  g.analysis_hop = g.overlap >= g.window ? 1 : g.window - g.overlap;
  const auto hop = std::llround(g.time_factor * static_cast<double>(g.analysis_hop));
  g.synthesis_hop = std::max<std::size_t>(static_cast<std::size_t>(hop), 1);
  g.search_radius = std::max(g.analysis_hop / 2, kMinSearchRadius);
  g.output_length = static_cast<std::size_t>(std::ceil(g.time_factor * static_cast<double>(frames)));
  g.buffer_length = g.output_length + g.window;
  return g;
}

}  // namespace detail

KeylockStretch keylock_stretch(const DeckAudio& source, float ratio) {
  const std::size_t n = source.frames();
  if (n < kMinStretchFrames) return KeylockStretch{source.samples, source.stems, 1.0f};

  // A non-finite ratio would make every size meaningless; it stretches by 1.
  if (!std::isfinite(ratio)) ratio = 1.0f;
  const detail::StretchGeometry g = detail::stretch_geometry(n, ratio);
  const StereoFrame* in = source.samples->data();
  const double energy_in = mean_energy(in, n);

  const std::vector<float> w = hann_window(g.window);
  Frames out(g.buffer_length);
  std::vector<float> wsum(g.buffer_length, 0.0f);
  std::vector<std::size_t> positions;
  const std::size_t last = stretch_main(in, n, g, w, out, wsum, positions);
  normalise(out, wsum);
  wsum = std::vector<float>();  // the lanes need their own; give this one back now

  const std::size_t final_length = std::max(g.window, std::min(g.buffer_length, last + g.window));
  out.resize(final_length);
  const double energy_out = mean_energy(out.data(), out.size());
  float gain = 1.0f;
  if (energy_in > 0.0 && energy_out > 0.0) gain = static_cast<float>(std::sqrt(energy_in) / std::sqrt(energy_out));
  apply_gain(out, gain);

  KeylockStretch result;
  result.samples = make_sample_buffer(std::move(out));
  result.gain = gain;
  if (source.stems) {
    DeckStems lanes;
    for (std::size_t i = 0; i < kStemLanes; ++i) {
      const SampleBuffer& lane = source.stems->lanes[i];
      if (lane) lanes.lanes[i] = stretch_lane(lane, g, w, positions, gain, final_length);
    }
    result.stems = std::move(lanes);
  }
  return result;
}

DeckAudio keylock_rendering(const DeckAudio& source, float ratio) {
  ratio = keylock_stretch_ratio(ratio);
  KeylockStretch stretched = keylock_stretch(source, ratio);
  DeckAudio audio;
  audio.bpm = source.bpm;
  audio.path = source.path;
  audio.sample_rate = source.sample_rate;
  audio.samples = std::move(stretched.samples);
  audio.stems = std::move(stretched.stems);
  audio.first_beat_offset_seconds = source.first_beat_offset_seconds / static_cast<double>(ratio);
  audio.stretch_ratio = ratio;
  return audio;
}

}  // namespace torvex::audio_engine
