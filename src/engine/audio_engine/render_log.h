#pragma once

// Log lines from the render path. An audio callback must not write to
// standard error itself (a write can block), so it posts a fixed line code
// into a bounded lock-free queue; a non-real-time thread (the drop thread, or
// the offline renderer's release thread) writes the texts out.

#include <atomic>
#include <cstdint>
#include <string_view>

#include <boost/lockfree/policies.hpp>
#include <boost/lockfree/queue.hpp>

namespace torvex::audio_engine {

enum class RenderLogLine : std::uint8_t {
  DeckBufferLeaked = 0,
  ClipBufferLeaked = 1,
  ScratchScheduleLeaked = 2,
};

// The full text of a line, without its newline.
std::string_view render_log_text(RenderLogLine line) noexcept;

class RenderLog {
 public:
  RenderLog() : queue_(kCapacity) {}
  RenderLog(const RenderLog&) = delete;
  RenderLog& operator=(const RenderLog&) = delete;

  // Any thread, audio threads included: never allocates, locks or waits.
  // When the queue is full the line is counted as lost instead.
  void post(RenderLogLine line) noexcept {
    if (!queue_.bounded_push(static_cast<std::uint8_t>(line))) lost_.fetch_add(1, std::memory_order_relaxed);
  }

  // Hands every waiting line to `sink(RenderLogLine)`; returns how many.
  // One draining thread at a time; not for audio threads.
  template <class Sink>
  std::size_t drain(Sink&& sink) {
    std::size_t count = 0;
    std::uint8_t code = 0;
    while (queue_.pop(code)) {
      sink(static_cast<RenderLogLine>(code));
      ++count;
    }
    return count;
  }

  // Writes every waiting line (and a note of lost ones) to the core's log.
  std::size_t drain_to_log();

  std::uint64_t lost() const noexcept { return lost_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kCapacity = 256;
  boost::lockfree::queue<std::uint8_t, boost::lockfree::fixed_sized<true>> queue_;
  std::atomic<std::uint64_t> lost_{0};
  std::uint64_t lost_reported_ = 0;
};

}  // namespace torvex::audio_engine
