#pragma once

// Audio decoder: the audio file decoder every analysis and the engine's
// loader stand on, over FFmpeg's libraries.
//
// It opens a file through a 64 KiB read-ahead buffer, probes the container
// (the file-name extension as a hint, the content otherwise), takes the
// container's default audio track and decodes it packet by packet into blocks
// of interleaved 32-bit float samples (full scale +-1.0) at the file's own
// rate, with all of its channels or only the two a stereo player keeps. What
// the callers make of the blocks (stereo frames, mono mixes, hashes) is
// theirs.
//
// A file never makes the decoder open anything else: demuxers that would
// follow references to other files or URLs (playlists, concat lists) are
// refused them.
//
// An AudioFile belongs to one thread at a time; files share nothing, so any
// number can be decoded in parallel.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/result.h"

namespace torvex::audio_decoder {

// The step at which opening a file failed; each caller words its own message.
enum class OpenStep {
  Open,     // the file could not be opened for reading (cause: the OS error)
  Probe,    // no container format recognised it (cause: FFmpeg's text)
  NoTrack,  // the container has no audio track
  Codec,    // no decoder for the track's codec, or it would not start
};

struct OpenFailure {
  OpenStep step;
  foundation::Error error;  // the decoder layer's own text
};

// What the container declares about the chosen track.
struct TrackInfo {
  int track_id = 0;                          // FFmpeg's stream index
  std::optional<std::uint32_t> sample_rate;  // none when not declared
  std::optional<std::uint64_t> frame_count;  // none when not declared
  int channels = 0;                          // declared channel count, 0 when unknown
  std::string codec_name;
};

// One decoded block: frames x channels interleaved samples.
struct Block {
  const float* samples = nullptr;
  std::size_t frames = 0;
  int channels = 1;               // at least 1; 2 in the stereo layout
  std::uint32_t sample_rate = 0;  // as the decoded block states it; 0 when it states none
};

// Which of the container's tracks to decode.
enum class TrackChoice {
  DefaultAudio,         // the container's default audio track
  FirstDecodableAudio,  // the first audio track whose codec has a decoder
};

// How decode_next lays out the samples of a block.
enum class BlockLayout {
  AllChannels,  // every channel the block has, in its order
  // Two channels: the block's first two, and a mono block's one channel on
  // both sides; further channels are dropped, not mixed in. Each sample is
  // converted exactly as in AllChannels.
  Stereo,
};

class AudioFile {
 public:
  static foundation::Result<AudioFile, OpenFailure> open(const std::filesystem::path& path,
                                                         TrackChoice choice = TrackChoice::DefaultAudio);

  AudioFile(AudioFile&&) noexcept;
  AudioFile& operator=(AudioFile&&) noexcept;
  ~AudioFile();

  const TrackInfo& track() const noexcept;

  // The layout of the blocks decode_next delivers from now on; AllChannels
  // until set.
  void set_block_layout(BlockLayout layout) noexcept;

  // Reads the next packet of the track and decodes it. Each decoded block is
  // handed to on_block; a packet that fails to decode is handed to
  // on_decode_error and skipped. Packets of other tracks are skipped. Returns
  // false once reading ends (end of stream or a read error, neither reported),
  // after the decoder's last buffered blocks were delivered.
  bool decode_next(const std::function<void(const Block&)>& on_block,
                   const std::function<void(const foundation::Error&)>& on_decode_error);

 private:
  struct Impl;
  explicit AudioFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvex::audio_decoder
