#include "bpm_detection/bpm_detection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/pages.h"

namespace torvex::bpm_detection {

using foundation::Error;
using foundation::Result;

Result<AnalysisBuffer> extract_audio_samples(const std::filesystem::path& path) {
  return extract_audio_samples(path, ExtractOptions{});
}

Result<audio_decoder::AudioFile> open_audio_file(const std::filesystem::path& path, audio_decoder::TrackChoice choice) {
  auto file = audio_decoder::AudioFile::open(path, choice);
  if (file) return std::move(*file);
  const auto& failure = file.error();
  switch (failure.step) {
    case audio_decoder::OpenStep::Open:
      return Error("Failed to open audio file", failure.error);
    case audio_decoder::OpenStep::Probe:
      return Error("Unsupported format", failure.error);
    case audio_decoder::OpenStep::NoTrack:
      return Error(choice == audio_decoder::TrackChoice::DefaultAudio ? "No default track found"
                                                                      : "No audio track found");
    case audio_decoder::OpenStep::Codec:
      break;
  }
  return Error("Unsupported codec", failure.error);
}

Result<AnalysisBuffer> extract_audio_samples(const std::filesystem::path& path, const ExtractOptions& options) {
  auto file = open_audio_file(path);
  if (!file) return file.error();
  if (!file->track().sample_rate && !options.assumed_sample_rate) return Error("No sample rate");
  const std::uint32_t rate = file->track().sample_rate.value_or(options.assumed_sample_rate.value_or(0));
  const std::size_t cap =
      std::isinf(options.max_seconds)
          ? std::numeric_limits<std::size_t>::max()
          : foundation::saturating_cast<std::size_t>(options.max_seconds * static_cast<double>(rate));

  AnalysisBuffer buffer;
  buffer.sample_rate = static_cast<double>(rate);
  // The declared length and rate only size the first allocation; a file
  // may lie about both.
  std::size_t expected = cap;
  if (const auto frames = file->track().frame_count) expected = std::min<std::uint64_t>(expected, *frames);
  buffer.samples.reserve(std::min<std::size_t>(expected, std::size_t{1} << 26));
  // A block this large is a mapping of its own (deck loads keep blocks of
  // 4 MiB and more out of the allocator's arenas), fresh at every analysis,
  // and the decoded samples fill it at once.
  foundation::advise_huge_pages(buffer.samples.data(), buffer.samples.capacity() * sizeof(float));
  // Each frame's channels are summed in their order from 0 and scaled by
  // 1 / channels; a mono frame is taken as it is.
  auto on_block = [&](const audio_decoder::Block& block) {
    const std::size_t c = static_cast<std::size_t>(std::max(1, block.channels));
    const float inv = 1.0f / static_cast<float>(c);
    const std::size_t at = buffer.samples.size();
    const std::size_t n = std::min(block.frames, cap - at);
    buffer.samples.resize(at + n);
    float* out = buffer.samples.data() + at;
    const float* s = block.samples;
    if (c == 1) {
      for (std::size_t f = 0; f < n; ++f) out[f] = 0.0f + s[f];
    } else if (c == 2) {
      // The common case, in a loop the compiler can vectorise.
      for (std::size_t f = 0; f < n; ++f) out[f] = (0.0f + s[2 * f] + s[2 * f + 1]) * inv;
    } else {
      for (std::size_t f = 0; f < n; ++f) {
        float sum = 0.0f;
        for (std::size_t ch = 0; ch < c; ++ch) sum += s[f * c + ch];
        out[f] = sum * inv;
      }
    }
  };
  auto on_error = [&](const Error& e) {
    if (options.log_decode_errors) foundation::log_line("Decode error: " + e.to_string());
  };
  auto stopped = [&] { return options.stop != nullptr && options.stop->load(std::memory_order_relaxed); };
  while (buffer.samples.size() < cap && !stopped() && file->decode_next(on_block, on_error)) {}
  if (buffer.samples.empty()) return Error("No audio samples extracted");
  return buffer;
}

namespace {

template <class R>
Result<R> detect_with_fallback(const AnalysisBuffer& buffer) {
  auto auto_result = detect_bpm_autocorrelation(buffer.samples, buffer.sample_rate);
  if (auto_result) return std::move(*auto_result);
  auto onset_result = detect_bpm_onset(buffer.samples, buffer.sample_rate);
  if (onset_result) return std::move(*onset_result);
  return Error("Failed to detect BPM using all available methods");
}

}  // namespace

Result<BPMResult> detect_bpm(const std::filesystem::path& path) {
  auto buffer = extract_audio_samples(path);
  if (!buffer) return buffer.error();
  return detect_with_fallback<BPMResult>(*buffer);
}

Result<BPMResult> detect_bpm(const AnalysisBuffer& buffer) { return detect_with_fallback<BPMResult>(buffer); }

Result<AnalysisResult> detect_bpm_and_energy(const std::filesystem::path& path) {
  auto buffer = extract_audio_samples(path);
  if (!buffer) return buffer.error();
  auto tempo = detect_with_fallback<BPMResult>(*buffer);
  if (!tempo) return tempo.error();
  AnalysisResult out;
  out.bpm = tempo->bpm;
  out.confidence = tempo->confidence;
  out.method = tempo->method;
  out.energy = calculate_energy(buffer->samples, buffer->sample_rate);
  return out;
}

namespace {

// Correlation of the energy envelope at the lags after the scan, which reads
// lags beyond the scan's range (multiples of the beat period up to ~10 s).
// Values are kept less the envelope's squared mean, the correlation of
// unrelated frames, so that what remains is the periodic part. Each lag is
// the mean product of values `lag` frames apart, as in the scan, summed in
// eight partial sums so that several multiply-adds are in flight; it differs
// from the scan's sequential sum only in rounding. Lags at or past the
// envelope's end have nothing to correlate and read 0.
class Correlogram {
 public:
  Correlogram(const std::vector<float>& env, double baseline) : env_(env), baseline_(baseline) {}

