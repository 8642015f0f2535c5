#pragma once

// Key detection: the musical key of a track (one of 24), its Camelot code and
// a confidence, from a chroma profile of the first 30 seconds compared with
// the Krumhansl-Kessler major and minor key profiles on each tonic.
// Stateless; runs on the caller's thread (decoding blocks). Any number of
// calls may run at once: the FFT planner, which is not thread-safe, is
// serialised inside.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace torvex::key_detection {

struct KeyResult {
  std::string key;            // "C# Minor"
  std::string camelot;        // "12A"
  double confidence = 0.0;    // 50..100
  std::uint8_t key_code = 0;  // tonic pitch class, + 12 for minor

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("key", s.key);
    v("camelot", s.camelot);
    v("confidence", s.confidence);
    v("key_code", s.key_code);
  }
  bool operator==(const KeyResult&) const = default;
};

using Chroma = std::array<float, 12>;
using KeyProfile = std::array<double, 12>;

inline constexpr KeyProfile kMajorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr KeyProfile kMinorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// The key of the file's first 30 seconds.
foundation::Result<KeyResult> detect_key(const std::filesystem::path& path);

// The key of mono samples at the given rate (only the first 30 seconds
// count). Fails with "Audio too short for analysis" under 12288 samples.
foundation::Result<KeyResult> detect_key_from_samples(const std::vector<float>& samples, double sample_rate);

// The chroma vector of the samples (8192-point frames, hop 4096).
Chroma compute_chroma(const std::vector<float>& samples, double sample_rate);

// Cosine similarity of the chroma and the profile placed on the tonic (0..11).
double calculate_correlation(const Chroma& chroma, const KeyProfile& profile, int tonic);

}  // namespace torvex::key_detection
