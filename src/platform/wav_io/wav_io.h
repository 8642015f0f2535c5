#pragma once

// WAV files for tools and tests: reading RIFF/WAVE with PCM 16-, 24- and
// 32-bit integer or 32-bit float samples (plain or WAVE_FORMAT_EXTENSIBLE),
// any channel count, into interleaved 32-bit floats; writing the same
// formats (plain headers), whole or, for 32-bit floats, as the samples
// come (FloatWavWriter). Any thread; blocks on file I/O.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "foundation/result.h"

namespace torvex::wav_io {

enum class SampleFormat : std::uint8_t { Pcm16, Pcm24, Pcm32, Float32 };

// "16", "24", "32" or "float".
foundation::Result<SampleFormat> sample_format_from_text(std::string_view text);

struct WavData {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  SampleFormat format = SampleFormat::Float32;
  // Interleaved, nominally -1..1.
  std::vector<float> samples;

  std::size_t frames() const noexcept { return channels == 0 ? 0 : samples.size() / channels; }
};

// Parses a whole WAV file held in memory.
foundation::Result<WavData> parse_wav(std::span<const std::uint8_t> bytes);
foundation::Result<WavData> read_wav(const std::filesystem::path& path);

// The bytes of a WAV file. Integer formats clip to -1..1 and round half away
// from zero (scaled by 2^(bits-1), saturating); floats are written as they are.
std::vector<std::uint8_t> encode_wav(const WavData& wav);
foundation::Result<void> write_wav(const std::filesystem::path& path, const WavData& wav);

// A WAV file of interleaved 32-bit float samples written as they come: the
// header goes out when the file is created (sizes 0), the samples through a
// 64 KiB buffer, and the sizes when the writer is finalised; nothing is
// flushed per sample. A writer belongs to one thread at a time.
class FloatWavWriter {
 public:
  // Creates a new file at `path` (mode 0666 less the file-creation mask).
  // Never replaces anything: an existing file, or a symbolic link, at the
  // path fails with the OS error ("File exists (os error 17)").
  static foundation::Result<FloatWavWriter> create_new(const std::filesystem::path& path, std::uint16_t channels,
                                                       std::uint32_t sample_rate);

  FloatWavWriter(FloatWavWriter&& other) noexcept;
  FloatWavWriter& operator=(FloatWavWriter&& other) noexcept;
  FloatWavWriter(const FloatWavWriter&) = delete;
  FloatWavWriter& operator=(const FloatWavWriter&) = delete;
  // An open writer is finalised quietly (a failure is lost).
  ~FloatWavWriter();

  // Appends one sample; fails with the OS error of a write of the buffer.
  foundation::Result<void> write_sample(float sample);
  // Samples written so far, every channel counted.
  std::uint64_t samples() const noexcept { return samples_; }
  // The created file's device and inode, to tell it from a later file at
  // the same path.
  dev_t device() const noexcept { return device_; }
  ino_t inode() const noexcept { return inode_; }

  // Writes out the buffer, completes the header's sizes and closes the
  // file. The writer is closed afterwards whatever the outcome.
  foundation::Result<void> finalize();

 private:
  FloatWavWriter(int fd, dev_t device, ino_t inode);
  foundation::Result<void> flush();

  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
};

}  // namespace torvex::wav_io