  double at(std::ptrdiff_t lag) {
    if (lag <= 0 || static_cast<std::size_t>(lag) >= env_.size()) return 0.0;
    const auto index = static_cast<std::size_t>(lag);
    if (index >= cache_.size()) cache_.resize(index + 1, std::numeric_limits<double>::quiet_NaN());
    double& value = cache_[index];
    if (std::isnan(value)) value = correlate(index) - baseline_;
    return value;
  }

  // The correlation around a peak: its lag and the two beside it.
  double mass(std::ptrdiff_t lag) { return at(lag - 1) + at(lag) + at(lag + 1); }

 private:
  double correlate(std::size_t lag) const {
    const std::size_t n = env_.size() - lag;
    const float* a = env_.data();
    const float* b = env_.data() + lag;
    std::array<float, 8> partial{};
    std::size_t i = 0;
    for (; i + partial.size() <= n; i += partial.size()) {
      for (std::size_t j = 0; j < partial.size(); ++j) partial[j] += a[i + j] * b[i + j];
    }
    double sum = 0.0;
    for (; i < n; ++i) sum += static_cast<double>(a[i] * b[i]);
    for (float p : partial) sum += static_cast<double>(p);
    return sum / static_cast<double>(n);
  }

  const std::vector<float>& env_;
  double baseline_;
  std::vector<double> cache_;
};

// The shorter period wins the beat lag when the mass of its peak is at least
// this share of the best lag's.
constexpr double kShorterPeriodMass = 0.8;
// The periodicity is clear when the scan's best correlation is at least this
// many times its median.
constexpr double kClearPeriodicity = 1.5;
// The period is fitted over the peaks at its multiples up to this many
// seconds of lag, and only over peaks at least this share of the beat peak's
// height (both above the baseline).
constexpr double kFitSeconds = 10.0;
constexpr double kFitPeakShare = 0.3;

// Sub-frame position of the peak at integer lag m: the vertex of the parabola
// through m and its neighbours; m itself when they do not make a maximum.
double parabolic_vertex(Correlogram& c, std::ptrdiff_t m) {
  const double left = c.at(m - 1), mid = c.at(m), right = c.at(m + 1);
  const double curvature = left - 2.0 * mid + right;
  if (!(curvature < 0.0) || mid < left || mid < right) return static_cast<double>(m);
  return static_cast<double>(m) + 0.5 * (left - right) / curvature;
}

// Sub-frame position of the peak at integer lag m, for the period fit: the
// centroid of the correlation over a window of +-kCentroidHalfWidth lags
// centred on the position itself (found in a few steps from m), the edge lags
// weighted by how much of them the window covers. Each frame integrates the
// signal over 10 ms, so a correlation peak sampled at whole lags keeps its
// centroid where the peak truly is, however narrow the beat pulse. The
// parabola through three lags is drawn towards the whole lag by a narrow
// peak, and when the period lies near a whole frame count that pull does not
// average out over the multiples (up to 0.05 BPM on click tracks).
constexpr double kCentroidHalfWidth = 2.5;

double peak_centroid(Correlogram& c, std::ptrdiff_t m) {
  double position = static_cast<double>(m);
  for (int step = 0; step < 4; ++step) {
    const double lo = position - kCentroidHalfWidth;
    const double hi = position + kCentroidHalfWidth;
    double weight = 0.0, moment = 0.0;
    for (auto lag = static_cast<std::ptrdiff_t>(std::floor(lo)); lag <= static_cast<std::ptrdiff_t>(std::ceil(hi));
         ++lag) {
      const auto x = static_cast<double>(lag);
      const double cover = std::clamp(std::min(hi, x + 0.5) - std::max(lo, x - 0.5), 0.0, 1.0);
      const double y = c.at(lag) * cover;
      weight += y;
      moment += y * x;
    }
    if (!(weight > 0.0)) break;
    const double next = moment / weight;
    if (!(std::fabs(next - static_cast<double>(m)) <= 1.0)) break;
    position = next;
  }
  return position;
}

}  // namespace

Result<BPMResult> detect_bpm_autocorrelation(const std::vector<float>& samples, double sample_rate) {
  const auto hop = foundation::saturating_cast<std::size_t>(sample_rate * 0.01);
  // A rate below 100 Hz gives no frame length at all: too short to analyse.
  if (samples.empty() || hop == 0) return Error("Audio too short for BPM detection");

  std::vector<float> env;
  env.reserve(samples.size() / hop + 1);
  for (std::size_t start = 0; start < samples.size(); start += hop) {
    const std::size_t end = std::min(samples.size(), start + hop);
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += samples[i] * samples[i];
    env.push_back(sum / static_cast<float>(end - start));
  }
  if (env.size() < 100) return Error("Audio too short for BPM detection");

  const std::size_t len = env.size();
  const double fps = sample_rate / static_cast<double>(hop);
  const auto min_lag = foundation::saturating_cast<std::size_t>(fps / 3.0);
  const auto max_lag = foundation::saturating_cast<std::size_t>(fps);

  float best = 0.0f;
  std::size_t best_lag = min_lag;
  std::vector<float> scan;
  scan.reserve(max_lag - min_lag + 1);
  for (std::size_t lag = min_lag; lag <= max_lag && lag < len; ++lag) {
    float sum = 0.0f;
    for (std::size_t i = 0; i + lag < len; ++i) sum += env[i] * env[i + lag];
    const float c = sum / static_cast<float>(len - lag);
    scan.push_back(c);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }

  float env_sum = 0.0f;
  for (float e : env) env_sum += e;
  const float mean = env_sum / static_cast<float>(len);

  // The scan compares single lags, and a narrow beat pulse that falls between
  // two frames spreads its correlation over both: the lag of two or three
  // beats, which may fall on a whole frame count, can then beat the lag of
  // one. Periods are compared by the mass around their peaks instead, and the
  // shortest one (a third, then a half of the best lag) wins when its mass is
  // close to the best one's.
  Correlogram corr(env, static_cast<double>(mean) * static_cast<double>(mean));
  auto beat_lag = static_cast<std::ptrdiff_t>(best_lag);
  const double best_mass = corr.mass(beat_lag);
  if (best > 0.0f && best_mass > 0.0) {
    for (const std::size_t divisor : {std::size_t{3}, std::size_t{2}}) {
      const double centre = static_cast<double>(best_lag) / static_cast<double>(divisor);
      std::ptrdiff_t peak = -1;
      for (auto lag = static_cast<std::ptrdiff_t>(std::ceil(centre - 1.0));
           lag <= static_cast<std::ptrdiff_t>(std::floor(centre + 1.0)); ++lag) {
        if (lag < static_cast<std::ptrdiff_t>(min_lag) || static_cast<std::size_t>(lag) - min_lag >= scan.size())
          continue;
        if (peak < 0 ||
            scan[static_cast<std::size_t>(lag) - min_lag] > scan[static_cast<std::size_t>(peak) - min_lag]) {
          peak = lag;
        }
      }
      if (peak >= 0 && corr.mass(peak) >= kShorterPeriodMass * best_mass) {
        beat_lag = peak;
        break;
      }
    }
  }

  // The period below one frame: first the vertex through the beat peak and
  // its neighbours, then a least-squares fit of p_k = k * P over the peaks at
  // the period's multiples, each found near the multiple the fit so far
  // predicts, so that the period is measured over many beats.
  double period_frames = parabolic_vertex(corr, beat_lag);
  const double beat_height = corr.at(beat_lag);
  const double fit_limit = std::min(kFitSeconds * fps, static_cast<double>(len - 1) / 2.0);
  if (beat_height > 0.0) {
    double sum_kp = 0.0, sum_kk = 0.0;
    for (std::size_t k = 1; static_cast<double>(k) * period_frames + 2.0 <= fit_limit; ++k) {
      const double predicted = static_cast<double>(k) * period_frames;
      const auto nearest = static_cast<std::ptrdiff_t>(std::llround(predicted));
      std::ptrdiff_t m = nearest;
      for (std::ptrdiff_t lag = nearest - 1; lag <= nearest + 1; ++lag) {
        if (corr.at(lag) > corr.at(m)) m = lag;
      }
      const double height = corr.at(m);
      if (height < corr.at(m - 1) || height < corr.at(m + 1) || height < kFitPeakShare * beat_height) continue;
      const double position = peak_centroid(corr, m);
      if (std::fabs(position - predicted) > 1.0) continue;
      const auto kd = static_cast<double>(k);
      sum_kp += kd * position;
      sum_kk += kd * kd;
      period_frames = sum_kp / sum_kk;
    }
  }

  const double period = static_cast<double>(hop) * period_frames / sample_rate;
  const double raw = 60.0 / period;

  // A clear periodicity is taken as measured, only moved by octaves into
  // 70..140 BPM; folding it onto 2/3 or 3/4 of itself would put grid lines
  // between the beats. Flat material with no clear periodicity goes through
  // the harmonic correction, which prefers common dance tempos.
  std::vector<float> sorted = scan;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const float median = sorted.empty() ? 0.0f : sorted[sorted.size() / 2];
  const bool clear = best > 0.0f && static_cast<double>(best) >= kClearPeriodicity * static_cast<double>(median);
  double bpm = raw;
  if (clear && std::isfinite(raw) && raw > 0.0) {
    while (bpm > 140.0) bpm /= 2.0;
    while (bpm < 70.0) bpm *= 2.0;
  } else {
    bpm = correct_bpm_harmonic(raw);
  }
  float confidence = 100.0f * best / mean;
  if (std::isnan(confidence)) {
    confidence = 100.0f;
  } else {
    confidence = std::clamp(confidence, 0.0f, 100.0f);
  }

  BPMResult result;
  result.bpm = bpm;
  result.confidence = confidence;
  result.method = "autocorrelation";
  return result;
}

std::vector<float> onset_window_energies(const std::vector<float>& samples) {
  const std::size_t n = samples.size();
  const std::size_t frames = (n + kOnsetHop - 1) / kOnsetHop;
  std::vector<float> energies(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * kOnsetHop;
    const std::size_t end = std::min(n, start + kOnsetWindow);
    float energy = 0.0f;
    for (std::size_t i = start; i < end; ++i) energy += samples[i] * samples[i];
    energies[k] = energy;
  }
  return energies;
}

Result<BPMResult> detect_bpm_onset(const std::vector<float>& samples, double sample_rate) {
  if (samples.empty()) return Error("Not enough onsets detected");
  const std::vector<float> energies = onset_window_energies(samples);

  std::vector<double> onsets;
  float previous = 0.0f;
  for (std::size_t k = 0; k < energies.size(); ++k) {
    if (std::max(energies[k] - previous, 0.0f) > 0.5f * previous) {
      onsets.push_back(static_cast<double>(k * kOnsetHop) / sample_rate);
    }
    previous = energies[k];
  }
  if (onsets.size() < 2) return Error("Not enough onsets detected");

  struct Bucket {
    double bpm;
    std::uint64_t count;
  };
  std::vector<Bucket> buckets;
  const std::size_t intervals = onsets.size() - 1;
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    const double tempo = 60.0 / (onsets[i] - onsets[i - 1]);
    if (!(tempo >= 60.0 && tempo <= 180.0)) continue;
    auto it =
        std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& b) { return std::fabs(b.bpm - tempo) < 5.0; });
    if (it != buckets.end()) {
      ++it->count;
    } else {
      buckets.push_back(Bucket{tempo, 1});
    }
  }
  if (buckets.empty()) return Error("No valid BPM detected from onsets");
  std::stable_sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) { return a.count > b.count; });

  BPMResult result;
  result.bpm = correct_bpm_harmonic(buckets.front().bpm);
  result.confidence =
      std::min(static_cast<double>(buckets.front().count) / static_cast<double>(intervals) * 100.0, 100.0);
  result.method = "onset_detection";
  return result;
}

