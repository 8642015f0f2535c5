#pragma once

// The growing 24-bit WAV file of a set: integer PCM, 48000 Hz, stereo,
// WAVE_FORMAT_EXTENSIBLE header (68 bytes before the samples), written through
// an 8192-byte buffer. The RIFF and data sizes are 0 until finish() patches
// them. One thread at a time (the writer thread owns it while a set runs).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace torvex::set_recording::detail {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint16_t kChannels = 2;
inline constexpr std::uint16_t kBitsPerSample = 24;
inline constexpr std::size_t kHeaderBytes = 68;

// The header for `data_bytes` bytes of samples.
std::vector<std::uint8_t> wav24_header(std::uint32_t data_bytes);

class Wav24Writer {
 public:
  // Creates (truncates) the file, mode 0666 before the umask, and writes the header.
  static foundation::Result<Wav24Writer> create(const std::filesystem::path& path);

  Wav24Writer(Wav24Writer&&) noexcept = default;
  Wav24Writer& operator=(Wav24Writer&&) noexcept = default;
  // A writer dropped without finish() still completes the header, silently.
  ~Wav24Writer();

  // Interleaved stereo floats: clamped to -1..1, x 8388607, truncated.
  foundation::Result<void> write_frames(std::span<const float> interleaved);
  // Patches the sizes and flushes; the file is closed afterwards.
  foundation::Result<void> finish();

  std::uint64_t frames_written() const noexcept { return data_bytes_ / 6; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  Wav24Writer() = default;
  foundation::Result<void> patch_sizes();

  // The stdio buffer must outlive the FILE that uses it: declared first,
  // destroyed last.
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::vector<std::uint8_t> scratch_;
  std::uint64_t data_bytes_ = 0;
};

}  // namespace torvex::set_recording::detail
