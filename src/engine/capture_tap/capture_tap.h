#pragma once

// The capture tap on the main output and the ring behind it.
//
// RecordRing is a single-producer, single-consumer ring of interleaved stereo
// 32-bit float frames. Its positions count frames ever written and consumed
// and never wrap; frame n lives in slot n & mask.
//
// CaptureTap is shared by the engine, each main render core and the running
// recording. The render core (producer, audio thread) calls write() after
// every buffer; it never blocks, locks or allocates, and drops what does not
// fit. The recording writer thread (consumer) calls drain(). begin() and
// end() are called by the thread that starts or stops a set. The ring is
// built on the first begin() and lives as long as the tap.
//
// The tap also carries the recorder's ear on the decks: the engine tells the
// tap's listener when a deck becomes audible with a track (a Play of a loaded,
// stopped deck, or an autoplaying load reaching the main output), so that a
// running set can stamp a chapter. The set recorder installs the listener;
// the engine never needs to know the recorder.
//
// Generations: each main render core is built with next_generation(); once
// its stream runs the engine commits that number, and from then on only that
// core's writes pass, so a replaced core's last callback cannot interleave
// its frames with the new core's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace torvex::set_recording::ring {

// 2^19 frames, about 10.9 s at 48000 Hz (4 MiB).
inline constexpr std::uint64_t kRingFrames = 524288;

class RecordRing {
 public:
  // Capacity: the smallest power of two >= frames (1 when frames < 2), zero-filled.
  explicit RecordRing(std::uint64_t frames);
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  std::uint64_t capacity() const noexcept { return mask_ + 1; }
  std::uint64_t mask() const noexcept { return mask_; }
  // Interleaved samples, two per frame: left at 2*slot, right at 2*slot + 1.
  float* samples() noexcept { return samples_.get(); }
  const float* samples() const noexcept { return samples_.get(); }

  std::atomic<std::uint64_t> write_pos{0};
  std::atomic<std::uint64_t> read_pos{0};

 private:
  std::uint64_t mask_;
  std::unique_ptr<float[]> samples_;
};

// Hears that a deck became audible with a track. Implemented by the set
// recorder. Control threads only (never the audio callback); must not throw.
class DeckAudibleListener {
 public:
  virtual ~DeckAudibleListener() = default;
  // deck: "a".."d"; track_path: the loaded track's path as UTF-8 text.
  virtual void deck_audible(std::string_view deck, std::string_view track_path) noexcept = 0;
};

class CaptureTap {
 public:
  CaptureTap() = default;
  CaptureTap(const CaptureTap&) = delete;
  CaptureTap& operator=(const CaptureTap&) = delete;

  // Arms the tap for a new set: builds the ring on first use, discards unread
  // frames, zeroes the counters and the level, then sets the active flag.
  // Control thread; may allocate (first call) and wait for a concurrent first call.
  void begin();
  // Clears the active flag; frames already in the ring stay readable.
  void end() noexcept;

  bool is_active() const noexcept { return active_.load(std::memory_order_relaxed); }
  float level() const noexcept;
  std::uint64_t frames_captured() const noexcept { return frames_captured_.load(std::memory_order_relaxed); }
  std::uint64_t frames_dropped() const noexcept { return frames_dropped_.load(std::memory_order_relaxed); }
  // Frames written and not yet drained; 0 before the ring is built.
  std::uint64_t frames_pending() const noexcept;

  // Installs (or, with nullptr, removes) the listener of deck plays. Control thread.
  void set_listener(std::shared_ptr<DeckAudibleListener> listener);
  // Tells the listener, if any, that `deck` became audible with `track_path`.
  // Control thread; takes one short lock, never blocks otherwise.
  void notify_deck_audible(std::string_view deck, std::string_view track_path) const noexcept;

  // The current generation plus 1; changes nothing.
  std::uint64_t next_generation() const noexcept { return generation_.load(std::memory_order_relaxed) + 1; }
  // From now on only the render core built with `generation` may write.
  void commit_generation(std::uint64_t generation) noexcept {
    generation_.store(generation, std::memory_order_relaxed);
  }
  std::uint64_t current_generation() const noexcept { return generation_.load(std::memory_order_relaxed); }

  // The ring, or nullptr before the first begin().
  RecordRing* ring() noexcept { return ring_.load(std::memory_order_acquire); }
  const RecordRing* ring() const noexcept { return ring_.load(std::memory_order_acquire); }

  // Producer write of one output buffer of interleaved samples over
  // `channels` channels (channels 0 and 1 are kept; a one-channel buffer is
  // duplicated). Skipped while inactive, before the ring exists or when
  // `core_generation` is not the current one. Frames that find no room are
  // the last ones of the buffer; they are counted as dropped.
  // Returns the frames written. Audio thread; real-time safe.
  std::uint64_t write(std::span<const float> interleaved, std::size_t channels, std::uint64_t core_generation) noexcept;

  // Consumer drain: moves up to `max_frames` pending frames (at most
  // out.size() / 2) into `out` as interleaved stereo, frees their slots and
  // updates the level (decaying peak, x 0.8 per drained batch, 0..4).
  // Returns the frames moved. The writer thread only.
  std::uint64_t drain(std::span<float> out, std::uint64_t max_frames) noexcept;

 private:
  std::once_flag ring_once_;
  std::unique_ptr<RecordRing> ring_storage_;
  std::atomic<RecordRing*> ring_{nullptr};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> frames_captured_{0};
  std::atomic<std::uint64_t> frames_dropped_{0};
  static_assert(std::atomic<float>::is_always_lock_free, "the level is read lock-free");
  std::atomic<float> level_{0.0f};
  std::atomic<bool> active_{false};
  mutable std::mutex listener_mutex_;
  std::shared_ptr<DeckAudibleListener> listener_;
};

}  // namespace torvex::set_recording::ring