double correct_bpm_harmonic(double x) {
  if (!std::isfinite(x) || !(x > 0.0)) return x;
  // A tempo the DJ range already holds is what was measured: folding it onto
  // a nearer common tempo turned a 128 BPM track measured at 127.66 into 85.1.
  if (x >= 70.0 && x <= 140.0) return x;

  static constexpr std::array<double, 14> kCommon = {70, 75, 80, 85, 90, 95, 100, 110, 120, 124, 126, 128, 130, 140};
  auto distance = [](double t) {
    double d = std::numeric_limits<double>::infinity();
    for (double c : kCommon) d = std::min(d, std::fabs(t - c));
    return d;
  };
  const double fallback = std::clamp(x, 55.0, 180.0);
  const double base_dist = distance(fallback);
  const double base_bonus = 6.0 * std::exp(-8.0 * base_dist * base_dist);

  static constexpr std::array<double, 7> kMultipliers = {0.5, 2.0 / 3.0, 0.75, 1.0, 1.5, 4.0 / 3.0, 2.0};
  bool have = false;
  double best = fallback;
  double best_score = 0.0;
  for (double m : kMultipliers) {
    const double c = x * m;
    if (!(c >= 55.0 && c <= 180.0)) continue;
    const bool in_range = c >= 70.0 && c <= 140.0;
    const double d = distance(c);
    double score = (in_range ? 10.0 : -5.0) + 12.0 * std::exp(-(d * d) / 0.98);
    if (std::fabs(m - 1.0) < 1e-9) {
      score += base_bonus;
      if (in_range) score += 3.0;
    } else {
      score += base_dist > d ? 50.0 * (base_dist - d) : -2.0;
      if (std::fabs(m - 0.5) < 1e-9 || std::fabs(m - 2.0) < 1e-9) score += 0.5;
    }
    if (!have || score > best_score) {
      have = true;
      best = c;
      best_score = score;
    }
  }
  return have ? best : fallback;
}

