#pragma once

// Decode: turns an audio file into the engine's one sample format, stereo
// 32-bit float frames at 48000 Hz (audio_engine::DeckAudio).
//
// Mono is copied to both sides, stereo passes unchanged and channels beyond
// the second are dropped (no downmix). Files at other rates are resampled by
// linear interpolation. Used by the deck loader, the sampler's pad loads, the
// stems cache and the separation program.
//
// Blocks the calling thread while it reads and decodes; never call it from a
// render callback. Any thread; calls share nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine_types/engine_types.h"
#include "foundation/result.h"

namespace torvex::audio_engine {

// The whole file as a DeckAudio with the given path, no tempo, first beat
// 0.0, no stems, sample rate 48000 and stretch ratio 1.0. Fails with
// "open {path}" (the OS error as cause), the decoder's probe or codec error,
// or "no default audio track". Packets that fail to decode are skipped; a
// file of which nothing decodes is an empty DeckAudio, not an error.
//
// A track whose decoded frames would take more memory than
// decode_budget_bytes() is refused with "decode {path}" and the cause "the
// decoded track would take {N} MB, more than the {M} MB one track may use on
// this machine": before anything is allocated when the container declares
// its length, and as soon as the frames pass the budget when it does not (or
// declares too little).
foundation::Result<DeckAudio> decode_to_stereo_48k(const std::filesystem::path& path);

// The same with a budget of its own, in bytes of decoded frames.
foundation::Result<DeckAudio> decode_to_stereo_48k(const std::filesystem::path& path, std::uint64_t budget_bytes);

// Why a decode gave no track, for the callers that word the reason
// themselves (a deck says why a load failed).
enum class DecodeFailure {
  unreadable,       // the file could not be opened for reading
  not_audio,        // no container format recognised it
  no_audio_stream,  // the container holds no audio track
  no_decoder,       // no decoder for the track's codec, or it would not start
  too_large,        // the decoded frames would take more than the budget
  out_of_memory,    // memory ran out while decoding
};

struct DecodeError {
  DecodeFailure kind = DecodeFailure::not_audio;
  foundation::Error error;  // worded as decode_to_stereo_48k words it
};

// decode_to_stereo_48k with the failure's kind. `on_first_audio`, when
// given, is called once, on the calling thread, as soon as the first
// decoded frames are in: the file is audio and, as far as its declared
// length tells, fits the budget. The decode then goes on; it can still fail
// (too_large for a container that declared too little, out_of_memory). A
// file of which nothing decodes never calls it and gives an empty track.
foundation::Result<DeckAudio, DecodeError> decode_track(const std::filesystem::path& path, std::uint64_t budget_bytes,
                                                        const std::function<void()>& on_first_audio = {});

// The most memory one decoded track may take: a quarter of the machine's
// physical memory (at least 256 MB). At 48000 Hz a stereo float frame takes
// 8 bytes, about 1.38 GB an hour.
std::uint64_t decode_budget_bytes() noexcept;

namespace detail {
// The resampling step on its own: frames at source_rate to frames at 48000 Hz,
// round(n x 48000 / r) of them, each read at position (r / 48000) x i with
// linear interpolation between its two neighbours. Rates 0 and 48000 and
// empty input come back unchanged.
std::vector<StereoFrame> resample_linear_to_48k(std::vector<StereoFrame> frames, std::uint32_t source_rate);

// The same, block by block as a decoder delivers them: each output frame is
// made as soon as both of its neighbours have arrived, so only the output is
// held. finish() gives exactly what resample_linear_to_48k gives for all
// frames pushed, however they were split into blocks. The output is written
// once, into memory advised for huge pages.
class StreamingResampler {
 public:
  // expected_frames: the source length when known (0 otherwise), to size the output.
  StreamingResampler(std::uint32_t source_rate, std::size_t expected_frames);
  void push(const StereoFrame* frames, std::size_t n);
  void push(StereoFrame frame) { push(&frame, 1); }
  // Output frames made so far.
  std::size_t frames() const noexcept { return out_.size(); }
  std::vector<StereoFrame> finish() &&;

 private:
  bool resampling() const noexcept { return rate_ != 0 && rate_ != 48000; }
  void grow_to(std::size_t capacity);
  void append(const StereoFrame* frames, std::size_t n);

  std::uint32_t rate_;
  double step_;
  std::vector<StereoFrame> out_;
  std::vector<StereoFrame> made_;  // resampled frames on their way into out_
  std::size_t received_ = 0;       // source frames pushed
  std::size_t next_ = 0;           // index of the next output frame
  StereoFrame previous_{};
};
}  // namespace detail

}  // namespace torvex::audio_engine
