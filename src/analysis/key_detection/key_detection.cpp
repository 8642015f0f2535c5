/*
 * Estimates the musical key of a recording from the first 30 seconds of its mono samples.
 * Overlapping windowed frames go through a Fourier transform, and the bin magnitudes are summed
 * into twelve pitch classes. That sum is compared with a major and a minor profile at each of the
 * twelve tonics, and the best match is named and translated to its wheel code. RealFft owns one
 * pair of buffers, so its calls go in order: fill input, run, then read the magnitudes or powers.
 */
#include "key_detection/key_detection.h"

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "bpm_detection/bpm_detection.h"
#include "camelot/camelot.h"

namespace torvex::key_detection {

using foundation::Error;
using foundation::Result;

namespace {

constexpr std::size_t kFrame = 8192;
constexpr std::size_t kHop = 4096;
constexpr double kSeconds = 30.0;
// The index is the pitch class, with C as 0; compute_chroma and the key codes count the same way.
constexpr std::array<const char*, 12> kNoteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

// Matches on the exact message texts of the audio extraction, so a rewording there must be
// repeated here. The cause is carried over, and other errors pass through unchanged.
Error with_decoder_step_messages(const Error& e) {
  const std::string& m = e.message();
  auto with_cause = [&](const char* text) { return e.cause() ? Error(text, *e.cause()) : Error(text); };
  if (m == "Unsupported format") return with_cause("Failed to probe audio file");
  if (m == "No default track found") return with_cause("No default audio track found");
  if (m == "Unsupported codec") return with_cause("Failed to create decoder");
  return e;
}

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& fftw_planner_mutex() {
  static std::mutex m;
  return m;
}

// Named, not file-local: RealFft::Plan, a member of the public class, holds it.
namespace detail {
struct FftwfFree {
  void operator()(void* p) const noexcept { fftwf_free(p); }
};
}  // namespace detail

struct RealFft::Plan {
  std::size_t n = 0;
  std::unique_ptr<float, detail::FftwfFree> in;
  std::unique_ptr<fftwf_complex, detail::FftwfFree> out;
  fftwf_plan plan = nullptr;
};

RealFft::RealFft(std::size_t n) : p_(std::make_unique<Plan>()) {
  p_->n = n;
  p_->in.reset(static_cast<float*>(fftwf_malloc(sizeof(float) * n)));
  p_->out.reset(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1))));
  // A throw from here on skips the destructor, but p_ is already constructed and frees the buffers
  // itself.
  if (!p_->in || !p_->out) throw std::bad_alloc();
  std::lock_guard lock(fftw_planner_mutex());
  p_->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), p_->in.get(), p_->out.get(), FFTW_ESTIMATE);
  if (p_->plan == nullptr) throw std::bad_alloc();
}

RealFft::~RealFft() {
  // Destroying a plan touches the planner's shared state too, so it takes the same lock. The
  // buffers are released after this body, once the plan is gone.
  std::lock_guard lock(fftw_planner_mutex());
  fftwf_destroy_plan(p_->plan);
}

float* RealFft::input() { return p_->in.get(); }

void RealFft::run() { fftwf_execute(p_->plan); }

float RealFft::magnitude(std::size_t bin) const {
  const fftwf_complex& c = p_->out.get()[bin];
  return std::sqrt(c[0] * c[0] + c[1] * c[1]);
}

// Squared magnitudes, without the square root; count may be at most n / 2 + 1, the number of bins
// the transform yields.
void RealFft::powers(float* out, std::size_t count) const {
  const fftwf_complex* c = p_->out.get();
  for (std::size_t k = 0; k < count; ++k) out[k] = c[k][0] * c[k][0] + c[k][1] * c[k][1];
}

std::vector<float> hann_window(std::size_t n) {
  std::vector<float> window(n);
  for (std::size_t j = 0; j < n; ++j) {
    window[j] =
        0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(n - 1)));
  }
  return window;
}