double calculate_energy(const std::vector<float>& samples, double sample_rate) {
  if (samples.empty()) return 0.5;
  const auto chunk = foundation::saturating_cast<std::size_t>(sample_rate * 0.1);
  float rms = 0.0f;
  if (chunk == 0 || chunk > samples.size()) {
    float sum = 0.0f;
    for (float s : samples) sum += s * s;
    const float mean_square = sum / static_cast<float>(samples.size());
    if (mean_square == 0.0f) return 0.0;
    rms = std::sqrt(mean_square);
  } else {
    std::vector<float> values;
    values.reserve(samples.size() / chunk + 1);
    for (std::size_t start = 0; start < samples.size(); start += chunk) {
      const std::size_t end = std::min(samples.size(), start + chunk);
      float sum = 0.0f;
      for (std::size_t i = start; i < end; ++i) sum += samples[i] * samples[i];
      values.push_back(std::sqrt(sum / static_cast<float>(end - start)));
    }
    std::sort(values.begin(), values.end());
    const std::size_t count = values.size();
    rms = values[std::min(count - 1, static_cast<std::size_t>(static_cast<double>(count) * 0.9))];
    if (!(rms > 0.0f)) return 0.0;
  }
  const double db = 20.0 * std::log10(static_cast<double>(rms));
  return std::clamp((db + 50.0) / 50.0, 0.0, 1.0);
}

std::uint8_t calculate_energy_level(const std::vector<float>& samples) {
  if (samples.empty()) return 5;
  float sum_sq = 0.0f, sum_abs = 0.0f, peak = 0.0f;
  for (float s : samples) {
    sum_sq += s * s;
    sum_abs += std::fabs(s);
    peak = std::max(peak, std::fabs(s));
  }
  const float n = static_cast<float>(samples.size());
  const float rms = std::sqrt(sum_sq / n);
  const float spread = peak - sum_abs / n;
  const float level = 6.0f * std::min(10.0f * rms, 10.0f) + 4.0f * std::min(20.0f * spread, 10.0f);
  return foundation::saturating_round<std::uint8_t>(std::clamp(level, 1.0f, 10.0f));
}

}  // namespace torvex::bpm_detection
