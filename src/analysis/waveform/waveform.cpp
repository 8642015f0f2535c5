/*
 * Turns a track's samples into the data for an overview drawing: scaled minimum/maximum pairs and
 * three frequency band lists. Decoding comes first, then one mono buffer feeds two independent
 * passes, one over the raw samples and one over windowed spectra. Each pass shortens its output by
 * fixed-size chunks, so long tracks give coarser points rather than more of them. A decoding
 * failure ends the work before either pass runs, while an empty or very short buffer still gives a
 * result.
 */
#include "waveform/waveform.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bpm_detection/bpm_detection.h"
#include "key_detection/key_detection.h"

namespace torvex::waveform {

using foundation::Error;
using foundation::Result;

namespace {

constexpr std::size_t kMaxPoints = 1000;
constexpr std::size_t kWindow = 2048;
constexpr std::size_t kHop = 1024;
constexpr std::size_t kBins = kWindow / 2;

// Rounds up without forming a + b - 1, which could overflow; b must not be zero.
std::size_t ceil_div(std::size_t a, std::size_t b) { return a / b + (a % b != 0 ? 1 : 0); }

std::vector<float> peak_list(const std::vector<float>& samples) {
  std::vector<float> peaks;
  if (samples.empty()) return peaks;
  // Rounding up keeps the pair count within kMaxPoints: 2500 samples give chunks of 3 and 834
  // pairs, the last from a single sample. The early return above keeps chunk at least 1, so the
  // loop advances.
  const std::size_t chunk = ceil_div(samples.size(), kMaxPoints);
  peaks.reserve(2 * ceil_div(samples.size(), chunk));
  float m = 0.0f;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const auto first = samples.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + chunk));
    const auto [lo, hi] = std::minmax_element(first, last);
    peaks.push_back(*lo);
    peaks.push_back(*hi);
    m = std::max({m, std::fabs(*lo), std::fabs(*hi)});
  }
  // Needs a second pass because m is the largest magnitude of the whole track. One shared divisor
  // keeps zero at 0.5: with m = 0.5, a sample of -0.25 becomes 0.25.
  for (float& v : peaks) v = m > 0.0f ? (v / m + 1.0f) * 0.5f : 0.5f;
  return peaks;
}

// The first bin at or above hz, at most kBins.
std::size_t edge_bin(double hz, double bin_width) {
  const double bin = std::ceil(hz / bin_width);
  // Compared as a double before the cast, since a tiny bin width can give a value too large for
  // size_t.
  return bin >= static_cast<double>(kBins) ? kBins : static_cast<std::size_t>(bin);
}

// Expects non-negative values; an all-zero list stays as it is, avoiding a division by zero.
void scale_to_largest(std::vector<float>& values) {
  const float largest = values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
  if (largest > 0.0f) {
    for (float& v : values) v /= largest;
  }
}

// Means of consecutive chunks of ceil(size / 1000) values.
void reduce(std::vector<float>& values) {
  if (values.size() <= kMaxPoints) return;
  const std::size_t chunk = ceil_div(values.size(), kMaxPoints);
  std::vector<float> out;
  out.reserve(ceil_div(values.size(), chunk));
  for (std::size_t at = 0; at < values.size(); at += chunk) {
    const std::size_t end = std::min(values.size(), at + chunk);
    float sum = 0.0f;
    for (std::size_t i = at; i < end; ++i) sum += values[i];
    // Divides by the chunk's real length, so a short last chunk is not pulled towards zero.
    out.push_back(sum / static_cast<float>(end - at));
  }
  values = std::move(out);
}

FrequencyBands band_lists(const std::vector<float>& samples, double sample_rate) {
  FrequencyBands bands;
  // Guarantees at least one frame below and keeps the unsigned subtraction from wrapping.
  if (samples.size() < kWindow + kHop) {
    bands.low = {0.0f};
    bands.mid = {0.0f};
    bands.high = {0.0f};
    return bands;
  }
  const double rate = sample_rate > 0.0 ? sample_rate : static_cast<double>(kAssumedSampleRate);
  const double w = rate / static_cast<double>(kWindow);
  // At 44100 Hz a bin is about 21.53 Hz wide, so the edges are bins 12, 186 and 929.
  const std::size_t low_end = edge_bin(250.0, w);
  const std::size_t mid_end = edge_bin(4000.0, w);
  const std::size_t high_end = edge_bin(20000.0, w);
  // A band's energy: the root of its bins' summed squared magnitudes. A
  // reversed range (edges past the last bin at low rates) has no bins.
  auto band_energy = [](const std::vector<float>& powers, std::size_t from, std::size_t to) {
    float sum = 0.0f;
    for (std::size_t k = from; k < to; ++k) sum += powers[k];
    return std::sqrt(sum);
  };

  const std::size_t frames = (samples.size() - kWindow) / kHop;
  bands.low.reserve(frames);
  bands.mid.reserve(frames);
  bands.high.reserve(frames);
  const std::vector<float> window = key_detection::hann_window(kWindow);
  std::vector<float> powers(kBins);
  key_detection::RealFft fft(kWindow);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = samples.data() + f * kHop;
    float* in = fft.input();
    for (std::size_t i = 0; i < kWindow; ++i) in[i] = frame[i] * window[i];
    fft.run();
    fft.powers(powers.data(), kBins);
    // Starts at bin 1 to leave out the constant offset. The ranges are half-open, so neighbouring
    // bands share no bin.
    bands.low.push_back(band_energy(powers, 1, low_end));
    bands.mid.push_back(band_energy(powers, low_end, mid_end));
    bands.high.push_back(band_energy(powers, mid_end, high_end));
  }
  for (auto* list : {&bands.low, &bands.mid, &bands.high}) {
    // Scaling precedes averaging, so a reduced list may peak below 1.
    scale_to_largest(*list);
    reduce(*list);
  }
  return bands;
}

}  // namespace

WaveformExtractionResult waveform_from_samples(const std::vector<float>& samples, double sample_rate) {
  WaveformExtractionResult r;
  r.peaks = peak_list(samples);
  r.frequency_bands = band_lists(samples, sample_rate);
  r.sample_count = samples.size();
  return r;
}

Result<WaveformExtractionResult> extract_waveform_peaks(const std::filesystem::path& path) {
  bpm_detection::ExtractOptions options;
  options.max_seconds = std::numeric_limits<double>::infinity();
  options.log_decode_errors = false;
  options.assumed_sample_rate = kAssumedSampleRate;
  auto buffer = bpm_detection::extract_audio_samples(path, options);
  if (!buffer) return key_detection::with_decoder_step_messages(buffer.error());
  return waveform_from_samples(buffer->samples, buffer->sample_rate);
}

Result<WaveformExtractionResult> generate_waveform(const std::filesystem::path& path) {
  auto r = extract_waveform_peaks(path);
  if (!r) return Error("Failed to generate waveform for: " + path.string(), r.error());
  return r;
}

}  // namespace torvex::waveform