Chroma compute_chroma(const std::vector<float>& samples, double sample_rate) {
  Chroma chroma{};
  if (samples.size() < kFrame + kHop) return chroma;
  // The check above keeps this subtraction from wrapping below zero. 12288 samples give one frame;
  // 30 s at 44100 Hz give 320.
  const std::size_t frames = (samples.size() - kFrame) / kHop;

  const std::vector<float> window = hann_window(kFrame);
  // Pitch class of every bin inside the piano range, -1 for the others.
  std::array<int, kFrame / 2> pitch{};
  for (std::size_t k = 0; k < kFrame / 2; ++k) {
    const double f = sample_rate * static_cast<double>(k) / static_cast<double>(kFrame);
    if (k == 0 || f < 27.5 || f > 4186.0) {
      pitch[k] = -1;
      continue;
    }
    // Semitones from A at 440 Hz, shifted by 9 so that C is 0. 261.63 Hz gives -9 + 9 = 0, a C;
    // 27.5 Hz gives -39, which the next line wraps to 9, an A.
    const long note = std::lround(12.0 * std::log2(f / 440.0)) + 9;
    pitch[k] = static_cast<int>(((note % 12) + 12) % 12);
  }

  RealFft fft(kFrame);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = samples.data() + i * kHop;
    float* in = fft.input();
    for (std::size_t j = 0; j < kFrame; ++j) in[j] = frame[j] * window[j];
    fft.run();
    for (std::size_t k = 1; k < kFrame / 2; ++k) {
      if (pitch[k] >= 0) chroma[static_cast<std::size_t>(pitch[k])] += fft.magnitude(k);
    }
  }
  return chroma;
}

// Cosine similarity with the chroma rotated so that profile entry 0 meets the tonic: for tonic 9
// (A), entry 3 meets pitch class 0 (C). Dividing by both lengths cancels loudness and duration.
// Rotation does not alter a length, so the squares are summed unrotated.
double calculate_correlation(const Chroma& chroma, const KeyProfile& profile, int tonic) {
  double dot = 0.0, chroma_sq = 0.0, profile_sq = 0.0;
  for (int j = 0; j < 12; ++j) {
    const double c = chroma[static_cast<std::size_t>((tonic + j) % 12)];
    dot += c * profile[static_cast<std::size_t>(j)];
  }
  for (int j = 0; j < 12; ++j) {
    chroma_sq += static_cast<double>(chroma[static_cast<std::size_t>(j)]) *
                 static_cast<double>(chroma[static_cast<std::size_t>(j)]);
    profile_sq += profile[static_cast<std::size_t>(j)] * profile[static_cast<std::size_t>(j)];
  }
  if (chroma_sq == 0.0 || profile_sq == 0.0) return 0.0;
  return dot / std::sqrt(chroma_sq * profile_sq);
}

Result<KeyResult> detect_key_from_samples(const std::vector<float>& samples, double sample_rate) {
  const auto limit = static_cast<std::size_t>(std::max(0.0, std::trunc(kSeconds * sample_rate)));
  const std::vector<float> head(samples.begin(),
                                samples.begin() + static_cast<std::ptrdiff_t>(std::min(limit, samples.size())));
  if (head.size() < kFrame + kHop) return Error("Audio too short for analysis");
  const Chroma chroma = compute_chroma(head, sample_rate);

  // C major is the starting candidate and the loop skips it. Only a strictly better score replaces
  // it, so a tie keeps the earlier key.
  double best = std::max(calculate_correlation(chroma, kMajorProfile, 0), -1.0);
  int best_code = 0;
  for (int tonic = 0; tonic < 12; ++tonic) {
    for (int minor = 0; minor < 2; ++minor) {
      if (tonic == 0 && minor == 0) continue;
      const double c = calculate_correlation(chroma, minor ? kMinorProfile : kMajorProfile, tonic);
      if (c > best) {
        best = c;
        best_code = tonic + 12 * minor;
      }
    }
  }
  KeyResult r;
  // Codes 0..11 are major and 12..23 minor: 21 is 9 + 12, "A Minor", which becomes "8A".
  r.key = std::string(kNoteNames[static_cast<std::size_t>(best_code % 12)]) + (best_code >= 12 ? " Minor" : " Major");
  r.camelot = camelot::key_to_camelot(r.key);
  // Maps a similarity of -1..1 onto 0..100, so 0.9 gives 95; the cap absorbs rounding just above
  // 1.
  r.confidence = std::min((best + 1.0) * 0.5 * 100.0, 100.0);
  r.key_code = static_cast<std::uint8_t>(best_code);
  return r;
}

Result<KeyResult> detect_key(const std::filesystem::path& path) {
  bpm_detection::ExtractOptions options;
  options.max_seconds = kSeconds;
  options.log_decode_errors = false;
  auto buffer = bpm_detection::extract_audio_samples(path, options);
  if (!buffer) return with_decoder_step_messages(buffer.error());
  return detect_key_from_samples(buffer->samples, buffer->sample_rate);
}

}  // namespace torvex::key_detection
