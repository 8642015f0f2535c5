#include "decode/decode.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include <unistd.h>

#include "audio_decoder/audio_decoder.h"
#include "foundation/numbers.h"
#include "foundation/pages.h"

namespace torvex::audio_engine {

using foundation::Error;

namespace detail {

std::vector<StereoFrame> resample_linear_to_48k(std::vector<StereoFrame> frames, std::uint32_t source_rate) {
  if (source_rate == 0 || source_rate == foundation::kSampleRate || frames.empty()) return frames;
  const std::size_t n = frames.size();
  const double r = static_cast<double>(source_rate);
  const auto out_len = foundation::saturating_round<std::size_t>(static_cast<double>(n) * 48000.0 / r);
  const double step = r / 48000.0;
  const std::size_t last = n - 1;
  const StereoFrame* src = frames.data();

  // Filled by push_back into reserved space: a sized vector would first
  // write every frame of a buffer of several hundred MB twice.
  std::vector<StereoFrame> out;
  out.reserve(out_len);
  std::size_t i = 0;
  // While the right neighbour exists, no clamping is needed; p >= 0, so the
  // truncating conversion is the floor.
  for (; i < out_len; ++i) {
    const double p = step * static_cast<double>(i);
    const auto i0 = static_cast<std::size_t>(p);
    if (i0 >= last) break;
    const float t = static_cast<float>(p - static_cast<double>(i0));
    const StereoFrame a = src[i0];
    const StereoFrame b = src[i0 + 1];
    out.push_back(StereoFrame{a.left + (b.left - a.left) * t, a.right + (b.right - a.right) * t});
  }
  // Past the last frame: it repeats (both neighbours are the last frame).
  for (; i < out_len; ++i) out.push_back(src[last]);
  return out;
}

StreamingResampler::StreamingResampler(std::uint32_t source_rate, std::size_t expected_frames)
    : rate_(source_rate), step_(static_cast<double>(source_rate) / 48000.0) {
  // Frames are made into this small buffer and moved on in runs.
  if (resampling()) made_.resize(1024);
  const double estimate =
      resampling() ? static_cast<double>(expected_frames) / step_ : static_cast<double>(expected_frames);
  // The declared length only sizes the first allocation, and a file may lie
  // about it: past 15 minutes the buffer grows as frames really arrive.
  constexpr double kMaxReserve = 48000.0 * 60.0 * 15.0;
  grow_to(foundation::saturating_cast<std::size_t>(std::min(estimate, kMaxReserve)) + 4096);
}

void StreamingResampler::grow_to(std::size_t capacity) {
  if (capacity <= out_.capacity()) return;
  // A fresh block, advised before anything touches it, so that its pages
  // fault in as huge pages: a ten-minute track is 220 MB of frames, and on
  // small pages its first touch alone costs as much as decoding it. The
  // frames made so far move over once; a vector's own growth would touch
  // the new block before it could be advised.
  std::vector<StereoFrame> bigger;
  bigger.reserve(capacity);
  foundation::advise_huge_pages(bigger.data(), capacity * sizeof(StereoFrame));
  bigger.insert(bigger.end(), out_.begin(), out_.end());
  out_.swap(bigger);
}

void StreamingResampler::append(const StereoFrame* frames, std::size_t n) {
  if (out_.capacity() - out_.size() < n) grow_to(std::max(out_.capacity() * 2, out_.size() + n));
  out_.insert(out_.end(), frames, frames + n);
}

void StreamingResampler::push(const StereoFrame* frames, std::size_t n) {
  if (n == 0) return;
  if (!resampling()) {
    append(frames, n);
    received_ += n;
    return;
  }
  // Every output frame whose right neighbour has arrived can be made now.
  // Its left neighbour is in this block or, for the first of them, the last
  // frame of the previous block: those further back were all used already.
  const std::size_t base = received_;
  const std::size_t total = base + n;
  StereoFrame* made = made_.data();
  std::size_t m = 0;
  while (true) {
    const double p = step_ * static_cast<double>(next_);
    // p >= 0, so the truncating conversion is the floor.
    const auto i0 = static_cast<std::size_t>(p);
    if (i0 + 1 >= total) break;
    const StereoFrame a = i0 < base ? previous_ : frames[i0 - base];
    const StereoFrame b = frames[i0 + 1 - base];
    const float t = static_cast<float>(p - static_cast<double>(i0));
    made[m++] = StereoFrame{a.left + (b.left - a.left) * t, a.right + (b.right - a.right) * t};
    ++next_;
    if (m == made_.size()) {
      append(made, m);
      m = 0;
    }
  }
  append(made, m);
  previous_ = frames[n - 1];
  received_ = total;
}

std::vector<StereoFrame> StreamingResampler::finish() && {
  if (!resampling() || received_ == 0) return std::move(out_);
  const auto out_len =
      foundation::saturating_round<std::size_t>(static_cast<double>(received_) * 48000.0 / static_cast<double>(rate_));
  // Above 96 kHz the frames already made can run past the final length.
  if (out_.size() > out_len) out_.resize(out_len);
  // Positions at or beyond the last source frame repeat it.
  if (out_.size() < out_len) {
    grow_to(out_len);
    out_.insert(out_.end(), out_len - out_.size(), previous_);
  }
  return std::move(out_);
}

}  // namespace detail

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

DecodeError over_budget(const std::filesystem::path& path, std::uint64_t bytes, std::uint64_t budget) {
  return {DecodeFailure::too_large,
          Error("decode " + path.string(),
                Error("the decoded track would take " + std::to_string((bytes + kMiB - 1) / kMiB) +
                      " MB, more than the " + std::to_string(budget / kMiB) + " MB one track may use on this machine"))};
}

DecodeFailure failure_of(audio_decoder::OpenStep step) {
  switch (step) {
    case audio_decoder::OpenStep::Open: return DecodeFailure::unreadable;
    case audio_decoder::OpenStep::Probe: return DecodeFailure::not_audio;
    case audio_decoder::OpenStep::NoTrack: return DecodeFailure::no_audio_stream;
    case audio_decoder::OpenStep::Codec: return DecodeFailure::no_decoder;
  }
  return DecodeFailure::not_audio;
}

foundation::Result<DeckAudio, DecodeError> decode_file(const std::filesystem::path& path, std::uint64_t budget,
                                                       const std::function<void()>& on_first_audio) {
  auto file = audio_decoder::AudioFile::open(path);
  if (!file) {
    const audio_decoder::OpenFailure& failure = file.error();
    if (failure.step == audio_decoder::OpenStep::Open) {
      return DecodeError{DecodeFailure::unreadable, Error("open " + path.string(), failure.error)};
    }
    return DecodeError{failure_of(failure.step), failure.error};
  }

  const std::uint64_t max_frames = budget / sizeof(StereoFrame);
  std::size_t declared = 0;
  if (const auto frames = file->track().frame_count) {
    // What the declared length comes to at 48000 Hz, checked before anything is allocated.
    const std::uint32_t rate = file->track().sample_rate.value_or(foundation::kSampleRate);
    const double out_frames =
        rate == 0 ? static_cast<double>(*frames) : static_cast<double>(*frames) * 48000.0 / static_cast<double>(rate);
    const auto expected = foundation::saturating_cast<std::uint64_t>(out_frames);
    if (expected > max_frames) return over_budget(path, expected * sizeof(StereoFrame), budget);
    if (*frames < (std::uint64_t{1} << 32)) declared = static_cast<std::size_t>(*frames);
  }
  // The source rate is the first decoded block's, so the frames can be
  // resampled as they arrive instead of holding the whole source as well.
  // The decoder hands over only the two channels kept: mono on both sides,
  // the first two of more (dropped, not mixed in).
  file->set_block_layout(audio_decoder::BlockLayout::Stereo);
  std::optional<detail::StreamingResampler> resampler;
  std::vector<StereoFrame> chunk(1024);
  auto on_block = [&](const audio_decoder::Block& block) {
    if (!resampler) resampler.emplace(block.sample_rate, declared);
    const float* s = block.samples;
    for (std::size_t done = 0; done < block.frames;) {
      const std::size_t m = std::min(chunk.size(), block.frames - done);
      for (std::size_t i = 0; i < m; ++i) chunk[i] = StereoFrame{s[2 * (done + i)], s[2 * (done + i) + 1]};
      resampler->push(chunk.data(), m);
      done += m;
    }
  };
  // A packet that fails to decode is skipped, whatever the error.
  auto on_error = [](const Error&) {};
  bool announced = false;
  while (file->decode_next(on_block, on_error)) {
    // A container that declares no length, or too little, is stopped once
    // the frames pass the budget.
    if (resampler && resampler->frames() > max_frames) {
      return over_budget(path, static_cast<std::uint64_t>(resampler->frames()) * sizeof(StereoFrame), budget);
    }
    if (!announced && resampler && resampler->frames() > 0) {
      announced = true;
      if (on_first_audio) on_first_audio();
    }
  }

  // Without a decoded block there are no frames, and the rate (the track's
  // declared one, else 48000) changes nothing.
  std::vector<StereoFrame> frames;
  if (resampler) frames = std::move(*resampler).finish();

  DeckAudio audio;
  audio.path = path;
  audio.samples = make_sample_buffer(std::move(frames));
  audio.sample_rate = foundation::kSampleRate;
  audio.stretch_ratio = 1.0f;
  return audio;
}

}  // namespace

foundation::Result<DeckAudio> decode_to_stereo_48k(const std::filesystem::path& path) {
  return decode_to_stereo_48k(path, decode_budget_bytes());
}

foundation::Result<DeckAudio> decode_to_stereo_48k(const std::filesystem::path& path, std::uint64_t budget_bytes) {
  auto decoded = decode_track(path, budget_bytes);
  if (!decoded) return std::move(decoded).error().error;
  return std::move(decoded).value();
}

foundation::Result<DeckAudio, DecodeError> decode_track(const std::filesystem::path& path, std::uint64_t budget_bytes,
                                                        const std::function<void()>& on_first_audio) {
  try {
    return decode_file(path, budget_bytes, on_first_audio);
  } catch (const std::bad_alloc&) {
    return DecodeError{DecodeFailure::out_of_memory, Error("decode " + path.string(), Error("out of memory"))};
  }
}

std::uint64_t decode_budget_bytes() noexcept {
  constexpr std::uint64_t kFloor = 256 * kMiB;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kFloor;
  const std::uint64_t physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return std::max(kFloor, physical / 4);
}

}  // namespace torvex::audio_engine
