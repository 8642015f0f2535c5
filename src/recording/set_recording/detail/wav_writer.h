#pragma once

// The growing 24-bit WAV file of a set: integer PCM, 48000 Hz, stereo,
// WAVE_FORMAT_EXTENSIBLE header (68 bytes before the samples), written through
// an 8192-byte buffer of our own straight to the file descriptor, so that
// after a failed write it is known exactly which bytes reached the file.
//
// The RIFF and data sizes start at 0. sync_header() rewrites them for what
// the file holds so far (the writer thread calls it about once a second, so
// that a set whose process is killed reads back nearly whole); finish()
// writes the final ones. One thread at a time (the writer thread owns it
// while a set runs).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace torvex::set_recording::detail {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint16_t kChannels = 2;
inline constexpr std::uint16_t kBitsPerSample = 24;
inline constexpr std::size_t kHeaderBytes = 68;
inline constexpr std::size_t kFrameBytes = kChannels * 3;

// The header for `data_bytes` bytes of samples.
std::vector<std::uint8_t> wav24_header(std::uint32_t data_bytes);

// Makes the file open on `fd` (read and write) a readable WAV of everything
// it holds: a file that already carries consistent sizes (a finished set,
// possibly with chunks after its samples) is left as it is; otherwise the
// samples are taken to run from the header to the end of the file, a
// trailing part frame is cut off and both sizes are rewritten. A file too
// short to hold the header gets a header of an empty WAV. Answers the frames
// the file holds. Fails, changing nothing, on a file whose header is not
// this writer's. Any thread; blocks on file I/O.
foundation::Result<std::uint64_t> repair_wav24(int fd);

class Wav24Writer {
 public:
  // Creates (truncates) the file, mode 0666 before the umask, and puts the
  // header into the buffer.
  static foundation::Result<Wav24Writer> create(const std::filesystem::path& path);

  Wav24Writer(Wav24Writer&& other) noexcept;
  Wav24Writer& operator=(Wav24Writer&& other) noexcept;
  Wav24Writer(const Wav24Writer&) = delete;
  Wav24Writer& operator=(const Wav24Writer&) = delete;
  // A writer dropped without finish() still completes the header, silently.
  ~Wav24Writer();

  // Interleaved stereo floats: clamped to -1..1, x 8388607, truncated.
  foundation::Result<void> write_frames(std::span<const float> interleaved);
  // Writes out the buffer and rewrites the sizes for everything written so far.
  foundation::Result<void> sync_header();
  // Writes out the buffer, patches the sizes; the file is closed afterwards.
  foundation::Result<void> finish();
  // After a failed write or sync: drops what is still buffered, keeps what
  // reached the file as a readable WAV (repair_wav24) and closes the file.
  // Answers the frames kept.
  foundation::Result<std::uint64_t> salvage();

  // Frames handed to write_frames, buffered ones included.
  std::uint64_t frames_written() const noexcept { return data_bytes_ / kFrameBytes; }

 private:
  Wav24Writer() = default;
  void close_fd() noexcept;
  foundation::Result<void> put(const std::uint8_t* data, std::size_t size);
  foundation::Result<void> flush_buffer();
  foundation::Result<void> patch_sizes();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> scratch_;
  // Sample bytes accepted by write_frames (buffered or in the file).
  std::uint64_t data_bytes_ = 0;
};

}  // namespace torvex::set_recording::detail
