/*
 * Moves stereo frames from the audio callback to a recording thread through a ring that neither
 * side locks. write() advances write_pos and drain() advances read_pos, with release stores that
 * the other side reads with acquire, so samples are visible before their count is. begin() must
 * run before anything is captured, since it builds the ring and arms the tap.
 */
#include "capture_tap/capture_tap.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace torvex::set_recording::ring {
namespace {

std::uint64_t capacity_for(std::uint64_t frames) noexcept {
  // A power of two lets the slot of frame n be found with n & mask: 1000 frames round up to 1024,
  // giving mask 1023, and frame 1030 lands in slot 6.
  if (frames < 2) return 1;
  return std::bit_ceil(frames);
}

}  // namespace

RecordRing::RecordRing(std::uint64_t frames)
    : mask_(capacity_for(frames) - 1), samples_(std::make_unique<float[]>(2 * (mask_ + 1))) {}

void CaptureTap::begin() {
  std::call_once(ring_once_, [this] {
    ring_storage_ = std::make_unique<RecordRing>(kRingFrames);
    ring_.store(ring_storage_.get(), std::memory_order_release);
  });
  RecordRing* r = ring();
  // Unread frames are skipped by moving read_pos up to write_pos; the positions are not reset to
  // 0, so write_pos stays the producer's own.
  r->read_pos.store(r->write_pos.load(std::memory_order_acquire), std::memory_order_release);
  frames_captured_.store(0, std::memory_order_relaxed);
  frames_dropped_.store(0, std::memory_order_relaxed);
  level_.store(0.0f, std::memory_order_relaxed);
  active_.store(true, std::memory_order_release);
}

void CaptureTap::end() noexcept { active_.store(false, std::memory_order_release); }

float CaptureTap::level() const noexcept { return level_.load(std::memory_order_relaxed); }

std::uint64_t CaptureTap::frames_pending() const noexcept {
  const RecordRing* r = ring();
  if (r == nullptr) return 0;
  return r->write_pos.load(std::memory_order_acquire) - r->read_pos.load(std::memory_order_relaxed);
}

std::uint64_t CaptureTap::write(std::span<const float> interleaved, std::size_t channels,
                                std::uint64_t core_generation) noexcept {
  if (!active_.load(std::memory_order_relaxed)) return 0;
  if (generation_.load(std::memory_order_relaxed) != core_generation) return 0;
  RecordRing* r = ring();
  if (r == nullptr || channels == 0) return 0;

  const std::uint64_t frames = interleaved.size() / channels;
  const std::uint64_t w = r->write_pos.load(std::memory_order_relaxed);
  const std::uint64_t rd = r->read_pos.load(std::memory_order_acquire);
  // With a capacity of 524288, w at 524300 and rd at 100, 524200 frames are pending and 88 are
  // free.
  const std::uint64_t free = r->capacity() - (w - rd);
  const std::uint64_t n = std::min(frames, free);
  float* samples = r->samples();
  const std::size_t right = channels >= 2 ? 1 : 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t slot = (w + i) & r->mask();
    samples[2 * slot] = interleaved[i * channels];
    samples[2 * slot + 1] = interleaved[i * channels + right];
  }
  r->write_pos.store(w + n, std::memory_order_release);
  if (n > 0) frames_captured_.fetch_add(n, std::memory_order_relaxed);
  if (frames > free) frames_dropped_.fetch_add(frames - n, std::memory_order_relaxed);
  return n;
}

std::uint64_t CaptureTap::drain(std::span<float> out, std::uint64_t max_frames) noexcept {
  RecordRing* r = ring();
  if (r == nullptr) return 0;
  const std::uint64_t w = r->write_pos.load(std::memory_order_acquire);
  const std::uint64_t rd = r->read_pos.load(std::memory_order_relaxed);
  const std::uint64_t count = std::min({w - rd, max_frames, static_cast<std::uint64_t>(out.size() / 2)});
  const float* samples = r->samples();
  float batch_peak = 0.0f;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t slot = (rd + i) & r->mask();
    out[2 * i] = samples[2 * slot];
    out[2 * i + 1] = samples[2 * slot + 1];
    batch_peak = std::max({batch_peak, std::fabs(out[2 * i]), std::fabs(out[2 * i + 1])});
  }
  r->read_pos.store(rd + count, std::memory_order_release);
  // The old level fades by a fifth per call, even an empty one, unless the batch is louder: 0.5
  // followed by a peak of 0.1 gives 0.4, by a peak of 0.9 gives 0.9.
  const float level = std::min(4.0f, std::max(0.0f, std::max(this->level() * 0.8f, batch_peak)));
  level_.store(level, std::memory_order_relaxed);
  return count;
}

void CaptureTap::set_listener(std::shared_ptr<DeckAudibleListener> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

void CaptureTap::notify_deck_audible(std::string_view deck, std::string_view track_path) const noexcept {
  std::shared_ptr<DeckAudibleListener> listener;
  {
    std::lock_guard lock(listener_mutex_);
    // The pointer is copied under the lock and called outside it, so the listener stays alive
    // through the call and may itself call set_listener() without deadlock.
    listener = listener_;
  }
  if (listener) listener->deck_audible(deck, track_path);
}

}  // namespace torvex::set_recording::ring
