#pragma once

// Waveform: a track's overview for the library. A peak list of at most 1000
// minimum/maximum pairs over the whole file, scaled into 0..1 with silence
// at 0.5, and three band lists (low up to 250 Hz, middle 250..4000 Hz, high
// 4000..20000 Hz) of at most 1000 values each, each scaled by its own
// loudest frame, from 2048-point Hann-windowed spectra every 1024 samples.
//
// Plain, stateless functions on the caller's thread; any number may run at
// once (the FFT plan of each call is made under the process's planner lock).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace torvex::waveform {

struct FrequencyBands {
  std::vector<float> low;
  std::vector<float> mid;
  std::vector<float> high;

  bool operator==(const FrequencyBands&) const = default;
};

struct WaveformExtractionResult {
  std::vector<float> peaks;                       // min, max per chunk; at most 2000 values in 0..1
  std::optional<FrequencyBands> frequency_bands;  // always filled here
  std::uint64_t sample_count = 0;                 // mono samples decoded (frames of the file)

  bool operator==(const WaveformExtractionResult&) const = default;
};

// The rate the band step assumes for a track that declares none.
inline constexpr std::uint32_t kAssumedSampleRate = 44100;

// Decodes the whole file (the default track mixed to mono) and computes its
// waveform. Errors: "Failed to open audio file", "Failed to probe audio
// file", "No default audio track found", "Failed to create decoder" (with
// the decoder's cause), "No audio samples extracted". Packets that fail to
// decode are skipped silently; a missing sample rate is no error.
foundation::Result<WaveformExtractionResult> extract_waveform_peaks(const std::filesystem::path& path);

// extract_waveform_peaks with "Failed to generate waveform for: {path}" in
// front of its error.
foundation::Result<WaveformExtractionResult> generate_waveform(const std::filesystem::path& path);

// The waveform of mono samples at the given rate (the steps after decoding).
// At rates under 8000 Hz the middle and high bands (under 500 Hz also the
// low band) reach past the spectrum's 1024 bins; a band left with no bins
// is 0 in every frame.
WaveformExtractionResult waveform_from_samples(const std::vector<float>& samples, double sample_rate);

}  // namespace torvex::waveform
