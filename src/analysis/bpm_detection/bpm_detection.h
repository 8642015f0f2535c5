#pragma once

// Tempo detection: a track's tempo in beats per minute, how sure the result
// is and which method found it, and an energy value between 0 and 1.
//
// Files are decoded with the analysis decoding: the default track mixed to
// mono (the mean of each frame's channels) at the file's own rate, at most the
// first 60 seconds. The tempo comes from an autocorrelation of the 10 ms
// energy envelope, or, when that fails, from the intervals between onsets.
// The autocorrelation measures the beat period below one frame and folds a
// clear tempo by octaves into 70..140 BPM; its unclear readings and the
// onset tempos are folded onto the DJ range with correct_bpm_harmonic.
//
// Plain, stateless functions; they run on the caller's thread and block while
// decoding. Any number may run at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_decoder/audio_decoder.h"
#include "foundation/result.h"

namespace torvex::bpm_detection {

// Mono samples (full scale +-1.0) at the file's own rate.
struct AnalysisBuffer {
  std::vector<float> samples;
  double sample_rate = 0.0;
};

struct BPMResult {
  double bpm = 0.0;         // beats per minute, folded onto the DJ range
  double confidence = 0.0;  // 0..100
  std::string method;       // "autocorrelation" or "onset_detection"

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("bpm", s.bpm);
    v("confidence", s.confidence);
    v("method", s.method);
  }
};

struct AnalysisResult {
  double bpm = 0.0;
  double confidence = 0.0;
  std::string method;
  double energy = 0.0;  // 0..1
};

// How much of a file the analysis decoding reads, and what it does with a
// packet that fails to decode. The tempo detection reads 60 s and logs.
// A track that declares no sample rate fails with "No sample rate" unless an
// assumed rate is given, which is then used (and reported) in its place.
// A caller that may lose interest (a deck load replaced by a newer one) can
// give a flag: once it is set, reading stops at the next packet, and what was
// read so far is returned as if the file ended there.
struct ExtractOptions {
  double max_seconds = 60.0;
  bool log_decode_errors = true;
  std::optional<std::uint32_t> assumed_sample_rate;
  const std::atomic<bool>* stop = nullptr;
};

// Opens a file for an analysis, with the analysis decoding's messages:
// "Failed to open audio file", "Unsupported format", "Unsupported codec"
// (with the decoder's error as cause) and, when the container has no such
// track, "No default track found" (the default audio track) or "No audio
// track found" (the first decodable one).
foundation::Result<audio_decoder::AudioFile> open_audio_file(
    const std::filesystem::path& path, audio_decoder::TrackChoice choice = audio_decoder::TrackChoice::DefaultAudio);

// Decodes the file into an analysis buffer. Errors: "Failed to open audio
// file", "Unsupported format", "No default track found", "Unsupported codec"
// (each with the decoder's error as cause where there is one), "No sample
// rate", "No audio samples extracted". A packet that fails to decode is
// written to standard error as "Decode error: {}" and skipped.
foundation::Result<AnalysisBuffer> extract_audio_samples(const std::filesystem::path& path);
foundation::Result<AnalysisBuffer> extract_audio_samples(const std::filesystem::path& path,
                                                         const ExtractOptions& options);

// Autocorrelation, then onset detection; "Failed to detect BPM using all
// available methods" when both fail. Decoding errors are returned unchanged.
foundation::Result<BPMResult> detect_bpm(const std::filesystem::path& path);
// The same two methods on a buffer already extracted (detect_bpm without its
// decoding step).
foundation::Result<BPMResult> detect_bpm(const AnalysisBuffer& buffer);
// As detect_bpm, plus the energy of the same buffer.
foundation::Result<AnalysisResult> detect_bpm_and_energy(const std::filesystem::path& path);

// The envelope's autocorrelation over lags of 60..180 BPM in whole frames;
// then the beat lag is chosen by the correlation mass of the best lag's
// peak and of those near its half and third, refined below one frame and
// fitted over the peaks at its multiples up to 10 s. Confidence: the best
// correlation against the envelope's mean. "Audio too short for BPM
// detection" below 100 envelope frames (about 1 s).
foundation::Result<BPMResult> detect_bpm_autocorrelation(const std::vector<float>& samples, double sample_rate);
// "Not enough onsets detected", "No valid BPM detected from onsets".
foundation::Result<BPMResult> detect_bpm_onset(const std::vector<float>& samples, double sample_rate);

// The onset envelope that detect_bpm_onset and the beat grid read: the energy
// (sum of squared samples) of a window of kOnsetWindow samples every
// kOnsetHop samples, ceil(size / kOnsetHop) values; windows near the end are
// cut short by it. Value k covers the samples from k * kOnsetHop on. An onset
// is where the energy rises above the previous value's.
inline constexpr std::size_t kOnsetHop = 512;
inline constexpr std::size_t kOnsetWindow = 2048;
std::vector<float> onset_window_energies(const std::vector<float>& samples);

// Folds a raw tempo onto the range DJs use. A tempo already within 70..140
// BPM is returned unchanged; one outside it is scored against its halves,
// thirds and doubles and the nearest common dance tempo. Non-finite and
// non-positive input comes back unchanged. Never fails.
double correct_bpm_harmonic(double bpm);

// The 90th percentile of the 100 ms RMS values, mapped from -50..0 dBFS onto
// 0..1; 0.5 for an empty buffer.
double calculate_energy(const std::vector<float>& samples, double sample_rate);
// An energy grade 1..10 from RMS and peak spread; 5 for an empty buffer.
std::uint8_t calculate_energy_level(const std::vector<float>& samples);

}  // namespace torvex::bpm_detection
