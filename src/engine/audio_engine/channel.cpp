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
// Boost.Lockfree's fixed-size queue (under the channels and the render log)
// reads a node another thread may be recycling: its free list reads a
// node's next index, the queue's push a node's next and its pop a node's
// value, while another thread rewrites them; each read is thrown away when
// its tagged compare-and-swap fails, so the algorithm is correct, but
// ThreadSanitizer reports it. A report names the free list only where
// ThreadSanitizer still holds the rewriting thread's stack, which a long
// run of that thread loses ("failed to restore the stack"), so the queue's
// push and pop are exempted by name too. Only the queue's own reads are:
// the slots the channels hand between threads stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::lockfree::detail::fixed_size_freelist\n"
         "race:boost::lockfree::queue<*>::do_push\n"
         "race:boost::lockfree::queue<*>::pop\n";
}
#endif
