#pragma once

// The web-view shell's stand-alone recorder: stereo audio handed to it goes
// into a WAV file of 32-bit float samples (wav_io::FloatWavWriter). It has
// nothing to do with the 24-bit set recording of the master output
// (set_recording): nothing in the program feeds it; the shell's recording
// commands only start, stop and cancel it and read its status.
//
// A recording only ever creates a new file: start_recording refuses a path
// where a file (or a symbolic link) already is, and cancel_recording deletes
// the file only while it is still the one its start created.
//
// Threads: no lock of its own. Its owner (the shell's recording state)
// serialises every call. Calls block on file I/O. The confirmations of
// start, stop and cancel go to standard output, the warnings to standard
// error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "foundation/result.h"
#include "wav_io/wav_io.h"

namespace torvex::recorder {

// Rates accepted without a warning.
inline constexpr std::uint32_t kCommonSampleRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000, 192000};

class AudioRecorder {
 public:
  // Idle, at 44100 Hz, nothing written.
  AudioRecorder() = default;
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;
  // A recorder discarded while recording stops and finalises its file first.
  ~AudioRecorder();

  // Starts a recording into a new stereo float file at `path`. Fails with
  // "Already recording. Call stop_recording() first." while recording, or
  // "Failed to create WAV file at "<path>": <cause>" (an existing file
  // included), changing nothing. Any rate is used; an uncommon one is
  // warned about on standard error.
  foundation::Result<void, std::string> start_recording(const std::filesystem::path& path, std::uint32_t sample_rate);

  // Appends one frame; counted only once both samples are in.
  foundation::Result<void, std::string> write_samples(float left, float right);
  // One frame with `sample` on both channels.
  foundation::Result<void, std::string> write_sample(float sample);
  // Interleaved left, right, ... pairs; an odd length writes nothing, and
  // the first failing pair stops the rest (earlier pairs stay written).
  foundation::Result<void, std::string> write_buffer(std::span<const float> interleaved);

  // Finalises the file and answers its path. The recorder is idle
  // afterwards even when finalising fails.
  foundation::Result<std::filesystem::path, std::string> stop_recording();
  // Ends the recording and deletes its file (when the path still holds
  // that file; one removed or replaced by someone else is left alone).
  foundation::Result<void, std::string> cancel_recording();

  // Time since the start of the running recording; none while idle.
  std::optional<std::chrono::duration<double>> duration() const;

  bool is_recording() const noexcept { return writer_.has_value(); }
  const std::optional<std::filesystem::path>& output_path() const noexcept { return output_path_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  // Stereo frames written since the start.
  std::uint64_t samples_written() const noexcept { return samples_written_; }

 private:
  std::optional<wav_io::FloatWavWriter> writer_;
  std::optional<std::filesystem::path> output_path_;
  std::optional<std::chrono::steady_clock::time_point> start_time_;
  std::uint64_t samples_written_ = 0;
  std::uint32_t sample_rate_ = 44100;
};

}  // namespace torvex::recorder
