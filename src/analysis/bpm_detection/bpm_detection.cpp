#include "bpm_detection/bpm_detection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "audio_decoder/audio_decoder.h"
#include "foundation/log.h"
#include "foundation/numbers.h"

namespace torvex::bpm_detection {

using foundation::Error;
using foundation::Result;

Result<AnalysisBuffer> extract_audio_samples(const std::filesystem::path& path) {
  return extract_audio_samples(path, ExtractOptions{});
}

Result<AnalysisBuffer> extract_audio_samples(const std::filesystem::path& path, const ExtractOptions& options) {
  auto file = audio_decoder::AudioFile::open(path);
  if (!file) {
    const auto& failure = file.error();
    switch (failure.step) {
      case audio_decoder::OpenStep::Open:
        return Error("Failed to open audio file", failure.error);
      case audio_decoder::OpenStep::Probe:
        return Error("Unsupported format", failure.error);
      case audio_decoder::OpenStep::NoTrack:
        return Error("No default track found");
      case audio_decoder::OpenStep::Codec:
        return Error("Unsupported codec", failure.error);
    }
  }
  if (!file->track().sample_rate) return Error("No sample rate");
  const std::uint32_t rate = *file->track().sample_rate;
  const std::size_t cap = foundation::saturating_cast<std::size_t>(options.max_seconds * static_cast<double>(rate));

  AnalysisBuffer buffer;
  buffer.sample_rate = static_cast<double>(rate);
  // The declared length and rate only size the first allocation; a file
  // may lie about both.
  std::size_t expected = cap;
  if (const auto frames = file->track().frame_count) expected = std::min<std::uint64_t>(expected, *frames);
  buffer.samples.reserve(std::min<std::size_t>(expected, std::size_t{1} << 26));
  auto on_block = [&](const audio_decoder::Block& block) {
    const std::size_t c = static_cast<std::size_t>(std::max(1, block.channels));
    const float inv = 1.0f / static_cast<float>(c);
    for (std::size_t f = 0; f < block.frames && buffer.samples.size() < cap; ++f) {
      const float* s = block.samples + f * c;
      float sum = 0.0f;
      for (std::size_t ch = 0; ch < c; ++ch) sum += s[ch];
      buffer.samples.push_back(c == 1 ? sum : sum * inv);
    }
  };
  auto on_error = [&](const Error& e) {
    if (options.log_decode_errors) foundation::log_line("Decode error: " + e.to_string());
  };
  while (buffer.samples.size() < cap && file->decode_next(on_block, on_error)) {}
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
  for (std::size_t lag = min_lag; lag <= max_lag && lag < len; ++lag) {
    float sum = 0.0f;
    for (std::size_t i = 0; i + lag < len; ++i) sum += env[i] * env[i + lag];
    const float c = sum / static_cast<float>(len - lag);
    if (c > best) {
      best = c;
      best_lag = lag;
    }
  }

  const double period = static_cast<double>(hop) * static_cast<double>(best_lag) / sample_rate;
  const double raw = 60.0 / period;

  float env_sum = 0.0f;
  for (float e : env) env_sum += e;
  const float mean = env_sum / static_cast<float>(len);
  float confidence = 100.0f * best / mean;
  if (std::isnan(confidence)) {
    confidence = 100.0f;
  } else {
    confidence = std::clamp(confidence, 0.0f, 100.0f);
  }

  BPMResult result;
  result.bpm = correct_bpm_harmonic(raw);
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
