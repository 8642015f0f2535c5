#include "dictation/dictation.h"

namespace torvex::dictation {

AudioRing::AudioRing(std::size_t capacity) : samples_(capacity) {}

void AudioRing::push(std::span<const float> samples) noexcept {
  if (samples.empty()) return;
  const std::size_t kept = samples_.push(samples.data(), samples.size());
  if (kept < samples.size()) dropped_.fetch_add(samples.size() - kept, std::memory_order_relaxed);
  ready_.release();
}

void AudioRing::fail(std::string text) {
  {
    std::lock_guard guard(failure_lock_);
    if (!failure_) failure_ = std::move(text);
  }
  failed_.store(true, std::memory_order_release);
  ready_.release();
}

void AudioRing::close() noexcept {
  closed_.store(true, std::memory_order_release);
  ready_.release();
}

bool AudioRing::wait_for(std::size_t count, std::chrono::milliseconds stall) {
  const auto over = [this] {
    return closed_.load(std::memory_order_acquire) || failed_.load(std::memory_order_acquire);
  };
  for (;;) {
    if (over()) return false;
    if (samples_.read_available() >= count) return true;
    if (!ready_.try_acquire_for(stall)) {
      if (over()) return false;
      fail("no audio has come from the input for " + std::to_string(stall.count()) + " ms");
      return false;
    }
    // One release is taken per turn, the releases of pushes already read
    // included. A loop taking every waiting release at once could not end
    // while the input pushes faster than a failed try takes (libstdc++'s
    // try_acquire yields the processor a few times before it says no): on a
    // loaded machine the reader stayed in it and read nothing more.
  }
}

std::size_t AudioRing::pop(std::span<float> out) noexcept { return samples_.pop(out.data(), out.size()); }

std::size_t AudioRing::available() const noexcept { return samples_.read_available(); }

std::size_t AudioRing::free_space() const noexcept { return samples_.write_available(); }

std::optional<std::string> AudioRing::take_failure() {
  std::lock_guard guard(failure_lock_);
  return std::exchange(failure_, std::nullopt);
}

}  // namespace torvex::dictation
