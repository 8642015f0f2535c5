#include "audio_engine/channel.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace torvex::audio_engine::detail {

void link_channel_support() noexcept {}

void WakeWord::sleep(std::uint32_t seen, std::chrono::nanoseconds timeout) noexcept {
  if (timeout.count() > 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(seconds.count());
    relative.tv_nsec = static_cast<long>((timeout - seconds).count());
    // Returns at once when the word no longer holds `seen` (a wake came in
    // between), on a wake, on a signal or when the time is up; the caller
    // looks again in every case.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
  }
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void WakeWord::wake_all() noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace torvex::audio_engine::detail

#if defined(__SANITIZE_THREAD__)
// Boost.Lockfree's fixed-size free list (under the channels and the render
// log) reads a node's next index while another thread may be rewriting it;
// the read is thrown away when its tagged compare-and-swap fails, so the
// algorithm is correct, but ThreadSanitizer reports it. Only that free list
// is exempted: the slots the channels hand between threads stay checked.
extern "C" const char* __tsan_default_suppressions() { return "race:boost::lockfree::detail::fixed_size_freelist\n"; }
#endif
