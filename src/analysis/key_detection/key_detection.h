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
#include <memory>
#include <mutex>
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

// The analysis decoding's opening errors in the words of the key detection
// and the waveform: "Unsupported format" becomes "Failed to probe audio
// file", "No default track found" "No default audio track found" and
// "Unsupported codec" "Failed to create decoder" (causes kept); any other
// error comes back unchanged.
foundation::Error with_decoder_step_messages(const foundation::Error& e);

// FFTW's planner (plan creation and destruction) is not thread-safe:
// every plan of the process is made and destroyed under this lock.
// Executing a plan needs no lock.
std::mutex& fftw_planner_mutex();

// A forward real-to-complex FFT of n points (single precision, unscaled),
// planned once at construction under the planner lock and executed as often
// as needed. One object belongs to one thread at a time.
class RealFft {
 public:
  explicit RealFft(std::size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  // The n input samples, written before run().
  float* input();
  void run();
  // sqrt(re^2 + im^2) of bin 0 .. n/2 after run().
  float magnitude(std::size_t bin) const;
  // re^2 + im^2 of bins 0 .. count - 1 (count at most n/2 + 1) after run(),
  // into out.
  void powers(float* out, std::size_t count) const;

 private:
  struct Plan;
  std::unique_ptr<Plan> p_;
};

// The Hann weights (1 - cos(2 pi i / (n - 1))) / 2 of an n-point window, in
// 32-bit floats; n >= 2.
std::vector<float> hann_window(std::size_t n);

// Cosine similarity of the chroma and the profile placed on the tonic (0..11).
double calculate_correlation(const Chroma& chroma, const KeyProfile& profile, int tonic);

}  // namespace torvex::key_detection
